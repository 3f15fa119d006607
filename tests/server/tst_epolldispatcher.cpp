#include "server/relay/epolldispatcher.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

// The headless server's event loop, run here as this test's own: everything Qt builds on a
// dispatcher (notifiers, timers, posted events, wake-ups from other threads, inner loops) has to
// behave as it does on Qt's own.
class TestEpollDispatcher : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void notifiersFireForTheirEvents();
    void notifierRemovedInTheSameTurnIsNotActivated();
    void regularFileIsAlwaysReady();
    void timersKeepTheirRhythmAndStop();
    void otherThreadsWakeTheLoop();
    void innerLoopInAHandler();
};

// A connected pair of local stream sockets, closed at the end.
struct SocketPair {
    int ends[2] = { -1, -1 };
    SocketPair() { QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0); }
    ~SocketPair()
    {
        for (int end : ends) {
            if (end >= 0)
                ::close(end);
        }
    }
    void send(int end) const { QCOMPARE(::write(ends[end], "x", 1), 1); }
    // Reads what waits; false at the end of the stream.
    bool drain(int end) const
    {
        char buffer[64];
        ssize_t count;
        while ((count = ::read(ends[end], buffer, sizeof buffer)) > 0) { }
        return count != 0;
    }
};

// "Nothing happened" is shown by a marker passing alone. A byte sent through a pair of its own is
// heard in the turn that serves every descriptor ready before it, as epoll reports all of them in
// one wait; once it has been heard, a handler that was due on such a descriptor has run.
struct Marker {
    explicit Marker(QObject *context)
    {
        QObject::connect(&notifier, &QSocketNotifier::activated, context, [this] {
            ++heard;
            pair.drain(0);
        });
    }
    // True once a byte sent now has been heard.
    bool passes()
    {
        const int before = heard;
        pair.send(1);
        return QTest::qWaitFor([&] { return heard > before; });
    }

    SocketPair pair;
    QSocketNotifier notifier { pair.ends[0], QSocketNotifier::Read };
    int heard = 0;
};

void TestEpollDispatcher::initTestCase()
{
    QVERIFY(qobject_cast<EpollEventDispatcher *>(QAbstractEventDispatcher::instance()));
}

// Read, write and a peer's hang-up each reach the notifiers that wait for them, and a disabled
// notifier hears nothing.
void TestEpollDispatcher::notifiersFireForTheirEvents()
{
    SocketPair pair;
    int reads = 0;
    int writes = 0;
    QSocketNotifier readable(pair.ends[0], QSocketNotifier::Read);
    QSocketNotifier writable(pair.ends[0], QSocketNotifier::Write);
    bool ended = false;
    connect(&readable, &QSocketNotifier::activated, this, [&] {
        ++reads;
        if (!pair.drain(0)) {
            ended = true;
            readable.setEnabled(false);
        }
    });
    connect(&writable, &QSocketNotifier::activated, this, [&] {
        ++writes;
        writable.setEnabled(false);
    });

    QTRY_COMPARE(writes, 1);
    QCOMPARE(reads, 0);
    pair.send(1);
    QTRY_COMPARE(reads, 1);

    readable.setEnabled(false);
    pair.send(1);
    Marker marker(this);
    QVERIFY(marker.passes());
    QCOMPARE(reads, 1);
    readable.setEnabled(true);
    QTRY_COMPARE(reads, 2);

    // A hang-up wakes the reader, which then reads the end of the stream.
    ::close(std::exchange(pair.ends[1], -1));
    QTRY_VERIFY(ended);
    QCOMPARE(reads, 3);
}

// Two descriptors are ready in one turn; the first one's handler removes the second one's
// notifier, closes its descriptor and opens another under the same number. Neither the removed
// notifier nor the newcomer may hear the old descriptor's event.
void TestEpollDispatcher::notifierRemovedInTheSameTurnIsNotActivated()
{
    {
        auto first = std::make_unique<SocketPair>();
        auto second = std::make_unique<SocketPair>();
        auto firstNotifier = std::make_unique<QSocketNotifier>(first->ends[0], QSocketNotifier::Read);
        auto secondNotifier = std::make_unique<QSocketNotifier>(second->ends[0], QSocketNotifier::Read);
        std::unique_ptr<SocketPair> newcomer;
        std::unique_ptr<QSocketNotifier> newcomerNotifier;
        int firstCalls = 0;
        int secondCalls = 0;
        int newcomerCalls = 0;
        // Whichever of the two comes first takes the other away.
        auto takeAway = [&](std::unique_ptr<SocketPair> &pair, std::unique_ptr<QSocketNotifier> &notifier) {
            const int number = pair->ends[0];
            notifier.reset();
            pair.reset();
            newcomer = std::make_unique<SocketPair>();
            QCOMPARE(newcomer->ends[0], number);
            newcomerNotifier = std::make_unique<QSocketNotifier>(newcomer->ends[0], QSocketNotifier::Read);
            connect(newcomerNotifier.get(), &QSocketNotifier::activated, this, [&] {
                ++newcomerCalls;
                newcomer->drain(0);
            });
        };
        connect(firstNotifier.get(), &QSocketNotifier::activated, this, [&] {
            ++firstCalls;
            first->drain(0);
            if (second)
                takeAway(second, secondNotifier);
        });
        connect(secondNotifier.get(), &QSocketNotifier::activated, this, [&] {
            ++secondCalls;
            second->drain(0);
            if (first)
                takeAway(first, firstNotifier);
        });
        Marker marker(this);
        first->send(1);
        second->send(1);
        QTRY_COMPARE(firstCalls + secondCalls, 1);
        QVERIFY(marker.passes()); // a turn after, in which a stale event would show
        QCOMPARE(firstCalls + secondCalls, 1);
        QCOMPARE(newcomerCalls, 0);
        newcomer->send(1);
        QTRY_COMPARE(newcomerCalls, 1);
    }
}

