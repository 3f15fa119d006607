/*
 * Runs the server program as a child process between a pseudo-terminal, which stands for the
 * serial converter, and real TCP or TLS sockets, which stand for the clients. A typical test
 * starts the server on the pty, waits for the "#?\n" probe, connects clients until each has its
 * greeting, then writes at one end and compares what arrives at the other. The server's standard
 * output (the log) and standard error (the problems) are checked as a third result. To show that
 * something did not happen, a test first waits for a later event that the server handles after it,
 * such as a marker command or a log entry. The settings folder and the TLS certificates are shared
 * by the tests, so a test that needs its own settings file makes a folder of its own.
 */
#include "server/doors/clientacceptor.h"
#include "server/logs/logtext.h"
#include "server/relay/relayserver.h"
#include "server/serial/serialgate.h"
#include "tests/server/testclients.h"
#include "tests/server/testpty.h"
#include "tests/support/metricspage.h"
#include "tests/support/programlauncher.h"
#include "tests/support/stalledsocket.h"
#include "tests/support/testcertificates.h"

#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Builds the expected text with the server's own formatter, so tests can use data with control or
// high bytes without spelling out the escapes. Tests that compare with literal text such as
// "X:1=4\\r\\n" check the escaped form itself.
static QString logged(const QByteArray &bytes)
{
    return LogText::shownData(bytes);
}

// How many bytes of data an entry stands for: the total it names when cut, else what it shows.
static qsizetype loggedLength(const QString &shown)
{
    // Matches a literal backslash, three dots and a total in parentheses at the very end of the
    // entry: an entry ending in "\... (65536 bytes)" yields 65536.
    static const QRegularExpression cut(QStringLiteral("\\\\\\.\\.\\. \\((\\d+) bytes\\)$"));
    const QRegularExpressionMatch match = cut.match(shown);
    // For an uncut entry the number of characters equals the number of bytes only when each byte
    // is shown as one character. The caller sends nothing but decimal digits, for which that
    // holds.
    return match.hasMatch() ? match.captured(1).toLongLong() : shown.size();
}

// Qt Test calls initTestCase first and then the other private slots in the order declared. A slot
// whose name ends in _data is not a test itself: it supplies the rows with which the slot of the
// same name is run, once for each row. Servers, ptys and clients are locals of a slot, so each
// test begins with a new server process.
class TestServerEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void greetingComesBeforeAnythingElse();
    void converterLineReachesEveryClient_data();
    void converterLineReachesEveryClient();
    void lineWithNoClientIsStillLogged();
    void identificationReachesNoClient();
    void clientChunkGoesOutInOneWrite_data();
    void clientChunkGoesOutInOneWrite();
    void lineSplitOverSerialReadsIsSentOnce();
    void nothingReachesTheSerialSideBeforeTheProbe();
    void deviceOptionOpensTheDeviceAtStart();
    void logLevelChoosesEntries_data();
    void logLevelChoosesEntries();
    void trafficFloodIsLimitedAndSummarised();
    void overlongInput_data();
    void overlongInput();
    void stalledClientIsCutOffWhileOthersGoOn();
    void serialBacklogRefusesFurtherChunks();
    void everyLineReachesEveryClientInOrder();
    void worksWithTheBusSimulatorAndSurvivesItsRestart();
    void listenFailureEndsWithAnError();
    void windowStartsWithoutWarnings();
    void signalsStopCleanly_data();
    void signalsStopCleanly();
    void connectionsNameThePeer();
    void clientsResetDuringAFanOut();
    void lostPlainTerminalIsNotReopenedByItself();
    void unreadLogHoldsNothingUp();
    void descriptorExhaustionPausesAccepting();
    void openFileLimitIsRaised();
    void allowListDecidesWhoConnects_data();
    void allowListDecidesWhoConnects();
    void listenAddressBindsOneInterface();
    void malformedAccessSettingsRefuseToStart_data();
    void malformedAccessSettingsRefuseToStart();
    void tlsClientWithCertificateIsRelayed();
    void tlsRefusesClientsBeforeTheGreeting_data();
    void tlsRefusesClientsBeforeTheGreeting();
    void stalledHandshakeHoldsUpNobody();
    void handshakeCrowdKeepsNoHostOut_data();
    void handshakeCrowdKeepsNoHostOut();
    void unusableTlsFilesRefuseToStart_data();
    void unusableTlsFilesRefuseToStart();

private:
    // Starts the server on the test's pty, probed as by "Test for system" unless told otherwise.
    bool startOnPty(HeadlessServer &server, TestPty &pty, bool probe = true, const QStringList &extra = {});
    // Connects the clients one after another and returns when all have their greeting, so a line
    // written to the pty next finds them all connected. An empty list means that one of them was
    // not greeted in time.
    Clients connectClients(quint16 port, int count);
    // True once the server has read all the test wrote to the pty and handled it: what it sent
    // the client by then has arrived. A client chunk is the marker: the server handles it after
    // the converter's bytes and writes it to the pty.
    bool serverHasCaughtUp(TestPty &pty, TestClient &client);
    // Starts the server on the test's pty with TLS and the station CA for clients, probed.
    bool startWithTls(HeadlessServer &server, TestPty &pty);
    QStringList tlsArguments() const;
    // Refuses to start with the arguments and the settings file; the message it gave.
    QByteArray refusalToStart(const QStringList &arguments, const QByteArray &settings);

    // Settings folder for the servers that need no settings file; it also holds the links and the
    // named pipe some tests create, each under a name of its own. A ZelServer.INI written here
    // would change the tests that follow, so those that need one use another temporary folder.
    QTemporaryDir configDir;
    // Made once in initTestCase and only read afterwards. The tests ask for the files by name:
    // "bridge" for the server, "seat" for an accepted client, "ca.pem" for the authority.
    TestCertificates certificates;
};

// When a check fails here Qt Test runs none of the tests, so a missing program or a failure to
// make certificates is reported once, with its cause, instead of as a row of timeouts.
void TestServerEndToEnd::initTestCase()
{
    QVERIFY(configDir.isValid());
    QVERIFY2(QFileInfo::exists(HeadlessServer::program()), qPrintable(HeadlessServer::program()));
    QVERIFY2(certificates.make(), qPrintable(certificates.error()));
}

// The extra arguments go between the device and --probe. With probe set, the result is true only
// if the pty received exactly "#?\n" in time; without it the function returns as soon as the
// server has started and leaves the pty's record as it is.
bool TestServerEndToEnd::startOnPty(
    HeadlessServer &server, TestPty &pty, bool probe, const QStringList &extra)
{
    if (!pty.isOpen())
        return false;
    QStringList arguments = QStringList { QStringLiteral("--device"), pty.slavePath() } + extra;
    if (probe)
        arguments.append(QStringLiteral("--probe"));
    if (!server.start(arguments))
        return false;
    if (!probe)
        return true;
    const bool probed = QTest::qWaitFor([&pty] { return pty.received() == "#?\n"; }, relayTimeoutMs);
    // Takes the probe out of the record, so that tests can compare pty.received() directly with
    // what their clients sent.
    pty.clearReceived();
    return probed;
}

Clients TestServerEndToEnd::connectClients(quint16 port, int count)
{
    Clients clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<TestClient>(port));
        // One failure gives up the whole group: the clients already greeted go with the local
        // list, and the caller sees a size of 0 rather than a smaller group.
        if (!clients.back()->waitForGreeting())
            return {};
    }
    return clients;
}

// Works in three steps: the pty's bytes are read, the marker comes through, the client's socket is
// emptied. The marker stays in pty.received() and adds a client entry to the log, so a test that
// counts either must allow for it.
bool TestServerEndToEnd::serverHasCaughtUp(TestPty &pty, TestClient &client)
{
    // Zero unread bytes means that the server has taken them from the terminal, not that it has
    // dealt with them. That is what the marker is for.
    if (!QTest::qWaitFor([&pty] { return pty.unreadByServer() == 0; }, relayTimeoutMs))
        return false;
    static const QByteArray marker("#0x7F Get X\r\n");
    // Looks for the marker only behind what is there already. Without this, a second call in the
    // same test would be satisfied at once by the marker of the first, which takes up 13 bytes of
    // the record.
    const qsizetype before = pty.received().size();
    client.socket.write(marker);
    if (!QTest::qWaitFor([&] { return pty.received().mid(before).contains(marker); }, relayTimeoutMs))
        return false;
    // A timeout of 0 takes in what has already arrived and does not wait for more; the loop ends
    // at the first round that finds nothing.
    while (client.socket.waitForReadyRead(0)) { }
    return true;
}

void TestServerEndToEnd::greetingComesBeforeAnythingElse()
{
    TestPty pty;
    HeadlessServer server(configDir.path());
    QVERIFY(startOnPty(server, pty));
    const Clients first = connectClients(server.listeningPort(), 1);
    QCOMPARE(first.front()->data, greeting);

    // A second client joins while lines are flowing: the greeting still comes first, and then only
    // whole lines.
    QByteArray allLines;
    std::unique_ptr<TestClient> late;
    for (int i = 0; i < 600; ++i) {
        const QByteArray line = "#0x02 Ret X:1=" + QByteArray::number(i) + "\r\n";
        allLines += line;
        QVERIFY(pty.write(line));
        if (i == 100)
            late = std::make_unique<TestClient>(server.listeningPort());
    }
    QVERIFY(first.front()->waitForData(greeting.size() + allLines.size()));
    QCOMPARE(first.front()->relayed(), allLines);
    QVERIFY(late->waitForGreeting());
    QVERIFY(late->data.startsWith(greeting));
    const QByteArray tail = late->relayed();
    QVERIFY(tail.isEmpty() || tail.startsWith("#0x02 Ret"));
    QVERIFY(allLines.endsWith(tail));
}

void TestServerEndToEnd::converterLineReachesEveryClient_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("status reply") << QByteArray("#0x02 Ret X:1=4\r\n");
    // These bytes are not valid UTF-8, so a server that turned the line into text and back as
    // UTF-8 would not return them unchanged.
    QTest::newRow("bytes above 0x7F") << QByteArray("#0x06 Ret \x80\x81\x8d\xe5\xff\r\n");
    // Neither the CR before "et" nor the LF before "X" ends the line; the CR LF pair at the end
    // does. The whole is therefore one line with one log entry.
    QTest::newRow("lone CR and LF inside") << QByteArray("#0x02 R\ret\nX\r\n");
}

