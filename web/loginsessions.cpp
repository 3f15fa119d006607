/*
 * Keeps two in-memory tables: sessions found by token, and login failures found by address text. A
 * session enters through open(), is refreshed by use() and the page calls, and leaves through
 * expire(), closeUnless(), close() or a later open(); the calls that end sessions by rule hand
 * back the tokens so that the caller can act on them. The throttle is separate: refusedFor() and
 * hasFailed() only read, while failed() trims the table and records.
 */
#include "web/loginsessions.h"

#include "common/plainaddress.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>

std::optional<QByteArray> LoginSessions::open(
    const QString &user, WebRole role, qint64 now, QList<QByteArray> *ended)
{
    // Idle sessions go first, so that they count against neither limit below.
    const QList<QByteArray> idle = expire(now);
    if (ended)
        ended->append(idle);
    QList<QHash<QByteArray, Session>::iterator> own;
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (it->user == user)
            own.append(it);
    }
    if (own.size() >= MaxSessionsPerUser) {
        std::sort(own.begin(), own.end(), [](const auto &a, const auto &b) { return a->opened < b->opened; });
        // With 16 sessions open the loop runs once, for i = 0, and leaves 15; the new one makes 16
        // again.
        for (qsizetype i = 0; i <= own.size() - MaxSessionsPerUser; ++i) {
            if (ended)
                ended->append(own[i].key());
            sessions_.erase(own[i]);
        }
    }
    if (sessions_.size() >= MaxSessions)
        return std::nullopt;
    std::array<quint32, TokenBytes / sizeof(quint32)> random {};
    QRandomGenerator::system()->fillRange(random.data(), random.size());
    const QByteArray token = QByteArray(reinterpret_cast<const char *>(random.data()), TokenBytes)
                                 .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // The counter, unlike now, differs for two sessions opened in the same millisecond, so which
    // one is older stays definite.
    sessions_.insert(token, { user, role, now, ++lastOpened_ });
    return token;
}

bool LoginSessions::isIdle(const Session &session, qint64 now) const
{
    return session.openPages == 0 && now - session.lastUse > idle_;
}

std::optional<LoginSessions::Session> LoginSessions::use(const QByteArray &token, qint64 now)
{
    const auto found = sessions_.find(token);
    if (found == sessions_.end() || isIdle(*found, now))
        return std::nullopt;
    found->lastUse = now;
    return *found;
}

void LoginSessions::pageOpened(const QByteArray &token, qint64 now)
{
    if (const auto found = sessions_.find(token); found != sessions_.end() && !isIdle(*found, now))
        ++found->openPages;
}

void LoginSessions::pageClosed(const QByteArray &token, qint64 now)
{
    const auto found = sessions_.find(token);
    if (found == sessions_.end() || found->openPages == 0)
        return;
    // Closing one of two pages leaves lastUse alone; max keeps the time from moving back.
    if (--found->openPages == 0)
        found->lastUse = std::max(found->lastUse, now);
}

QList<QByteArray> LoginSessions::expire(qint64 now)
{
    QList<QByteArray> ended;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (isIdle(*it, now)) {
            ended.append(it.key());
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

QList<QByteArray> LoginSessions::closeUnless(
    const std::function<std::optional<WebRole>(const QString &)> &roleOf)
{
    QList<QByteArray> ended;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        // An empty optional differs from every role, so a user that is gone loses the session too.
        if (roleOf(it->user) != it->role) {
            ended.append(it.key());
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

QString LoginThrottle::key(const QHostAddress &address)
{
    // An IPv4 client may come as an IPv4-mapped IPv6 address: one key for both forms.
    return plainAddress(address).toString();
}

qint64 LoginThrottle::pauseAfter(int failures)
{
    if (failures <= FreeFailures)
        return 0;
    // The third failure gives 3 - 2 - 1 = 0 doublings, so 1 s; the eighth gives 5, so 32 s; from
    // the ninth on it is 6, and 64 s is cut to 60 s. The limit of 6 keeps the shift small.
    const int doublings = std::min(failures - FreeFailures - 1, 6);
    return std::min<qint64>(1000LL << doublings, MaxPauseMs);
}

qint64 LoginThrottle::refusedFor(const QHostAddress &address, qint64 now) const
{
    const auto found = failures_.constFind(key(address));
    if (found == failures_.cend())
        return 0;
    // With a fourth failure at 5000, asked at 6000: 5000 + 2000 - 6000 leaves 1000 ms.
    return std::max<qint64>(0, found->last + pauseAfter(found->count) - now);
}

bool LoginThrottle::hasFailed(const QHostAddress &address, qint64 now) const
{
    const auto found = failures_.constFind(key(address));
    return found != failures_.cend() && now - found->last <= ForgetAfterMs;
}

void LoginThrottle::failed(const QHostAddress &address, qint64 now)
{
    // Trimmed before the insert, so that a new address finds room within maxAddresses_.
    forgetOld(now);
    Failures &failures = failures_[key(address)];
    failures.count = std::min(failures.count + 1, 1000);
    failures.last = now;
}

void LoginThrottle::forgetOld(qint64 now)
{
    for (auto it = failures_.begin(); it != failures_.end();)
        it = now - it->last > ForgetAfterMs ? failures_.erase(it) : std::next(it);
    if (failures_.size() < maxAddresses_)
        return;
    // Under a flood of addresses the oldest failure goes first.
    auto oldest = std::min_element(failures_.begin(), failures_.end(),
        [](const Failures &a, const Failures &b) { return a.last < b.last; });
    failures_.erase(oldest);
}
