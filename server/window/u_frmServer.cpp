#include "server/window/u_frmServer.h"

#include "common/bridgeport.h"
#include "common/logescape.h"
#include "common/settingspath.h"
#include "common/versioninfo.h"
#include "server/logs/logtext.h"
#include "server/relay/relayserver.h"
#include "server/serial/serialports.h"
#include "server/window/messagebox.h"

#include <QComboBox>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

// Log lines reach the screen in batches: a burst of thousands of lines costs one append, not one
// each, and the window stays responsive.
static constexpr int LogFlushIntervalMs = 50;

template <typename Control>
static Control *makeControl(
    QWidget *parent, const char *name, int left, int top, int width = -1, int height = -1)
{
    auto *control = new Control(parent);
    control->setObjectName(QLatin1String(name));
    if (width < 0)
        control->adjustSize();
    control->setGeometry(
        left, top, width < 0 ? control->width() : width, height < 0 ? control->height() : height);
    return control;
}

// The identification as one line of the label: its line end dropped, anything else escaped.
static QString identificationText(QString text)
{
    if (text.endsWith(QLatin1String("\r\n")))
        text.chop(2);
    return escapedForLog(text);
}

// The host name of this machine and its first IPv4 address, from the lookup of that name; false
// when they cannot be had.
static bool GetIPFromHost(const QHostInfo &lookup, QString &HostName, QString &IPaddr)
{
    if (lookup.error() != QHostInfo::NoError || lookup.hostName().isEmpty())
        return false;
    for (const QHostAddress &address : lookup.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            HostName = lookup.hostName();
            IPaddr = address.toString();
            return true;
        }
    }
    return false;
}

TfrmMain::TfrmMain(const ServerOptions &options, QWidget *parent)
    : QWidget(parent)
    , server(new RelayServer(this))
    , settings(settingsFilePath(options.configDir))
{
    createControls();
    connect(server, &RelayServer::logEntry, this, &TfrmMain::appendLog);
    connect(server, &RelayServer::identificationReceived, this, &TfrmMain::showIdentification);
    connect(server, &RelayServer::serialOpenFailed, this,
        [this](const QString &message) { ServerMessages::showError(this, message); });
    logFlushTimer.setSingleShot(true);
    logFlushTimer.setInterval(LogFlushIntervalMs);
    connect(&logFlushTimer, &QTimer::timeout, this, &TfrmMain::flushLog);
    FormCreate(options);
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::createControls()
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Zelmora Control Server"));
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(11);
    setFont(tahoma);
    setFixedSize(481, 363);

    Button1 = makeControl<QPushButton>(this, "Button1", 8, 8, 75, 25);
    Button1->setText(QStringLiteral("Start"));
    Label1 = makeControl<QLabel>(this, "Label1", 96, 13, 377, 14);
    Button2 = makeControl<QPushButton>(this, "Button2", 368, 36, 105, 25);
    Button2->setText(QStringLiteral("Refresh COM port"));
    lePortLabel = makeControl<QLabel>(this, "lePortLabel", 8, 51);
    lePortLabel->setText(QStringLiteral("Port used"));
    lePortLabel->adjustSize();
    lePort = makeControl<QLineEdit>(this, "lePort", 8, 67, 49, 21);
    lePort->setText(QString::number(BridgeDefaults::Port));
    Label2 = makeControl<QLabel>(this, "Label2", 96, 75, 60, 13);
    Label2->setText(QStringLiteral("COM-port"));
    nrDeviceBox1 = makeControl<QComboBox>(this, "nrDeviceBox1", 168, 67, 305, 21);
    // Pseudo-terminals and other devices the system does not list can be typed in.
    nrDeviceBox1->setEditable(true);
    nrDeviceBox1->setInsertPolicy(QComboBox::InsertAtBottom);
    btnTestCom = makeControl<QPushButton>(this, "btnTestCom", 8, 94, 97, 25);
    btnTestCom->setText(QStringLiteral("Test for system"));
    Label3 = makeControl<QLabel>(this, "Label3", 111, 100, 362, 14);
    Label4 = makeControl<QLabel>(this, "Label4", 8, 130, 120, 13);
    Label4->setText(QStringLiteral("Messages and info:"));
    Button3 = makeControl<QPushButton>(this, "Button3", 398, 125, 75, 25);
    Button3->setText(QStringLiteral("Clear"));
    Memo1 = makeControl<QPlainTextEdit>(this, "Memo1", 8, 156, 465, 199);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setMaximumBlockCount(MaxLogLines);

    connect(Button1, &QPushButton::clicked, this, &TfrmMain::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TfrmMain::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TfrmMain::Button3Click);
    connect(btnTestCom, &QPushButton::clicked, this, &TfrmMain::btnTestComClick);
    connect(nrDeviceBox1, &QComboBox::activated, this, &TfrmMain::nrDeviceBox1Change);
}

void TfrmMain::FormCreate(const ServerOptions &options)
{
    Label3->clear();
    Label1->clear();
    Memo1->clear();
    setWindowTitle(QStringLiteral("Zelmora Control Server ver.") + GetVersionInfo(vrFileVersion));

    settings.load();
    commandLine = options;
    runDevice = options.device;
    const QString device = runDevice.isEmpty() ? settings.chosenDevice() : runDevice;
    server->setSerialDevice(device);
    fillDeviceBox(device);
    if (options.portGiven)
        lePort->setText(QString::number(options.port));
}

