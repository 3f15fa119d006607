#include "client/logentrydelegate.h"

#include "common/logescape.h"

QString LogEntryDelegate::displayText(const QVariant &value, const QLocale &locale) const
{
    return shownText(QStyledItemDelegate::displayText(value, locale));
}

// The line ends of sent and received lines show as blanks; any other control character a peer
// sent shows as an escape, so that nothing it sends can change how the list is drawn.
QString LogEntryDelegate::shownText(const QString &entry)
{
    return escapedForLog(entry, LineEnds::AsBlanks);
}

QSize LogEntryDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    return { QStyledItemDelegate::sizeHint(option, index).width(), ItemHeight };
}
