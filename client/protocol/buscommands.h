#pragma once

#include <QList>
#include <QString>

// The bus command language: every line that travels between the client, the bridge server, the
// converter and the panels. GUI-free; texts are UTF-16 here, the socket converts them to ANSI.
//
// All readers are defensive: whatever arrives from the network, they never crash, loop or read
// out of bounds. What cannot be read is skipped (and described in `errors`), the rest is read.
// They read only lines that ended with CR LF: text after the last CR LF is not complete yet.

inline constexpr int BroadcastAddress = 0xFF;

// A conversion of bus text to a number. `error` is the operator's message
// "'<text>' is not a valid integer value" when ok is false.
struct Conversion {
    int value = 0;
    bool ok = true;
    QString error;
};

// "0x" + two upper-case hexadecimal digits (at least two: 0x1FF for 511).
QString hexAddress(int address);
// The number as at least two upper-case hexadecimal digits, without "0x" (hex2 of the windows).
QString hex2(int value);

QString composeNameQuery(); // "#0xFF Get Name" CR LF
QString composeStatusQuery(int address); // "#0x0A Get X" CR LF
QString composeSetCommand(int address, int value); // "#0x02 Set X:1=3" CR LF

// Empty text or no "0x" in it: 0. Otherwise the text after its first two characters read as
// hexadecimal; anything else fails with the conversion message. Values past the range of int fail.
Conversion HexToInt(const QString &aValue);
// A decimal value as the bus carries it (no sign, no leading '+'); fails with the same message.
Conversion decimalToInt(const QString &aValue);

// The first CR removed, then the first LF, wherever each stands.
QString FjernCRLF(const QString &s);

bool holdsNameReply(const QString &chunk); // "0xFF" after the first character
bool holdsStatusReplies(const QString &chunk); // "Ret X" anywhere

struct NameEntry {
    int number = 0; // the entry's position in the reply, counting from 1
    int address = 0; // may be above 127: the caller decides
    QString model;
    bool operator==(const NameEntry &) const = default;
};

struct NameReply {
    QList<NameEntry> entries;
    QStringList errors; // one message per entry that was skipped
};
NameReply readNameReply(const QString &chunk);

struct StatusEntry {
    int address = 0;
    int value = 0;
    bool operator==(const StatusEntry &) const = default;
};

struct StatusChunk {
    QList<StatusEntry> entries; // in line order
    QStringList errors;
};
StatusChunk readStatusChunk(const QString &chunk);

struct RefreshAddresses {
    QList<int> addresses; // in line order
    QStringList errors;
};
// The addresses of the per-panel refresh that follows a chunk, in line order.
RefreshAddresses refreshAddresses(const QString &chunk);
