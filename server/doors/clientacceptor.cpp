#include "server/doors/clientacceptor.h"

#include "common/logescape.h"
#include "common/plainaddress.h"
#include "server/doors/servertls.h"
#include "server/relay/clientreading.h"

#include <QFile>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

static QString describePeer(const QHostAddress &address, quint16 port)
{
    const QString shown = address.protocol() == QAbstractSocket::IPv6Protocol
        ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
        : address.toString();
    return shown + QLatin1Char(':') + QString::number(port);
}

// The address and port a connection came from, as accept() gave them.
static quint16 portOf(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
}

// The longest queue of connections waiting to be accepted that the system allows: a burst of
// connects must not wait for retransmitted handshakes.
static int systemListenBacklog()
{
    QFile limit(QStringLiteral("/proc/sys/net/core/somaxconn"));
    bool ok = false;
    const int fromSystem = limit.open(QIODevice::ReadOnly) ? limit.readAll().trimmed().toInt(&ok) : 0;
    return ok && fromSystem > 0 ? fromSystem : SOMAXCONN;
}

ClientAcceptor::ClientAcceptor(QObject *parent)
    : QObject(parent)
    , ServerSocket1(new QTcpServer(this))
{
    ServerSocket1->setListenBacklogSize(systemListenBacklog());
    acceptRetryTimer.setSingleShot(true);
    acceptRetryTimer.setInterval(AcceptRetryMs);
    connect(&acceptRetryTimer, &QTimer::timeout, this, &ClientAcceptor::resumeAccepting);
    connect(&acceptNotifier, &QSocketNotifier::activated, this, &ClientAcceptor::acceptPending);
    handshakeFailureTimer.setSingleShot(true);
    handshakeFailureTimer.setInterval(HandshakeFailureReportMs);
    connect(&handshakeFailureTimer, &QTimer::timeout, this, &ClientAcceptor::reportHandshakeFailures);
    handshakeCrowdTimer.setSingleShot(true);
    handshakeCrowdTimer.setInterval(HandshakeCrowdQuietMs);
    connect(&handshakeCrowdTimer, &QTimer::timeout, this, &ClientAcceptor::reportCrowdOver);
    clock.start();
}

ClientAcceptor::~ClientAcceptor() = default;

bool ClientAcceptor::startListening(quint16 port)
{
    if (ServerSocket1->isListening())
        return true;
    if (!ServerSocket1->listen(listenAddress, port)) {
        listenError = ServerSocket1->errorString();
        return false;
    }
    // Connections are accepted here rather than by QTcpServer, which retries a failed accept at
    // once, forever, when descriptors run out.
    ServerSocket1->pauseAccepting();
    acceptNotifier.setSocket(ServerSocket1->socketDescriptor());
    acceptNotifier.setEnabled(true);
    listenError.clear();
    report(ServerLog::Kind::Connection, QStringLiteral("Server Started"));
    report(ServerLog::Kind::Connection,
        QStringLiteral("Accepting clients on %1, port %2, from %3")
            .arg(listenAddress == QHostAddress::Any ? QStringLiteral("all interfaces")
                                                    : listenAddress.toString())
            .arg(listeningPort())
            .arg(allowed.describe()));
    return true;
}

void ClientAcceptor::stopListening()
{
    if (!ServerSocket1->isListening())
        return;
    acceptNotifier.setEnabled(false);
    ServerSocket1->close();
    acceptRetryTimer.stop();
    reportedAcceptPause = false;
    for (const PendingHandshake &handshake : handshaking.takeAll()) {
        handshake.socket->disconnect(this);
        handshake.socket->abort();
        handshake.socket->deleteLater();
    }
    if (handshakeCrowdTimer.isActive()) {
        handshakeCrowdTimer.stop();
        reportCrowdOver();
    }
}

bool ClientAcceptor::isListening() const
{
    return ServerSocket1->isListening();
}

quint16 ClientAcceptor::listeningPort() const
{
    return ServerSocket1->serverPort();
}

