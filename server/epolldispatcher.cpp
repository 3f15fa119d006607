#include "server/epolldispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

using namespace std::chrono;

// The sanitizers' type check (debug builds) looks at an object's memory through a pipe it opens;
// once the server has used up its descriptors it cannot, and reports a fault that is not there.
// The events these functions deliver are made by them, so their type is never in doubt.
#if defined(__GNUC__)
#define NO_TYPE_CHECK __attribute__((no_sanitize("vptr")))
#else
#define NO_TYPE_CHECK
#endif

// The events that activate a notifier of each type, as poll() reports them to Qt's dispatchers:
// a hang-up or an error wakes every notifier of the descriptor, so that its owner sees it.
static constexpr uint32_t activatingEvents[3] = {
    EPOLLIN | EPOLLHUP | EPOLLERR, // QSocketNotifier::Read
    EPOLLOUT | EPOLLHUP | EPOLLERR, // QSocketNotifier::Write
    EPOLLPRI | EPOLLHUP | EPOLLERR, // QSocketNotifier::Exception
};
static constexpr uint32_t watchedEvents[3] = { EPOLLIN, EPOLLOUT, EPOLLPRI };

// Whole milliseconds from now until a point, rounded up: a loop woken early would only turn again.
static int millisecondsUntil(steady_clock::time_point due, steady_clock::time_point now)
{
    if (due <= now)
        return 0;
    const auto left = ceil<milliseconds>(due - now).count();
    return int(std::min<decltype(left)>(left, INT32_MAX));
}

EpollEventDispatcher::EpollEventDispatcher(QObject *parent)
    : QAbstractEventDispatcher(parent)
    , epoll(::epoll_create1(EPOLL_CLOEXEC))
    , wakeDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!isValid())
        return;
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.ptr = nullptr; // the wake-up descriptor is the one without a watch
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, wakeDescriptor, &event) != 0) {
        ::close(wakeDescriptor);
        wakeDescriptor = -1;
    }
}

EpollEventDispatcher::~EpollEventDispatcher()
{
    if (epoll >= 0)
        ::close(epoll);
    if (wakeDescriptor >= 0)
        ::close(wakeDescriptor);
}

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    interrupted.storeRelaxed(0);
    Q_EMIT awake();
    QCoreApplication::sendPostedEvents();

    const bool includeNotifiers = !flags.testFlag(QEventLoop::ExcludeSocketNotifiers);
    const bool includeTimers = !flags.testFlag(QEventLoop::X11ExcludeTimers);
    bool mayWait = flags.testFlag(QEventLoop::WaitForMoreEvents) && !interrupted.loadRelaxed()
        && (!includeNotifiers || alwaysReady.empty());
    if (mayWait)
        Q_EMIT aboutToBlock();
    if (interrupted.loadRelaxed())
        return false;
    const int timeout = mayWait ? waitTimeout(includeTimers) : 0;

    ++nesting;
    int handled = 0;
    if (includeNotifiers) {
        // On the stack: a handler may run an inner loop, whose turns must not overwrite these.
        std::array<epoll_event, 256> ready;
        int count;
        do
            count = ::epoll_wait(epoll, ready.data(), int(ready.size()), timeout);
        while (count < 0 && errno == EINTR);
        handled += activateNotifiers(ready.data(), count);
        handled += activateAlwaysReady();
    } else {
        // Only a wake-up or a timer may end this wait: the notifiers' descriptors stay unread.
        pollfd wake { wakeDescriptor, POLLIN, 0 };
        if (::poll(&wake, 1, timeout) > 0)
            takeWakeUp();
    }
    if (includeTimers)
        handled += activateTimers();
    if (--nesting == 0)
        retiredWatches.clear();
    return handled > 0;
}

// Milliseconds until the next timer is due; -1 (no limit) without timers.
int EpollEventDispatcher::waitTimeout(bool includeTimers) const
{
    if (!includeTimers || timers.empty())
        return -1;
    const auto next = std::min_element(
        timers.begin(), timers.end(), [](const Timer &a, const Timer &b) { return a.due < b.due; });
    return millisecondsUntil(next->due, Clock::now());
}

NO_TYPE_CHECK int EpollEventDispatcher::activateNotifiers(const epoll_event *ready, int readyCount)
{
    int activated = 0;
    for (int i = 0; i < readyCount; ++i) {
        auto *watch = static_cast<Watch *>(ready[i].data.ptr);
        if (!watch) {
            takeWakeUp();
            continue;
        }
        // A handler run before may have removed any notifier of this descriptor: each is looked up
        // just before it is activated.
        for (int type = 0; type < 3; ++type) {
            QSocketNotifier *notifier = watch->notifiers[type];
            if (notifier && (ready[i].events & activatingEvents[type])) {
                QEvent event(QEvent::SockAct);
                QCoreApplication::sendEvent(notifier, &event);
                ++activated;
            }
        }
    }
    return activated;
}

NO_TYPE_CHECK int EpollEventDispatcher::activateAlwaysReady()
{
    int activated = 0;
    // A copy: a handler may add or remove such descriptors. A removed one stays alive until the
    // turn ends, without notifiers.
    const std::vector<Watch *> watchesNow = alwaysReady;
    for (Watch *watch : watchesNow) {
        for (int type = 0; type < 3; ++type) {
            if (QSocketNotifier *notifier = watch->notifiers[type]) {
                QEvent event(QEvent::SockAct);
                QCoreApplication::sendEvent(notifier, &event);
                ++activated;
            }
        }
    }
    return activated;
}

