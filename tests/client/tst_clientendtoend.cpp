/*
 * Tests the client window, the client program and zelctl against a bridge server with a simulated
 * or scripted converter behind it. initTestCase() starts one simulator and one server for the
 * tests with default panels; tests that need another bus, TLS or a failing bridge start their own.
 * Windows run inside this process and hand their dialog texts to messages, while programs are
 * judged by exit code, output and pictures. The slots run in the order declared, and the first
 * scan leaves mainWindowSize for the test after it.
 */
#include "client/u_frmMain.h"
#include "client/u_frmTCPIP.h"
#include "client/uisupport/dialogs.h"
#include "client/widgets/panelviews.h"
#include "client/widgets/sevensegment.h"
#include "client/widgets/statusoverview.h"
#include "common/settingspath.h"
#include "tests/server/testpty.h"
#include "tests/support/findcontrol.h"
#include "tests/support/mainwindowtesting.h"
#include "tests/support/programlauncher.h"
#include "tests/support/testcertificates.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <utility>

namespace {

constexpr int StartTimeoutMs = ProgramLauncher::StartTimeoutMs;

QString program(const QString &name)
{
    return ProgramLauncher::path(name);
}

// The INI file the ZelControlClient program reads in a folder given by --config-dir.
QString programSettingsPath(const QString &folder)
{
    // The file name depends on the program's path. Tests that start the program use this path,
    // while tests with a window in this process use clientIniPath().
    return QDir(folder).filePath(settingsFileNameFor(program(QStringLiteral("ZelControlClient"))));
}

// A picture of the main window as it should be: its size, and more than a few colours (a blank
// or a failed grab is one flat colour).
void checkPictureOfMainWindow(const QString &picture, QSize windowSize)
{
    const QImage image(picture);
    // A missing file and one that cannot be decoded both give a null image.
    QVERIFY2(!image.isNull(), qPrintable(picture));
    QCOMPARE(image.size(), windowSize);
    QSet<QRgb> colours;
    // Looking at every second pixel in both directions reads about a quarter of the picture, which
    // is enough to tell a drawn window from a flat one.
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    }
    QVERIFY2(colours.size() >= 8, qPrintable(QStringLiteral("%1 colours").arg(colours.size())));
}

void writeClientSettings(const QString &iniPath, quint16 port)
{
    // QSettings writes the file at the latest when it is destroyed, here on return, so a client
    // started afterwards finds the values. The 1000 ms set below also stands in the error texts
    // the failure tests expect, so the two have to change together.
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.setValue(QStringLiteral("TCPIP/Port"), QString::number(port));
    // The simulator's Zel0 panel never answers its status query; keep that wait short.
    ini.setValue(QStringLiteral("TCPIP/ReplyTimeout"), 1000);
}

// The station CA and, unless empty, the seat's certificate and key, as the client's TLS keys.
void writeClientTlsSettings(const QString &iniPath, const TestCertificates &certificates, const QString &seat)
{
    // Adds its keys to the ones already in the file, so the port from writeClientSettings() stays.
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.setValue(QStringLiteral("TCPIP/TlsCa"), certificates.path(QStringLiteral("ca.pem")));
    // With no seat the client knows the CA but has no certificate of its own to show, which is the
    // case the "no seat certificate" row needs.
    if (seat.isEmpty())
        return;
    ini.setValue(QStringLiteral("TCPIP/TlsCert"), certificates.path(seat + QStringLiteral(".pem")));
    ini.setValue(QStringLiteral("TCPIP/TlsKey"), certificates.path(seat + QStringLiteral(".key")));
}

// The bridge's options for TLS with the certificate NAME.pem and its key, clients needing a
// certificate of the station CA.
QStringList tlsBridgeOptions(const TestCertificates &certificates, const QString &name)
{
    return { QStringLiteral("--tls-cert"), certificates.path(name + QStringLiteral(".pem")),
        QStringLiteral("--tls-key"), certificates.path(name + QStringLiteral(".key")),
        QStringLiteral("--tls-client-ca"), certificates.path(QStringLiteral("ca.pem")) };
}

// Keeps the order of the selector, so comparing the result checks the order of the addresses too.
QStringList selectorItems(const TfrmMain &main)
{
    const QComboBox *selector = control<QComboBox>(main.views, "cbAddress");
    QStringList items;
    for (int i = 0; i < selector->count(); ++i)
        items << selector->itemText(i);
    return items;
}

