#include "server/serial/lineframer.h"

#include <utility>

QList<QByteArray> LineFramer::feed(QByteArrayView data)
{
    QList<QByteArray> packets;
    while (!data.isEmpty()) {
        if (dropping) {
            data = skipDropped(data);
            continue;
        }
        // The CR may have come in the previous chunk and its LF in this one.
        qsizetype lfIndex = -1;
        if (pending.endsWith('\r') && data.front() == '\n')
            lfIndex = 0;
        else if (const qsizetype crlf = data.indexOf(QByteArrayView("\r\n")); crlf >= 0)
            lfIndex = crlf + 1;

        const qsizetype room = MaxPacketSize - pending.size();
        const qsizetype wanted = lfIndex >= 0 ? lfIndex + 1 : data.size();
        if (wanted > room || (lfIndex < 0 && wanted == room)) {
            // The line is longer than a packet may be: all of it goes, through its CR LF. A CR
            // collected just before the bound may still be the one that ends it.
            ++droppedCount;
            droppedEndsWithCr = pending.endsWith('\r');
            pending.clear();
            dropping = true;
            continue;
        }
        pending.append(data.first(wanted));
        data = data.sliced(wanted);
        if (lfIndex >= 0) {
            packets.append(pending);
            pending.clear();
        }
    }
    return packets;
}

QByteArrayView LineFramer::skipDropped(QByteArrayView data)
{
    qsizetype end = -1;
    if (droppedEndsWithCr && data.front() == '\n')
        end = 1;
    else if (const qsizetype crlf = data.indexOf(QByteArrayView("\r\n")); crlf >= 0)
        end = crlf + 2;
    if (end < 0) {
        droppedEndsWithCr = data.back() == '\r';
        return {};
    }
    dropping = false;
    droppedEndsWithCr = false;
    return data.sliced(end);
}

void LineFramer::reset()
{
    pending.clear();
    dropping = false;
    droppedEndsWithCr = false;
}

int LineFramer::takeDroppedCount()
{
    return std::exchange(droppedCount, 0);
}
