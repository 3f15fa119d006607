// Plain clients under the headless server's event loop, where each is read by a thread of its own.
#include "server/epolldispatcher.h"
#include "server/relayclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <sys/socket.h>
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

class TestClientReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void chunksArriveInOrderOffTheEventLoop();
    void peerLeavingEndsTheClientOnce();
    void closingStopsABlockedReader();
    void unreadOutputNeverBlocksTheEventLoop();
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
    QTest::qWait(50); // no second end follows
    QCOMPARE(closed.size(), 1);
}

void TestClientReader::closingStopsABlockedReader()
{
    ClientPair pair;
    QVERIFY(pair.valid);
    Heard heard;
    QSignalSpy closed(pair.client.get(), &RelayClient::closed);
    QVERIFY(pair.client->readOnOwnThread([&heard](QByteArrayView chunk) { heard.add(chunk); }));
    QTest::qWait(20); // the thread is in read() by now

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

int main(int argc, char *argv[])
{
    QCoreApplication::setEventDispatcher(new EpollEventDispatcher);
    QCoreApplication app(argc, argv);
    TestClientReader test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_clientreader.moc"
