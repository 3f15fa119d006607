/*
 * Lets another thread wake this object's event loop through an eventfd counter: wake() adds one,
 * and the notifier then calls take(), which emits woken().
 */
#include "common/threadwakeup.h"

#include <QSocketNotifier>

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

ThreadWakeUp::ThreadWakeUp(QObject *parent)
    : QObject(parent)
    , descriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (descriptor < 0)
        qFatal("ThreadWakeUp: no eventfd: %s", qPrintable(qt_error_string(errno)));
    notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &ThreadWakeUp::take);
}

ThreadWakeUp::~ThreadWakeUp()
{
    // The notifier must go before the descriptor it watches is closed.
    delete notifier;
    ::close(descriptor);
}

void ThreadWakeUp::wake()
{
    const std::uint64_t one = 1;
    // A full counter already wakes the event loop: nothing is lost when the write fails.
    [[maybe_unused]] const ssize_t written = ::write(descriptor, &one, sizeof one);
}

void ThreadWakeUp::take()
{
    std::uint64_t count = 0;
    // The read sets the counter back to zero, so three wakes before it give a single woken().
    if (::read(descriptor, &count, sizeof count) == sizeof count)
        Q_EMIT woken();
}
