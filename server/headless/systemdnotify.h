#pragma once

#include <QObject>
#include <QTimer>

// Tells systemd that the headless server is ready and, while its event loop turns, that it is
// alive, so that a unit with Type=notify and WatchdogSec= restarts a relay that stopped turning.
// Outside such a unit (no NOTIFY_SOCKET) every call does nothing.
class SystemdNotifier : public QObject {
public:
    explicit SystemdNotifier(QObject *parent = nullptr);

    // Call once the server listens: READY=1, and the watchdog's keep-alive from then on, at half
    // the interval systemd asks for.
    void notifyReady();

private:
    void notifyAlive();

    QTimer watchdogTimer;
};
