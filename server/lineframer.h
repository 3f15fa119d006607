#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// Cuts the converter's byte stream into packets that end with CR LF (the CR LF stays in the
// packet). A lone CR or LF does not end a packet. A packet holds at most MaxPacketSize bytes: when
// that many have been collected without a CR LF they are dropped and collection starts again.
class LineFramer {
public:
    static constexpr qsizetype MaxPacketSize = 16384;

    // Returns the packets completed by these bytes, in order.
    QList<QByteArray> feed(QByteArrayView data);
    // Forgets a partly collected packet.
    void reset();

    qsizetype pendingSize() const { return pending.size(); }
    // How many overlong packets were dropped since the last call.
    int takeDroppedCount();

private:
    QByteArray pending;
    int droppedCount = 0;
};
