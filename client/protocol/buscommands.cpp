#include "client/protocol/buscommands.h"

#include <algorithm>
#include <limits>

namespace {

const QString CRLF = QStringLiteral("\r\n");

Conversion conversionFailure(const QString &text)
{
    return { 0, false, QStringLiteral("'%1' is not a valid integer value").arg(text) };
}

int digitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    int value = -1;
    if (u >= u'0' && u <= u'9')
        value = u - u'0';
    else if (u >= u'a' && u <= u'f')
        value = u - u'a' + 10;
    else if (u >= u'A' && u <= u'F')
        value = u - u'A' + 10;
    return value < base ? value : -1;
}

// Digits only: no sign, no blanks, no prefix. `shownText` is what the error message names.
Conversion readDigits(QStringView digits, int base, const QString &shownText)
{
    if (digits.isEmpty())
        return conversionFailure(shownText);
    qint64 value = 0;
    for (QChar c : digits) {
        const int digit = digitValue(c, base);
        if (digit < 0)
            return conversionFailure(shownText);
        value = value * base + digit;
        if (value > std::numeric_limits<int>::max())
            return conversionFailure(shownText);
    }
    return { int(value), true, {} };
}

// The lines of a chunk that ended with CR LF, without it; empty lines are dropped. Text after the
// last CR LF is a line not yet complete (its end may be in the next read): it is never read, so a
// value cut short cannot pass for a smaller one.
QList<QStringView> endedLinesOf(const QString &chunk)
{
    QList<QStringView> lines;
    const QStringView text(chunk);
    qsizetype start = 0;
    for (qsizetype end = text.indexOf(CRLF); end >= 0; end = text.indexOf(CRLF, start)) {
        if (end > start)
            lines.append(text.sliced(start, end - start));
        start = end + 2;
    }
    return lines;
}

// One entry of a name reply, "0x02:Name:Zel15". `model` runs to the end of the entry.
bool readNameEntry(QStringView entry, int number, NameReply &reply)
{
    const qsizetype colon = entry.indexOf(u':');
    const qsizetype name = entry.indexOf(u"Name:");
    const QStringView addressText = colon < 0 ? QStringView() : entry.first(colon);
    if (colon < 0 || name < 0 || !addressText.startsWith(u"0x")) {
        reply.errors.append(QStringLiteral("'%1' is not a name entry").arg(entry));
        return false;
    }
    const Conversion address = HexToInt(addressText.toString());
    if (!address.ok) {
        reply.errors.append(address.error);
        return false;
    }
    reply.entries.append({ number, address.value, entry.sliced(name + 5).toString() });
    return true;
}

} // namespace

QString hex2(int value)
{
    // Unsigned, as a 32-bit word: a negative number never gets a minus sign in an address.
    return QString::number(quint32(value), 16).toUpper().rightJustified(2, u'0');
}

QString hexAddress(int address)
{
    return QStringLiteral("0x") + hex2(address);
}

QString composeNameQuery()
{
    return QStringLiteral("#0xFF Get Name") + CRLF;
}

QString composeStatusQuery(int address)
{
    return QStringLiteral("#") + hexAddress(address) + QStringLiteral(" Get X") + CRLF;
}

QString composeSetCommand(int address, int value)
{
    return QStringLiteral("#") + hexAddress(address) + QStringLiteral(" Set X:1=") + QString::number(value)
        + CRLF;
}

Conversion HexToInt(const QString &aValue)
{
    if (aValue.isEmpty() || !aValue.contains(u"0x"))
        return {};
    return readDigits(QStringView(aValue).sliced(std::min<qsizetype>(2, aValue.size())), 16, aValue);
}

Conversion decimalToInt(const QString &aValue)
{
    return readDigits(aValue, 10, aValue);
}

