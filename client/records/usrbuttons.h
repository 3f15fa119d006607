#pragma once

#include "client/records/fixedtext.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDebug>
#include <QString>
#include <QStringList>

#include <array>

// One user configuration entry, 280 bytes.
struct TUsrBtnType {
    static constexpr int Size = 280;
    qint32 Index = 0;
    bool InUse = false;
    FixedText<255> FileName; // full path of the sequence file, as the editor wrote it
    FixedText<15> ButtonText;
    std::array<char, 3> padding {}; // kept as read

    QByteArray toBytes() const;
    static TUsrBtnType fromBytes(QByteArrayView bytes);
    bool operator==(const TUsrBtnType &) const = default;
};

QDebug operator<<(QDebug debug, const TUsrBtnType &entry);

inline constexpr int MaxUsrBtns = 20;
using TUsrButtons = std::array<TUsrBtnType, MaxUsrBtns + 1>; // entry 20 has no button and no file record
inline constexpr qint64 UsrButtonFileSize = qint64(TUsrBtnType::Size) * MaxUsrBtns; // 5,600

// "UsrButtonSetup.dat": entries 0 to 19. A missing file changes nothing; a short file fills only
// the whole records it holds. Errors are not reported.
void loadUsrButtons(TUsrButtons &buttons, const QString &path);
bool saveUsrButtons(const TUsrButtons &buttons, const QString &path, QString *errorString = nullptr);

// "<index>_UserConfig.txt"
QString sequenceFileName(int index);

// A sequence file: line 1 the button text, then the lines; ANSI, CR LF after every line, no BOM.
bool writeSequenceFile(
    const QString &path, const QString &buttonText, const QStringList &lines, QString *errorString = nullptr);
// A sequence file is a few lines a panel; anything larger than this is refused unread.
inline constexpr qint64 MaxSequenceFileBytes = 1024 * 1024;

// All lines of a sequence file, the button text first. Lines end at CR LF, LF or a lone CR; a line
// end after the last line adds no empty line. A byte-order mark selects its encoding, otherwise
// ANSI. False with the reason in *errorString when the file does not exist, cannot be read, is no
// regular file or is larger than MaxSequenceFileBytes; *lines is then left as it was.
bool readSequenceFile(const QString &path, QStringList *lines, QString *errorString = nullptr);
