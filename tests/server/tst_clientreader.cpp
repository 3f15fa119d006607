// Plain clients under the headless server's event loop, each read by a thread of its own or, where
// it has none, by the loop.
#include "server/relay/epolldispatcher.h"
#include "server/relay/relayclient.h"
#include "server/relay/relayserver.h"
#include "testpty.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

// A plain client on one end of a socket pair; the test is the peer on the other.
struct ClientPair {
    ClientPair()
    {
        int pair[2];
        valid = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0;
        // The client takes a non-blocking descriptor; the peer's writes wait for the reader, which
        // on a busy machine may fall behind a burst of small writes.
        valid = valid && ::fcntl(pair[0], F_SETFL, O_NONBLOCK) == 0;
        peer = pair[1];
        client = std::make_unique<PlainClient>(pair[0], set, QStringLiteral("peer"), nullptr);
    }
    ~ClientPair()
    {
        client.reset();
        ::close(peer);
    }

    bool valid = false;
    int peer = -1;
    PlainClientSet set;
    std::unique_ptr<PlainClient> client;
};

// What a reader thread hands over, and on which threads.
struct Heard {
    void add(QByteArrayView chunk)
    {
        const std::lock_guard lock(mutex);
        bytes += chunk;
        onEventLoop = onEventLoop || QThread::currentThread() == QCoreApplication::instance()->thread();
        sigset_t blocked;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
        signalsBlocked = signalsBlocked && ::sigismember(&blocked, SIGTERM) == 1;
    }
    QByteArray received()
    {
        const std::lock_guard lock(mutex);
        return bytes;
    }

    std::mutex mutex;
    QByteArray bytes;
    bool onEventLoop = false;
    bool signalsBlocked = true; // signals are the event loop's, never a reader's
};

// Another client of the set, read by a thread of its own, whose peer leaves at once. Its end
// reaches the event loop the way every client's end does, so once it has been told, any end of
// another client that was on its way has been told as well.
static bool anotherClientsEndIsTold(PlainClientSet &set)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    PlainClient marker(ends[0], set, QStringLiteral("marker"), nullptr);
    QSignalSpy closed(&marker, &RelayClient::closed);
    const bool reading = marker.readOnOwnThread([](QByteArrayView) {});
    ::close(ends[1]);
    return reading && QTest::qWaitFor([&closed] { return closed.size() == 1; });
}

// Whether a thread of this process waits in read() on the descriptor, as the system reports its
// system call and first argument.
static bool threadBlockedInRead(int descriptor)
{
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile call(tasks + u'/' + task + QStringLiteral("/syscall"));
        if (!call.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = call.readAll().simplified().split(' ');
        if (fields.size() > 1 && fields[0] == QByteArray::number(SYS_read)
            && fields[1] == "0x" + QByteArray::number(descriptor, 16))
            return true;
    }
    return false;
}

class TestClientReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void chunksArriveInOrderOffTheEventLoop();
    void peerLeavingEndsTheClientOnce();
    void closingStopsABlockedReader();
    void unreadOutputNeverBlocksTheEventLoop();
    void chunksReachTheDeviceWholeWhileItStalls();
    void outputWaitsForRoomWhileTheLoopReads();
    void clientsBeyondTheThreadsAreReadByTheLoop();
};

void TestClientReader::chunksArriveInOrderOffTheEventLoop()
{
    ClientPair pair;
    QVERIFY(pair.valid);
    Heard heard;
    QVERIFY(pair.client->readOnOwnThread([&heard](QByteArrayView chunk) { heard.add(chunk); }));
    // Reading is the thread's alone: a second reader is refused.
    QVERIFY(!pair.client->readOnOwnThread([](QByteArrayView) {}));

    QByteArray sent;
    for (int i = 0; i < 2000; ++i) {
        const QByteArray line = "#0x02 Set X:1=" + QByteArray::number(i) + "\r\n";
        QCOMPARE(::write(pair.peer, line.constData(), size_t(line.size())), ssize_t(line.size()));
        sent += line;
    }
    // No turn of the event loop is needed for the chunks to arrive.
    QElapsedTimer waited;
    waited.start();
    while (heard.received().size() < sent.size() && waited.elapsed() < 5000)
        QThread::msleep(1);
    QCOMPARE(heard.received(), sent);
    QVERIFY(!heard.onEventLoop);
    QVERIFY(heard.signalsBlocked);
}

