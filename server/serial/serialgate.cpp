#include "server/serial/serialgate.h"

#include <cerrno>
#include <unistd.h>

void SerialGate::open(int newDescriptor)
{
    const std::lock_guard lock(mutex);
    descriptor = newDescriptor;
    waiting.clear();
    waitingStart = 0;
}

void SerialGate::close()
{
    const std::lock_guard lock(mutex);
    descriptor = -1;
    waiting.clear();
    waitingStart = 0;
}

void SerialGate::discardWaiting()
{
    const std::lock_guard lock(mutex);
    waiting.clear();
    waitingStart = 0;
}

qint64 SerialGate::waitingBytes() const
{
    const std::lock_guard lock(mutex);
    return waiting.size() - waitingStart;
}

int SerialGate::writeNow(QByteArrayView bytes, qsizetype &written)
{
    written = 0;
    // The descriptor does not block: a full driver takes part of the bytes or nothing.
    ssize_t result;
    do
        result = ::write(descriptor, bytes.data(), size_t(bytes.size()));
    while (result < 0 && errno == EINTR);
    if (result >= 0) {
        written = qsizetype(result);
        return 0;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
}

SerialGate::Result SerialGate::write(QByteArrayView chunk)
{
    const std::lock_guard lock(mutex);
    if (descriptor < 0)
        return { Outcome::Dropped };
    const qint64 alreadyWaiting = waiting.size() - waitingStart;
    if (alreadyWaiting > 0) {
        if (alreadyWaiting > MaxWaiting)
            return { Outcome::Refused, alreadyWaiting };
        waiting.append(chunk);
        return { Outcome::Queued };
    }
    qsizetype written = 0;
    // A failed write is not told here: the rest waits, and the event loop's writeWaiting() meets
    // the same failure and reports the device.
    writeNow(chunk, written);
    if (written == chunk.size())
        return { Outcome::Written };
    waiting = chunk.sliced(written).toByteArray();
    waitingStart = 0;
    return { Outcome::Queued, 0, true };
}

int SerialGate::writeWaiting()
{
    const std::lock_guard lock(mutex);
    if (descriptor < 0 || waitingStart == waiting.size())
        return 0;
    qsizetype written = 0;
    const int error = writeNow(QByteArrayView(waiting).sliced(waitingStart), written);
    waitingStart += written;
    if (waitingStart == waiting.size()) {
        waiting.clear();
        waitingStart = 0;
    } else if (waitingStart > MaxWaiting) {
        // The written front is let go now and then rather than after every write.
        waiting.remove(0, waitingStart);
        waitingStart = 0;
    }
    return error;
}
