/*
 * Reads a bounded part of a file once its open descriptor has shown it to be a regular one. The
 * descriptor is opened, inspected, then handed to a QFile that reads and closes it; a failure
 * returns a fresh result with an outcome and a reason but no contents.
 */
#include "common/regularfile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

RegularFileRead failed(RegularFileRead::Outcome outcome, const QString &reason)
{
    RegularFileRead result;
    result.outcome = outcome;
    result.reason = reason;
    return result;
}

} // namespace

RegularFileRead readRegularFile(const QString &path, qint64 maxBytes)
{
    // O_NONBLOCK lets the open of a named pipe without a writer return at once, and O_NOCTTY keeps
    // a terminal from becoming the controlling one.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // errno is saved before later calls can change it.
        const int openError = errno;
        return failed(
            openError == ENOENT ? RegularFileRead::Outcome::Missing : RegularFileRead::Outcome::Unreadable,
            QString::fromLocal8Bit(std::strerror(openError)));
    }
    struct stat status { };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const QString reason = notAFile(status.st_mode);
        ::close(fd);
        return failed(RegularFileRead::Outcome::NotRegular, reason);
    }
    QFile file;
    // Once this succeeds the QFile owns the descriptor and closes it on each return below; until
    // then it is closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return failed(RegularFileRead::Outcome::Unreadable, file.errorString());
    }
    RegularFileRead result;
    // The mask drops the file type: 0100644 becomes 0644.
    result.mode = uint(status.st_mode & 07777);
    result.owner = uint(status.st_uid);
    result.group = uint(status.st_gid);
    result.contents = file.read(maxBytes);
    // An empty result can also come from an empty file, so error() is what tells a failed read.
    if (file.error() != QFileDevice::NoError)
        return failed(RegularFileRead::Outcome::Unreadable, file.errorString());
    result.outcome = RegularFileRead::Outcome::Read;
    return result;
}
