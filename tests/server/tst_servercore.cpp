#include "common/signalpipe.h"
#include "server/doors/clientacceptor.h"
#include "server/doors/clientfilter.h"
#include "server/doors/handshakeroster.h"
#include "server/doors/servertls.h"
#include "server/logs/logtext.h"
#include "server/logs/logwriter.h"
#include "server/logs/serverlog.h"
#include "server/relay/relayclient.h"
#include "server/relay/relayserver.h"
#include "server/serial/deviceidentity.h"
#include "server/serial/lineframer.h"
#include "server/serial/serialgate.h"
#include "server/serversettings.h"
#include "tests/server/testpty.h"
#include "tests/support/testcertificates.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using Packets = QList<QByteArray>;
Q_DECLARE_METATYPE(DeviceIdentity)

class TestServerCore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void framer_data();
    void framer();
    void framerStartsEmptyAfterReset();
    void settingsRead_data();
    void settingsRead();
    void settingsWrite_data();
    void settingsWrite();
    void settingsWriteFailure();
    void logShowsData_data();
    void logShowsData();
    void trafficLimit_data();
    void trafficLimit();
    void logLevelNames_data();
    void logLevelNames();
    void unreadLogDropsWithACount();
    void reopenOnlyTheSameDevice_data();
    void reopenOnlyTheSameDevice();
    void clientSocketsAreSetUp();
    void clientIsReadInBoundedPieces();
    void serialGateKeepsOrderAndBounds();
    void signalHandlerKeepsErrno();
    void allowedClients_data();
    void allowedClients();
    void refusedClientLists_data();
    void refusedClientLists();
    void burstOfConnectsWaitsInTheQueue();
    void acceptingLeavesTheTurnToOthers();
    void handshakeGivingWay_data();
    void handshakeGivingWay();
    void handshakesBeyondTheBoundGiveWay();
    void lineIsRelayedDuringTheProbesPause();
};

static QByteArray filler(qsizetype size)
{
    return QByteArray(size, 'x');
}

void TestServerCore::framer_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<Packets>("packets");
    QTest::addColumn<int>("dropped");
    QTest::addColumn<QByteArray>("leftOver");

    const QByteArray reply("#0x02 Ret X:1=4\r\n");
    QTest::newRow("one line") << reply << Packets { reply } << 0 << QByteArray();
    QTest::newRow("two lines") << QByteArray("a\r\nb\r\n") << Packets { "a\r\n", "b\r\n" } << 0
                               << QByteArray();
    QTest::newRow("lone CR and LF stay inside")
        << QByteArray("a\rb\nc\r\n") << Packets { "a\rb\nc\r\n" } << 0 << QByteArray();
    QTest::newRow("LF CR is no line end")
        << QByteArray("a\n\rb\r\n") << Packets { "a\n\rb\r\n" } << 0 << QByteArray();
    QTest::newRow("CR CR LF") << QByteArray("a\r\r\n") << Packets { "a\r\r\n" } << 0 << QByteArray();
    QTest::newRow("empty line") << QByteArray("\r\n") << Packets { "\r\n" } << 0 << QByteArray();
    QTest::newRow("unfinished line waits")
        << QByteArray("a\r\nb\r") << Packets { "a\r\n" } << 0 << QByteArray("b\r");
    QTest::newRow("high bytes pass") << QByteArray("\x80\x81\xff\r\n") << Packets { "\x80\x81\xff\r\n" } << 0
                                     << QByteArray();
    QTest::newRow("line of exactly the limit") << filler(16382) + "\r\n"
                                               << Packets { filler(16382) + "\r\n" } << 0 << QByteArray();
    // A line over the bound goes whole, through its CR LF, wherever the bound falls in it (for
    // 16383 bytes its CR is the last byte within the bound and its LF the first beyond); the next
    // reply arrives intact and alone.
    for (const qsizetype length : { 16383, 16384, 16385, 20000 }) {
        QTest::addRow("line of %lld bytes, then a reply", qlonglong(length))
            << filler(length) + "\r\n" + reply << Packets { reply } << 1 << QByteArray();
    }
    QTest::newRow("a CR at the bound without its LF does not end the line")
        << filler(16383) + "\rx\r\n" + reply << Packets { reply } << 1 << QByteArray();
    QTest::newRow("bytes without CR LF join the line after them")
        << filler(16384) + reply + reply << Packets { reply } << 1 << QByteArray();
    QTest::newRow("two over-long lines in a row")
        << filler(40000) + "\r\n" + filler(16383) + "\r\n" + reply << Packets { reply } << 2 << QByteArray();
    QTest::newRow("over-long line not ended yet holds nothing")
        << reply + filler(20000) << Packets { reply } << 1 << QByteArray();
}

