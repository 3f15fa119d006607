#include "clientcore.h"
#include "clientstate.h"
#include "programlauncher.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

// The simulated bus behind the real bridge server, with the serial line open and probed.
class Bridge {
public:
    explicit Bridge(const QString &panels, bool openSerialLine = true)
        : server(folder.path())
    {
        if (!openSerialLine) {
            started = server.start();
            return;
        }
        started = simulator.start({ QStringLiteral("--panels"), panels })
            && server.start(
                { QStringLiteral("--device"), simulator.terminalPath(), QStringLiteral("--probe") })
            && server.waitForLog(QRegularExpression(QStringLiteral("#Zelmora")));
    }

    QString port() const { return QString::number(server.listeningPort()); }
    qsizetype clientsConnected() const
    {
        return server.count(QRegularExpression(QStringLiteral("^Client\\S* connected")));
    }

    QTemporaryDir folder;
    SimulatorProcess simulator;
    HeadlessServer server;
    bool started = false;
};

struct Outcome {
    int exitCode = -1;
    QStringList out;
    QStringList err;
};

QStringList linesOf(const QByteArray &bytes)
{
    return QString::fromLocal8Bit(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The zelctl program, with no INI file to find and the bridge's port.
class ZelctlProcess {
public:
    explicit ZelctlProcess(
        const Bridge &bridge, const QStringList &arguments, const QString &timeout = QStringLiteral("2000"))
    {
        process.start(ProgramLauncher::path(QStringLiteral("zelctl")),
            QStringList { QStringLiteral("--config-dir"), noSettings.path(), QStringLiteral("--port"),
                bridge.port(), QStringLiteral("--timeout"), timeout }
                + arguments);
    }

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
    return QStringLiteral("exit %1\nout: %2\nerr: %3")
        .arg(outcome.exitCode)
        .arg(outcome.out.join(QStringLiteral(" | ")), outcome.err.join(QStringLiteral(" | ")));
}

// The panels' status as scan --json reports them, by address.
QMap<QString, int> statusByAddress(const Bridge &bridge)
{
    QMap<QString, int> status;
    const Outcome scan = zelctl(bridge, { QStringLiteral("scan"), QStringLiteral("--json") });
    for (const QJsonValue &row : QJsonDocument::fromJson(scan.out.join(QLatin1Char('\n')).toUtf8()).array())
        status.insert(row[QStringLiteral("address")].toString(), row[QStringLiteral("status")].toInt(-1));
    return status;
}

// What a window's views are asked to show: the overview and the panel groups are refreshed
// through showStatusReplies.
class ShownReplies : public ClientViews {
public:
    void showStatusReplies(const QList<int> &addresses) override { shown += addresses; }
    QList<int> shown;
};

const QString Panels = QStringLiteral("0x02:Zel15:3,0x03:Zel18:5,0x06:Zel11:39,0x0A:Zel11:200");

} // namespace

class tst_ZelctlEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<Bridge> errorsBridge; // one bus for every error case

private Q_SLOTS:
    void initTestCase();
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
};

void tst_ZelctlEndToEnd::initTestCase()
{
    for (const QString program : { "zelctl", "ZelServer", "ZelBusSim" })
        QVERIFY2(
            QFileInfo::exists(ProgramLauncher::path(program)), qPrintable(ProgramLauncher::path(program)));
}

