#include "common/logescape.h"

QString escapedForLog(QStringView text, LineEnds lineEnds)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool lineEnd = u == u'\r' || u == u'\n' || u == QChar::LineSeparator;
        if (lineEnd && lineEnds == LineEnds::AsBlanks)
            shown += u' ';
        else if (u == u'\\')
            shown += QStringLiteral("\\\\");
        else if (u == u'\r')
            shown += QStringLiteral("\\r");
        else if (u == u'\n')
            shown += QStringLiteral("\\n");
        else if (u == u'\t')
            shown += QStringLiteral("\\t");
        else if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            shown += QStringLiteral("\\x") + QString::number(u, 16).toUpper().rightJustified(2, u'0');
        else
            shown += c;
    }
    return shown;
}