void TestClientReader::peerLeavingEndsTheClientOnce()
{
    ClientPair pair;
    QVERIFY(pair.valid);
    Heard heard;
    QSignalSpy closed(pair.client.get(), &RelayClient::closed);
    QSignalSpy failed(pair.client.get(), &RelayClient::failed);
    QVERIFY(pair.client->readOnOwnThread([&heard](QByteArrayView chunk) { heard.add(chunk); }));

    QCOMPARE(::write(pair.peer, "last words\r\n", 12), ssize_t(12));
    ::shutdown(pair.peer, SHUT_WR);
    QTRY_COMPARE(closed.size(), 1);
    QCOMPARE(heard.received(), QByteArray("last words\r\n"));
    QVERIFY(!pair.client->isOpen());
    QVERIFY(failed.isEmpty());
    QVERIFY(anotherClientsEndIsTold(pair.set));
    QCOMPARE(closed.size(), 1); // no second end followed
}

void TestClientReader::closingStopsABlockedReader()
{
    ClientPair pair;
    QVERIFY(pair.valid);
    Heard heard;
    QSignalSpy closed(pair.client.get(), &RelayClient::closed);
    QVERIFY(pair.client->readOnOwnThread([&heard](QByteArrayView chunk) { heard.add(chunk); }));
    QTRY_VERIFY(threadBlockedInRead(int(pair.client->handle())));

    QElapsedTimer closing;
    closing.start();
    pair.client->close();
    QVERIFY2(closing.elapsed() < 1000, qPrintable(QString::number(closing.elapsed())));
    QVERIFY(!pair.client->isOpen());
    // The peer sees the end at once.
    char byte;
    QTRY_COMPARE(::read(pair.peer, &byte, 1), ssize_t(0));
    QCOMPARE(heard.received(), QByteArray());
    QVERIFY(closed.isEmpty()); // close() says nothing
}

// The descriptor blocks while the thread reads it; output to a peer that does not read must still
// never hold up the event loop.
void TestClientReader::unreadOutputNeverBlocksTheEventLoop()
{
    ClientPair pair;
    QVERIFY(pair.valid);
    QVERIFY(pair.client->readOnOwnThread([](QByteArrayView) {}));

    const QByteArray output(4 * 1024 * 1024, 'r');
    QElapsedTimer flushing;
    flushing.start();
    pair.client->queue(output);
    pair.client->flush();
    QVERIFY2(flushing.elapsed() < 1000, qPrintable(QString::number(flushing.elapsed())));
    QVERIFY(pair.client->unsentBytes() > 0);
}

// A relay listening on a free port, its device a pseudo-terminal the test plays the converter on.
struct RelayOnPty {
    bool start()
    {
        if (!converter.isOpen())
            return false;
        relay.setSerialDevice(converter.slavePath());
        return relay.testForSystem() && relay.startListening(0);
    }

    TestPty converter;
    RelayServer relay;
};