QString FjernCRLF(const QString &s)
{
    QString result = s;
    const qsizetype cr = result.indexOf(u'\r');
    if (cr >= 0)
        result.remove(cr, 1);
    const qsizetype lf = result.indexOf(u'\n');
    if (lf >= 0)
        result.remove(lf, 1);
    return result;
}

bool holdsNameReply(const QString &chunk)
{
    return chunk.indexOf(u"0xFF") > 0;
}

bool holdsStatusReplies(const QString &chunk)
{
    return chunk.contains(u"Ret X");
}

NameReply readNameReply(const QString &chunk)
{
    NameReply reply;
    // Reading starts at the first "0xFF": a status line that came before the name reply in the
    // same chunk must not be taken for it.
    const qsizetype broadcast = chunk.indexOf(u"0xFF");
    const qsizetype ret = chunk.indexOf(u"Ret", std::max<qsizetype>(broadcast, 0));
    if (ret < 0) {
        reply.errors.append(QStringLiteral("The name reply holds no \"Ret\""));
        return reply;
    }
    // "Ret" and the space after it; the entries end at the line end, which must be a CR LF: a reply
    // cut short would otherwise give its last model name cut short.
    QStringView rest = QStringView(chunk).sliced(std::min(ret + 4, chunk.size()));
    const auto lineEnd
        = std::find_if(rest.begin(), rest.end(), [](QChar c) { return c == u'\r' || c == u'\n'; });
    if (!rest.sliced(lineEnd - rest.begin()).startsWith(CRLF)) {
        reply.errors.append(QStringLiteral("The name reply has not ended"));
        return reply;
    }
    rest = rest.first(lineEnd - rest.begin());

    int number = 0;
    while (rest.contains(u' ')) {
        const qsizetype space = rest.indexOf(u' ');
        const QStringView entry = rest.first(space);
        if (!entry.isEmpty())
            readNameEntry(entry, ++number, reply);
        rest = rest.sliced(space + 1);
        // The next entry starts at the next "0x"; without one nothing more can be read.
        const qsizetype next = rest.indexOf(u"0x");
        if (next < 0) {
            if (!rest.trimmed().isEmpty())
                reply.errors.append(QStringLiteral("'%1' is not a name entry").arg(rest));
            return reply;
        }
        rest = rest.sliced(next);
    }
    if (rest.size() > 2)
        readNameEntry(rest, ++number, reply);
    return reply;
}

StatusChunk readStatusChunk(const QString &chunk)
{
    StatusChunk result;
    for (QStringView line : endedLinesOf(chunk)) {
        if (!line.contains(u"Ret X"))
            continue; // not a status reply: the greeting or a name reply that came along
        const qsizetype ret = line.indexOf(u" Ret");
        const qsizetype prefix = ret < 0 ? -1 : line.first(ret).indexOf(u"#0x");
        const qsizetype equals = ret < 0 ? -1 : line.indexOf(u'=', ret);
        if (prefix < 0 || equals < 0) {
            result.errors.append(QStringLiteral("'%1' is not a status reply").arg(line));
            continue;
        }
        const Conversion address = HexToInt(line.sliced(prefix + 1, ret - prefix - 1).toString());
        const Conversion value = decimalToInt(line.sliced(equals + 1).toString());
        if (!address.ok || !value.ok) {
            result.errors.append(address.ok ? value.error : address.error);
            continue;
        }
        result.entries.append({ address.value, value.value });
    }
    return result;
}

RefreshAddresses refreshAddresses(const QString &chunk)
{
    RefreshAddresses result;
    for (QStringView line : endedLinesOf(chunk)) {
        if (line.startsWith(u'#'))
            line = line.sliced(1);
        const qsizetype ret = line.indexOf(u" Ret");
        if (ret < 0)
            continue; // no reply of a panel on this line
        const Conversion address = HexToInt(line.first(ret).toString());
        if (address.ok)
            result.addresses.append(address.value);
        else
            result.errors.append(address.error);
    }
    return result;
}
