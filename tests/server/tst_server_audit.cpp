// The audit trail of who commanded what: its entries alone, and the headless bridge writing them.
#include "server/logs/auditlog.h"
#include "tests/server/testclients.h"
#include "tests/server/testpty.h"
#include "tests/support/metricspage.h"
#include "tests/support/programlauncher.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// An audit file's entries without their times, which are checked on their own.
static QStringList entriesWithoutTimes(const QString &path)
{
    // Matches only a full UTC time with three millisecond digits and the space after it, such as
    // "2026-12-16T18:03:12.045Z ", so a time written in another form counts as missing.
    static const QRegularExpression time(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z "));
    QFile file(path);
    // A file that is not there yet gives an empty list instead of a failure, so the tests can poll
    // a trail until its entries appear.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList entries;
    // Splitting at line feeds is enough because an entry shows the line feeds of its data as the
    // two characters \n; the file's final line feed would otherwise add an empty entry.
    for (const QString &line :
        QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = time.match(line);
        // An entry without a time stays in the list, marked, so that a comparison of the whole
        // entry fails and shows it.
        entries.append(
            match.hasMatch() ? line.mid(match.capturedLength()) : QStringLiteral("no time: ") + line);
    }
    return entries;
}

// Errors the server reported; its warnings (a pty that does not answer the probe) and notices do
// not count.
static QStringList complaints(const HeadlessServer &server)
{
    return server.problems().filter(QRegularExpression(QStringLiteral("^<3>")));
}

// The i-th of a run of a client's command lines.
static QByteArray setLine(int i)
{
    return "#0x02 Set X:1=" + QByteArray::number(i % 256) + "\r\n";
}

// The command entries hold the run's lines once each, in order: empty, else what is wrong.
static QString runProblem(const QStringList &commands, int lines)
{
    // Comparing the counts first keeps at(i) in range below, and reports lost or doubled lines as
    // a number.
    if (commands.size() != lines)
        return QStringLiteral("%1 command entries for %2 lines").arg(commands.size()).arg(lines);
    for (int i = 0; i < lines; ++i) {
        // Only the end of the entry is compared, as the client's name and port differ from run to
        // run. For i = 300 it must end in Set X:1=44\r\n" with the backslashes written out; "Set
        // X:1=" in front of the number keeps 144 from passing for 44.
        if (!commands.at(i).endsWith(QStringLiteral("Set X:1=%1\\r\\n\"").arg(i % 256)))
            return QStringLiteral("entry %1 is %2").arg(i).arg(commands.at(i));
    }
    return {};
}

// Tests AuditLog first by direct calls, then through a bridge process whose device is a
// pseudo-terminal and whose clients connect over loopback. The bridge tests share one sequence:
// startOnPty() brings the bridge up and empties the terminal's record, a client sends its lines,
// the test waits for them at the device and then polls the trail, which may lag behind. The
// folders and certificates last for the whole run, so each test or data row that writes into the
// shared folder uses a file name of its own.
class TestAuditTrail : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void entryShowsBytesAsPlainAscii_data();
    void entryShowsBytesAsPlainAscii();
    void commandLinesAreCutAtTheirLineEnds();
    void clientsAreRecorded_data();
    void clientsAreRecorded();
    void floodLeavesEveryLineInTheTrail();
    void hangUpBeginsANewFileWithNothingLost();
    void unwritableTrailIsReportedOnceAndRelayingGoesOn_data();
    void unwritableTrailIsReportedOnceAndRelayingGoesOn();
    void grepExampleOfTheDocumentFindsWhoSetAPanel();

private:
    bool startOnPty(HeadlessServer &server, TestPty &pty, const QStringList &arguments);

    QTemporaryDir configDir;
    QTemporaryDir folder;
    TestCertificates certificates;
};

// Qt Test runs this before the other slots and skips them all if it fails, so a missing bridge
// program or certificate is reported once, here.
void TestAuditTrail::initTestCase()
{
    QVERIFY(configDir.isValid());
    QVERIFY(folder.isValid());
    QVERIFY2(QFileInfo::exists(HeadlessServer::program()), qPrintable(HeadlessServer::program()));
    QVERIFY2(certificates.make(), qPrintable(certificates.error()));
}

