#include "client/core/commandchannel.h"

#include "client/protocol/buscommands.h"
#include "common/ansicodec.h"
#include "common/regularfile.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#include <utility>

namespace {

// A TLS file must be a regular file of bounded size: a named pipe or device would block or never
// end.
// `role` names the file in messages ("the TLS CA file"): it may come from the INI file or from a
// command line.
bool readTlsFile(const QString &path, const QString &role, QByteArray &contents, QString &error)
{
    RegularFileRead file = readRegularFile(path, CommandChannel::MaxTlsFileBytes + 1);
    switch (file.outcome) {
    case RegularFileRead::Outcome::Read:
        break;
    case RegularFileRead::Outcome::Missing:
        error = QStringLiteral("%1 \"%2\" does not exist").arg(role, path);
        return false;
    case RegularFileRead::Outcome::NotRegular:
        error = QStringLiteral("%1 \"%2\" is not a regular file").arg(role, path);
        return false;
    case RegularFileRead::Outcome::Unreadable:
        error = QStringLiteral("cannot read %1 \"%2\": %3").arg(role, path, file.reason);
        return false;
    }
    contents = std::move(file.contents);
    if (contents.size() > CommandChannel::MaxTlsFileBytes) {
        error = QStringLiteral("%1 \"%2\" is too large for a certificate or key").arg(role, path);
        return false;
    }
    return true;
}

bool readCertificates(
    const QString &path, const QString &role, QList<QSslCertificate> &certificates, QString &error)
{
    QByteArray contents;
    if (!readTlsFile(path, role, contents, error))
        return false;
    certificates = QSslCertificate::fromData(contents, QSsl::Pem);
    if (certificates.isEmpty()) {
        error = QStringLiteral("%1 \"%2\" holds no PEM certificate").arg(role, path);
        return false;
    }
    return true;
}

bool readPrivateKey(const QString &path, QSslKey &key, QString &error)
{
    QByteArray contents;
    if (!readTlsFile(path, QStringLiteral("the TLS key file"), contents, error))
        return false;
    for (const QSsl::KeyAlgorithm algorithm : { QSsl::Rsa, QSsl::Ec, QSsl::Dsa }) {
        key = QSslKey(contents, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            return true;
    }
    error = QStringLiteral("the TLS key file \"%1\" holds no PEM private key without a passphrase").arg(path);
    return false;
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
        tcpConnected_ = true;
        if (!tlsAttempt_)
            Q_EMIT connected();
    });
    connect(socket_, &QSslSocket::encrypted, this, [this] {
        handshakeDone_ = true;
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
    if (!readCertificates(tlsCaFile_, QStringLiteral("the TLS CA file"), authorities, error))
        return false;
    configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setCaCertificates(authorities);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (tlsCertificateFile_.isEmpty())
        return true;
    QList<QSslCertificate> chain;
    QSslKey key;
    if (!readCertificates(tlsCertificateFile_, QStringLiteral("the TLS certificate file"), chain, error)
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
    held_.clear();
    tooLongBytes_ = 0;
    tooLongHead_.clear();
    quietTimer_.stop();
    failureKind_ = ConnectionFailure::Connection;
    certificateRefusal_.clear();
    tlsAttempt_ = usesTls();
    tcpConnected_ = false;
    handshakeDone_ = false;
    receivedAny_ = false;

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
    const bool handshaking = tlsAttempt_ && tcpConnected_ && !socket_->isEncrypted();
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
    if (!tlsAttempt_ || !handshakeDone_ || receivedAny_ || failureKind_ == ConnectionFailure::Tls)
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
        QByteArray bytes = socket_->read(ReadBufferBytes);
        receivedAny_ = receivedAny_ || !bytes.isEmpty();
        while (!bytes.isEmpty()) {
            if (tooLongBytes_ > 0) {
                bytes = dropTooLongReply(bytes);
            } else {
                held_ += bytes;
                bytes = releaseCompleteReplies();
            }
        }
    }
    // Held until its line end comes, or until it has been quiet for a while.
    if (held_.isEmpty() && tooLongBytes_ == 0)
        quietTimer_.stop();
    else
        quietTimer_.start();
}

// Hands on every complete reply in held_. When held_ starts with a reply that cannot end within
// MaxReplyBytes, its dropping starts and the bytes after its first MaxReplyBytes are returned for
// dropTooLongReply.
QByteArray CommandChannel::releaseCompleteReplies()
{
    for (;;) {
        qsizetype length = 0;
        if (held_.startsWith(Greeting)) {
            length = Greeting.size();
        } else {
            // The lines that arrived together go on together, as far as the bound allows.
            const QByteArrayView head = QByteArrayView(held_).first(std::min(held_.size(), MaxReplyBytes));
            const qsizetype lineEnd = head.lastIndexOf(QByteArrayView("\r\n"));
            if (lineEnd >= 0)
                length = lineEnd + 2;
            else if (held_.size() >= MaxReplyBytes)
                break; // too long: its line end, if it has come, lies past the bound
            else
                return {};
        }
        const QByteArray reply = held_.left(length);
        held_.remove(0, length);
        release(reply);
    }
    tooLongHead_ = held_.left(TooLongHeadBytes);
    tooLongBytes_ = MaxReplyBytes;
    tooLongEndsInCR_ = held_.at(MaxReplyBytes - 1) == '\r';
    const QByteArray rest = held_.mid(MaxReplyBytes);
    held_.clear();
    return rest;
}

// Drops the bytes of a reply too long up to its line end and returns what follows that.
QByteArray CommandChannel::dropTooLongReply(const QByteArray &bytes)
{
    qsizetype end = -1;
    if (tooLongEndsInCR_ && bytes.startsWith('\n'))
        end = 1;
    else if (const qsizetype lineEnd = bytes.indexOf(QByteArrayView("\r\n")); lineEnd >= 0)
        end = lineEnd + 2;
    if (end < 0) {
        tooLongBytes_ += bytes.size();
        tooLongEndsInCR_ = bytes.endsWith('\r');
        return {};
    }
    tooLongBytes_ += end;
    endTooLongReply();
    return bytes.mid(end);
}

void CommandChannel::endTooLongReply()
{
    const qint64 bytes = std::exchange(tooLongBytes_, 0);
    Q_EMIT logEntry(QStringLiteral("Rx from server: a reply of %1 bytes, longer than the %2 a reply may "
                                   "have, was dropped: %3...")
                        .arg(bytes)
                        .arg(MaxReplyBytes)
                        .arg(Ansi::decode(std::exchange(tooLongHead_, {}))));
    Q_EMIT replyTooLong(bytes);
    StrengMottatt = true;
    lastRelease_ = WaitEnd::ReplyTooLong;
    wakeWaits();
}

void CommandChannel::releaseHeldText()
{
    quietTimer_.stop();
    if (tooLongBytes_ > 0)
        endTooLongReply();
    if (held_.isEmpty())
        return;
    const QByteArray reply = held_;
    held_.clear();
    release(reply);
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
    if (wait_.untilReply)
        expected_ = nullptr;
    WaitDone done = std::exchange(wait_.done, nullptr);
    QMetaObject::invokeMethod(
        this, [done = std::move(done), end] { done(end); }, Qt::QueuedConnection);
}
