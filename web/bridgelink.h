#pragma once

#include "web/seatmessages.h"

#include <QHostInfo>
#include <QObject>
#include <QString>
#include <QTimer>

class CommandChannel;

// zelweb's connection to the bridge server, kept up by itself: it connects at start, and after a
// failed attempt or a lost connection it tries again after a pause that grows from 1 s to 30 s
// (back to 1 s once connected). Its state is told in words for the pages.
class BridgeLink : public QObject {
    Q_OBJECT

public:
    static constexpr int FirstPauseMs = 1000;
    static constexpr int LongestPauseMs = 30'000;

    struct Target {
        QString host = QStringLiteral("127.0.0.1");
        quint16 port = 2501;
        int timeout = 5000; // ms an attempt may take (0: the default)
        QString tlsCa;
        QString tlsCert;
        QString tlsKey;
    };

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
