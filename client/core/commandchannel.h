#pragma once

#include "client/core/bridgedefaults.h"
#include "client/core/replyassembler.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslSocket>
#include <QString>
#include <QTimer>

#include <functional>

class QSslConfiguration;
class QSslError;
class QTcpSocket;

// Why a wait for a reply, or a fixed pause, ended.
enum class WaitEnd {
    Reply, // a reply arrived
    Elapsed, // a pause ran its full time
    Timeout, // the reply timeout passed
    ReplyTooLong, // a reply longer than MaxReplyBytes arrived and was dropped
    Stopped, // "Stop waiting!"
    ConnectionEnded,
    Closing, // the window or the program is closing
};

// What made the last connection attempt, or the connection, fail.
enum class ConnectionFailure {
    Connection, // no bridge reached, or the connection broke
    Tls, // the TLS files could not be used, the bridge was not trusted, or it refused this client
};

// The client's end of the one TCP connection to the bridge server: connecting and disconnecting,
// sending, taking in replies and waiting for them. It owns the socket.
//
// Received bytes are handed on as complete replies, cut by a ReplyAssembler: whole lines up to
// their CR LF, the greeting as soon as it has arrived, and any other text without a line end once
// it has been quiet for a moment. A reply longer than MaxReplyBytes is reported as too long
// instead of handed on.
//
// A wait is asynchronous: it is started with the function to call when it ends, and the event
// loop goes on meanwhile; nothing runs inside it. At most one wait or pause is under way at a time
// (the session's queue runs one operation at a time); its end is told from the event loop, never
// from inside the receive handler.
class CommandChannel : public QObject {
    Q_OBJECT

public:
    static constexpr int DefaultReplyTimeout = BridgeDefaults::ReplyTimeoutMs;
    static constexpr int DefaultQuietRelease = 300; // ms a text without line end is held
    static constexpr qsizetype MaxReplyBytes = ReplyAssembler::MaxReplyBytes;
    static constexpr qint64 ReadBufferBytes = 64 * 1024;
    static inline const QByteArray Greeting = ReplyAssembler::Greeting;
    static inline const QString ConnectionFailedMessage = QStringLiteral(
        "Cannot find any server to connect to at the configured TCP/IP setup!\r\nPlease check "
        "for correct IP address!");

    explicit CommandChannel(QObject *parent = nullptr);
    ~CommandChannel() override;

    QTcpSocket *socket() const { return socket_; }
    bool isConnected() const;
    // Connected, or an attempt under way: a reply may still come.
    bool canAnswer() const;

    // Starts a connection attempt to a dotted IPv4 address (never looked up as a host name).
    // A port text that is no integer makes no attempt: false, with connectionFailed carrying the
    // conversion message at once. Any other refusal or failure of the attempt comes later through
    // connectionFailed, outside the caller's handler. With TLS the bridge's certificate must name
    // peerName (default: the address), and connected comes once the handshake has succeeded.
    bool connectToServer(const QString &address, const QString &portText, const QString &peerName = {});
    // TLS for the next attempts: with a CA file the connection speaks TLS and trusts only bridge
    // certificates that CA signed; the certificate and key files are this client's own, shown to a
    // bridge that asks for one. All empty: plain TCP. The files are read at each attempt.
    void setTls(const QString &caFile, const QString &certificateFile, const QString &keyFile);
    bool usesTls() const
    {
        return !tlsCaFile_.isEmpty() || !tlsCertificateFile_.isEmpty() || !tlsKeyFile_.isEmpty();
    }
    ConnectionFailure failureKind() const { return failureKind_; }
    // Closes the connection; an established one reports connectionEnded before this returns.
    void closeConnection();
    // Why the last attempt failed, for a reader who is not the operator (the start-up actions).
    QString failureDetail() const { return failureDetail_; }

    // SendCommand: the line as ANSI bytes on the connection (nothing if it is not established),
    // then the line itself as a log entry.
    void SendCommand(const QString &Streng);
    // A panel control's write: the entry "Tx to server: " + line, then the line on the connection.
    void sendWithTxEntry(const QString &line);
    // A write that leaves no log entry (the tuner presets).
    void writeDirect(const QString &line);
    // An entry of the caller's own for the command log.
    void log(const QString &entry) { Q_EMIT logEntry(entry); }

