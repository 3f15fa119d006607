#include "server/logtext.h"

#include "common/ansicodec.h"

#include <algorithm>
#include <limits>

namespace {

bool isControl(QChar c)
{
    const char16_t code = c.unicode();
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

// The escaped form of one character that needs it.
QString escapeOf(QChar c)
{
    switch (c.unicode()) {
    case u'\r':
        return QStringLiteral("\\r");
    case u'\n':
        return QStringLiteral("\\n");
    case u'\\':
        return QStringLiteral("\\\\");
    default:
        return QStringLiteral("\\x") + QString::number(c.unicode(), 16).toUpper().rightJustified(2, u'0');
    }
}

// Appends text escaped to out, stopping before out would grow past limit; false when cut.
bool appendEscaped(QString &out, QStringView text, bool escapeBackslash, qsizetype limit)
{
    for (const QChar c : text) {
        const bool needsEscape = isControl(c) || (escapeBackslash && c == QLatin1Char('\\'));
        const qsizetype size = needsEscape ? escapeOf(c).size() : 1;
        if (out.size() + size > limit)
            return false;
        if (needsEscape)
            out += escapeOf(c);
        else
            out += c;
    }
    return true;
}

// Most entries hold nothing to escape: they are taken as they are, not copied character by
// character.
bool needsNoEscape(QStringView text, bool escapeBackslash)
{
    return std::none_of(text.begin(), text.end(),
        [escapeBackslash](QChar c) { return isControl(c) || (escapeBackslash && c == QLatin1Char('\\')); });
}

} // namespace

namespace LogText {

QString escaped(QStringView text)
{
    QString out;
    out.reserve(text.size());
    appendEscaped(out, text, true, std::numeric_limits<qsizetype>::max());
    return out;
}

QString shownData(QByteArrayView data)
{
    // No more bytes are decoded than could be shown: a byte becomes at least one character.
    const QString text = Ansi::decode(data.first(qMin(data.size(), MaxShownChars + 1)));
    if (data.size() <= MaxShownChars && needsNoEscape(text, true))
        return text;
    QString out;
    out.reserve(qMin(text.size(), MaxShownChars));
    if (appendEscaped(out, text, true, MaxShownChars) && data.size() <= MaxShownChars)
        return out;
    return out + QStringLiteral("\\... (%1 bytes)").arg(data.size());
}

QString oneLine(QStringView entry)
{
    if (needsNoEscape(entry, false))
        return entry.toString();
    QString out;
    out.reserve(entry.size());
    appendEscaped(out, entry, false, std::numeric_limits<qsizetype>::max());
    return out;
}

} // namespace LogText
