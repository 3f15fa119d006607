#pragma once

#include "client/records/fixedtext.h"
#include "client/records/systemrecord.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDebug>
#include <QString>

#include <array>

// One tuner preset, 16 bytes. A line feed inside Tekst separates the caption's two lines.
struct TKnapperRecord {
    static constexpr int Size = 16;
    FixedText<11> Tekst;
    qint32 Verdi = 0;

    QByteArray toBytes() const;
    static TKnapperRecord fromBytes(QByteArrayView bytes);
    bool operator==(const TKnapperRecord &) const = default;
};

inline constexpr int PresetsPerTuner = 48;

// One tuner, 780 bytes.
struct TTunerRecord {
    static constexpr int Size = 780;
    qint32 TunerNr = 0; // never set by the client; kept as loaded
    qint32 Adresse = 0; // bus address of the Zel11 this record serves
    qint32 Status = 0; // never set by the client; kept as loaded
    std::array<TKnapperRecord, PresetsPerTuner> Buttons; // preset n is Buttons[n - 1]

    QByteArray toBytes() const;
    static TTunerRecord fromBytes(QByteArrayView bytes);
    bool operator==(const TTunerRecord &) const = default;
};

QDebug operator<<(QDebug debug, const TKnapperRecord &preset);
QDebug operator<<(QDebug debug, const TTunerRecord &tuner);

inline constexpr int TunerRecordCount = 4;
using TTunerArray = std::array<TTunerRecord, TunerRecordCount>;
inline constexpr qint64 TunerFileSize = qint64(TTunerRecord::Size) * TunerRecordCount; // 3,120

// "No ", LF, " config" with value 0.
TKnapperRecord defaultTunerPreset();

// Start-up load of "Tuner.dat": a missing file gives every preset of all four records its default
// (numbers stay 0); an existing file fills the records it holds whole and leaves the rest with
// their defaults. Errors are not reported.
void loadTunerFile(TTunerArray &tuners, const QString &path);
bool saveTunerFile(const TTunerArray &tuners, const QString &path, QString *errorString = nullptr);

// The tuner numbering of a name scan, for one Zel11 entry: counts it in antallTunere, gives the
// panel record its number and, for numbers 1 to 4 only, records the address in the tuner record.
// A fifth and later tuner gets no tuner number (TunerNr 0) and disturbs no tuner record.
// Returns the number given (0 for none).
int numberTuner(TSystemRecord &panel, TTunerArray &tuners, int &antallTunere, int address);