void TestServerEndToEnd::converterLineReachesEveryClient()
{
    QFETCH(QByteArray, line);
    TestPty pty;
    HeadlessServer server(configDir.path());
    QVERIFY(startOnPty(server, pty));
    const Clients clients = connectClients(server.listeningPort(), 3);
    QCOMPARE(clients.size(), size_t(3));

    QVERIFY(pty.write(line));
    for (const auto &client : clients) {
        QVERIFY(client->waitForData(greeting.size() + line.size()));
        QCOMPARE(client->data, greeting + line);
    }
    // One entry for the line, not one for each of the three clients that received it.
    QTRY_COMPARE(server.count(QStringLiteral("String sent to client: ") + logged(line)), 1);
    // Compared without a wait: the entry for receiving a line comes before the one for sending it,
    // and the sending entry has just been seen.
    QCOMPARE(server.count(QStringLiteral("Rx from converter: ") + logged(line)), 1);
}

// The "String sent to client" entry records that the line was given out, whether or not anybody
// was there to hear it. allowListDecidesWhoConnects relies on this to know when a line has been
// handled while its one client is refused.
void TestServerEndToEnd::lineWithNoClientIsStillLogged()
{
    TestPty pty;
    HeadlessServer server(configDir.path());
    QVERIFY(startOnPty(server, pty));
    QVERIFY(pty.write("#0x03 Ret X:1=5\r\n"));
    QTRY_VERIFY(server.logged(QStringLiteral("String sent to client: #0x03 Ret X:1=5\\r\\n")));
    QVERIFY(server.logged(QStringLiteral("Rx from converter: #0x03 Ret X:1=5\\r\\n")));
}

void TestServerEndToEnd::identificationReachesNoClient()
{
    TestPty pty;
    HeadlessServer server(configDir.path());
    QVERIFY(startOnPty(server, pty));
    const Clients clients = connectClients(server.listeningPort(), 2);
    QCOMPARE(clients.size(), size_t(2));

    // Both lines go in one write with the identification first. Once the reply has reached a
    // client, the identification has been dealt with, so its absence from the client's data is
    // meaningful.
    QVERIFY(pty.write("#Zelmora Converter 1.0\r\n#0x02 Ret X:1=4\r\n"));
    for (const auto &client : clients) {
        // 17 is the length of "#0x02 Ret X:1=4\r\n": 15 characters and the CR LF. Other tests use
        // the same number for replies of the same form.
        QVERIFY(client->waitForData(greeting.size() + 17));
        QCOMPARE(client->relayed(), QByteArray("#0x02 Ret X:1=4\r\n"));
    }
    QTRY_VERIFY(server.logged(QStringLiteral("String sent to client: #0x02 Ret X:1=4\\r\\n")));
    QVERIFY(server.logged(QStringLiteral("Rx from converter: #Zelmora Converter 1.0\\r\\n")));
    // Checked last on purpose: the entry of the later line is already in the log, so an entry for
    // the identification would have been there before it.
    QVERIFY(!server.logged(QStringLiteral("String sent to client: #Zelmora Converter 1.0\\r\\n")));
}

void TestServerEndToEnd::clientChunkGoesOutInOneWrite_data()
{
    QTest::addColumn<QByteArray>("chunk");
    // The server passes on chunks, not lines: two commands that arrive together leave together.
    QTest::newRow("two lines") << QByteArray("#0x02 Get X\r\n#0x03 Get X\r\n");
    // Without a line end the chunk must still go out at once. A server that collected client input
    // into lines would hold it back, and the test would time out.
    QTest::newRow("part of a line") << QByteArray("#0x0");
    QTest::newRow("bytes above 0x7F") << QByteArray("#0x02 Set \x80\xff\r\n");
}

void TestServerEndToEnd::clientChunkGoesOutInOneWrite()
{
    QFETCH(QByteArray, chunk);
    TestPty pty;
    HeadlessServer server(configDir.path());
    QVERIFY(startOnPty(server, pty));
    const Clients clients = connectClients(server.listeningPort(), 2);
    QCOMPARE(clients.size(), size_t(2));

    clients.front()->socket.write(chunk);
    QTRY_COMPARE(pty.received(), chunk);
    // The pty side got the whole chunk in one read. A server that wrote the chunk line by line
    // could show here as two.
    QCOMPARE(pty.receivedReads().size(), 1);
    // The client's number is not known to the test, so the pattern skips it and captures the data.
    // Comparing the captured text apart from the pattern means the data needs no escaping for the
    // regular expression.
    static const QRegularExpression entry(QStringLiteral("^Rx from Client\\d+ :(.*)$"));
    QTRY_VERIFY(std::any_of(server.log().cbegin(), server.log().cend(), [&chunk](const QString &line) {
        const QRegularExpressionMatch match = entry.match(line);
        return match.hasMatch() && match.captured(1) == logged(chunk);
    }));
    // A client's bytes go to the converter only, never to the other clients.
    QCOMPARE(clients.back()->data, greeting);
}

void TestServerEndToEnd::lineSplitOverSerialReadsIsSentOnce()
{
    TestPty pty;
    HeadlessServer server(configDir.path());
    QVERIFY(startOnPty(server, pty));
    const Clients clients = connectClients(server.listeningPort(), 1);
    QCOMPARE(clients.size(), size_t(1));
    TestClient &client = *clients.front();

    // Each piece is read on its own; nothing may reach the client before the LF.
    for (const QByteArray &piece : { QByteArray("#0x02 Re"), QByteArray("t X:1=4\r") }) {
        // The second piece ends in the CR, so even the pair that ends the line is split over two
        // reads. Waiting for the server after each piece keeps the pieces from being merged into
        // one read.
        QVERIFY(pty.write(piece));
        QVERIFY(serverHasCaughtUp(pty, client));
        QCOMPARE(client.data, greeting);
    }
    QVERIFY(pty.write("\n"));
    QVERIFY(client.waitForData(greeting.size() + 17));
    // By the time the marker has come through, a second copy of the line would have arrived too,
    // so the comparison below also rules out duplicates.
    QVERIFY(serverHasCaughtUp(pty, client));
    QCOMPARE(client.relayed(), QByteArray("#0x02 Ret X:1=4\r\n"));
    // The log is written after the line went out, from a thread of its own.
    QTRY_COMPARE(server.count(QStringLiteral("Rx from converter: #0x02 Ret X:1=4\\r\\n")), 1);
}