// Every stream is fed whole, byte by byte and in uneven pieces, and cut at the bound itself: the
// framing must not depend on how the serial driver happened to cut the input.
void TestServerCore::framer()
{
    QFETCH(QByteArray, stream);
    QFETCH(Packets, packets);
    QFETCH(int, dropped);
    QFETCH(QByteArray, leftOver);

    for (const qsizetype piece : { stream.size(), qsizetype(1), qsizetype(2), qsizetype(7), qsizetype(4093),
             LineFramer::MaxPacketSize }) {
        LineFramer framer;
        Packets got;
        for (qsizetype at = 0; at < stream.size(); at += piece)
            got += framer.feed(QByteArrayView(stream).sliced(at, qMin(piece, stream.size() - at)));
        QCOMPARE(got, packets);
        QCOMPARE(framer.takeDroppedCount(), dropped);
        QCOMPARE(framer.takeDroppedCount(), 0);
        QCOMPARE(framer.pendingSize(), leftOver.size());
    }
}

void TestServerCore::framerStartsEmptyAfterReset()
{
    LineFramer framer;
    QVERIFY(framer.feed("#0x02 Ret X:1").isEmpty());
    framer.reset();
    QCOMPARE(framer.feed("=4\r\n#0x03 Ret X:1=5\r\n"), (Packets { "=4\r\n", "#0x03 Ret X:1=5\r\n" }));
}

void TestServerCore::settingsRead_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("portNumber");
    QTest::addColumn<QString>("device");

    QTest::newRow("no file") << QByteArray() << 1 << "/dev/ttyS0";
    QTest::newRow("port number") << QByteArray("[Communication]\r\nPort#=4\r\n") << 4 << "/dev/ttyS3";
    QTest::newRow("names in other case") << QByteArray("[communication]\nport#=7\n") << 7 << "/dev/ttyS6";
    QTest::newRow("device wins") << QByteArray("[Communication]\nPort#=3\nDevice=/dev/ttyUSB0\n") << 3
                                 << "/dev/ttyUSB0";
    QTest::newRow("device path with comma")
        << QByteArray("[Communication]\nDevice=/dev/serial/by-id/a,b\n") << 1 << "/dev/serial/by-id/a,b";
    QTest::newRow("not a number") << QByteArray("[Communication]\nPort#=abc\n") << 1 << "/dev/ttyS0";
    QTest::newRow("key of another section")
        << QByteArray("[TCPIP]\nPort#=9\n[Communication]\n") << 1 << "/dev/ttyS0";
}

void TestServerCore::settingsRead()
{
    QFETCH(QByteArray, content);
    QFETCH(int, portNumber);
    QFETCH(QString, device);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ZelServer.INI"));
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    ServerSettings settings(path);
    settings.load();
    QCOMPARE(settings.portNumber(), portNumber);
    QCOMPARE(settings.chosenDevice(), device);
}

void TestServerCore::settingsWrite_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("numbered port, new file")
        << QByteArray() << "/dev/ttyS3" << QByteArray("[Communication]\nPort#=4\n");
    QTest::newRow("other device keeps the number")
        << QByteArray("[Communication]\nPort#=2\n") << "/tmp/zel-pty"
        << QByteArray("[Communication]\nPort#=2\nDevice=/tmp/zel-pty\n");
    QTest::newRow("numbered port removes the device")
        << QByteArray("[Communication]\r\nPort#=2\r\nDevice=/x\r\n") << "/dev/ttyS0"
        << QByteArray("[Communication]\r\nPort#=1\r\n");
    QTest::newRow("the rest of the file is kept")
        << QByteArray("; station 2\n[Other]\nKey=1\n\n[Communication]\nExtra=5\nPort#=2\n\n[Last]\nA=b\n")
        << "/dev/ttyS4"
        << QByteArray("; station 2\n[Other]\nKey=1\n\n[Communication]\nExtra=5\nPort#=5\n\n[Last]\nA=b\n");
    QTest::newRow("section added after others") << QByteArray("[Other]\nKey=1\n") << "/dev/ttyS1"
                                                << QByteArray("[Other]\nKey=1\n\n[Communication]\nPort#=2\n");
    QTest::newRow("mixed line ends") << QByteArray("[Communication]\nPort#=2\r\n") << "/dev/ttyS4"
                                     << QByteArray("[Communication]\r\nPort#=5\r\n");
    QTest::newRow("CRs at the end of the file")
        << QByteArray("[Other]\r\r") << "/dev/ttyS0" << QByteArray("[Other]\n\n[Communication]\nPort#=1\n");
}

void TestServerCore::settingsWrite()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, chosen);
    QFETCH(QByteArray, after);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ZelServer.INI"));
    if (!before.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    ServerSettings settings(path);
    settings.load();
    settings.choose(chosen);
    QVERIFY2(settings.save(), qPrintable(settings.errorString()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), after);

    ServerSettings again(path);
    again.load();
    QCOMPARE(again.chosenDevice(), chosen);
}

void TestServerCore::settingsWriteFailure()
{
    QTemporaryDir dir;
    ServerSettings settings(dir.filePath(QStringLiteral("missing/ZelServer.INI")));
    settings.choose(QStringLiteral("/dev/ttyS1"));
    QVERIFY(!settings.save());
    QVERIFY(!settings.errorString().isEmpty());
}

