#pragma once

#include "server/auditlog.h"
#include "server/clientfilter.h"
#include "server/lineframer.h"
#include "server/relayclient.h"
#include "server/serialgate.h"
#include "server/seriallink.h"
#include "server/serverlog.h"
#include "server/trafficlimiter.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>

#include <optional>

class QSslSocket;
class QTcpServer;

// The bridge itself, without a window: TCP clients on one side, the converter's serial port on the
// other. Every client chunk goes to the serial port unchanged; every CR LF line from the serial
// port goes to every client, except the converter's identification, which is kept for the window.
// What happens is reported as log entries.
class RelayServer : public QObject {
    Q_OBJECT

public:
    static constexpr quint16 DefaultPort = 2501;
    // A client with more unsent data than this is cut off so that it cannot hold up the others or
    // eat the server's memory.
    static constexpr qint64 MaxUnsentPerClient = 1024 * 1024;
    // Client bytes waiting for the serial driver beyond which further chunks are refused.
    static constexpr qint64 MaxUnsentToSerial = SerialGate::MaxWaiting;
    static constexpr qint64 MaxReadPerTurn = RelayClient::MaxReadPerTurn;
    // Without descriptors for new connections, accepting pauses until a client leaves, or at the
    // latest for this long.
    static constexpr int AcceptRetryMs = 1000;
    // A peer that vanished without a word is noticed after about idle + count * interval seconds.
    static constexpr int KeepAliveIdleSeconds = 30;
    static constexpr int KeepAliveIntervalSeconds = 10;
    static constexpr int KeepAliveProbeCount = 3;
    // A TLS client that has not finished its handshake by then is disconnected.
    static constexpr int HandshakeTimeoutMs = 10000;
    // A turn of the event loop accepts at most this many connections: a storm of connects must
    // leave the turn to the clients' lines and the converter's replies.
    static constexpr int MaxAcceptsPerTurn = 16;
    // Handshakes take memory until they end; beyond this many at once, further connections wait
    // in the system's queue until one ends.
    static constexpr int MaxHandshakesInProgress = 64;
    // Within this long of a failed handshake that was logged, further failures are only counted,
    // and the count logged at its end.
    static constexpr int HandshakeFailureReportMs = 1000;

    static const QByteArray Greeting;

    using SerialState = SerialLink::State;

    explicit RelayServer(QObject *parent = nullptr);
    ~RelayServer() override;

    // Where to listen (all interfaces unless set) and who may connect (everyone unless set); both
    // take effect at the next start.
    void setListenAddress(const QHostAddress &address) { listenAddress = address; }
    void setAllowedClients(const ClientFilter &filter) { allowed = filter; }
    // When on, the port speaks TLS only, with the configuration's certificate, key and client
    // verification; a client is greeted once its handshake has succeeded. Takes effect for the
    // clients accepted after it.
    void setTls(bool on, const QSslConfiguration &configuration);

    // Listening. A failed start leaves the server stopped; listenErrorString() says why.
    bool startListening(quint16 port);
    void stopListening();
    bool isListening() const;
    quint16 listeningPort() const;
    QString listenErrorString() const { return listenError; }
    qsizetype clientCount() const { return clients.size(); }
    qsizetype handshakesInProgress() const { return handshaking.size(); }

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
    void acceptPending();
    bool handshakesAtBound() const;
    void pauseForHandshakes();
    void pauseAccepting(int error);
    void resumeAccepting();
    void handshakeEnded();
    void reportHandshakeFailures();
    void ServerSocket1ClientConnect(int descriptor, const QHostAddress &address, quint16 port);
    void admit(RelayClient *client, const QString &security, const QString &subject = QString());
    void startHandshake(QSslSocket *client, const QString &peer);
    void handshakeSucceeded(QSslSocket *client, const QString &peer);
    void handshakeFailed(QSslSocket *client, const QString &peer, const QString &reason);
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

    void report(ServerLog::Kind kind, const QString &entry);
    // True when a traffic entry made now is written: its level is on and the rate allows it. Both
    // may be called on a client's reader thread too.
    bool logsTraffic();
    void reportHidden(qint64 hidden);

    QTcpServer *ServerSocket1;
    QList<RelayClient *> clients; // in the order they were accepted
    PlainClientSet plainClients;
    QList<QSslSocket *> handshaking; // accepted, not yet greeted: they get nothing from the relay
    bool tls = false;
    QSslConfiguration tlsConfiguration;
    SerialLink serialLink;
    QHostAddress listenAddress = QHostAddress::Any;
    ClientFilter allowed;
    QSocketNotifier acceptNotifier { QSocketNotifier::Read };
    bool reportedAcceptPause = false; // once for each shortage, however often accepting fails in it
    bool reportedHandshakeBound = false; // once for each time connections wait for handshakes
    QTimer handshakeFailureTimer; // runs while failed handshakes are counted rather than written
    int handshakeFailuresNotShown = 0;
    QString lastHandshakeFailure;
    QTimer acceptRetryTimer;
    QString listenError;
    ServerLog::Level logLevel = ServerLog::Level::Traffic;
    TrafficLimiter trafficLimiter;
    AuditLog audit { [this](const QString &problem, bool isError) {
        report(isError ? ServerLog::Kind::Error : ServerLog::Kind::Info, problem);
    } };
};