// A device only chosen in the settings file is not opened without --device or --probe: the
// server says so at start, and clients' lines go nowhere else.
void TestServerEndToEnd::nothingReachesTheSerialSideBeforeTheProbe()
{
    // The pty is open and working throughout; the server must leave it alone because of how the
    // device was chosen, not because it could not be opened.
    TestPty pty;
    QTemporaryDir dir;
    QFile settings(dir.filePath(QStringLiteral("ZelServer.INI")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[Communication]\nDevice=" + pty.slavePath().toLocal8Bit() + "\n");
    settings.close();
    HeadlessServer server(dir.path());
    QVERIFY(server.start());
    // The "<4>" in front is the priority prefix of the systemd journal for a warning. Elsewhere in
    // these tests "<3>" marks an error and "<6>" plain information.
    QVERIFY(server.waitForProblem(QRegularExpression(QStringLiteral("^<4>Serial port %1 is not opened: ")
                                                         .arg(QRegularExpression::escape(pty.slavePath())))));
    const Clients clients = connectClients(server.listeningPort(), 1);
    QCOMPARE(clients.size(), size_t(1));

    clients.front()->socket.write("#0xFF Get Name\r\n");
    static const QRegularExpression chunkEntry(
        QStringLiteral("^Rx from Client\\d+ :#0xFF Get Name\\\\r\\\\n$"));
    QTRY_COMPARE(server.log().filter(chunkEntry).size(), 1);
    // The chunk would have been written before its entry was made.
    pty.readPending();
    QVERIFY(pty.received().isEmpty());
    // The dropped chunk leaves its own entry and nothing else.
    QCOMPARE(server.log().constLast(), server.log().filter(chunkEntry).constFirst());

    // The closed port reads nothing: by the entry of a later chunk, the line has gone nowhere.
    QVERIFY(pty.write("#0x02 Ret X:1=4\r\n"));
    clients.front()->socket.write("#0x03 Get X\r\n");
    QVERIFY(server.waitForLog(QRegularExpression(QStringLiteral("^Rx from Client\\d+ :#0x03 Get X"))));
    QCOMPARE(server.count(QRegularExpression(QStringLiteral("^Rx from converter: "))), 0);
    // Just the greeting: neither the converter's line nor an answer to the client's own two
    // commands has come back.
    QCOMPARE(clients.front()->data, greeting);
}

// Without a window nobody presses "Test for system": the device named on the command line is
// opened and probed at start, and clients' lines reach it.
void TestServerEndToEnd::deviceOptionOpensTheDeviceAtStart()
{
    TestPty pty;
    HeadlessServer server(configDir.path());
    QVERIFY(server.start({ QStringLiteral("--device"), pty.slavePath() }));
    // No --probe is given here, unlike in startOnPty: naming the device with --device is enough
    // for the server to open it and send the probe.
    QTRY_COMPARE_WITH_TIMEOUT(pty.received(), QByteArray("#?\n"), relayTimeoutMs);
    pty.clearReceived();
    const Clients clients = connectClients(server.listeningPort(), 1);
    QCOMPARE(clients.size(), size_t(1));
    clients.front()->socket.write("#0x02 Get X\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(pty.received(), QByteArray("#0x02 Get X\r\n"), relayTimeoutMs);
    QCOMPARE(server.problems().filter(QStringLiteral(" is not opened")).size(), 0);
}

void TestServerEndToEnd::logLevelChoosesEntries_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("settings");
    // The two flags say whether the log must hold the entry for the client's command and the entry
    // for its connection. Messages on standard error are expected in all rows alike.
    QTest::addColumn<bool>("traffic");
    QTest::addColumn<bool>("connections");

    QTest::newRow("default") << QStringList() << QByteArray() << true << true;
    QTest::newRow("--log connections")
        << QStringList { "--log", "connections" } << QByteArray() << false << true;
    QTest::newRow("--log problems") << QStringList { "--log", "problems" } << QByteArray() << false << false;
    QTest::newRow("LogLevel key") << QStringList() << QByteArray("[Communication]\nLogLevel=connections\n")
                                  << false << true;
    // Command line and settings file disagree here: the option asks for traffic and the key for
    // problems only, and both kinds of entry are expected.
    QTest::newRow("--log wins over the key")
        << QStringList { "--log", "traffic" } << QByteArray("[Communication]\nLogLevel=problems\n") << true
        << true;
}

// Each level writes its entries and those below it; problems always reach standard error.
void TestServerEndToEnd::logLevelChoosesEntries()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, settings);
    QFETCH(bool, traffic);
    QFETCH(bool, connections);
    QTemporaryDir dir;
    // Rows without settings get no file at all, so they check the built-in default rather than an
    // empty file.
    if (!settings.isEmpty()) {
        QFile file(dir.filePath(QStringLiteral("ZelServer.INI")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(settings) == settings.size());
    }
    TestPty pty;
    HeadlessServer server(dir.path());
    QVERIFY(server.start(arguments + QStringList { QStringLiteral("--device"), pty.slavePath() }));
    QTRY_COMPARE_WITH_TIMEOUT(pty.received(), QByteArray("#?\n"), relayTimeoutMs);
    pty.clearReceived();
    {
        // The client lives in this block only and has gone before the server is stopped. Its
        // command must have reached the pty first, or the entry looked for below might not exist
        // yet at any level.
        const Clients clients = connectClients(server.listeningPort(), 1);
        QCOMPARE(clients.size(), size_t(1));
        clients.front()->socket.write("#0x02 Get X\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(pty.received(), QByteArray("#0x02 Get X\r\n"), relayTimeoutMs);
    }
    // Once the server has ended, its whole log has been read.
    QVERIFY(server.stop());
    // Expected in every row, even at the problems level. It also serves as the end mark: the
    // entries counted below were written before it.
    QTRY_VERIFY(server.logged(QStringLiteral("Signal 15 received; stopping")));
    // Compares "exactly one such entry" with "there should be one". In a row that expects the
    // entry, both a missing and a doubled one fail.
    QCOMPARE(
        server.count(QRegularExpression(QStringLiteral("^Rx from Client\\d+ :#0x02 Get X"))) == 1, traffic);
    QCOMPARE(
        server.count(QRegularExpression(QStringLiteral("^Client\\d+ connected from "))) == 1, connections);
    // The opening of the port is told once on standard error at every log level, and the next
    // check makes sure it is not repeated in the log.
    QCOMPARE(
        server.problems().filter(QRegularExpression(QStringLiteral("^<6>Serial port .* opened$"))).size(), 1);
    QCOMPARE(server.log().filter(QStringLiteral("Serial port")).size(), 0);
}

// A converter far faster than any real line: the log shows a bounded number of its traffic
// entries and counts the rest, while connection entries are all there.
void TestServerEndToEnd::trafficFloodIsLimitedAndSummarised()
{
    TestPty pty;
    HeadlessServer server(configDir.path());
    QVERIFY(startOnPty(server, pty));
    const Clients clients = connectClients(server.listeningPort(), 1);
    QCOMPARE(clients.size(), size_t(1));
    const int lines = 20000;
    QByteArray flood;
    for (int i = 0; i < lines; ++i)
        flood += "#0x02 Ret X:1=" + QByteArray::number(i) + "\r\n";
    // The first half is only written, not waited for, so the visitor below connects while the
    // server still has converter lines to work through.
    QVERIFY(pty.write(flood.left(flood.size() / 2)));
    {
        // Comes and goes in the middle of the flood.
        const Clients visitor = connectClients(server.listeningPort(), 1);
        QCOMPARE(visitor.size(), size_t(1));
    }
    QVERIFY(pty.write(flood.mid(flood.size() / 2)));
    QVERIFY(clients.front()->waitForData(greeting.size() + flood.size(), 60000));
    QVERIFY(serverHasCaughtUp(pty, *clients.front()));

    // Every traffic entry, the caught-up marker's included, is shown or counted in a summary.
    static const QRegularExpression shownEntry(
        QStringLiteral("^(Rx from converter: |String sent to client: |Rx from Client)"));
    static const QRegularExpression summary(
        QStringLiteral("^(\\d+) traffic entries not shown in the last second$"));
    // Each line makes two traffic entries, one for receiving and one for sending, and the marker
    // of serverHasCaughtUp adds one from the client: 2 * 20000 + 1 = 40001.
    const qsizetype expected = 2 * lines + 1;
    // Counts from the start of the log at each call, so it can be repeated while entries still
    // come in. With 300 entries shown and summaries that add up to 39701, the result is 40001. The
    // two parts are handed back so that the hidden one can be checked by itself.
    const auto accounted = [&](qsizetype &shown, qsizetype &hidden) {
        shown = server.count(shownEntry);
        hidden = 0;
        for (const QString &line : server.log().filter(summary))
            hidden += summary.match(line).captured(1).toLongLong();
        return shown + hidden;
    };
    qsizetype shown = 0;
    qsizetype hidden = 0;
    // Needs a wait because a summary speaks of the second that has passed: the last entries left
    // out are counted in a line that comes after them.
    QTRY_COMPARE_WITH_TIMEOUT(accounted(shown, hidden), expected, relayTimeoutMs);
    // Without this check a server that simply logged all 40001 entries would pass.
    QVERIFY2(hidden > 0, qPrintable(QString::number(shown)));
    // Connection entries are outside the limit: two arrivals, the client and the visitor, and one
    // departure, although they fell in the middle of the flood.
    QCOMPARE(server.count(QRegularExpression(QStringLiteral("^Client\\d+ connected from "))), 2);
    QCOMPARE(server.count(QRegularExpression(QStringLiteral("^Client\\d+ disconnected "))), 1);
}

void TestServerEndToEnd::overlongInput_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("relayed");
    QTest::addColumn<bool>("dropped");

    const QByteArray reply("#0x02 Ret X:1=4\r\n");
    // The limit includes the line end: 16382 characters and CR LF make 16384 bytes, the longest
    // line that is still relayed.
    const QByteArray longest = QByteArray(16382, 'x') + "\r\n";
    QTest::newRow("line of exactly 16384 bytes") << longest + reply << longest + reply << false;
    // These lengths are without the line end. 16383 becomes 16385 bytes with it, the shortest line
    // that is too long; 20000 lies well beyond. In both cases the reply that follows must come
    // through, so the server has to find the start of the next line again.
    for (const qsizetype length : { 16383, 20000 }) {
        QTest::addRow("line of %lld bytes", qlonglong(length))
            << QByteArray(length, 'x') + "\r\n" + reply << reply << true;
    }
}

void TestServerEndToEnd::overlongInput()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, relayed);
    QFETCH(bool, dropped);
    TestPty pty;
    HeadlessServer server(configDir.path());
    // Port 0 lets the system choose a free port for the metrics page; the scrape below is given
    // the server's log to find it by.
    QVERIFY(startOnPty(server, pty, true, { QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:0") }));
    const Clients clients = connectClients(server.listeningPort(), 1);
    QCOMPARE(clients.size(), size_t(1));

    QVERIFY(pty.write(input));
    QVERIFY(clients.front()->waitForData(greeting.size() + relayed.size()));
    // Waits until everything written has been handled, so that remains of a dropped line would
    // have shown up in the client's data by the comparison below.
    QVERIFY(serverHasCaughtUp(pty, *clients.front()));
    QCOMPARE(clients.front()->relayed(), relayed);
    QCOMPARE(server.logged(QStringLiteral("Converter line longer than 16384 bytes dropped")), dropped);
    const QHash<QString, double> counted = MetricsPage::scrape(server.log());
    // The default of -1 tells a counter that is missing from the page from one that stands at 0: a
    // missing one fails in the rows without a drop as well.
    QCOMPARE(counted.value(QStringLiteral(R"(zelserver_dropped_lines_total{reason="overlong"})"), -1),
        dropped ? 1.0 : 0.0);
    // A dropped line does not count as received: 1 is the reply alone, 2 the longest line and the
    // reply. The marker came from the client and is counted elsewhere.
    QCOMPARE(counted.value(QStringLiteral(R"(zelserver_received_lines_total{from="converter"})")),
        dropped ? 1.0 : 2.0);
}

void TestServerEndToEnd::stalledClientIsCutOffWhileOthersGoOn()
{
    TestPty pty;
    HeadlessServer server(configDir.path());
    QVERIFY(startOnPty(server, pty));
    const Clients readers = connectClients(server.listeningPort(), 2);
    QCOMPARE(readers.size(), size_t(2));
    StalledSocket stalled(server.listeningPort());
    QVERIFY(stalled.isConnected());

    // Counts the cut-off entries, reading each log line once however long the log grows.
    static const QRegularExpression cutOffEntry(
        QStringLiteral("^Client \\d+ disconnected: more than 1048576 "));
    qsizetype scanned = 0;
    int cutOffs = 0;
    const auto cutOff = [&] {
        const QStringList log = server.log();
        for (; scanned < log.size(); ++scanned)
            cutOffs += cutOffEntry.match(log.at(scanned)).hasMatch() ? 1 : 0;
        return cutOffs;
    };
    QByteArray sent;
    int lineNumber = 0;
    // Each line carries its number in eight digits and is 1021 bytes long, so a line that is lost,
    // doubled or out of place changes the comparison with the collected bytes.
    const auto sendLine = [&] {
        const QByteArray line = "#0x02 Ret " + QByteArray::number(lineNumber++).rightJustified(8, '0') + ' '
            + QByteArray(1000, 'z') + "\r\n";
        sent += line;
        return pty.write(line);
    };
    // Lines flow until the server gives up on the client that does not read...
    while (cutOff() == 0 && sent.size() < 64 * 1024 * 1024) {
        QVERIFY(sendLine());
        // Lets the two readers take in their data between the lines. Without it they too would
        // stop reading, and the server could cut them off as well.
        QCoreApplication::processEvents();
    }
    QCOMPARE(cutOff(), 1);
    qInfo("cut off after %lld bytes", qlonglong(sent.size()));
    // The connection must end with a reset, which the test socket tells apart from an orderly
    // close.
    QTRY_COMPARE(stalled.ending(), StalledSocket::Ending::Reset);
    // ...and go on to the others after that.
    for (int i = 0; i < 200; ++i)
        QVERIFY(sendLine());
    for (const auto &reader : readers) {
        QVERIFY(reader->waitForData(greeting.size() + sent.size(), 30000));
        QVERIFY(reader->relayed() == sent);
    }
    // Still one after 200 more lines: the stalled client was reported once and neither reader was
    // cut off.
    QCOMPARE(cutOff(), 1);
}

void TestServerEndToEnd::serialBacklogRefusesFurtherChunks()
{
    TestPty pty;
    HeadlessServer server(configDir.path());
    QVERIFY(startOnPty(server, pty, true, { QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:0") }));
    const Clients clients = connectClients(server.listeningPort(), 1);
    QCOMPARE(clients.size(), size_t(1));

    // The converter side takes nothing while a client sends 3 MiB of numbers, each in its place.
    pty.pauseReading(true);
    QByteArray sent;
    // Eight digits a number make 393216 numbers in 3145728 bytes. Each group tells its own place
    // in the stream, so a lost or moved chunk cannot go unnoticed.
    for (int i = 0; sent.size() < 3 * 1024 * 1024; ++i)
        sent += QByteArray::number(i).rightJustified(8, '0');
    clients.front()->socket.write(sent);

    // Each chunk is logged; a refused one is followed by the busy entry. What was accepted is the
    // sent bytes without the refused chunks.
    static const QRegularExpression chunkEntry(QStringLiteral("^Rx from Client\\d+ :(.*)$"));
    // Walks through the log and uses the running total as the position in the sent bytes. With
    // chunks of 65536 bytes of which the second is refused, the first adds sent.mid(0, 65536), the
    // second adds nothing, and the third starts at 131072. It starts afresh at each call, so it
    // can be repeated while the log grows.
    const auto tally = [&server, &sent](qsizetype &logged, QByteArray &accepted) {
        logged = 0;
        accepted.clear();
        const QStringList log = server.log();
        for (qsizetype i = 0; i < log.size(); ++i) {
            const QRegularExpressionMatch match = chunkEntry.match(log.at(i));
            if (!match.hasMatch())
                continue;
            const qsizetype length = loggedLength(match.captured(1));
            const bool refused
                = i + 1 < log.size() && log.at(i + 1).startsWith(QStringLiteral("Serial port busy ("));
            if (!refused)
                accepted += sent.mid(logged, length);
            logged += length;
        }
    };
    qsizetype logged = 0;
    QByteArray accepted;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // When the logged lengths add up to all that was sent, the server has taken in the
            // last chunk and the positions used for the accepted bytes cover the whole stream.
            tally(logged, accepted);
            return logged == sent.size();
        },
        20000));
    // More than the gate's own limit was accepted, because the terminal's buffer took some bytes
    // before any had to wait. The next check makes sure that something was refused all the same.
    QVERIFY(accepted.size() > SerialGate::MaxWaiting);
    QVERIFY(accepted.size() < sent.size());
    // The counter must agree with the log to the byte: what was sent less what was accepted.
    QCOMPARE(MetricsPage::scrape(server.log())
                 .value(QStringLiteral(R"(zelserver_dropped_client_bytes_total{reason="backlog"})")),
        double(sent.size() - accepted.size()));

    // What was accepted reaches the converter whole and in order, and new commands go through
    // again.
    pty.pauseReading(false);
    QTRY_COMPARE_WITH_TIMEOUT(pty.received().size(), accepted.size(), relayTimeoutMs);
    QVERIFY(pty.received() == accepted);
    pty.clearReceived();
    clients.front()->socket.write("#0x02 Get X\r\n");
    // The backlog has drained, so a new command must pass unhindered. The comparison would also
    // show bytes of a refused chunk that came out late.
    QTRY_COMPARE(pty.received(), QByteArray("#0x02 Get X\r\n"));
}

void TestServerEndToEnd::everyLineReachesEveryClientInOrder()
{
    TestPty pty;
    HeadlessServer server(configDir.path());
    QVERIFY(startOnPty(server, pty));
    const Clients clients = connectClients(server.listeningPort(), 20);
    QCOMPARE(clients.size(), size_t(20));

    // The seed is drawn at random but printed, and a generator of the test's own is started from
    // it. A failing run can be repeated by putting the printed number in its place.
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("random seed %u", seed);
    QRandomGenerator random(seed);
    // There is no CR or LF in the alphabet, so a line ends only where the loop adds the pair.
    static const QByteArray alphabet("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz :=x");
    QByteArray stream;
    for (int i = 0; i < 10000; ++i) {
        // The upper bound is exclusive: lengths run from 1 to 199, so there is no empty line.
        const int length = random.bounded(1, 200);
        QByteArray line(length, Qt::Uninitialized);
        for (char &c : line)
            c = alphabet.at(random.bounded(alphabet.size()));
        stream += line + "\r\n";
    }
    for (qsizetype at = 0; at < stream.size();) {
        // Pieces of 1 to 2999 bytes are cut without regard to the lines, so one may hold several
        // lines or end in the middle of one, even between CR and LF. The minimum keeps the last
        // piece within the stream.
        const qsizetype piece = qMin(qsizetype(random.bounded(1, 3000)), stream.size() - at);
        QVERIFY(pty.write(QByteArrayView(stream).sliced(at, piece)));
        at += piece;
    }
    for (const auto &client : clients) {
        QVERIFY(client->waitForData(greeting.size() + stream.size(), 60000));
        QVERIFY(client->relayed() == stream);
    }
    // Once the marker is through, anything sent beyond the stream has arrived, and the size below
    // would show it.
    QVERIFY(serverHasCaughtUp(pty, *clients.front()));
    QCOMPARE(clients.front()->relayed().size(), stream.size());
}

void TestServerEndToEnd::worksWithTheBusSimulatorAndSurvivesItsRestart()
{
    // The server is given this link rather than the terminal behind it. The link keeps its name
    // when the simulator is restarted, which is what lets the server find the device again.
    const QString link = QDir(configDir.path()).filePath(QStringLiteral("zelbus"));
    SimulatorProcess simulator;
    const QStringList simulatorArguments { QStringLiteral("--link"), link };
    QVERIFY(simulator.start(simulatorArguments));

    HeadlessServer server(configDir.path());
    QVERIFY(server.start({ QStringLiteral("--device"), link, QStringLiteral("--probe") }));
    const QString identification = QStringLiteral("Rx from converter: #Zelmora Converter 1.0\\r\\n");
    // The simulator answers the probe with its identification. Its count is used further down as
    // the sign of a second successful opening.
    QTRY_COMPARE(server.count(identification), 1);
    const Clients clients = connectClients(server.listeningPort(), 2);
    QCOMPARE(clients.size(), size_t(2));

    // One client asks; every client hears the answer.
    clients.front()->socket.write("#0x02 Set X:1=3\r\n");
    const QByteArray reply("#0x02 Ret X:1=3\r\n");
    for (const auto &client : clients) {
        QVERIFY(client->waitForData(greeting.size() + reply.size()));
        QCOMPARE(client->relayed(), reply);
    }

    QVERIFY(simulator.stop());
    // Problems reach standard error, each with the journal priority of its weight.
    const QString failed = QStringLiteral("<3>Serial port %1 failed: ").arg(link);
    const QString waiting = QStringLiteral("; trying again every second");
    const auto count = [&server](const QString &part) { return server.problems().filter(part).size(); };
    QTRY_COMPARE(count(failed), 1);
    QTRY_COMPARE(count(waiting), 1);
    // Several attempts to open the missing device, seen as opens of a file the link now points
    // at: each state is still logged once, not once a second.
    const QString decoy = QDir(configDir.path()).filePath(QStringLiteral("not-a-terminal"));
    // An empty ordinary file: the server can open it but cannot use it as a serial port, so each
    // attempt leaves a trace without ending the search.
    QVERIFY(QFile(decoy).open(QIODevice::WriteOnly));
    // Non-blocking, so that the read loop in the wait below returns when no events are left
    // instead of stopping the test.
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(::inotify_add_watch(watcher, QFile::encodeName(decoy).constData(), IN_OPEN) >= 0);
    // Making a link fails if the name is taken, so this also shows that the stopped simulator's
    // link is gone.
    QVERIFY(QFile::link(decoy, link));
    int attempts = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            alignas(inotify_event) char buffer[4096];
            // A watch on a file, unlike one on a folder, reports events without a name, so each is
            // just the fixed structure and the division gives their number: 32 bytes at 16 each
            // are two attempts. The system may merge equal events that wait unread, so the count
            // can fall short of the attempts but not exceed them.
            for (ssize_t size; (size = ::read(watcher, buffer, sizeof buffer)) > 0;)
                attempts += int(size / ssize_t(sizeof(inotify_event)));
            return attempts >= 3;
        },
        relayTimeoutMs));
    ::close(watcher);
    // Frees the name again for the simulator that is about to start.
    QVERIFY(QFile::remove(link));
    QCOMPARE(count(failed), 1);
    QCOMPARE(count(waiting), 1);

    QVERIFY(simulator.start(simulatorArguments));
    // The second identification shows that the server opened the device and probed it without
    // being told to.
    QTRY_COMPARE_WITH_TIMEOUT(server.count(identification), 2, relayTimeoutMs);
    // Once for the first start and once for the restart: the attempts on the decoy were not
    // reported as openings.
    QCOMPARE(count(QStringLiteral("<6>Serial port %1 opened").arg(link)), 2);
    for (const auto &client : clients)
        QCOMPARE(client->socket.state(), QAbstractSocket::ConnectedState);
    // The restarted simulator starts with its panels as new.
    clients.back()->socket.write("#0x02 Get X\r\n");
    const QByteArray fresh("#0x02 Ret X:1=1\r\n");
    for (const auto &client : clients) {
        QVERIFY(client->waitForData(greeting.size() + reply.size() + fresh.size()));
        // The two replies are all the clients got: neither the outage nor the second
        // identification was passed on to them.
        QCOMPARE(client->relayed(), reply + fresh);
    }
    QVERIFY(simulator.stop());
}

