#pragma once

#include <QByteArray>
#include <QString>

// Reading a file whose path came from outside (a setting, an option, a configuration folder
// anyone may write to). Only a regular file is read: a named pipe, a device or a folder put where
// a file belongs is refused without being read, and opening it can never block. The check is made
// on the opened descriptor, so nothing can be swapped in between a check and the open.
struct RegularFileRead {
    enum class Outcome { Read, Missing, NotRegular, Unreadable };

    Outcome outcome = Outcome::Unreadable;
    QByteArray contents; // at most the bytes asked for
    QString reason; // why not, in words for a message ("it is a named pipe, not a file")
    // The read file's permission bits (as `st_mode & 07777`), owner and group, taken from the
    // descriptor that was read: a caller that checks them checks the file it got.
    uint mode = 0;
    uint owner = 0;
    uint group = 0;

    bool ok() const { return outcome == Outcome::Read; }
};

// At most `maxBytes` bytes of the file at `path`; ask for one byte more than allowed to tell a
// file that is too large.
RegularFileRead readRegularFile(const QString &path, qint64 maxBytes);