// The expected entries leave out the time, which the test itself puts in front. They are escaped
// twice, once for C++ and once as the trail writes them: \\r in the source is the two characters
// \r in the entry.
void TestAuditTrail::entryShowsBytesAsPlainAscii_data()
{
    QTest::addColumn<QString>("who");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("entry");

    // The subject contains quotes, so it shows that the certificate's name is escaped inside its
    // own quotes just as the data is.
    const QString seat = AuditLog::partyName(QStringLiteral("Client7"), QStringLiteral("192.0.2.10:51234"),
        QStringLiteral("CN=seat \"1\",O=Station"));
    QTest::newRow("command") << seat << QStringLiteral("command") << QByteArray("#0x06 Set X:1=2\r\n")
                             << QByteArray("Client7 192.0.2.10:51234 \"CN=seat \\\"1\\\",O=Station\" command "
                                           "\"#0x06 Set X:1=2\\r\\n\"");
    // An empty certificate name becomes a bare dash, and an entry without data ends at its event,
    // with no empty pair of quotes.
    QTest::newRow("no data") << AuditLog::partyName(QStringLiteral("Client8"), QStringLiteral("[::1]:4000"),
        {}) << QStringLiteral("connected")
                             << QByteArray() << QByteArray("Client8 [::1]:4000 - connected");
    // Here the client's name is empty too and becomes a dash. Tab, carriage return and line feed
    // have short forms; other controls and bytes from 0x7F up become \x and two capital hex
    // digits, so the single byte 0xE9 is shown as \xE9 and not decoded as text.
    QTest::newRow("quote, backslash, controls and high bytes")
        << AuditLog::partyName({}, QStringLiteral("192.0.2.11:1"), {}) << QStringLiteral("unfinished")
        << QByteArray("a\"b\\c\td\x1b[2J\x7f\xe9\n", 14)
        << QByteArray("- 192.0.2.11:1 - unfinished \"a\\\"b\\\\c\\td\\x1B[2J\\x7F\\xE9\\n\"");
    // The length 3 is needed: without it QByteArray would end the data at the NUL and hold only
    // "x".
    QTest::newRow("a NUL byte") << seat << QStringLiteral("command") << QByteArray("x\0y", 3)
                                << QByteArray(
                                       "Client7 192.0.2.10:51234 \"CN=seat \\\"1\\\",O=Station\" command "
                                       "\"x\\x00y\"");
}

void TestAuditTrail::entryShowsBytesAsPlainAscii()
{
    QFETCH(QString, who);
    QFETCH(QString, event);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, entry);
    // The 45 milliseconds must come out as 045, or entries would no longer all have times of the
    // same width.
    const QDateTime time(QDate(2026, 12, 16), QTime(18, 3, 12, 45), Qt::UTC);
    QCOMPARE(AuditLog::entry(time, who, event, data.isEmpty() ? QByteArrayView() : QByteArrayView(data)),
        "2026-12-16T18:03:12.045Z " + entry + '\n');
}

// Lines are the bytes up to each CR LF, whatever the chunks; a CR LF may be cut in two; a line that
// never ends is written in bounded pieces; what is left when the client goes is written as it is.
void TestAuditTrail::commandLinesAreCutAtTheirLineEnds()
{
    const QString path = folder.filePath(QStringLiteral("lines.log"));
    QStringList problems;
    AuditLog audit([&problems](const QString &problem, bool) { problems.append(problem); });
    audit.setPath(path);
    // The party carries the bytes of a line not yet ended from one call to the next, so the same
    // object must be passed for all of a client's chunks.
    AuditLog::Party party { QStringLiteral("Client5 127.0.0.1:9 -"), {} };
    // Writes the first line and keeps "#0x03 Se". The next chunk makes that "#0x03 Set X:1=4\r",
    // still without an entry, since a CR alone ends nothing; the LF that opens the third chunk
    // completes it.
    audit.recordCommands(party, "#0x02 Get X\r\n#0x03 Se");
    audit.recordCommands(party, "t X:1=4\r");
    audit.recordCommands(party, "\n#0x04 Get X\r\n#0x05");
    // "#0x05" is still waiting, so MaxLineBytes + 15 bytes now stand without a line end. The first
    // MaxLineBytes of them are written as a "part" entry, and 15 remain.
    audit.recordCommands(party, QByteArray(AuditLog::MaxLineBytes + 10, 'z'));
    QVERIFY(party.unfinished.size() <= AuditLog::MaxLineBytes);
    // Writes the 15 bytes left over as "unfinished" and then the disconnection, in that order.
    audit.recordLeaving(party);
    const QString z = QString(AuditLog::MaxLineBytes - 5, QLatin1Char('z'));
    // The part entry is full at MaxLineBytes, five of which are "#0x05".
    QCOMPARE(entriesWithoutTimes(path),
        (QStringList { QStringLiteral("Client5 127.0.0.1:9 - command \"#0x02 Get X\\r\\n\""),
            QStringLiteral("Client5 127.0.0.1:9 - command \"#0x03 Set X:1=4\\r\\n\""),
            QStringLiteral("Client5 127.0.0.1:9 - command \"#0x04 Get X\\r\\n\""),
            QStringLiteral("Client5 127.0.0.1:9 - part \"#0x05") + z + QLatin1Char('"'),
            QStringLiteral("Client5 127.0.0.1:9 - unfinished \"zzzzzzzzzzzzzzz\""),
            QStringLiteral("Client5 127.0.0.1:9 - disconnected") }));
    QVERIFY(problems.isEmpty());
}

