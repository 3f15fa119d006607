/*
 * Runs zelctl inside the test process against a small TCP server that plays the bridge. Tables
 * first check how numbers, options and the client's INI file are read; the later tests run whole
 * commands and compare exit code, output and the bytes the bridge received. ZelctlRun starts a
 * command and turns the event loop until it reports its exit code, and that same loop serves
 * SilentBridge. A test that needs a reply or an interrupt at a certain moment hooks into
 * onReceived, onOut or watchStarted.
 */
#include "zelctl/arguments.h"
#include "zelctl/exitcodes.h"
#include "zelctl/zelctl.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <optional>

namespace {

// A peer on 127.0.0.1 that takes one client and keeps every byte it sends. It greets, or sends
// `firstBytes` instead, and answers nothing: a bridge whose panels are silent.
class SilentBridge : public QObject {
public:
    explicit SilentBridge(QByteArray firstBytes = "Zelmora Control Client Connected")
        : firstBytes(std::move(firstBytes))
    {
        // Port 0 lets the system choose a free port, which port() reads back; tests running side
        // by side do not collide.
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            client = server.nextPendingConnection();
            ++connections;
            // TCP may split or join what zelctl writes, so the bytes are collected first and the
            // hooks look at the end of the whole collection.
            connect(client, &QTcpSocket::readyRead, this, [this] {
                received += client->readAll();
                if (onReceived)
                    onReceived();
            });
            // Inside the constructor the plain name means the parameter, which has already been
            // moved from; this-> reaches the member. An empty array sends nothing.
            client->write(this->firstBytes);
        });
    }
    QString port() const { return QString::number(server.serverPort()); }

    QTcpServer server;
    QPointer<QTcpSocket> client;
    QByteArray firstBytes;
    QByteArray received;
    std::function<void()> onReceived;
    int connections = 0;
};

// zelctl in-process, its output kept line by line.
struct ZelctlRun {
    QStringList out;
    QStringList err;
    std::function<void(const QString &)> onOut; // runs after each line of standard output
    // Declared last, so it is destroyed first, while the lists and the hook its callbacks use
    // still exist. The callbacks hold this, so a ZelctlRun must stay where it was made.
    Zelctl zelctl { { [this](const QString &line) {
                         out << line;
                         if (onOut)
                             onOut(line);
                     },
        [this](const QString &line) { err << line; } } };

    // Starts the run and waits for its exit code.
    int run(const QStringList &arguments)
    {
        std::optional<int> exitCode;
        // Connected before start(), so that a command refused inside start() is not missed. The
        // slot writes to a local of this call: use a new ZelctlRun for another run.
        QObject::connect(&zelctl, &Zelctl::finished, &zelctl, [&exitCode](int code) { exitCode = code; });
        zelctl.start(QStringList { QStringLiteral("zelctl") } + arguments);
        // After 60 seconds without an exit code the result is -1, and the comparison in the test
        // fails instead of hanging.
        if (!QTest::qWaitFor([&exitCode] { return exitCode.has_value(); }, 60000))
            return -1;
        return *exitCode;
    }
};

} // namespace

class tst_Zelctl : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readNumber_data();
    void readNumber();
    void connectionSettings_data();
    void connectionSettings();
    void settingsOfTheInstalledClient();
    void refusedBeforeConnecting_data();
    void refusedBeforeConnecting();
    void help_data();
    void help();
    void noBridge_data();
    void noBridge();
    void greetingAndALineInOneWrite();
    void interruptLeavesNoHalfLine_data();
    void interruptLeavesNoHalfLine();
    void watchEndsAsTheConnectionEnds();
    void scanWithoutUsableNameAnswerFails_data();
    void scanWithoutUsableNameAnswerFails();
};