// Places the picture beside the program folder: with ZEL_BIN_DIR as /build/bin it is
// /build/main-window-after-scan.png.
QString screenshotPath()
{
    return QDir::cleanPath(
        qEnvironmentVariable("ZEL_BIN_DIR") + QStringLiteral("/../main-window-after-scan.png"));
}

// The converter as a script on a pseudo-terminal behind the real bridge: it answers the bridge's
// probe as a converter does and gives every name query the answer it was given (none when empty).
class ScriptedConverter {
public:
    explicit ScriptedConverter(QByteArray nameAnswer)
        : nameAnswer_(std::move(nameAnswer))
    {
        // With the timer as context object, the connection ends when the timer is destroyed.
        QObject::connect(&poll_, &QTimer::timeout, &poll_, [this] { answerNewLines(); });
        // The timer needs a running event loop. A test that blocks in waitForFinished() would
        // leave the converter mute, so tests with this converter use runToEnd().
        poll_.start(10);
    }

    QString path() const { return pty_.slavePath(); }
    int nameQueries() const { return nameQueries_; }

private:
    // Goes through the lines that have arrived since the last poll. consumed_ is a position
    // counted from the start of received(), so this relies on received() keeping the earlier
    // bytes.
    void answerNewLines()
    {
        pty_.readPending();
        const QByteArray received = pty_.received();
        qsizetype end;
        // A line without its LF is left for a later poll. From "#?\r\n#0x" the first line is
        // answered and consumed_ becomes 4; "#0x" waits for its rest.
        while ((end = received.indexOf('\n', consumed_)) >= 0) {
            const QByteArray line = received.mid(consumed_, end - consumed_).trimmed();
            consumed_ = end + 1;
            if (line == "#?") {
                pty_.write("#Zelmora Converter 1.0\r\n");
            } else if (line == "#0xFF Get Name") {
                // Counted even when the answer is empty, so a test can tell a query that got no
                // answer from one that never arrived.
                ++nameQueries_;
                pty_.write(nameAnswer_);
            }
        }
    }

    TestPty pty_;
    QTimer poll_;
    QByteArray nameAnswer_;
    qsizetype consumed_ = 0;
    int nameQueries_ = 0;
};

// Runs a program to its end while the event loop serves the scripted converter.
bool runToEnd(QProcess &process, const QString &program, const QStringList &arguments)
{
    process.start(ProgramLauncher::path(program), arguments);
    // qWaitFor() keeps handling events while it waits, which lets the converter's timer fire. A
    // crash or a run of more than 60 seconds gives false; the exit code is left for the caller to
    // check.
    return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000)
        && process.exitStatus() == QProcess::NormalExit;
}

} // namespace

// The first scan expects the panels of the shared simulator at their starting values, so a test
// that sets a value there has to come after it.
class tst_ClientEndToEnd : public QObject {
    Q_OBJECT

private:
    // Declared first because the server's initialiser below already asks it for a path. It is also
    // destroyed last, so the folder is still there while the server and the simulator are torn
    // down.
    QTemporaryDir folder;
    SimulatorProcess simulator;
    // Gets its folder's path before that folder exists; initTestCase() creates it before the
    // server is started.
    HeadlessServer server { folder.filePath(QStringLiteral("server")) };
    QStringList messages;
    QSize mainWindowSize;
    TestCertificates certificates;

    QString clientFolder() const { return folder.filePath(QStringLiteral("client")); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        QDir(folder.path()).mkdir(QStringLiteral("client"));
        QDir(folder.path()).mkdir(QStringLiteral("server"));
        // The simulator comes before the server, because the link it makes is the device the
        // server opens.
        QVERIFY(simulator.start({ QStringLiteral("--link"), folder.filePath(QStringLiteral("zelbus")) }));
        // Listening, and the converter has answered the probe: the serial line is open.
        QVERIFY2(server.start({ QStringLiteral("--device"), folder.filePath(QStringLiteral("zelbus")),
                     QStringLiteral("--start"), QStringLiteral("--probe") })
                && server.waitForLog(QRegularExpression(QStringLiteral("#Zelmora"))),
            qPrintable(server.log().join(QLatin1Char('\n'))));
        // Dialog texts are collected here, so a test can check what the operator would have been
        // told.
        Dialogs::setMessageFunction([this](QWidget *, const QString &text) { messages << text; });
        QVERIFY2(certificates.make(), qPrintable(certificates.error()));
    }
    // The function set in initTestCase() captures this object, so it is taken out before the
    // object goes away.
    void cleanupTestCase() { Dialogs::setMessageFunction({}); }

