#include "systemfiles.h"

#include "recordfile.h"

#include <QFile>
#include <QLocale>

namespace {

QByteArray imageOf(const TSystemArray &records)
{
    QByteArray image;
    image.reserve(SystemFileSize);
    for (const TSystemRecord &record : records)
        image += record.toBytes();
    return image;
}

QByteArrayView recordAt(const QByteArray &image, int index)
{
    return QByteArrayView(image).sliced(qsizetype(index) * TSystemRecord::Size, TSystemRecord::Size);
}

} // namespace

bool writeSystemFile(const TSystemArray &records, const QString &path, QString *errorString)
{
    return RecordFile::write(path, imageOf(records), errorString);
}

bool readSystemFile(TSystemArray &records, const QString &path, QString *errorString)
{
    QByteArray image;
    // One byte more than a whole file is enough to tell an oversized one.
    if (!RecordFile::read(path, SystemFileSize + 1, &image, errorString))
        return false;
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
    for (int i = 0; i < SystemRecordCount; ++i)
        records[i] = TSystemRecord::fromBytes(recordAt(image, i));
    return true;
}

bool StoreCurrentSetup(const TSystemArray &records, const QString &path, QString *errorString)
{
    return writeSystemFile(records, path, errorString);
}

void RestoreCaptions(TSystemArray &records, const QString &path)
{
    QByteArray image;
    if (!RecordFile::read(path, SystemFileSize, &image))
        return;
    const int wholeRecords = int(image.size() / TSystemRecord::Size);
    for (int i = 0; i < wholeRecords; ++i) {
        const TSystemRecord stored = TSystemRecord::fromBytes(recordAt(image, i));
        if (stored.I_bruk)
            records[i].BtnTxt = stored.BtnTxt;
    }
}
