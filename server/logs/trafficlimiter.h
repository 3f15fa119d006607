#pragma once

#include "common/threadwakeup.h"
#include "server/logs/serverlog.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <mutex>
#include <optional>
#include <thread>

// The rate limit of the traffic log, asked by the event loop and by the clients' reader threads
// alike: at most a given number of traffic entries a second are written, the rest are counted and
// their number is told once the second has ended, also when no entry follows.
class TrafficLimiter : public QObject {
    Q_OBJECT

public:
    explicit TrafficLimiter(QObject *parent = nullptr);

    // On the event loop. 0 lets every entry through.
    void setRate(int perSecond);
    // On any thread: true when an entry made now is written. What the past second hid is told
    // (hidden()) before this returns, so that it comes before anything of the new second.
    bool admit();

Q_SIGNALS:
    // On the thread that noticed the end of the second.
    void hidden(qint64 entries);

private:
    void timeUp();
    void timerAsked();

    std::mutex mutex; // guards limit, summaryDue and timerDelay
    std::optional<ServerLog::TrafficLimit> limit;
    bool summaryDue = false; // the timer runs or is on its way to run
    int timerDelay = 0; // for the timer a reader thread asked for
    const std::thread::id eventLoopThread = std::this_thread::get_id();
    ThreadWakeUp timerWakeUp; // a reader thread asks for the timer
    QElapsedTimer clock;
    QTimer timer; // the event loop's
};
