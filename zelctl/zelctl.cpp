#include "zelctl/zelctl.h"

#include "client/core/configurations.h"
#include "client/protocol/buscommands.h"
#include "client/records/usrbuttons.h"
#include "common/logescape.h"
#include "zelctl/exitcodes.h"

#include <QDateTime>
#include <QEventLoop>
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

// The status value that `reply` carries for `address`, if it carries one.
std::optional<int> statusOf(const QString &reply, int address)
{
    for (const StatusEntry &entry : readStatusChunk(reply).entries) {
        if (entry.address == address)
            return entry.value;
    }
    return std::nullopt;
}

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
    , core_(state_)
{
    // Other clients of the bridge may be talking at the same time: each query waits for its own
    // reply.
    core_.setWaitForOwnReplies(true);
    connect(&core_.channel(), &CommandChannel::replyReceived, this, &Zelctl::replyArrived);
    connect(&core_.channel(), &CommandChannel::logEntry, this, [this](const QString &entry) {
        if (invocation_.verbose)
            output_.err(QStringLiteral("zelctl: ") + escapedForLog(entry));
    });
}

int Zelctl::run(const QStringList &arguments)
{
    const ParsedArguments parsed = parseArguments(arguments);
    if (!parsed.run) {
        if (!parsed.output.isEmpty())
            output_.out(parsed.output.endsWith(QLatin1Char('\n')) ? parsed.output.chopped(1) : parsed.output);
        if (!parsed.error.isEmpty())
            output_.err(QStringLiteral("zelctl: ") + escapedForLog(parsed.error));
        return parsed.exitCode;
    }
    invocation_ = parsed.invocation;
    return execute(invocation_);
}

void Zelctl::interrupt(int signalNumber)
{
    if (interruptSignal_ == 0)
        interruptSignal_ = signalNumber;
    core_.channel().setClosing(true);
    Q_EMIT interrupted();
}

int Zelctl::failure(int exitCode, const QString &message)
{
    output_.err(QStringLiteral("zelctl: ") + escapedForLog(message));
    return finish(exitCode);
}

// Every line sent leaves whole before the connection closes: a line cut off by the close would
// reach the panels as a different command.
int Zelctl::finish(int exitCode)
{
    QTcpSocket *socket = core_.channel().socket();
    const int flushLimit = invocation_.timeout > 0 ? invocation_.timeout : DefaultTimeout;
    while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() > 0) {
        if (!socket->waitForBytesWritten(flushLimit))
            break;
    }
    core_.channel().closeConnection();
    return exitCode;
}

int Zelctl::endedEarly()
{
    if (interruptSignal_ != 0)
        return finish(ExitCode::InterruptedBase + interruptSignal_);
    // A bridge may refuse the client's certificate only after the client has finished its part of
    // the handshake.
    if (core_.channel().failureKind() == ConnectionFailure::Tls)
        return tlsFailure();
    return failure(ExitCode::ConnectionLost, QStringLiteral("the bridge server ended the connection"));
}

// ---------------------------------------------------------------------------------------------

int Zelctl::execute(const Invocation &invocation)
{
    // What can fail without the bridge fails before the connection: nothing is sent for a command
    // that cannot finish.
    QStringList sequence;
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
        if (!readSequenceFile(invocation.file, &sequence))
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
    const int connected = connectToBridge();
    if (connected != ExitCode::Ok)
        return connected;
    switch (invocation.command) {
    case Command::Scan:
        return scanCommand();
    case Command::Get:
        return getCommand();
    case Command::Set:
        return setCommand();
    case Command::Replay:
        return core_.replaySequence(sequence.mid(1)) ? finish(ExitCode::Ok) : endedEarly();
    case Command::Record:
        return recordCommand();
    case Command::Watch:
        return watchCommand();
    }
    return finish(ExitCode::Usage);
}

int Zelctl::tlsFailure()
{
    return failure(ExitCode::TlsFailed,
        QStringLiteral("no TLS connection to the bridge server at %1: %2")
            .arg(bridgeName(), core_.channel().failureDetail()));
}

QString Zelctl::bridgeName() const
{
    return QStringLiteral("%1:%2").arg(invocation_.host).arg(invocation_.port);
}

