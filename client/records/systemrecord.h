#pragma once

#include "client/records/fixedtext.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDebug>
#include <QString>

#include <array>

// Model names as the name reply gives them, and their long names.
inline const QString Zel0 = QStringLiteral("Zel0");
inline const QString Zel11 = QStringLiteral("Zel11");
inline const QString Zel15 = QStringLiteral("Zel15");
inline const QString Zel18 = QStringLiteral("Zel18");
inline const QString Zel0Navn = QStringLiteral("No Response");
inline const QString Zel11Navn = QStringLiteral("Zelmora Feedline Extender/Tuner");
inline const QString Zel15Navn = QStringLiteral("Zelmora Radio Router");
inline const QString Zel18Navn = QStringLiteral("Zelmora 8 Port Auxiliary Switch");

// The long name of one of the four known models, empty for any other word (compared exactly).
QString longNameOfModel(const QString &model);

// What a panel of a model is, for a front end that picks its view by it: a Zel0 was found on the
// bus but does not answer ("No Response"); a model name the client does not know is Unknown.
enum class PanelKind { Router, Switch, Tuner, Silent, Unknown };
PanelKind kindOfModel(const QString &model);

// Whether a panel of the model can hold `Status` = value: a router or switch position 0 to 8, and
// for a tuner, or a model the client does not know, one byte (0 to 255), all the bus carries.
bool statusFitsModel(const QString &model, int value);

// One panel record, 3,092 bytes in the files; index = bus address.
struct TSystemRecord {
    static constexpr int Size = 3092;

    FixedText<255> Comment; // record 0 only: keywords of a system configuration file
    qint32 Id = 0; // position in the last name reply, from 1
    bool I_bruk = false; // in use
    std::array<char, 3> gap {}; // alignment gap, kept as read
    qint32 Adresse = 0;
    FixedText<255> Navn; // model name
    FixedText<255> BrukerDef; // description
    std::array<FixedText<255>, 8> BtnTxt; // Btn1Txt .. Btn8Txt: BtnTxt[n - 1] is button n
    qint32 Status = 0;
    FixedText<255> Status7seg; // carried along unchanged
    qint32 TunerNr = 0; // Zel11: 1-based tuner number, 0 = none

    QByteArray toBytes() const; // exactly Size bytes
    static TSystemRecord fromBytes(QByteArrayView bytes); // reads Size bytes (missing ones as zero)

    bool operator==(const TSystemRecord &) const = default;
};

QDebug operator<<(QDebug debug, const TSystemRecord &record);

inline constexpr int SystemRecordCount = 128;
using TSystemArray = std::array<TSystemRecord, SystemRecordCount>;

// Whether a bus address has a record (0 to 127).
constexpr bool hasRecord(int address)
{
    return address >= 0 && address < SystemRecordCount;
}