void tst_Zelctl::readNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("bus form") << "0x0A" << true << 10;
    QTest::newRow("lower-case digits") << "0x7f" << true << 127;
    QTest::newRow("one digit") << "0x2" << true << 2;
    QTest::newRow("decimal") << "200" << true << 200;
    QTest::newRow("zero") << "0" << true << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("prefix alone") << "0x" << false << 0;
    QTest::newRow("upper-case X") << "0X0A" << false << 0;
    QTest::newRow("hex digit without prefix") << "1A" << false << 0;
    QTest::newRow("sign") << "+3" << false << 0;
    QTest::newRow("blank") << " 3" << false << 0;
    // This needs 33 bits: cut to 32 it would be read as -1.
    QTest::newRow("past int") << "0x1FFFFFFFF" << false << 0;
    // This is 2^32 + 3: without the range check it would wrap to 3, a valid panel value.
    QTest::newRow("ten decimal digits") << "4294967299" << false << 0;
}

void tst_Zelctl::readNumber()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    // The :: is needed because the test method of the same name hides the free function.
    const NumberText number = ::readNumber(text);
    QCOMPARE(number.ok, ok);
    if (ok)
        QCOMPARE(number.value, value);
}

void tst_Zelctl::connectionSettings_data()
{
    QTest::addColumn<QString>("ini"); // the client's INI file; empty: none
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("timeout");
    QTest::newRow("no INI file") << "" << QStringList() << "127.0.0.1" << 2501 << 5000;
    QTest::newRow("from the INI file") << "[TCPIP]\nAddress=10.0.0.7\nPort=2600\nReplyTimeout=800\n"
                                       << QStringList() << "10.0.0.7" << 2600 << 800;
    // A missing key falls back to its own default: port 2501 and 5000 ms here, while the address
    // still comes from the file.
    QTest::newRow("INI without timeout") << "[TCPIP]\nAddress=10.0.0.7\n"
                                         << QStringList() << "10.0.0.7" << 2501 << 5000;
    // A timeout of 0 is a value of its own and must not be taken for "not given".
    QTest::newRow("options before the command win")
        << "[TCPIP]\nAddress=10.0.0.7\nPort=2600\n"
        << QStringList { "--host", "192.168.1.5", "--port", "2700", "--timeout", "0" } << "192.168.1.5"
        << 2700 << 0;
    // scan-options is a mark for the test, not an argument: it is dropped and the options after it
    // are put behind the command.
    QTest::newRow("options after the command")
        << "" << QStringList { "scan-options", "--port", "2800" } << "127.0.0.1" << 2800 << 5000;
}

void tst_Zelctl::connectionSettings()
{
    QFETCH(QString, ini);
    QFETCH(QStringList, options);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    if (!ini.isEmpty()) {
        // The file object lives in this block only, so its content is flushed and closed before
        // parseArguments reads it.
        QFile file(ClientSettings::pathIn(clientFolder(folder.path())));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini.toUtf8());
    }
    // The temporary folder takes the place of the client's own, so settings of the user running
    // the test have no effect.
    QStringList arguments { QStringLiteral("zelctl"), QStringLiteral("--config-dir"), folder.path() };
    if (options.value(0) == QLatin1String("scan-options"))
        arguments << QStringLiteral("scan") << options.mid(1);
    else
        arguments << options << QStringLiteral("scan");

    const ParsedArguments parsed = parseArguments(arguments);
    QVERIFY2(parsed.run, qPrintable(parsed.error));
    QTEST(parsed.invocation.host, "host");
    // QTEST needs the type of the column, which is int, while the port is a quint16.
    QTEST(int(parsed.invocation.port), "port");
    QTEST(parsed.invocation.timeout, "timeout");
}

// Installed, the control client keeps its INI file in the user's folder; zelctl finds it there.
void tst_Zelctl::settingsOfTheInstalledClient()
{
    QVERIFY(
        !QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/ZelControlClient.INI")));
    QTemporaryDir home;
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("zelmora/ZelControlClient")));
    QSettings ini(
        home.filePath(QStringLiteral("zelmora/ZelControlClient/ZelControlClient.INI")), QSettings::IniFormat);
    ini.setValue(QStringLiteral("TCPIP/Port"), QStringLiteral("2999"));
    // QSettings writes late; sync() puts the file on disk before it is read.
    ini.sync();
    // A null array means the variable was not set, an empty one that it was set to nothing; the
    // restore keeps the two apart.
    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    const ParsedArguments parsed = parseArguments({ QStringLiteral("zelctl"), QStringLiteral("scan") });
    if (before.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", before);
    // Checked only after the variable is restored, since a failing QVERIFY returns at once and
    // would leave it changed for the following tests.
    QVERIFY(parsed.run);
    QCOMPARE(parsed.invocation.port, quint16(2999));
}

