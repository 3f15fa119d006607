// The client's readers of the bus command language, on any chunk the network can deliver: they
// never crash or loop, never read a line that has not ended, and a reply composed the way the
// panels compose it reads back to the same addresses, models and values.

#include "client/protocol/buscommands.h"
#include "common/ansicodec.h"
#include "fuzz/fuzzsupport.h"

using FuzzSupport::takeByte;
using FuzzSupport::takeNumber;

namespace {

const QString CRLF = QStringLiteral("\r\n");

// Everything the readers can be asked about one chunk.
void readAnyChunk(const QString &chunk)
{
    const NameReply names = readNameReply(chunk);
    for (const NameEntry &entry : names.entries)
        FUZZ_CHECK(entry.number >= 1 && entry.address >= 0 && !entry.model.contains(u' '));
    const StatusChunk status = readStatusChunk(chunk);
    for (const StatusEntry &entry : status.entries)
        FUZZ_CHECK(entry.address >= 0 && entry.value >= 0);
    const RefreshAddresses refresh = refreshAddresses(chunk);
    for (int address : refresh.addresses)
        FUZZ_CHECK(address >= 0);

    const Conversion hex = HexToInt(chunk);
    FUZZ_CHECK(hex.ok ? hex.value >= 0 && hex.error.isEmpty() : hex.value == 0 && !hex.error.isEmpty());
    const Conversion decimal = decimalToInt(chunk);
    FUZZ_CHECK(decimal.ok ? decimal.value >= 0 : !decimal.error.isEmpty());
    FUZZ_CHECK(FjernCRLF(chunk).size() >= chunk.size() - 2);
    holdsNameReply(chunk);
    holdsStatusReplies(chunk);
}

// A model name as a panel could send it: no blank and no line end in it.
QString modelFrom(QByteArrayView &input)
{
    const int length = takeByte(input) % 12;
    QString model = Ansi::decode(input.first(qMin<qsizetype>(length, input.size())));
    input = input.sliced(qMin<qsizetype>(length, input.size()));
    model.remove(u' ').remove(u'\r').remove(u'\n');
    return model;
}

// Composed replies read back exactly; without their last CR LF they are not read at all.
void composedRepliesReadBack(QByteArrayView input)
{
    const int address = takeByte(input) | (takeByte(input) & 1) << 8; // up to 0x1FF
    const int value = int(takeNumber(input) & 0x7FFFFFFF);
    FUZZ_CHECK(HexToInt(hexAddress(address)).value == address);

    const QString status = QStringLiteral("#") + hexAddress(address) + QStringLiteral(" Ret X:1=")
        + QString::number(value) + CRLF;
    const StatusChunk read = readStatusChunk(status);
    FUZZ_CHECK(read.errors.isEmpty() && read.entries == QList<StatusEntry>({ { address, value } }));
    FUZZ_CHECK(refreshAddresses(status).addresses == QList<int>({ address }));
    const qsizetype cut = takeByte(input) % status.size();
    FUZZ_CHECK(readStatusChunk(status.first(qMin(cut, status.size() - 1))).entries.isEmpty());

    QList<NameEntry> entries;
    QStringList texts;
    const int count = 1 + takeByte(input) % 8;
    for (int number = 1; number <= count; ++number) {
        const int entryAddress = takeByte(input);
        const QString model = modelFrom(input);
        entries.append({ number, entryAddress, model });
        texts.append(hexAddress(entryAddress) + QStringLiteral(":Name:") + model);
    }
    const QString names = QStringLiteral("#0xFF Ret ") + texts.join(u' ') + CRLF;
    const NameReply reply = readNameReply(names);
    FUZZ_CHECK(reply.errors.isEmpty() && reply.entries == entries);
    FUZZ_CHECK(readNameReply(names.chopped(1)).entries.isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(data, qsizetype(size));
    readAnyChunk(Ansi::decode(input));
    composedRepliesReadBack(input);
    return 0;
}
