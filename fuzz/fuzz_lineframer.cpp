// The server's line framer against a byte-by-byte model, with the converter's bytes fed in the
// pieces the input chooses: the same packets, the same drops and the same held bytes, whatever
// the cutting.

#include "fuzz/fuzzsupport.h"
#include "server/lineframer.h"

namespace {

// The framer's rule one byte at a time: a packet ends with the LF of a CR LF; a packet that
// reaches the limit without one is dropped.
struct FramerModel {
    QList<QByteArray> packets;
    QByteArray pending;
    int dropped = 0;

    void feed(char byte)
    {
        pending.append(byte);
        if (pending.endsWith("\r\n")) {
            packets.append(pending);
            pending.clear();
        } else if (pending.size() == LineFramer::MaxPacketSize) {
            pending.clear();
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
    for (const QByteArray &packet : std::as_const(packets))
        FUZZ_CHECK(packet.size() <= LineFramer::MaxPacketSize && packet.endsWith("\r\n"));
    framer.reset();
    FUZZ_CHECK(framer.pendingSize() == 0);
    return 0;
}
