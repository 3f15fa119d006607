/*
 * Turns text into a form that fits on one log line. One test decides which characters need an
 * escape and one function builds it; the string-returning and the appending function share both,
 * so their escapes agree.
 */
#include "common/logescape.h"

#include <algorithm>
#include <limits>

namespace {

bool isControl(char16_t u)
{
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

bool needsEscape(char16_t u, Backslashes backslashes)
{
    return isControl(u) || (u == u'\\' && backslashes == Backslashes::Doubled);
}

// The escaped form of a character that needs one.
QString escapeOf(char16_t u)
{
    switch (u) {
    case u'\\':
        return QStringLiteral("\\\\");
    case u'\r':
        return QStringLiteral("\\r");
    case u'\n':
        return QStringLiteral("\\n");
    case u'\t':
        return QStringLiteral("\\t");
    default:
        // Control characters end at 0x9F, so two digits are enough: 0x07 gives \x07 and 0x1B gives
        // \x1B.
        return QStringLiteral("\\x") + QString::number(u, 16).toUpper().rightJustified(2, u'0');
    }
}

} // namespace

QString escapedForLog(QStringView text, LineEnds lineEnds)
{
    QString shown;
    shown.reserve(text.size());
    if (lineEnds == LineEnds::Escaped) {
        // This limit cannot be reached, so the result needs no check.
        appendEscapedForLog(shown, text, std::numeric_limits<qsizetype>::max());
        return shown;
    }
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // CR LF gives two blanks; a TAB still shows as \t.
        if (u == u'\r' || u == u'\n' || u == QChar::LineSeparator)
            shown += u' ';
        else if (needsEscape(u, Backslashes::Doubled))
            shown += escapeOf(u);
        else
            shown += c;
    }
    return shown;
}

bool needsEscapeForLog(QStringView text, Backslashes backslashes)
{
    return std::any_of(
        text.begin(), text.end(), [backslashes](QChar c) { return needsEscape(c.unicode(), backslashes); });
}

bool appendEscapedForLog(QString &out, QStringView text, qsizetype limit, Backslashes backslashes)
{
    for (const QChar c : text) {
        if (!needsEscape(c.unicode(), backslashes)) {
            if (out.size() >= limit)
                return false;
            out += c;
            continue;
        }
        const QString escape = escapeOf(c.unicode());
        // The limit also counts what `out` held before. With limit 10 and 9 characters in it, a
        // line feed needs 2 more, so it is left out whole and the loop ends.
        if (out.size() + escape.size() > limit)
            return false;
        out += escape;
    }
    return true;
}
