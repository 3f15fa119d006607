#pragma once

#include "client/records/systemrecord.h"

#include <QString>

// "CurrentSetup.dat" and system configuration files: the 128 records in address order,
// nothing before, between or after them (395,776 bytes).
inline constexpr qint64 SystemFileSize = qint64(TSystemRecord::Size) * SystemRecordCount;

// Writes all 128 records through QSaveFile: a failed write leaves the old file whole.
// Returns false with a readable reason in *errorString.
bool writeSystemFile(const TSystemArray &records, const QString &path, QString *errorString = nullptr);

// Reads a system configuration file. Anything but exactly 128 whole records is refused whole:
// false, *errorString set, `records` untouched.
bool readSystemFile(TSystemArray &records, const QString &path, QString *errorString = nullptr);

// "CurrentSetup.dat" at exit.
bool StoreCurrentSetup(const TSystemArray &records, const QString &path, QString *errorString = nullptr);

// Start-up: for each record of the file that was in use, its eight button captions are copied
// into `records`; nothing else is taken. A missing file does nothing; a short file gives captions
// only to the whole records it holds.
void RestoreCaptions(TSystemArray &records, const QString &path);
