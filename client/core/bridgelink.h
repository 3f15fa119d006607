#pragma once

#include "client/core/bridgeoptions.h"

#include <QHostInfo>
#include <QObject>
#include <QString>
#include <QTimer>

class ClientSession;
class CommandChannel;

enum class BridgeState { Connected, Connecting, Lost };

// The state's one word, as the pages, the metrics and the broker's topics give it: "connected",
// "connecting" or "lost".
QString bridgeStateName(BridgeState state);

// A front end's connection to the bridge server, kept up by itself: it connects at start, and after a
// failed attempt or a lost connection it tries again after a pause that grows from 1 s to 30 s
// (back to 1 s once connected). Its state is told in words for the pages.
class BridgeLink : public QObject {
    Q_OBJECT

public:
    static constexpr int FirstPauseMs = 1000;
    static constexpr int LongestPauseMs = 30'000;

    // Its timeout is also how long an attempt may take (0: the default).
    using Target = BridgeSettings;

    BridgeLink(CommandChannel &channel, const Target &target, QObject *parent = nullptr);

    void start();
    BridgeState state() const { return state_; }
    QString text() const { return text_; }
    QString bridgeName() const;

Q_SIGNALS:
    void changed(BridgeState state, const QString &text);

private:
    void attempt();
    void hostLookedUp(const QHostInfo &info);
    void connected();
    void attemptFailed(const QString &detail);
    void connectionLost();
    void retryLater(const QString &what);
    void setState(BridgeState state, const QString &text);

    CommandChannel &channel_;
    Target target_;
    BridgeState state_ = BridgeState::Connecting;
    QString text_;
    int pauseMs_ = FirstPauseMs;
    QTimer retry_;
    QTimer attemptLimit_;
    int lookupId_ = -1;
};

// Readies the session of a front end that keeps its bridge link up unattended (zelweb, zelmqtt):
// the client folder's records and settings loaded, the reply timeout of `settings` taken, each
// query waiting for its own reply (other clients share the bridge), and the bus scanned after every
// connection, since it may have changed meanwhile.
void prepareUnattendedSession(ClientSession &session, const BridgeSettings &settings);