    // Which reply the next wait waits for. Armed before the line is sent, so that a reply arriving
    // in the pause after the send still counts; other replies are taken in as usual but do not end
    // the wait. Without one (the window's waits), any reply ends it. Clears StrengMottatt.
    using ReplyMatch = std::function<bool(const QString &reply)>;
    void expectReply(ReplyMatch matches);
    // Drops an expectation whose wait never came (the operation ended before it).
    void cancelExpectation() { expected_ = nullptr; }
    // How a wait or pause ended, told once.
    using WaitDone = std::function<void(WaitEnd end)>;
    // Waits until StrengMottatt is set (the awaited reply or "Stop waiting!"), the reply timeout
    // passes (0: no limit), the connection ends or the channel is closing, then calls `done`. The
    // expectation is gone by then.
    void waitForReply(WaitDone done);
    // The reply that ended the last wait for a reply: kept as it was when that wait ended, so that
    // a line arriving in the same read as the awaited reply (the greeting and a converter line)
    // does not take its place before the waiter hears the end.
    QString awaitedReply() const { return endedReply_; }
    // The fixed pause between lines; replies arriving meanwhile are taken in. Ends early only
    // when the connection ends or the channel is closing.
    void pause(int milliseconds, WaitDone done);
    bool isWaiting() const { return static_cast<bool>(wait_.done); }
    // "Stop waiting!": sets StrengMottatt, which ends the wait for a reply.
    void stopWaiting();

    void setReplyTimeout(int milliseconds) { replyTimeout_ = milliseconds; }
    int replyTimeout() const { return replyTimeout_; }
    void setQuietRelease(int milliseconds) { quietTimer_.setInterval(milliseconds); }
    // While closing, a wait or pause ends at once and new ones end as they start.
    void setClosing(bool closing);
    bool isClosing() const { return closing_; }

    bool StrengMottatt = false; // the awaited reply (or "Stop waiting!") came since the last send
    QString RxStr; // the last reply received, as text

Q_SIGNALS:
    // A text for the command log, exactly as sent or received.
    void logEntry(const QString &entry);
    // A complete reply, after its log entry and after RxStr took it; StrengMottatt is set after
    // every receiver has run. Receivers must not wait.
    void replyReceived(const QString &reply);
    // A reply too long to use was dropped; `bytes` counts it whole. StrengMottatt is set after
    // every receiver has run, as for a reply.
    void replyTooLong(qint64 bytes);
    void connected();
    // An established connection ended, whichever side ended it.
    void connectionEnded();
    // An attempt failed or the connection broke; the message is the operator's.
    void connectionFailed(const QString &message);

private:
    // How far the current connection attempt has come. It stays where it was when the connection
    // ends, so that the end can be judged: a TLS connection that ends before a byte came was a
    // refusal.
    enum class ConnectionState {
        Idle, // no attempt yet
        Connecting, // the TCP connection is being made
        Handshaking, // the bridge is reached and the TLS handshake runs
        Connected, // plain TCP connected, or the handshake done; nothing received yet
        Receiving, // a byte came over the connection
    };

    void readBytes();
    void handOn(const QList<AssembledReply> &replies);
    void endTooLongReply(const AssembledReply &reply);
    void releaseHeldText();
    void release(const QByteArray &bytes);
    void socketStateChanged();
    void socketError(QAbstractSocket::SocketError error);
    void failLater(const QString &detail);
    void failTlsLater(const QString &detail);
    void noticeRefusalAfterHandshake();
    void bridgeCertificateRefused(const QList<QSslError> &errors);
    bool makeTlsConfiguration(QSslConfiguration &configuration, QString &error) const;
    void wakeWaits();
    void startWait(int milliseconds, bool untilReply, WaitEnd expired, WaitDone done);
    void checkWait();

    QSslSocket *socket_; // speaks plain TCP unless an attempt starts TLS on it
    ReplyAssembler assembler_;
    QTimer quietTimer_;
    // The wait or pause under way: it ends on its reply (untilReply), on its timer (`expired`), or
    // when the connection ends or the channel closes.
    struct Wait {
        WaitDone done;
        bool untilReply = false;
        WaitEnd expired = WaitEnd::Elapsed;
        bool timedOut = false;
    };
    Wait wait_;
    QTimer waitTimer_;
    WaitEnd lastRelease_ = WaitEnd::Reply; // what last set StrengMottatt
    int replyTimeout_ = DefaultReplyTimeout;
    bool closing_ = false;
    QString failureDetail_;
    ConnectionFailure failureKind_ = ConnectionFailure::Connection;
    QString tlsCaFile_;
    QString tlsCertificateFile_;
    QString tlsKeyFile_;
    ConnectionState connectionState_ = ConnectionState::Idle;
    bool tlsAttempt_ = false; // the current attempt or connection speaks TLS, whatever its state
    QString certificateRefusal_; // why the bridge's certificate was not trusted, in this attempt
    ReplyMatch expected_;
    QString awaitedReply_; // the reply that last set StrengMottatt
    QString endedReply_; // awaitedReply_ when the last wait for a reply ended
};
