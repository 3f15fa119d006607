#include "client/u_frmTuner.h"

#include "client/core/clientsession.h"

#include "client/core/clientstate.h"
#include "client/protocol/buscommands.h"
#include "client/uisupport/clientfont.h"
#include "client/uisupport/controlmakers.h"
#include "client/uisupport/dialogs.h"
#include "client/uisupport/groupcaption.h"
#include "client/uisupport/tag.h"
#include "client/widgets/devicepixelframe.h"
#include "client/widgets/panelbuttons.h"
#include "client/widgets/sevensegment.h"
#include "common/ansicodec.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>

#include <cmath>

namespace {

// A one-line edit for a preset caption with its label above it, both hidden until asked for.
QLineEdit *makeLineEdit(
    QWidget *window, const QString &name, const QString &caption, QPoint position, QLabel *&label)
{
    auto *edit = new QLineEdit(window);
    edit->setObjectName(name);
    edit->setGeometry(QRect(position, QSize(121, 21)));
    edit->setMaxLength(11);
    edit->hide();
    label = makeLabel(window, QStringLiteral("lbl") + name, caption, QPoint(position.x(), position.y() - 16));
    label->setBuddy(edit);
    label->hide();
    return edit;
}

void setFontColour(QWidget *button, const QColor &colour)
{
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, colour);
    button->setPalette(palette);
}

// The preset grid: 16 rows of 3, 95 x 59 each, 65 px apart, columns at 3, 102 and 200.
constexpr int PresetWidth = 95;
constexpr int PresetHeight = 59;
constexpr int PresetColumnLeft[3] = { 3, 102, 200 };

QRect presetPlace(int n)
{
    const int row = (n - 1) / 3;
    const int column = (n - 1) % 3;
    return QRect(PresetColumnLeft[column], 3 + 65 * row, PresetWidth, PresetHeight);
}

} // namespace

QColor TfrmTuner::Oppe()
{
    return QGuiApplication::palette().color(QPalette::WindowText);
}

TfrmTuner::TfrmTuner(ClientSession &session, int tunerIndex, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint)
    , session_(session)
    , state_(session.state())
    , tunerIndex_(tunerIndex)
{
    setObjectName(QStringLiteral("frmTuner%1").arg(tunerIndex + 1));
    setWindowTitle(QStringLiteral("Antenna tuner"));
    setFixedSize(480, 310);
    setFont(windowFont());

    gbZel11 = new QGroupBox(this);
    gbZel11->setObjectName(QStringLiteral("gbZel11"));
    gbZel11->setGeometry(8, 7, 467, 254);
    gbZel11->setFont(clientFont(ComicSans, 19, true));
    putCaptionOnFrame(gbZel11);

    lblZel11 = makeLabel(gbZel11, QStringLiteral("lblZel11"), QString(), QPoint(11, 28));
    lblZel11->setFont(clientFont(ComicSans, 13, true));

    ssZel11 = new SevenSegmentDisplay(2, gbZel11);
    ssZel11->setObjectName(QStringLiteral("ssZel11"));
    ssZel11->setAccessibleName(QStringLiteral("Tuner window display"));
    ssZel11->setGeometry(11, 49, 120, 90);

    ScrollBox1 = new QScrollArea(gbZel11);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setGeometry(137, 49, 319, 198);
    drawFrameOnDevicePixels(ScrollBox1);
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox1->setWidgetResizable(true);
    ScrollBox1->setWidget(new QWidget);
    buildPresetButtons();

    leLine1 = makeLineEdit(this, QStringLiteral("leLine1"), QStringLiteral("Line 1(max 11 characters)"),
        QPoint(8, 279), lblLine1);
    leLine2 = makeLineEdit(this, QStringLiteral("leLine2"), QStringLiteral("Line 2(max 11 characters)"),
        QPoint(145, 279), lblLine2);
    btnSave = makeButton(this, QStringLiteral("btnSave"), QStringLiteral("Apply text"), { 284, 277, 75, 25 });
    btnSave->hide();
    btnClose = makeButton(this, QStringLiteral("btnClose"), QStringLiteral("Close"), { 397, 277, 75, 25 });
    connect(btnClose, &QPushButton::clicked, this, &TfrmTuner::btnCloseClick);
    connect(btnSave, &QPushButton::clicked, this, &TfrmTuner::btnSaveClick);

    pumBtn = new QMenu(this);
    pumBtn->setObjectName(QStringLiteral("pumBtn"));
    Configbutton1 = pumBtn->addAction(QStringLiteral("Button text"));
    Configbutton1->setObjectName(QStringLiteral("Configbutton1"));
    connect(Configbutton1, &QAction::triggered, this, &TfrmTuner::Configbutton1Click);
    Savenewvalue1 = pumBtn->addAction(QStringLiteral("Set value"));
    Savenewvalue1->setObjectName(QStringLiteral("Savenewvalue1"));
    connect(Savenewvalue1, &QAction::triggered, this, &TfrmTuner::Savenewvalue1Click);
}

void TfrmTuner::buildPresetButtons()
{
    QWidget *presets = ScrollBox1->widget();
    presets->setObjectName(QStringLiteral("ScrollBox1Presets"));
    presetButtons = new QButtonGroup(this);
    presetButtons->setExclusive(true);
    const QFont font = clientFont(ComicSans, 16);
    for (int n = 1; n <= PresetCount; ++n) {
        auto *button = new PanelButton(presets);
        button->setObjectName(QStringLiteral("btn%1").arg(n));
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setGeometry(presetPlace(n));
        button->setFont(font);
        setFontColour(button, Oppe());
        setTag(button, n);
        setSpokenName(button, QStringLiteral("Preset %1").arg(n));
        presetButtons->addButton(button, n);
        btn[n - 1] = button;
        connect(button, &PanelButton::clicked, this, [this, n] { btnxClick(n); });
        connect(button, &PanelButton::rightPressedAt, this,
            [this, n](QPoint position) { btnxMouseDown(n, position.y()); });
    }
    // The area scrolls as far as the last row, with the grid's margin below it.
    presets->setMinimumHeight(presetPlace(PresetCount).bottom() + 1 + 3);
}