// A blocking client socket connected to the relay, read by a thread of the relay's.
static int connectedClient(quint16 port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Several clients' reader threads write to the device at once while the converter stops reading
// and starts again: the driver then takes some chunks in part, and what waits must go out in the
// order the relay took it, each chunk whole. One client's chunk split by another's is a command
// the converter can neither read nor answer.
void TestClientReader::chunksReachTheDeviceWholeWhileItStalls()
{
    RelayOnPty bridge;
    QVERIFY(bridge.start());
    TestPty &converter = bridge.converter;
    RelayServer &relay = bridge.relay;
    constexpr int ClientCount = 4;
    constexpr int Rounds = 12;
    constexpr int LinesPerRound = 150;
    std::vector<int> clients;
    for (int i = 0; i < ClientCount; ++i) {
        clients.push_back(connectedClient(relay.listeningPort()));
        QVERIFY(clients.back() >= 0);
    }
    QTRY_COMPARE(relay.clientCount(), qsizetype(ClientCount));
    QTRY_VERIFY(converter.received().startsWith("#?"));
    converter.clearReceived();

    // Each line says whose it is and where it stands; the padding makes the driver fill soon.
    const auto lineOf = [](int client, int number) {
        return QByteArray("#0x7E Get C") + QByteArray::number(client) + 'N'
            + QByteArray::number(number).rightJustified(5, '0') + QByteArray(60, 'p') + "\r\n";
    };
    qsizetype sent = 0;
    int number = 0;
    for (int round = 0; round < Rounds; ++round) {
        converter.pauseReading(true);
        for (int line = 0; line < LinesPerRound; ++line, ++number) {
            for (int client = 0; client < ClientCount; ++client) {
                const QByteArray bytes = lineOf(client, number);
                QCOMPARE(::write(clients[size_t(client)], bytes.constData(), size_t(bytes.size())),
                    ssize_t(bytes.size()));
                sent += bytes.size();
            }
        }
        converter.pauseReading(false);
        QTRY_COMPARE_WITH_TIMEOUT(converter.received().size(), sent, 30000);
    }

    const QList<QByteArray> lines = converter.received().split('\n');
    std::vector<int> next(ClientCount, 0);
    for (const QByteArray &line : lines.first(lines.size() - 1)) {
        const QByteArray whole = line + '\n';
        const int client = line.mid(11, 1).toInt();
        QVERIFY2(client >= 0 && client < ClientCount && whole == lineOf(client, next[size_t(client)]),
            whole.constData());
        ++next[size_t(client)];
    }
    for (const int fd : clients)
        ::close(fd);
}

// Without a reader thread the event loop reads the client. Output the system has no room for
// waits in the client and goes out, in order, once the peer reads; the peer's own line is read
// meanwhile.
void TestClientReader::outputWaitsForRoomWhileTheLoopReads()
{
    int pair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    const int small = 4096;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    PlainClientSet set;
    QVERIFY(set.isValid());
    PlainClient client(pair[0], set, QStringLiteral("peer"), nullptr);
    QByteArray heard;
    connect(&client, &RelayClient::chunkReceived, this, [&heard](QByteArrayView chunk) { heard += chunk; });

    QByteArray output;
    for (int i = 0; output.size() < 256 * 1024; ++i)
        output += "#0x02 Ret X:1=" + QByteArray::number(i) + "\r\n";
    client.queue(output);
    client.flush();
    QVERIFY(client.unsentBytes() > 0);

    QCOMPARE(::write(pair[1], "#0x02 Get X\r\n", 13), ssize_t(13));
    QTRY_COMPARE(heard, QByteArray("#0x02 Get X\r\n"));

    QByteArray arrived;
    const auto readByPeer = [&arrived, peer = pair[1]] {
        char buffer[65536];
        for (ssize_t count; (count = ::read(peer, buffer, sizeof buffer)) > 0;)
            arrived.append(buffer, count);
        return arrived.size();
    };
    QTRY_COMPARE(readByPeer(), output.size());
    QVERIFY(arrived == output);
    QCOMPARE(client.unsentBytes(), 0);
    ::close(pair[1]);
}

// The threads of this process, as the system counts them.
static int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Only the first clients get reader threads; the rest are read by the event loop, and every
// client's line reaches the device either way. A thread freed by a client that leaves goes to the
// next client that comes.
void TestClientReader::clientsBeyondTheThreadsAreReadByTheLoop()
{
    RelayOnPty bridge;
    QVERIFY(bridge.start());
    TestPty &converter = bridge.converter;
    RelayServer &relay = bridge.relay;
    QTRY_VERIFY(converter.received().startsWith("#?"));
    converter.clearReceived();
    const int threadsBefore = threadCount();

    constexpr int ClientCount = RelayServer::MaxReaderThreads + 3;
    std::vector<int> clients;
    for (int i = 0; i < ClientCount; ++i) {
        clients.push_back(connectedClient(relay.listeningPort()));
        QVERIFY(clients.back() >= 0);
    }
    QTRY_COMPARE(relay.clientCount(), qsizetype(ClientCount));
    QCOMPARE(threadCount() - threadsBefore, RelayServer::MaxReaderThreads);

    QByteArray expected;
    for (int i = 0; i < ClientCount; ++i) {
        const QByteArray line = "#0x02 Get C" + QByteArray::number(i) + "\r\n";
        QCOMPARE(::write(clients[size_t(i)], line.constData(), size_t(line.size())), ssize_t(line.size()));
        expected += line;
        // One at a time: the order at the device is the order they were sent.
        QTRY_COMPARE(converter.received(), expected);
    }

    ::close(clients.front());
    QTRY_COMPARE(relay.clientCount(), qsizetype(ClientCount - 1));
    QTRY_COMPARE(threadCount() - threadsBefore, RelayServer::MaxReaderThreads - 1);
    clients.front() = connectedClient(relay.listeningPort());
    QTRY_COMPARE(relay.clientCount(), qsizetype(ClientCount));
    QCOMPARE(threadCount() - threadsBefore, RelayServer::MaxReaderThreads);
    for (const int fd : clients)
        ::close(fd);
}

int main(int argc, char *argv[])
{
    QCoreApplication::setEventDispatcher(new EpollEventDispatcher);
    QCoreApplication app(argc, argv);
    TestClientReader test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_clientreader.moc"
