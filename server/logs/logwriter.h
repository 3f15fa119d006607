#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

// Writes log lines to a descriptor (standard output in headless mode) from a thread of its own, so
// that a log reader that does not read, or a slow journal, never holds up the relay. Lines wait in
// a bounded queue; when it is full they are dropped, and once there is room again one line
// "N log entries dropped" says how many.
class LogWriter {
public:
    static constexpr qsizetype MaxQueuedBytes = 1024 * 1024;
    // On destruction, what is still queued is written for at most this long.
    static constexpr int FinalWriteMs = 2000;
    // After writing, lines are gathered this long before the next write; a log that gets no line
    // for this long goes to sleep until the next one.
    static constexpr int GatherMs = 20;

    explicit LogWriter(int descriptor);
    ~LogWriter();
    LogWriter(const LogWriter &) = delete;
    LogWriter &operator=(const LogWriter &) = delete;

    // Queues one line (without its line end); never waits for the descriptor.
    void write(const QString &line);

private:
    void run();
    // Writes all of data unless the reader went away or, when stopping, time ran out.
    void writeOut(const QByteArray &data);

    const int descriptor;
    std::mutex mutex;
    std::condition_variable wake;
    QByteArray queued;
    qsizetype dropped = 0;
    bool stopping = false;
    bool sleeping = false; // waiting for a line with no time limit: a new line must wake it
    std::chrono::steady_clock::time_point giveUpAt;
    std::thread thread;
};
