/*
 * Runs the built zelctl program against a real bridge server and a bus simulator as separate
 * processes, and checks exit codes, both output streams and the bridge's log. A test starts a
 * Bridge, must check its started flag, then runs zelctl through zelctl(), which blocks until exit,
 * or through a ZelctlProcess when something has to happen while the program runs. Both yield an
 * Outcome whose lines are compared exactly or by pattern. The errors rows share one bridge; the
 * other tests start their own, so the panel values they change stay with them. The TLS tests draw
 * on one set of certificates made before the first test.
 */
#include "client/core/clientsession.h"
#include "tests/support/programlauncher.h"
#include "tests/support/sessiontesting.h"
#include "tests/support/testcertificates.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

// The simulated bus behind the real bridge server, with the serial line open and probed.
class Bridge {
public:
    // A constructor cannot use QVERIFY, so the result of starting goes into started and each test
    // has to check it before relying on the port or the log.
    explicit Bridge(const QString &panels, bool openSerialLine = true, const QStringList &serverOptions = {})
        : server(folder.path())
    {
        // Without a serial line the simulator is not started at all and panels goes unused.
        if (!openSerialLine) {
            started = server.start(serverOptions);
            return;
        }
        // The order matters: the server needs the simulator's terminal path as its device, and the
        // log line proves that the probe got through before a test sends anything. The chain stops
        // at the first failure and leaves started false.
        started = simulator.start({ QStringLiteral("--panels"), panels })
            && server.start(QStringList { QStringLiteral("--device"), simulator.terminalPath(),
                                QStringLiteral("--probe") }
                + serverOptions)
            && server.waitForLog(QRegularExpression(QStringLiteral("#Zelmora")));
    }

    QString port() const { return QString::number(server.listeningPort()); }
    // Client chunks that reached the relay.
    qsizetype chunksRelayed() const
    {
        return server.count(QRegularExpression(QStringLiteral("^Rx from Client")));
    }
    qsizetype clientsConnected() const
    {
        // Counts log entries since the server started, so a client that leaves does not lower it.
        // After three runs in a row it is 3, even if just one is still connected.
        return server.count(QRegularExpression(QStringLiteral("^Client\\S* connected")));
    }

    // Must stay ahead of server, which takes its path while being constructed. Members are
    // destroyed in reverse order, so the folder also outlives both process objects.
    QTemporaryDir folder;
    SimulatorProcess simulator;
    HeadlessServer server;
    bool started = false;
};

struct Outcome {
    // Stays -1 when the program did not end in time or crashed, which no expected exit code
    // equals, so such a run fails the comparison.
    int exitCode = -1;
    QStringList out;
    QStringList err;
};

