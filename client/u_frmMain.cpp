#include "client/u_frmMain.h"

#include "client/logentrydelegate.h"
#include "client/protocol/buscommands.h"
#include "client/records/tunerrecords.h"
#include "client/records/usrbuttons.h"
#include "client/u_frmAbout.h"
#include "client/u_frmConfigButtons.h"
#include "client/u_frmSaveConfig.h"
#include "client/u_frmStatus4Print.h"
#include "client/u_frmTCPIP.h"
#include "client/u_frmTuner.h"
#include "client/uisupport/clientfont.h"
#include "client/uisupport/controlmakers.h"
#include "client/uisupport/dialogs.h"
#include "client/uisupport/tag.h"
#include "client/widgets/devicepixelframe.h"
#include "client/widgets/panelviews.h"
#include "client/widgets/statusoverview.h"
#include "common/ansicodec.h"
#include "common/settingspath.h"
#include "common/versioninfo.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>

#include <algorithm>

namespace {

// The main buttons' mnemonics (Alt and the underlined letter) clash neither with each other nor with
// the menu bar's F, C and A; both captions of the connection button keep the same one.
const QString ConnectCaption = QStringLiteral("Co&nnect the Server");
const QString DisconnectCaption = QStringLiteral("Disco&nnect the Server");
const QString ScanFirstMessage
    = QStringLiteral("Please scan the system for panels before using this function!");
const QString NotWorkingYetMessage = QStringLiteral("Virker ikke ennå!");
const QString CaptionPrefix = QStringLiteral("Zelmora Control Client ver. ");
const QString LoadWarningMessage = QStringLiteral(
    "If the current system configuration is different (other panels, different addresses etc.), the system "
    "will "
    "be messed up!\r\n\r\nThis may cause serious damage to equipment connected and the system will have odd "
    "behaviour!\r\n\r\nContinue loading at your own risk!");
const QString LoadCommentPrefix = QStringLiteral("Comment assosiated with this config file: \r\n");
const QString LoadFileFilter = QStringLiteral("Zelmora Control configuration files (*.dat);;All files (*)");

// Places of the controls anchored to the right and bottom edges, as distances from those edges.
constexpr int ExitRightGap = TfrmMain::ClientWidth - 854;
constexpr int ExitBottomGap = TfrmMain::ClientHeight - 468;

QAction *makeAction(QMenu *menu, const QString &name, const QString &caption, const QString &hint = {})
{
    QAction *action = menu->addAction(caption);
    action->setObjectName(name);
    action->setStatusTip(hint);
    return action;
}

} // namespace

TfrmMain::TfrmMain(const QString &configDir, QWidget *parent)
    : QMainWindow(parent)
    , session_(std::make_unique<ClientSession>(configDir))
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Zelmora Control Client"));
    setFont(windowFont());

    clientArea = new QWidget(this);
    clientArea->setObjectName(QStringLiteral("clientArea"));
    setCentralWidget(clientArea);
    clientArea->installEventFilter(this);

    views = new PanelViews(clientArea, state());
    overview = new StatusOverview(clientArea, state(), this);
    buildConnectionControls();
    buildLogPanel();
    buildUserButtons();
    buildExitButton();
    buildMenu();

    ClientSocket1 = channel().socket();
    connect(&channel(), &CommandChannel::connectionEnded, this, &TfrmMain::ClientSocket1Disconnect);
    connect(&channel(), &CommandChannel::connectionFailed, this, &TfrmMain::ClientSocket1Error);
    connect(session_.get(), &ClientSession::busyChanged, this, &TfrmMain::showWaiting);
    // A scan that got no usable answer to its name query would look like an empty bus: say so. A
    // scan cut short by the connection's end was already reported by the disconnect.
    connect(session_.get(), &ClientSession::scanFinished, this, [this](bool completed) {
        if (!completed && channel().canAnswer() && !channel().isClosing())
            Dialogs::showMessage(this, session_->scanFailure());
    });
    connect(session_.get(), &ClientSession::configurationRead, this,
        [this](const QString &comment) { Dialogs::showMessage(this, LoadCommentPrefix + comment); });

    resize(ClientWidth, ClientHeight + menuBar()->sizeHint().height());

    FormCreate();
    createWindows();
}