void TestServerEndToEnd::listenFailureEndsWithAnError()
{
    QTcpServer occupant;
    // Listens on all addresses at a port the system picks and stays open until the end of the
    // test, so the server cannot get that port.
    QVERIFY(occupant.listen(QHostAddress::Any, 0));
    QProcess server;
    server.start(HeadlessServer::program(),
        { QStringLiteral("--headless"), QStringLiteral("--config-dir"), configDir.path(),
            QStringLiteral("--port"), QString::number(occupant.serverPort()) });
    QVERIFY(server.waitForFinished(20000));
    // A crash could also leave an exit code other than 0, so the test first asks for an ordinary
    // exit and then for the error code.
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QVERIFY(server.exitCode() != 0);
    QVERIFY(server.readAllStandardError().contains(
        "cannot listen on port " + QByteArray::number(occupant.serverPort())));
    QVERIFY(!server.readAllStandardOutput().contains("Server Started"));
}

// The window program reads its command line before the window application exists, so that a wrong
// option is answered without a display; nothing of that may need the application, or Qt warns at
// every start. QT_FATAL_WARNINGS makes a warning end the program: a greeting proves a clean start.
void TestServerEndToEnd::windowStartsWithoutWarnings()
{
    QTcpServer portFinder;
    QVERIFY(portFinder.listen(QHostAddress::LocalHost, 0));
    const quint16 port = portFinder.serverPort();
    // The port was chosen by the system and is released here so that the window program can listen
    // on it. It has to be known beforehand because the test looks for the greeting there.
    portFinder.close();
    QTemporaryDir runtimeDir;
    QTemporaryDir windowConfigDir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Qt's offscreen platform draws into memory, so the window program runs without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_FATAL_WARNINGS"), QStringLiteral("1"));
    // Qt itself warns when this variable is unset or its folder is open to other users, and here a
    // warning would be fatal. A QTemporaryDir is accessible to its owner only.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
    QProcess window;
    window.setProcessEnvironment(environment);
    window.start(HeadlessServer::program(),
        { QStringLiteral("--config-dir"), windowConfigDir.path(), QStringLiteral("--port"),
            QString::number(port), QStringLiteral("--start") });
    QVERIFY(window.waitForStarted());

    // Each attempt uses a new connection, because the program may not be listening yet on the
    // earlier ones. The short limits keep a single attempt from using up the whole wait.
    const auto greeted = [port] {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        return client.waitForConnected(500) && client.waitForReadyRead(2000)
            && client.readAll().startsWith(RelayServer::Greeting);
    };
    // The wait also ends when the program has ended, so a fatal warning is reported by the checks
    // below at once rather than after the full start time.
    QVERIFY(QTest::qWaitFor([&] { return window.state() == QProcess::NotRunning || greeted(); },
        ProgramLauncher::StartTimeoutMs));
    QCOMPARE(window.state(), QProcess::Running);
    QCOMPARE(window.readAllStandardError(), QByteArray());
    window.kill();
    window.waitForFinished();
}

