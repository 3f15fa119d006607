// The tuner preset file on any bytes: the whole records it holds are loaded, every other tuner
// gets the default presets, and the file written again holds the same records byte for byte.

#include "client/records/tunerrecords.h"
#include "fuzz/fuzzsupport.h"
#include "fuzz/recordimages.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::ensureApplication();
    const QByteArray file = FuzzSupport::bytesOf(data, size);

    const QByteArray recordImage = RecordImages::tiled(file, TTunerRecord::Size);
    FUZZ_CHECK(TTunerRecord::fromBytes(recordImage).toBytes() == recordImage);

    const QString path = FuzzSupport::scratchPath(QStringLiteral("Tuner.dat"));
    FuzzSupport::writeFile(path, file);
    TTunerArray tuners {};
    loadTunerFile(tuners, path);
    const qsizetype held = qMin<qsizetype>(file.size(), TunerFileSize) / TTunerRecord::Size;
    TTunerRecord defaults;
    defaults.Buttons.fill(defaultTunerPreset());
    for (qsizetype i = held; i < TunerRecordCount; ++i)
        FUZZ_CHECK(tuners[i] == defaults);

    FUZZ_CHECK(saveTunerFile(tuners, path));
    const QByteArray saved = FuzzSupport::readFile(path);
    FUZZ_CHECK(saved.size() == TunerFileSize);
    FUZZ_CHECK(saved.first(held * TTunerRecord::Size) == file.first(held * TTunerRecord::Size));
    QFile::remove(path);
    return 0;
}