void tst_ZelctlEndToEnd::scanListsTheSimulatedPanels()
{
    Bridge bridge(Panels);
    QVERIFY(bridge.started);

    const Outcome json = zelctl(bridge, { "scan", "--json" });
    QCOMPARE(json.exitCode, 0);
    QVERIFY2(json.err.isEmpty(), qPrintable(described(json)));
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
    QCOMPARE(QJsonDocument::fromJson(json.out.join(QLatin1Char('\n')).toUtf8()).array(), expected);

    const Outcome text = zelctl(bridge, { "scan" });
    QCOMPARE(text.exitCode, 0);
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

    const Outcome record = zelctl(bridge, { "record", file, "--text", "Evening" }, QStringLiteral("500"));
    QVERIFY2(record.exitCode == 0 && record.err.isEmpty(), qPrintable(described(record)));
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The Zel0 never answers and is left out; the others in address order, values in decimal.
    QCOMPARE(written.readAll(),
        QByteArray(
            "Evening\r\n#0x02 Set X:1=3\r\n#0x03 Set X:1=5\r\n#0x06 Set X:1=39\r\n#0x0A Set X:1=200\r\n"));

    for (const auto &[address, value] : { std::pair { "0x02", "8" }, { "0x06", "17" }, { "0x0A", "0" } })
        QCOMPARE(zelctl(bridge, { "set", address, value }).exitCode, 0);
    const QMap<QString, int> changed { { "0x02", 8 }, { "0x03", 5 }, { "0x06", 17 }, { "0x0A", 0 },
        { "0x10", -1 } };
    QCOMPARE(statusByAddress(bridge), changed);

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
    QVERIFY(QTest::qWaitFor([&] { return bridge.clientsConnected() == 1; }, ProgramLauncher::StartTimeoutMs));
    QCOMPARE(zelctl(bridge, { "set", "0x03", "2" }).exitCode, 0);
    QByteArray printed;
    QVERIFY(QTest::qWaitFor(
        [&] {
            printed += watch.process.readAllStandardOutput();
            return printed.contains('\n');
        },
        ProgramLauncher::StartTimeoutMs));
    const QJsonObject reply = QJsonDocument::fromJson(printed.left(printed.indexOf('\n'))).object();
    QCOMPARE(reply["line"].toString(), QStringLiteral("#0x03 Ret X:1=2"));
    QCOMPARE(reply["address"].toString(), QStringLiteral("0x03"));
    QCOMPARE(reply["status"].toInt(), 2);

    ::kill(pid_t(watch.process.processId()), SIGINT);
    const Outcome stopped = watch.finish();
    QVERIFY2(stopped.exitCode == 0 && stopped.err.isEmpty(), qPrintable(described(stopped)));

    // The bridge going away is told apart from being stopped.
    ZelctlProcess lost(bridge, { "watch" });
    QVERIFY(QTest::qWaitFor([&] { return bridge.clientsConnected() == 3; }, ProgramLauncher::StartTimeoutMs));
    QVERIFY(bridge.server.stop());
    const Outcome ended = lost.finish();
    QCOMPARE(ended.exitCode, 7);
    QCOMPARE(ended.err, QStringList { "zelctl: the bridge server ended the connection" });
}

// The bridge relays the panel's reply to every client: a window connected beside zelctl takes the
// new value into its record and refreshes the panel's views.
void tst_ZelctlEndToEnd::aConnectedWindowSeesTheSet()
{
    Bridge bridge(Panels);
    QVERIFY(bridge.started);
    ClientState state;
    ClientCore window(state);
    ShownReplies views;
    window.setViews(&views);
    QVERIFY(window.channel().connectToServer(QStringLiteral("127.0.0.1"), bridge.port()));
    QTRY_VERIFY_WITH_TIMEOUT(state.StrengMottatt, ProgramLauncher::StartTimeoutMs); // the greeting
    QVERIFY(window.scan());
    QCOMPARE(state.SystemArray[0x0A].Status, 200);
    views.shown.clear();

    QCOMPARE(zelctl(bridge, { "set", "0x0A", "0x2A" }).exitCode, 0);
    QTRY_COMPARE(state.SystemArray[0x0A].Status, 42);
    QCOMPARE(views.shown, QList<int> { 0x0A });
}

void tst_ZelctlEndToEnd::errors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("panel refuses the value")
        << QStringList { "set", "0x02", "9" } << 3 << "zelctl: 0x02 answered 3, not 9";
    QTest::newRow("set without a panel")
        << QStringList { "set", "0x05", "1" } << 4 << "zelctl: no reply from 0x05 within 500 ms";
    QTest::newRow("get without a panel")
        << QStringList { "get", "0x05" } << 4 << "zelctl: no panel at 0x05 on the bus";
    QTest::newRow("get of a panel that does not answer")
        << QStringList { "get", "0x10" } << 4 << "zelctl: no reply from 0x10 within 500 ms";
    QTest::newRow("scan with a panel that does not answer")
        << QStringList { "scan" } << 4 << "zelctl: no status reply from 0x10 within 500 ms";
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
    if (!errorsBridge)
        errorsBridge = std::make_unique<Bridge>(QStringLiteral("0x02:Zel15:3,0x10:Zel0"));
    QVERIFY(errorsBridge->started);
    const Outcome outcome = zelctl(*errorsBridge, arguments, QStringLiteral("500"));
    QCOMPARE(outcome.exitCode, exitCode);
    QCOMPARE(outcome.err, QStringList { message });
}

// A bridge whose serial line is not open drops every command: the bus never answers.
void tst_ZelctlEndToEnd::silentBus()
{
    Bridge bridge(QString(), false);
    QVERIFY(bridge.started);
    const Outcome scan = zelctl(bridge, { "scan" }, QStringLiteral("300"));
    QCOMPARE(scan.exitCode, 4);
    QCOMPARE(scan.err, QStringList { "zelctl: the bus gave no answer to the name query within 300 ms" });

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
    QVERIFY(bridge.server.waitForLog(QRegularExpression(QStringLiteral("#0x10 Get X"))));
    ::kill(pid_t(scan.process.processId()), SIGTERM);
    const Outcome stopped = scan.finish();
    QCOMPARE(stopped.exitCode, 128 + SIGTERM);
    QVERIFY2(stopped.err.isEmpty() && stopped.out.isEmpty(), qPrintable(described(stopped)));
}

QTEST_GUILESS_MAIN(tst_ZelctlEndToEnd)
#include "tst_zelctlendtoend.moc"