TfrmMain::~TfrmMain()
{
    // The session goes first: nothing it reports may reach the windows while they go.
    session_.reset();
    // The views and the other windows hold the state by reference: they go before it does.
    delete overview;
    delete views;
    for (QWidget *window : std::initializer_list<QWidget *> { frmConfigButtons, frmSaveConfig, frmShowArray,
             frmAbout, frmTuner1, frmTuner2, frmTCPIP, clientArea })
        delete window;
}

// ---------------------------------------------------------------------------------------------
// Building the window

void TfrmMain::buildConnectionControls()
{
    btnConn_DisConn
        = makeButton(clientArea, QStringLiteral("btnConn_DisConn"), ConnectCaption, { 8, 257, 209, 34 });
    btnConn_DisConn->setFont(clientFont(QStringLiteral("Tahoma"), 16, true));
    connect(btnConn_DisConn, &QPushButton::clicked, this, &TfrmMain::btnConn_DisConnClick);

    btnStopWaiting = makeButton(
        clientArea, QStringLiteral("btnStopWaiting"), QStringLiteral("S&top waiting!"), { 223, 266, 75, 25 });
    connect(btnStopWaiting, &QPushButton::clicked, this, &TfrmMain::btnStopWaitingClick);

    btnScan = makeButton(clientArea, QStringLiteral("btnScan"), QStringLiteral("&Scan and update system"),
        { 8, 297, 209, 34 });
    btnScan->setFont(clientFont(QStringLiteral("Tahoma"), 16, true));
    btnScan->hide();
    connect(btnScan, &QPushButton::clicked, this, &TfrmMain::btnScanClick);
}

void TfrmMain::buildLogPanel()
{
    Panel2 = new QFrame(clientArea);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setGeometry(7, 345, 580, 135);
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);

    lblCommands = makeLabel(Panel2, QStringLiteral("lblCommands"),
        QStringLiteral("Commands and response from controller"), { 8, 7 });

    lbRespons = new QListView(Panel2);
    lbRespons->setObjectName(QStringLiteral("lbRespons"));
    lbRespons->setGeometry(8, 26, 562, 101);
    lbRespons->setUniformItemSizes(true);
    lbRespons->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lbRespons->setItemDelegate(new LogEntryDelegate(lbRespons));
    lbRespons->setModel(&session_->commandLog());
    connect(&session_->commandLog(), &CommandLog::rowsInserted, lbRespons, &QListView::scrollToBottom);

    Button3 = makeButton(Panel2, QStringLiteral("Button3"), QStringLiteral("Cl&ear"), { 507, 5, 63, 19 });
    connect(Button3, &QPushButton::clicked, this, &TfrmMain::Button3Click);
    Button9 = makeButton(Panel2, QStringLiteral("Button9"), QStringLiteral("Save &log"), { 426, 5, 75, 19 });
    connect(Button9, &QPushButton::clicked, this, &TfrmMain::Button9Click);
}

void TfrmMain::buildUserButtons()
{
    sbKnapper = new QScrollArea(clientArea);
    sbKnapper->setObjectName(QStringLiteral("sbKnapper"));
    sbKnapper->setGeometry(603, 8, 326, 140);
    drawFrameOnDevicePixels(sbKnapper);
    sbKnapper->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto *buttons = new QWidget;
    buttons->setObjectName(QStringLiteral("sbKnapperContents"));
    buttons->setFixedWidth(156 + 143 + 7);

    const QFont buttonFont = clientFont(QStringLiteral("Comic Sans MS"), 13);
    for (int i = 0; i < MaxUsrBtns; ++i) {
        QPushButton *button = makeButton(buttons, QStringLiteral("btnUsrConf%1").arg(i),
            QStringLiteral("Not configured"), { i % 2 == 0 ? 7 : 156, 10 + 44 * (i / 2), 143, 38 });
        button->setFont(buttonFont);
        setTag(button, i);
        button->hide();
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(button, &QPushButton::clicked, this, [this, button] { btnUsrConfClick(button); });
        connect(button, &QPushButton::customContextMenuRequested, this,
            [this, button](const QPoint &position) { showUserButtonMenu(button, position); });
        btnUsrConf[i] = button;
    }
    sbKnapper->setWidget(buttons);
    fitUserButtonArea();

    puUsrBtns = new QMenu(this);
    puUsrBtns->setObjectName(QStringLiteral("puUsrBtns"));
    delBtn = makeAction(puUsrBtns, QStringLiteral("delBtn"), QStringLiteral("Delete this button"));
    connect(delBtn, &QAction::triggered, this, &TfrmMain::delBtnClick);
}