void TestServerEndToEnd::signalsStopCleanly_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TestServerEndToEnd::signalsStopCleanly()
{
    QFETCH(int, signalNumber);
    TestPty pty;
    HeadlessServer server(configDir.path());
    QVERIFY(startOnPty(server, pty));
    const Clients clients = connectClients(server.listeningPort(), 1);
    QCOMPARE(clients.size(), size_t(1));

    QVERIFY(server.stop(signalNumber));
    // The closing entry must be the last one: nothing is logged after it.
    QCOMPARE(server.log().constLast(), QStringLiteral("Server Stopped"));
    // The client did nothing itself, so the change of state shows that the server closed the
    // connection as it stopped.
    QTRY_COMPARE(clients.front()->socket.state(), QAbstractSocket::UnconnectedState);
}

// Connections are logged with the peer's address and port, once each way.
void TestServerEndToEnd::connectionsNameThePeer()
{
    HeadlessServer server(configDir.path());
    // No device is named: clients are accepted and greeted without a serial port.
    QVERIFY(server.start());
    // Held by pointer so that the test can end the connection in the middle with reset() and then
    // look for the second entry.
    auto client = std::make_unique<TestClient>(server.listeningPort());
    QVERIFY(client->waitForGreeting());
    // The client's local port is the peer port as the server sees it, which ties the entries to
    // this very connection. It is read while the socket is still connected.
    const QString peer = QStringLiteral("127.0.0.1:%1").arg(client->socket.localPort());
    const QRegularExpression connected(
        QStringLiteral("^Client\\d+ connected from %1$").arg(QRegularExpression::escape(peer)));
    const QRegularExpression disconnected(
        QStringLiteral("^Client\\d+ disconnected \\(%1\\)$").arg(QRegularExpression::escape(peer)));
    QVERIFY(server.waitForLog(connected));
    client.reset();
    QVERIFY(server.waitForLog(disconnected));
    QCOMPARE(server.count(connected), 1);
    QCOMPARE(server.count(disconnected), 1);
}

