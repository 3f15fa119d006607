#include "zelctl/zelctl.h"

#include "client/core/configurations.h"
#include "client/protocol/buscommands.h"
#include "client/records/usrbuttons.h"
#include "common/logescape.h"
#include "zelctl/exitcodes.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

const QString CRLF = QStringLiteral("\r\n");

QString addressList(const QList<int> &addresses)
{
    QStringList texts;
    for (const int address : addresses)
        texts.append(hexAddress(address));
    return texts.join(QStringLiteral(", "));
}

} // namespace

Zelctl::Zelctl(ZelctlOutput output, QObject *parent)
    : QObject(parent)
    , output_(std::move(output))
{
    // Other clients of the bridge may be talking at the same time: each query waits for its own
    // reply.
    session_.setWaitForOwnReplies(true);
    // zelctl commands a panel without scanning the bus first: the panel's answer tells.
    session_.setCommandsAnyAddress(true);
    CommandChannel &channel = session_.channel();
    connect(&channel, &CommandChannel::replyReceived, this, &Zelctl::replyArrived);
    connect(&channel, &CommandChannel::logEntry, this, [this](const QString &entry) {
        if (invocation_.verbose)
            output_.err(QStringLiteral("zelctl: ") + escapedForLog(entry));
    });
    connect(&channel, &CommandChannel::connected, this, &Zelctl::connectionOpened);
    connect(&channel, &CommandChannel::connectionFailed, this, &Zelctl::connectionRefused);
    connect(&channel, &CommandChannel::connectionEnded, this, &Zelctl::watchEnded);
    connectLimit_.setSingleShot(true);
    connect(&connectLimit_, &QTimer::timeout, this, [this] {
        if (phase_ == Phase::Connecting) {
            failure(ExitCode::Unreachable,
                QStringLiteral("cannot reach the bridge server at %1 within %2 ms")
                    .arg(bridgeName())
                    .arg(invocation_.timeout));
        }
    });
    flushLimit_.setSingleShot(true);
    connect(&flushLimit_, &QTimer::timeout, this, &Zelctl::closeWhenSent);
    connect(channel.socket(), &QTcpSocket::bytesWritten, this, [this] {
        if (phase_ == Phase::Finishing)
            closeWhenSent();
    });
}

void Zelctl::start(const QStringList &arguments)
{
    const ParsedArguments parsed = parseArguments(arguments);
    if (!parsed.run) {
        if (!parsed.output.isEmpty())
            output_.out(parsed.output.endsWith(QLatin1Char('\n')) ? parsed.output.chopped(1) : parsed.output);
        if (!parsed.error.isEmpty())
            output_.err(QStringLiteral("zelctl: ") + escapedForLog(parsed.error));
        return finish(parsed.exitCode);
    }
    invocation_ = parsed.invocation;
    execute();
}

// Whatever is under way ends at its next line boundary: the session's waits end as closing, and
// each command's handler then leaves with 128 + the signal (watch with 0).
void Zelctl::interrupt(int signalNumber)
{
    if (interruptSignal_ == 0)
        interruptSignal_ = signalNumber;
    session_.setClosing(true);
    if (phase_ == Phase::Connecting)
        endedEarly();
    else if (phase_ == Phase::Watching)
        finish(ExitCode::Ok);
}

void Zelctl::failure(int exitCode, const QString &message)
{
    output_.err(QStringLiteral("zelctl: ") + escapedForLog(message));
    finish(exitCode);
}

// Every line sent leaves whole before the connection closes: a line cut off by the close would
// reach the panels as a different command.
void Zelctl::finish(int exitCode)
{
    if (phase_ == Phase::Finishing || phase_ == Phase::Done)
        return;
    phase_ = Phase::Finishing;
    exitCode_ = exitCode;
    watching_ = false;
    connectLimit_.stop();
    flushLimit_.start(invocation_.timeout > 0 ? invocation_.timeout : DefaultTimeout);
    closeWhenSent();
}

// The connection closes once its last byte has left, or the flush limit has passed; then the exit
// code is told, from the event loop.
void Zelctl::closeWhenSent()
{
    if (phase_ != Phase::Finishing)
        return;
    const QTcpSocket *socket = session_.channel().socket();
    if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() > 0
        && flushLimit_.isActive())
        return;
    flushLimit_.stop();
    phase_ = Phase::Done;
    session_.channel().closeConnection();
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT finished(exitCode_); }, Qt::QueuedConnection);
}

