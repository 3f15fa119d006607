#pragma once

#include "server/doors/clientacceptor.h"
#include "server/doors/clientfilter.h"
#include "server/logs/auditlog.h"
#include "server/logs/serverlog.h"
#include "server/logs/trafficlimiter.h"
#include "server/metrics/bridgecounters.h"
#include "server/relay/relayclient.h"
#include "server/serial/lineframer.h"
#include "server/serial/serialgate.h"
#include "server/serial/seriallink.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

// The bridge itself, without a window: TCP clients on one side, the converter's serial port on the
// other. Every client chunk goes to the serial port unchanged; every CR LF line from the serial
// port goes to every client, except the converter's identification, which is kept for the window.
// What happens is reported as log entries.
class RelayServer : public QObject {
    Q_OBJECT

public:
    // A client with more unsent data than this is cut off so that it cannot hold up the others or
    // eat the server's memory.
    static constexpr qint64 MaxUnsentPerClient = 1024 * 1024;
    // At most this many plain clients are read by threads of their own; the event loop reads the
    // rest. A thread spares a few clients' lines the loop's wake-up, but with many clients the loop
    // is awake anyway, and a thread costs a client's greeting its start and 13 KiB resident.
    static constexpr int MaxReaderThreads = 32;
    // A peer that vanished without a word is noticed after about idle + count * interval seconds.
    static constexpr int KeepAliveIdleSeconds = 30;
    static constexpr int KeepAliveIntervalSeconds = 10;
    static constexpr int KeepAliveProbeCount = 3;

    static const QByteArray Greeting;

    using SerialState = SerialLink::State;

    explicit RelayServer(QObject *parent = nullptr);
    ~RelayServer() override;

    // Where to listen (all interfaces unless set) and who may connect (everyone unless set); both
    // take effect at the next start.
    void setListenAddress(const QHostAddress &address) { acceptor.setListenAddress(address); }
    void setAllowedClients(const ClientFilter &filter) { acceptor.setAllowedClients(filter); }
    // When on, the port speaks TLS only, with the configuration's certificate, key and client
    // verification; a client is greeted once its handshake has succeeded. Takes effect for the
    // clients accepted after it.
    void setTls(const std::optional<QSslConfiguration> &configuration) { acceptor.setTls(configuration); }

    // Listening. A failed start leaves the server stopped; listenErrorString() says why.
    bool startListening(quint16 port);
    void stopListening();
    bool isListening() const { return acceptor.isListening(); }
    quint16 listeningPort() const { return acceptor.listeningPort(); }
    QString listenErrorString() const { return acceptor.listenErrorString(); }
    qsizetype clientCount() const { return clients.size(); }
    qsizetype handshakesInProgress() const { return acceptor.handshakesInProgress(); }
    // The figures of the metrics page.
    const BridgeCounters &counters() const { return counts; }
    qsizetype tlsClientCount() const { return tlsClients.size(); }
    quint64 converterReopenings() const { return serialLink.reopenings(); }
    quint64 auditWriteFailures() const { return audit.writeFailures(); }

    // The serial device; choosing another while the port is open reopens on the new one.
    void setSerialDevice(const QString &device) { serialLink.setDevice(device); }
    QString serialDevice() const { return serialLink.device(); }
    SerialState serialState() const { return serialLink.state(); }
    // When on, a lost port is opened again every second and probed when it is back.
    void setReopenAutomatically(bool on) { serialLink.setReopenAutomatically(on); }

    // How much is logged (everything unless set). Entries of a level not written are not even
    // made.
    void setLogLevel(ServerLog::Level level) { logLevel = level; }
    // At most this many traffic entries a second, the rest counted and summarised once the second
    // has ended; 0 (the default) lets every one through.
    void setTrafficRateLimit(int perSecond);

    // The audit trail of who commanded what (see AuditLog); an empty path turns it off. A file
    // that cannot be written is reported once as an error, and relaying goes on without it.
    void setAuditLog(const QString &path) { audit.setPath(path); }
    // Begins the audit file anew under its name (after logrotate moved it away).
    void reopenAuditLog() { audit.reopen(); }

    // "Test for system" (see SerialLink): false when the port cannot be opened.
    bool testForSystem() { return serialLink.testForSystem(); }
    bool isProbing() const { return serialLink.isProbing(); }
    QString serialErrorString() const { return serialLink.errorString(); }

Q_SIGNALS:
    void logEntry(const QString &entry, ServerLog::Kind kind);
    void identificationReceived(const QString &identification);
    // The port could not be opened on request; the window shows this to the operator.
    void serialOpenFailed(const QString &message);

private:
    void admit(RelayClient *client, const QString &security, const QString &subject = QString());
    // The one road of every client chunk into the relay, on the event loop or a reader thread.
    void ServerSocket1ClientRead(RelayClient *client, QByteArrayView chunk);
    // A client chunk's traffic entry, and with a waiting count the refusal that follows it.
    void reportClientChunk(
        const RelayClient *client, QByteArrayView chunk, std::optional<qint64> refusedWithWaiting);
    void ServerSocket1ClientDisconnect(RelayClient *client);
    void clientError(RelayClient *client, const QString &problem);
    void readFromSerial(const QList<QByteArray> &packets, int dropped);
    void nrDPDataPacket(const QByteArray &packet);
    void logPacket(const QByteArray &packet);
    void cutOff(RelayClient *client);
    void countTurnedAway(const QString &event, const QString &reason);

    void report(ServerLog::Kind kind, const QString &entry);
    // True when a traffic entry made now is written: its level is on and the rate allows it. Both
    // may be called on a client's reader thread too.
    bool logsTraffic();
    void reportHidden(qint64 hidden);

    ClientAcceptor acceptor { this };
    QList<RelayClient *> clients; // in the order they were accepted
    QSet<const RelayClient *> readByThreads;
    QSet<const RelayClient *> tlsClients;
    BridgeCounters counts;
    SerialLink serialLink;
    ServerLog::Level logLevel = ServerLog::Level::Traffic;
    TrafficLimiter trafficLimiter;
    AuditLog audit { [this](const QString &problem, bool isError) {
        report(isError ? ServerLog::Kind::Error : ServerLog::Kind::Info, problem);
    } };
};
