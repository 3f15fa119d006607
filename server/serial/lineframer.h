#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// Cuts the converter's byte stream into packets that end with CR LF (the CR LF stays in the
// packet). A lone CR or LF does not end a packet. A packet holds at most MaxPacketSize bytes, its
// CR LF included: a longer line is dropped whole, through its CR LF, wherever the bound falls in
// it, so that none of its bytes reach a client as a line of their own and the next line is whole.
class LineFramer {
public:
    static constexpr qsizetype MaxPacketSize = 16384;

    // Returns the packets completed by these bytes, in order.
    QList<QByteArray> feed(QByteArrayView data);
    // Forgets a partly collected or partly dropped packet.
    void reset();

    // Bytes held for the packet being collected (none while an over-long line is being dropped).
    qsizetype pendingSize() const { return pending.size(); }
    // How many over-long lines were dropped since the last call; a line counts when the bound is
    // reached.
    int takeDroppedCount();

private:
    // Skips the rest of an over-long line; returns what follows its CR LF.
    QByteArrayView skipDropped(QByteArrayView data);

    QByteArray pending;
    bool dropping = false; // inside an over-long line, until its CR LF
    bool droppedEndsWithCr = false; // its last byte so far was a CR, whose LF may come next
    int droppedCount = 0;
};