void ClientAcceptor::acceptPending()
{
    const int listener = int(ServerSocket1->socketDescriptor());
    // The listener stays readable while connections wait: the rest are taken on later turns.
    for (int accepted = 0; accepted < MaxAcceptsPerTurn; ++accepted) {
        sockaddr_storage address {};
        socklen_t addressSize = sizeof address;
        const int descriptor = ::accept4(
            listener, reinterpret_cast<sockaddr *>(&address), &addressSize, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                pauseAccepting(errno);
                return;
            }
            if (std::exchange(reportedAcceptPause, false))
                report(ServerLog::Kind::Info, QStringLiteral("Accepting connections again"));
            return;
        }
        ServerSocket1ClientConnect(descriptor,
            plainAddress(QHostAddress(reinterpret_cast<const sockaddr *>(&address))), portOf(address));
    }
}

// Without descriptors left, every pending connection would fail to be accepted again and again.
// Accepting pauses (the system keeps the newcomers waiting in its queue) and is tried again when a
// client leaves or after a short while; each shortage is reported once.
void ClientAcceptor::pauseAccepting(int error)
{
    acceptNotifier.setEnabled(false);
    acceptRetryTimer.start();
    if (std::exchange(reportedAcceptPause, true))
        return;
    report(ServerLog::Kind::Warning,
        QStringLiteral("Cannot accept new connections (%1, %2 clients connected); "
                       "accepting again when a client leaves")
            .arg(QString::fromLocal8Bit(std::strerror(error)))
            .arg(clientCount()));
}

void ClientAcceptor::resumeAccepting()
{
    if (ServerSocket1->isListening())
        acceptNotifier.setEnabled(true);
}

// A handshake that ended frees a descriptor for a connection that waits for one.
void ClientAcceptor::handshakeEnded()
{
    if (reportedAcceptPause)
        QMetaObject::invokeMethod(this, &ClientAcceptor::resumeAccepting, Qt::QueuedConnection);
}

void ClientAcceptor::setTls(const std::optional<QSslConfiguration> &configuration)
{
    tls = configuration;
}

void ClientAcceptor::ServerSocket1ClientConnect(int descriptor, const QHostAddress &address, quint16 port)
{
    const QString peer = describePeer(address, port);
    // Refused before the greeting: such a peer gets nothing and is read from never.
    if (!allowed.allows(address)) {
        report(ServerLog::Kind::Connection,
            QStringLiteral("Connection from %1 refused: not an allowed address").arg(peer));
        Q_EMIT turnedAway(peer, QStringLiteral("refused"), NotAllowedReason);
        ::close(descriptor);
        return;
    }
    if (!tls && plainClients.isValid() && clientReading() != ClientReading::QtSocket) {
        Q_EMIT clientReady(new PlainClient(descriptor, plainClients, peer, parent()), QString(), QString());
        return;
    }
    std::optional<PendingHandshake> givingWay;
    if (tls) {
        const auto admission = handshaking.admit(address, clock.elapsed());
        if (admission.refused || admission.givingWay)
            reportCrowd(address);
        if (admission.refused) {
            // Before any TLS work: a host that reconnects as fast as it can costs little.
            ::close(descriptor);
            ++handshakesRefused;
            lastTurnedAway = peer;
            Q_EMIT turnedAway(
                peer, QStringLiteral("refused"), QStringLiteral("too many TLS handshakes from its address"));
            return;
        }
        givingWay = admission.givingWay;
    }
    QTcpSocket *socket = tls ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        delete socket;
        return;
    }
    if (givingWay)
        giveWay(*givingWay);
    if (tls)
        startHandshake(static_cast<QSslSocket *>(socket), address, peer);
    else
        Q_EMIT clientReady(new SocketClient(socket, peer, parent()), QString(), QString());
}

// The handshake runs on the event loop like any other socket traffic, so a client that is slow to
// shake hands, or never does, holds up nobody; the time limit ends it.
void ClientAcceptor::startHandshake(QSslSocket *client, const QHostAddress &address, const QString &peer)
{
    handshaking.add({ client, peer }, address, clock.elapsed());
    auto *limit = new QTimer(client);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, this, [this, client, peer] {
        handshakeFailed(
            client, peer, QStringLiteral("not completed within %1 seconds").arg(HandshakeTimeoutMs / 1000));
    });
    connect(client, &QSslSocket::encrypted, this, [this, client, peer] { handshakeSucceeded(client, peer); });
    connect(client, &QSslSocket::errorOccurred, this,
        [this, client, peer] { handshakeFailed(client, peer, client->errorString()); });
    connect(client, &QSslSocket::disconnected, this, [this, client, peer] {
        handshakeFailed(client, peer, QStringLiteral("the client closed the connection"));
    });
    client->setSslConfiguration(*tls);
    limit->start(HandshakeTimeoutMs);
    client->startServerEncryption();
}