int Zelctl::connectToBridge()
{
    const QHostAddress address = hostAddress();
    if (address.isNull())
        return failure(
            ExitCode::Unreachable, QStringLiteral("cannot find the host '%1'").arg(invocation_.host));
    // The bridge greets every new client first; whatever else comes first is not a bridge.
    arm([](const QString &) { return true; });
    const int opened = openConnection(address);
    return opened == ExitCode::Ok ? awaitGreeting() : opened;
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

int Zelctl::openConnection(const QHostAddress &address)
{
    CommandChannel &channel = core_.channel();
    channel.setReplyTimeout(invocation_.timeout);
    QEventLoop loop;
    bool failed = false;
    connect(&channel, &CommandChannel::connected, &loop, &QEventLoop::quit);
    connect(&channel, &CommandChannel::connectionFailed, &loop, [&] {
        failed = true;
        loop.quit();
    });
    connect(this, &Zelctl::interrupted, &loop, &QEventLoop::quit);
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (invocation_.timeout > 0)
        limit.start(invocation_.timeout);
    channel.setTls(invocation_.tlsCa, invocation_.tlsCert, invocation_.tlsKey);
    // The bridge's certificate must name the host as given, a name or an address.
    channel.connectToServer(address.toString(), QString::number(invocation_.port), invocation_.host);
    if (interruptSignal_ == 0)
        loop.exec();

    if (interruptSignal_ != 0)
        return endedEarly();
    if (channel.isConnected())
        return ExitCode::Ok;
    if (failed && channel.failureKind() == ConnectionFailure::Tls)
        return tlsFailure();
    if (failed) {
        return failure(ExitCode::Unreachable,
            QStringLiteral("cannot reach the bridge server at %1: %2")
                .arg(bridgeName(), channel.failureDetail()));
    }
    return failure(ExitCode::Unreachable,
        QStringLiteral("cannot reach the bridge server at %1 within %2 ms")
            .arg(bridgeName())
            .arg(invocation_.timeout));
}

int Zelctl::awaitGreeting()
{
    const Await greeting = awaitMatch();
    if (greeting == Await::Timeout) {
        return failure(ExitCode::Unreachable,
            QStringLiteral("%1 sent no greeting within %2 ms: is it a bridge server?")
                .arg(bridgeName())
                .arg(invocation_.timeout));
    }
    if (greeting != Await::Matched && greeting != Await::TooLong)
        return endedEarly();
    if (greeting == Await::TooLong
        || !matchedReply_.startsWith(QString::fromLatin1(CommandChannel::Greeting))) {
        return failure(ExitCode::Unreachable,
            QStringLiteral("%1 did not greet as a bridge server does").arg(bridgeName()));
    }
    return ExitCode::Ok;
}

void Zelctl::arm(const std::function<bool(const QString &)> &matches)
{
    core_.channel().expectReply(matches);
}

Zelctl::Await Zelctl::awaitMatch()
{
    switch (core_.channel().waitForReply()) {
    case WaitEnd::Reply:
        matchedReply_ = core_.channel().awaitedReply();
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

int Zelctl::awaitFailure(Await end, const QString &what)
{
    if (end == Await::Timeout)
        return failure(
            ExitCode::NoAnswer, QStringLiteral("%1 within %2 ms").arg(what).arg(invocation_.timeout));
    if (end == Await::TooLong)
        return failure(ExitCode::NoAnswer,
            QStringLiteral("%1: a reply longer than %2 bytes came and was not used")
                .arg(what)
                .arg(CommandChannel::MaxReplyBytes));
    return endedEarly();
}

void Zelctl::replyArrived(const QString &reply)
{
    for (const StatusEntry &entry : readStatusChunk(reply).entries)
        answered_.insert(entry.address);
    if (watching_)
        printReply(reply);
}

// ---------------------------------------------------------------------------------------------
// Scan

// The core's scan, each query waiting for its own reply, so that a reply caused by another client
// neither ends a wait early nor counts as the polled panel's answer.
bool Zelctl::scanBus(int *exitCode)
{
    answered_.clear();
    if (!core_.scan()) {
        const QString what = QStringLiteral("the bus gave no answer to the name query");
        switch (core_.lastNameQueryEnd()) {
        case WaitEnd::Timeout:
            *exitCode = awaitFailure(Await::Timeout, what);
            break;
        case WaitEnd::ReplyTooLong:
            *exitCode = awaitFailure(Await::TooLong, what);
            break;
        default:
            *exitCode = endedEarly();
        }
        return false;
    }
    if (!core_.lastScanHeardNames()) {
        *exitCode = awaitFailure(Await::Timeout, QStringLiteral("the bus gave no answer to the name query"));
        return false;
    }
    return true;
}

QList<int> Zelctl::panelsInUse() const
{
    QList<int> addresses;
    for (int address = 1; address < SystemRecordCount; ++address) {
        if (state_.SystemArray[address].I_bruk)
            addresses.append(address);
    }
    return addresses;
}

int Zelctl::scanCommand()
{
    int exitCode = ExitCode::Ok;
    if (!scanBus(&exitCode))
        return exitCode;

    QJsonArray rows;
    QList<int> silent;
    for (const int address : panelsInUse()) {
        const TSystemRecord &record = state_.SystemArray[address];
        const bool answered = answered_.contains(address);
        const bool tuner = record.Navn.text() == Zel11 && record.TunerNr > 0;
        if (!answered)
            silent.append(address);
        if (invocation_.json) {
            QJsonObject row { { QStringLiteral("address"), hexAddress(address) },
                { QStringLiteral("model"), record.Navn.text() },
                { QStringLiteral("description"), record.BrukerDef.text() },
                { QStringLiteral("status"), answered ? QJsonValue(record.Status) : QJsonValue() } };
            if (tuner)
                row.insert(QStringLiteral("tuner"), record.TunerNr);
            rows.append(row);
            continue;
        }
        QStringList fields { hexAddress(address), escapedForLog(record.Navn.text()),
            escapedForLog(record.BrukerDef.text()),
            answered ? QString::number(record.Status) : QStringLiteral("-") };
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
    return finish(ExitCode::Ok);
}

// ---------------------------------------------------------------------------------------------
// One panel

int Zelctl::getCommand()
{
    const int address = invocation_.address;
    arm(holdsNameReply);
    core_.channel().SendCommand(composeNameQuery());
    const Await names = awaitMatch();
    if (names != Await::Matched)
        return awaitFailure(names, QStringLiteral("the bus gave no answer to the name query"));
    QString model;
    bool listed = false;
    for (const NameEntry &entry : readNameReply(matchedReply_).entries) {
        if (entry.address == address) {
            model = entry.model;
            listed = true;
        }
    }
    if (!listed)
        return failure(
            ExitCode::NoAnswer, QStringLiteral("no panel at %1 on the bus").arg(hexAddress(address)));

    arm([address](const QString &reply) { return statusOf(reply, address).has_value(); });
    core_.channel().SendCommand(composeStatusQuery(address));
    const Await status = awaitMatch();
    if (status != Await::Matched)
        return awaitFailure(status, QStringLiteral("no reply from %1").arg(hexAddress(address)));
    const int value = statusOf(matchedReply_, address).value_or(0);
    if (model == Zel11)
        output_.out(QStringLiteral("%1 0x%2").arg(value).arg(hex2(value)));
    else
        output_.out(QString::number(value));
    return finish(ExitCode::Ok);
}

int Zelctl::setCommand()
{
    const int address = invocation_.address;
    const int value = invocation_.value;
    arm([address](const QString &reply) { return statusOf(reply, address).has_value(); });
    // The window's buttons: the value into the record, then its set command.
    state_.SystemArray[address].Status = value;
    core_.commands().OppdaterEnhet(address);
    const Await reply = awaitMatch();
    if (reply != Await::Matched)
        return awaitFailure(reply, QStringLiteral("no reply from %1").arg(hexAddress(address)));
    const int answered = statusOf(matchedReply_, address).value_or(-1);
    if (answered != value) {
        return failure(ExitCode::Mismatch,
            QStringLiteral("%1 answered %2, not %3").arg(hexAddress(address)).arg(answered).arg(value));
    }
    return finish(ExitCode::Ok);
}

// ---------------------------------------------------------------------------------------------
// Sequences

int Zelctl::recordCommand()
{
    int exitCode = ExitCode::Ok;
    if (!scanBus(&exitCode))
        return exitCode;

    // A Zel0 never answers, and a set command does nothing to it: it is left out. Any other panel
    // without an answer would be recorded with a value it may not have.
    auto records = std::make_unique<TSystemArray>(state_.SystemArray);
    (*records)[0].I_bruk = false;
    QList<int> silent;
    for (const int address : panelsInUse()) {
        if (state_.SystemArray[address].Navn.text() == Zel0)
            (*records)[address].I_bruk = false;
        else if (!answered_.contains(address))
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
        return failure(
            ExitCode::FileError, QStringLiteral("cannot write '%1': %2").arg(invocation_.file, errorString));
    }
    return finish(ExitCode::Ok);
}

// ---------------------------------------------------------------------------------------------
// Watch

int Zelctl::watchCommand()
{
    CommandChannel &channel = core_.channel();
    QEventLoop loop;
    connect(&channel, &CommandChannel::connectionEnded, &loop, &QEventLoop::quit);
    connect(&channel, &CommandChannel::connectionFailed, &loop, &QEventLoop::quit);
    connect(this, &Zelctl::interrupted, &loop, &QEventLoop::quit);
    Q_EMIT watchStarted();
    if (interruptSignal_ == 0 && channel.isConnected())
        loop.exec();
    watching_ = false;
    // Stopping is how watch ends as asked; a lost connection is a fault a service manager acts on.
    if (interruptSignal_ != 0)
        return finish(ExitCode::Ok);
    return failure(ExitCode::ConnectionLost, QStringLiteral("the bridge server ended the connection"));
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