// Every command line that cannot be carried out whole is refused before the bridge is reached:
// the bridge sees no connection at all.
void tst_Zelctl::refusedBeforeConnecting_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // Usage errors end in this hint; wrong addresses, wrong values and file errors do not.
    const QString help = QStringLiteral(" (see 'zelctl --help')");
    QTest::newRow("no command") << QStringList() << ExitCode::Usage << "zelctl: no command given" + help;
    QTest::newRow("unknown command") << QStringList { "frob" } << ExitCode::Usage
                                     << "zelctl: 'frob' is no command" + help;
    QTest::newRow("unknown option") << QStringList { "scan", "--bogus" } << ExitCode::Usage
                                    << "zelctl: scan: Unknown option 'bogus'." + help;
    QTest::newRow("value missing") << QStringList { "set", "0x02" } << ExitCode::Usage
                                   << "zelctl: set: VALUE is missing" + help;
    QTest::newRow("extra argument") << QStringList { "get", "0x02", "3" } << ExitCode::Usage
                                    << "zelctl: get: unexpected argument '3'" + help;
    QTest::newRow("bad port") << QStringList { "--port", "70000", "scan" } << ExitCode::Usage
                              << "zelctl: --port: '70000' is not a port from 1 to 65535" + help;
    QTest::newRow("bad timeout") << QStringList { "scan", "--timeout", "soon" } << ExitCode::Usage
                                 << "zelctl: --timeout: 'soon' is not a number of milliseconds" + help;
    // One millisecond over the limit of 3600000, which is an hour.
    QTest::newRow("timeout past an hour")
        << QStringList { "--timeout", "3600001", "scan" } << ExitCode::Usage
        << "zelctl: --timeout: '3600001' is more than 3600000 milliseconds (0 waits without limit)" + help;
    QTest::newRow("button text too long")
        << QStringList { "record", "x.txt", "--text", "sixteen letters!" } << ExitCode::Usage
        << "zelctl: record: --text 'sixteen letters!' is longer than 15 characters" + help;
    // Only 12 characters, so the length rule does not catch it. Written out, the line end would
    // start a second line that reads like a command.
    QTest::newRow("button text with a line end") << QStringList { "record", "x.txt", "--text",
        "a\r\n#0x02 Set" } << ExitCode::Usage << "zelctl: record: --text holds a control character" + help;
    QTest::newRow("address past 0x7F") << QStringList { "set", "0x80", "1" } << ExitCode::BadAddress
                                       << "zelctl: '0x80' is no panel address from 0x00 to 0x7F";
    QTest::newRow("address in decimal past 127") << QStringList { "get", "128" } << ExitCode::BadAddress
                                                 << "zelctl: '128' is no panel address from 0x00 to 0x7F";
    QTest::newRow("address that is no number") << QStringList { "get", "router" } << ExitCode::BadAddress
                                               << "zelctl: 'router' is no panel address from 0x00 to 0x7F";
    // The message must show the byte as the four characters \x1B, so that the terminal does not
    // act on it.
    QTest::newRow("address with a control byte") << QStringList { "get",
        "0x0\x1b" } << ExitCode::BadAddress << "zelctl: '0x0\\x1B' is no panel address from 0x00 to 0x7F";
    QTest::newRow("value past 255") << QStringList { "set", "0x02", "256" } << ExitCode::BadValue
                                    << "zelctl: '256' is no value from 0 to 255";
    QTest::newRow("value in hex past 255") << QStringList { "set", "0x02", "0x100" } << ExitCode::BadValue
                                           << "zelctl: '0x100' is no value from 0 to 255";
    QTest::newRow("value that is no number") << QStringList { "set", "0x02", "3.5" } << ExitCode::BadValue
                                             << "zelctl: '3.5' is no value from 0 to 255";
    QTest::newRow("replay file missing")
        << QStringList { "replay", "/nonexistent/0_UserConfig.txt" } << ExitCode::FileError
        << "zelctl: cannot read '/nonexistent/0_UserConfig.txt': no such file";
    QTest::newRow("record folder missing")
        << QStringList { "record", "/nonexistent/state.txt" } << ExitCode::FileError
        << "zelctl: cannot write '/nonexistent/state.txt': the folder /nonexistent "
           "does not exist";
}

