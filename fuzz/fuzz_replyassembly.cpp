// The client's reply assembly (client/core/replyassembler.cpp) on whatever a bridge sends, in
// whatever pieces TCP delivers it, with the quiet moments that hand held text on. The input is
// cut by FuzzSupport::piecesOf; the high half of its first byte, when not 0, puts a quiet moment
// (a flush) after every that many pieces, and the input always ends with one.
//
// Checked: every byte is handed on once and in order, or counted in exactly one reply too long;
// no reply is empty or longer than the bound; a reply is a whole line, lines that arrived
// together, or the greeting alone, unless a quiet moment handed it on; a reply too long ends at its own
// line end past the bound (so it never swallows the next line), or was ended by a quiet moment
// once it had filled the bound, and its head is its first bytes. And the cutting changes only
// where replies are split, never which bytes are handed on or dropped: the same bytes taken whole
// between the same quiet moments give the same replies and drops, once neighbouring replies are
// joined.

#include "client/core/replyassembler.h"
#include "fuzz/fuzzsupport.h"

namespace {

struct Output {
    AssembledReply reply;
    bool flushed = false; // handed on by a quiet moment
};

void append(QList<Output> &outputs, const QList<AssembledReply> &replies, bool flushed)
{
    for (const AssembledReply &reply : replies)
        outputs.append(Output { reply, flushed });
}

// Neighbouring replies joined, so that two cuttings of the same bytes compare.
QList<AssembledReply> joined(const QList<Output> &outputs)
{
    QList<AssembledReply> result;
    for (const Output &output : outputs) {
        if (!output.reply.isTooLong() && !result.isEmpty() && !result.constLast().isTooLong())
            result.last().bytes += output.reply.bytes;
        else
            result.append(output.reply);
    }
    return result;
}

void checkAccounting(const QByteArray &sent, const QList<Output> &outputs)
{
    constexpr qsizetype Bound = ReplyAssembler::MaxReplyBytes;
    qsizetype at = 0;
    for (const Output &output : outputs) {
        const AssembledReply &reply = output.reply;
        if (reply.isTooLong()) {
            FUZZ_CHECK(reply.tooLongBytes >= Bound && at + reply.tooLongBytes <= sent.size());
            const QByteArray dropped = sent.mid(at, reply.tooLongBytes);
            FUZZ_CHECK(reply.bytes == dropped.left(ReplyAssembler::TooLongHeadBytes));
            // A line too long ends with its CR LF past the bound; text that filled the bound
            // without a line end is ended by the quiet moment.
            const qsizetype lineEnd = dropped.indexOf("\r\n");
            FUZZ_CHECK(
                (lineEnd == dropped.size() - 2 && dropped.size() > Bound) || (lineEnd < 0 && output.flushed));
            at += reply.tooLongBytes;
        } else {
            FUZZ_CHECK(!reply.bytes.isEmpty() && reply.bytes.size() <= Bound);
            FUZZ_CHECK(sent.mid(at, reply.bytes.size()) == reply.bytes);
            FUZZ_CHECK(
                reply.bytes.endsWith("\r\n") || reply.bytes == ReplyAssembler::Greeting || output.flushed);
            // The greeting goes on alone the moment it is complete.
            FUZZ_CHECK(
                !reply.bytes.startsWith(ReplyAssembler::Greeting) || reply.bytes == ReplyAssembler::Greeting);
            at += reply.bytes.size();
        }
    }
    FUZZ_CHECK(at == sent.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int flushEvery = size > 0 ? data[0] >> 4 : 0;
    const QList<QByteArray> pieces = FuzzSupport::piecesOf(QByteArrayView(data, qsizetype(size)));

    ReplyAssembler cut;
    ReplyAssembler whole;
    QList<Output> cutOutputs;
    QList<Output> wholeOutputs;
    QByteArray sent;
    QByteArray sinceFlush;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        append(cutOutputs, cut.take(pieces[i]), false);
        sent += pieces[i];
        sinceFlush += pieces[i];
        const bool last = i + 1 == pieces.size();
        if (last || (flushEvery > 0 && (i + 1) % flushEvery == 0)) {
            const bool holding = cut.isHolding();
            const QList<AssembledReply> flushed = cut.flush();
            FUZZ_CHECK(holding == !flushed.isEmpty());
            append(cutOutputs, flushed, true);
            append(wholeOutputs, whole.take(sinceFlush), false);
            append(wholeOutputs, whole.flush(), true);
            sinceFlush.clear();
        }
    }
    FUZZ_CHECK(!cut.isHolding() && !whole.isHolding());

    checkAccounting(sent, cutOutputs);
    checkAccounting(sent, wholeOutputs);
    FUZZ_CHECK(joined(cutOutputs) == joined(wholeOutputs));
    return 0;
}
