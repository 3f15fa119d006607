#include "server/logs/logtext.h"

#include "common/ansicodec.h"
#include "common/logescape.h"

#include <limits>

namespace LogText {

QString shownData(QByteArrayView data)
{
    // No more bytes are decoded than could be shown: a byte becomes at least one character.
    const QString text = Ansi::decode(data.first(qMin(data.size(), MaxShownChars + 1)));
    if (data.size() <= MaxShownChars && !needsEscapeForLog(text))
        return text;
    QString out;
    out.reserve(qMin(text.size(), MaxShownChars));
    if (appendEscapedForLog(out, text, MaxShownChars) && data.size() <= MaxShownChars)
        return out;
    return out + QStringLiteral("\\... (%1 bytes)").arg(data.size());
}

QString oneLine(QStringView entry)
{
    if (!needsEscapeForLog(entry, Backslashes::AsTheyAre))
        return entry.toString();
    QString out;
    out.reserve(entry.size());
    appendEscapedForLog(out, entry, std::numeric_limits<qsizetype>::max(), Backslashes::AsTheyAre);
    return out;
}

} // namespace LogText