// Clients that reset their connections while lines go out to everyone leave the list without
// harm to the others.
void TestServerEndToEnd::clientsResetDuringAFanOut()
{
    TestPty pty;
    HeadlessServer server(configDir.path());
    QVERIFY(startOnPty(server, pty));
    Clients staying = connectClients(server.listeningPort(), 10);
    Clients leaving = connectClients(server.listeningPort(), 10);
    QCOMPARE(staying.size() + leaving.size(), size_t(20));

    QByteArray sent;
    for (int i = 0; i < 2000; ++i) {
        const QByteArray line = "#0x02 Ret X:1=" + QByteArray::number(i) + "\r\n";
        sent += line;
        QVERIFY(pty.write(line));
        if (i == 500) {
            for (const auto &client : leaving) {
                // Lingering switched on with a time of 0 makes the close send a reset instead of
                // the usual orderly end, so the server meets an error on these sockets, possibly
                // while it is writing to them.
                const linger resetAtOnce { 1, 0 };
                ::setsockopt(int(client->socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &resetAtOnce,
                    sizeof resetAtOnce);
                client->socket.abort();
            }
        }
    }
    for (const auto &client : staying) {
        QVERIFY(client->waitForData(greeting.size() + sent.size(), 30000));
        // The whole stream in order for those that stay: the clients leaving the list caused no
        // line to be skipped or sent twice.
        QVERIFY(client->relayed() == sent);
    }
    static const QRegularExpression gone(QStringLiteral("^Client\\d+ disconnected \\("));
    QTRY_COMPARE_WITH_TIMEOUT(server.count(gone), 10, relayTimeoutMs);
    QVERIFY(server.stop());
}

// A pseudo-terminal says nothing about what it is: once it has vanished, a terminal that later
// gets the same name may be anyone's, so the server does not open it by itself.
void TestServerEndToEnd::lostPlainTerminalIsNotReopenedByItself()
{
    TestPty pty;
    HeadlessServer server(configDir.path());
    QVERIFY(startOnPty(server, pty));
    const QString path = pty.slavePath();
    // Closing the test's end hangs up the terminal, which the server sees as the loss of its
    // serial port.
    pty.close();
    // The warning must also point to /dev/serial/by-id/, the folder where Linux keeps names that
    // stay with a device.
    const QRegularExpression notReopened(
        QStringLiteral("^<4>Serial port %1 is not reopened by itself: .*/dev/serial/by-id/")
            .arg(QRegularExpression::escape(path)));
    QVERIFY(server.waitForProblem(notReopened, relayTimeoutMs));
    // The opposite of worksWithTheBusSimulatorAndSurvivesItsRestart, where the server was given a
    // link and does announce its attempts.
    QCOMPARE(server.problems().filter(QStringLiteral("trying again every second")).size(), 0);
    QCOMPARE(
        server.problems().filter(QRegularExpression(QStringLiteral("^<3>Serial port .* failed: "))).size(),
        1);
}

// A log reader that does not read costs log entries, never the relay: lines still reach the
// clients, newcomers are greeted, and SIGTERM still stops the server.
void TestServerEndToEnd::unreadLogHoldsNothingUp()
{
    const QString fifo = QDir(configDir.path()).filePath(QStringLiteral("unread-log"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    // Opened for reading before the server starts: opening a named pipe for writing blocks until
    // there is a reader. O_NONBLOCK lets this call return although nobody writes yet.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    TestPty pty;
    QProcess server;
    server.setStandardOutputFile(fifo);
    server.setStandardErrorFile(QProcess::nullDevice());
    // Never started; it only supplies the usual arguments. The process is run directly because
    // here the test itself must decide when the log is read.
    HeadlessServer launcher(configDir.path());
    server.start(HeadlessServer::program(),
        launcher.baseArguments()
            + QStringList { QStringLiteral("--device"), pty.slavePath(), QStringLiteral("--probe") });
    QVERIFY(server.waitForStarted());

    // The log is read up to the port; from then on nobody reads it.
    QByteArray log;
    static const QRegularExpression listening(QStringLiteral("Listening on port (\\d+)\n"));
    QRegularExpressionMatch match;
    QVERIFY(QTest::qWaitFor(
        [&] {
            char buffer[4096];
            const ssize_t count = ::read(reader, buffer, sizeof buffer);
            // Before the server has written anything, a read returns 0 or an error, and both are
            // simply tried again in the next round.
            if (count > 0)
                log += QByteArray(buffer, count);
            match = listening.match(QString::fromUtf8(log));
            return match.hasMatch();
        },
        ProgramLauncher::StartTimeoutMs));
    const quint16 port = quint16(match.captured(1).toUInt());
    QTRY_COMPARE_WITH_TIMEOUT(pty.received(), QByteArray("#?\n"), relayTimeoutMs);

    // Converter lines log more than the pipe holds.
    TestClient listener(port);
    QVERIFY(listener.waitForGreeting());
    const QByteArray line = "#0x02 Ret " + QByteArray(2000, 'r') + "\r\n";
    // 600 lines of 2012 bytes make 1207200 bytes for the client, while a pipe on Linux holds 65536
    // bytes by default.
    const int lines = 600;
    for (int i = 0; i < lines; ++i)
        QVERIFY(pty.write(line));
    // Waiting for the full amount at the client shows that the relay did not stop when the log
    // could no longer be written.
    QVERIFY(listener.waitForData(greeting.size() + lines * line.size(), 60000));

    TestClient newcomer(port);
    QVERIFY(newcomer.waitForGreeting());
    QVERIFY(pty.write("#0x02 Ret X:1=4\r\n"));
    QVERIFY(newcomer.waitForData(greeting.size() + 17));
    QCOMPARE(newcomer.relayed(), QByteArray("#0x02 Ret X:1=4\r\n"));

    ::close(reader);
    ::kill(pid_t(server.processId()), SIGTERM);
    // The reader's end was closed just before the signal, so from then on a write to the log fails
    // with a broken pipe. The server must still end by itself and with exit code 0.
    QVERIFY(server.waitForFinished(ProgramLauncher::StartTimeoutMs));
    QCOMPARE(server.exitCode(), 0);
}

// The processor time the process has used so far, in user and system mode together, or -1 if its
// entry cannot be read. The difference of two calls is the time spent between them.
static double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The command's name may itself contain spaces and parentheses, so the fields are counted from
    // the last closing one. The rest begins with a space, which makes field 0 empty. Both times
    // are in clock ticks: 150 and 50 at 100 ticks a second give 2.0 seconds.
    const QList<QByteArray> fields = stat.readAll().split(')').constLast().split(' ');
    // After the command's closing parenthesis: state is field 1, utime 12 and stime 13.
    return (fields.value(12).toDouble() + fields.value(13).toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

// The change is made in the child between fork and exec, so the test's own limits stay as they
// are. Call it before the process is started; later it has no effect on that process.
static void limitOpenFiles(QProcess &process, rlim_t soft, rlim_t hard)
{
    process.setChildProcessModifier([soft, hard] {
        const rlimit limit { soft, hard };
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
}

// Out of descriptors, the server stops accepting, says so once, uses no CPU while it waits, and
// greets the newcomers once others have left.
void TestServerEndToEnd::descriptorExhaustionPausesAccepting()
{
    HeadlessServer server(configDir.path());
    // Soft and hard limit are equal, so the raise at start that openFileLimitIsRaised checks gains
    // nothing here.
    limitOpenFiles(server.process, 64, 64);
    QVERIFY(server.start());
    Clients clients;
    // 100 connections against 64 descriptors. The system completes them on the server's behalf, so
    // those not accepted look connected and just get no greeting.
    for (int i = 0; i < 100; ++i)
        clients.push_back(std::make_unique<TestClient>(server.listeningPort()));
    static const QRegularExpression paused(
        QStringLiteral("^<4>Cannot accept new connections \\(.*, \\d+ clients connected\\)"));
    QVERIFY2(server.waitForProblem(paused, relayTimeoutMs), qPrintable(server.problems().join(u'|')));
    const auto greeted = [&clients] {
        return std::count_if(
            clients.cbegin(), clients.cend(), [](const auto &client) { return client->data == greeting; });
    };
    // The server needs some of its 64 descriptors for itself, so the test asks only for a fair
    // number of greeted clients.
    QTRY_VERIFY(greeted() > 20);
    const auto waiting = [&clients] {
        return std::count_if(
            clients.cbegin(), clients.cend(), [](const auto &client) { return client->data.isEmpty(); });
    };
    QVERIFY(waiting() > 0);

    // While the newcomers wait, the server waits too: it must not spin on accepting.
    const double cpuBefore = cpuSeconds(server.process.processId());
    QTest::qWait(2000); // a span to measure CPU time over, not a wait for something not to happen
    const double cpuSpent = cpuSeconds(server.process.processId()) - cpuBefore;
    // A server that kept trying to accept would use close to 2 seconds of processor time in this
    // span; a waiting one uses next to nothing.
    QVERIFY2(cpuSpent < 0.5, qPrintable(QString::number(cpuSpent)));

    // Clients leave, a few more than wait; those waiting are greeted.
    const qsizetype stillWaiting = waiting() + 5;
    int closed = 0;
    for (auto &client : clients) {
        // Only greeted clients are closed, since those are the ones that hold a descriptor in the
        // server. Their data keeps the greeting, so they are not mistaken for waiting ones
        // afterwards.
        if (client->data == greeting && closed < stillWaiting) {
            client->socket.abort();
            ++closed;
        }
    }
    QTRY_VERIFY2_WITH_TIMEOUT(waiting() == 0,
        qPrintable(QStringLiteral("%1 still waiting; server said: %2")
                       .arg(waiting())
                       .arg(server.problems().join(u'|'))),
        30000);
    // One warning for the whole pause, however long it lasted and however many were waiting.
    QCOMPARE(server.problems().filter(paused).size(), 1);
}

// The soft limit of open files is raised to the hard limit at start.
void TestServerEndToEnd::openFileLimitIsRaised()
{
    HeadlessServer server(configDir.path());
    limitOpenFiles(server.process, 64, 2048);
    QVERIFY(server.start());
    QFile limits(QStringLiteral("/proc/%1/limits").arg(server.process.processId()));
    QVERIFY(limits.open(QIODevice::ReadOnly));
    const QString openFiles = QString::fromLatin1(limits.readAll())
                                  .split(QLatin1Char('\n'))
                                  .filter(QStringLiteral("Max open files"))
                                  .value(0);
    // The columns are padded with spaces, which simplified() reduces to one each. The first number
    // is the soft limit, raised from 64 to 2048, and the second the hard limit, unchanged.
    QVERIFY2(
        openFiles.simplified().startsWith(QStringLiteral("Max open files 2048 2048")), qPrintable(openFiles));
}

void TestServerEndToEnd::allowListDecidesWhoConnects_data()
{
    QTest::addColumn<QString>("allow");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("elsewhere only") << "192.0.2.0/24,2001:db8::/32" << false;
    // The list mixes a comma with a space and a bare space as separators, so the row also checks
    // that both are understood.
    QTest::newRow("loopback allowed") << "192.0.2.0/24, 127.0.0.0/8 ::1" << true;
}

// A refused peer gets no greeting and no line, and nothing it sends reaches the bus; an allowed one
// works as always.
void TestServerEndToEnd::allowListDecidesWhoConnects()
{
    QFETCH(QString, allow);
    QFETCH(bool, allowed);
    TestPty pty;
    HeadlessServer server(configDir.path());
    QVERIFY(pty.isOpen());
    QVERIFY(server.start({ QStringLiteral("--device"), pty.slavePath(), QStringLiteral("--probe"),
        QStringLiteral("--allow"), allow }));
    QTRY_COMPARE_WITH_TIMEOUT(pty.received(), QByteArray("#?\n"), relayTimeoutMs);
    pty.clearReceived();

    TestClient client(server.listeningPort());
    QVERIFY(client.socket.waitForConnected(relayTimeoutMs));
    // Sent as soon as the connection is made, without waiting for a greeting, so the bytes of a
    // refused client are on their way while the server turns it down.
    client.socket.write("#0x02 Set X:1=3\r\n");
    const QString peer = QStringLiteral("127.0.0.1:%1").arg(client.socket.localPort());
    if (allowed) {
        QTRY_COMPARE_WITH_TIMEOUT(pty.received(), QByteArray("#0x02 Set X:1=3\r\n"), relayTimeoutMs);
        QVERIFY(pty.write("#0x02 Ret X:1=3\r\n"));
        QVERIFY(client.waitForData(greeting.size() + 17));
        QCOMPARE(client.data, greeting + "#0x02 Ret X:1=3\r\n");
        return;
    }
    const QRegularExpression refused(
        QStringLiteral("^Connection from %1 refused: ").arg(QRegularExpression::escape(peer)));
    QVERIFY(server.waitForLog(refused, relayTimeoutMs));
    // The test's end does nothing, so the disconnection comes from the server.
    QTRY_COMPARE_WITH_TIMEOUT(client.socket.state(), QAbstractSocket::UnconnectedState, relayTimeoutMs);
    QVERIFY(pty.write("#0x02 Ret X:1=1\r\n"));
    // This entry is made even with no client connected. Once it is there, the line has been given
    // out, and the refused client would have got it by then if it were still in the list.
    QTRY_VERIFY(server.logged(QStringLiteral("String sent to client: #0x02 Ret X:1=1\\r\\n")));
    // Collects what lies unread at the pty before looking at it, so that the emptiness below does
    // not merely mean that nobody has read yet.
    pty.readPending();
    QVERIFY(pty.received().isEmpty());
    QVERIFY(client.data.isEmpty());
    QCOMPARE(server.count(refused), 1);
}

// Listening on one address leaves the others closed.
void TestServerEndToEnd::listenAddressBindsOneInterface()
{
    HeadlessServer server(configDir.path());
    QVERIFY(server.start({ QStringLiteral("--listen"), QStringLiteral("127.0.0.2") }));
    QVERIFY(server.logged(QStringLiteral("Accepting clients on 127.0.0.2, port %1, from any address")
                              .arg(server.listeningPort())));
    QTcpSocket elsewhere;
    elsewhere.connectToHost(QHostAddress::LocalHost, server.listeningPort());
    QVERIFY(!elsewhere.waitForConnected(relayTimeoutMs));
    // Refused outright, as at a port where nobody listens, and not accepted and closed afterwards.
    QCOMPARE(elsewhere.error(), QAbstractSocket::ConnectionRefusedError);
    QTcpSocket there;
    QByteArray received;
    there.connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), server.listeningPort());
    QVERIFY(QTest::qWaitFor(
        [&] {
            received += there.readAll();
            return received == greeting;
        },
        relayTimeoutMs));
}

void TestServerEndToEnd::malformedAccessSettingsRefuseToStart_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("--allow with a bad address")
        << QStringList { "--allow", "10.0.0.1,10.0.0.300/8" } << QByteArray()
        << QByteArray("--allow: \"10.0.0.300/8\" is not an IP address or CIDR range");
    // An IPv4 prefix has at most 32 bits.
    QTest::newRow("--allow with a bad prefix")
        << QStringList { "--allow", "10.0.0.0/33" } << QByteArray()
        << QByteArray("--allow: \"10.0.0.0/33\" is not an IP address or CIDR range");
    QTest::newRow("--listen with a name") << QStringList { "--listen", "nowhere" } << QByteArray()
                                          << QByteArray("--listen: \"nowhere\" is not an IP address");
    // A semicolon is not a separator, so two addresses joined by one are read, and quoted in the
    // message, as a single entry.
    QTest::newRow("Allow key") << QStringList()
                               << QByteArray("[Communication]\nAllow=192.168.1.0/24;10.0.0.1\n")
                               << QByteArray("settings key \"Allow\": \"192.168.1.0/24;10.0.0.1\" is not");
    QTest::newRow("Listen key") << QStringList() << QByteArray("[Communication]\nListen=station-pc\n")
                                << QByteArray("settings key \"Listen\": \"station-pc\" is not an IP address");
    QTest::newRow("--log unknown") << QStringList { "--log", "everything" } << QByteArray()
                                   << QByteArray("--log: \"everything\" is not a log level");
    QTest::newRow("LogLevel key unknown")
        << QStringList() << QByteArray("[Communication]\nLogLevel=debug\n")
        << QByteArray("settings key \"LogLevel\": \"debug\" is not a log level");
}

void TestServerEndToEnd::malformedAccessSettingsRefuseToStart()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, message);
    const QByteArray errors = refusalToStart(arguments, settings);
    QVERIFY2(errors.contains(message), errors.constData());
}

// Returns the server's standard error when it refused as it should, and otherwise a short text
// saying what happened instead. The callers look for their message in the result, so such a text
// fails the check and is printed as the reason.
QByteArray TestServerEndToEnd::refusalToStart(const QStringList &arguments, const QByteArray &settings)
{
    QTemporaryDir dir;
    if (!settings.isEmpty()) {
        QFile file(dir.filePath(QStringLiteral("ZelServer.INI")));
        if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size())
            return "cannot write the settings file";
    }
    // Used for its arguments only; the process below is run directly because it is expected to
    // end, not to come up.
    HeadlessServer launcher(dir.path());
    QProcess server;
    server.start(HeadlessServer::program(), launcher.baseArguments() + arguments);
    if (!server.waitForFinished(ProgramLauncher::StartTimeoutMs))
        return "it did not end";
    // A crash or a successful exit is no refusal, whatever was written to standard error.
    if (server.exitStatus() != QProcess::NormalExit || server.exitCode() == 0)
        return "it did not end with an error";
    if (server.readAllStandardOutput().contains("Server Started"))
        return "it started";
    return server.readAllStandardError();
}