void TestServerCore::logShowsData_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("shown");

    QTest::newRow("status reply") << QByteArray("#0x02 Ret X:1=4\r\n") << "#0x02 Ret X:1=4\\r\\n";
    QTest::newRow("terminal escape sequence")
        << QByteArray("\x1b[2J\x1b]0;x\x07") << "\\x1B[2J\\x1B]0;x\\x07";
    QTest::newRow("tab") << QByteArray("1\t2") << "1\\t2";
    QTest::newRow("BS VT FF NUL DEL") << QByteArray("a\x08\x0b\x0c\0\x7f", 6) << "a\\x08\\x0B\\x0C\\x00\\x7F";
    QTest::newRow("typed backslashes are not line ends") << QByteArray("x\\r\\n\\") << "x\\\\r\\\\n\\\\";
    QTest::newRow("code page letters pass, C1 controls do not")
        << QByteArray("\xe5\x80\x81\x9d") << QString::fromUtf8("\u00e5\u20ac") + "\\x81\\x9D";

    QByteArray nameReply("#0xFF Ret");
    for (int address = 1; address <= 127; ++address)
        nameReply += QByteArray(" 0x") + QByteArray::number(address, 16).toUpper().rightJustified(2, '0')
            + ":Name:Zel15";
    nameReply += "\r\n";
    QTest::newRow("name reply of a full bus shows whole")
        << nameReply << QString::fromLatin1(nameReply.chopped(2)) + "\\r\\n";

    const qsizetype limit = LogText::MaxShownChars;
    QTest::newRow("exactly the limit") << QByteArray(limit, 'a') << QString(limit, u'a');
    QTest::newRow("one byte over") << QByteArray(limit + 1, 'a')
                                   << QString(limit, u'a') + "\\... (2561 bytes)";
    QTest::newRow("64 KiB chunk") << QByteArray(65536, 'a') << QString(limit, u'a') + "\\... (65536 bytes)";
    // An escape that does not fit is left out whole, never cut in two.
    QTest::newRow("escape at the limit") << QByteArray(limit - 1, 'a') + "\r\n"
                                         << QString(limit - 1, u'a') + "\\... (2561 bytes)";
    QTest::newRow("NUL flood") << QByteArray(70000, '\0')
                               << QStringLiteral("\\x00").repeated(limit / 4) + "\\... (70000 bytes)";
}

// Whatever a peer sends, its entry is one line of bounded length that cannot be mistaken for
// another entry or for a line end.
void TestServerCore::logShowsData()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, shown);
    QCOMPARE(LogText::shownData(data), shown);
}

void TestServerCore::trafficLimit_data()
{
    QTest::addColumn<QList<qint64>>("entryTimes");
    QTest::addColumn<QString>("shown"); // + shown, - hidden, one sign per entry
    QTest::addColumn<qint64>("takeAt");
    QTest::addColumn<qint64>("hidden");

    // At most three entries a second.
    QTest::newRow("within the rate") << QList<qint64> { 0, 10, 20 } << "+++" << qint64(5000) << qint64(0);
    QTest::newRow("over the rate, second still running")
        << QList<qint64> { 0, 1, 2, 3, 4 } << "+++--" << qint64(999) << qint64(0);
    QTest::newRow("over the rate, second ended")
        << QList<qint64> { 0, 1, 2, 3, 4 } << "+++--" << qint64(1000) << qint64(2);
    QTest::newRow("the next second lets entries through again")
        << QList<qint64> { 0, 1, 2, 3, 1000, 1001, 1002, 1003 } << "+++-+++-" << qint64(1500) << qint64(1);
    QTest::newRow("both ended seconds are counted")
        << QList<qint64> { 0, 1, 2, 3, 1000, 1001, 1002, 1003 } << "+++-+++-" << qint64(2000) << qint64(2);
    // A second starts with its first entry, not on a fixed beat: a pause resets the count.
    QTest::newRow("a quiet spell starts a fresh second")
        << QList<qint64> { 500, 501, 502, 1499, 1500, 1501, 1502 } << "+++-+++" << qint64(1600) << qint64(1);
}

// The rate a log reader can be flooded at is bounded, and every entry is either shown or counted.
void TestServerCore::trafficLimit()
{
    QFETCH(QList<qint64>, entryTimes);
    QFETCH(QString, shown);
    QFETCH(qint64, takeAt);
    QFETCH(qint64, hidden);
    ServerLog::TrafficLimit limit(3);
    QString outcome;
    for (const qint64 at : entryTimes)
        outcome += limit.admit(at) ? u'+' : u'-';
    QCOMPARE(outcome, shown);
    QCOMPARE(limit.takeHidden(takeAt), hidden);
    // Counted once: a second look finds nothing new.
    QCOMPARE(limit.takeHidden(takeAt), qint64(0));
}