// Starts the bridge on the pseudo-terminal and returns true once its "#?\n" probe, and nothing
// else, has arrived there. The record is then cleared, so that what the tests later compare with
// pty.received() is what their clients sent. Call it before any client connects.
bool TestAuditTrail::startOnPty(HeadlessServer &server, TestPty &pty, const QStringList &arguments)
{
    if (!pty.isOpen()
        || !server.start(QStringList { QStringLiteral("--device"), pty.slavePath() } + arguments))
        return false;
    const bool probed = QTest::qWaitFor([&pty] { return pty.received() == "#?\n"; }, relayTimeoutMs);
    pty.clearReceived();
    return probed;
}

// Picks both the options the bridge is started with and the way the client behaves in
// clientsAreRecorded().
enum class ClientKind { Plain, TlsWithCertificate, Refused, LeavesMidLine };

// Each kind of client sends two lines; the trail must hold exactly its entries, in order.
void TestAuditTrail::clientsAreRecorded_data()
{
    QTest::addColumn<ClientKind>("kind");
    QTest::addColumn<QStringList>("expected"); // patterns, one for each entry; PORT: the client's port

    // The port is known only once the client has connected, so PORT stands in the pattern until
    // clientsAreRecorded() replaces it. Four backslashes in the source are two in the pattern,
    // which match the one the trail writes.
    const QString client = QStringLiteral("Client\\d+ 127\\.0\\.0\\.1:PORT");
    QTest::newRow("plain") << ClientKind::Plain
                           << QStringList { client + QStringLiteral(" - connected"),
                                  client + QStringLiteral(" - command \"#0x06 Set X:1=2\\\\r\\\\n\""),
                                  client + QStringLiteral(" - command \"#0x06 Get X\\\\r\\\\n\""),
                                  client + QStringLiteral(" - disconnected") };
    const QString seat = client + QStringLiteral(" \"CN=seat 1,O=Station\"");
    QTest::newRow("TLS with a certificate")
        << ClientKind::TlsWithCertificate
        << QStringList { seat + QStringLiteral(" connected"),
               seat + QStringLiteral(" command \"#0x06 Set X:1=2\\\\r\\\\n\""),
               seat + QStringLiteral(" command \"#0x06 Get X\\\\r\\\\n\""),
               seat + QStringLiteral(" disconnected") };
    // A refused client gets no name and a single entry: neither a connection nor a disconnection
    // is recorded for it.
    QTest::newRow("refused by --allow")
        << ClientKind::Refused
        << QStringList { QStringLiteral("- 127\\.0\\.0\\.1:PORT - refused \"not an allowed address\"") };
    QTest::newRow("leaves in the middle of a line")
        << ClientKind::LeavesMidLine
        << QStringList { client + QStringLiteral(" - connected"),
               client + QStringLiteral(" - command \"#0x06 Set X:1=2\\\\r\\\\n\""),
               client + QStringLiteral(" - unfinished \"#0x06 Ge\""),
               client + QStringLiteral(" - disconnected") };
}