void TfrmMain::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!std::exchange(shownOnce, true))
        FormShow();
}

void TfrmMain::FormShow()
{
    if (const QScreen *display = screen())
        move(display->geometry().right() + 1 - frameGeometry().width() - 25, y());
}

void TfrmMain::closeEvent(QCloseEvent *event)
{
    FormClose();
    QWidget::closeEvent(event);
}

void TfrmMain::FormClose()
{
    flushLog();
    saveSettings();
}

void TfrmMain::Button1Click()
{
    if (server->isListening()) {
        server->stopListening();
        Button1->setText(QStringLiteral("Start"));
        return;
    }
    useShownDevice();
    bool ok = false;
    const uint port = lePort->text().trimmed().toUInt(&ok);
    // Port 0 listens on a port the system picks; the field then shows it.
    if (!ok || port > 65535) {
        ServerMessages::showError(
            this, QStringLiteral("\"%1\" is not a valid port number.").arg(lePort->text()));
        return;
    }
    ClientAccess access;
    QString accessError;
    if (!resolveClientAccess(commandLine, settings, access, accessError)) {
        ServerMessages::showError(this, QStringLiteral("Cannot start: %1").arg(accessError));
        return;
    }
    server->setListenAddress(access.listenAddress);
    server->setAllowedClients(access.allowed);
    server->setTls(access.tls);
    server->setAuditLog(resolveAuditLog(commandLine, settings));
    if (!server->startListening(quint16(port))) {
        ServerMessages::showError(this,
            QStringLiteral("Could not listen on port %1: %2").arg(port).arg(server->listenErrorString()));
        return;
    }
    Button1->setText(QStringLiteral("Stop"));
    lePort->setText(QString::number(server->listeningPort()));
    // Looked up in the background: a slow name service must not freeze the window.
    QHostInfo::lookupHost(QHostInfo::localHostName(), this, &TfrmMain::showHostAddress);
}

void TfrmMain::showHostAddress(const QHostInfo &info)
{
    QString HostName;
    QString IPaddr;
    if (!GetIPFromHost(info, HostName, IPaddr)) {
        Label1->setText(QStringLiteral("No IP address found!"));
        return;
    }
    Label1->setText(
        QStringLiteral("The ") + HostName + QStringLiteral(" is running as Server at address: ") + IPaddr);
}

void TfrmMain::Button2Click()
{
    // Text typed into the picker but not chosen is not the port in use.
    fillDeviceBox(server->serialDevice());
}

void TfrmMain::fillDeviceBox(const QString &selected)
{
    QStringList devices = SerialPorts::presentDevices();
    for (const QString &extra : { settings.chosenDevice(), runDevice, selected }) {
        if (!extra.isEmpty() && !devices.contains(extra))
            devices.append(extra);
    }
    nrDeviceBox1->clear();
    nrDeviceBox1->addItems(devices);
    nrDeviceBox1->setCurrentIndex(devices.indexOf(selected));
}

void TfrmMain::nrDeviceBox1Change()
{
    const QString device = nrDeviceBox1->currentText().trimmed();
    if (device.isEmpty())
        return;
    if (nrDeviceBox1->findText(device) < 0)
        nrDeviceBox1->addItem(device);
    server->setSerialDevice(device);
    settings.choose(device);
    saveSettings();
}

// A path typed into the picker without Return is what the window shows: the buttons that open the
// port take it as chosen, so that the probe goes to the device the technician sees and not to the
// one chosen before.
void TfrmMain::useShownDevice()
{
    const QString shown = nrDeviceBox1->currentText().trimmed();
    if (!shown.isEmpty() && shown != server->serialDevice())
        nrDeviceBox1Change();
}

void TfrmMain::saveSettings()
{
    if (!settings.save())
        ServerMessages::showError(
            this, QStringLiteral("Cannot write %1: %2").arg(settings.filePath(), settings.errorString()));
}

void TfrmMain::btnTestComClick()
{
    useShownDevice();
    server->testForSystem();
}

void TfrmMain::showIdentification(const QString &identification)
{
    Label3->setText(identificationText(identification));
}

void TfrmMain::Button3Click()
{
    pendingLog.clear();
    Memo1->clear();
}

void TfrmMain::appendLog(const QString &entry)
{
    // One entry is one line of the memo, always: a peer's line breaks were escaped in the entry,
    // and nothing else may break it either.
    pendingLog.append(LogText::oneLine(entry));
    // Lines that would scroll out of the memo anyway are not kept waiting.
    if (pendingLog.size() > 2 * MaxLogLines)
        pendingLog.remove(0, pendingLog.size() - MaxLogLines);
    if (!logFlushTimer.isActive())
        logFlushTimer.start();
}

void TfrmMain::flushLog()
{
    logFlushTimer.stop();
    if (pendingLog.isEmpty())
        return;
    if (pendingLog.size() > MaxLogLines)
        pendingLog.remove(0, pendingLog.size() - MaxLogLines);
    Memo1->appendPlainText(pendingLog.join(QLatin1Char('\n')));
    pendingLog.clear();
}
