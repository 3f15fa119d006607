#include "client/records/recordfile.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RecordFile {

namespace {

bool fail(QString *errorString, const QString &path, const QString &reason)
{
    if (errorString)
        *errorString = QStringLiteral("%1: %2").arg(path, reason);
    return false;
}

// Why a path that is not a regular file is not read, in the words of the message that says so.
QString notAFile(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder, not a file");
    if (S_ISFIFO(mode))
        return QStringLiteral("it is a named pipe, not a file");
    if (S_ISCHR(mode))
        return QStringLiteral("it is a character device, not a file");
    if (S_ISBLK(mode))
        return QStringLiteral("it is a block device, not a file");
    if (S_ISSOCK(mode))
        return QStringLiteral("it is a socket, not a file");
    return QStringLiteral("it is not a regular file");
}

} // namespace

bool write(const QString &path, const QByteArray &contents, QString *errorString)
{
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
    // Opened without blocking and looked at through the same descriptor: a named pipe or a device
    // put where a file belongs can neither hold up the open nor be swapped in after a check.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fail(errorString, path, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat status { };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const QString reason = notAFile(status.st_mode);
        ::close(fd);
        return fail(errorString, path, reason);
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(errorString, path, file.errorString());
    }
    *contents = file.read(maxSize);
    if (file.error() != QFileDevice::NoError)
        return fail(errorString, path, file.errorString());
    return true;
}

} // namespace RecordFile
