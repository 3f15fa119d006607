#include "server/lineframer.h"

#include <utility>

QList<QByteArray> LineFramer::feed(QByteArrayView data)
{
    QList<QByteArray> packets;
    while (!data.isEmpty()) {
        // The CR may have come in the previous chunk and its LF in this one.
        qsizetype lfIndex = -1;
        if (pending.endsWith('\r') && data.front() == '\n')
            lfIndex = 0;
        else if (const qsizetype crlf = data.indexOf(QByteArrayView("\r\n")); crlf >= 0)
            lfIndex = crlf + 1;

        const qsizetype room = MaxPacketSize - pending.size();
        const qsizetype wanted = lfIndex >= 0 ? lfIndex + 1 : data.size();
        if (wanted > room || (lfIndex < 0 && wanted == room)) {
            // The packet reaches the limit without its CR LF: what was collected is lost.
            data = data.sliced(room);
            pending.clear();
            ++droppedCount;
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

void LineFramer::reset()
{
    pending.clear();
}

int LineFramer::takeDroppedCount()
{
    return std::exchange(droppedCount, 0);
}
