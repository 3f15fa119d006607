#pragma once

#include <QByteArray>
#include <QList>

// One piece of what a bridge sent, as the client hands it on: a complete reply, or the news that
// a reply was too long to use and was dropped.
struct AssembledReply {
    QByteArray bytes; // the reply; for one too long, only its first ReplyAssembler::TooLongHeadBytes
    qint64 tooLongBytes = 0; // > 0: the reply was too long and dropped, and this counts it whole

    bool isTooLong() const { return tooLongBytes > 0; }
    bool operator==(const AssembledReply &) const = default;
};

// Cuts the bytes of one connection into complete replies: whole lines up to their CR LF. The
// greeting, which has no line end, goes on as soon as it has arrived. Lines that arrived together
// go on together, as far as MaxReplyBytes allows. Any other text without a line end is held until
// flush(), which the owner calls once it has been quiet for a moment or the connection has ended,
// so that nothing is held forever.
//
// A reply is never longer than MaxReplyBytes: the bytes of a longer one are dropped as they arrive,
// up to its line end (a CR LF split between two takes included) or the next flush(), and it is
// reported as too long instead of handed on, so that a peer can make the client neither hold nor
// log unbounded text, and a cut reply is never read as a whole one. The largest reply a full bus
// gives (127 panels named) is about 2 KiB.
//
// Which replies come out depends on how the bytes were cut into takes (lines that arrive together
// go on together); what comes out between two flushes does not: the same bytes, the same replies
// dropped.
class ReplyAssembler {
public:
    static constexpr qsizetype MaxReplyBytes = 4096; // CR LF included
    static constexpr qsizetype TooLongHeadBytes = 64; // what the log shows of a reply too long
    static inline const QByteArray Greeting = QByteArrayLiteral("Zelmora Control Client Connected");

    // The replies and drops that `bytes` completes, in the order they were sent.
    QList<AssembledReply> take(const QByteArray &bytes);
    // Ends the reply too long being dropped, then hands on the text held without a line end.
    QList<AssembledReply> flush();
    // Bytes are held or a reply too long is being dropped: a flush() would hand something on.
    bool isHolding() const { return !held_.isEmpty() || tooLongBytes_ > 0; }
    // Forgets everything: a new connection starts.
    void clear();

private:
    QByteArray releaseCompleteReplies(QList<AssembledReply> &out);
    QByteArray dropTooLongReply(const QByteArray &bytes, QList<AssembledReply> &out);
    AssembledReply endTooLongReply();

    QByteArray held_; // received bytes not yet handed on
    qint64 tooLongBytes_ = 0; // > 0 while the bytes of a reply too long are being dropped
    QByteArray tooLongHead_;
    bool tooLongEndsInCR_ = false; // its last dropped byte may be the CR of its line end
};