void TestServerCore::logLevelNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("level"); // -1: not a level
    QTest::addColumn<QString>("written"); // T traffic, C connection, E W I problems

    QTest::newRow("traffic") << "traffic" << int(ServerLog::Level::Traffic) << "TCEWI";
    QTest::newRow("connections") << "connections" << int(ServerLog::Level::Connections) << "CEWI";
    QTest::newRow("problems") << "problems" << int(ServerLog::Level::Problems) << "EWI";
    QTest::newRow("any case, spaces around") << " Problems " << int(ServerLog::Level::Problems) << "EWI";
    QTest::newRow("singular") << "connection" << -1 << "";
    QTest::newRow("number") << "2" << -1 << "";
    QTest::newRow("empty") << "" << -1 << "";
}

void TestServerCore::logLevelNames()
{
    QFETCH(QString, name);
    QFETCH(int, level);
    QFETCH(QString, written);
    const std::optional<ServerLog::Level> parsed = ServerLog::parseLevel(name);
    QCOMPARE(parsed ? int(*parsed) : -1, level);
    if (!parsed)
        return;
    const QList<std::pair<QChar, ServerLog::Kind>> kinds { { u'T', ServerLog::Kind::Traffic },
        { u'C', ServerLog::Kind::Connection }, { u'E', ServerLog::Kind::Error },
        { u'W', ServerLog::Kind::Warning }, { u'I', ServerLog::Kind::Info } };
    QString outcome;
    for (const auto &[letter, kind] : kinds) {
        if (ServerLog::isWritten(*parsed, kind))
            outcome += letter;
    }
    QCOMPARE(outcome, written);
}

// A log reader that does not read costs entries, never the writer's caller; once it reads again,
// the log says how many were lost.
void TestServerCore::unreadLogDropsWithACount()
{
    int ends[2];
    QVERIFY(::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0);
    QByteArray read;
    {
        LogWriter writer(ends[1]);
        const QString entry(1000, u'e');
        // More than the pipe and the writer's queue hold together.
        for (qsizetype queued = 0; queued < 3 * LogWriter::MaxQueuedBytes; queued += entry.size())
            writer.write(entry);
        QVERIFY(QTest::qWaitFor(
            [&] {
                char buffer[65536];
                for (ssize_t count; (count = ::read(ends[0], buffer, sizeof buffer)) > 0;)
                    read += QByteArray(buffer, count);
                return read.contains(" log entries dropped\n");
            },
            10000));
    }
    ::close(ends[0]);
    ::close(ends[1]);
    static const QRegularExpression notice(QStringLiteral("\n(\\d+) log entries dropped\n"));
    const QRegularExpressionMatch match = notice.match(QString::fromUtf8(read));
    QVERIFY(match.hasMatch());
    QVERIFY(match.captured(1).toLongLong() > 0);
    // What came before the notice are whole entries, each on its line.
    const QByteArray before = read.left(match.capturedStart());
    QVERIFY(!before.isEmpty());
    QCOMPARE(before.count('\n') + 1, before.count(QByteArray(1000, 'e')));
}

void TestServerCore::reopenOnlyTheSameDevice_data()
{
    QTest::addColumn<DeviceIdentity>("atFirstOpen");
    QTest::addColumn<DeviceIdentity>("now");
    QTest::addColumn<bool>("reopen");

    const DeviceIdentity adapter { false, "0403", "6001", "A10K3XQ2" };
    const DeviceIdentity link { true, {}, {}, {} };
    const DeviceIdentity nothing;
    QTest::newRow("link, back") << link << link << true;
    QTest::newRow("link gone, a plain node in its place") << link << nothing << false;
    QTest::newRow("same adapter") << adapter << adapter << true;
    QTest::newRow("another adapter of the same kind")
        << adapter << DeviceIdentity { false, "0403", "6001", "B20Q9ZZ1" } << false;
    QTest::newRow("adapter gone") << adapter << nothing << false;
    QTest::newRow("pseudo-terminal: nothing to recognise it by") << nothing << nothing << false;
}

void TestServerCore::reopenOnlyTheSameDevice()
{
    QFETCH(DeviceIdentity, atFirstOpen);
    QFETCH(DeviceIdentity, now);
    QFETCH(bool, reopen);
    QCOMPARE(maySafelyReopen(atFirstOpen, now), reopen);
}

static int intOption(qintptr socket, int level, int option)
{
    int value = -1;
    socklen_t size = sizeof value;
    ::getsockopt(int(socket), level, option, &value, &size);
    return value;
}

// The server's end of a client's connection: the descriptor of this process whose peer is the
// client's own port (an IPv4 peer of a server on all interfaces shows as an IPv6 address).
static int acceptedDescriptorOf(const QTcpSocket &client)
{
    const QStringList descriptors = QDir(QStringLiteral("/proc/self/fd"))
                                        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : descriptors) {
        const int fd = name.toInt();
        sockaddr_storage peer {};
        socklen_t size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) != 0)
            continue;
        const in_port_t port = peer.ss_family == AF_INET6
            ? reinterpret_cast<const sockaddr_in6 &>(peer).sin6_port
            : reinterpret_cast<const sockaddr_in &>(peer).sin_port;
        if (ntohs(port) == client.localPort())
            return fd;
    }
    return -1;
}