void tst_Zelctl::refusedBeforeConnecting()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    SilentBridge bridge;
    QTemporaryDir folder; // no INI file there
    ZelctlRun run;
    // The common options come first, so a row's own --port stands after the bridge's; in the bad
    // port row it is the one reported.
    QCOMPARE(run.run(QStringList { "--config-dir", folder.path(), "--port", bridge.port() } + arguments),
        exitCode);
    QCOMPARE(run.err, QStringList { message });
    QVERIFY(run.out.isEmpty());
    // A connection made by zelctl could still wait in the server's queue; this lets the server
    // count it, without which 0 would prove little.
    QCoreApplication::processEvents();
    QCOMPARE(bridge.connections, 0);
}

void tst_Zelctl::help_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected"); // lines or parts of lines the help holds
    QTest::newRow("program") << QStringList { "--help" }
                             << QStringList { "Usage: zelctl [options] COMMAND [ARGS]", "  scan [--json] ",
                                    "  get ADDR ", "  set ADDR VALUE ", "  replay FILE ",
                                    "  record FILE [--text TEXT] ", "  watch [--json] ", "  --host <H>",
                                    "  --timeout <MS>", "Exit codes:",
                                    "  4    a panel, or the bus, did not answer within the timeout" };
    QTest::newRow("set") << QStringList { "set", "--help" }
                         << QStringList { "Usage: zelctl [options] set ADDR VALUE", "3 when it carries",
                                "  --port <P>" };
    QTest::newRow("record") << QStringList { "record", "--help" }
                            << QStringList { "[options] record FILE", "  --text <TEXT>" };
    QTest::newRow("watch") << QStringList { "watch", "--help" }
                           << QStringList { "[options] watch", "  --json" };
}

void tst_Zelctl::help()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    ZelctlRun run;
    // No bridge is running here: help has to end with success by itself and go to standard output
    // only.
    QCOMPARE(run.run(arguments), ExitCode::Ok);
    QVERIFY(run.err.isEmpty());
    const QString help = run.out.join(QLatin1Char('\n'));
    for (const QString &part : expected)
        QVERIFY2(help.contains(part), qPrintable(part + QStringLiteral("\n---\n") + help));
}

void tst_Zelctl::noBridge_data()
{
    QTest::addColumn<QByteArray>("firstBytes"); // what the peer sends first; "refuse": nothing listens
    QTest::addColumn<QString>("message");
    // %1 is the port, known only once the server listens; noBridge() fills it in.
    QTest::newRow("nothing listens") << QByteArray(
        "refuse") << "zelctl: cannot reach the bridge server at 127.0.0.1:%1: Connection refused";
    QTest::newRow("a peer that says nothing")
        << QByteArray() << "zelctl: 127.0.0.1:%1 sent no greeting within 300 ms: is it a bridge server?";
    QTest::newRow("a peer that is no bridge") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n")
                                              << "zelctl: 127.0.0.1:%1 did not greet as a bridge server does";
}

