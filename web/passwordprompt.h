#pragma once

#include <QString>

class QIODevice;

// The new password of `zelweb --add-user`. From a terminal it is typed twice without echo; from
// anything else (a script's pipe) it is one line, read without prompts. Only the line end is taken
// off: blanks are part of the password.

// At most this many bytes before the line end.
constexpr qsizetype MaxPasswordLineBytes = 1024;

// Standard input, as a terminal or not; a terminal's prompts go to standard error.
bool readNewPassword(const QString &name, QString *password, QString *error);

// One line of UTF-8 from `input`, which is not a terminal.
bool readPasswordLine(QIODevice *input, QString *password, QString *error);

// Asks on `promptFd` for NAME's password and then again, reading both from the terminal
// `terminalFd` with its echo off. The echo comes back however this ends: returning, or the program
// being ended by a signal while it waits (the signal then ends it as it would have).
bool readPasswordFromTerminal(
    int terminalFd, int promptFd, const QString &name, QString *password, QString *error);