// Delivers each timer that is due now once, in the order they fall due. A timer whose event is
// being delivered is left to that delivery by an inner loop.
NO_TYPE_CHECK int EpollEventDispatcher::activateTimers()
{
    if (timers.empty())
        return 0;
    const Clock::time_point now = Clock::now();
    std::vector<std::pair<Clock::time_point, int>> due;
    for (const Timer &timer : timers) {
        if (timer.due <= now && !timer.firing)
            due.emplace_back(timer.due, timer.id);
    }
    std::sort(due.begin(), due.end());
    const auto find = [this](int id) {
        return std::find_if(
            timers.begin(), timers.end(), [id](const Timer &timer) { return timer.id == id; });
    };
    int activated = 0;
    for (const auto &[dueAt, id] : due) {
        auto timer = find(id);
        if (timer == timers.end() || timer->firing)
            continue; // stopped by a handler before it
        // The next time is counted from this one, so that a timer keeps its rhythm; one that fell
        // behind skips what it missed instead of firing several times at once.
        timer->due += timer->interval;
        if (timer->due < now)
            timer->due = now + timer->interval;
        timer->firing = true;
        QObject *object = timer->object;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        ++activated;
        if (timer = find(id); timer != timers.end())
            timer->firing = false;
    }
    return activated;
}

void EpollEventDispatcher::takeWakeUp()
{
    eventfd_t count;
    ::eventfd_read(wakeDescriptor, &count);
    wakeUpPending.storeRelease(0);
}

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier *notifier)
{
    const int descriptor = int(notifier->socket());
    auto entry = watches.find(descriptor);
    if (entry == watches.end()) {
        auto watch = std::make_unique<Watch>();
        watch->descriptor = descriptor;
        entry = watches.emplace(descriptor, std::move(watch)).first;
    }
    QSocketNotifier *&slot = entry->second->notifiers[notifier->type()];
    if (slot && slot != notifier)
        qWarning("QSocketNotifier: Multiple socket notifiers for same socket %d", descriptor);
    slot = notifier;
    updateWatch(entry);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    const auto entry = watches.find(int(notifier->socket()));
    if (entry == watches.end() || entry->second->notifiers[notifier->type()] != notifier)
        return;
    entry->second->notifiers[notifier->type()] = nullptr;
    updateWatch(entry);
}

// Tells epoll the events the descriptor's notifiers now want; a descriptor without notifiers
// leaves the set.
void EpollEventDispatcher::updateWatch(std::unordered_map<int, std::unique_ptr<Watch>>::iterator entry)
{
    Watch &watch = *entry->second;
    epoll_event event {};
    event.data.ptr = &watch;
    for (int type = 0; type < 3; ++type) {
        if (watch.notifiers[type])
            event.events |= watchedEvents[type];
    }
    const auto ready = std::find(alwaysReady.begin(), alwaysReady.end(), &watch);
    if (event.events == 0) {
        // The descriptor may be closed already, which took it out of the set.
        if (watch.inEpoll)
            ::epoll_ctl(epoll, EPOLL_CTL_DEL, watch.descriptor, nullptr);
        if (ready != alwaysReady.end())
            alwaysReady.erase(ready);
        retiredWatches.push_back(std::move(entry->second));
        watches.erase(entry);
        return;
    }
    if (ready != alwaysReady.end())
        return;
    int result = ::epoll_ctl(epoll, watch.inEpoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, watch.descriptor, &event);
    // Closing a descriptor takes it out of the set: a new one under the same number is added anew.
    if (result != 0 && errno == ENOENT)
        result = ::epoll_ctl(epoll, EPOLL_CTL_ADD, watch.descriptor, &event);
    if (result == 0)
        watch.inEpoll = true;
    else if (errno == EPERM)
        alwaysReady.push_back(&watch);
    else
        qWarning("QSocketNotifier: cannot watch descriptor %d: %s", watch.descriptor,
            qPrintable(qt_error_string(errno)));
}

void EpollEventDispatcher::registerTimer(
    int timerId, qint64 interval, Qt::TimerType timerType, QObject *object)
{
    const milliseconds every(std::max<qint64>(interval, 0));
    timers.push_back(Timer { timerId, every, timerType, object, Clock::now() + every });
}

bool EpollEventDispatcher::unregisterTimer(int timerId)
{
    const auto timer
        = std::find_if(timers.begin(), timers.end(), [timerId](const Timer &t) { return t.id == timerId; });
    if (timer == timers.end())
        return false;
    timers.erase(timer);
    return true;
}

bool EpollEventDispatcher::unregisterTimers(QObject *object)
{
    return std::erase_if(timers, [object](const Timer &t) { return t.object == object; }) > 0;
}

QList<QAbstractEventDispatcher::TimerInfo> EpollEventDispatcher::registeredTimers(QObject *object) const
{
    QList<TimerInfo> found;
    for (const Timer &timer : timers) {
        if (timer.object == object)
            found.append(TimerInfo(timer.id, int(timer.interval.count()), timer.type));
    }
    return found;
}

int EpollEventDispatcher::remainingTime(int timerId)
{
    const auto timer
        = std::find_if(timers.begin(), timers.end(), [timerId](const Timer &t) { return t.id == timerId; });
    return timer == timers.end() ? -1 : millisecondsUntil(timer->due, Clock::now());
}

// Called from any thread, for instance when an event is posted to this one.
void EpollEventDispatcher::wakeUp()
{
    if (wakeUpPending.testAndSetAcquire(0, 1))
        ::eventfd_write(wakeDescriptor, 1);
}

void EpollEventDispatcher::interrupt()
{
    interrupted.storeRelaxed(1);
    wakeUp();
}
