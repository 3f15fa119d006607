/*
 * Writes or reads a whole file in one call and reports a failure as false plus a "path: reason"
 * text.
 */
#include "client/records/recordfile.h"

#include "common/regularfile.h"

#include <QSaveFile>

namespace RecordFile {

namespace {

bool fail(QString *errorString, const QString &path, const QString &reason)
{
    if (errorString)
        *errorString = QStringLiteral("%1: %2").arg(path, reason);
    return false;
}

} // namespace

bool write(const QString &path, const QByteArray &contents, QString *errorString)
{
    // The bytes go to a temporary file; the early returns below drop it, and only commit()
    // replaces the old file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(errorString, path, file.errorString());
    if (file.write(contents) != contents.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(errorString, path, reason);
    }
    if (!file.commit())
        return fail(errorString, path, file.errorString());
    return true;
}

bool read(const QString &path, qint64 maxSize, QByteArray *contents, QString *errorString)
{
    // On failure *contents keeps what it held; loadTunerFile relies on this, as its empty image
    // then yields no records.
    RegularFileRead file = readRegularFile(path, maxSize);
    if (!file.ok())
        return fail(errorString, path, file.reason);
    *contents = std::move(file.contents);
    return true;
}

} // namespace RecordFile
