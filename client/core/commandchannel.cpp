#include "client/core/commandchannel.h"

#include "client/protocol/buscommands.h"
#include "common/ansicodec.h"
#include "common/pemfiles.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#include <utility>

namespace {

bool readPrivateKey(const QString &path, QSslKey &key, QString &error)
{
    const PemFiles::PrivateKey read = PemFiles::readPrivateKey(path);
    if (!read.ok()) {
        error = PemFiles::failureText(QStringLiteral("the TLS key file"), path, read.failure, read.reason);
        return false;
    }
    key = read.key;
    return true;
}

} // namespace

CommandChannel::CommandChannel(QObject *parent)
    : QObject(parent)
    , socket_(new QSslSocket(this))
{
    socket_->setObjectName(QStringLiteral("ClientSocket1"));
    socket_->setReadBufferSize(ReadBufferBytes);
    connect(socket_, &QTcpSocket::readyRead, this, &CommandChannel::readBytes);
    connect(socket_, &QTcpSocket::connected, this, [this] {
        // Command lines are short and each one is waited for: send them at once.
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connectionState_ = tlsAttempt_ ? ConnectionState::Handshaking : ConnectionState::Connected;
        if (!tlsAttempt_)
            Q_EMIT connected();
    });
    connect(socket_, &QSslSocket::encrypted, this, [this] {
        connectionState_ = ConnectionState::Connected;
        Q_EMIT connected();
    });
    connect(socket_, &QSslSocket::sslErrors, this, &CommandChannel::bridgeCertificateRefused);
    connect(socket_, &QTcpSocket::disconnected, this, [this] {
        releaseHeldText();
        noticeRefusalAfterHandshake();
        Q_EMIT connectionEnded();
    });
    connect(socket_, &QTcpSocket::stateChanged, this, &CommandChannel::socketStateChanged);
    connect(socket_, &QTcpSocket::errorOccurred, this, &CommandChannel::socketError);

    quietTimer_.setSingleShot(true);
    quietTimer_.setInterval(DefaultQuietRelease);
    connect(&quietTimer_, &QTimer::timeout, this, &CommandChannel::releaseHeldText);

    waitTimer_.setSingleShot(true);
    waitTimer_.setTimerType(Qt::PreciseTimer);
    connect(&waitTimer_, &QTimer::timeout, this, [this] {
        wait_.timedOut = true;
        checkWait();
    });
}

CommandChannel::~CommandChannel()
{
    closing_ = true;
    socket_->disconnect(this);
    socket_->abort();
}

// Over TLS nothing may be sent before the bridge is trusted.
bool CommandChannel::isConnected() const
{
    return socket_->state() == QAbstractSocket::ConnectedState && (!tlsAttempt_ || socket_->isEncrypted());
}

bool CommandChannel::canAnswer() const
{
    return socket_->state() != QAbstractSocket::UnconnectedState
        && socket_->state() != QAbstractSocket::ClosingState;
}

// ---------------------------------------------------------------------------------------------
// Connecting

void CommandChannel::setTls(const QString &caFile, const QString &certificateFile, const QString &keyFile)
{
    tlsCaFile_ = caFile;
    tlsCertificateFile_ = certificateFile;
    tlsKeyFile_ = keyFile;
}

// Only the given CA is trusted for the bridge, not the system's: a certificate any public CA
// signed for the address must not pass for the station's bridge.
bool CommandChannel::makeTlsConfiguration(QSslConfiguration &configuration, QString &error) const
{
    if (tlsCaFile_.isEmpty()) {
        error = QStringLiteral("a TLS certificate is set but no TLS CA file (\"TlsCa\", --tls-ca): without "
                               "it the bridge cannot be verified");
        return false;
    }
    if (tlsCertificateFile_.isEmpty() != tlsKeyFile_.isEmpty()) {
        error = QStringLiteral("the TLS certificate and key files go together (\"TlsCert\" and \"TlsKey\", "
                               "--tls-cert and --tls-key)");
        return false;
    }
    QList<QSslCertificate> authorities;
    // The files are named by what they are: they may come from the INI file or from a command line.
    if (!PemFiles::loadCertificates(tlsCaFile_, QStringLiteral("the TLS CA file"), &authorities, &error))
        return false;
    configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setCaCertificates(authorities);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (tlsCertificateFile_.isEmpty())
        return true;
    QList<QSslCertificate> chain;
    QSslKey key;
    if (!PemFiles::loadCertificates(
            tlsCertificateFile_, QStringLiteral("the TLS certificate file"), &chain, &error)
        || !readPrivateKey(tlsKeyFile_, key, error))
        return false;
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    return true;
}

