#pragma once

#include "web/seatmessages.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class BridgeLink;
class ClientSession;
class WebFront;
class WebSeat;
struct OperationOutcome;

// The seat's health and metrics: what the monitoring routes of WebFront answer. It counts what
// the seat's parts tell as it happens (logins, commands, connections to the bridge) and reads the
// rest from them when asked.
class WebMetrics : public QObject {
    Q_OBJECT

public:
    enum class Login { Succeeded, Failed, Refused };

    WebMetrics(const ClientSession &session, const BridgeLink &bridge, const WebSeat &seat,
        const WebFront &front, QObject *parent = nullptr);

    void countLogin(Login outcome);
    // A command's end: done, refused before anything was sent, or failed on the way (no answer,
    // the connection lost).
    void countCommand(const OperationOutcome &outcome);

    // The bridge connection's state as /healthz names it: "connected", "connecting" or "lost".
    // The metrics page in Prometheus' text format (docs/metrics.md says what each figure means).
    QByteArray text() const;

private:
    const ClientSession &session_;
    const BridgeLink &bridge_;
    const WebSeat &seat_;
    const WebFront &front_;
    quint64 bridgeConnections_ = 0;
    quint64 logins_[3] = {};
    quint64 commandsOk_ = 0;
    quint64 commandsRefused_ = 0;
    quint64 commandsFailed_ = 0;
};