QStringList linesOf(const QByteArray &bytes)
{
    // Dropping empty parts removes the piece after the final newline: "8\n" becomes one line, not
    // two. Blank lines inside the output vanish as well, so these tests cannot notice them.
    return QString::fromLocal8Bit(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The zelctl program, with no INI file to find and the bridge's port.
class ZelctlProcess {
public:
    // The timeout is zelctl's own, in milliseconds. The shared options come before the arguments,
    // so a test can put further options, such as those for TLS, ahead of the command word.
    explicit ZelctlProcess(
        const Bridge &bridge, const QStringList &arguments, const QString &timeout = QStringLiteral("2000"))
    {
        process.start(ProgramLauncher::path(QStringLiteral("zelctl")),
            QStringList { QStringLiteral("--config-dir"), noSettings.path(), QStringLiteral("--port"),
                bridge.port(), QStringLiteral("--timeout"), timeout }
                + arguments);
    }

    // Call this only while QProcess still regards the program as running: waitForFinished returns
    // false for one already seen to end, and the outcome would then be the default -1. It also
    // blocks without running the test's event loop.
    Outcome finish()
    {
        Outcome outcome;
        if (!process.waitForFinished(ProgramLauncher::StartTimeoutMs * 3)
            || process.exitStatus() != QProcess::NormalExit)
            return outcome;
        outcome.exitCode = process.exitCode();
        outcome.out = linesOf(process.readAllStandardOutput());
        outcome.err = linesOf(process.readAllStandardError());
        return outcome;
    }

    // Declared before process so that it is destroyed after it: QProcess kills a program still
    // running in its destructor, and only then does the folder go.
    QTemporaryDir noSettings;
    QProcess process;
};

Outcome zelctl(
    const Bridge &bridge, const QStringList &arguments, const QString &timeout = QStringLiteral("2000"))
{
    return ZelctlProcess(bridge, arguments, timeout).finish();
}

QString described(const Outcome &outcome)
{
    // The last two texts go in with one arg call, which fills both places in a single pass.
    // Chained calls would treat a "%3" inside the program's output as a placeholder.
    return QStringLiteral("exit %1\nout: %2\nerr: %3")
        .arg(outcome.exitCode)
        .arg(outcome.out.join(QStringLiteral(" | ")), outcome.err.join(QStringLiteral(" | ")));
}

// The panels' status as scan --json reports them, by address: -1 for null (the panel did not
// answer), -2 for anything else that is no number.
QMap<QString, int> statusByAddress(const Bridge &bridge)
{
    QMap<QString, int> status;
    // The exit code is deliberately left to other tests, because a scan with a silent panel ends
    // with 4 and its rows are still wanted. Output that is no JSON array gives an empty map, which
    // fails the caller's comparison.
    const Outcome scan = zelctl(bridge, { QStringLiteral("scan"), QStringLiteral("--json") });
    for (const QJsonValue &row : QJsonDocument::fromJson(scan.out.join(QLatin1Char('\n')).toUtf8()).array()) {
        // A row without the key yields an undefined value, not null, so it ends up as -2 and is
        // not mistaken for a silent panel.
        const QJsonValue value = row[QStringLiteral("status")];
        status.insert(row[QStringLiteral("address")].toString(), value.isNull() ? -1 : value.toInt(-2));
    }
    return status;
}

// Each entry is address, model and starting status: 0x03:Zel18:5 is a Zel18 at 0x03 that reports
// 5. The expected values in the tests are derived from these numbers, so change them together.
const QString Panels = QStringLiteral("0x02:Zel15:3,0x03:Zel18:5,0x06:Zel11:39,0x0A:Zel11:200");

// The bridge's options for TLS with the given certificate (NAME.pem, NAME.key) and the station CA
// for clients.
QStringList tlsBridgeOptions(
    const TestCertificates &certificates, const QString &name = QStringLiteral("bridge"))
{
    return { QStringLiteral("--tls-cert"), certificates.path(name + QStringLiteral(".pem")),
        QStringLiteral("--tls-key"), certificates.path(name + QStringLiteral(".key")),
        QStringLiteral("--tls-client-ca"), certificates.path(QStringLiteral("ca.pem")) };
}

// zelctl's options for the station CA and the given seat's certificate (none when empty).
QStringList tlsClientOptions(const TestCertificates &certificates,
    const QString &seat = QStringLiteral("seat"), const QString &ca = QStringLiteral("ca"))
{
    QStringList options { QStringLiteral("--tls-ca"), certificates.path(ca + QStringLiteral(".pem")) };
    // With no seat, zelctl can still check the bridge's certificate but has none of its own to
    // present.
    if (!seat.isEmpty()) {
        options += { QStringLiteral("--tls-cert"), certificates.path(seat + QStringLiteral(".pem")),
            QStringLiteral("--tls-key"), certificates.path(seat + QStringLiteral(".key")) };
    }
    return options;
}

} // namespace

class tst_ZelctlEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<Bridge> errorsBridge; // one bus for every error case
    // Filled by initTestCase, which Qt Test runs before the data functions and tests that ask for
    // paths.
    TestCertificates certificates;

private Q_SLOTS:
    void initTestCase();
    // Ends the bridge shared by the errors rows. If none of them ran, the pointer is null and this
    // does nothing.
    void cleanupTestCase() { errorsBridge.reset(); }
    void scanListsTheSimulatedPanels();
    void setChangesThePanel();
    void recordThenReplayRestoresThePanels();
    void watchPrintsAnotherClientsChange();
    void aConnectedWindowSeesTheSet();
    void errors_data();
    void errors();
    void silentBus();
    void signalStopsAScan();
    void tlsScanAndSetWithASeatCertificate();
    void tlsSettingsComeFromTheIniFile();
    void tlsRefusals_data();
    void tlsRefusals();
    void stalledHandshakeDoesNotDelayAScan();
    void connectsWhileLinesFlow();
};