// The counterpart of startOnPty for TLS, with the same promise: when it returns true the port is
// open, the probe has been seen and the pty's record is empty.
bool TestServerEndToEnd::startWithTls(HeadlessServer &server, TestPty &pty)
{
    if (!pty.isOpen())
        return false;
    if (!server.start(QStringList { QStringLiteral("--device"), pty.slavePath(), QStringLiteral("--probe") }
            + tlsArguments()))
        return false;
    const bool probed = QTest::qWaitFor([&pty] { return pty.received() == "#?\n"; }, relayTimeoutMs);
    pty.clearReceived();
    return probed;
}

// The server shows the "bridge" certificate and asks clients for one issued by the authority in
// ca.pem. Kept apart from startWithTls because the handshake crowd test starts its server on the
// simulator instead of the pty.
QStringList TestServerEndToEnd::tlsArguments() const
{
    return { QStringLiteral("--tls-cert"), certificates.path(QStringLiteral("bridge.pem")),
        QStringLiteral("--tls-key"), certificates.path(QStringLiteral("bridge.key")),
        QStringLiteral("--tls-client-ca"), certificates.path(QStringLiteral("ca.pem")) };
}

// Inside TLS the greeting, the commands and the replies are what they are in plain TCP; the log
// names the seat's certificate beside its address.
void TestServerEndToEnd::tlsClientWithCertificateIsRelayed()
{
    TestPty pty;
    HeadlessServer server(configDir.path());
    QVERIFY(startWithTls(server, pty));
    // "seat" selects the client's certificate and key among the test's files.
    TlsTestClient client(certificates, QStringLiteral("seat"), server.listeningPort());
    QVERIFY(client.waitForGreeting());
    QCOMPARE(client.data, greeting);
    // The subject is part of the entry, and the local port ties it to this connection.
    QVERIFY2(server.waitForLog(QRegularExpression(QStringLiteral(
                 "^Client\\d+ connected from 127\\.0\\.0\\.1:%1 \\(TLS, certificate CN=seat 1,O=Station\\)$")
                                                      .arg(client.socket.localPort()))),
        qPrintable(server.log().join(QLatin1Char('\n'))));
    client.socket.write("#0x02 Set X:1=3\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(pty.received(), QByteArray("#0x02 Set X:1=3\r\n"), relayTimeoutMs);
    QVERIFY(pty.write("#0x02 Ret X:1=3\r\n"));
    QVERIFY(client.waitForData(greeting.size() + 17));
    QCOMPARE(client.data, greeting + "#0x02 Ret X:1=3\r\n");
}

void TestServerEndToEnd::tlsRefusesClientsBeforeTheGreeting_data()
{
    QTest::addColumn<QString>("seat"); // empty: no certificate
    QTest::addColumn<bool>("plain");
    // A word that must occur in the logged failure. An empty one turns the pattern into ".*.*",
    // which takes any reason; plain TCP fails in the handshake itself and not over a certificate.
    QTest::addColumn<QString>("reason");
    QTest::newRow("no certificate") << QString() << false << QStringLiteral("certificate");
    QTest::newRow("certificate of another CA")
        << QStringLiteral("seat-other-ca") << false << QStringLiteral("certificate");
    QTest::newRow("plain TCP") << QString() << true << QString();
}

// A refused client gets nothing, not even the greeting, and none of its bytes reach the converter;
// its refusal is logged once with the reason.
void TestServerEndToEnd::tlsRefusesClientsBeforeTheGreeting()
{
    QFETCH(QString, seat);
    QFETCH(bool, plain);
    QFETCH(QString, reason);
    TestPty pty;
    HeadlessServer server(configDir.path());
    QVERIFY(startWithTls(server, pty));

    // Kept outside the branches because the refused client is destroyed at the end of its block,
    // while its port is needed to find its log entries.
    quint16 refusedPort = 0;
    QByteArray refusedReceived;
    if (plain) {
        TestClient refused(server.listeningPort());
        QVERIFY(refused.socket.waitForConnected(relayTimeoutMs));
        // Has to be read while the connection stands: Qt sets a socket's local port back to 0 when
        // it disconnects.
        refusedPort = refused.socket.localPort();
        // The server expects a TLS handshake, so these bytes cannot be one and must not be taken
        // for a command.
        refused.socket.write("#0x02 Set X:1=3\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(refused.socket.state(), QAbstractSocket::UnconnectedState, relayTimeoutMs);
        refusedReceived = refused.data;
    } else {
        TlsTestClient refused(certificates, seat, server.listeningPort());
        // Queued until the handshake succeeds, which it must not.
        refused.socket.write("#0x02 Set X:1=3\r\n");
        QVERIFY(refused.waitForEnd());
        refusedPort = refused.localPort;
        QVERIFY(!refused.socket.isEncrypted());
        refusedReceived = refused.data;
    }
    const QRegularExpression failed(
        QStringLiteral("^TLS handshake with 127\\.0\\.0\\.1:%1 failed: .*%2.*; disconnected$")
            .arg(refusedPort)
            .arg(reason));
    QVERIFY2(server.waitForLog(failed), qPrintable(server.log().join(QLatin1Char('\n'))));
    QVERIFY(refusedReceived.isEmpty());

    // The seat's marker is the converter's first line: nothing of the refused client came before it.
    TlsTestClient seatClient(certificates, QStringLiteral("seat"), server.listeningPort());
    QVERIFY(seatClient.waitForGreeting());
    seatClient.socket.write("#0x7F Get X\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(pty.received().contains("#0x7F Get X\r\n"), relayTimeoutMs);
    // Equal, not just contained: had the refused client's command reached the converter, it would
    // stand in front of the marker.
    QCOMPARE(pty.received(), QByteArray("#0x7F Get X\r\n"));
    QCOMPARE(server.count(failed), 1);
    // The entry of an accepted TLS client shows the port followed by "(TLS". There must be none
    // for the refused port.
    QCOMPARE(server.count(QRegularExpression(QStringLiteral(":%1 \\(TLS").arg(refusedPort))), 0);
}

// A client that opens TCP and never shakes hands holds up nobody, and the time limit ends it.
void TestServerEndToEnd::stalledHandshakeHoldsUpNobody()
{
    TestPty pty;
    HeadlessServer server(configDir.path());
    QVERIFY(startWithTls(server, pty));
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, server.listeningPort());
    QVERIFY(silent.waitForConnected(relayTimeoutMs));

    TlsTestClient seatClient(certificates, QStringLiteral("seat"), server.listeningPort());
    QVERIFY(seatClient.waitForGreeting());
    seatClient.socket.write("#0x02 Get X\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(pty.received(), QByteArray("#0x02 Get X\r\n"), relayTimeoutMs);
    QVERIFY(pty.write("#0x02 Ret X:1=2\r\n"));
    QVERIFY(seatClient.waitForData(greeting.size() + 17));
    // The silent connection is still open at this point, so the seat was served beside it and not
    // after its time had run out.
    QCOMPARE(silent.state(), QAbstractSocket::ConnectedState);

    const QRegularExpression timedOut(QStringLiteral("^TLS handshake with 127\\.0\\.0\\.1:%1 failed: not "
                                                     "completed within 10 seconds; disconnected$")
                                          .arg(silent.localPort()));
    // The limit counts from the silent client's connection, part of which has passed already, so
    // the full limit and a margin is ample.
    QVERIFY(server.waitForLog(timedOut, ClientAcceptor::HandshakeTimeoutMs + relayTimeoutMs));
    QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, relayTimeoutMs);
    QVERIFY(silent.readAll().isEmpty());
}

// The first TLS record a client sends (its ClientHello), taken from the test's own TLS client.
static QByteArray clientHello(const TestCertificates &certificates)
{
    QTcpServer listener;
    if (!listener.listen(QHostAddress::LocalHost))
        return {};
    // An empty name means no certificate. The listener speaks no TLS and never answers, so the
    // client stops after its first message.
    TlsTestClient client(certificates, QString(), listener.serverPort());
    if (!QTest::qWaitFor([&listener] { return listener.hasPendingConnections(); }, relayTimeoutMs))
        return {};
    // The pointer is declared after the listener and so is destroyed first; the listener, as the
    // socket's parent, then has nothing left to delete.
    std::unique_ptr<QTcpSocket> server(listener.nextPendingConnection());
    QByteArray record;
    // A TLS record starts with five bytes: the type, two for the version and two for the length,
    // high byte first. With a length of 02 00 the record has 512 bytes and is whole at 517. The
    // size is tested first so that the length bytes exist when they are read.
    const auto whole = [&record] {
        return record.size() >= 5 && record.size() >= 5 + (quint8(record[3]) << 8 | quint8(record[4]));
    };
    const bool complete = QTest::qWaitFor(
        [&] {
            record += server->readAll();
            return whole();
        },
        relayTimeoutMs);
    // 0x16 is the type of a handshake record. An empty result tells the caller that no usable
    // record came.
    return complete && record.startsWith('\x16') ? record : QByteArray();
}

// Connections that each send a ClientHello and then nothing, neither reading nor closing; each
// from the next of its source addresses in turn.
class HandshakeCrowd {
public:
    // Closes whatever was opened, also when open() stopped half way.
    ~HandshakeCrowd()
    {
        for (const int fd : sockets)
            ::close(fd);
    }

    // False when a connection could not be made.
    bool open(quint16 port, const QList<QHostAddress> &from, int count, const QByteArray &hello)
    {
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return false;
            // Stored before it is bound and connected, so that a failure in either leaves the
            // descriptor to the destructor.
            sockets.push_back(fd);
            sockaddr_in source {};
            source.sin_family = AF_INET;
            // Deals the addresses out in turn: with a single one all connections share it, with as
            // many as there are connections each has its own. The source port stays 0, so the
            // system picks it.
            source.sin_addr.s_addr = htonl(from.at(i % from.size()).toIPv4Address());
            sockaddr_in bridge {};
            bridge.sin_family = AF_INET;
            bridge.sin_port = htons(port);
            bridge.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // A blocking connect: the system completes it whether or not the bridge accepts.
            if (::bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0
                || ::connect(fd, reinterpret_cast<sockaddr *>(&bridge), sizeof bridge) != 0
                || ::send(fd, hello.constData(), size_t(hello.size()), MSG_NOSIGNAL) != hello.size())
                return false;
        }
        return true;
    }

    // How many the bridge has answered or closed: those it took on.
    int heardFrom() const
    {
        // Asks without waiting. A socket counts once it has data, an end or an error, and since
        // nothing is ever read from it, it goes on counting: the number only grows.
        std::vector<pollfd> polled;
        for (const int fd : sockets)
            polled.push_back({ fd, POLLIN, 0 });
        ::poll(polled.data(), polled.size(), 0);
        return int(std::count_if(
            polled.cbegin(), polled.cend(), [](const pollfd &socket) { return socket.revents != 0; }));
    }

private:
    std::vector<int> sockets;
};

// The soft limit of open files raised to the hard one; false when that still leaves fewer than
// `needed`.
static bool openFilesFor(rlim_t needed)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    // Raises the limit of the test program itself, for the rest of its run; the processes it
    // starts afterwards inherit it.
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= needed;
}

