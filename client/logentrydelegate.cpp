#include "logentrydelegate.h"

QString LogEntryDelegate::displayText(const QVariant &value, const QLocale &locale) const
{
    return shownText(QStyledItemDelegate::displayText(value, locale));
}

// The line ends of sent and received lines show as blanks; any other control character a peer
// sent shows as an escape, so that nothing it sends can change how the list is drawn.
QString LogEntryDelegate::shownText(const QString &entry)
{
    QString text;
    text.reserve(entry.size());
    for (const QChar c : entry) {
        if (c == u'\r' || c == u'\n' || c == QChar::LineSeparator)
            text += u' ';
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            text += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            text += c;
    }
    return text;
}

QSize LogEntryDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    return { QStyledItemDelegate::sizeHint(option, index).width(), ItemHeight };
}
