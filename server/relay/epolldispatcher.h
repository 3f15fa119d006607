#pragma once

#include <QAbstractEventDispatcher>
#include <QAtomicInt>

#include <sys/epoll.h>

#include <chrono>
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
    // Epoll's record names the watch by descriptor and generation; a descriptor whose notifiers all
    // left and came back (perhaps for another file under the same number) starts a new generation,
    // so that an event read for the old one is not taken for the new.
    struct Watch {
        quint32 generation = 0;
        QSocketNotifier *notifiers[3] = {}; // by QSocketNotifier::Type: read, write, exception
        uint32_t inEpoll = 0; // the events epoll has for it now; 0: not in the set
        quint32 inEpollGeneration = 0;
        bool changed = false; // waits in changedDescriptors
        bool alwaysReady = false; // a regular file, which epoll cannot watch
        bool hasNotifiers() const { return notifiers[0] || notifiers[1] || notifiers[2]; }
    };
    struct Timer {
        int id;
        std::chrono::milliseconds interval;
        Qt::TimerType type;
        QObject *object;
        Clock::time_point due;
        bool firing = false; // its event is being delivered: a nested loop does not deliver it again
    };

    void markChanged(int descriptor, Watch &watch);
    void applyChanges();
    void applyChange(int descriptor);
    int waitTimeout(bool includeTimers) const;
    int activateNotifiers(const epoll_event *ready, int readyCount);
    void activate(int descriptor, quint32 generation, uint32_t events);
    int activateAlwaysReady();
    int activateTimers();
    std::vector<Timer>::iterator findTimer(int timerId);
    void takeWakeUp();

    int epoll = -1;
    int wakeDescriptor = -1;
    QAtomicInt wakeUpPending;
    QAtomicInt interrupted;
    std::unordered_map<int, Watch> watches;
    quint32 lastGeneration = 0;
    // Notifiers are switched on and off often (a socket's write notifier with every write): epoll
    // hears of the changes just before the next wait, and not of those that undid each other.
    std::vector<int> changedDescriptors;
    // Descriptors epoll cannot watch: to poll() they are always ready, and so they are here.
    std::vector<int> alwaysReady;
    std::vector<Timer> timers;
};