void TestServerEndToEnd::handshakeCrowdKeepsNoHostOut_data()
{
    QTest::addColumn<int>("addresses");
    QTest::addColumn<int>("turnedAway"); // handshakes that gave way and newcomers refused
    // Must stay equal to crowdSize in the test, which opens that many connections.
    const int crowd = 3000;
    // All come from one address, so all but the number allowed for an address are turned away.
    // With a limit of 10, say, that would be 2990. The seat comes from another address and does
    // not add to it.
    QTest::newRow("one address") << 1 << crowd - ClientAcceptor::MaxHandshakesPerAddress;
    // No address exceeds its own share here, so the total limit decides. The seat is one more
    // newcomer on top of the crowd, hence the extra 1.
    QTest::newRow("many addresses") << crowd << crowd + 1 - ClientAcceptor::MaxHandshakesInProgress;
}

// Thousands of connections that sent a ClientHello and nothing more, from one address or from
// many, keep no other host out: a seat from another address shakes hands and hears a panel's
// reply through the simulated converter. What gave way or was refused is logged by the episode,
// with a count.
void TestServerEndToEnd::handshakeCrowdKeepsNoHostOut()
{
    QFETCH(int, addresses);
    QFETCH(int, turnedAway);
    const int crowdSize = 3000;
    // The 200 on top leave room for the pipes, sockets and files the test has open besides the
    // crowd.
    if (!openFilesFor(crowdSize + 200))
        QSKIP("the hard limit of open files is below what the crowd needs");
    const QByteArray hello = clientHello(certificates);
    QVERIFY(!hello.isEmpty());

    const QString link = QDir(configDir.path()).filePath(QStringLiteral("zelbus-crowd"));
    SimulatorProcess simulator;
    QVERIFY(simulator.start({ QStringLiteral("--link"), link }));
    HeadlessServer server(configDir.path());
    QVERIFY(server.start(
        QStringList { QStringLiteral("--device"), link, QStringLiteral("--probe") } + tlsArguments()));
    QTRY_COMPARE(server.count(QStringLiteral("Rx from converter: #Zelmora Converter 1.0\\r\\n")), 1);

    // The crowd comes from 127.1.0.0 onwards; the seat from 127.0.0.1.
    QList<QHostAddress> from;
    for (int i = 0; i < addresses; ++i)
        from.append(QHostAddress((127u << 24) + (1u << 16) + quint32(i)));
    QElapsedTimer tmpTimer;
    tmpTimer.start();
    HandshakeCrowd crowd;
    QVERIFY(crowd.open(server.listeningPort(), from, crowdSize, hello));
    // Every one of them has been taken on (answered, or closed to make room) before the seat comes.
    // Each costs the bridge a TLS context, milliseconds under the sanitizers: a generous wait.
    QVERIFY2(QTest::qWaitFor([&crowd] { return crowd.heardFrom() == crowdSize; }, 12 * relayTimeoutMs),
        qPrintable(QStringLiteral("%1 of %2 heard from").arg(crowd.heardFrom()).arg(crowdSize)));

    TlsTestClient seat(certificates, QStringLiteral("seat"), server.listeningPort());
    QVERIFY2(seat.waitForGreeting(), qPrintable(server.log().join(QLatin1Char('\n')).right(2000)));
    seat.socket.write("#0x02 Set X:1=3\r\n");
    // The reply comes from the simulator, so the seat's command went all the way to the bus and
    // back while the crowd was still there.
    QVERIFY(seat.waitForData(greeting.size() + 17));
    QCOMPARE(seat.data, greeting + "#0x02 Ret X:1=3\r\n");

    static const QRegularExpression crowded(QStringLiteral("^<4>TLS handshakes crowded "));
    // The two numbers are the older handshakes given up and the newcomers refused. The address of
    // the last one must begin with 127.1, so it was one of the crowd and not the seat.
    static const QRegularExpression over(QStringLiteral(
        "^<6>TLS handshakes no longer crowded: (\\d+) gave way to newer connections and (\\d+) "
        "newcomers were refused at once, the last with 127\\.1\\.\\d+\\.\\d+:\\d+$"));
    // Adds both numbers over all episodes, so the total does not depend on how the crowd was
    // divided: two episodes of 2000 and 900 are told as 2900.
    const auto told = [&server] {
        int sum = 0;
        for (const QString &line : server.problems().filter(over)) {
            const QRegularExpressionMatch match = over.match(line);
            sum += match.captured(1).toInt() + match.captured(2).toInt();
        }
        return sum;
    };
    // The closing entry, which carries the numbers, comes once an episode is over, so the total is
    // reached some time after the seat has been served.
    QTRY_COMPARE_WITH_TIMEOUT(told(), turnedAway, relayTimeoutMs);
    // One episode, or two when the seat came after the crowd's had ended; never a line each.
    const qsizetype episodes = server.problems().filter(over).size();
    // Each beginning has its end, so no episode is left open or announced twice.
    QCOMPARE(server.problems().filter(crowded).size(), episodes);
    QVERIFY(episodes <= 2);
}

void TestServerEndToEnd::unusableTlsFilesRefuseToStart_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("message");
    // Gives the full path, whether or not a file of that name was made: "none.pem" stands for a
    // file that does not exist.
    const auto file = [this](const char *name) { return certificates.path(QLatin1String(name)); };
    const QString cert = file("bridge.pem");
    const QString key = file("bridge.key");

    QTest::newRow("missing certificate") << QStringList { "--tls-cert", file("none.pem"), "--tls-key",
        key } << QByteArray() << QStringLiteral("--tls-cert: \"%1\" does not exist").arg(file("none.pem"));
    // Both files are well formed here; the fault lies in the pair, and the message must name the
    // two of them.
    QTest::newRow("key of another certificate")
        << QStringList { "--tls-cert", cert, "--tls-key", file("seat.key") } << QByteArray()
        << QStringLiteral("--tls-key: the key in \"%1\" does not belong to the certificate in \"%2\"")
               .arg(file("seat.key"), cert);
    QTest::newRow("key file as certificate") << QStringList { "--tls-cert", key, "--tls-key",
        key } << QByteArray() << QStringLiteral("--tls-cert: \"%1\" holds no PEM certificate").arg(key);
    QTest::newRow("certificate as key") << QStringList { "--tls-cert", cert, "--tls-key",
        cert } << QByteArray() << QStringLiteral("--tls-key: \"%1\" holds no PEM private key").arg(cert);
    QTest::newRow("folder as key")
        << QStringList { "--tls-cert", cert, "--tls-key", certificates.folderPath() } << QByteArray()
        << QStringLiteral("--tls-key: \"%1\" is not a regular file").arg(certificates.folderPath());
    QTest::newRow("certificate without key") << QStringList { "--tls-cert", cert } << QByteArray()
                                             << QStringLiteral("--tls-cert and --tls-key go together");
    QTest::newRow("client CA without certificate") << QStringList { "--tls-client-ca",
        file("ca.pem") } << QByteArray() << QStringLiteral("--tls-client-ca needs --tls-cert and --tls-key");
    QTest::newRow("missing client CA")
        << QStringList { "--tls-cert", cert, "--tls-key", key, "--tls-client-ca", file("none.pem") }
        << QByteArray() << QStringLiteral("--tls-client-ca: \"%1\" does not exist").arg(file("none.pem"));
    // The same fault by way of the settings file: the message must name the key the user wrote
    // there and not the command line option.
    QTest::newRow("settings keys, key of another certificate")
        << QStringList()
        << ("[Communication]\nTlsCert=" + cert.toUtf8() + "\nTlsKey=" + file("seat.key").toUtf8() + "\n")
        << QStringLiteral("settings key \"TlsKey\": the key in \"%1\" does not belong").arg(file("seat.key"));
    // Certificate and key come from the command line and the authority from the settings file. The
    // message must quote a path that starts with "/", which shows that the relative name was
    // completed before use. The rest is not compared, since the settings folder is a temporary
    // one.
    QTest::newRow("settings key relative to the settings folder")
        << QStringList { "--tls-cert", cert, "--tls-key", key }
        << QByteArray("[Communication]\nTlsClientCa=clients-ca.pem\n")
        << QStringLiteral("settings key \"TlsClientCa\": \"/");
}

void TestServerEndToEnd::unusableTlsFilesRefuseToStart()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, settings);
    QFETCH(QString, message);
    // The message is looked for within all of standard error, so other lines around it do no harm.
    const QByteArray errors = refusalToStart(arguments, settings);
    QVERIFY2(errors.contains(message.toUtf8()), errors.constData());
}

// Runs the tests with a QCoreApplication, so no display is needed; the one window tested is in a
// process of its own. The .moc file is included because the class with Q_OBJECT is declared in a
// source file and not in a header.
QTEST_GUILESS_MAIN(TestServerEndToEnd)
#include "tst_server_e2e.moc"
