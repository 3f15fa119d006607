#pragma once

#include "web/userfilelines.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The logged-in browsers: a random token each (the session cookie's value), who it is, and when it
// was last used. Times are milliseconds of a monotonic clock that the owner passes in, so that the
// rules are tested without waiting. One account cannot fill the table: beyond MaxSessionsPerUser,
// that account's oldest session ends when it opens another. A session with an open page is in use
// for as long as the page stays open: the idle limit counts from its last request or the close of
// its last page, whichever came later.
class LoginSessions {
public:
    static constexpr int MaxSessions = 1000;
    static constexpr int MaxSessionsPerUser = 16;
    static constexpr int TokenBytes = 32;

    struct Session {
        QString user;
        WebRole role = WebRole::Viewer;
        qint64 lastUse = 0;
        quint64 opened = 0; // the order sessions were opened in
        int openPages = 0; // WebSockets of this session that are open and answering
    };

    explicit LoginSessions(qint64 idleMilliseconds)
        : idle_(idleMilliseconds)
    {
    }

    // A new session and its token (URL-safe base64 of TokenBytes random bytes); none while
    // MaxSessions are open. The tokens of the sessions that ended on the way go to `ended`: every
    // session idle longer than the limit, and the user's oldest when the user had the most.
    std::optional<QByteArray> open(const QString &user, WebRole role, qint64 now, QList<QByteArray> *ended);
    // The session of `token` if it is open and has not been idle too long; its use is counted now.
    // A session found idle too long is left for `expire`, which tells its end like any other's.
    std::optional<Session> use(const QByteArray &token, qint64 now);
    void close(const QByteArray &token) { sessions_.remove(token); }
    // A page of the session opened, or closed (the idle limit counts from the close of the last).
    // Either is ignored for a session that has ended or been idle too long.
    void pageOpened(const QByteArray &token, qint64 now);
    void pageClosed(const QByteArray &token, qint64 now);
    // Closes every session without an open page idle longer than the limit; their tokens.
    QList<QByteArray> expire(qint64 now);
    // Closes every session whose user no longer has that role (`roleOf` gives none for a user that
    // is gone); their tokens.
    QList<QByteArray> closeUnless(const std::function<std::optional<WebRole>(const QString &)> &roleOf);
    int count() const { return int(sessions_.size()); }
    qint64 idleMilliseconds() const { return idle_; }

private:
    bool isIdle(const Session &session, qint64 now) const;

    qint64 idle_;
    quint64 lastOpened_ = 0;
    QHash<QByteArray, Session> sessions_;
};

// Failed logins, counted per client address: from the third failure on, that address is refused
// for 1, 2, 4 … up to 60 seconds after its last failure, whatever it sends. A success, or an hour
// without a failure, forgets the address.
class LoginThrottle {
public:
    static constexpr int FreeFailures = 2;
    static constexpr qint64 MaxPauseMs = 60'000;
    static constexpr int MaxAddresses = 10'000; // the oldest are forgotten beyond this
    static constexpr qint64 ForgetAfterMs = 3600'000;

    explicit LoginThrottle(int maxAddresses = MaxAddresses)
        : maxAddresses_(maxAddresses)
    {
    }

    // How long attempts from `address` are still refused (0: not refused).
    qint64 refusedFor(const QHostAddress &address, qint64 now) const;
    // Whether `address` failed a login within the last hour (its checks wait behind the others').
    bool hasFailed(const QHostAddress &address, qint64 now) const;
    void failed(const QHostAddress &address, qint64 now);
    void succeeded(const QHostAddress &address) { failures_.remove(key(address)); }

private:
    struct Failures {
        int count = 0;
        qint64 last = 0;
    };
    static QString key(const QHostAddress &address);
    static qint64 pauseAfter(int failures);
    void forgetOld(qint64 now);

    int maxAddresses_;
    QHash<QString, Failures> failures_;
};