void TfrmMain::buildExitButton()
{
    btnClose
        = makeButton(clientArea, QStringLiteral("btnClose"), QStringLiteral("E&xit"), { 854, 468, 75, 25 });
    connect(btnClose, &QPushButton::clicked, this, &TfrmMain::btnCloseClick);
}

void TfrmMain::buildMenu()
{
    File1 = menuBar()->addMenu(QStringLiteral("&File"));
    File1->setObjectName(QStringLiteral("File1"));
    Loadconfiguration1 = makeAction(
        File1, QStringLiteral("Loadconfiguration1"), QStringLiteral("&Load all panels configuration"));
    Saveconfiguration1 = makeAction(
        File1, QStringLiteral("Saveconfiguration1"), QStringLiteral("&Save all panels configuration"));
    Loadprogrammedfunctionkeys1 = makeAction(File1, QStringLiteral("Loadprogrammedfunctionkeys1"),
        QStringLiteral("Load programmed &function keys"));
    Saveprogrammedfunctionkeys1 = makeAction(File1, QStringLiteral("Saveprogrammedfunctionkeys1"),
        QStringLiteral("Save programmed function &keys"));
    Exit1 = makeAction(File1, QStringLiteral("Exit1"), QStringLiteral("E&xit"));

    Configuration1 = menuBar()->addMenu(QStringLiteral("&Configuration"));
    Configuration1->setObjectName(QStringLiteral("Configuration1"));
    Factorydefaults1 = makeAction(Configuration1, QStringLiteral("Factorydefaults1"),
        QStringLiteral("&Factory defaults"), QStringLiteral("Clear all user configured data!"));
    Remotesetup1
        = makeAction(Configuration1, QStringLiteral("Remotesetup1"), QStringLiteral("&Remote setup"));
    Configuration1->addSeparator();
    Configusernamesandbuttons1 = makeAction(Configuration1, QStringLiteral("Configusernamesandbuttons1"),
        QStringLiteral("&Add user configuration"),
        QStringLiteral("Make a system sequence assigned to F1..F12"));

    About1 = menuBar()->addMenu(QStringLiteral("&About...."));
    About1->setObjectName(QStringLiteral("About1"));
    About2 = makeAction(About1, QStringLiteral("About2"), QStringLiteral("&Program info"));
    Systeminformation1
        = makeAction(About1, QStringLiteral("Systeminformation1"), QStringLiteral("&System information"));

    connect(Loadconfiguration1, &QAction::triggered, this, &TfrmMain::Loadconfiguration1Click);
    connect(Saveconfiguration1, &QAction::triggered, this, &TfrmMain::Saveconfiguration1Click);
    connect(
        Saveprogrammedfunctionkeys1, &QAction::triggered, this, &TfrmMain::Saveprogrammedfunctionkeys1Click);
    connect(Exit1, &QAction::triggered, this, &TfrmMain::Exit1Click);
    connect(Factorydefaults1, &QAction::triggered, this, &TfrmMain::Factorydefaults1Click);
    connect(Remotesetup1, &QAction::triggered, this, &TfrmMain::Remotesetup1Click);
    connect(
        Configusernamesandbuttons1, &QAction::triggered, this, &TfrmMain::Configusernamesandbuttons1Click);
    connect(About2, &QAction::triggered, this, &TfrmMain::About2Click);
    connect(Systeminformation1, &QAction::triggered, this, &TfrmMain::Systeminformation1Click);
}

// The other windows of the client, once, in their fixed order after the main window.
void TfrmMain::createWindows()
{
    frmConfigButtons = new TfrmConfigButtons(*session_, this);
    frmSaveConfig = new TfrmSaveConfig(state(), this);
    frmShowArray = new TfrmShowArray(state().SystemArray, this);
    frmAbout = new TfrmAbout(this);
    frmTuner1 = new TfrmTuner(*session_, 0, this);
    frmTuner2 = new TfrmTuner(*session_, 1, this);
    frmTCPIP = new TfrmTCPIP(this);
    views->setTunerDisplays(frmTuner1->display(), frmTuner2->display());
    connect(overview, &StatusOverview::tunerWindowRequested, this,
        [this](int tunerNr) { (tunerNr == 1 ? frmTuner1 : frmTuner2)->openTuner(); });
    connectPanelControls();
    connectCoreToViews();
}

