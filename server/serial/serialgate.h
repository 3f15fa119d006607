#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <mutex>

// The one writer of the serial device. Every client chunk, whichever thread read it, is written
// here: straight to the driver when nothing waits before it, else queued behind what waits, in the
// same step that decides it, so that each chunk reaches the device whole and in the order the
// gate took it. The event loop, which owns the port, opens and closes the gate with it and writes
// what waits once the driver has room.
class SerialGate {
public:
    // Client bytes waiting for the driver beyond which further chunks are refused, so that a client
    // far faster than the line cannot fill the server's memory.
    static constexpr qint64 MaxWaiting = 1024 * 1024;

    enum class Outcome {
        Written, // all of it went to the driver
        Queued, // all or part of it waits for the driver
        Dropped, // the port is not open: nothing goes anywhere
        Refused, // too much already waits for the driver
    };
    struct Result {
        Outcome outcome;
        qint64 waiting = 0; // with Refused: the bytes waiting for the driver
        // The first bytes to wait: the event loop must be told to write them when there is room.
        bool wakeWriter = false;
    };

    // Called on the event loop, which owns the port and its descriptor. close() returns once no
    // write to the descriptor is in progress, so the port may close it then; what waits is dropped.
    void open(int descriptor);
    void close();
    // Drops what waits (the probe starts from a clean line).
    void discardWaiting();
    // Writes as much of what waits as the driver takes. Returns the errno of a failed write, 0
    // otherwise.
    int writeWaiting();
    qint64 waitingBytes() const;

    // Called on any thread: a reader thread, or the event loop for the clients it reads.
    Result write(QByteArrayView chunk);

private:
    // With the mutex held: writes what the driver takes now; the errno of a failure, 0 otherwise.
    int writeNow(QByteArrayView bytes, qsizetype &written);

    mutable std::mutex mutex;
    int descriptor = -1;
    QByteArray waiting;
    qsizetype waitingStart = 0; // bytes at the front of `waiting` already written
};
