#include "server/logs/trafficlimiter.h"

TrafficLimiter::TrafficLimiter(QObject *parent)
    : QObject(parent)
{
    clock.start();
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &TrafficLimiter::timeUp);
    connect(&timerWakeUp, &ThreadWakeUp::woken, this, &TrafficLimiter::timerAsked);
}

void TrafficLimiter::setRate(int perSecond)
{
    timer.stop();
    const std::lock_guard lock(mutex);
    summaryDue = false;
    limit.reset();
    if (perSecond > 0)
        limit.emplace(perSecond);
}

bool TrafficLimiter::admit()
{
    std::unique_lock lock(mutex);
    if (!limit)
        return true;
    const qint64 now = clock.elapsed();
    const qint64 hiddenBefore = limit->takeHidden(now);
    const bool admitted = limit->admit(now);
    const bool startTimer = !admitted && !std::exchange(summaryDue, true);
    const int delay = int(qMax<qint64>(1, limit->windowEnd() - now));
    if (startTimer)
        timerDelay = delay;
    lock.unlock();
    if (hiddenBefore > 0)
        Q_EMIT hidden(hiddenBefore);
    // The timer is started on the event loop, which owns it: from a reader thread that is one
    // wake-up a second at most.
    if (startTimer) {
        if (std::this_thread::get_id() == eventLoopThread)
            timer.start(delay);
        else
            timerWakeUp.wake();
    }
    return admitted;
}

void TrafficLimiter::timerAsked()
{
    std::unique_lock lock(mutex);
    const int delay = timerDelay;
    lock.unlock();
    if (delay > 0 && !timer.isActive())
        timer.start(delay);
}

void TrafficLimiter::timeUp()
{
    std::unique_lock lock(mutex);
    if (!limit)
        return;
    const qint64 hiddenBefore = limit->takeHidden(clock.elapsed());
    // A timer that woke a little before the second ended tries again at its end.
    summaryDue = limit->isHiding();
    if (summaryDue)
        timer.start(int(qMax<qint64>(1, limit->windowEnd() - clock.elapsed())));
    lock.unlock();
    if (hiddenBefore > 0)
        Q_EMIT hidden(hiddenBefore);
}