void tst_ZelctlEndToEnd::initTestCase()
{
    // A program that was not built is named here by its path. A failure in initTestCase keeps the
    // tests from running, which would otherwise each fail on a start timeout.
    for (const QString program : { "zelctl", "ZelServer", "ZelBusSim" })
        QVERIFY2(
            QFileInfo::exists(ProgramLauncher::path(program)), qPrintable(ProgramLauncher::path(program)));
    QVERIFY2(certificates.make(), qPrintable(certificates.error()));
}

void tst_ZelctlEndToEnd::scanListsTheSimulatedPanels()
{
    Bridge bridge(Panels);
    QVERIFY(bridge.started);

    const Outcome json = zelctl(bridge, { "scan", "--json" });
    QCOMPARE(json.exitCode, 0);
    QVERIFY2(json.err.isEmpty(), qPrintable(described(json)));
    // The comparison depends on the order of the rows, which is by address, but not on the order
    // of keys within a row. The tuner key must be absent for models without one, since an extra
    // key makes the objects differ.
    const QJsonArray expected {
        QJsonObject { { "address", "0x02" }, { "model", "Zel15" }, { "description", "Zelmora Radio Router" },
            { "status", 3 } },
        QJsonObject { { "address", "0x03" }, { "model", "Zel18" },
            { "description", "Zelmora 8 Port Auxiliary Switch" }, { "status", 5 } },
        QJsonObject { { "address", "0x06" }, { "model", "Zel11" },
            { "description", "Zelmora Feedline Extender/Tuner" }, { "status", 39 }, { "tuner", 1 } },
        QJsonObject { { "address", "0x0A" }, { "model", "Zel11" },
            { "description", "Zelmora Feedline Extender/Tuner" }, { "status", 200 }, { "tuner", 2 } },
    };
    // The output was split into lines, so it is joined again before parsing.
    QCOMPARE(QJsonDocument::fromJson(json.out.join(QLatin1Char('\n')).toUtf8()).array(), expected);

    const Outcome text = zelctl(bridge, { "scan" });
    QCOMPARE(text.exitCode, 0);
    // The text form has the same fields separated by tabs. Rows without a tuner end after the
    // status, with no trailing tab.
    QCOMPARE(text.out,
        QStringList(
            { "0x02\tZel15\tZelmora Radio Router\t3", "0x03\tZel18\tZelmora 8 Port Auxiliary Switch\t5",
                "0x06\tZel11\tZelmora Feedline Extender/Tuner\t39\t1",
                "0x0A\tZel11\tZelmora Feedline Extender/Tuner\t200\t2" }));
}

void tst_ZelctlEndToEnd::setChangesThePanel()
{
    Bridge bridge(Panels);
    QVERIFY(bridge.started);

    const Outcome set = zelctl(bridge, { "set", "0x03", "8" });
    QCOMPARE(set.exitCode, 0);
    // A successful set prints nothing, so any text at all is a failure.
    QVERIFY2(set.out.isEmpty() && set.err.isEmpty(), qPrintable(described(set)));
    QCOMPARE(zelctl(bridge, { "get", "0x03" }).out, QStringList { "8" });

    // A tuner's value may be given in hexadecimal; get shows it both ways.
    QCOMPARE(zelctl(bridge, { "set", "6", "0xC8" }).exitCode, 0);
    QCOMPARE(zelctl(bridge, { "get", "0x06" }).out, QStringList { "200 0xC8" });
    // Exactly the window's set command reached the bus, in decimal.
    QVERIFY2(
        bridge.server.waitForLog(QRegularExpression(QRegularExpression::escape("#0x06 Set X:1=200\\r\\n"))),
        qPrintable(bridge.server.log().join(QLatin1Char('\n'))));
}