    void scanShowsTheSimulatedPanels()
    {
        // The port is asked of the running server, so this cannot be done before initTestCase()
        // has started it.
        writeClientSettings(clientIniPath(clientFolder()), server.listeningPort());
        TfrmMain main(clientFolder());
        main.show();
        QTest::mouseClick(main.btnConn_DisConn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(main.channel().StrengMottatt, StartTimeoutMs); // the greeting
        clickAndSettle(main, main.btnScan);

        // The shared simulator is started without --panels, so these are the panels it has by
        // default.
        const QList<std::pair<int, QString>> panels { { 0x02, "Zel15" }, { 0x03, "Zel18" }, { 0x04, "Zel15" },
            { 0x06, "Zel11" }, { 0x0A, "Zel11" }, { 0x10, "Zel0" } };
        const ClientState &state = main.state();
        // The loop below looks just at the expected addresses. Counting the records in use also
        // catches a panel that should not be there.
        int inUse = 0;
        for (const TSystemRecord &record : state.SystemArray)
            inUse += record.I_bruk ? 1 : 0;
        QCOMPARE(inUse, panels.size());
        for (const auto &[address, model] : panels) {
            const TSystemRecord &record = state.SystemArray[address];
            QVERIFY(record.I_bruk);
            QCOMPARE(record.Navn.text(), model);
            QCOMPARE(record.BrukerDef.text(), longNameOfModel(model));
            // The simulator's panels start at their first value: router and switch 1, tuner 0.
            QCOMPARE(record.Status, model == Zel15 || model == Zel18 ? 1 : 0);
        }
        // Tuners are numbered from 1 in the order of their addresses, so 0x06 is the first and
        // 0x0A the second.
        QCOMPARE(state.SystemArray[0x06].TunerNr, 1);
        QCOMPARE(state.SystemArray[0x0A].TunerNr, 2);
        QCOMPARE(state.AntallTunere, 2);

        QCOMPARE(selectorItems(main), QStringList({ "0x02", "0x03", "0x04", "0x06", "0x0A", "0x10" }));
        QVERIFY(control<QGroupBox>(main.views, "gbZel15")->isVisible());
        QCOMPARE(control<QGroupBox>(main.views, "gbZel15")->title(), QStringLiteral("Zel15 @ address 0x02"));
        QCOMPARE(control<SevenSegmentDisplay>(main.views, "ssZel15")->text(), QStringLiteral("1"));

        // One less than the selector shows: the Zel0 at 0x10 can be selected but has no row in the
        // overview.
        QCOMPARE(main.overview->Antall, 5);
        QWidget *rows = main.overview->scrollStatus->widget();
        const QStringList addressLabels { "Zel15 @ address 0x02", "Zel18 @ address 0x03",
            "Zel15 @ address 0x04", "Zel11 @ address 0x06", "Zel11 @ address 0x0A" };
        for (int row = 0; row < addressLabels.size(); ++row) {
            // The widget names carry the address in decimal. "Zel11 @ address 0x0A" gives the
            // model Zel11 and the address 10, so the label looked up is lbl2Zel11_10.
            const QString model = addressLabels[row].left(5);
            const int address = addressLabels[row].right(2).toInt(nullptr, 16);
            const auto *label
                = rows->findChild<QLabel *>(QStringLiteral("lbl2%1_%2").arg(model).arg(address));
            QVERIFY2(label, qPrintable(addressLabels[row]));
            QCOMPARE(label->text(), addressLabels[row]);
            // Rows are 60 pixels apart and the first label sits at 10, which puts the fifth at
            // 250.
            QCOMPARE(label->y(), row * 60 + 10);
        }
        QCOMPARE(rows->findChild<QPushButton *>(QStringLiteral("btn2Zel11_10"))->text(),
            QStringLiteral("Antenna tuner #2"));
        // 16 is address 0x10, the Zel0 panel without a row.
        QVERIFY(!rows->findChild<QWidget *>(QStringLiteral("lbl2Zel0_16")));
        QVERIFY(messages.isEmpty());

        const QString picture = screenshotPath();
        QVERIFY(main.grab().save(picture));
        // Kept for the next test, which expects the program's own picture to have the same size.
        mainWindowSize = main.size();
        checkPictureOfMainWindow(picture, mainWindowSize);
        qInfo("Main window after the scan: %s", qPrintable(picture));
    }

    // The road of "make demo" without a display: the program itself connects, scans, saves its
    // picture and leaves, writing nothing of its own on the way out.
    void programConnectsScansAndLeavesWithAPicture()
    {
        // A fresh folder, so the program finds no settings but the ones written here, and whatever
        // it leaves behind can be noticed.
        QTemporaryDir clientDir;
        writeClientSettings(programSettingsPath(clientDir.path()), server.listeningPort());
        const QString picture = clientDir.filePath(QStringLiteral("main.png"));
        QProcess client;
        client.start(program(QStringLiteral("ZelControlClient")),
            { QStringLiteral("--config-dir"), clientDir.path(), QStringLiteral("--connect"),
                QStringLiteral("--scan"), QStringLiteral("--screenshot"), picture });
        QVERIFY(client.waitForFinished(60000));
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 0);
        // Run by itself, this test stops here, because a QSize that was never set is invalid.
        QVERIFY(mainWindowSize.isValid()); // taken by the in-process scan before
        checkPictureOfMainWindow(picture, mainWindowSize);
        QVERIFY(!QFileInfo::exists(clientDir.filePath(QStringLiteral("Configurations/CurrentSetup.dat"))));
    }

