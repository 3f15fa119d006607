#pragma once

// Reading and writing whole record files: every write goes through QSaveFile, so a failed or
// interrupted write leaves the old file whole. A record file is record images one after the
// other, with nothing before, between or after them.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <span>

namespace RecordFile {

bool write(const QString &path, const QByteArray &contents, QString *errorString);

// At most `maxSize` bytes of the file; false when it cannot be opened or read, or when the path is
// not a regular file (a folder, a named pipe, a device). Never blocks on opening.
bool read(const QString &path, qint64 maxSize, QByteArray *contents, QString *errorString = nullptr);

// The images of the records, one after the other.
template <typename Record> QByteArray imageOf(std::span<const Record> records)
{
    QByteArray image;
    image.reserve(qsizetype(records.size()) * Record::Size);
    for (const Record &record : records)
        image += record.toBytes();
    return image;
}

// The whole records an image holds, in file order; a cut-off record at its end is left out.
template <typename Record> QList<Record> wholeRecords(QByteArrayView image)
{
    QList<Record> records;
    for (qsizetype at = 0; image.size() - at >= Record::Size; at += Record::Size)
        records.append(Record::fromBytes(image.sliced(at, Record::Size)));
    return records;
}

} // namespace RecordFile
