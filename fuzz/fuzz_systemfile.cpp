// The system configuration file reader: a file is accepted only at its exact size (128 whole
// records) and a refused file changes no record; an accepted file written again is the same file
// byte for byte, apart from the in-use Booleans written as 0 or 1. A panel record read from any
// bytes and written again is the same image; captions come back only from records in use.
//
// The first input byte chooses the file size near the exact one (so that small inputs reach every
// path), the rest is the record image pattern that fills it.

#include "client/records/systemfiles.h"
#include "fuzz/fuzzsupport.h"
#include "fuzz/recordimages.h"

#include <QFile>

namespace {

constexpr int I_brukAt = 260;

TSystemArray markedRecords()
{
    TSystemArray records {};
    for (int i = 0; i < SystemRecordCount; ++i) {
        records[i].Id = -1 - i;
        records[i].BtnTxt[0].setText(QStringLiteral("before %1").arg(i));
    }
    return records;
}

qsizetype fileSizeFor(quint8 choice, qsizetype patternSize)
{
    switch (choice % 6) {
    case 0:
        return SystemFileSize;
    case 1:
        return SystemFileSize - 1;
    case 2:
        return SystemFileSize + 1;
    case 3:
        return SystemFileSize - TSystemRecord::Size;
    case 4:
        return SystemFileSize + TSystemRecord::Size;
    default:
        return patternSize; // the input as it is
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::ensureApplication();
    QByteArrayView input(data, qsizetype(size));
    const quint8 choice = FuzzSupport::takeByte(input);
    const QByteArray pattern = input.toByteArray();

    // One record, from any bytes.
    const QByteArray recordImage = RecordImages::tiled(pattern, TSystemRecord::Size);
    FUZZ_CHECK(TSystemRecord::fromBytes(recordImage).toBytes()
        == RecordImages::normalised(recordImage, TSystemRecord::Size, { I_brukAt }));

    const QByteArray file = RecordImages::tiled(pattern, fileSizeFor(choice, pattern.size()));
    const QString path = FuzzSupport::scratchPath(QStringLiteral("system.dat"));
    FuzzSupport::writeFile(path, file);

    static const TSystemArray marked = markedRecords();
    TSystemArray records = marked;
    QString error;
    const bool accepted = readSystemFile(records, path, &error);
    FUZZ_CHECK(accepted == (file.size() == SystemFileSize));
    if (accepted) {
        const QString copy = FuzzSupport::scratchPath(QStringLiteral("system-copy.dat"));
        FUZZ_CHECK(writeSystemFile(records, copy));
        FUZZ_CHECK(
            FuzzSupport::readFile(copy) == RecordImages::normalised(file, TSystemRecord::Size, { I_brukAt }));
        QFile::remove(copy);
    } else {
        FUZZ_CHECK(!error.isEmpty() && records == marked);
    }

    // Captions come back from the records in use that the file holds whole, and nothing else.
    TSystemArray restored = marked;
    RestoreCaptions(restored, path);
    for (int i = 0; i < SystemRecordCount; ++i) {
        const qsizetype at = qsizetype(i) * TSystemRecord::Size;
        const bool whole = at + TSystemRecord::Size <= qMin(file.size(), SystemFileSize);
        const TSystemRecord stored = whole
            ? TSystemRecord::fromBytes(QByteArrayView(file).sliced(at, TSystemRecord::Size))
            : TSystemRecord();
        TSystemRecord expected = marked[i];
        if (whole && stored.I_bruk)
            expected.BtnTxt = stored.BtnTxt;
        FUZZ_CHECK(restored[i] == expected);
    }
    QFile::remove(path);
    return 0;
}