// The panel groups' buttons command the panels through the core (the tuner windows recall their
// presets through it themselves).
void TfrmMain::connectPanelControls()
{
    // What the views show that the core keeps: the commands act on the panel the selector names,
    // and the tuner steps start from the shown tuner's setting.
    PanelSelection &selection = session_->selection();
    connect(views, &PanelViews::selectorTextChanged, this,
        [&selection](const QString &text) { selection.takeSelectorText(text); });
    connect(views, &PanelViews::tunerStatusShown, this,
        [&selection](int status) { selection.setZel11APos(status); });
    connect(views, &PanelViews::shownPanelChanged, this,
        [&selection](int address) { selection.setShownPanel(address); });
    connect(views, &PanelViews::routerButtonClicked, this, [this](int n) { SettZel18Knapp(n, true); });
    connect(views, &PanelViews::switchButtonClicked, this, [this](int n) { SettZel18Knapp(n, false); });
    connect(views, &PanelViews::tunerStepClicked, this, &TfrmMain::tunerStepClick);
    connect(views, &PanelViews::captionApplied, this, &TfrmMain::applyButtonCaption);
    connect(overview, &StatusOverview::panelRequested, session_.get(), &ClientSession::showPanel);
    connect(session_.get(), &ClientSession::panelChosen, views, &PanelViews::showPanel);
}

// What the session changed reaches the views it concerns; listeners of one signal run in the order
// connected here.
void TfrmMain::connectCoreToViews()
{
    const ClientSession *core = session_.get();
    for (TfrmTuner *tuner : std::initializer_list<TfrmTuner *> { frmTuner1, frmTuner2 }) {
        connect(core, &ClientSession::screenCleared, tuner, [tuner] {
            if (tuner->TunerShown)
                tuner->close();
        });
    }
    connect(core, &ClientSession::screenCleared, this, &TfrmMain::Button3Click);
    connect(core, &ClientSession::screenCleared, overview, &StatusOverview::RemoveStatus);
    connect(core, &ClientSession::scanStarted, this, &TfrmMain::UpdateUsrButtons);
    connect(core, &ClientSession::panelsInUseChanged, views,
        [this] { views->OppdaterComboBoxer(session_->panelsInUse()); });
    connect(core, &ClientSession::statusPolled, views, &PanelViews::showFirstPanel);
    connect(core, &ClientSession::recordsComplete, overview, &StatusOverview::StatusScroll);
    // A status reply: the panels of its lines, then the overview, then the open tuner windows.
    connect(core, &ClientSession::statusRepliesTaken, views, &PanelViews::showStatusReplies);
    connect(core, &ClientSession::statusRepliesTaken, overview, &StatusOverview::OppdaterScrollBox);
    for (TfrmTuner *tuner : std::initializer_list<TfrmTuner *> { frmTuner1, frmTuner2 }) {
        connect(core, &ClientSession::statusRepliesTaken, tuner, [tuner] {
            if (tuner->TunerShown)
                tuner->OppdaterTuner();
        });
    }
}

bool TfrmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == clientArea && event->type() == QEvent::Resize)
        followClientAreaResize();
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::followClientAreaResize()
{
    btnClose->move(clientArea->width() - ExitRightGap, clientArea->height() - ExitBottomGap);
}

// ---------------------------------------------------------------------------------------------
// Start and end

void TfrmMain::FormCreate()
{
    FileName = QCoreApplication::applicationFilePath();

    bool versionOk = true;
    QString versionError;
    const QString version = GetVersionInfo(vrFileVersion, &versionOk, &versionError);
    if (!versionOk)
        Dialogs::showMessage(this, versionError);
    setWindowTitle(CaptionPrefix + version);

    views->resetForStart();
    session_->loadAtStart();
}

void TfrmMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    session_->setClosing(false);
    if (!event->spontaneous())
        FormShow();
}

void TfrmMain::FormShow()
{
    const ClientSettings settings = session_->applySettings();
    frmTCPIP->setServerAddress({ settings.Address, settings.Port });

    if (const QScreen *desktop = screen()) {
        const QRect available = desktop->availableGeometry();
        move(available.left() + 25, available.top() + (available.height() - frameGeometry().height()) / 2);
    }
}

