#pragma once

#include <QAbstractListModel>
#include <QStringList>

// The command log: every line sent and every reply, in order, as the operator's list shows it and
// "Save log" writes it. Only the newest MaxEntries stay, so that a long session or a chatty bus
// cannot fill the memory.
class CommandLog : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int MaxEntries = 10000;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    void append(const QString &entry);
    void clear();
    const QStringList &entries() const { return entries_; }

private:
    QStringList entries_;
};
