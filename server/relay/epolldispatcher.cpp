#include "server/relay/epolldispatcher.h"
#include "server/relay/notypecheck.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

using namespace std::chrono;

// The events the functions marked NO_TYPE_CHECK deliver are made by them, so their type is never
// in doubt.

// The events that activate a notifier of each type, as poll() reports them to Qt's dispatchers:
// a hang-up or an error wakes every notifier of the descriptor, so that its owner sees it.
static constexpr uint32_t activatingEvents[3] = {
    EPOLLIN | EPOLLHUP | EPOLLERR, // QSocketNotifier::Read
    EPOLLOUT | EPOLLHUP | EPOLLERR, // QSocketNotifier::Write
    EPOLLPRI | EPOLLHUP | EPOLLERR, // QSocketNotifier::Exception
};
static constexpr uint32_t watchedEvents[3] = { EPOLLIN, EPOLLOUT, EPOLLPRI };

// Epoll's record of the wake-up descriptor: generation 0 belongs to no watch.
static constexpr uint64_t WakeUpRecord = 0;

static uint64_t epollRecord(int descriptor, quint32 generation)
{
    return uint64_t(generation) << 32 | uint32_t(descriptor);
}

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
    event.data.u64 = WakeUpRecord;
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
    const bool mayWait = flags.testFlag(QEventLoop::WaitForMoreEvents) && !interrupted.loadRelaxed()
        && (!includeNotifiers || alwaysReady.empty());
    if (mayWait)
        Q_EMIT aboutToBlock();
    if (interrupted.loadRelaxed())
        return false;
    const int timeout = mayWait ? waitTimeout(includeTimers) : 0;

    int handled = 0;
    if (includeNotifiers) {
        applyChanges();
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

int EpollEventDispatcher::activateNotifiers(const epoll_event *ready, int readyCount)
{
    int activated = 0;
    for (int i = 0; i < readyCount; ++i) {
        if (ready[i].data.u64 == WakeUpRecord) {
            takeWakeUp();
            continue;
        }
        activate(int(uint32_t(ready[i].data.u64)), quint32(ready[i].data.u64 >> 32), ready[i].events);
        ++activated;
    }
    return activated;
}

// A handler run before may have removed or replaced any notifier of the descriptor, or run an
// inner loop that changed the watches: each notifier is looked up just before it is activated.
NO_TYPE_CHECK void EpollEventDispatcher::activate(int descriptor, quint32 generation, uint32_t events)
{
    for (int type = 0; type < 3; ++type) {
        const auto watch = watches.find(descriptor);
        if (watch == watches.end() || watch->second.generation != generation)
            return;
        if (QSocketNotifier *notifier = watch->second.notifiers[type];
            notifier && (events & activatingEvents[type])) {
            QEvent event(QEvent::SockAct);
            QCoreApplication::sendEvent(notifier, &event);
        }
    }
}

int EpollEventDispatcher::activateAlwaysReady()
{
    // A copy: a handler may add or remove such descriptors.
    const std::vector<int> descriptors = alwaysReady;
    for (int descriptor : descriptors) {
        if (const auto watch = watches.find(descriptor); watch != watches.end())
            activate(descriptor, watch->second.generation, EPOLLIN | EPOLLOUT);
    }
    return int(descriptors.size());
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
    int activated = 0;
    for (const auto &[dueAt, id] : due) {
        auto timer = findTimer(id);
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
        if (timer = findTimer(id); timer != timers.end())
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
    Watch &watch = watches[descriptor];
    if (!watch.hasNotifiers()) {
        // New, or back after all its notifiers left: possibly another file under the same number.
        if (++lastGeneration == 0)
            ++lastGeneration;
        watch.generation = lastGeneration;
    }
    QSocketNotifier *&slot = watch.notifiers[notifier->type()];
    if (slot && slot != notifier)
        qWarning("QSocketNotifier: Multiple socket notifiers for same socket %d", descriptor);
    slot = notifier;
    markChanged(descriptor, watch);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    const int descriptor = int(notifier->socket());
    const auto watch = watches.find(descriptor);
    if (watch == watches.end() || watch->second.notifiers[notifier->type()] != notifier)
        return;
    watch->second.notifiers[notifier->type()] = nullptr;
    markChanged(descriptor, watch->second);
}

void EpollEventDispatcher::markChanged(int descriptor, Watch &watch)
{
    if (!std::exchange(watch.changed, true))
        changedDescriptors.push_back(descriptor);
}

void EpollEventDispatcher::applyChanges()
{
    if (changedDescriptors.empty())
        return;
    for (const int descriptor : std::exchange(changedDescriptors, {}))
        applyChange(descriptor);
}

// Tells epoll the events the descriptor's notifiers now want; a descriptor without notifiers
// leaves the set (a closed one has left it already).
void EpollEventDispatcher::applyChange(int descriptor)
{
    const auto entry = watches.find(descriptor);
    if (entry == watches.end())
        return;
    Watch &watch = entry->second;
    watch.changed = false;
    epoll_event event {};
    event.data.u64 = epollRecord(descriptor, watch.generation);
    for (int type = 0; type < 3; ++type) {
        if (watch.notifiers[type])
            event.events |= watchedEvents[type];
    }
    if (event.events == 0) {
        if (watch.inEpoll)
            ::epoll_ctl(epoll, EPOLL_CTL_DEL, descriptor, nullptr);
        if (watch.alwaysReady)
            std::erase(alwaysReady, descriptor);
        watches.erase(entry);
        return;
    }
    if (watch.alwaysReady || (watch.inEpoll == event.events && watch.inEpollGeneration == watch.generation))
        return;
    int result = ::epoll_ctl(epoll, watch.inEpoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, descriptor, &event);
    // Closing a descriptor takes it out of the set: a new file under the same number is added anew.
    if (result != 0 && errno == ENOENT)
        result = ::epoll_ctl(epoll, EPOLL_CTL_ADD, descriptor, &event);
    if (result == 0) {
        watch.inEpoll = event.events;
        watch.inEpollGeneration = watch.generation;
    } else if (errno == EPERM) {
        watch.alwaysReady = true;
        alwaysReady.push_back(descriptor);
    } else {
        qWarning("QSocketNotifier: cannot watch descriptor %d: %s", descriptor,
            qPrintable(qt_error_string(errno)));
    }
}

void EpollEventDispatcher::registerTimer(
    int timerId, qint64 interval, Qt::TimerType timerType, QObject *object)
{
    const milliseconds every(std::max<qint64>(interval, 0));
    timers.push_back(Timer { timerId, every, timerType, object, Clock::now() + every });
}

std::vector<EpollEventDispatcher::Timer>::iterator EpollEventDispatcher::findTimer(int timerId)
{
    return std::find_if(timers.begin(), timers.end(), [timerId](const Timer &t) { return t.id == timerId; });
}

bool EpollEventDispatcher::unregisterTimer(int timerId)
{
    const auto timer = findTimer(timerId);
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
    const auto timer = findTimer(timerId);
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
