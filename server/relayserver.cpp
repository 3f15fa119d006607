#include "server/relayserver.h"

#include "common/logescape.h"
#include "server/logtext.h"
#include "server/servertls.h"

#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QSocketNotifier>

const QByteArray RelayServer::Greeting = QByteArrayLiteral("Zelmora Control Client Connected");

static QString handleOf(const RelayClient *client)
{
    return QString::number(client->handle());
}

// An IPv4 peer of a socket that listens on both protocols shows as an IPv4-mapped IPv6 address;
// the log and the allowed list speak of the IPv4 address.
static QHostAddress plainAddress(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : address;
}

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

// Replies are short lines: each goes out at once instead of waiting for the client's
// acknowledgement of the previous one.
static void sendAtOnce(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A vanished peer (a pulled cable, a crashed station) is let go after a short while instead of
// being held forever.
static void keepAliveBriefly(int fd)
{
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef Q_OS_LINUX
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &RelayServer::KeepAliveIdleSeconds, sizeof(int));
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &RelayServer::KeepAliveIntervalSeconds, sizeof(int));
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &RelayServer::KeepAliveProbeCount, sizeof(int));
#endif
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

RelayServer::RelayServer(QObject *parent)
    : QObject(parent)
    , ServerSocket1(new QTcpServer(this))
{
    ServerSocket1->setListenBacklogSize(systemListenBacklog());
    acceptRetryTimer.setSingleShot(true);
    acceptRetryTimer.setInterval(AcceptRetryMs);
    connect(&acceptRetryTimer, &QTimer::timeout, this, &RelayServer::resumeAccepting);
    connect(&serialLink, &SerialLink::linesReceived, this, &RelayServer::readFromSerial);
    connect(&serialLink, &SerialLink::logEntry, this, &RelayServer::report);
    connect(&serialLink, &SerialLink::identificationReceived, this, &RelayServer::identificationReceived);
    connect(&serialLink, &SerialLink::openFailed, this, &RelayServer::serialOpenFailed);
    connect(&acceptNotifier, &QSocketNotifier::activated, this, &RelayServer::acceptPending);
    // Direct: a reader thread that notices the end of a second tells it at once, in its place.
    connect(&trafficLimiter, &TrafficLimiter::hidden, this, &RelayServer::reportHidden, Qt::DirectConnection);
    handshakeFailureTimer.setSingleShot(true);
    handshakeFailureTimer.setInterval(HandshakeFailureReportMs);
    connect(&handshakeFailureTimer, &QTimer::timeout, this, &RelayServer::reportHandshakeFailures);
}

// Connected clients go before the set that watches their descriptors.
RelayServer::~RelayServer()
{
    qDeleteAll(std::exchange(clients, {}));
}

bool RelayServer::startListening(quint16 port)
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

void RelayServer::stopListening()
{
    if (!ServerSocket1->isListening())
        return;
    acceptNotifier.setEnabled(false);
    ServerSocket1->close();
    acceptRetryTimer.stop();
    reportedAcceptPause = false;
    for (QSslSocket *client : std::exchange(handshaking, {})) {
        client->disconnect(this);
        client->abort();
        client->deleteLater();
    }
    const QList<RelayClient *> connected = clients;
    for (RelayClient *client : connected) {
        client->close();
        ServerSocket1ClientDisconnect(client);
    }
    report(ServerLog::Kind::Connection, QStringLiteral("Server Stopped"));
}

bool RelayServer::isListening() const
{
    return ServerSocket1->isListening();
}

quint16 RelayServer::listeningPort() const
{
    return ServerSocket1->serverPort();
}

void RelayServer::acceptPending()
{
    // Woken with a connection waiting while the handshakes are at their bound: it waits.
    if (handshakesAtBound()) {
        pauseForHandshakes();
        return;
    }
    const int listener = int(ServerSocket1->socketDescriptor());
    // The listener stays readable while connections wait: the rest are taken on later turns.
    for (int accepted = 0; accepted < MaxAcceptsPerTurn && !handshakesAtBound(); ++accepted) {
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
            if (std::exchange(reportedHandshakeBound, false))
                report(ServerLog::Kind::Info,
                    QStringLiteral("No connection waits for a TLS handshake any more"));
            return;
        }
        ServerSocket1ClientConnect(descriptor,
            plainAddress(QHostAddress(reinterpret_cast<const sockaddr *>(&address))), portOf(address));
    }
}