bool CommandChannel::connectToServer(const QString &address, const QString &portText, const QString &peerName)
{
    const Conversion port = decimalToInt(portText);
    if (!port.ok) {
        failureDetail_ = port.error;
        Q_EMIT connectionFailed(port.error);
        return false;
    }
    socket_->abort(); // an attempt still pending gives way to the new one
    assembler_.clear();
    quietTimer_.stop();
    failureKind_ = ConnectionFailure::Connection;
    certificateRefusal_.clear();
    tlsAttempt_ = usesTls();
    connectionState_ = ConnectionState::Connecting;

    QHostAddress host;
    if (!host.setAddress(address) || host.protocol() != QAbstractSocket::IPv4Protocol) {
        failLater(QStringLiteral("\"%1\" is not a dotted IPv4 address").arg(address));
        return true;
    }
    if (port.value < 1 || port.value > 65535) {
        failLater(QStringLiteral("%1 is not a port number from 1 to 65535").arg(port.value));
        return true;
    }
    if (!tlsAttempt_) {
        socket_->connectToHost(host, quint16(port.value));
        return true;
    }
    QSslConfiguration configuration;
    QString tlsError;
    if (!makeTlsConfiguration(configuration, tlsError)) {
        failTlsLater(tlsError);
        return true;
    }
    socket_->setSslConfiguration(configuration);
    socket_->connectToHostEncrypted(
        host.toString(), quint16(port.value), peerName.isEmpty() ? address : peerName);
    return true;
}

void CommandChannel::closeConnection()
{
    if (socket_->state() == QAbstractSocket::UnconnectedState)
        return;
    socket_->disconnectFromHost();
    if (socket_->state() != QAbstractSocket::UnconnectedState)
        socket_->abort();
}

void CommandChannel::socketError(QAbstractSocket::SocketError error)
{
    const bool handshaking
        = tlsAttempt_ && connectionState_ >= ConnectionState::Handshaking && !socket_->isEncrypted();
    // The server ending the connection is no fault: connectionEnded reports it. Ending it in the
    // middle of the handshake is the bridge refusing this client.
    if (error == QAbstractSocket::RemoteHostClosedError && !handshaking)
        return;
    const bool tlsFailure = handshaking || error == QAbstractSocket::SslHandshakeFailedError
        || error == QAbstractSocket::SslInternalError || error == QAbstractSocket::SslInvalidUserDataError;
    if (!tlsFailure) {
        failLater(socket_->errorString());
        return;
    }
    failTlsLater(certificateRefusal_.isEmpty() ? socket_->errorString() : certificateRefusal_);
}

// The errors stay unignored, so the handshake fails and nothing is sent; they are kept for the
// message, which names all of them.
void CommandChannel::bridgeCertificateRefused(const QList<QSslError> &errors)
{
    QStringList reasons;
    for (const QSslError &error : errors)
        reasons.append(error.errorString());
    reasons.removeDuplicates();
    certificateRefusal_
        = QStringLiteral("the bridge's certificate is not trusted: ") + reasons.join(QStringLiteral("; "));
}

// Over TLS 1.3 the bridge checks this client's certificate after the client has finished its part
// of the handshake, and a bridge that refuses it closes the connection, often without an alert
// arriving. A bridge greets every client it lets in at once, so a TLS connection that ends before
// a single byte came was a refusal, not an ordinary end.
void CommandChannel::noticeRefusalAfterHandshake()
{
    if (!tlsAttempt_ || connectionState_ != ConnectionState::Connected
        || failureKind_ == ConnectionFailure::Tls)
        return;
    failTlsLater(QStringLiteral("the bridge ended the connection before its greeting: it refused this "
                                "client's certificate, or asked for one that was not given"));
}

void CommandChannel::failTlsLater(const QString &detail)
{
    failureKind_ = ConnectionFailure::Tls;
    failureDetail_ = detail;
    QTimer::singleShot(0, this, [this] {
        socket_->abort();
        Q_EMIT connectionFailed(
            QStringLiteral("No secure connection to the server, so nothing was sent:\r\n%1")
                .arg(failureDetail_));
    });
}

// The socket is reset and the failure reported outside the socket's own signal, so that no modal
// box runs inside a socket notification.
void CommandChannel::failLater(const QString &detail)
{
    failureDetail_ = detail;
    QTimer::singleShot(0, this, [this] {
        socket_->abort();
        Q_EMIT connectionFailed(ConnectionFailedMessage);
    });
}

void CommandChannel::socketStateChanged()
{
    if (!canAnswer())
        wakeWaits();
}

// ---------------------------------------------------------------------------------------------
// Sending

void CommandChannel::writeDirect(const QString &line)
{
    if (!isConnected())
        return;
    socket_->write(Ansi::encode(line));
    socket_->flush(); // the line leaves now, not after a pause that may follow
}

