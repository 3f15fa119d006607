#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <mutex>

// The way from a client's reader thread to the serial device. A chunk goes to the driver on the
// thread that read it, in the same moment, without waking the event loop; the event loop, which owns
// the port, opens and closes the gate with the port and takes over whatever cannot go straight
// through: the rest of a chunk the driver had no room for, and every chunk while the port holds
// bytes of its own, so that a client's bytes reach the device in the order it sent them.
class SerialGate {
public:
    // Client bytes waiting for the driver (in the port's queue or on their way to it) beyond which
    // further chunks are refused, so that a client far faster than the line cannot fill the
    // server's memory.
    static constexpr qint64 MaxWaiting = 1024 * 1024;

    enum class Outcome {
        Written, // all of it went to the driver
        Dropped, // the port is not open: nothing goes anywhere
        HandOver, // what was not written must go to the event loop, which queues it in the port
        Refused, // too much already waits for the driver
    };
    struct Result {
        Outcome outcome;
        qsizetype written = 0;
        qint64 waiting = 0; // with Refused: the bytes waiting for the driver
    };

    // Called on the event loop, which owns the port and its descriptor. close() returns once no
    // write to the descriptor is in progress, so the port may close it then.
    void open(int descriptor);
    void close();
    // The bytes the port holds, which it writes by itself once the driver has room: until it is
    // empty, chunks go through the event loop behind them.
    void setPortQueued(qint64 bytes);
    // A rest handed over has been dealt with (queued in the port, or dropped).
    void takenOver(qsizetype bytes);

    // Called on a reader thread. With HandOver, the rest after `written` must be handed to the
    // event loop, which calls takenOver() for it.
    Result write(QByteArrayView chunk);

private:
    mutable std::mutex mutex;
    int descriptor = -1;
    qint64 portQueued = 0;
    qint64 handedOver = 0; // bytes handed to the event loop and not yet taken over
};