void tst_Zelctl::noBridge()
{
    QFETCH(QByteArray, firstBytes);
    QFETCH(QString, message);
    SilentBridge bridge(firstBytes);
    // Read before the server is closed, as a closed server reports port 0. After the close nothing
    // listens at this port.
    const QString port = bridge.port();
    if (firstBytes == "refuse")
        bridge.server.close();
    ZelctlRun run;
    QCOMPARE(run.run({ "--port", port, "--timeout", "300", "set", "0x02", "3" }), ExitCode::Unreachable);
    QCOMPARE(run.err, QStringList { message.arg(port) });
    QCOMPARE(bridge.received, QByteArray()); // nothing is sent to what is not a bridge
}

// A bridge whose bus is busy may send the greeting and the next converter line in one write: the
// greeting is the first 32 bytes, whatever follows them, and the line is no answer to the command.
void tst_Zelctl::greetingAndALineInOneWrite()
{
    // The greeting has no line end, so the extra line begins right at byte 33. It comes from
    // address 0x02 while the command goes to 0x05, so it must be taken neither for an answer nor
    // for an error.
    SilentBridge bridge("Zelmora Control Client Connected#0x02 Ret X:1=4\r\n");
    bridge.onReceived = [&bridge] {
        // Answers only when the whole line is in, with the same address and value as the command;
        // set ends with success on that.
        if (bridge.received.endsWith("#0x05 Set X:1=3\r\n"))
            bridge.client->write("#0x05 Ret X:1=3\r\n");
    };
    ZelctlRun run;
    QCOMPARE(run.run({ "--port", bridge.port(), "--timeout", "2000", "set", "0x05", "3" }), ExitCode::Ok);
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err.join(QLatin1Char('\n'))));
    QCOMPARE(bridge.received, QByteArray("#0x05 Set X:1=3\r\n"));
}

// A name reply too long to use, or none, is no empty bus: no rows, no "[]", and exit code 4.
void tst_Zelctl::scanWithoutUsableNameAnswerFails_data()
{
    QTest::addColumn<QByteArray>("nameReply");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("reason");
    const QByteArray tooLong = "#0xFF Ret 0x02:Name:" + QByteArray(5000, 'Z') + "\r\n";
    QTest::newRow("too long") << tooLong << QStringList()
                              << "the answer to the name query was longer than 4096 bytes and was not used.";
    QTest::newRow("too long, JSON")
        << tooLong << QStringList { "--json" }
        << "the answer to the name query was longer than 4096 bytes and was not used.";
    // An empty reply writes nothing, so the timeout of 300 ms ends the wait.
    QTest::newRow("silent") << QByteArray() << QStringList()
                            << "the bus did not answer the name query within 300 ms.";
}

void tst_Zelctl::scanWithoutUsableNameAnswerFails()
{
    QFETCH(QByteArray, nameReply);
    QFETCH(QStringList, options);
    QFETCH(QString, reason);
    SilentBridge bridge;
    bridge.onReceived = [&] {
        // The prepared reply goes out once the name query to 0xFF has arrived whole.
        if (bridge.received.endsWith("#0xFF Get Name\r\n"))
            bridge.client->write(nameReply);
    };
    ZelctlRun run;
    QCOMPARE(run.run(QStringList { "--port", bridge.port(), "--timeout", "300", "scan" } + options),
        ExitCode::NoAnswer);
    QCOMPARE(run.out, QStringList());
    QCOMPARE(run.err.size(), 1);
    QVERIFY2(run.err.first().startsWith(QStringLiteral("zelctl: No answer to the scan: ")),
        qPrintable(run.err.first()));
    QVERIFY2(run.err.first().endsWith(reason), qPrintable(run.err.first()));
}

// SIGINT or SIGTERM as soon as the first line has reached the bridge: the command stops between
// lines, that line whole, nothing after it, and the exit code names the signal.
void tst_Zelctl::interruptLeavesNoHalfLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QByteArray>("sent");
    // Timeout 0 waits without limit and the bridge does not answer, so only the interrupt can end
    // this command.
    QTest::newRow("set waiting for a silent panel") << QStringList { "--timeout", "0", "set", "0x02", "3" }
                                                    << SIGINT << QByteArray("#0x02 Set X:1=3\r\n");
    // The word sequence stands for the file the test writes; its path is known only at run time.
    QTest::newRow("replay in its pause")
        << QStringList { "replay", "sequence" } << SIGTERM << QByteArray("#0x02 Set X:1=1\r\n");
}