void TestAuditTrail::clientsAreRecorded()
{
    QFETCH(ClientKind, kind);
    QFETCH(QStringList, expected);
    // The row's tag names the file, as in "TLS-with-a-certificate", so no row reads another's
    // entries.
    const QString path = folder.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
    TestPty pty;
    HeadlessServer server(configDir.path());
    QStringList arguments { QStringLiteral("--audit"), path };
    if (kind == ClientKind::TlsWithCertificate)
        arguments += { QStringLiteral("--tls-cert"), certificates.path(QStringLiteral("bridge.pem")),
            QStringLiteral("--tls-key"), certificates.path(QStringLiteral("bridge.key")),
            QStringLiteral("--tls-client-ca"), certificates.path(QStringLiteral("ca.pem")) };
    if (kind == ClientKind::Refused)
        arguments += { QStringLiteral("--allow"), QStringLiteral("192.0.2.0/24") };
    QVERIFY(startOnPty(server, pty, arguments));

    const QByteArray lastLine = kind == ClientKind::LeavesMidLine ? "#0x06 Ge" : "#0x06 Get X\r\n";
    quint16 port = 0;
    // The client lives only in this block; leaving it drops the connection, which brings about the
    // last entries. The wait for the device comes before that, so both writes have been relayed by
    // then. An unfinished line is relayed as well, without waiting for its end.
    if (kind == ClientKind::TlsWithCertificate) {
        TlsTestClient client(certificates, QStringLiteral("seat"), server.listeningPort());
        QVERIFY(client.waitForGreeting());
        port = client.localPort;
        client.socket.write("#0x06 Set X:1=2\r\n");
        client.socket.write(lastLine);
        QTRY_COMPARE_WITH_TIMEOUT(pty.received(), "#0x06 Set X:1=2\r\n" + lastLine, relayTimeoutMs);
    } else {
        TestClient client(server.listeningPort());
        if (kind == ClientKind::Refused) {
            QTRY_COMPARE_WITH_TIMEOUT(
                client.socket.state(), QAbstractSocket::UnconnectedState, relayTimeoutMs);
            // The server's log line may come after the client has seen the connection end.
            QTRY_VERIFY_WITH_TIMEOUT(
                !server.log().filter(QStringLiteral("refused")).isEmpty(), relayTimeoutMs);
            port = quint16(server.log()
                               .filter(QStringLiteral("refused"))
                               .value(0)
                               .section(':', 1, 1)
                               .section(' ', 0, 0)
                               .toUInt());
        } else {
            QVERIFY(client.waitForGreeting());
            port = client.socket.localPort();
            client.socket.write("#0x06 Set X:1=2\r\n");
            client.socket.flush();
            client.socket.write(lastLine);
            QTRY_COMPARE_WITH_TIMEOUT(pty.received(), "#0x06 Set X:1=2\r\n" + lastLine, relayTimeoutMs);
        }
    }
    // The client has gone; its last entry is the disconnection, or the refusal.
    QVERIFY(server.waitForLog(QRegularExpression(QStringLiteral("(disconnected|refused)")), relayTimeoutMs));
    // Waits for at least the expected number, not exactly that many, so that an entry too many
    // reaches the comparison below and is reported there.
    QVERIFY(
        QTest::qWaitFor([&] { return entriesWithoutTimes(path).size() >= expected.size(); }, relayTimeoutMs));
    const QStringList entries = entriesWithoutTimes(path);
    QCOMPARE(entries.size(), expected.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // The anchors make the pattern cover the whole entry; without them, extra text before or
        // after it would go unnoticed.
        const QRegularExpression pattern(QLatin1Char('^')
            + QString(expected.at(i)).replace(QStringLiteral("PORT"), QString::number(port))
            + QLatin1Char('$'));
        QVERIFY2(pattern.match(entries.at(i)).hasMatch(),
            qPrintable(entries.at(i) + QStringLiteral(" against ") + pattern.pattern()));
    }
    QCOMPARE(complaints(server), QStringList());
}

