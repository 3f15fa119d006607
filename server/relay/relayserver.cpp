#include "server/relay/relayserver.h"

#include "server/logs/logtext.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

const QByteArray RelayServer::Greeting = QByteArrayLiteral("Zelmora Control Client Connected");

static QString handleOf(const RelayClient *client)
{
    return QString::number(client->handle());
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

RelayServer::RelayServer(QObject *parent)
    : QObject(parent)
{
    connect(&acceptor, &ClientAcceptor::clientReady, this, &RelayServer::admit);
    connect(&acceptor, &ClientAcceptor::logEntry, this, &RelayServer::report);
    connect(&acceptor, &ClientAcceptor::turnedAway, this,
        [this](const QString &peer, const QString &event, const QString &reason) {
            audit.record(AuditLog::partyName(QString(), peer, QString()), event, reason.toUtf8());
            countTurnedAway(event, reason);
        });
    acceptor.setClientCounter([this] { return clients.size(); });
    connect(&serialLink, &SerialLink::linesReceived, this, &RelayServer::readFromSerial);
    connect(&serialLink, &SerialLink::logEntry, this, &RelayServer::report);
    connect(&serialLink, &SerialLink::identificationReceived, this, &RelayServer::identificationReceived);
    connect(&serialLink, &SerialLink::openFailed, this, &RelayServer::serialOpenFailed);
    // Direct: a reader thread that notices the end of a second tells it at once, in its place.
    connect(&trafficLimiter, &TrafficLimiter::hidden, this, &RelayServer::reportHidden, Qt::DirectConnection);
}

// Connected clients go before the set that watches their descriptors.
RelayServer::~RelayServer()
{
    qDeleteAll(std::exchange(clients, {}));
}

bool RelayServer::startListening(quint16 port)
{
    return acceptor.startListening(port);
}

void RelayServer::stopListening()
{
    if (!acceptor.isListening())
        return;
    acceptor.stopListening();
    const QList<RelayClient *> connected = clients;
    for (RelayClient *client : connected) {
        client->close();
        ServerSocket1ClientDisconnect(client);
    }
    report(ServerLog::Kind::Connection, QStringLiteral("Server Stopped"));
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
    if (security.isEmpty()) {
        BridgeCounters::add(counts.connectionsPlain);
    } else {
        tlsClients.insert(client);
        BridgeCounters::add(counts.connectionsTls);
        BridgeCounters::add(counts.handshakesSucceeded);
    }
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
    if (readByThreads.size() < MaxReaderThreads
        && client->readOnOwnThread(
            [this, client](QByteArrayView chunk) { ServerSocket1ClientRead(client, chunk); })) {
        readByThreads.insert(client);
        return;
    }
    // Data that arrived with the end of the handshake has been waiting for this.
    client->readWaiting();
}

// The one road of every client's chunk, on whichever thread read it (a plain client's reader
// thread, or the event loop for the others): to the device through the gate, then the log.
void RelayServer::ServerSocket1ClientRead(RelayClient *client, QByteArrayView chunk)
{
    // Before "Test for system" the chunk is dropped without a word: only its log entry remains.
    const SerialGate::Result result = serialLink.write(chunk);
    const qsizetype lineEnds = chunk.count('\n');
    BridgeCounters::add(counts.bytesFromClients, quint64(chunk.size()));
    BridgeCounters::add(counts.linesFromClients, quint64(lineEnds));
    if (result.outcome == SerialGate::Outcome::Refused) {
        BridgeCounters::add(counts.linesDroppedBacklog, quint64(lineEnds));
        BridgeCounters::add(counts.bytesDroppedBacklog, quint64(chunk.size()));
    } else if (result.outcome == SerialGate::Outcome::Dropped) {
        BridgeCounters::add(counts.linesDroppedPortClosed, quint64(lineEnds));
        BridgeCounters::add(counts.bytesDroppedPortClosed, quint64(chunk.size()));
    }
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
    readByThreads.remove(client);
    tlsClients.remove(client);
    client->deleteLater();
    // Closed by now: no thread reads it any more.
    audit.recordLeaving(client->auditParty);
    report(ServerLog::Kind::Connection,
        QStringLiteral("Client%1 disconnected (%2)").arg(handleOf(client), client->peer()));
    acceptor.clientLeft();
}

void RelayServer::clientError(RelayClient *client, const QString &problem)
{
    report(ServerLog::Kind::Connection, QStringLiteral("Client %1: %2").arg(handleOf(client), problem));
}

void RelayServer::readFromSerial(const QList<QByteArray> &packets, int dropped)
{
    for (const QByteArray &packet : packets) {
        BridgeCounters::add(counts.bytesFromConverter, quint64(packet.size()));
        nrDPDataPacket(packet);
    }
    BridgeCounters::add(counts.linesFromConverter, quint64(packets.size()));
    BridgeCounters::add(counts.linesDroppedOverlong, quint64(dropped));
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
    BridgeCounters::add(counts.clientsCutOff);
    ServerSocket1ClientDisconnect(client);
}

// The acceptor's words for a connection it turned away, as the metrics page counts them.
void RelayServer::countTurnedAway(const QString &event, const QString &reason)
{
    if (event == QLatin1String("refused")) {
        BridgeCounters::add(reason == ClientAcceptor::NotAllowedReason ? counts.refusedNotAllowed
                                                                       : counts.refusedHandshakeCrowd);
    } else if (reason == ClientAcceptor::GaveWayReason) {
        BridgeCounters::add(counts.handshakesGaveWay);
    } else {
        BridgeCounters::add(counts.handshakesFailed);
    }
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