// Epoll cannot watch a regular file; to poll() such a file is always ready, and a notifier on one
// fires as it would with Qt's own dispatchers.
void TestEpollDispatcher::regularFileIsAlwaysReady()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    int calls = 0;
    QSocketNotifier notifier(file.handle(), QSocketNotifier::Read);
    connect(&notifier, &QSocketNotifier::activated, this, [&] {
        if (++calls == 3)
            notifier.setEnabled(false);
    });
    QTRY_COMPARE(calls, 3);
    Marker marker(this);
    QVERIFY(marker.passes());
    QCOMPARE(calls, 3);
}

void TestEpollDispatcher::timersKeepTheirRhythmAndStop()
{
    // A repeating timer is never early: its n-th shot comes n intervals after the start or later
    // (a busy machine makes it late, and a late timer skips what it missed).
    QTimer repeating;
    repeating.setTimerType(Qt::PreciseTimer);
    repeating.setInterval(20);
    QElapsedTimer clock;
    std::vector<qint64> firedAt;
    connect(&repeating, &QTimer::timeout, this, [&] { firedAt.push_back(clock.elapsed()); });
    // A single shot fires once; a zero timer fires on every turn until stopped.
    int singleShots = 0;
    QTimer::singleShot(30, this, [&] { ++singleShots; });
    QTimer zero;
    int zeroCalls = 0;
    connect(&zero, &QTimer::timeout, this, [&] {
        if (++zeroCalls == 100)
            zero.stop();
    });
    // Of two timers due in the same turn, the one stopped by the other's handler is not delivered.
    QTimer first;
    QTimer second;
    int deliveries = 0;
    for (QTimer *timer : { &first, &second }) {
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [&] {
            ++deliveries;
            first.stop();
            second.stop();
        });
    }

    clock.start();
    repeating.start();
    zero.start(0);
    first.start(50);
    second.start(50);
    QVERIFY(repeating.remainingTime() > 0 && repeating.remainingTime() <= 20);
    QTRY_VERIFY(firedAt.size() >= 6 && singleShots > 0 && zeroCalls >= 100 && deliveries > 0);
    repeating.stop();
    // Timers are served in the order they are due. A marker timer due later than any of them would
    // next be (the stopped repeating one within 20 ms, a second single shot 30 ms after the first,
    // the stopped zero timer at once) passes alone only if none of them came.
    bool markerFired = false;
    QTimer::singleShot(40, Qt::PreciseTimer, this, [&] { markerFired = true; });
    QTRY_VERIFY(markerFired);

    QCOMPARE(singleShots, 1);
    QCOMPARE(zeroCalls, 100);
    QCOMPARE(deliveries, 1);
    for (size_t i = 0; i < firedAt.size(); ++i)
        QVERIFY2(firedAt[i] >= qint64(20 * (i + 1)),
            qPrintable(QStringLiteral("shot %1 at %2 ms").arg(i).arg(firedAt[i])));
    QVERIFY(repeating.remainingTime() == -1);
}

// A loop asleep with nothing to wait for wakes for an event posted from another thread, and
// QEventLoop::exit() from another thread ends it.
void TestEpollDispatcher::otherThreadsWakeTheLoop()
{
    QEventLoop loop;
    bool delivered = false;
    std::unique_ptr<QThread> poster(QThread::create([&] {
        QThread::msleep(50);
        QMetaObject::invokeMethod(
            this, [&] { delivered = true; }, Qt::QueuedConnection);
        QThread::msleep(50);
        loop.exit(7);
    }));
    poster->start();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(loop.exec(), 7);
    QVERIFY(delivered);
    QVERIFY(clock.elapsed() < 5000);
    poster->wait();

    // deleteLater from a handler is carried out once the loop turns again.
    QPointer<QObject> doomed = new QObject;
    QTimer::singleShot(0, doomed, [&] { doomed->deleteLater(); });
    QTRY_VERIFY(doomed.isNull());
}

// A handler that runs an inner loop (a modal wait) gets its timers and notifiers served there,
// and the outer loop goes on after it without delivering anything twice.
void TestEpollDispatcher::innerLoopInAHandler()
{
    SocketPair outer;
    SocketPair inner;
    int outerCalls = 0;
    int innerCalls = 0;
    int timerCalls = 0;
    QSocketNotifier innerNotifier(inner.ends[0], QSocketNotifier::Read);
    connect(&innerNotifier, &QSocketNotifier::activated, this, [&] {
        ++innerCalls;
        inner.drain(0);
    });
    QSocketNotifier outerNotifier(outer.ends[0], QSocketNotifier::Read);
    connect(&outerNotifier, &QSocketNotifier::activated, this, [&] {
        ++outerCalls;
        outer.drain(0);
        inner.send(1);
        QEventLoop nested;
        QTimer::singleShot(20, &nested, [&] {
            ++timerCalls;
            nested.quit();
        });
        nested.exec();
    });
    outer.send(1);
    QTRY_COMPARE(timerCalls, 1);
    QCOMPARE(outerCalls, 1);
    QCOMPARE(innerCalls, 1);
    Marker marker(this);
    QVERIFY(marker.passes());
    QCOMPARE(outerCalls, 1);
    QCOMPARE(innerCalls, 1);
}

int main(int argc, char *argv[])
{
    QCoreApplication::setEventDispatcher(new EpollEventDispatcher);
    QCoreApplication app(argc, argv);
    TestEpollDispatcher test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_epolldispatcher.moc"
