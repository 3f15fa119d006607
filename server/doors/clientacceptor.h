#pragma once

#include "server/doors/clientfilter.h"
#include "server/doors/handshakeroster.h"
#include "server/logs/serverlog.h"
#include "server/relay/relayclient.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class QSslSocket;
class QTcpServer;

// The bridge's listening side: it accepts connections (a bounded number each turn of the event
// loop, pausing while descriptors run out), refuses those not allowed, runs the TLS handshakes (a
// bounded number at once, the oldest giving way to newcomers) and hands on each client ready for
// the relay.
class ClientAcceptor : public QObject {
    Q_OBJECT

    struct PendingHandshake {
        QSslSocket *socket;
        QString peer;
        bool operator==(const PendingHandshake &) const = default;
    };

public:
    // Without descriptors for new connections, accepting pauses until a client leaves, or at the
    // latest for this long.
    static constexpr int AcceptRetryMs = 1000;
    // A TLS client that has not finished its handshake by then is disconnected.
    static constexpr int HandshakeTimeoutMs = 10000;
    // A turn of the event loop accepts at most this many connections: a storm of connects must
    // leave the turn to the clients' lines and the converter's replies.
    static constexpr int MaxAcceptsPerTurn = 16;
    // Handshakes take memory until they end: beyond this many at once, or this many from one
    // address, one in progress gives way to the newcomer (see HandshakeRoster). Accepting goes on,
    // so that a crowd of handshakes that never end keeps no other host out.
    static constexpr int MaxHandshakesInProgress = 256;
    static constexpr int MaxHandshakesPerAddress = 8;
    // An address at its bound whose oldest handshake is younger than this has its newcomer
    // refused at once rather than that handshake giving way.
    static constexpr int HandshakeGraceMs = 1000;
    // Handshakes giving way and newcomers refused are one episode until this long passes without
    // either; its start and its end, with the counts, are logged.
    static constexpr int HandshakeCrowdQuietMs = 1000;
    // Within this long of a failed handshake that was logged, further failures are only counted,
    // and the count logged at its end.
    static constexpr int HandshakeFailureReportMs = 1000;

    // Reasons of turnedAway() that its listeners tell apart.
    static inline const QString NotAllowedReason = QStringLiteral("not an allowed address");
    static inline const QString GaveWayReason = QStringLiteral("gave way to a newer connection");

    // The clients it makes are children of the parent.
    explicit ClientAcceptor(QObject *parent);
    ~ClientAcceptor() override;

    // Both take effect at the next start.
    void setListenAddress(const QHostAddress &address) { listenAddress = address; }
    void setAllowedClients(const ClientFilter &filter) { allowed = filter; }
    // For the clients accepted after it.
    // TLS only when a configuration is given.
    void setTls(const std::optional<QSslConfiguration> &configuration);
    // How many clients the relay holds, for the report of a pause.
    void setClientCounter(std::function<qsizetype()> counter) { clientCount = std::move(counter); }

    bool startListening(quint16 port);
    // Stops listening and drops the handshakes in progress; the relay's clients are the relay's.
    void stopListening();
    bool isListening() const;
    quint16 listeningPort() const;
    QString listenErrorString() const { return listenError; }
    qsizetype handshakesInProgress() const { return handshaking.size(); }

    // A client left: its descriptor is free once the event loop has closed it.
    void clientLeft();

Q_SIGNALS:
    // A client for the relay: plain, or TLS after its handshake (then `security` says so and
    // `subject` names its certificate, if it has one).
    void clientReady(RelayClient *client, const QString &security, const QString &subject);
    // A connection that never became a client: "refused" or "handshake-failed", with the reason.
    void turnedAway(const QString &peer, const QString &event, const QString &reason);
    void logEntry(ServerLog::Kind kind, const QString &entry);

private:
    void acceptPending();
    void pauseAccepting(int error);
    void resumeAccepting();
    void handshakeEnded();
    void ServerSocket1ClientConnect(int descriptor, const QHostAddress &address, quint16 port);
    void startHandshake(QSslSocket *client, const QHostAddress &address, const QString &peer);
    void reportCrowd(const QHostAddress &address);
    void giveWay(const PendingHandshake &handshake);
    void reportCrowdOver();
    void handshakeSucceeded(QSslSocket *client, const QString &peer);
    void handshakeFailed(QSslSocket *client, const QString &peer, const QString &reason);
    void reportHandshakeFailures();
    void report(ServerLog::Kind kind, const QString &entry) { Q_EMIT logEntry(kind, entry); }

    QTcpServer *ServerSocket1;
    PlainClientSet plainClients;
    // Accepted, not yet greeted: they get nothing from the relay.
    HandshakeRoster<PendingHandshake> handshaking { MaxHandshakesInProgress, MaxHandshakesPerAddress,
        HandshakeGraceMs };
    QElapsedTimer clock; // for the handshakes' ages
    std::optional<QSslConfiguration> tls; // set: the port speaks TLS only
    QHostAddress listenAddress = QHostAddress::Any;
    ClientFilter allowed;
    QSocketNotifier acceptNotifier { QSocketNotifier::Read };
    bool reportedAcceptPause = false; // once for each shortage, however often accepting fails in it
    QTimer acceptRetryTimer;
    QTimer handshakeFailureTimer; // runs while failed handshakes are counted rather than written
    int handshakeFailuresNotShown = 0;
    QString lastHandshakeFailure;
    QTimer handshakeCrowdTimer; // runs while handshakes give way to newcomers
    qint64 handshakesGivenWay = 0; // in this episode
    qint64 handshakesRefused = 0; // in this episode
    QString lastTurnedAway; // the peer of the last that gave way or was refused
    QString listenError;
    std::function<qsizetype()> clientCount = [] { return qsizetype(0); };
};
