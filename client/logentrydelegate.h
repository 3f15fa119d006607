#pragma once

#include <QStyledItemDelegate>

// Draws the entries of the command log on one line of fixed height. An entry keeps the exact
// text it was given, line ends included; only its display shows them as blanks.
class LogEntryDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int ItemHeight = 13;

    using QStyledItemDelegate::QStyledItemDelegate;

    QString displayText(const QVariant &value, const QLocale &locale) const override;
    static QString shownText(const QString &entry);
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