void tst_ZelctlEndToEnd::recordThenReplayRestoresThePanels()
{
    Bridge bridge(Panels + QStringLiteral(",0x10:Zel0"));
    QVERIFY(bridge.started);
    const QString file = bridge.folder.filePath(QStringLiteral("3_UserConfig.txt"));

    // The Zel0 does not answer, so a shorter limit than the usual 2000 ms keeps the wait for it
    // brief. Leaving that panel out counts as success: exit code 0 and no message.
    const Outcome record = zelctl(bridge, { "record", file, "--text", "Evening" }, QStringLiteral("500"));
    QVERIFY2(record.exitCode == 0 && record.err.isEmpty(), qPrintable(described(record)));
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The Zel0 never answers and is left out; the others in address order, values in decimal.
    QCOMPARE(written.readAll(),
        QByteArray(
            "Evening\r\n#0x02 Set X:1=3\r\n#0x03 Set X:1=5\r\n#0x06 Set X:1=39\r\n#0x0A Set X:1=200\r\n"));

    // The first pair fixes the element type for the braced ones after it. Panel 0x03 is left
    // alone, so the replay also has to cope with a value that is already set, and 0 shows that a
    // status of zero is kept apart from no answer.
    for (const auto &[address, value] : { std::pair { "0x02", "8" }, { "0x06", "17" }, { "0x0A", "0" } })
        QCOMPARE(zelctl(bridge, { "set", address, value }).exitCode, 0);
    const QMap<QString, int> changed { { "0x02", 8 }, { "0x03", 5 }, { "0x06", 17 }, { "0x0A", 0 },
        { "0x10", -1 } };
    QCOMPARE(statusByAddress(bridge), changed);

    // The file has no line for 0x10, so the replay succeeds although that panel is still silent.
    // Its heading, "Evening", must not be taken for a command either.
    const Outcome replay = zelctl(bridge, { "replay", file });
    QVERIFY2(replay.exitCode == 0 && replay.err.isEmpty(), qPrintable(described(replay)));
    const QMap<QString, int> restored { { "0x02", 3 }, { "0x03", 5 }, { "0x06", 39 }, { "0x0A", 200 },
        { "0x10", -1 } };
    QCOMPARE(statusByAddress(bridge), restored);
}

void tst_ZelctlEndToEnd::watchPrintsAnotherClientsChange()
{
    Bridge bridge(Panels);
    QVERIFY(bridge.started);

    ZelctlProcess watch(bridge, { "watch", "--json" });
    // The set must wait until the watcher is connected, or the panel's reply could be relayed
    // before anyone is there to print it.
    QVERIFY(QTest::qWaitFor([&] { return bridge.clientsConnected() == 1; }, ProgramLauncher::StartTimeoutMs));
    QCOMPARE(zelctl(bridge, { "set", "0x03", "2" }).exitCode, 0);
    QByteArray printed;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // A read may bring only part of a line, so the pieces are gathered until a newline has
            // arrived. Only the text before the first newline is parsed below.
            printed += watch.process.readAllStandardOutput();
            return printed.contains('\n');
        },
        ProgramLauncher::StartTimeoutMs));
    const QJsonObject reply = QJsonDocument::fromJson(printed.left(printed.indexOf('\n'))).object();
    QCOMPARE(reply["line"].toString(), QStringLiteral("#0x03 Ret X:1=2"));
    QCOMPARE(reply["address"].toString(), QStringLiteral("0x03"));
    QCOMPARE(reply["status"].toInt(), 2);

    ::kill(pid_t(watch.process.processId()), SIGINT);
    // Follows the signal directly, with no event loop run in between, since finish() needs a
    // process that QProcess has not yet seen end.
    const Outcome stopped = watch.finish();
    QVERIFY2(stopped.exitCode == 0 && stopped.err.isEmpty(), qPrintable(described(stopped)));

    // The bridge going away is told apart from being stopped.
    ZelctlProcess lost(bridge, { "watch" });
    // The third connection: the first watcher, the set and this one. The count includes clients
    // that have left.
    QVERIFY(QTest::qWaitFor([&] { return bridge.clientsConnected() == 3; }, ProgramLauncher::StartTimeoutMs));
    QVERIFY(bridge.server.stop());
    const Outcome ended = lost.finish();
    // Exit code 7 with a message, against 0 and silence after SIGINT.
    QCOMPARE(ended.exitCode, 7);
    QCOMPARE(ended.err, QStringList { "zelctl: the bridge server ended the connection" });
}

