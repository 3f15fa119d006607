#pragma once

#include <QAbstractEventDispatcher>
#include <QAtomicInt>

#include <sys/epoll.h>

#include <chrono>
#include <memory>
#include <unordered_map>
#include <vector>

// The headless server's event loop on Linux: every socket notifier sits in one epoll set, so that a
// wake-up is one system call however many clients are connected, and nothing is rebuilt between
// turns. Qt's own dispatchers poll every notifier's descriptor on every turn. Timers, posted events
// and wake-ups from other threads behave as in Qt's dispatchers; it serves the thread that makes it.
class EpollEventDispatcher : public QAbstractEventDispatcher {
    Q_OBJECT

public:
    explicit EpollEventDispatcher(QObject *parent = nullptr);
    ~EpollEventDispatcher() override;

    // False where the system could not make the epoll set or the wake-up descriptor.
    bool isValid() const { return epoll >= 0 && wakeDescriptor >= 0; }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;

private:
    using Clock = std::chrono::steady_clock;

    // The notifiers of one descriptor: epoll knows a descriptor once, with the events of all.
    struct Watch {
        int descriptor = -1;
        QSocketNotifier *notifiers[3] = {}; // by QSocketNotifier::Type: read, write, exception
        bool inEpoll = false;
    };
    struct Timer {
        int id;
        std::chrono::milliseconds interval;
        Qt::TimerType type;
        QObject *object;
        Clock::time_point due;
        bool firing = false; // its event is being delivered: a nested loop does not deliver it again
    };

    void updateWatch(std::unordered_map<int, std::unique_ptr<Watch>>::iterator entry);
    int waitTimeout(bool includeTimers) const;
    int activateNotifiers(const epoll_event *ready, int readyCount);
    int activateAlwaysReady();
    int activateTimers();
    void takeWakeUp();

    int epoll = -1;
    int wakeDescriptor = -1;
    QAtomicInt wakeUpPending;
    QAtomicInt interrupted;
    // Watches are owned here; epoll carries a pointer to them. One whose last notifier left during a
    // turn is kept until the turn ends, so that an event already read for it finds it empty.
    std::unordered_map<int, std::unique_ptr<Watch>> watches;
    std::vector<std::unique_ptr<Watch>> retiredWatches;
    // Descriptors epoll cannot watch (regular files): to poll() they are always ready, and so here.
    std::vector<Watch *> alwaysReady;
    std::vector<Timer> timers;
    int nesting = 0; // processEvents() calls running, an inner loop inside an outer one's handler
};
