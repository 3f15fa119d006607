/*
 * Keeps a bounded list of strings for Qt's views, oldest first; append() makes room at the front
 * before it adds at the end.
 */
#include "client/core/commandlog.h"

int CommandLog::rowCount(const QModelIndex &parent) const
{
    // A valid parent is an entry, and entries have no children.
    return parent.isValid() ? 0 : int(entries_.size());
}

QVariant CommandLog::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= entries_.size())
        return {};
    if (role == Qt::DisplayRole)
        return entries_.at(index.row());
    return {};
}

void CommandLog::append(const QString &entry)
{
    if (entries_.size() >= MaxEntries) {
        // Usually 1: with 10000 entries held, 10000 - 10000 + 1 = 1, which leaves 9999 before the
        // new one.
        const int dropped = int(entries_.size()) - MaxEntries + 1;
        beginRemoveRows({}, 0, dropped - 1);
        entries_.remove(0, dropped);
        endRemoveRows();
    }
    const int row = int(entries_.size());
    beginInsertRows({}, row, row);
    entries_.append(entry);
    endInsertRows();
}

void CommandLog::clear()
{
    beginResetModel();
    entries_.clear();
    endResetModel();
}