// The bridge relays the panel's reply to every client: a window connected beside zelctl takes the
// new value into its record and refreshes the panel's views.
void tst_ZelctlEndToEnd::aConnectedWindowSeesTheSet()
{
    Bridge bridge(Panels);
    QVERIFY(bridge.started);
    ClientSession window(QDir::tempPath());
    ClientState &state = window.state();
    // What the window's views are told to show: the overview and the panel groups follow it.
    QList<int> shown;
    connect(&window, &ClientSession::statusRepliesTaken, &window,
        [&shown](const QList<int> &addresses) { shown += addresses; });
    QVERIFY(window.channel().connectToServer(QStringLiteral("127.0.0.1"), bridge.port()));
    QTRY_VERIFY_WITH_TIMEOUT(window.channel().StrengMottatt, ProgramLauncher::StartTimeoutMs); // the greeting
    QVERIFY(succeeds(window.scan()));
    // Fixes the starting value, so that 42 further down can only come from the other client's set.
    QCOMPARE(state.SystemArray[0x0A].Status, 200);
    // Forgets whatever the window's own scan reported, so that the last check sees just the effect
    // of the set.
    shown.clear();

    QCOMPARE(zelctl(bridge, { "set", "0x0A", "0x2A" }).exitCode, 0);
    // 0x2A is 2 * 16 + 10 = 42. The retry runs this process's event loop, which stood still while
    // zelctl() waited.
    QTRY_COMPARE(state.SystemArray[0x0A].Status, 42);
    // The list has to hold exactly one entry: a second refresh, or one of another panel, fails.
    QCOMPARE(shown, QList<int> { 0x0A });
}

// Each row gives a command, its exit code and the single line expected on standard error. The rows
// share a bus with a Zel15 at 0x02 showing 3 and a silent Zel0 at 0x10. None of them changes a
// status, so they can run in any order or alone; a new row should keep to that.
void tst_ZelctlEndToEnd::errors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("panel refuses the value")
        << QStringList { "set", "0x02", "9" } << 3 << "zelctl: 0x02 answered 3, not 9";
    QTest::newRow("set without a panel")
        << QStringList { "set", "0x05", "1" } << 4 << "zelctl: Panel 0x05 did not answer within 500 ms.";
    // Nothing is at 0x05, while the next row asks a panel that is on the bus but silent. Both exit
    // with 4, so only the message tells them apart.
    QTest::newRow("get without a panel")
        << QStringList { "get", "0x05" } << 4 << "zelctl: no panel at 0x05 on the bus";
    QTest::newRow("get of a panel that does not answer")
        << QStringList { "get", "0x10" } << 4 << "zelctl: Panel 0x10 did not answer within 500 ms.";
    QTest::newRow("scan with a panel that does not answer")
        << QStringList { "scan" } << 4 << "zelctl: no status reply from 0x10 within 500 ms";
    // 0xFF is 255, past the highest address 0x7F, which is 127. A bad address exits with 2 and a
    // bad value, as two rows further down, with 5.
    QTest::newRow("address past 0x7F")
        << QStringList { "get", "0xFF" } << 2 << "zelctl: '0xFF' is no panel address from 0x00 to 0x7F";
    QTest::newRow("value past 255") << QStringList { "set", "0x02", "300" } << 5
                                    << "zelctl: '300' is no value from 0 to 255";
    QTest::newRow("usage") << QStringList { "set" } << 1
                           << "zelctl: set: ADDR is missing (see 'zelctl --help')";
}

void tst_ZelctlEndToEnd::errors()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    // Started by whichever row comes first, so a row run on its own works too. If starting fails,
    // the pointer remains set and the later rows fail on the started check without another
    // attempt.
    if (!errorsBridge)
        errorsBridge = std::make_unique<Bridge>(QStringLiteral("0x02:Zel15:3,0x10:Zel0"));
    QVERIFY(errorsBridge->started);
    // The messages in the data quote "500 ms", so this limit and those texts have to change
    // together.
    const Outcome outcome = zelctl(*errorsBridge, arguments, QStringLiteral("500"));
    QCOMPARE(outcome.exitCode, exitCode);
    QCOMPARE(outcome.err, QStringList { message });
}

// A bridge whose serial line is not open drops every command: the bus never answers.
void tst_ZelctlEndToEnd::silentBus()
{
    Bridge bridge(QString(), false);
    QVERIFY(bridge.started);
    // The limit of 300 ms reappears in the expected message.
    const Outcome scan = zelctl(bridge, { "scan" }, QStringLiteral("300"));
    QCOMPARE(scan.exitCode, 4);
    QCOMPARE(scan.err,
        QStringList {
            "zelctl: No answer to the scan: the bus did not answer the name query within 300 ms." });

    // With the server gone its port refuses connections. That gives exit code 6, as opposed to 4
    // for a bridge that is reachable but has a silent bus.
    bridge.server.stop();
    const Outcome unreachable = zelctl(bridge, { "scan" });
    QCOMPARE(unreachable.exitCode, 6);
    QCOMPARE(unreachable.err,
        QStringList {
            QStringLiteral("zelctl: cannot reach the bridge server at 127.0.0.1:%1: Connection refused")
                .arg(bridge.port()) });
}

