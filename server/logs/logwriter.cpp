#include "server/logs/logwriter.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

// A write of at most this much to a pipe that polls writable does not block.
static constexpr qsizetype PieceSize = 4096;
static constexpr int PollMs = 100;

LogWriter::LogWriter(int descriptor)
    : descriptor(descriptor)
    , thread([this] { run(); })
{
}

LogWriter::~LogWriter()
{
    {
        const std::lock_guard lock(mutex);
        stopping = true;
        giveUpAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(FinalWriteMs);
    }
    wake.notify_one();
    thread.join();
}

void LogWriter::write(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    {
        const std::lock_guard lock(mutex);
        const bool wasEmpty = queued.isEmpty();
        if (dropped > 0) {
            const QByteArray notice = QByteArray::number(dropped) + " log entries dropped\n";
            if (queued.size() + notice.size() + bytes.size() > MaxQueuedBytes) {
                ++dropped;
                return;
            }
            queued.append(notice.constData(), notice.size());
            dropped = 0;
        }
        if (queued.size() + bytes.size() > MaxQueuedBytes) {
            ++dropped;
            return;
        }
        // Copied rather than shared: a block shared between this thread and the writer's would be
        // freed by whichever lets go last, under Qt's reference count, which ThreadSanitizer cannot
        // follow into Qt.
        queued.append(bytes.constData(), bytes.size());
        // The writer is woken only from its long sleep on an empty queue; while lines keep coming
        // it looks for them by itself, so the relay does not pay for a wake-up with every line.
        if (!wasEmpty || !sleeping)
            return;
    }
    wake.notify_one();
}

void LogWriter::run()
{
    std::unique_lock lock(mutex);
    for (;;) {
        if (queued.isEmpty()) {
            if (stopping)
                return;
            // Nothing came in the last moment: sleep until a line comes.
            sleeping = true;
            wake.wait(lock, [this] { return stopping || !queued.isEmpty(); });
            sleeping = false;
            continue;
        }
        // Everything still queued came before the entries that were dropped.
        QByteArray data = std::exchange(queued, {});
        if (dropped > 0)
            data += QByteArray::number(std::exchange(dropped, 0)) + " log entries dropped\n";
        lock.unlock();
        writeOut(data);
        lock.lock();
        // Lines that follow within a moment are gathered and written together.
        wake.wait_for(lock, std::chrono::milliseconds(GatherMs), [this] { return stopping; });
    }
}

void LogWriter::writeOut(const QByteArray &data)
{
    for (qsizetype at = 0; at < data.size();) {
        {
            const std::lock_guard lock(mutex);
            if (stopping && std::chrono::steady_clock::now() > giveUpAt)
                return;
        }
        pollfd out { descriptor, POLLOUT, 0 };
        if (::poll(&out, 1, PollMs) <= 0)
            continue;
        if (out.revents & (POLLERR | POLLNVAL))
            return;
        const ssize_t written
            = ::write(descriptor, data.constData() + at, size_t(qMin(PieceSize, data.size() - at)));
        if (written > 0)
            at += written;
        else if (written < 0 && errno != EAGAIN && errno != EINTR)
            return; // the reader went away: nothing can be written any more
    }
}