// Accepted connections notice a vanished peer and send small lines at once.
void TestServerCore::clientSocketsAreSetUp()
{
    RelayServer relay;
    QVERIFY(relay.startListening(0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, relay.listeningPort());
    QTRY_COMPARE(relay.clientCount(), qsizetype(1));
    const int fd = acceptedDescriptorOf(client);
    QVERIFY(fd >= 0);
    QCOMPARE(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    QVERIFY(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE) <= 60);
    QCOMPARE(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
}

// While the server is busy, a burst of connects waits in the system's queue rather than having
// its handshakes dropped and retried a second later.
void TestServerCore::burstOfConnectsWaitsInTheQueue()
{
    RelayServer relay;
    QVERIFY(relay.startListening(0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(relay.listeningPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The relay's event loop does not run here: nothing is accepted while the connects go out.
    std::vector<pollfd> sockets;
    for (int i = 0; i < 200; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        sockets.push_back({ fd, POLLOUT, 0 });
    }
    QDeadlineTimer deadline(20000);
    int connected = 0;
    while (connected < int(sockets.size()) && !deadline.hasExpired()) {
        ::poll(sockets.data(), sockets.size(), 100);
        connected = int(std::count_if(sockets.cbegin(), sockets.cend(), [](const pollfd &socket) {
            return (socket.revents & POLLOUT) && intOption(socket.fd, SOL_SOCKET, SO_ERROR) == 0;
        }));
    }
    for (const pollfd &socket : sockets)
        ::close(socket.fd);
    QCOMPARE(connected, int(sockets.size()));
}

// Connections that wait to be accepted, from the relay's port; false when one did not connect.
static bool connectWaiting(
    quint16 port, int count, std::vector<int> &sockets, const QHostAddress &from = QHostAddress::LocalHost)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in source {};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(from.toIPv4Address());
    // Blocking connects: the system completes them without the relay accepting.
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0
            || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            return false;
        }
        sockets.push_back(fd);
    }
    return true;
}

// A storm of connects is accepted a bounded number at a time, so that the clients already there
// are served between the pieces.
void TestServerCore::acceptingLeavesTheTurnToOthers()
{
    RelayServer relay;
    QVERIFY(relay.startListening(0));
    std::vector<int> sockets;
    const int waiting = 3 * ClientAcceptor::MaxAcceptsPerTurn;
    QVERIFY(connectWaiting(relay.listeningPort(), waiting, sockets));
    QCoreApplication::processEvents();
    QVERIFY2(relay.clientCount() <= ClientAcceptor::MaxAcceptsPerTurn,
        qPrintable(QString::number(relay.clientCount())));
    QTRY_COMPARE(relay.clientCount(), qsizetype(waiting));
    for (const int fd : sockets)
        ::close(fd);
}

void TestServerCore::handshakeGivingWay_data()
{
    // At most four handshakes at once, two from one address, a grace of 1000 ms; one letter an
    // address, in the order the handshakes began, one every 100 ms from 0.
    QTest::addColumn<QString>("inProgress");
    QTest::addColumn<QList<int>>("ended"); // positions in inProgress
    QTest::addColumn<QChar>("newcomer");
    QTest::addColumn<int>("comesAtMs");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("givingWay"); // a position in inProgress, or -1 for none

    const QList<int> none;
    QTest::newRow("room left") << "ABC" << none << QChar('D') << 300 << false << -1;
    QTest::newRow("the address at its bound: its oldest")
        << "BAAC" << none << QChar('A') << 1100 << false << 1;
    QTest::newRow("the address at its bound, its oldest within the grace: the newcomer refused")
        << "BAAC" << none << QChar('A') << 1099 << true << -1;
    QTest::newRow("an ended one makes room for its address")
        << "AA" << QList<int> { 0 } << QChar('A') << 200 << false << -1;
    QTest::newRow("all taken: the oldest of the address holding most")
        << "BACA" << none << QChar('D') << 400 << false << 1;
    QTest::newRow("all taken, two addresses hold most: the older of them")
        << "BAAB" << none << QChar('C') << 400 << false << 0;
    QTest::newRow("all taken, one each: the oldest of all")
        << "ABCD" << none << QChar('E') << 400 << false << 0;
    QTest::newRow("all taken, the newcomer's address below its bound")
        << "BACA" << none << QChar('B') << 400 << false << 1;
}

// Which handshake in progress gives way to a newcomer, or whether the newcomer is refused: a crowd
// from one address takes only from itself, and a host with few handshakes keeps them while others
// hold many.
void TestServerCore::handshakeGivingWay()
{
    QFETCH(QString, inProgress);
    QFETCH(QList<int>, ended);
    QFETCH(QChar, newcomer);
    QFETCH(int, comesAtMs);
    QFETCH(bool, refused);
    QFETCH(int, givingWay);
    const auto addressOf = [](QChar letter) { return QHostAddress(quint32(0x7f000001 + letter.unicode())); };
    HandshakeRoster<int> roster(4, 2, 1000);
    for (int i = 0; i < inProgress.size(); ++i)
        roster.add(i, addressOf(inProgress.at(i)), 100 * i);
    for (const int position : ended)
        QVERIFY(roster.remove(position));
    const auto admission = roster.admit(addressOf(newcomer), comesAtMs);
    QCOMPARE(admission.refused, refused);
    QCOMPARE(admission.givingWay.value_or(-1), givingWay);
}

// Connections from one address that never shake hands hold at most that address's bound of
// handshakes: newcomers beyond it are refused at once while the address's oldest is young, and
// make it give way once it has run past the grace; another address still gets its handshake
// started. The crowd is logged when it begins and, with counts, when it is over; the failures of
// those still held are counted rather than each written.
void TestServerCore::handshakesBeyondTheBoundGiveWay()
{
    TestCertificates certificates;
    QVERIFY2(certificates.make(), qPrintable(certificates.error()));
    TlsFiles files;
    files.certificate = certificates.path(QStringLiteral("bridge.pem"));
    files.key = certificates.path(QStringLiteral("bridge.key"));
    QSslConfiguration configuration;
    QString error;
    QVERIFY2(ServerTls::configure(files, configuration, error), qPrintable(error));
    RelayServer relay;
    relay.setTls(configuration);
    QStringList entries;
    connect(
        &relay, &RelayServer::logEntry, this, [&entries](const QString &entry) { entries.append(entry); });
    QVERIFY(relay.startListening(0));
    const quint16 port = relay.listeningPort();
    const auto count = [&entries](const QString &pattern) {
        return int(entries.filter(QRegularExpression(pattern)).size());
    };

    std::vector<int> silent;
    const int bound = ClientAcceptor::MaxHandshakesPerAddress;
    const int extra = 5;
    QVERIFY(connectWaiting(port, bound + extra, silent));
    const auto closedByTheRelay = [&silent](size_t from, size_t to) {
        int closed = 0;
        for (size_t i = from; i < to; ++i) {
            char byte;
            closed += ::recv(silent[i], &byte, 1, MSG_DONTWAIT) == 0 ? 1 : 0;
        }
        return closed;
    };
    QTRY_COMPARE(closedByTheRelay(bound, bound + extra), extra);
    QCOMPARE(relay.handshakesInProgress(), qsizetype(bound));
    QCOMPARE(closedByTheRelay(0, bound), 0);
    QCOMPARE(
        count(QStringLiteral("^TLS handshakes crowded \\(%1 in progress, %1 of them from 127\\.0\\.0\\.1; ")
                  .arg(bound)),
        1);

    std::vector<int> elsewhere;
    QVERIFY(connectWaiting(port, 1, elsewhere, QHostAddress(QStringLiteral("127.0.0.2"))));
    QTRY_COMPARE(relay.handshakesInProgress(), qsizetype(bound + 1));

    // Newcomers from the crowd's address until its oldest gives way to one of them.
    int newcomers = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (closedByTheRelay(0, 1) == 1)
                return true;
            ++newcomers;
            return !connectWaiting(port, 1, silent);
        },
        3 * ClientAcceptor::HandshakeGraceMs));
    QCOMPARE(closedByTheRelay(0, 1), 1);
    QCOMPARE(relay.handshakesInProgress(), qsizetype(bound + 1));
    QCOMPARE(closedByTheRelay(1, bound), 0);
    QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("^TLS handshakes no longer crowded: 1 gave way to newer "
                                                   "connections and %1 newcomers were refused at once, the "
                                                   "last with 127\\.0\\.0\\.1:\\d+$")
                                        .arg(extra + newcomers - 1)),
        1, 3 * ClientAcceptor::HandshakeCrowdQuietMs);
    QCOMPARE(count(QStringLiteral("^TLS handshakes crowded")), 1);

    // Every failure is told, in full or in a count; a count comes at the end of its period.
    int held = 0;
    for (int &fd : silent) {
        char byte;
        if (::recv(fd, &byte, 1, MSG_DONTWAIT) != 0) {
            ::close(std::exchange(fd, -1));
            ++held;
        }
    }
    QCOMPARE(held, bound);
    QTRY_COMPARE(relay.handshakesInProgress(), qsizetype(1));
    static const QRegularExpression summary(
        QStringLiteral("^TLS handshakes failed: (\\d+) more in the last "));
    const auto told = [&] {
        int sum = count(QStringLiteral("^TLS handshake with 127\\.0\\.0\\.1:\\d+ failed: .+; disconnected$"));
        for (const QString &entry : std::as_const(entries))
            sum += summary.match(entry).captured(1).toInt();
        return sum;
    };
    QTRY_COMPARE_WITH_TIMEOUT(told(), bound, 3 * ClientAcceptor::HandshakeFailureReportMs);
    QVERIFY(count(QStringLiteral("^TLS handshake with ")) < bound / 2);
    for (const int fd : silent) {
        if (fd >= 0)
            ::close(fd);
    }
    ::close(elsewhere.front());
}