// SIGTERM while the scan waits without limit for a panel that never answers.
void tst_ZelctlEndToEnd::signalStopsAScan()
{
    Bridge bridge(QStringLiteral("0x02:Zel15,0x10:Zel0"));
    QVERIFY(bridge.started);
    ZelctlProcess scan(bridge, { "scan" }, QStringLiteral("0"));
    // The query to 0x10 in the log proves that the scan has got past the answering panel and
    // reached the one it will wait for, so the signal does not arrive during start-up.
    QVERIFY(bridge.server.waitForLog(QRegularExpression(QStringLiteral("#0x10 Get X"))));
    ::kill(pid_t(scan.process.processId()), SIGTERM);
    const Outcome stopped = scan.finish();
    // 128 + 15 = 143 on Linux. finish() demands a normal exit, so zelctl has to catch the signal
    // and return this code itself; being killed by it would count as a crash and give -1.
    QCOMPARE(stopped.exitCode, 128 + SIGTERM);
    QVERIFY2(stopped.err.isEmpty() && stopped.out.isEmpty(), qPrintable(described(stopped)));
}

void tst_ZelctlEndToEnd::tlsScanAndSetWithASeatCertificate()
{
    Bridge bridge(Panels, true, tlsBridgeOptions(certificates));
    QVERIFY(bridge.started);
    const Outcome scan = zelctl(bridge, tlsClientOptions(certificates) + QStringList { "scan" });
    QCOMPARE(scan.exitCode, 0);
    // The same rows as over plain TCP: TLS must not alter what is printed.
    QCOMPARE(scan.out,
        QStringList(
            { "0x02\tZel15\tZelmora Radio Router\t3", "0x03\tZel18\tZelmora 8 Port Auxiliary Switch\t5",
                "0x06\tZel11\tZelmora Feedline Extender/Tuner\t39\t1",
                "0x0A\tZel11\tZelmora Feedline Extender/Tuner\t200\t2" }));
    const Outcome set = zelctl(bridge, tlsClientOptions(certificates) + QStringList { "set", "0x03", "8" });
    QVERIFY2(set.exitCode == 0 && set.err.isEmpty(), qPrintable(described(set)));
    QCOMPARE(zelctl(bridge, tlsClientOptions(certificates) + QStringList { "get", "0x03" }).out,
        QStringList { "8" });
    // The bridge logs the subject of the seat's certificate, which proves that the client was
    // identified by it and not merely encrypted.
    QVERIFY(bridge.server.waitForLog(QRegularExpression(
        QStringLiteral("^Client\\d+ connected from .* \\(TLS, certificate CN=seat 1,O=Station\\)$"))));
}

