/*
 * Sends systemd its readiness message and, if a watchdog is set, starts the timer behind the
 * keep-alives; built without ZEL_HAVE_SYSTEMD, both methods have empty bodies.
 */
#include "server/headless/systemdnotify.h"

#ifdef ZEL_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

SystemdNotifier::SystemdNotifier(QObject *parent)
    : QObject(parent)
{
    connect(&watchdogTimer, &QTimer::timeout, this, &SystemdNotifier::notifyAlive);
}

void SystemdNotifier::notifyReady()
{
#ifdef ZEL_HAVE_SYSTEMD
    sd_notify(0, "READY=1");
    uint64_t watchdogMicroseconds = 0;
    // A 30 s watchdog gives 30000000 / 2000 = 15000 ms; qMax keeps a very short one from becoming
    // 0.
    if (sd_watchdog_enabled(0, &watchdogMicroseconds) > 0 && watchdogMicroseconds > 0) {
        // Half the interval leaves room for one late turn of the event loop.
        watchdogTimer.start(int(qMax<uint64_t>(1, watchdogMicroseconds / 2000)));
        notifyAlive();
    }
#endif
}

void SystemdNotifier::notifyAlive()
{
#ifdef ZEL_HAVE_SYSTEMD
    sd_notify(0, "WATCHDOG=1");
#endif
}
