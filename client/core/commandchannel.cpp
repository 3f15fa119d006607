#include "commandchannel.h"

#include "ansicodec.h"
#include "buscommands.h"
#include "clientstate.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>

CommandChannel::CommandChannel(ClientState &state, QObject *parent)
    : QObject(parent)
    , state_(state)
    , socket_(new QTcpSocket(this))
{
    socket_->setObjectName(QStringLiteral("ClientSocket1"));
    socket_->setReadBufferSize(ReadBufferBytes);
    connect(socket_, &QTcpSocket::readyRead, this, &CommandChannel::readBytes);
    connect(socket_, &QTcpSocket::connected, this, [this] {
        // Command lines are short and each one is waited for: send them at once.
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        Q_EMIT connected();
    });
    connect(socket_, &QTcpSocket::disconnected, this, [this] {
        releaseHeldText();
        Q_EMIT connectionEnded();
    });
    connect(socket_, &QTcpSocket::stateChanged, this, &CommandChannel::socketStateChanged);
    connect(socket_, &QTcpSocket::errorOccurred, this, &CommandChannel::socketError);

    quietTimer_.setSingleShot(true);
    quietTimer_.setInterval(DefaultQuietRelease);
    connect(&quietTimer_, &QTimer::timeout, this, &CommandChannel::releaseHeldText);
}

CommandChannel::~CommandChannel()
{
    closing_ = true;
    socket_->disconnect(this);
    socket_->abort();
}

bool CommandChannel::isConnected() const
{
    return socket_->state() == QAbstractSocket::ConnectedState;
}

bool CommandChannel::canAnswer() const
{
    return socket_->state() != QAbstractSocket::UnconnectedState
        && socket_->state() != QAbstractSocket::ClosingState;
}

// ---------------------------------------------------------------------------------------------
// Connecting

bool CommandChannel::connectToServer(const QString &address, const QString &portText)
{
    const Conversion port = decimalToInt(portText);
    if (!port.ok) {
        failureDetail_ = port.error;
        Q_EMIT connectionFailed(port.error);
        return false;
    }
    socket_->abort(); // an attempt still pending gives way to the new one
    held_.clear();
    quietTimer_.stop();

    QHostAddress host;
    if (!host.setAddress(address) || host.protocol() != QAbstractSocket::IPv4Protocol) {
        failLater(QStringLiteral("\"%1\" is not a dotted IPv4 address").arg(address));
        return true;
    }
    if (port.value < 1 || port.value > 65535) {
        failLater(QStringLiteral("%1 is not a port number from 1 to 65535").arg(port.value));
        return true;
    }
    socket_->connectToHost(host, quint16(port.value));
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
    // The server ending the connection is no fault: connectionEnded reports it.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    failLater(socket_->errorString());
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
    held_ += socket_->readAll();
    releaseCompleteReplies();
}

void CommandChannel::releaseCompleteReplies()
{
    for (;;) {
        qsizetype length = 0;
        if (held_.startsWith(Greeting)) {
            length = Greeting.size();
        } else {
            const QByteArrayView head = QByteArrayView(held_).first(std::min(held_.size(), MaxReplyBytes));
            const qsizetype lineEnd = head.lastIndexOf(QByteArrayView("\r\n"));
            if (lineEnd >= 0)
                length = lineEnd + 2;
            else if (held_.size() >= MaxReplyBytes)
                length = MaxReplyBytes; // an overlong line goes on in pieces
        }
        if (length == 0)
            break;
        const QByteArray reply = held_.left(length);
        held_.remove(0, length);
        release(reply);
    }
    if (held_.isEmpty())
        quietTimer_.stop();
    else
        quietTimer_.start(); // held until its line end comes, or until it has been quiet for a while
}

void CommandChannel::releaseHeldText()
{
    quietTimer_.stop();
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
    state_.RxStr = reply;
    Q_EMIT replyReceived(reply);
    state_.StrengMottatt = true;
    lastRelease_ = WaitEnd::Reply;
    wakeWaits();
}

// ---------------------------------------------------------------------------------------------
// Waiting

void CommandChannel::stopWaiting()
{
    state_.StrengMottatt = true;
    lastRelease_ = WaitEnd::Stopped;
    wakeWaits();
}

void CommandChannel::setClosing(bool closing)
{
    closing_ = closing;
    if (closing)
        wakeWaits();
}

// Every wait and pause wakes and looks again at what it waits for.
void CommandChannel::wakeWaits()
{
    ++wakeCount_;
    for (QEventLoop *sleeper : std::as_const(sleepers_))
        sleeper->quit();
}

// Runs the events until wakeWaits() or the deadline. False when neither ended the sleep: the
// application is leaving and every event loop was told to end.
bool CommandChannel::sleepUntil(const QDeadlineTimer &deadline)
{
    QEventLoop loop;
    QTimer alarm;
    alarm.setSingleShot(true);
    alarm.setTimerType(Qt::PreciseTimer);
    if (!deadline.isForever()) {
        connect(&alarm, &QTimer::timeout, &loop, &QEventLoop::quit);
        alarm.start(std::max<qint64>(0, deadline.remainingTime()));
    }
    const quint64 wakesBefore = wakeCount_;
    sleepers_.append(&loop);
    loop.exec();
    sleepers_.removeOne(&loop);
    return wakeCount_ != wakesBefore || deadline.hasExpired();
}

WaitEnd CommandChannel::waitForReply()
{
    const QDeadlineTimer deadline
        = replyTimeout_ > 0 ? QDeadlineTimer(replyTimeout_, Qt::PreciseTimer) : QDeadlineTimer::Forever;
    return sleepUntilEnd(deadline, true, WaitEnd::Timeout);
}

WaitEnd CommandChannel::pause(int milliseconds)
{
    return sleepUntilEnd(QDeadlineTimer(milliseconds, Qt::PreciseTimer), false, WaitEnd::Elapsed);
}

// Sleeps until the channel closes, the connection ends, the deadline passes (`expired`) or, when
// `untilReply`, StrengMottatt is set (a reply or "Stop waiting!").
WaitEnd CommandChannel::sleepUntilEnd(const QDeadlineTimer &deadline, bool untilReply, WaitEnd expired)
{
    const BusyScope busy(*this);
    for (;;) {
        if (untilReply && state_.StrengMottatt)
            return lastRelease_;
        if (closing_)
            return WaitEnd::Closing;
        if (!canAnswer())
            return WaitEnd::ConnectionEnded;
        if (deadline.hasExpired())
            return expired;
        if (!sleepUntil(deadline))
            return WaitEnd::Closing;
    }
}

CommandChannel::BusyScope::BusyScope(CommandChannel &channel)
    : channel_(channel)
{
    if (channel_.busyDepth_++ == 0)
        Q_EMIT channel_.busyChanged(true);
}

CommandChannel::BusyScope::~BusyScope()
{
    if (--channel_.busyDepth_ == 0)
        Q_EMIT channel_.busyChanged(false);
}