void Zelctl::endedEarly()
{
    if (interruptSignal_ != 0)
        return finish(ExitCode::InterruptedBase + interruptSignal_);
    // A bridge may refuse the client's certificate only after the client has finished its part of
    // the handshake.
    if (session_.channel().failureKind() == ConnectionFailure::Tls)
        return tlsFailure();
    failure(ExitCode::ConnectionLost, QStringLiteral("the bridge server ended the connection"));
}

// ---------------------------------------------------------------------------------------------

void Zelctl::execute()
{
    const Invocation &invocation = invocation_;
    // What can fail without the bridge fails before the connection: nothing is sent for a command
    // that cannot finish.
    if (invocation.command == Command::Replay) {
        const QFileInfo file(invocation.file);
        if (!file.isFile())
            return failure(
                ExitCode::FileError, QStringLiteral("cannot read '%1': no such file").arg(invocation.file));
        if (file.size() > MaxSequenceFileBytes) {
            return failure(ExitCode::FileError,
                QStringLiteral("cannot read '%1': larger than %2 bytes")
                    .arg(invocation.file)
                    .arg(MaxSequenceFileBytes));
        }
        if (!readSequenceFile(invocation.file, &sequence_))
            return failure(ExitCode::FileError, QStringLiteral("cannot read '%1'").arg(invocation.file));
    }
    if (invocation.command == Command::Record) {
        const QFileInfo folder(QFileInfo(invocation.file).absolutePath());
        if (!folder.isDir()) {
            return failure(ExitCode::FileError,
                QStringLiteral("cannot write '%1': the folder %2 does not exist")
                    .arg(invocation.file, folder.filePath()));
        }
    }

    // watch prints from the first reply after the greeting, even one that comes with it.
    watching_ = invocation.command == Command::Watch;
    connectToBridge();
}

void Zelctl::runCommand()
{
    phase_ = Phase::Command;
    switch (invocation_.command) {
    case Command::Scan:
        return scanCommand();
    case Command::Get:
        return getCommand();
    case Command::Set:
        return setCommand();
    case Command::Replay:
        return replayCommand();
    case Command::Record:
        return recordCommand();
    case Command::Watch:
        return watchCommand();
    }
    finish(ExitCode::Usage);
}

void Zelctl::tlsFailure()
{
    failure(ExitCode::TlsFailed,
        QStringLiteral("no TLS connection to the bridge server at %1: %2")
            .arg(bridgeName(), session_.channel().failureDetail()));
}

QString Zelctl::bridgeName() const
{
    return QStringLiteral("%1:%2").arg(invocation_.host).arg(invocation_.port);
}

void Zelctl::connectToBridge()
{
    const QHostAddress address = hostAddress();
    if (address.isNull())
        return failure(
            ExitCode::Unreachable, QStringLiteral("cannot find the host '%1'").arg(invocation_.host));
    CommandChannel &channel = session_.channel();
    channel.setReplyTimeout(invocation_.timeout);
    // The bridge greets every new client first; whatever else comes first is not a bridge.
    channel.expectReply([](const QString &) { return true; });
    phase_ = Phase::Connecting;
    if (invocation_.timeout > 0)
        connectLimit_.start(invocation_.timeout);
    channel.setTls(invocation_.tlsCa, invocation_.tlsCert, invocation_.tlsKey);
    // The bridge's certificate must name the host as given, a name or an address.
    channel.connectToServer(address.toString(), QString::number(invocation_.port), invocation_.host);
}

// A dotted address as it stands; a host name looked up, its first IPv4 address taken.
QHostAddress Zelctl::hostAddress() const
{
    QHostAddress address;
    if (address.setAddress(invocation_.host))
        return address;
    for (const QHostAddress &candidate : QHostInfo::fromName(invocation_.host).addresses()) {
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol)
            return candidate;
    }
    return {};
}

void Zelctl::connectionOpened()
{
    if (phase_ != Phase::Connecting)
        return;
    connectLimit_.stop();
    phase_ = Phase::Greeting;
    session_.channel().waitForReply([this](WaitEnd end) { greetingAnswered(end); });
}

void Zelctl::connectionRefused()
{
    if (phase_ == Phase::Watching)
        return watchEnded();
    if (phase_ != Phase::Connecting)
        return;
    CommandChannel &channel = session_.channel();
    if (channel.failureKind() == ConnectionFailure::Tls)
        return tlsFailure();
    failure(ExitCode::Unreachable,
        QStringLiteral("cannot reach the bridge server at %1: %2")
            .arg(bridgeName(), channel.failureDetail()));
}

