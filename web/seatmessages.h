#pragma once

#include "client/core/bridgelink.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

struct ClientState;

// The messages between the page and zelweb, one JSON object each (docs/zelweb.md). Reading checks
// a browser's message for its form and ranges only; whether a panel takes a value is the
// session's to say.

enum class SeatCommand { Set, Step, Preset, Replay, Scan };

struct BrowserRequest {
    SeatCommand command = SeatCommand::Scan;
    std::optional<qint64> id; // repeated in the result
    int address = 0; // set, step, preset
    int value = 0; // set
    int step = 0; // step: 16, 1, -1 or -16
    int preset = 0; // preset: 1..48
    int button = 0; // replay: 0..19
};

struct BrowserRequestReading {
    std::optional<BrowserRequest> request; // empty when refused
    QString error; // why it was refused, in words
    std::optional<qint64> id; // the refused message's id when it had a readable one
};

inline constexpr qsizetype MaxBrowserMessageBytes = 4096;

BrowserRequestReading readBrowserRequest(QByteArrayView message);

// ---- zelweb to the page ----

// The version of the messages of docs/zelweb.md, raised whenever a page written for an older one
// would misread them; `hello` carries it, so that a page can tell it is older than its seat.
inline constexpr int SeatInterfaceVersion = 2;

// The first message on a page's WebSocket: who is logged in, the interface's version, and how long
// the session lasts without an open page and without a request.
QByteArray helloMessage(const QString &user, const QString &role, qint64 idleSeconds);
QByteArray bridgeMessage(BridgeState state, const QString &text);
// Every panel in use with what the page shows of it, and the user buttons in use. A panel's
// "kind" (router, switch, tuner, silent, unknown) is what the page picks its view by; its "status"
// is null until it has answered since the last scan or load (never 0 or a value sent).
QByteArray panelsMessage(const ClientState &state, bool scanning);
// The status of each panel of `addresses` that has a record, null while unknown.
QByteArray statusMessage(const ClientState &state, const QList<int> &addresses);
QByteArray resultMessage(std::optional<qint64> id, int value);
QByteArray failedResultMessage(std::optional<qint64> id, const QString &error);
QByteArray errorMessage(const QString &error, std::optional<qint64> id = std::nullopt);
QByteArray problemMessage(const QString &text);