    // A bus that answers later than the reply timeout, behind the real bridge: the unattended run
    // says that the name query got no answer and exits with 1 instead of showing an empty bus.
    void programFailsWhenTheNameQueryTimesOut()
    {
        // Declared before the simulator and the server that use it, so it is removed after both
        // are gone.
        QTemporaryDir slowDir;
        SimulatorProcess slowBus;
        // A delay of 3000 ms is well past the 1000 ms reply timeout in the client's settings, so
        // the answer to the name query comes too late.
        QVERIFY(slowBus.start({ QStringLiteral("--link"), slowDir.filePath(QStringLiteral("slowbus")),
            QStringLiteral("--reply-delay"), QStringLiteral("3000") }));
        HeadlessServer slowServer { slowDir.path() };
        QVERIFY2(slowServer.start({ QStringLiteral("--device"), slowDir.filePath(QStringLiteral("slowbus")),
                     QStringLiteral("--start") }),
            qPrintable(slowServer.log().join(QLatin1Char('\n'))));
        QTemporaryDir clientDir;
        writeClientSettings(programSettingsPath(clientDir.path()), slowServer.listeningPort());
        QProcess client;
        client.start(program(QStringLiteral("ZelControlClient")),
            { QStringLiteral("--config-dir"), clientDir.path(), QStringLiteral("--connect"),
                QStringLiteral("--scan"), QStringLiteral("--screenshot"),
                clientDir.filePath(QStringLiteral("main.png")) });
        QVERIFY(client.waitForFinished(60000));
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        // The program must end in an orderly way and still report failure, so the exit status and
        // the exit code are checked separately.
        QCOMPARE(client.exitCode(), 1);
        const QString errors = QString::fromLocal8Bit(client.readAllStandardError());
        QVERIFY2(errors.contains(QStringLiteral("the bus did not answer the name query within 1000 ms")),
            qPrintable(errors));
    }

