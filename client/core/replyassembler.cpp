#include "client/core/replyassembler.h"

#include <QByteArrayView>

#include <algorithm>
#include <utility>

QList<AssembledReply> ReplyAssembler::take(const QByteArray &bytes)
{
    QList<AssembledReply> out;
    QByteArray rest = bytes;
    while (!rest.isEmpty()) {
        if (tooLongBytes_ > 0) {
            rest = dropTooLongReply(rest, out);
        } else {
            held_ += rest;
            rest = releaseCompleteReplies(out);
        }
    }
    return out;
}

QList<AssembledReply> ReplyAssembler::flush()
{
    QList<AssembledReply> out;
    if (tooLongBytes_ > 0)
        out.append(endTooLongReply());
    if (!held_.isEmpty())
        out.append(AssembledReply { std::exchange(held_, {}) });
    return out;
}

void ReplyAssembler::clear()
{
    held_.clear();
    tooLongBytes_ = 0;
    tooLongHead_.clear();
    tooLongEndsInCR_ = false;
}

// Hands on every complete reply in held_. When held_ starts with a reply that cannot end within
// MaxReplyBytes, its dropping starts and the bytes after its first MaxReplyBytes are returned for
// dropTooLongReply.
QByteArray ReplyAssembler::releaseCompleteReplies(QList<AssembledReply> &out)
{
    for (;;) {
        qsizetype length = 0;
        if (held_.startsWith(Greeting)) {
            length = Greeting.size();
        } else {
            // The lines that arrived together go on together, as far as the bound allows.
            const QByteArrayView head = QByteArrayView(held_).first(std::min(held_.size(), MaxReplyBytes));
            const qsizetype lineEnd = head.lastIndexOf(QByteArrayView("\r\n"));
            if (lineEnd >= 0)
                length = lineEnd + 2;
            else if (held_.size() >= MaxReplyBytes)
                break; // too long: its line end, if it has come, lies past the bound
            else
                return {};
        }
        out.append(AssembledReply { held_.left(length) });
        held_.remove(0, length);
    }
    tooLongHead_ = held_.left(TooLongHeadBytes);
    tooLongBytes_ = MaxReplyBytes;
    tooLongEndsInCR_ = held_.at(MaxReplyBytes - 1) == '\r';
    const QByteArray rest = held_.mid(MaxReplyBytes);
    held_.clear();
    return rest;
}

// Drops the bytes of a reply too long up to its line end and returns what follows that.
QByteArray ReplyAssembler::dropTooLongReply(const QByteArray &bytes, QList<AssembledReply> &out)
{
    qsizetype end = -1;
    if (tooLongEndsInCR_ && bytes.startsWith('\n'))
        end = 1;
    else if (const qsizetype lineEnd = bytes.indexOf(QByteArrayView("\r\n")); lineEnd >= 0)
        end = lineEnd + 2;
    if (end < 0) {
        tooLongBytes_ += bytes.size();
        tooLongEndsInCR_ = bytes.endsWith('\r');
        return {};
    }
    tooLongBytes_ += end;
    out.append(endTooLongReply());
    return bytes.mid(end);
}

AssembledReply ReplyAssembler::endTooLongReply()
{
    return AssembledReply { std::exchange(tooLongHead_, {}), std::exchange(tooLongBytes_, 0) };
}
