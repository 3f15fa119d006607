/*
 * Converts presets and tuner records to and from their file images, loads and saves the tuner
 * file, and hands out tuner numbers to panels. A tuner image is three integers followed by its
 * preset images, so both tuner conversions go through those of TKnapperRecord. Numbers count from
 * 1 while the array counts from 0, and 0 means that a panel has no tuner record.
 */
#include "client/records/tunerrecords.h"

#include "client/records/recordbytes.h"
#include "client/records/recordfile.h"

using namespace RecordBytes;

namespace {

constexpr int TekstAt = 0;
// One length byte and 11 bytes of text come first; with the four bytes of Verdi a preset takes 16
// bytes.
constexpr int VerdiAt = 12;
static_assert(VerdiAt == FixedText<11>::Size);
static_assert(VerdiAt + 4 == TKnapperRecord::Size);

constexpr int TunerNrAt = 0;
constexpr int AdresseAt = 4;
constexpr int StatusAt = 8;
constexpr int ButtonsAt = 12;
// Fails the build when the number of presets or the preset size no longer matches the declared
// record size.
static_assert(ButtonsAt + PresetsPerTuner * TKnapperRecord::Size == TTunerRecord::Size);

TTunerRecord defaultTunerRecord()
{
    TTunerRecord tuner;
    tuner.Buttons.fill(defaultTunerPreset());
    return tuner;
}

} // namespace

QByteArray TKnapperRecord::toBytes() const
{
    QByteArray image(Size, '\0');
    putText(image, TekstAt, Tekst);
    putInt32(image, VerdiAt, Verdi);
    return image;
}

TKnapperRecord TKnapperRecord::fromBytes(QByteArrayView bytes)
{
    const QByteArray image = exactly(bytes, Size);
    TKnapperRecord preset;
    preset.Tekst = textAt<11>(image, TekstAt);
    preset.Verdi = int32At(image, VerdiAt);
    return preset;
}

QByteArray TTunerRecord::toBytes() const
{
    QByteArray image(Size, '\0');
    putInt32(image, TunerNrAt, TunerNr);
    putInt32(image, AdresseAt, Adresse);
    putInt32(image, StatusAt, Status);
    // Preset i starts at 12 + i * 16, so the second one begins at byte 28. The replacement has the
    // length of what it replaces, so the image keeps its size.
    for (int i = 0; i < PresetsPerTuner; ++i)
        image.replace(ButtonsAt + i * TKnapperRecord::Size, TKnapperRecord::Size, Buttons[i].toBytes());
    return image;
}

TTunerRecord TTunerRecord::fromBytes(QByteArrayView bytes)
{
    const QByteArray image = exactly(bytes, Size);
    TTunerRecord tuner;
    tuner.TunerNr = int32At(image, TunerNrAt);
    tuner.Adresse = int32At(image, AdresseAt);
    tuner.Status = int32At(image, StatusAt);
    for (int i = 0; i < PresetsPerTuner; ++i)
        tuner.Buttons[i] = TKnapperRecord::fromBytes(
            QByteArrayView(image).sliced(ButtonsAt + i * TKnapperRecord::Size, TKnapperRecord::Size));
    return tuner;
}

QDebug operator<<(QDebug debug, const TKnapperRecord &preset)
{
    const QDebugStateSaver saver(debug);
    // The hex image also shows bytes behind the end of the text, which can make two presets
    // unequal although they print the same.
    debug.nospace() << "TKnapperRecord(" << preset.Tekst.text() << ", Verdi " << preset.Verdi << ", image "
                    << preset.toBytes().toHex(' ') << ')';
    return debug;
}

QDebug operator<<(QDebug debug, const TTunerRecord &tuner)
{
    const QDebugStateSaver saver(debug);
    debug.nospace() << "TTunerRecord(TunerNr " << tuner.TunerNr << ", Adresse " << tuner.Adresse
                    << ", Status " << tuner.Status << ", Buttons [";
    for (int i = 0; i < PresetsPerTuner; ++i)
        debug << (i == 0 ? "" : ", ") << tuner.Buttons[i].Tekst.text() << '=' << tuner.Buttons[i].Verdi;
    debug << "], image checksum " << qChecksum(tuner.toBytes()) << ')';
    return debug;
}

TKnapperRecord defaultTunerPreset()
{
    TKnapperRecord preset;
    // The text is 11 bytes long, line feed and blanks included, and fills Tekst exactly; a longer
    // one would be cut.
    preset.Tekst.setAnsi("No \n config");
    return preset;
}

void loadTunerFile(TTunerArray &tuners, const QString &path)
{
    QByteArray image;
    // A file that exists but cannot be read holds no record: its tuners get the defaults too, so
    // no preset is ever left empty.
    RecordFile::read(path, TunerFileSize, &image);
    const QList<TTunerRecord> read = RecordFile::wholeRecords<TTunerRecord>(image);
    // With three whole records in the file, tuners 0 to 2 come from it and the others get
    // defaults; a cut-off fourth record counts as absent.
    for (int i = 0; i < TunerRecordCount; ++i)
        tuners[i] = i < read.size() ? read[i] : defaultTunerRecord();
}

bool saveTunerFile(const TTunerArray &tuners, const QString &path, QString *errorString)
{
    return RecordFile::write(path, RecordFile::imageOf<TTunerRecord>(tuners), errorString);
}

int numberTuner(TSystemRecord &panel, TTunerArray &tuners, int &antallTunere, int address)
{
    // Counts on even when the array is full, so antallTunere can exceed TunerRecordCount and must
    // not be used as an index unchecked. The caller owns the counter and has to start it at 0.
    ++antallTunere;
    if (antallTunere > TunerRecordCount) {
        panel.TunerNr = 0; // no tuner record behind it
        return 0;
    }
    panel.TunerNr = antallTunere;
    // The fourth call after a start at 0 gives the panel number 4 and puts the address in
    // tuners[3]; the presets there stay as they were.
    tuners[antallTunere - 1].Adresse = address;
    return antallTunere;
}