void TfrmTuner::UpDateButtons()
{
    const TTunerRecord &record = state_.TunerArray[tunerIndex_];
    for (int n = 1; n <= PresetCount; ++n)
        btn[n - 1]->setText(shownAsWritten(record.Buttons[n - 1].Tekst.text()));
}

void TfrmTuner::btnxClick(int t)
{
    if (t < 1 || t > PresetCount)
        return;
    // The session sends the preset; the panel's reply, not the recall, updates its record. The
    // tuner setting the main window's steps start from follows when this tuner is the panel shown.
    const PanelCommands::Outcome recalled
        = session_.recallPreset(tunerIndex_, t, session_.selection().shownPanel());
    if (!recalled.ok) {
        unmarkRefusedPreset(t);
        Dialogs::showMessage(this, recalled.error);
        return;
    }
    markedPreset_ = t;
    for (QToolButton *button : btn)
        setFontColour(button, Oppe());
    setFontColour(btn[t - 1], Nede());
    // A recall from code (not a click) presses the button too.
    btn[t - 1]->setChecked(true);
    // The display follows the tuner's answer (OppdaterTuner), not the preset sent.
}

// A click has pressed its button before the recall was refused: the button of the preset last
// recalled is pressed again, or none.
void TfrmTuner::unmarkRefusedPreset(int t)
{
    if (markedPreset_ > 0) {
        btn[markedPreset_ - 1]->setChecked(true);
        return;
    }
    presetButtons->setExclusive(false);
    btn[t - 1]->setChecked(false);
    presetButtons->setExclusive(true);
}

void TfrmTuner::btnxMouseDown(int t, int mouseY)
{
    if (t < 1 || t > PresetCount)
        return;
    session_.state().KnappNr = t;
    pumBtn->popup(presetMenuPoint(t, mouseY));
}

QPoint TfrmTuner::presetMenuPoint(int t, int mouseY) const
{
    const QToolButton *button = btn[t - 1];
    // The button's place in the scroll box as it is scrolled now.
    const QPoint placed = button->mapTo(ScrollBox1->viewport(), QPoint(0, 0));
    // Half the width rounded to the nearest, ties to even (47.5 gives 48).
    const int halfWidth = static_cast<int>(std::lrint(button->width() / 2.0));
    const QPoint windowEdge = frameGeometry().topLeft();
    return QPoint(
        windowEdge.x() + placed.x() + halfWidth, windowEdge.y() + placed.y() + button->height() + mouseY);
}

void TfrmTuner::setCaptionEditorVisible(bool visible)
{
    for (QWidget *control :
        { static_cast<QWidget *>(lblLine1), static_cast<QWidget *>(leLine1), static_cast<QWidget *>(lblLine2),
            static_cast<QWidget *>(leLine2), static_cast<QWidget *>(btnSave) })
        control->setVisible(visible);
}

void TfrmTuner::Configbutton1Click()
{
    setCaptionEditorVisible(true);
    leLine1->clear();
    leLine2->clear();
}

void TfrmTuner::Savenewvalue1Click()
{
    session_.storePresetValue(tunerIndex_, state_.KnappNr);
}

void TfrmTuner::btnSaveClick()
{
    setCaptionEditorVisible(false);
    // The record keeps 11 bytes: a long first line leaves no room for the second.
    session_.setPresetText(
        tunerIndex_, state_.KnappNr, leLine1->text() + QLatin1Char('\n') + leLine2->text());
    UpDateButtons();
}

void TfrmTuner::openTuner()
{
    static const TSystemRecord noPanel;
    const int address = state_.TunerArray[tunerIndex_].Adresse;
    // A tuner record read from a file may name an address that has no panel record.
    const TSystemRecord &panel = hasRecord(address) ? state_.SystemArray[address] : noPanel;

    gbZel11->setTitle(shownAsWritten(panel.Navn.text()) + QStringLiteral(" @ 0x") + hex2(address));
    lblZel11->setText(panel.BrukerDef.text());
    lblZel11->adjustSize();
    ssZel11->showValue(state_.panelValue(address), true);
    TunerShown = true;
    show();
    raise();
    activateWindow();
}

void TfrmTuner::OppdaterTuner()
{
    const int tunerNumber = tunerIndex_ + 1;
    for (int a = 1; a < SystemRecordCount; ++a) {
        const TSystemRecord &record = state_.SystemArray[a];
        if (record.I_bruk && record.TunerNr == tunerNumber)
            ssZel11->showValue(state_.panelValue(a), true);
    }
}

void TfrmTuner::showEvent(QShowEvent *event)
{
    centreOverParent();
    UpDateButtons();
    QWidget::showEvent(event);
}

void TfrmTuner::centreOverParent()
{
    if (QWidget *owner = parentWidget())
        move(owner->window()->frameGeometry().center() - rect().center());
}

void TfrmTuner::closeEvent(QCloseEvent *event)
{
    // Every way of closing only hides the window; its state stays for the next opening.
    TunerShown = false;
    event->accept();
}

void TfrmTuner::btnCloseClick()
{
    const FileOutcome saved = session_.saveTuners();
    if (!saved.ok) {
        Dialogs::showMessage(
            this, QStringLiteral("The tuner presets could not be saved: %1").arg(saved.error));
        return;
    }
    close();
}
