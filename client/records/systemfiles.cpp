/*
 * Converts between the array of panel records and its file, with RecordFile doing the input and
 * output. Loading a configuration is all or nothing, while RestoreCaptions takes what it can get
 * and reports no error.
 */
#include "client/records/systemfiles.h"

#include "client/records/recordfile.h"

#include <QFile>
#include <QList>
#include <QLocale>

#include <algorithm>

bool writeSystemFile(const TSystemArray &records, const QString &path, QString *errorString)
{
    return RecordFile::write(path, RecordFile::imageOf<TSystemRecord>(records), errorString);
}

bool readSystemFile(TSystemArray &records, const QString &path, QString *errorString)
{
    QByteArray image;
    // One byte more than a whole file is enough to tell an oversized one.
    if (!RecordFile::read(path, SystemFileSize + 1, &image, errorString))
        return false;
    // A longer file arrives here as 395,777 bytes and fails like a short one. The message asks
    // QFile for the size, since the image was cut.
    if (image.size() != SystemFileSize) {
        if (errorString) {
            const QLocale english(QLocale::English);
            *errorString
                = QStringLiteral("%1 is not a system configuration file: it holds %2 bytes instead of %3 "
                                 "(128 panel records)")
                      .arg(path, english.toString(QFile(path).size()), english.toString(SystemFileSize));
        }
        return false;
    }
    const QList<TSystemRecord> read = RecordFile::wholeRecords<TSystemRecord>(image);
    // The size test guarantees 128 records, so the copy fills the array exactly.
    std::copy(read.begin(), read.end(), records.begin());
    return true;
}

bool StoreCurrentSetup(const TSystemArray &records, const QString &path, QString *errorString)
{
    return writeSystemFile(records, path, errorString);
}

void RestoreCaptions(TSystemArray &records, const QString &path)
{
    QByteArray image;
    // The limit of SystemFileSize yields at most 128 records, which keeps the index i below inside
    // the array.
    if (!RecordFile::read(path, SystemFileSize, &image))
        return;
    const QList<TSystemRecord> stored = RecordFile::wholeRecords<TSystemRecord>(image);
    for (int i = 0; i < stored.size(); ++i) {
        if (stored[i].I_bruk)
            records[i].BtnTxt = stored[i].BtnTxt;
    }
}