// The traffic log shows 200 entries a second and counts the rest; the trail holds every line.
void TestAuditTrail::floodLeavesEveryLineInTheTrail()
{
    const QString path = folder.filePath(QStringLiteral("flood.log"));
    TestPty pty;
    HeadlessServer server(configDir.path());
    QVERIFY(startOnPty(server, pty, { QStringLiteral("--audit"), path }));
    TestClient client(server.listeningPort());
    QVERIFY(client.waitForGreeting());
    // Ten times what the traffic log shows in a second.
    constexpr int Lines = 2000;
    QByteArray sent;
    for (int i = 0; i < Lines; ++i) {
        client.socket.write(setLine(i));
        client.socket.flush(); // one chunk a line, as a script sends them
        sent += setLine(i);
    }
    QTRY_COMPARE_WITH_TIMEOUT(pty.received().size(), sent.size(), relayTimeoutMs);
    // The converter's replies flood the traffic log too, which then hides entries.
    QByteArray replies;
    for (int i = 0; i < Lines; ++i)
        replies += QByteArray(setLine(i)).replace("Set", "Ret");
    QVERIFY(pty.write(replies));
    // Proves that the traffic log did leave entries out in this run; without it the test could
    // pass with no flood at all.
    QVERIFY(server.waitForLog(
        QRegularExpression(QStringLiteral("^\\d+ traffic entries not shown")), relayTimeoutMs));
    // The device may have every line before the trail file does, so the file is polled before its
    // order is checked.
    QVERIFY(QTest::qWaitFor(
        [&] { return entriesWithoutTimes(path).filter(QStringLiteral(" command ")).size() >= Lines; },
        relayTimeoutMs));
    const QString problem = runProblem(entriesWithoutTimes(path).filter(QStringLiteral(" command ")), Lines);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// logrotate moves the file and sends SIGHUP: entries made before the bridge reopens go on into the
// moved file, the rest into a new one, and together they hold every line once, in order.
void TestAuditTrail::hangUpBeginsANewFileWithNothingLost()
{
    const QString path = folder.filePath(QStringLiteral("rotated.log"));
    const QString moved = path + QStringLiteral(".1");
    TestPty pty;
    HeadlessServer server(configDir.path());
    QVERIFY(startOnPty(server, pty, { QStringLiteral("--audit"), path }));
    TestClient client(server.listeningPort());
    QVERIFY(client.waitForGreeting());
    constexpr int Lines = 600;
    QByteArray sent;
    for (int i = 0; i < Lines; ++i) {
        // Lines before the move may still be on their way: they go to either file.
        if (i == Lines / 3) {
            // A rename does not disturb a file that is open: the bridge goes on writing to the
            // same file under its new name until it handles the signal.
            QVERIFY(QFile::rename(path, moved));
            ::kill(pid_t(server.process.processId()), SIGHUP);
            QTRY_VERIFY(QFile::exists(path)); // reopened: the new file has begun
        }
        client.socket.write(setLine(i));
        client.socket.flush();
        sent += setLine(i);
    }
    QTRY_COMPARE_WITH_TIMEOUT(pty.received().size(), sent.size(), relayTimeoutMs);
    // The moved file comes first because its entries are the older ones; runProblem() checks the
    // order across the joint between the two.
    const auto commands = [&] {
        return entriesWithoutTimes(moved).filter(QStringLiteral(" command "))
            + entriesWithoutTimes(path).filter(QStringLiteral(" command "));
    };
    QVERIFY(QTest::qWaitFor([&] { return commands().size() >= Lines; }, relayTimeoutMs));
    const QString problem = runProblem(commands(), Lines);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // The run would also be complete if every line had gone into the moved file; this shows that
    // the new one is really used.
    QVERIFY(!entriesWithoutTimes(path).filter(QStringLiteral(" command ")).isEmpty());
    QCOMPARE(complaints(server), QStringList());
}

void TestAuditTrail::unwritableTrailIsReportedOnceAndRelayingGoesOn_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("problem");
    // On Linux /dev/full opens normally and fails each write as a full disk does, so this row
    // reaches the write error and the next one the error on opening.
    QTest::newRow("disk full") << QStringLiteral("/dev/full") << QStringLiteral("cannot be written");
    QTest::newRow("no such folder") << QStringLiteral("/nonexistent-zelmora/audit.log")
                                    << QStringLiteral("cannot be opened");
}