void Zelctl::greetingAnswered(WaitEnd end)
{
    const Await greeting = awaitOf(end);
    if (greeting == Await::Timeout) {
        return failure(ExitCode::Unreachable,
            QStringLiteral("%1 sent no greeting within %2 ms: is it a bridge server?")
                .arg(bridgeName())
                .arg(invocation_.timeout));
    }
    if (greeting != Await::Matched && greeting != Await::TooLong)
        return endedEarly();
    if (greeting == Await::TooLong
        || !session_.channel().awaitedReply().startsWith(QString::fromLatin1(CommandChannel::Greeting))) {
        return failure(ExitCode::Unreachable,
            QStringLiteral("%1 did not greet as a bridge server does").arg(bridgeName()));
    }
    runCommand();
}

Zelctl::Await Zelctl::awaitOf(WaitEnd end) const
{
    switch (end) {
    case WaitEnd::Reply:
        return Await::Matched;
    case WaitEnd::Timeout:
        return Await::Timeout;
    // A reply too long to use ends the wait: it is never read as a cut whole one.
    case WaitEnd::ReplyTooLong:
        return Await::TooLong;
    case WaitEnd::Closing:
        return Await::Interrupted;
    case WaitEnd::ConnectionEnded:
    case WaitEnd::Elapsed:
    case WaitEnd::Stopped:
        break;
    }
    return interruptSignal_ != 0 ? Await::Interrupted : Await::ConnectionEnded;
}

// A refusal is a value the panel does not take; an answer that did not come is 4; the end of the
// connection or an interruption says its own.
void Zelctl::operationFailure(const OperationOutcome &outcome)
{
    if (outcome.refused())
        return failure(ExitCode::BadValue, outcome.error);
    const Await end = awaitOf(outcome.end);
    if (end == Await::Timeout || end == Await::TooLong)
        return failure(ExitCode::NoAnswer, outcome.error);
    endedEarly();
}

void Zelctl::replyArrived(const QString &reply)
{
    if (watching_)
        printReply(reply);
}

// ---------------------------------------------------------------------------------------------
// Scan

// The session's scan, each query waiting for its own reply, so that a reply caused by another
// client neither ends a wait early nor counts as the polled panel's answer.
void Zelctl::scanBus(std::function<void()> next)
{
    session_.scan(this, [this, next = std::move(next)](const OperationOutcome &outcome) {
        if (!outcome.ok)
            return operationFailure(outcome);
        if (!session_.lastScanHeardNames())
            return failure(
                ExitCode::NoAnswer, QStringLiteral("No answer to the scan: the bus sent no name reply."));
        next();
    });
}

QList<int> Zelctl::panelsInUse() const
{
    QList<int> addresses;
    for (int address = 1; address < SystemRecordCount; ++address) {
        if (session_.state().SystemArray[address].I_bruk)
            addresses.append(address);
    }
    return addresses;
}

void Zelctl::scanCommand()
{
    scanBus([this] {
        const ClientState &state = session_.state();
        QJsonArray rows;
        QList<int> silent;
        for (const int address : panelsInUse()) {
            const TSystemRecord &record = state.SystemArray[address];
            // A panel that did not answer during this scan has no value to show.
            const std::optional<int> value = session_.panelValue(address);
            const bool tuner = record.Navn.text() == Zel11 && record.TunerNr > 0;
            if (!value)
                silent.append(address);
            if (invocation_.json) {
                QJsonObject row { { QStringLiteral("address"), hexAddress(address) },
                    { QStringLiteral("model"), record.Navn.text() },
                    { QStringLiteral("description"), record.BrukerDef.text() },
                    { QStringLiteral("status"), value ? QJsonValue(*value) : QJsonValue() } };
                if (tuner)
                    row.insert(QStringLiteral("tuner"), record.TunerNr);
                rows.append(row);
                continue;
            }
            QStringList fields { hexAddress(address), escapedForLog(record.Navn.text()),
                escapedForLog(record.BrukerDef.text()),
                value ? QString::number(*value) : QStringLiteral("-") };
            if (tuner)
                fields.append(QString::number(record.TunerNr));
            output_.out(fields.join(QLatin1Char('\t')));
        }
        if (invocation_.json)
            output_.out(QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Indented)).trimmed());
        if (!silent.isEmpty()) {
            return failure(ExitCode::NoAnswer,
                QStringLiteral("no status reply from %1 within %2 ms")
                    .arg(addressList(silent))
                    .arg(invocation_.timeout));
        }
        finish(ExitCode::Ok);
    });
}

// ---------------------------------------------------------------------------------------------
// One panel

