#include "server/serialgate.h"

#include <cerrno>
#include <unistd.h>

void SerialGate::open(int newDescriptor)
{
    const std::lock_guard lock(mutex);
    descriptor = newDescriptor;
    portQueued = 0;
}

void SerialGate::close()
{
    const std::lock_guard lock(mutex);
    descriptor = -1;
}

void SerialGate::setPortQueued(qint64 bytes)
{
    const std::lock_guard lock(mutex);
    portQueued = bytes;
}

void SerialGate::takenOver(qsizetype bytes)
{
    const std::lock_guard lock(mutex);
    handedOver = qMax<qint64>(0, handedOver - bytes);
}

SerialGate::Result SerialGate::write(QByteArrayView chunk)
{
    const std::lock_guard lock(mutex);
    if (descriptor < 0)
        return { Outcome::Dropped };
    // Bytes of this or another client wait in the event loop or the port: this chunk goes behind them.
    if (portQueued > 0 || handedOver > 0) {
        if (portQueued + handedOver > MaxWaiting)
            return { Outcome::Refused, 0, portQueued + handedOver };
        handedOver += chunk.size();
        return { Outcome::HandOver };
    }
    // The descriptor does not block: a full driver takes part of the chunk or nothing.
    ssize_t result;
    do
        result = ::write(descriptor, chunk.data(), size_t(chunk.size()));
    while (result < 0 && errno == EINTR);
    const qsizetype written = result > 0 ? qsizetype(result) : 0;
    if (written == chunk.size())
        return { Outcome::Written, written };
    // The rest, or the whole chunk after a failed write, goes through the port, which reports a
    // device that failed.
    handedOver += chunk.size() - written;
    return { Outcome::HandOver, written };
}