// "Test for system" gives the converter a pause to answer its probe; the event loop keeps relaying
// meanwhile. The pause's end is told when nobody answered, and the line must reach the device
// before it.
void TestServerCore::lineIsRelayedDuringTheProbesPause()
{
    TestPty converter;
    QVERIFY(converter.isOpen());
    RelayServer relay;
    relay.setSerialDevice(converter.slavePath());
    QVERIFY(relay.startListening(0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, relay.listeningPort());
    QTRY_COMPARE(relay.clientCount(), qsizetype(1));
    QStringList events;
    connect(&relay, &RelayServer::logEntry, this, [&events](const QString &entry) {
        if (entry.contains(QStringLiteral("no converter answered the probe")))
            events.append(QStringLiteral("pause over"));
    });
    const QByteArray line("#0x02 Get X\r\n");

    QVERIFY(relay.testForSystem());
    QVERIFY(relay.isProbing());
    client.write(line);
    QTRY_VERIFY(converter.received().contains(line));
    events.append(QStringLiteral("line relayed"));
    QTRY_COMPARE(events.size(), 2);
    QCOMPARE(events, (QStringList { QStringLiteral("line relayed"), QStringLiteral("pause over") }));
    QCOMPARE(converter.received(), "#?\n" + line);
}

// However much a client has queued while the server was busy, one turn takes a bounded piece of
// it: a client cannot take the memory or the turn.
void TestServerCore::clientIsReadInBoundedPieces()
{
    RelayServer relay;
    QVERIFY(relay.startListening(0));
    // An entry names the length of a chunk it shows cut; a short chunk of 'b's it shows whole.
    static const QRegularExpression chunkEntry(
        QStringLiteral("^Rx from Client\\d+ :(b*)(\\\\\\.\\.\\. \\((\\d+) bytes\\))?$"));
    qsizetype received = 0;
    qsizetype largest = 0;
    connect(&relay, &RelayServer::logEntry, this, [&](const QString &entry) {
        const QRegularExpressionMatch match = chunkEntry.match(entry);
        if (!match.hasMatch())
            return;
        const qsizetype length
            = match.hasCaptured(3) ? match.captured(3).toLongLong() : match.capturedLength(1);
        received += length;
        largest = qMax(largest, length);
    });
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(relay.listeningPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    QTRY_COMPARE(relay.clientCount(), qsizetype(1));

    // The relay's event loop does not run while the client fills the system's buffers.
    const QByteArray block(65536, 'b');
    qsizetype sent = 0;
    for (ssize_t count; (count = ::send(client, block.constData(), size_t(block.size()), MSG_DONTWAIT)) > 0;)
        sent += count;
    QVERIFY(sent > 2 * RelayClient::MaxReadPerTurn);
    QTRY_COMPARE_WITH_TIMEOUT(received, sent, 20000);
    ::close(client);
    QVERIFY2(largest <= RelayClient::MaxReadPerTurn, qPrintable(QString::number(largest)));
}

// A chunk goes straight to the driver only when nothing waits before it; what the driver cannot
// take, and everything behind it, waits in the gate in the order it came, up to a bound.
void TestServerCore::serialGateKeepsOrderAndBounds()
{
    using Outcome = SerialGate::Outcome;
    int pipe[2];
    QCOMPARE(::pipe2(pipe, O_NONBLOCK | O_CLOEXEC), 0);
    const auto drain = [reader = pipe[0]] {
        QByteArray bytes;
        char buffer[65536];
        for (ssize_t count; (count = ::read(reader, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, count);
        return bytes;
    };
    SerialGate gate;

    // Closed: dropped, nothing written.
    QCOMPARE(gate.write("#0x02 Get X\r\n").outcome, Outcome::Dropped);
    gate.open(pipe[1]);
    QCOMPARE(gate.write("#0x02 Get X\r\n").outcome, Outcome::Written);
    QCOMPARE(drain(), QByteArray("#0x02 Get X\r\n"));

    // A full driver takes part: the rest waits, the writer is woken once, and the next chunk waits
    // behind it even once the driver has room.
    const QByteArray large(4 * 65536 + 1, 'a');
    SerialGate::Result result = gate.write(large);
    QCOMPARE(result.outcome, Outcome::Queued);
    QVERIFY(result.wakeWriter);
    QByteArray arrived = drain();
    QVERIFY(!arrived.isEmpty() && arrived.size() < large.size());
    QCOMPARE(gate.waitingBytes(), large.size() - arrived.size());
    result = gate.write("next");
    QCOMPARE(result.outcome, Outcome::Queued);
    QVERIFY(!result.wakeWriter);
    while (gate.waitingBytes() > 0) {
        QCOMPARE(gate.writeWaiting(), 0);
        arrived += drain();
    }
    QCOMPARE(arrived, large + "next");

    // Beyond the bound, chunks are refused with what waits.
    const QByteArray block(SerialGate::MaxWaiting / 4, 'b');
    qint64 queued = 0;
    while ((result = gate.write(block)).outcome != Outcome::Refused)
        queued += result.outcome == Outcome::Queued ? block.size() : 0;
    QVERIFY(queued > SerialGate::MaxWaiting);
    QCOMPARE(result.waiting, gate.waitingBytes());
    gate.discardWaiting();
    drain();
    QCOMPARE(gate.write("straight").outcome, Outcome::Written);
    QCOMPARE(drain(), QByteArray("straight"));

    // Closed again before the port closes its descriptor: nothing more is written to it.
    gate.close();
    QCOMPARE(gate.write("late").outcome, Outcome::Dropped);
    QCOMPARE(drain(), QByteArray());
    ::close(pipe[0]);
    ::close(pipe[1]);
}

// The signal may arrive between a failed call and the read of its errno; the handler's own write
// must not change what that code reads, also when the write fails because the pipe is full.
void TestServerCore::signalHandlerKeepsErrno()
{
    SignalPipe signalPipe;
    QString error;
    QVERIFY2(signalPipe.install({ SIGUSR1 }, &error), qPrintable(error));
    QSignalSpy received(&signalPipe, &SignalPipe::signalled);
    // Nobody reads the pipe while it fills.
    for (int i = 0; i < 70000; ++i)
        std::raise(SIGUSR1);
    errno = EDOM;
    std::raise(SIGUSR1);
    QCOMPARE(errno, EDOM);
    QTRY_VERIFY(received.size() > 1000);
    QCOMPARE(received.constFirst().constFirst().toInt(), SIGUSR1);
}

void TestServerCore::allowedClients_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("empty list lets everyone in") << ""
                                                 << "203.0.113.9" << true;
    QTest::newRow("single address") << "192.168.1.20"
                                    << "192.168.1.20" << true;
    QTest::newRow("another address") << "192.168.1.20"
                                     << "192.168.1.21" << false;
    QTest::newRow("IPv4 range") << "10.0.0.0/8, 192.168.1.0/24"
                                << "192.168.1.77" << true;
    QTest::newRow("outside the ranges") << "10.0.0.0/8 192.168.1.0/24"
                                        << "192.168.2.1" << false;
    QTest::newRow("IPv4 peer on a dual-stack socket") << "127.0.0.0/8"
                                                      << "::ffff:127.0.0.1" << true;
    QTest::newRow("IPv6 address") << "::1"
                                  << "::1" << true;
    QTest::newRow("IPv6 range") << "fd00::/8"
                                << "fd12:3456::1" << true;
    QTest::newRow("IPv6 peer, IPv4 list") << "127.0.0.1"
                                          << "::1" << false;
    QTest::newRow("IPv4-mapped range") << "::ffff:10.0.0.0/104"
                                       << "10.1.2.3" << true;
    QTest::newRow("outside an IPv4-mapped range") << "::ffff:10.0.0.0/104"
                                                  << "11.0.0.1" << false;
    QTest::newRow("IPv4-mapped address") << "::ffff:10.0.0.7"
                                         << "10.0.0.7" << true;
    QTest::newRow("every IPv6 address") << "::/0"
                                        << "fd12::1" << true;
}

void TestServerCore::allowedClients()
{
    QFETCH(QString, list);
    QFETCH(QString, peer);
    QFETCH(bool, allowed);
    ClientFilter filter;
    QVERIFY2(filter.parse(list), qPrintable(filter.errorString()));
    QCOMPARE(filter.allows(QHostAddress(peer)), allowed);
}

void TestServerCore::refusedClientLists_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("entry");

    QTest::newRow("not an address") << "10.0.0.1, 10.0.0.300"
                                    << "10.0.0.300";
    QTest::newRow("prefix past 32 bits") << "10.0.0.0/33"
                                         << "10.0.0.0/33";
    QTest::newRow("NUL inside an entry")
        << QString::fromUtf8("10.0.0.1\0zz", 11) << QString::fromUtf8("10.0.0.1\0zz", 11);
    QTest::newRow("NUL inside a range")
        << QString::fromUtf8("1\0::/96", 7) << QString::fromUtf8("1\0::/96", 7);
}

// A list with one entry that is no address or range is refused whole, naming the entry.
void TestServerCore::refusedClientLists()
{
    QFETCH(QString, list);
    QFETCH(QString, entry);
    ClientFilter filter;
    QVERIFY(!filter.parse(list));
    QCOMPARE(filter.errorString(), QStringLiteral("\"%1\" is not an IP address or CIDR range").arg(entry));
    QVERIFY(filter.allowsEveryone());
}

QTEST_GUILESS_MAIN(TestServerCore)
#include "tst_servercore.moc"