// The files come from the client's INI file when not given, relative to its folder; an option
// still wins over its key.
void tst_ZelctlEndToEnd::tlsSettingsComeFromTheIniFile()
{
    Bridge bridge(Panels, true, tlsBridgeOptions(certificates));
    QVERIFY(bridge.started);
    QTemporaryDir settingsDir;
    QVERIFY(QDir(settingsDir.path()).mkdir(QStringLiteral("tls")));
    // The files lie in a subfolder of the settings folder, so the relative paths in the INI file
    // work only if they are resolved against that folder and not the current directory.
    for (const QString name : { "ca.pem", "seat.pem", "seat.key" })
        QVERIFY(QFile::copy(certificates.path(name), settingsDir.filePath(QStringLiteral("tls/") + name)));
    QFile ini(settingsDir.filePath(QStringLiteral("ZelControlClient.INI")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[TCPIP]\nAddress=127.0.0.1\nPort=" + bridge.port().toUtf8()
        + "\nTlsCa=tls/ca.pem\nTlsCert=tls/seat.pem\nTlsKey=tls/seat.key\n");
    // Closing writes out the buffered text; zelctl could otherwise find an empty or partial file.
    ini.close();
    // ZelctlProcess is of no use here, as it passes an empty settings folder and a port. This run
    // must find the address, port and TLS files through the INI file alone.
    const auto run = [&](const QStringList &arguments) {
        QProcess process;
        process.start(ProgramLauncher::path(QStringLiteral("zelctl")),
            QStringList { QStringLiteral("--config-dir"), settingsDir.path(), QStringLiteral("--timeout"),
                QStringLiteral("2000") }
                + arguments);
        process.waitForFinished(ProgramLauncher::StartTimeoutMs);
        return process.exitCode();
    };
    QCOMPARE(run({ "get", "0x02" }), 0);
    // Only the CA is overridden, and the certificate and key still come from the INI file. The
    // command that just succeeded now ends with 9, which it could not do if the file's TlsCa had
    // won.
    QCOMPARE(run({ "--tls-ca", certificates.path(QStringLiteral("other-ca.pem")), "get", "0x02" }), 9);
}

void tst_ZelctlEndToEnd::tlsRefusals_data()
{
    QTest::addColumn<QString>("bridgeCertificate");
    QTest::addColumn<QStringList>("clientOptions");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // a pattern of the one line on standard error
    // The common start of the messages, as a pattern: the dots are escaped and the port, which
    // differs from run to run, is matched by digits.
    const QString noTls
        = QStringLiteral("^zelctl: no TLS connection to the bridge server at 127\\.0\\.0\\.1:\\d+: ");
    const auto client = [this](const QString &seat, const QString &ca = QStringLiteral("ca")) {
        return tlsClientOptions(certificates, seat, ca);
    };

    QTest::newRow("no certificate") << "bridge" << client(QString()) << 9 << noTls;
    QTest::newRow("seat certificate of another CA") << "bridge" << client("seat-other-ca") << 9 << noTls;
    // Without TLS options zelctl connects in the clear and waits for a greeting until its default
    // limit of 2000 ms. It therefore reports 6, an unusable server, and not 9, a failed TLS
    // connection.
    QTest::newRow("plain TCP") << "bridge" << QStringList() << 6
                               << "sent no greeting within 2000 ms: is it a bridge server\\?$";
    QTest::newRow("bridge signed by another CA")
        << "bridge-other-ca" << client("seat") << 9 << noTls + "the bridge's certificate is not trusted: ";
    QTest::newRow("bridge certificate for another name")
        << "bridge-elsewhere" << client("seat") << 9
        << noTls + "the bridge's certificate is not trusted: .*host name did not match";
    QTest::newRow("CA file missing") << "bridge" << QStringList { "--tls-ca", "/nonexistent/ca.pem" } << 9
                                     << noTls + "the TLS CA file: \"/nonexistent/ca.pem\" does not exist$";
    QTest::newRow("certificate without key")
        << "bridge"
        << QStringList { "--tls-ca", certificates.path("ca.pem"), "--tls-cert",
               certificates.path("seat.pem") }
        << 9 << noTls + "the TLS certificate and key files go together \\(";
}

// Refused either way: by the bridge, which greets nobody without a certificate of the station CA,
// or by zelctl, which trusts only a bridge certificate of its CA for the host. The converter sees
// none of it: the refused set is not among the chunks relayed once a later good client's have been.
void tst_ZelctlEndToEnd::tlsRefusals()
{
    QFETCH(QString, bridgeCertificate);
    QFETCH(QStringList, clientOptions);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    Bridge bridge(Panels, true, tlsBridgeOptions(certificates, bridgeCertificate));
    QVERIFY(bridge.started);
    // The refused command is a set to 8, a value that appears nowhere else in this test, so any
    // trace of it in the panel or the log would come from here.
    const Outcome refused = zelctl(bridge, clientOptions + QStringList { "set", "0x03", "8" });
    QCOMPARE(refused.exitCode, exitCode);
    QCOMPARE(refused.err.size(), 1);
    QVERIFY2(refused.err.constFirst().contains(QRegularExpression(message)), qPrintable(described(refused)));
    QVERIFY(refused.out.isEmpty());

    // A client with the right certificate can use this bridge, and must still read the starting
    // value 5. In the other rows the bridge's own certificate is at fault, so no client could
    // check the panel and the logged handshake failure is checked instead.
    if (bridgeCertificate == QStringLiteral("bridge")) {
        QCOMPARE(zelctl(bridge, tlsClientOptions(certificates) + QStringList { "get", "0x03" }).out,
            QStringList { "5" });
    } else {
        QVERIFY(
            bridge.server.waitForLog(QRegularExpression(QStringLiteral("^TLS handshake with .* failed: "))));
    }
    // Waiting for the good client's chunk shows that the log has caught up, so a missing set in
    // the last check means it was not relayed and not just that it was logged late.
    if (bridgeCertificate == QStringLiteral("bridge"))
        QTRY_VERIFY_WITH_TIMEOUT(bridge.chunksRelayed() > 0, ProgramLauncher::StartTimeoutMs);
    else
        QCOMPARE(bridge.chunksRelayed(), 0);
    QVERIFY(!bridge.server.log().join(QLatin1Char('\n')).contains(QStringLiteral("Set X:1=8")));
}

// A client that opens TCP and never shakes hands holds up nobody: a scan runs while it hangs.
void tst_ZelctlEndToEnd::stalledHandshakeDoesNotDelayAScan()
{
    Bridge bridge(Panels, true, tlsBridgeOptions(certificates));
    QVERIFY(bridge.started);
    QTcpSocket silent;
    // Only the TCP connection is made and no byte is sent, so the bridge is left waiting for the
    // handshake.
    silent.connectToHost(QHostAddress::LocalHost, bridge.server.listeningPort());
    QVERIFY(silent.waitForConnected(ProgramLauncher::StartTimeoutMs));
    const Outcome scan = zelctl(bridge, tlsClientOptions(certificates) + QStringList { "scan" });
    QVERIFY2(scan.exitCode == 0 && scan.out.size() == 4, qPrintable(described(scan)));
    QCOMPARE(silent.state(), QAbstractSocket::ConnectedState);
}

// Another client keeps the bus busy (a status query sent for every reply it reads) while zelctl
// connects again and again: the bridge's greeting often shares a read with a converter line, and
// every run still takes the greeting and answers.
void tst_ZelctlEndToEnd::connectsWhileLinesFlow()
{
    Bridge bridge(Panels);
    QVERIFY(bridge.started);
    QTcpSocket poller;
    qint64 repliesRead = 0;
    // The bridge's greeting sets off the first query, and each reply then triggers the next, so
    // the exchange keeps itself going. One query goes out per read, however many lines that read
    // held.
    connect(&poller, &QTcpSocket::readyRead, &poller, [&poller, &repliesRead] {
        repliesRead += poller.readAll().count("\r\n");
        poller.write("#0x02 Get X\r\n");
    });
    poller.connectToHost(QHostAddress::LocalHost, bridge.server.listeningPort());
    QVERIFY(poller.waitForConnected(ProgramLauncher::StartTimeoutMs));
    // Makes sure the traffic is flowing before the first run, as the runs would otherwise prove
    // nothing.
    QTRY_VERIFY_WITH_TIMEOUT(repliesRead > 10, ProgramLauncher::StartTimeoutMs);

    for (int run = 0; run < 40; ++run) {
        // The event loop runs meanwhile, so that the poller keeps the lines flowing.
        ZelctlProcess get(bridge, { "get", "0x03" });
        // zelctl() would block the event loop and silence the poller, hence this wait. Afterwards
        // the process is known to have ended, so finish() would report a failure, and the outcome
        // is put together by hand.
        QVERIFY(QTest::qWaitFor([&get] { return get.process.state() == QProcess::NotRunning; },
            ProgramLauncher::StartTimeoutMs * 3));
        const Outcome outcome { get.process.exitCode(), linesOf(get.process.readAllStandardOutput()),
            linesOf(get.process.readAllStandardError()) };
        QVERIFY2(get.process.exitStatus() == QProcess::NormalExit && outcome.exitCode == 0
                && outcome.out == QStringList { "5" },
            qPrintable(QStringLiteral("run %1: ").arg(run) + described(outcome)));
    }
    // Shows that the traffic went on during the runs: more than 80 lines in all, against the 10 or
    // so needed before the first of the 40 runs.
    QVERIFY(repliesRead > 80);
}

// Creates a QCoreApplication, which supplies the event loop that the sockets, processes and waits
// need, without requiring a display.
QTEST_GUILESS_MAIN(tst_ZelctlEndToEnd)
#include "tst_zelctlendtoend.moc"