    // A converter whose name reply is too long to use, or that never answers, behind the real
    // bridge: zelctl's scan and the unattended window each fail with the reason, where they would
    // otherwise show an empty bus.
    void scanFailsWithItsReasonBehindTheRealBridge_data()
    {
        QTest::addColumn<QByteArray>("nameAnswer");
        QTest::addColumn<QString>("zelctlMessage");
        QTest::addColumn<QString>("windowMessage");
        // The reply is 5022 bytes long: 20 before the name, 5000 for the name and 2 for the line
        // end. That is past the 4096 bytes given in the message.
        QTest::newRow("name reply of 5000 characters")
            << "#0xFF Ret 0x02:Name:" + QByteArray(5000, 'Z') + "\r\n"
            << "zelctl: No answer to the scan: the answer to the name query was longer than 4096 bytes and "
               "was not used."
            << "No answer to the scan: the answer to the name query was longer than 4096 bytes and was not "
               "used.";
        // The converter still answers the probe, so the bridge starts normally and just the name
        // query runs into the timeout.
        QTest::newRow("converter never answers")
            << QByteArray()
            << "zelctl: No answer to the scan: the bus did not answer the name query within 1000 ms."
            << "No answer to the scan: the bus did not answer the name query within 1000 ms.";
    }
    void scanFailsWithItsReasonBehindTheRealBridge()
    {
        QFETCH(QByteArray, nameAnswer);
        QFETCH(QString, zelctlMessage);
        QFETCH(QString, windowMessage);
        ScriptedConverter converter(nameAnswer);
        QTemporaryDir bridgeDir;
        HeadlessServer bridge(bridgeDir.path());
        // Seeing the converter's identification in the log shows that the serial line works in
        // both directions before the first scan. A failure below is then not a matter of a closed
        // device.
        QVERIFY2(bridge.start({ QStringLiteral("--device"), converter.path(), QStringLiteral("--probe") })
                && bridge.waitForLog(QRegularExpression(QStringLiteral("#Zelmora"))),
            qPrintable(bridge.log().join(QLatin1Char('\n'))));
        const QString port = QString::number(bridge.listeningPort());

        // Left empty, so the port and the timeout come from the command line.
        QTemporaryDir noSettings;
        QProcess zelctl;
        QVERIFY(runToEnd(zelctl, QStringLiteral("zelctl"),
            { QStringLiteral("--config-dir"), noSettings.path(), QStringLiteral("--port"), port,
                QStringLiteral("--timeout"), QStringLiteral("1000"), QStringLiteral("scan") }));
        QCOMPARE(zelctl.exitCode(), 4);
        // Nothing may appear on standard output, where an empty result could be taken for an empty
        // bus.
        QCOMPARE(zelctl.readAllStandardOutput(), QByteArray());
        QCOMPARE(QString::fromLocal8Bit(zelctl.readAllStandardError()).trimmed(), zelctlMessage);

        QTemporaryDir clientDir;
        writeClientSettings(programSettingsPath(clientDir.path()), bridge.listeningPort());
        QProcess client;
        QVERIFY(runToEnd(client, QStringLiteral("ZelControlClient"),
            { QStringLiteral("--config-dir"), clientDir.path(), QStringLiteral("--connect"),
                QStringLiteral("--scan"), QStringLiteral("--screenshot"),
                clientDir.filePath(QStringLiteral("main.png")) }));
        QCOMPARE(client.exitCode(), 1);
        const QString errors = QString::fromLocal8Bit(client.readAllStandardError());
        // Searched for rather than compared as a whole, so other lines on standard error do not
        // matter.
        QVERIFY2(errors.contains(QStringLiteral("ZelControlClient: ") + windowMessage), qPrintable(errors));
        // One query for each of the two programs; a program that asked a second time would raise
        // the count.
        QCOMPARE(converter.nameQueries(), 2); // both failures were the converter's answer
    }

