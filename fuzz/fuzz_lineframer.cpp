// The server's line framer against a byte-by-byte model, with the converter's bytes fed in the
// pieces the input chooses: the same packets, the same drops and the same held bytes, whatever
// the cutting.

#include "fuzz/fuzzsupport.h"
#include "server/serial/lineframer.h"

namespace {

// The framer's rule one byte at a time: a packet ends with the LF of a CR LF; a line that reaches
// the limit without one is dropped whole, through its CR LF, even when that CR was the last byte
// within the limit.
struct FramerModel {
    QList<QByteArray> packets;
    QByteArray pending;
    int dropped = 0;
    bool dropping = false;
    bool droppedEndsWithCr = false;

    void feed(char byte)
    {
        if (dropping) {
            dropping = !(droppedEndsWithCr && byte == '\n');
            droppedEndsWithCr = dropping && byte == '\r';
            return;
        }
        pending.append(byte);
        if (pending.endsWith("\r\n")) {
            packets.append(pending);
            pending.clear();
        } else if (pending.size() == LineFramer::MaxPacketSize) {
            droppedEndsWithCr = pending.endsWith('\r');
            pending.clear();
            dropping = true;
            ++dropped;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> pieces = FuzzSupport::piecesOf(QByteArrayView(data, qsizetype(size)));
    LineFramer framer;
    FramerModel model;
    QList<QByteArray> packets;
    for (const QByteArray &piece : pieces) {
        packets += framer.feed(piece);
        for (char byte : piece)
            model.feed(byte);
        FUZZ_CHECK(framer.pendingSize() == model.pending.size());
    }
    FUZZ_CHECK(packets == model.packets);
    FUZZ_CHECK(framer.takeDroppedCount() == model.dropped);
    FUZZ_CHECK(framer.takeDroppedCount() == 0);
    // Told without the model: the packets are the input's whole lines that fit, in order, so no
    // piece of a dropped line ever reaches a client as a line of its own.
    const QByteArray input = pieces.join();
    QList<QByteArray> fitting;
    for (qsizetype start = 0, end; (end = input.indexOf("\r\n", start)) >= 0; start = end + 2) {
        if (end + 2 - start <= LineFramer::MaxPacketSize)
            fitting.append(input.sliced(start, end + 2 - start));
    }
    FUZZ_CHECK(packets == fitting);
    framer.reset();
    FUZZ_CHECK(framer.pendingSize() == 0);
    return 0;
}