bool RelayServer::handshakesAtBound() const
{
    return tls && handshaking.size() >= MaxHandshakesInProgress;
}

// Each handshake holds tens of kilobytes until it ends: connections beyond the bound wait in the
// system's queue (or are refused by it when that is full), said once for each time they wait.
void RelayServer::pauseForHandshakes()
{
    acceptNotifier.setEnabled(false);
    if (!std::exchange(reportedHandshakeBound, true))
        report(ServerLog::Kind::Warning,
            QStringLiteral("%1 TLS handshakes in progress: further connections wait in the system's "
                           "queue until one ends")
                .arg(handshaking.size()));
}

// Without descriptors left, every pending connection would fail to be accepted again and again.
// Accepting pauses (the system keeps the newcomers waiting in its queue) and is tried again when a
// client leaves or after a short while; each shortage is reported once.
void RelayServer::pauseAccepting(int error)
{
    acceptNotifier.setEnabled(false);
    acceptRetryTimer.start();
    if (std::exchange(reportedAcceptPause, true))
        return;
    report(ServerLog::Kind::Warning,
        QStringLiteral("Cannot accept new connections (%1, %2 clients connected); "
                       "accepting again when a client leaves")
            .arg(QString::fromLocal8Bit(std::strerror(error)))
            .arg(clients.size()));
}

void RelayServer::resumeAccepting()
{
    if (ServerSocket1->isListening() && !handshakesAtBound())
        acceptNotifier.setEnabled(true);
}

// A handshake that ended makes room for a connection that waits for one.
void RelayServer::handshakeEnded()
{
    if (reportedAcceptPause || reportedHandshakeBound)
        QMetaObject::invokeMethod(this, &RelayServer::resumeAccepting, Qt::QueuedConnection);
}

void RelayServer::setTls(bool on, const QSslConfiguration &configuration)
{
    tls = on;
    tlsConfiguration = configuration;
}

void RelayServer::ServerSocket1ClientConnect(int descriptor, const QHostAddress &address, quint16 port)
{
    const QString peer = describePeer(address, port);
    // Refused before the greeting: such a peer gets nothing and is read from never.
    if (!allowed.allows(address)) {
        report(ServerLog::Kind::Connection,
            QStringLiteral("Connection from %1 refused: not an allowed address").arg(peer));
        audit.record(AuditLog::partyName(QString(), peer, QString()), u"refused", "not an allowed address");
        ::close(descriptor);
        return;
    }
    if (!tls && plainClients.isValid()) {
        admit(new PlainClient(descriptor, plainClients, peer, this), QString());
        return;
    }
    QTcpSocket *socket = tls ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        delete socket;
        return;
    }
    if (tls)
        startHandshake(static_cast<QSslSocket *>(socket), peer);
    else
        admit(new SocketClient(socket, peer, this), QString());
}

// The handshake runs on the event loop like any other socket traffic, so a client that is slow to
// shake hands, or never does, holds up nobody; the time limit ends it.
void RelayServer::startHandshake(QSslSocket *client, const QString &peer)
{
    handshaking.append(client);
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
    client->setSslConfiguration(tlsConfiguration);
    limit->start(HandshakeTimeoutMs);
    client->startServerEncryption();
}

void RelayServer::handshakeSucceeded(QSslSocket *client, const QString &peer)
{
    if (!handshaking.removeOne(client))
        return;
    client->disconnect(this);
    qDeleteAll(client->findChildren<QTimer *>(Qt::FindDirectChildrenOnly));
    handshakeEnded();
    const QSslCertificate certificate = client->peerCertificate();
    const QString subject = certificate.isNull() ? QString() : ServerTls::describeSubject(certificate);
    admit(new SocketClient(client, peer, this),
        subject.isEmpty() ? QStringLiteral("TLS, no client certificate")
                          : QStringLiteral("TLS, certificate ") + subject,
        subject);
}