    // An address or port in the INI file that cannot be used: the unattended run ends, says why
    // on standard error and exits with 1.
    void programLeavesWhenTheSettingsCannotBeUsed_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        // Each row spoils one value: 300 is more than a byte of an IPv4 address can hold, 25x1 has
        // a letter in it, and 0 is a number but no port to connect to.
        QTest::newRow("no IPv4 address") << "300.1.2.3"
                                         << "2501";
        QTest::newRow("port no number") << "127.0.0.1"
                                        << "25x1";
        QTest::newRow("port out of range") << "127.0.0.1"
                                           << "0";
    }
    void programLeavesWhenTheSettingsCannotBeUsed()
    {
        QFETCH(QString, address);
        QFETCH(QString, port);
        QTemporaryDir clientDir;
        {
            // The enclosing block destroys the QSettings, and so writes the file, before the
            // program is started.
            QSettings ini(programSettingsPath(clientDir.path()), QSettings::IniFormat);
            ini.setValue(QStringLiteral("TCPIP/Address"), address);
            ini.setValue(QStringLiteral("TCPIP/Port"), port);
        }
        QProcess client;
        client.start(program(QStringLiteral("ZelControlClient")),
            { QStringLiteral("--config-dir"), clientDir.path(), QStringLiteral("--connect"),
                QStringLiteral("--scan"), QStringLiteral("--screenshot"),
                clientDir.filePath(QStringLiteral("main.png")) });
        // No server is started for this test, since the settings have to be refused before any
        // connection is made.
        QVERIFY(client.waitForFinished(30000));
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 1);
        const QString errors = QString::fromLocal8Bit(client.readAllStandardError());
        // The message quotes both values as they stand in the INI file, so the operator can find
        // the one to correct.
        QVERIFY2(errors.contains(QStringLiteral(
                     "ZelControlClient: cannot connect to the server at address \"%1\" port \"%2\"")
                                     .arg(address, port)),
            qPrintable(errors));
    }

    // Over TLS with a seat certificate the window connects and scans as over plain TCP.
    void tlsWindowConnectsAndScans()
    {
        QTemporaryDir tlsFolder;
        const QString link = tlsFolder.filePath(QStringLiteral("zelbus"));
        SimulatorProcess tlsSimulator;
        HeadlessServer tlsServer(tlsFolder.path());
        // The values 3 and 39 differ from the starting values 1 and 0, so the status checks below
        // cannot pass on defaults.
        QVERIFY(tlsSimulator.start({ QStringLiteral("--link"), link, QStringLiteral("--panels"),
            QStringLiteral("0x02:Zel15:3,0x06:Zel11:39") }));
        QVERIFY2(tlsServer.start(QStringList { QStringLiteral("--device"), link, QStringLiteral("--probe") }
                     + tlsBridgeOptions(certificates, QStringLiteral("bridge")))
                && tlsServer.waitForLog(QRegularExpression(QStringLiteral("#Zelmora"))),
            qPrintable(tlsServer.log().join(QLatin1Char('\n'))));
        QTemporaryDir clientDir;
        writeClientSettings(clientIniPath(clientDir.path()), tlsServer.listeningPort());
        // Has to name the same file as the line above, since the window reads the port and the TLS
        // keys from one INI file.
        writeClientTlsSettings(clientIniPath(clientDir.path()), certificates, QStringLiteral("seat"));
        // The list is shared by the tests of this class, so texts from earlier ones would spoil
        // the check that the scan caused none.
        messages.clear();

        TfrmMain main(clientDir.path());
        main.show();
        QTest::mouseClick(main.btnConn_DisConn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(main.channel().StrengMottatt, StartTimeoutMs); // the greeting
        clickAndSettle(main, main.btnScan);
        QCOMPARE(selectorItems(main), QStringList({ "0x02", "0x06" }));
        QCOMPARE(main.state().SystemArray[0x02].Status, 3);
        QCOMPARE(main.state().SystemArray[0x06].Status, 39);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
        // The certificate's name in the log shows that the bridge saw the seat's own certificate,
        // not merely that the connection was encrypted.
        QVERIFY(tlsServer.waitForLog(QRegularExpression(
            QStringLiteral(" connected from .* \\(TLS, certificate CN=seat 1,O=Station\\)$"))));
    }

    // A bridge the window cannot trust, or one that does not let the seat in: the operator is told
    // why, and the bridge never gets a line from the window.
    void tlsFailureIsShownAndNothingIsSent_data()
    {
        QTest::addColumn<QString>("bridgeCertificate");
        QTest::addColumn<QString>("seat");
        QTest::addColumn<QString>("reason");
        // In the first two rows the client turns the bridge down, and the words after "not
        // trusted:" are Qt's own error texts, so they depend on how Qt words them.
        QTest::newRow("bridge signed by another CA")
            << "bridge-other-ca"
            << "seat"
            << "the bridge's certificate is not trusted: The issuer certificate of a locally looked up "
               "certificate could not be found";
        QTest::newRow("bridge certificate for another name")
            << "bridge-elsewhere"
            << "seat"
            << "the bridge's certificate is not trusted: The host name did not match any of the valid hosts "
               "for this certificate";
        // Here the bridge turns the client down. The empty seat makes writeClientTlsSettings()
        // leave out the certificate and the key.
        QTest::newRow("no seat certificate")
            << "bridge" << QString() << "the bridge ended the connection before its greeting";
    }
    void tlsFailureIsShownAndNothingIsSent()
    {
        QFETCH(QString, bridgeCertificate);
        QFETCH(QString, seat);
        QFETCH(QString, reason);
        QTemporaryDir tlsFolder;
        HeadlessServer tlsServer(tlsFolder.path());
        // Started without a device, as no row gets far enough to need a bus.
        QVERIFY(tlsServer.start(tlsBridgeOptions(certificates, bridgeCertificate)));
        QTemporaryDir clientDir;
        writeClientSettings(clientIniPath(clientDir.path()), tlsServer.listeningPort());
        writeClientTlsSettings(clientIniPath(clientDir.path()), certificates, seat);
        messages.clear();

        TfrmMain main(clientDir.path());
        main.show();
        QTest::mouseClick(main.btnConn_DisConn, Qt::LeftButton);
        // The message marks the end of the attempt. Waiting for a count of exactly 1 leaves the
        // checks below with a single text to look at.
        QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, StartTimeoutMs);
        QVERIFY2(messages.constFirst().startsWith(
                     QStringLiteral("No secure connection to the server, so nothing was sent:\r\n") + reason),
            qPrintable(messages.constFirst()));
        QVERIFY(!main.channel().isConnected());
        // Waiting for this line first makes sure the bridge has dealt with the connection.
        // Counting received lines before that could give 0 simply because it was too early.
        QVERIFY(tlsServer.waitForLog(QRegularExpression(QStringLiteral("^TLS handshake with .* failed: "))));
        QCOMPARE(tlsServer.count(QRegularExpression(QStringLiteral("^Rx from Client"))), 0);
    }

    // Help, version and a wrong option need no display: they are answered before the window system
    // is touched, on a machine where opening one would fail.
    void programsAnswerWithoutADisplay_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output"); // on standard output, or on standard error for an error
        const QString client = QStringLiteral("ZelControlClient");
        const QString server = QStringLiteral("ZelServer");
        QTest::newRow("client help") << client << QStringList { "--help" } << 0 << "--screenshot <file>";
        QTest::newRow("client version")
            << client << QStringList { "--version" } << 0 << "ZelControlClient 0.20.0.108 (zelmora 0.20.0)";
        // The misspelt options here and below are intended, as the program has to name the word it
        // did not know.
        QTest::newRow("client wrong option")
            << client << QStringList { "--scna" } << 1 << "ZelControlClient: Unknown option 'scna'.";
        QTest::newRow("client value missing") << client << QStringList { "--config-dir" } << 1
                                              << "ZelControlClient: Missing value after '--config-dir'.";
        QTest::newRow("server wrong option")
            << server << QStringList { "--strat" } << 1 << "ZelServer: Unknown option 'strat'.";
        // A known option with a bad value ends the server with 2, while an unknown option ends it
        // with 1.
        QTest::newRow("server bad port")
            << server << QStringList { "--port", "25o1" } << 2 << "ZelServer: invalid port: 25o1";
    }
    void programsAnswerWithoutADisplay()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Replaces a platform inherited from the test run, such as offscreen, with which a window
        // could open even without a display. With xcb and neither display variable set, opening
        // one fails.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(ProgramLauncher::path(program), arguments);
        QVERIFY(process.waitForFinished(20000));
        // A Qt program that cannot start its platform plugin aborts, which would show here as a
        // crash.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        // Help and version go to standard output with code 0; errors go to standard error, so the
        // expected code also picks the stream.
        const QString text = QString::fromLocal8Bit(
            exitCode == 0 ? process.readAllStandardOutput() : process.readAllStandardError());
        QVERIFY2(text.contains(output), qPrintable(text));
    }

    // Compares the whole output, where the version row above just looks for the text in it, and
    // runs in the unchanged environment.
    void programTellsItsVersion()
    {
        QProcess client;
        client.start(program(QStringLiteral("ZelControlClient")), { QStringLiteral("--version") });
        QVERIFY(client.waitForFinished(20000));
        QCOMPARE(client.readAllStandardOutput().trimmed(),
            QByteArray("ZelControlClient 0.20.0.108 (zelmora 0.20.0)"));
    }
};

// Creates the application object that the windows need before the slots run. The moc file is
// included below because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(tst_ClientEndToEnd)
#include "tst_clientendtoend.moc"