void tst_Zelctl::interruptLeavesNoHalfLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, signalNumber);
    QFETCH(QByteArray, sent);
    QTemporaryDir folder;
    QString sequence = folder.filePath(QStringLiteral("0_UserConfig.txt"));
    QFile file(sequence);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The first line is no command and is not sent. The lines for 0x03 and 0x04 must not reach the
    // bridge either, since the interrupt comes after 0x02.
    file.write("Band\r\n#0x02 Set X:1=1\r\n#0x03 Set X:1=2\r\n#0x04 Set X:1=3\r\n");
    file.close();
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^sequence$")), sequence);

    SilentBridge bridge;
    ZelctlRun run;
    bridge.onReceived = [&] {
        // Called from the bridge's side once a full line has come, so the moment is fixed without
        // a timer; no signal is raised in the process.
        if (bridge.received.endsWith("\r\n"))
            run.zelctl.interrupt(signalNumber);
    };
    // The exit code is the base plus the signal number, so SIGINT and SIGTERM can be told apart.
    QCOMPARE(run.run(QStringList { "--port", bridge.port() } + arguments),
        ExitCode::InterruptedBase + signalNumber);
    QVERIFY(run.err.isEmpty());
    QCOMPARE(bridge.received, sent);
}

// watch prints what the bridge relays, escaped, and says why it ended: 0 when stopped, 7 when
// the bridge went away.
void tst_Zelctl::watchEndsAsTheConnectionEnds()
{
    SilentBridge bridge;
    ZelctlRun lost;
    // The bridge writes only after watchStarted, so the lines cannot arrive together with the
    // greeting before watch is ready for them.
    connect(&lost.zelctl, &Zelctl::watchStarted, this, [&bridge] {
        bridge.client->write("#0x02 Ret X:1=4\r\n#0x03 Ret X:1=\x1b[2J\r\n");
        // disconnectFromHost() sends what is still in the buffer before it closes, so both lines
        // go out before the end.
        bridge.client->disconnectFromHost();
    });
    QCOMPARE(lost.run({ "--port", bridge.port(), "watch" }), ExitCode::ConnectionLost);
    QCOMPARE(lost.out, QStringList({ "#0x02 Ret X:1=4", "#0x03 Ret X:1=\\x1B[2J" }));
    QCOMPARE(lost.err, QStringList { "zelctl: the bridge server ended the connection" });

    SilentBridge second;
    ZelctlRun stopped;
    connect(&stopped.zelctl, &Zelctl::watchStarted, this,
        [&second] { second.client->write("#0x06 Ret X:1=39\r\n"); });
    // Stopped from its own output, right after the first line. For watch, being stopped is the
    // normal end: exit code 0, not the base plus SIGTERM as for replay.
    stopped.onOut = [&stopped](const QString &) { stopped.zelctl.interrupt(SIGTERM); };
    QCOMPARE(stopped.run({ "--port", second.port(), "watch", "--json" }), ExitCode::Ok);
    QVERIFY(stopped.err.isEmpty());
    QCOMPARE(stopped.out.size(), 1);
    // With --json the output line is an object of its own, holding the relayed line and the parts
    // read from it: address as text, status as a number, and a time with milliseconds.
    const QJsonObject reply = QJsonDocument::fromJson(stopped.out.first().toUtf8()).object();
    QCOMPARE(reply.value("line").toString(), QStringLiteral("#0x06 Ret X:1=39"));
    QCOMPARE(reply.value("address").toString(), QStringLiteral("0x06"));
    QCOMPARE(reply.value("status").toInt(), 39);
    QVERIFY(QDateTime::fromString(reply.value("time").toString(), Qt::ISODateWithMs).isValid());
}

// Without a GUI application: nothing here needs a display, but the sockets and timers still need
// the event loop.
QTEST_GUILESS_MAIN(tst_Zelctl)
#include "tst_zelctl.moc"
