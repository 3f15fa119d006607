// The simulator's command parser on any panel list and any serial bytes: a list is read whole or
// refused whole; lines are bounded; every answer is a whole line that the client's readers read
// back to the simulated panels' addresses, models and values.
//
// The input's first line is the panel list (as given to --panels), the rest the serial bytes, fed
// in the pieces the input chooses (see FuzzSupport::piecesOf).

#include "client/protocol/buscommands.h"
#include "fuzz/fuzzsupport.h"
#include "sim/simulatedbus.h"

namespace {

bool valueInRange(const SimPanel &panel)
{
    if (panel.model == QLatin1String("Zel11"))
        return panel.value >= 0 && panel.value <= 255;
    if (panel.model == QLatin1String("Zel15") || panel.model == QLatin1String("Zel18"))
        return panel.value >= 1 && panel.value <= 8;
    return panel.model == QLatin1String("Zel0") && panel.value == 0;
}

void checkPanels(const SimPanels &panels)
{
    for (auto it = panels.cbegin(); it != panels.cend(); ++it)
        FUZZ_CHECK(it.key() >= 1 && it.key() <= 127 && valueInRange(*it));
}

// An answer is empty, the converter's identification, or one reply the client reads back.
void checkAnswer(const QByteArray &answer, const SimulatedBus &bus)
{
    if (answer.isEmpty() || answer == ConverterIdentification)
        return;
    FUZZ_CHECK(answer.endsWith("\r\n") && answer.count('\n') == 1);
    const QString text = QString::fromLatin1(answer);
    if (answer.startsWith("#0xFF Ret ")) {
        const NameReply names = readNameReply(text);
        FUZZ_CHECK(names.errors.isEmpty() && names.entries.size() == bus.panels().size());
        qsizetype i = 0;
        for (auto it = bus.panels().cbegin(); it != bus.panels().cend(); ++it, ++i)
            FUZZ_CHECK(names.entries[i] == NameEntry({ int(i + 1), it.key(), it->model }));
        return;
    }
    const StatusChunk status = readStatusChunk(text);
    FUZZ_CHECK(status.errors.isEmpty() && status.entries.size() == 1);
    const StatusEntry entry = status.entries.first();
    FUZZ_CHECK(
        bus.panels().contains(entry.address) && bus.panels().value(entry.address).value == entry.value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(data, qsizetype(size));
    const qsizetype listEnd = input.indexOf('\n');
    const QString list = QString::fromUtf8(listEnd < 0 ? input : input.first(listEnd));
    const QByteArrayView serial = listEnd < 0 ? QByteArrayView() : input.sliced(listEnd + 1);

    const PanelListParse parsed = parsePanelList(list);
    FUZZ_CHECK(parsed.error.isEmpty() || parsed.panels.isEmpty());
    checkPanels(parsed.panels);

    SimulatedBus bus(parsed.panels);
    LineCollector collector;
    qsizetype collected = 0;
    for (const QByteArray &piece : FuzzSupport::piecesOf(serial)) {
        for (const QByteArray &line : collector.feed(piece)) {
            FUZZ_CHECK(
                line.endsWith('\n') && line.count('\n') == 1 && line.size() <= LineCollector::maxLineLength);
            collected += line.size();
            checkAnswer(bus.answer(line), bus);
            checkPanels(bus.panels());
        }
    }
    FUZZ_CHECK(collected + collector.takeDiscarded() <= serial.size());
    FUZZ_CHECK(bus.panels().keys() == parsed.panels.keys());
    for (QChar c : printable(serial.toByteArray()))
        FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() < 0x7F);
    return 0;
}