void CommandChannel::SendCommand(const QString &Streng)
{
    writeDirect(Streng);
    Q_EMIT logEntry(Streng);
}

void CommandChannel::sendWithTxEntry(const QString &line)
{
    Q_EMIT logEntry(QStringLiteral("Tx to server: ") + line);
    writeDirect(line);
}

// ---------------------------------------------------------------------------------------------
// Receiving

void CommandChannel::readBytes()
{
    while (socket_->bytesAvailable() > 0) {
        const QByteArray bytes = socket_->read(ReadBufferBytes);
        if (!bytes.isEmpty())
            connectionState_ = ConnectionState::Receiving;
        handOn(assembler_.take(bytes));
    }
    // Held until its line end comes, or until it has been quiet for a while.
    if (assembler_.isHolding())
        quietTimer_.start();
    else
        quietTimer_.stop();
}

void CommandChannel::handOn(const QList<AssembledReply> &replies)
{
    for (const AssembledReply &reply : replies) {
        if (reply.isTooLong())
            endTooLongReply(reply);
        else
            release(reply.bytes);
    }
}

void CommandChannel::endTooLongReply(const AssembledReply &reply)
{
    Q_EMIT logEntry(QStringLiteral("Rx from server: a reply of %1 bytes, longer than the %2 a reply may "
                                   "have, was dropped: %3...")
                        .arg(reply.tooLongBytes)
                        .arg(MaxReplyBytes)
                        .arg(Ansi::decode(reply.bytes)));
    Q_EMIT replyTooLong(reply.tooLongBytes);
    StrengMottatt = true;
    lastRelease_ = WaitEnd::ReplyTooLong;
    wakeWaits();
}

void CommandChannel::releaseHeldText()
{
    quietTimer_.stop();
    handOn(assembler_.flush());
}

// The receive handler: log entry, RxStr, the receivers, then the flag every wait looks at.
void CommandChannel::release(const QByteArray &bytes)
{
    const QString reply = Ansi::decode(bytes);
    Q_EMIT logEntry(QStringLiteral("Rx from server: ") + reply);
    RxStr = reply;
    Q_EMIT replyReceived(reply);
    if (!expected_ || expected_(reply)) {
        awaitedReply_ = reply;
        StrengMottatt = true;
        lastRelease_ = WaitEnd::Reply;
    }
    wakeWaits();
}

// ---------------------------------------------------------------------------------------------
// Waiting

void CommandChannel::stopWaiting()
{
    StrengMottatt = true;
    lastRelease_ = WaitEnd::Stopped;
    wakeWaits();
}

void CommandChannel::setClosing(bool closing)
{
    closing_ = closing;
    if (closing)
        wakeWaits();
}

// The wait under way looks again at what it waits for.
void CommandChannel::wakeWaits()
{
    checkWait();
}

void CommandChannel::expectReply(ReplyMatch matches)
{
    expected_ = std::move(matches);
    StrengMottatt = false;
}

void CommandChannel::waitForReply(WaitDone done)
{
    startWait(replyTimeout_, true, WaitEnd::Timeout, std::move(done));
}

void CommandChannel::pause(int milliseconds, WaitDone done)
{
    startWait(milliseconds, false, WaitEnd::Elapsed, std::move(done));
}

// A wait with no limit (a reply timeout of 0) has no timer.
void CommandChannel::startWait(int milliseconds, bool untilReply, WaitEnd expired, WaitDone done)
{
    Q_ASSERT(!wait_.done); // one operation at a time: the session's queue sees to it
    wait_ = { std::move(done), untilReply, expired, false };
    if (milliseconds > 0 || !untilReply)
        waitTimer_.start(std::max(0, milliseconds));
    checkWait();
}

// Ends the wait under way when what it waits for has come: the reply (or "Stop waiting!") when it
// waits for one, the channel closing, the connection ending, or its time. Its end is told from the
// event loop, so that the caller's next step never runs inside the receive handler or inside the
// caller that started the wait.
void CommandChannel::checkWait()
{
    if (!wait_.done)
        return;
    WaitEnd end;
    if (wait_.untilReply && StrengMottatt)
        end = lastRelease_;
    else if (closing_)
        end = WaitEnd::Closing;
    else if (!canAnswer())
        end = WaitEnd::ConnectionEnded;
    else if (wait_.timedOut)
        end = wait_.expired;
    else
        return;
    waitTimer_.stop();
    if (wait_.untilReply) {
        expected_ = nullptr;
        endedReply_ = end == WaitEnd::Reply ? awaitedReply_ : QString();
    }
    WaitDone done = std::exchange(wait_.done, nullptr);
    QMetaObject::invokeMethod(
        this, [done = std::move(done), end] { done(end); }, Qt::QueuedConnection);
}