void TestAuditTrail::unwritableTrailIsReportedOnceAndRelayingGoesOn()
{
    QFETCH(QString, path);
    QFETCH(QString, problem);
    TestPty pty;
    HeadlessServer server(configDir.path());
    // Port 0 lets the system choose a free port for the metrics; the scrape below is therefore
    // given the server's log.
    QVERIFY(startOnPty(server, pty,
        { QStringLiteral("--audit"), path, QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:0") }));
    TestClient client(server.listeningPort());
    QVERIFY(client.waitForGreeting());
    QByteArray sent;
    for (int i = 0; i < 20; ++i) {
        const QByteArray line = "#0x02 Set X:1=" + QByteArray::number(i) + "\r\n";
        client.socket.write(line);
        client.socket.flush();
        sent += line;
    }
    QTRY_COMPARE_WITH_TIMEOUT(pty.received(), sent, relayTimeoutMs);
    QVERIFY(pty.write("#0x02 Ret X:1=19\r\n"));
    // The reply is 18 bytes long and comes after the greeting, which still counts among the data
    // received. It shows that relaying goes on in the other direction too.
    QVERIFY(client.waitForData(greeting.size() + 18));
    const QRegularExpression error(QStringLiteral("^<3>Audit trail %1 %2: .*relaying goes on")
                                       .arg(QRegularExpression::escape(path), problem));
    QVERIFY(server.waitForProblem(error, relayTimeoutMs));
    // Twenty lines, each flushed by itself, and still a single error.
    QCOMPARE(complaints(server).size(), 1);
    // Every failed write is counted, though only the first is told.
    QVERIFY(MetricsPage::scrape(server.log()).value(QStringLiteral("zelserver_audit_write_failures_total"))
        > 1.0);
}

// The example of docs/audit-trail.md: who set panel 0x06 between 18:00 and 18:05, read with grep from a
// trail whose entries span that time.
void TestAuditTrail::grepExampleOfTheDocumentFindsWhoSetAPanel()
{
    QFile document(QStringLiteral(ZEL_AUDIT_DOCUMENT));
    QVERIFY(document.open(QIODevice::ReadOnly));
    // The command must be a single line in a block opened with exactly these words; changing the
    // fence in the document or wrapping the command makes the test fail.
    static const QRegularExpression example(QStringLiteral("```sh audit-example\\n([^\\n]+)\\n```"));
    const QRegularExpressionMatch command = example.match(QString::fromUtf8(document.readAll()));
    QVERIFY2(command.hasMatch(), "docs/audit-trail.md has no audit-example block");

    const AuditLog::Party seat { AuditLog::partyName(QStringLiteral("Client7"),
                                     QStringLiteral("192.0.2.10:51234"),
                                     QStringLiteral("CN=seat 1,O=Station")),
        {} };
    const AuditLog::Party other {
        AuditLog::partyName(QStringLiteral("Client9"), QStringLiteral("192.0.2.11:40000"), {}), {}
    };
    const auto at = [](int hour, int minute, int second) {
        return QDateTime(QDate(2026, 12, 16), QTime(hour, minute, second, 250), Qt::UTC);
    };
    // Two of the six entries should be found. The others each miss on one point: the first is a
    // second too early, the second is a Get, the fourth is for panel 0x16, and the last, at
    // 18:05:00.250, is past the end. The two that match come from different clients, so the
    // command must not depend on who sent them.
    QByteArray trail;
    trail += AuditLog::entry(at(17, 59, 59), seat.who, u"command", "#0x06 Set X:1=1\r\n");
    trail += AuditLog::entry(at(18, 0, 0), other.who, u"command", "#0x06 Get X\r\n");
    trail += AuditLog::entry(at(18, 2, 30), seat.who, u"command", "#0x06 Set X:1=2\r\n");
    trail += AuditLog::entry(at(18, 3, 0), other.who, u"command", "#0x16 Set X:1=3\r\n");
    trail += AuditLog::entry(at(18, 4, 59), other.who, u"command", "#0x06 Set X:2=7\r\n");
    trail += AuditLog::entry(at(18, 5, 0), seat.who, u"command", "#0x06 Set X:1=4\r\n");
    QTemporaryDir logs;
    QFile file(logs.filePath(QStringLiteral("audit.log")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(trail);
    // Closing writes out what QFile still buffers, before another process reads the file.
    file.close();

    QProcess shell;
    shell.setWorkingDirectory(logs.path());
    // The command runs as the document has it, through a shell because of its quoting, with only
    // the path of the trail replaced.
    shell.start(QStringLiteral("sh"),
        { QStringLiteral("-c"),
            command.captured(1).replace(QStringLiteral("/var/log/zelmora/audit.log"), file.fileName()) });
    QVERIFY(shell.waitForFinished(relayTimeoutMs));
    const QList<QByteArray> found = shell.readAllStandardOutput().split('\n');
    // The output ends in a line feed, so the split leaves an empty last element.
    QCOMPARE(found,
        (QList<QByteArray> {
            "2026-12-16T18:02:30.250Z Client7 192.0.2.10:51234 \"CN=seat 1,O=Station\" command "
            "\"#0x06 Set X:1=2\\r\\n\"",
            "2026-12-16T18:04:59.250Z Client9 192.0.2.11:40000 - command \"#0x06 Set X:2=7\\r\\n\"", "" }));
}

// Provides a QCoreApplication, which the sockets and processes need, without requiring a display.
QTEST_GUILESS_MAIN(TestAuditTrail)

#include "tst_server_audit.moc"