void ClientAcceptor::handshakeSucceeded(QSslSocket *client, const QString &peer)
{
    if (!handshaking.remove({ client, peer }))
        return;
    client->disconnect(this);
    qDeleteAll(client->findChildren<QTimer *>(Qt::FindDirectChildrenOnly));
    handshakeEnded();
    const QSslCertificate certificate = client->peerCertificate();
    const QString subject = certificate.isNull() ? QString() : ServerTls::describeSubject(certificate);
    Q_EMIT clientReady(new SocketClient(client, peer, parent()),
        subject.isEmpty() ? QStringLiteral("TLS, no client certificate")
                          : QStringLiteral("TLS, certificate ") + subject,
        subject);
}

// Told once, whichever of the socket's signals comes first; the client never reaches the relay.
void ClientAcceptor::handshakeFailed(QSslSocket *client, const QString &peer, const QString &reason)
{
    if (!handshaking.remove({ client, peer }))
        return;
    client->disconnect(this);
    client->abort();
    client->deleteLater();
    handshakeEnded();
    Q_EMIT turnedAway(peer, QStringLiteral("handshake-failed"), reason);
    // A storm of failures (connections that never shake hands) is counted, not written one by one.
    const QString failure = QStringLiteral("%1: %2").arg(peer, escapedForLog(reason));
    if (handshakeFailureTimer.isActive()) {
        ++handshakeFailuresNotShown;
        lastHandshakeFailure = failure;
        return;
    }
    report(ServerLog::Kind::Connection,
        QStringLiteral("TLS handshake with %1 failed: %2; disconnected").arg(peer, escapedForLog(reason)));
    handshakeFailureTimer.start();
}

void ClientAcceptor::reportHandshakeFailures()
{
    if (handshakeFailuresNotShown == 0)
        return;
    report(ServerLog::Kind::Connection,
        QStringLiteral("TLS handshakes failed: %1 more in the last second, the last with %2")
            .arg(std::exchange(handshakeFailuresNotShown, 0))
            .arg(lastHandshakeFailure));
    // The next second is counted too, as long as failures go on.
    handshakeFailureTimer.start();
}

// The start of an episode in which handshakes give way or newcomers are refused; it lasts until
// neither has happened for a while.
void ClientAcceptor::reportCrowd(const QHostAddress &address)
{
    if (!handshakeCrowdTimer.isActive())
        report(ServerLog::Kind::Warning,
            QStringLiteral("TLS handshakes crowded (%1 in progress, %2 of them from %3; at most %4, %5 from "
                           "one address): the oldest give way to new connections, or newcomers from an "
                           "address at its bound are refused")
                .arg(handshaking.size())
                .arg(handshaking.countFrom(address))
                .arg(address.toString())
                .arg(MaxHandshakesInProgress)
                .arg(MaxHandshakesPerAddress));
    handshakeCrowdTimer.start();
}

// A handshake cut to make room is told in the audit trail like any other that failed; the log
// tells the crowd once, when it begins and when it is over.
void ClientAcceptor::giveWay(const PendingHandshake &handshake)
{
    handshaking.remove(handshake);
    handshake.socket->disconnect(this);
    handshake.socket->abort();
    handshake.socket->deleteLater();
    Q_EMIT turnedAway(handshake.peer, QStringLiteral("handshake-failed"), GaveWayReason);
    ++handshakesGivenWay;
    lastTurnedAway = handshake.peer;
}

void ClientAcceptor::reportCrowdOver()
{
    report(ServerLog::Kind::Info,
        QStringLiteral("TLS handshakes no longer crowded: %1 gave way to newer connections and %2 newcomers "
                       "were refused at once, the last with %3")
            .arg(std::exchange(handshakesGivenWay, 0))
            .arg(std::exchange(handshakesRefused, 0))
            .arg(lastTurnedAway));
}

void ClientAcceptor::clientLeft()
{
    if (reportedAcceptPause)
        QMetaObject::invokeMethod(this, &ClientAcceptor::resumeAccepting, Qt::QueuedConnection);
}
