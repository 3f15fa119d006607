/*
 * Plays a serial bus from a table of panels: text lines go in, replies come out. parsePanelList()
 * builds the table and silencePanels() marks entries in it; both come before SimulatedBus takes
 * the table, which it then shows read-only. LineCollector cuts a byte stream into lines of the
 * form answer() accepts, and answer() passes addressed commands on to answerAddressed(), where a
 * set command may change the stored value.
 */
#include "sim/simulatedbus.h"

#include <cctype>
#include <optional>
#include <utility>

namespace {

// Both ends belong to the range.
struct ValueRange {
    int lowest;
    int highest;
    int initial;
};

// The models whose panels answer, with the values their status can take.
std::optional<ValueRange> valueRangeOf(const QString &model)
{
    if (model == QLatin1String("Zel15") || model == QLatin1String("Zel18"))
        return ValueRange { 1, 8, 1 };
    if (model == QLatin1String("Zel11"))
        return ValueRange { 0, 255, 0 };
    // Covers Zel0 as well as unknown names; isKnownModel() tells the two apart.
    return std::nullopt;
}

bool isKnownModel(const QString &model)
{
    return model == QLatin1String("Zel0") || valueRangeOf(model).has_value();
}

bool isDecimal(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// A decimal value the way the bus carries it; anything else (sign, spaces, hex, overflow) is not one.
std::optional<int> readDecimal(QByteArrayView text)
{
    // toInt() alone would let a sign or surrounding spaces through. After this check it can fail
    // just on overflow, as with 99999999999.
    if (!isDecimal(text))
        return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

bool isHexDigits(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        // Without the cast a byte above 0x7F could reach isxdigit() as a negative number, which is
        // undefined.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// One or two hexadecimal digits of either case, as the address of a bus line or a panel entry.
std::optional<int> readHexDigits(QByteArrayView digits)
{
    // Two digits at most keep the result within 0 to 255, so the conversion cannot overflow.
    if (digits.size() > 2 || !isHexDigits(digits))
        return std::nullopt;
    return digits.toInt(nullptr, 16);
}

QByteArray hexAddress(int address)
{
    // Upper case is applied before the prefix is joined on, so the x stays small: 10 becomes 0x0A.
    return "0x" + QByteArray::number(address, 16).toUpper().rightJustified(2, '0');
}

std::optional<int> readPanelAddress(const QString &text)
{
    if (!text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        return std::nullopt;
    return readHexDigits(text.mid(2).toLatin1());
}

// Returns an error text, empty on success. The panel is inserted last, so a refused entry leaves
// the table as it was. For "0x03:Zel18:4" the panel goes under key 3 with value 4.
QString readPanelEntry(const QString &entry, SimPanels &panels)
{
    const QStringList fields = entry.split(QLatin1Char(':'));
    if (fields.size() < 2 || fields.size() > 3)
        return QStringLiteral("'%1' is not address:model or address:model:value").arg(entry);

    const std::optional<int> address = readPanelAddress(fields[0]);
    if (!address)
        return QStringLiteral("'%1' is not a bus address like 0x02").arg(fields[0]);
    // The upper limit also keeps 0xFF out of the table, which answerAddressed() reserves for the
    // name query.
    if (*address < 1 || *address > 127)
        return QStringLiteral("address %1 is outside 0x01 to 0x7F").arg(fields[0]);
    // Numbers are compared, not spellings, so 0x2 after 0x02 counts as a duplicate.
    if (panels.contains(*address))
        return QStringLiteral("address %1 is listed twice").arg(fields[0]);

    const QString &model = fields[1];
    if (!isKnownModel(model))
        return QStringLiteral("'%1' is not a model (Zel0, Zel11, Zel15 or Zel18)").arg(model);

    SimPanel panel { model, 0 };
    const std::optional<ValueRange> range = valueRangeOf(model);
    if (range)
        panel.value = range->initial;
    if (fields.size() == 3) {
        if (!range)
            return QStringLiteral("'%1': a Zel0 panel has no value").arg(entry);
        const std::optional<int> value = readDecimal(fields[2].toLatin1());
        if (!value || *value < range->lowest || *value > range->highest)
            return QStringLiteral("'%1': the value of a %2 is a decimal number from %3 to %4")
                .arg(entry, model)
                .arg(range->lowest)
                .arg(range->highest);
        panel.value = *value;
    }
    panels.insert(*address, panel);
    return {};
}

} // namespace

PanelListParse parsePanelList(const QString &list)
{
    PanelListParse result;
    // Splitting an empty text would give one empty entry, which the loop reports as an error.
    if (list.trimmed().isEmpty())
        return result;
    for (const QString &rawEntry : list.split(QLatin1Char(','))) {
        const QString entry = rawEntry.trimmed();
        result.error = entry.isEmpty() ? QStringLiteral("empty entry in the panel list")
                                       : readPanelEntry(entry, result.panels);
        if (!result.error.isEmpty()) {
            // A caller never gets a half-read table along with an error.
            result.panels.clear();
            return result;
        }
    }
    return result;
}

QString silencePanels(SimPanels &panels, const QString &list)
{
    // Empty parts are skipped here, so a trailing comma is accepted, unlike in parsePanelList().
    for (const QString &rawEntry : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString entry = rawEntry.trimmed();
        const std::optional<int> address = readPanelAddress(entry);
        const auto panel = address ? panels.find(*address) : panels.end();
        if (panel == panels.end())
            return QStringLiteral("'%1' is not the address of a listed panel").arg(entry);
        panel->silent = true;
    }
    return {};
}

SimulatedBus::SimulatedBus(SimPanels panels)
    : panelsByAddress(std::move(panels))
{
}

QByteArray SimulatedBus::answer(QByteArray line)
{
    // The LF goes first because the CR stands before it.
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);

    if (line == "#?")
        return ConverterIdentification;

    // "#0x" + two hexadecimal digits + " " + command
    if (line.size() < 7 || !line.startsWith("#0x") || line[5] != ' ')
        return {};
    // The length check above guarantees both digits and a command of at least one byte. "#0x02 Get
    // X" gives address 2 and the command "Get X".
    const std::optional<int> address = readHexDigits(QByteArrayView(line).sliced(3, 2));
    if (!address)
        return {};
    return answerAddressed(*address, line.mid(6));
}

QByteArray SimulatedBus::answerAddressed(int address, const QByteArray &command)
{
    if (address == 0xFF)
        return command == "Get Name" ? nameReply() : QByteArray();

    // Absent panels and panels that do not respond properly leave the line quiet.
    const auto panel = panelsByAddress.find(address);
    if (panel == panelsByAddress.end())
        return {};
    const std::optional<ValueRange> range = valueRangeOf(panel->model);
    // Zel0 has no value range, so it stays quiet here although nameReply() lists it.
    if (!range || panel->silent)
        return {};

    if (command == "Get X")
        return statusReplyOf(address);

    static constexpr QByteArrayView setPrefix("Set X:1=");
    if (!command.startsWith(setPrefix))
        return {};
    // A panel answers every set command with its status, so a refused value shows as no change.
    const std::optional<int> value = readDecimal(QByteArrayView(command).sliced(setPrefix.size()));
    // For a Zel15 at 1, "Set X:1=4" stores 4 and reports 4; a following "Set X:1=9" is out of
    // range and reports 4 again.
    if (value && *value >= range->lowest && *value <= range->highest)
        panel->value = *value;
    return statusReplyOf(address);
}

QByteArray SimulatedBus::nameReply() const
{
    // QMap iterates by ascending key, so the reply is ordered by address. Silent panels are
    // included. An empty bus still answers, with "#0xFF Ret " and the line end.
    QByteArrayList entries;
    for (auto it = panelsByAddress.cbegin(); it != panelsByAddress.cend(); ++it)
        entries.append(hexAddress(it.key()) + ":Name:" + it->model.toLatin1());
    return "#0xFF Ret " + entries.join(' ') + "\r\n";
}

// The address must be in the table, as answerAddressed() has checked; value() would otherwise
// supply a default panel with value 0.
QByteArray SimulatedBus::statusReplyOf(int address) const
{
    return "#" + hexAddress(address) + " Ret X:1=" + QByteArray::number(panelsByAddress.value(address).value)
        + "\r\n";
}

// An unfinished line waits in pending for the next call: "ab" returns nothing, then "c\nd" returns
// "abc\n" and keeps "d".
QList<QByteArray> LineCollector::feed(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        const qsizetype stop = end < 0 ? bytes.size() : end + 1;
        pending.append(QByteArrayView(bytes).sliced(start, stop - start));
        // The length is tested before the LF is considered, so a complete line of more than 16384
        // bytes, its LF included, is dropped too.
        if (pending.size() > maxLineLength) {
            discarded += pending.size();
            pending.clear();
        } else if (end >= 0) {
            lines.append(pending);
            pending.clear();
        }
        start = stop;
    }
    return lines;
}

qsizetype LineCollector::takeDiscarded()
{
    // Reading resets the count, so no dropped byte is reported twice.
    return std::exchange(discarded, 0);
}

QString printable(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        // Where char is signed, bytes from 0x80 up would be negative and miss both the range test
        // and the two-digit form.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r')
            text += QLatin1String("\\r");
        else if (c == '\n')
            text += QLatin1String("\\n");
        else if (c == '\\')
            text += QLatin1String("\\\\");
        else if (byte < 0x20 || byte >= 0x7F)
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        else
            text += QLatin1Char(c);
    }
    return text;
}
