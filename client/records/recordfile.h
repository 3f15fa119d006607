#pragma once

// Reading and writing whole record files: every write goes through QSaveFile, so a failed or
// interrupted write leaves the old file whole.

#include <QByteArray>
#include <QString>

namespace RecordFile {

bool write(const QString &path, const QByteArray &contents, QString *errorString);

// At most `maxSize` bytes of the file; false when it cannot be opened or read.
bool read(const QString &path, qint64 maxSize, QByteArray *contents, QString *errorString = nullptr);

} // namespace RecordFile
