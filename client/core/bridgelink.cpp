/*
 * Keeps one CommandChannel connected to the bridge by cycling through Connecting, Connected and
 * Lost. start() makes the first attempt, which resolves the host, connects through the channel and
 * runs against a time limit. The channel's signals or that limit then settle the attempt. Failed
 * attempts and lost connections both end in retryLater(), whose timer calls attempt() again, so
 * the loop needs no help from outside. The handlers check state_ to drop events that do not belong
 * to the current phase.
 */
#include "client/core/bridgelink.h"

#include "client/core/clientsession.h"
#include "client/core/commandchannel.h"
#include "common/logescape.h"

#include <QHostAddress>

#include <algorithm>

QString bridgeStateName(BridgeState state)
{
    switch (state) {
    case BridgeState::Connected:
        return QStringLiteral("connected");
    case BridgeState::Connecting:
        return QStringLiteral("connecting");
    // Lost shares the return after the switch, so the function returns a word for a value outside
    // the enumeration too.
    case BridgeState::Lost:
        break;
    }
    return QStringLiteral("lost");
}

BridgeLink::BridgeLink(CommandChannel &channel, const Target &target, QObject *parent)
    : QObject(parent)
    , channel_(channel)
    , target_(target)
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &BridgeLink::attempt);
    attemptLimit_.setSingleShot(true);
    // A bridge behind a host that drops packets would keep an attempt open for minutes.
    connect(&attemptLimit_, &QTimer::timeout, this, [this] {
        if (state_ == BridgeState::Connecting) {
            // Closed before the failure is recorded, so the hanging attempt is over when the next
            // one is scheduled.
            channel_.closeConnection();
            attemptFailed(QStringLiteral("no answer within %1 ms").arg(attemptLimit_.interval()));
        }
    });
    connect(&channel_, &CommandChannel::connected, this, &BridgeLink::connected);
    connect(&channel_, &CommandChannel::connectionFailed, this, [this](const QString &) {
        if (state_ == BridgeState::Connecting)
            attemptFailed(channel_.failureDetail());
    });
    connect(&channel_, &CommandChannel::connectionEnded, this, &BridgeLink::connectionLost);
    channel_.setTls(target_.tlsCa, target_.tlsCert, target_.tlsKey);
}

QString BridgeLink::bridgeName() const
{
    return QStringLiteral("%1:%2").arg(target_.host).arg(target_.port);
}

void BridgeLink::start()
{
    attempt();
}

void BridgeLink::attempt()
{
    setState(
        BridgeState::Connecting, QStringLiteral("Connecting to the bridge server at %1…").arg(bridgeName()));
    // Started before the lookup, so the limit covers name resolution as well as connecting.
    attemptLimit_.start(target_.timeout > 0 ? target_.timeout : CommandChannel::DefaultReplyTimeout);
    QHostAddress address;
    if (address.setAddress(target_.host)) {
        QHostInfo info;
        info.setAddresses({ address });
        return hostLookedUp(info);
    }
    lookupId_ = QHostInfo::lookupHost(target_.host, this, &BridgeLink::hostLookedUp);
}

void BridgeLink::hostLookedUp(const QHostInfo &info)
{
    lookupId_ = -1;
    // The lookup may answer after the time limit has already failed the attempt; connecting then
    // would run beside the scheduled retry.
    if (state_ != BridgeState::Connecting)
        return;
    const QList<QHostAddress> addresses = info.addresses();
    const auto ipv4 = std::find_if(addresses.begin(), addresses.end(),
        [](const QHostAddress &candidate) { return candidate.protocol() == QAbstractSocket::IPv4Protocol; });
    // Only IPv4 is used, so a host with IPv6 addresses alone, or the literal "::1", ends here too.
    if (ipv4 == addresses.end())
        return attemptFailed(QStringLiteral("cannot find the host"));
    // The bridge's certificate must name the host as given, a name or an address.
    channel_.connectToServer(ipv4->toString(), QString::number(target_.port), target_.host);
}

void BridgeLink::connected()
{
    attemptLimit_.stop();
    pauseMs_ = FirstPauseMs;
    setState(
        BridgeState::Connected, QStringLiteral("Connected to the bridge server at %1").arg(bridgeName()));
}

void BridgeLink::attemptFailed(const QString &detail)
{
    attemptLimit_.stop();
    retryLater(QStringLiteral("Cannot reach the bridge server at %1 (%2)")
                   .arg(bridgeName(), escapedForLog(QStringView(detail).left(200))));
}

void BridgeLink::connectionLost()
{
    // An end reported while still connecting is no loss; that attempt is settled by its own
    // failure or by the limit.
    if (state_ != BridgeState::Connected)
        return;
    retryLater(QStringLiteral("Connection to the bridge server at %1 lost").arg(bridgeName()));
}

void BridgeLink::retryLater(const QString &what)
{
    // One failure can be reported twice, by the channel and by the limit. The second report must
    // neither double the pause again nor restart the timer.
    if (retry_.isActive())
        return;
    const int pause = pauseMs_;
    // Successive failures wait 1, 2, 4, 8, 16 and then 30 s, since 32 s is cut to the longest
    // pause.
    pauseMs_ = std::min(pauseMs_ * 2, LongestPauseMs);
    setState(BridgeState::Lost, QStringLiteral("%1: reconnecting in %2 s").arg(what).arg(pause / 1000));
    retry_.start(pause);
}

void BridgeLink::setState(BridgeState state, const QString &text)
{
    // Both fields are set before the signal, so a slot that calls state() or text() sees the new
    // values.
    state_ = state;
    text_ = text;
    Q_EMIT changed(state, text);
}

void prepareUnattendedSession(ClientSession &session, const BridgeSettings &settings)
{
    session.loadAtStart();
    session.applySettings();
    // Set after the stored settings are applied, so that the caller's timeout is the last one
    // written.
    session.channel().setReplyTimeout(settings.timeout);
    session.setWaitForOwnReplies(true);
    session.setScanWhenConnected(true);
    session.setScanAfterEveryConnection(true);
}