// Told once, whichever of the socket's signals comes first; the client never reaches the relay.
void RelayServer::handshakeFailed(QSslSocket *client, const QString &peer, const QString &reason)
{
    if (!handshaking.removeOne(client))
        return;
    client->disconnect(this);
    client->abort();
    client->deleteLater();
    handshakeEnded();
    audit.record(AuditLog::partyName(QString(), peer, QString()), u"handshake-failed", reason.toUtf8());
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

void RelayServer::reportHandshakeFailures()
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

void RelayServer::admit(RelayClient *client, const QString &security, const QString &subject)
{
    // Named as the log names it. This also lets the sanitizers' type check of a debug build first
    // meet a client while descriptors are free: once they have run out it cannot look at memory,
    // and would report a fault that is not there when the first client leaves.
    client->setObjectName(QStringLiteral("Client") + handleOf(client));
    sendAtOnce(int(client->handle()));
    keepAliveBriefly(int(client->handle()));
    clients.append(client);
    // Named before a reader thread can use it.
    client->auditParty.who = AuditLog::partyName(client->objectName(), client->peer(), subject);
    audit.record(client->auditParty.who, u"connected");
    report(ServerLog::Kind::Connection,
        security.isEmpty()
            ? QStringLiteral("Client%1 connected from %2").arg(handleOf(client), client->peer())
            : QStringLiteral("Client%1 connected from %2 (%3)")
                  .arg(handleOf(client), client->peer(), security));
    connect(client, &RelayClient::chunkReceived, this,
        [this, client](QByteArrayView chunk) { ServerSocket1ClientRead(client, chunk); });
    connect(client, &RelayClient::closed, this, [this, client] { ServerSocket1ClientDisconnect(client); });
    connect(client, &RelayClient::failed, this,
        [this, client](const QString &problem) { clientError(client, problem); });
    if (!client->isOpen()) {
        ServerSocket1ClientDisconnect(client);
        return;
    }
    client->queue(Greeting);
    client->flush();
    // A plain client's chunks go to the device from a thread of its own, where it can have one.
    if (client->readOnOwnThread(
            [this, client](QByteArrayView chunk) { ServerSocket1ClientRead(client, chunk); }))
        return;
    // Data that arrived with the end of the handshake has been waiting for this.
    client->readWaiting();
}

// The one road of every client's chunk, on whichever thread read it (a plain client's reader
// thread, or the event loop for the others): to the device through the gate, then the log.
void RelayServer::ServerSocket1ClientRead(RelayClient *client, QByteArrayView chunk)
{
    // Before "Test for system" the chunk is dropped without a word: only its log entry remains.
    const SerialGate::Result result = serialLink.write(chunk);
    // The entries are made once the chunk is on its way: the log never delays it. The audit entry
    // is written before this thread reads the client's next chunk.
    audit.recordCommands(client->auditParty, chunk);
    reportClientChunk(client, chunk,
        result.outcome == SerialGate::Outcome::Refused ? std::optional(result.waiting) : std::nullopt);
}

// The refusal is logged with its chunk's entry or not at all: a flood of refused chunks is limited
// like the chunks themselves.
void RelayServer::reportClientChunk(
    const RelayClient *client, QByteArrayView chunk, std::optional<qint64> refusedWithWaiting)
{
    if (!logsTraffic())
        return;
    report(ServerLog::Kind::Traffic,
        QStringLiteral("Rx from Client") + handleOf(client) + QStringLiteral(" :")
            + LogText::shownData(chunk));
    if (refusedWithWaiting)
        report(ServerLog::Kind::Traffic,
            QStringLiteral("Serial port busy (%1 bytes waiting): the chunk was not sent")
                .arg(*refusedWithWaiting));
}

void RelayServer::ServerSocket1ClientDisconnect(RelayClient *client)
{
    if (!clients.removeOne(client))
        return;
    client->deleteLater();
    // Closed by now: no thread reads it any more.
    audit.recordLeaving(client->auditParty);
    report(ServerLog::Kind::Connection,
        QStringLiteral("Client%1 disconnected (%2)").arg(handleOf(client), client->peer()));
    // The descriptor it held is free once the event loop has closed it.
    if (reportedAcceptPause)
        QMetaObject::invokeMethod(this, &RelayServer::resumeAccepting, Qt::QueuedConnection);
}

void RelayServer::clientError(RelayClient *client, const QString &problem)
{
    report(ServerLog::Kind::Connection, QStringLiteral("Client %1: %2").arg(handleOf(client), problem));
}

void RelayServer::readFromSerial(const QList<QByteArray> &packets, int dropped)
{
    for (const QByteArray &packet : packets)
        nrDPDataPacket(packet);
    // Send what this read produced now rather than on the next turn of the event loop: one send
    // per client for all the packets of the read.
    // A client whose connection was reset leaves the list inside flush(), so the loop runs over a
    // copy.
    if (!packets.isEmpty()) {
        const QList<RelayClient *> receivers = clients;
        for (RelayClient *client : receivers)
            client->flush();
    }
    // The log's entries are made once the lines are on their way to the clients.
    for (; dropped > 0; --dropped) {
        if (logsTraffic())
            report(ServerLog::Kind::Traffic,
                QStringLiteral("Converter line longer than %1 bytes dropped").arg(LineFramer::MaxPacketSize));
    }
    for (const QByteArray &packet : packets)
        logPacket(packet);
}

void RelayServer::nrDPDataPacket(const QByteArray &packet)
{
    // The identification is the link's: nobody else gets it.
    if (SerialLink::isIdentification(packet))
        return;
    // The packet's own bytes go out, not the text: every byte reaches the clients unchanged.
    QList<RelayClient *> overloaded;
    for (RelayClient *client : std::as_const(clients)) { // queue() only queues: the list stays as it is
        if (!client->isOpen())
            continue;
        client->queue(packet);
        if (client->unsentBytes() > MaxUnsentPerClient)
            overloaded.append(client);
    }
    for (RelayClient *client : std::as_const(overloaded))
        cutOff(client);
}

// A packet's two entries: as it came from the converter, and that it went to the clients (the
// identification goes to nobody, so it has only the first).
void RelayServer::logPacket(const QByteArray &packet)
{
    const bool identification = SerialLink::isIdentification(packet);
    const bool showReceived = logsTraffic();
    const bool showSent = !identification && logsTraffic();
    if (!showReceived && !showSent)
        return;
    const QString shown = LogText::shownData(packet);
    if (showReceived)
        report(ServerLog::Kind::Traffic, QStringLiteral("Rx from converter: ") + shown);
    if (showSent)
        report(ServerLog::Kind::Traffic, QStringLiteral("String sent to client: ") + shown);
}

void RelayServer::cutOff(RelayClient *client)
{
    report(ServerLog::Kind::Connection,
        QStringLiteral("Client %1 disconnected: more than %2 bytes were waiting to be sent to it")
            .arg(handleOf(client))
            .arg(MaxUnsentPerClient));
    client->resetAndClose();
    ServerSocket1ClientDisconnect(client);
}

void RelayServer::setTrafficRateLimit(int perSecond)
{
    trafficLimiter.setRate(perSecond);
}

void RelayServer::report(ServerLog::Kind kind, const QString &entry)
{
    if (ServerLog::isWritten(logLevel, kind))
        Q_EMIT logEntry(entry, kind);
}

bool RelayServer::logsTraffic()
{
    return ServerLog::isWritten(logLevel, ServerLog::Kind::Traffic) && trafficLimiter.admit();
}

void RelayServer::reportHidden(qint64 hidden)
{
    if (hidden > 0)
        Q_EMIT logEntry(QStringLiteral("%1 traffic entries not shown in the last second").arg(hidden),
            ServerLog::Kind::Traffic);
}