void TfrmMain::btnCloseClick()
{
    const ServerAddress server = frmTCPIP->serverAddress();
    session_->saveAtExit(server.address, server.port);
    close();
}

void TfrmMain::Exit1Click()
{
    close();
}

// Leaving by the close box or "File"/"Exit" saves nothing; a wait that is running lets go.
void TfrmMain::closeEvent(QCloseEvent *event)
{
    session_->setClosing(true);
    QMainWindow::closeEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Command channel

void TfrmMain::SendCommand(const QString &Streng)
{
    channel().SendCommand(Streng);
}

void TfrmMain::btnConn_DisConnClick()
{
    if (channel().isConnected()) {
        session_->disconnectFromServer();
        btnConn_DisConn->setText(ConnectCaption);
        btnScan->hide();
        btnStopWaiting->show();
        views->hideCommandGroups();
        hideUserButtons();
        return;
    }
    const ServerAddress server = frmTCPIP->serverAddress();
    if (!channel().connectToServer(server.address, server.port))
        return;
    btnConn_DisConn->setText(DisconnectCaption);
    btnScan->show();
    btnStopWaiting->hide();
}

void TfrmMain::ClientSocket1Disconnect()
{
    session_->log(QStringLiteral("Client is disconnecting the server"));
    btnConn_DisConn->setText(ConnectCaption);
}

void TfrmMain::ClientSocket1Error(const QString &message)
{
    Dialogs::showMessage(this, message);
}

void TfrmMain::btnStopWaitingClick()
{
    session_->stopWaiting();
}

// While the session waits, nothing may start a second scan, replay, command or load inside the
// first; "Stop waiting!", "Disconnect the Server" and "Exit" stay usable.
void TfrmMain::showWaiting(bool waiting)
{
    btnScan->setEnabled(!waiting);
    sbKnapper->setEnabled(!waiting);
    views->setCommandGroupsEnabled(!waiting);
    Loadconfiguration1->setEnabled(!waiting);
}

void TfrmMain::Button3Click()
{
    session_->clearLog();
}

void TfrmMain::Button9Click()
{
    const FileOutcome saved = session_->saveLog();
    if (!saved.ok)
        Dialogs::showMessage(this, QStringLiteral("Cannot save the log. %1").arg(saved.error));
}

// ---------------------------------------------------------------------------------------------
// Bus scan: the session runs it, the views show what it changed

void TfrmMain::btnScanClick()
{
    session_->scan();
}

// The session's words for an operation that failed; the end of the connection was said by the
// disconnect already.
void TfrmMain::showFailure(const OperationOutcome &outcome)
{
    if (outcome.ok || outcome.end == WaitEnd::ConnectionEnded || outcome.end == WaitEnd::Closing)
        return;
    Dialogs::showMessage(this, outcome.error);
}

// ---------------------------------------------------------------------------------------------
// User buttons

void TfrmMain::UpdateUsrButtons()
{
    for (int i = 0; i < MaxUsrBtns; ++i) {
        const TUsrBtnType &entry = state().UsrButtons[i];
        if (!entry.InUse)
            continue;
        // An "&" the operator wrote is shown, not taken as a mnemonic that would steal a main
        // button's key.
        btnUsrConf[i]->setText(shownAsWritten(entry.ButtonText.text()));
        btnUsrConf[i]->show();
    }
    fitUserButtonArea();
}

void TfrmMain::hideUserButtons()
{
    for (QPushButton *button : btnUsrConf)
        button->hide();
    fitUserButtonArea();
}

// The area scrolls down to the lowest button shown and no further: with few buttons it needs no
// scroll bar at all.
void TfrmMain::fitUserButtonArea()
{
    int bottom = 0;
    for (const QPushButton *button : btnUsrConf) {
        if (!button->isHidden())
            bottom = std::max(bottom, button->geometry().bottom() + 1);
    }
    sbKnapper->widget()->setFixedHeight(bottom);
}

void TfrmMain::btnUsrConfClick(QObject *sender)
{
    session_->replayUserButton(
        tagOf(sender), this, [this](const OperationOutcome &outcome) { showFailure(outcome); });
}

void TfrmMain::showUserButtonMenu(QPushButton *button, const QPoint &position)
{
    menuButton_ = button;
    puUsrBtns->popup(button->mapToGlobal(position));
}

void TfrmMain::delBtnClick()
{
    if (!menuButton_)
        return;
    const int i = tagOf(menuButton_);
    const FileOutcome saved = session_->deleteUserButton(i);
    btnUsrConf[i]->hide();
    UpdateUsrButtons();
    if (!saved.ok)
        Dialogs::showMessage(this, saved.error);
}

// ---------------------------------------------------------------------------------------------
// Menu

void TfrmMain::Remotesetup1Click()
{
    frmTCPIP->exec();
}

void TfrmMain::About2Click()
{
    frmAbout->exec();
}

void TfrmMain::Systeminformation1Click()
{
    frmShowArray->exec();
}

// Saving a configuration and recording a user sequence work on the panels a scan has found.
bool TfrmMain::refuseBeforeFirstScan()
{
    if (state().FirstScanDone)
        return false;
    Dialogs::showMessage(this, ScanFirstMessage);
    return true;
}

void TfrmMain::Saveconfiguration1Click()
{
    if (refuseBeforeFirstScan())
        return;
    frmSaveConfig->exec();
}

// A file that is not exactly 128 whole records is refused whole, and no record changes.
void TfrmMain::Loadconfiguration1Click()
{
    Dialogs::showMessage(this, LoadWarningMessage);
    const QString path = Dialogs::chooseFile(this, Dialogs::FileMode::Open,
        QStringLiteral("Open configuration files"), state().configurationsPath(), LoadFileFilter);
    if (path.isEmpty())
        return;
    // Its comment is shown when the file has been read (configurationRead), before the poll.
    session_->loadConfiguration(path, this, [this](const OperationOutcome &outcome) {
        if (outcome.refused())
            showFailure(outcome); // a refused file; a poll cut short was said by the disconnect
    });
}

// ---------------------------------------------------------------------------------------------
// Panel commands and button captions

// The panel the operator chose on the selector, or -1 when its text names none (said to them).
int TfrmMain::chosenPanel()
{
    const PanelSelection &selection = session_->selection();
    if (selection.panel() != PanelSelection::NoPanel)
        return selection.panel();
    Dialogs::showMessage(this,
        !selection.conversionError().isEmpty()
            ? selection.conversionError()
            : QStringLiteral("'%1' is not the address of a panel").arg(selection.text()));
    return -1;
}

// Router or switch button n, or its number label: the chosen panel takes n.
// Both groups show the panel's answer alike: the button the click pressed goes back to the panel's
// last answer at once, and the answer to this command, when it comes, presses its button.
void TfrmMain::SettZel18Knapp(int n, [[maybe_unused]] bool router)
{
    const int address = chosenPanel();
    if (address < 0)
        return;
    const PanelCommands::Outcome outcome = session_->setPanelValue(address, n);
    if (!outcome.ok)
        Dialogs::showMessage(this, outcome.error);
    views->OppdaterPanel(address);
}

void TfrmMain::tunerStepClick(int step)
{
    const int address = chosenPanel();
    if (address < 0)
        return;
    const PanelCommands::Outcome outcome = session_->stepTuner(address, step);
    if (!outcome.ok && !outcome.error.isEmpty())
        Dialogs::showMessage(this, outcome.error);
}

// The caption goes to the panel the group shows, not the selector's.
void TfrmMain::applyButtonCaption(bool router, int address, int n, const QString &text)
{
    QString error;
    const bool stored = session_->applyButtonCaption(address, n, text, &error);
    views->showAppliedCaption(router, n, text);
    if (!stored)
        Dialogs::showMessage(this, error);
}

void TfrmMain::Saveprogrammedfunctionkeys1Click()
{
    Dialogs::showMessage(this, NotWorkingYetMessage);
}

// Clears the records only: the shown group and the overview keep what they show.
void TfrmMain::Factorydefaults1Click()
{
    session_->clearPanelRecords();
    views->clearSelector();
    // A group still shown would command address 0x00; the overview would show panels no record
    // holds any more. Both come back with the next scan or load.
    views->hidePanelGroups();
    overview->RemoveStatus();
}

void TfrmMain::Configusernamesandbuttons1Click()
{
    if (refuseBeforeFirstScan())
        return;
    frmConfigButtons->exec();
    UpdateUsrButtons();
}