void Zelctl::getCommand()
{
    const int address = invocation_.address;
    session_.command(
        composeNameQuery(), holdsNameReply, this, [this, address](const OperationOutcome &names) {
            if (!names.ok)
                return operationFailure(names);
            QString model;
            bool listed = false;
            for (const NameEntry &entry : readNameReply(names.reply).entries) {
                if (entry.address == address) {
                    model = entry.model;
                    listed = true;
                }
            }
            if (!listed)
                return failure(
                    ExitCode::NoAnswer, QStringLiteral("no panel at %1 on the bus").arg(hexAddress(address)));
            getStatusOf(model);
        });
}

void Zelctl::getStatusOf(const QString &model)
{
    const int address = invocation_.address;
    session_.queryStatus(address, this, [this, model](const OperationOutcome &status) {
        if (!status.ok)
            return operationFailure(status);
        const int value = status.value;
        if (model == Zel11)
            output_.out(QStringLiteral("%1 0x%2").arg(value).arg(hex2(value)));
        else
            output_.out(QString::number(value));
        finish(ExitCode::Ok);
    });
}

// The window's buttons: the value into the record, then its set command, and the panel's answer.
void Zelctl::setCommand()
{
    const int address = invocation_.address;
    const int value = invocation_.value;
    session_.commandPanel(address, value, this, [this, address, value](const OperationOutcome &reply) {
        if (!reply.ok)
            return operationFailure(reply);
        if (reply.value != value) {
            return failure(ExitCode::Mismatch,
                QStringLiteral("%1 answered %2, not %3")
                    .arg(hexAddress(address))
                    .arg(reply.value)
                    .arg(value));
        }
        finish(ExitCode::Ok);
    });
}

// ---------------------------------------------------------------------------------------------
// Sequences

void Zelctl::replayCommand()
{
    session_.replaySequence(sequence_.mid(1), this, [this](const OperationOutcome &outcome) {
        if (outcome.ok)
            return finish(ExitCode::Ok);
        endedEarly();
    });
}

void Zelctl::recordCommand()
{
    scanBus([this] {
        const ClientState &state = session_.state();
        // A Zel0 never answers, and a set command does nothing to it: it is left out. Any other
        // panel without an answer would be recorded with a value it may not have.
        auto records = std::make_unique<TSystemArray>(state.SystemArray);
        (*records)[0].I_bruk = false;
        QList<int> silent;
        for (const int address : panelsInUse()) {
            if (state.SystemArray[address].Navn.text() == Zel0)
                (*records)[address].I_bruk = false;
            else if (!session_.panelValue(address))
                silent.append(address);
        }
        if (!silent.isEmpty()) {
            return failure(ExitCode::NoAnswer,
                QStringLiteral("no status reply from %1 within %2 ms; %3 is not written")
                    .arg(addressList(silent))
                    .arg(invocation_.timeout)
                    .arg(invocation_.file));
        }
        QString errorString;
        if (!writeSequenceFile(invocation_.file, invocation_.text,
                Configurations::currentConfigurationLines(*records), &errorString)) {
            return failure(ExitCode::FileError,
                QStringLiteral("cannot write '%1': %2").arg(invocation_.file, errorString));
        }
        finish(ExitCode::Ok);
    });
}

// ---------------------------------------------------------------------------------------------
// Watch

void Zelctl::watchCommand()
{
    phase_ = Phase::Watching;
    Q_EMIT watchStarted();
    if (phase_ == Phase::Watching && !session_.channel().isConnected())
        watchEnded();
}

// Stopping is how watch ends as asked; a lost connection is a fault a service manager acts on.
void Zelctl::watchEnded()
{
    if (phase_ != Phase::Watching)
        return;
    failure(ExitCode::ConnectionLost, QStringLiteral("the bridge server ended the connection"));
}

void Zelctl::printReply(const QString &reply)
{
    if (reply.startsWith(QString::fromLatin1(CommandChannel::Greeting)))
        return;
    for (const QString &line : reply.split(CRLF, Qt::SkipEmptyParts)) {
        if (!invocation_.json) {
            output_.out(escapedForLog(line));
            continue;
        }
        QJsonObject object { { QStringLiteral("time"),
                                 QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) },
            { QStringLiteral("line"), line } };
        const QString ended = line + CRLF;
        const QList<StatusEntry> status = readStatusChunk(ended).entries;
        if (!status.isEmpty()) {
            object.insert(QStringLiteral("address"), hexAddress(status.first().address));
            object.insert(QStringLiteral("status"), status.first().value);
        } else if (holdsNameReply(ended)) {
            QJsonArray panels;
            for (const NameEntry &entry : readNameReply(ended).entries) {
                panels.append(QJsonObject { { QStringLiteral("address"), hexAddress(entry.address) },
                    { QStringLiteral("model"), entry.model } });
            }
            object.insert(QStringLiteral("panels"), panels);
        }
        output_.out(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }
}
