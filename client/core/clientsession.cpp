/*
 * Runs the client's work on the bus as a queue of operations, one at a time. enqueue adds an
 * operation, startNext starts it when no other is running, and finish reports its outcome and
 * starts the next. Work that waits is split into steps: each hands the channel a callback wrapped
 * by stepOf, and the callback goes on with the next step or finishes the operation. Replies also
 * come in through replyArrived, which puts status values into the records in state_ that scans,
 * polls and commands share. An operation must end through finish, or the queue stands still behind
 * it.
 */
#include "client/core/clientsession.h"

#include "client/protocol/buscommands.h"

#include <algorithm>

ClientSession::ClientSession(const QString &configDir, QObject *parent)
    : QObject(parent)
{
    // Set before anything else, because the settings path is built from this folder.
    state_.InstalledPath = clientFolder(configDir);
    connect(&channel_, &CommandChannel::logEntry, &commandLog_, &CommandLog::append);
    connect(&channel_, &CommandChannel::replyReceived, this, &ClientSession::replyArrived);
    connect(&channel_, &CommandChannel::connected, this, &ClientSession::connectionEstablished);
    greetingTimeout_.setSingleShot(true);
    connect(&greetingTimeout_, &QTimer::timeout, this, &ClientSession::queueFirstScan);
}

// What is still queued never runs; the channel goes with the session.
ClientSession::~ClientSession()
{
    closing_ = true;
    channel_.setClosing(true);
    // startNext takes an operation out of the queue before running it, so these are the ones not
    // yet started. They are deleted without a finished signal, and their callers hear no outcome.
    qDeleteAll(queue_);
}

QString ClientSession::iniFilePath() const
{
    return ClientSettings::pathIn(state_.InstalledPath);
}

// ---------------------------------------------------------------------------------------------
// Start and end

void ClientSession::loadAtStart()
{
    // The tuner count starts from zero here, as it does in RensSkjerm, because GetNames numbers
    // tuners from it.
    state_.AntallTunere = 0;
    state_.files().loadAtStart(state_.SystemArray, state_.TunerArray, state_.UsrButtons);
    state_.FirstScanDone = false;
}

ClientSettings ClientSession::applySettings()
{
    const ClientSettings settings = ClientSettings::read(iniFilePath());
    channel_.setReplyTimeout(settings.ReplyTimeout);
    channel_.setTls(settings.TlsCa, settings.TlsCert, settings.TlsKey);
    return settings;
}

// A setup that cannot be saved does not stop the exit: its outcome is dropped and the connection
// settings are written all the same.
void ClientSession::saveAtExit(const QString &address, const QString &port)
{
    channel_.closeConnection();
    state_.files().saveCurrentSetup(state_.SystemArray);
    ClientSettings::writeConnection(iniFilePath(), address, port);
}

// Both flags are needed: closing_ makes startNext end queued operations without running them, and
// the channel's flag ends the one under way through endsTheOperation. Passing false lifts both
// again.
void ClientSession::setClosing(bool closing)
{
    closing_ = closing;
    channel_.setClosing(closing);
}

FileOutcome ClientSession::saveLog() const
{
    return state_.files().writeCommandLog(commandLog_.entries());
}

// A scan sent before the greeting would take the greeting for its answer: wait for it.
void ClientSession::connectionEstablished()
{
    // Lifting the flag makes this connection count as a first one. Without the setting, a scan
    // that was queued once is not repeated on a later connection.
    if (scanAfterEveryConnection_)
        firstScanQueued_ = false;
    if (!scanWhenConnected_ || firstScanQueued_)
        return;
    awaitingGreeting_ = true;
    // A reply timeout of 0 or less falls back to the default here, since a timer of 0 would fire
    // at once and the scan would go out ahead of the greeting.
    greetingTimeout_.start(
        channel_.replyTimeout() > 0 ? channel_.replyTimeout() : CommandChannel::DefaultReplyTimeout);
}

// Reached from the greeting and from the timeout. Whichever comes first sets the flag and scans,
// and the other then returns at once.
void ClientSession::queueFirstScan()
{
    if (firstScanQueued_)
        return;
    firstScanQueued_ = true;
    awaitingGreeting_ = false;
    greetingTimeout_.stop();
    scan();
}

// ---------------------------------------------------------------------------------------------
// The receive handler

void ClientSession::replyArrived(const QString &reply)
{
    ClientSocket1Read(reply);
    if (awaitingGreeting_) {
        // Not from inside the receive handler: the scan sends and waits.
        awaitingGreeting_ = false;
        // The zero timer runs once control is back in the event loop. The waiting flag is cleared
        // before it, so a second reply arriving in between does not schedule another scan.
        QTimer::singleShot(0, this, &ClientSession::queueFirstScan);
    }
}

void ClientSession::ClientSocket1Read(const QString &reply)
{
    if (!holdsStatusReplies(reply))
        return;
    // The records are filled before the signal goes out, so that a listener who looks up one of
    // the addresses finds the new value.
    GetStatus(reply);
    QList<int> addresses;
    for (const int a : refreshAddresses(reply).addresses) {
        if (hasRecord(a))
            addresses.append(a);
    }
    Q_EMIT statusRepliesTaken(addresses);
}

// Touches the panels named in the reply and leaves the others as they are. Panels that have gone
// from the bus are therefore not dropped here; scanNamesAnswered does that beforehand when names
// are to replace the panels.
void ClientSession::GetNames(const QString &S)
{
    for (const NameEntry &entry : readNameReply(S).entries) {
        if (!hasRecord(entry.address))
            continue; // no record exists for the upper half of the bus addresses
        TSystemRecord &record = state_.SystemArray[entry.address];
        record.Adresse = entry.address;
        record.Navn.setText(entry.model);
        // Tuners are numbered with the running count in AntallTunere. A scan has set it to zero
        // through RensSkjerm by now; without that a second scan would number from where the first
        // left off.
        if (entry.model == Zel11)
            numberTuner(record, state_.TunerArray, state_.AntallTunere, entry.address);
        const QString description = longNameOfModel(entry.model);
        // A model without a long name keeps the description its record already has.
        if (!description.isEmpty())
            record.BrukerDef.setText(description);
        record.I_bruk = true;
        record.Id = entry.number;
    }
}

void ClientSession::GetStatus(const QString &s)
{
    for (const StatusEntry &entry : readStatusChunk(s).entries) {
        if (!hasRecord(entry.address))
            continue;
        TSystemRecord &record = state_.SystemArray[entry.address];
        // A value the panel cannot hold is skipped like one that does not convert.
        if (statusFitsModel(record.Navn.text(), entry.value)) {
            // The check uses the model name in the record, so names have to be taken before status
            // values. A value that is refused leaves the old status, the time of the last reply
            // and the silent mark alone.
            record.Status = entry.value;
            heardStatus(entry.address);
        }
    }
}

// Heard is indexed directly, so the caller must have checked hasRecord. Clearing the silent mark
// is what lets refusedWhenSilent pass commands to this panel again.
void ClientSession::heardStatus(int address)
{
    PanelHearing &heard = state_.Heard[address];
    heard.lastReply = QDateTime::currentDateTimeUtc();
    heard.silent = false;
}

std::optional<int> ClientSession::panelValue(int address) const
{
    return state_.panelValue(address);
}

void ClientSession::RensSkjerm()
{
    // The panel records themselves stay; what goes is the tuner count, what the listeners show and
    // the channel's received mark.
    state_.AntallTunere = 0;
    Q_EMIT screenCleared();
    channel_.StrengMottatt = false;
}

// ---------------------------------------------------------------------------------------------
// The queue

SessionOperation *ClientSession::enqueue(const QString &name, bool waits, SessionOperation::Step start,
    const QObject *context, OutcomeHandler done)
{
    auto *operation = new SessionOperation(name, waits, std::move(start), this);
    operation->context_ = context;
    // Connected before startNext below, because an operation can start and even finish inside this
    // call, for example a panel command that its check refuses. A handler connected later would
    // miss that outcome.
    if (done)
        connect(operation, &SessionOperation::finished, context ? context : this, std::move(done));
    // A caller that is gone before the operation's turn has nobody to tell and nothing to ask:
    // the operation leaves the queue unrun. One under way runs to its end.
    if (context && context != this) {
        connect(context, &QObject::destroyed, operation, [this, operation] {
            // An operation that has started is no longer in the queue, so removeOne doubles as the
            // test for one that was still waiting. No finished signal is emitted, as its listener
            // is gone.
            if (operation->running_ || operation->finished_ || !queue_.removeOne(operation))
                return;
            operation->finished_ = true;
            operation->deleteLater();
        });
    }
    queue_.append(operation);
    startNext();
    // The operation may already be finished here. The pointer can still be read by the caller,
    // because finish deletes it through deleteLater and not at once.
    return operation;
}

// While closing, what is queued ends without running.
void ClientSession::startNext()
{
    // A loop, because each operation ended while closing makes room for the next. finish does not
    // call back into startNext for those, since they were not running. An operation that finishes
    // inside start_ has already started its successor from finish, and the condition then sees
    // running_ set or the queue empty.
    while (!running_ && !queue_.isEmpty()) {
        SessionOperation *operation = queue_.takeFirst();
        if (closing_) {
            finish(*operation, OperationOutcome::failed(WaitEnd::Closing));
            continue;
        }
        // Both marks are set before the signal and before start_, so that an operation enqueued by
        // a listener waits its turn and a finish from inside start_ knows the queue was held.
        running_ = operation;
        operation->running_ = true;
        if (operation->waits())
            Q_EMIT busyChanged(true);
        operation->start_(*operation);
    }
}

// Told once the operation no longer holds the queue, so that whoever listens sees the window
// usable again; the next operation starts after every listener has run.
void ClientSession::finish(SessionOperation &operation, const OperationOutcome &outcome)
{
    // The first outcome counts. Later calls do nothing, which keeps finished from being emitted
    // twice.
    if (operation.finished_)
        return;
    operation.finished_ = true;
    operation.outcome_ = outcome;
    // A failure given without words gets them from how its wait ended, with the panel's address
    // and the timeout to build on. If that yields nothing, the general sentence stands in, so that
    // no failure reaches a listener without a text.
    if (!outcome.ok && outcome.error.isEmpty()) {
        operation.outcome_.error
            = waitEndText(outcome.end, awaitedFrom(operation.address_), channel_.replyTimeout());
        if (operation.outcome_.error.isEmpty())
            operation.outcome_.error = QStringLiteral("The command failed.");
    }
    // Kept in a local because the mark is cleared next. An operation refused at once or ended
    // while closing did not hold the queue: it must not report the client free or start the next
    // one.
    const bool wasRunning = operation.running_;
    operation.running_ = false;
    if (wasRunning) {
        running_ = nullptr;
        if (operation.waits())
            Q_EMIT busyChanged(false);
    }
    if (operation.announce_)
        operation.announce_(operation.outcome_);
    Q_EMIT operation.finished(operation.outcome_);
    // Not deleted at once: start_ or enqueue may still be on the stack and use the operation after
    // this returns.
    operation.deleteLater();
    if (wasRunning)
        startNext();
}

// Wraps a step so that it runs only while its operation exists and is unfinished. The steps
// capture the operation by plain reference, and this check is what keeps them from using it after
// it has ended, so every wait and pause should be given its callback through here.
CommandChannel::WaitDone ClientSession::stepOf(SessionOperation &operation, std::function<void(WaitEnd)> next)
{
    return [operation = QPointer<SessionOperation>(&operation), next = std::move(next)](WaitEnd end) {
        if (operation && !operation->isFinished())
            next(end);
    };
}

int ClientSession::queuedFor(const QObject *context) const
{
    const auto ofContext = [context](const SessionOperation *operation) {
        return !operation->finished_ && operation->context_.data() == context;
    };
    // The running operation has left the queue and is counted separately: two waiting and one
    // running for the same context give 3.
    return int(std::count_if(queue_.begin(), queue_.end(), ofContext))
        + (running_ && ofContext(running_) ? 1 : 0);
}

void ClientSession::stopWaiting(SessionOperation *operation)
{
    // Null stops whatever is running. A named operation is stopped only while it is the running
    // one, so a caller whose turn is over or has not come cannot cut short someone else's wait.
    // What follows is up to the operation: a poll goes on to the next panel, a single command
    // fails.
    if (!running_ || (operation && operation != running_))
        return;
    channel_.stopWaiting();
}

// A connection that ended (or a client that closes) ends the operation; a reply, a timeout or
// "Stop waiting!" lets it go on.
bool ClientSession::endsTheOperation(WaitEnd end) const
{
    // The channel is asked as well as the wait's own end: a wait that ended with a reply or a
    // timeout still ends the operation if the connection has gone by the time its step runs.
    return end == WaitEnd::ConnectionEnded || end == WaitEnd::Closing || !channel_.canAnswer()
        || channel_.isClosing();
}

// ---------------------------------------------------------------------------------------------
// Bus scan

SessionOperation *ClientSession::scan(const QObject *context, OutcomeHandler done)
{
    SessionOperation *operation = enqueue(
        QStringLiteral("scan"), true,
        [this](SessionOperation &scan) {
            // Told before the operation's own listeners, once the scan no longer holds the queue.
            scan.announce_ = [this](const OperationOutcome &outcome) { Q_EMIT scanFinished(outcome.ok); };
            startScan(scan);
        },
        context, std::move(done));
    return operation;
}

void ClientSession::startScan(SessionOperation &operation)
{
    // Comes before the query, because it sets the tuner count to zero for the names about to be
    // read.
    RensSkjerm();
    state_.forgetHearing();
    Q_EMIT scanStarted();
    namesHeard_ = false;
    // The old reply is cleared and the expected one named before the query is sent, so that
    // neither an earlier text is taken for the answer nor a quick answer missed.
    channel_.RxStr.clear();
    if (ownReplies_)
        channel_.expectReply(holdsNameReply);
    channel_.SendCommand(composeNameQuery());
    channel_.waitForReply(
        stepOf(operation, [this, &operation](WaitEnd end) { scanNamesAnswered(operation, end); }));
}

void ClientSession::scanNamesAnswered(SessionOperation &operation, WaitEnd end)
{
    const QString connectionEnded = QStringLiteral("the connection to the server ended");
    // Kept for endScan, which reports it with the failure, and set before the first return so that
    // a scan cut short here does not carry the previous scan's end.
    nameQueryEnd_ = end;
    if (endsTheOperation(end))
        return endScan(operation, connectionEnded);
    if (const QString failure = nameQueryFailure(end); !failure.isEmpty())
        return endScan(operation, failure);
    // Without ownReplies_ whatever has come in is taken, even when the operator stopped the wait.
    // With it, just the reply that matched counts, and any other end gives an empty text.
    const QString reply = !ownReplies_ ? channel_.RxStr
        : end == WaitEnd::Reply        ? channel_.awaitedReply()
                                       : QString();
    namesHeard_ = holdsNameReply(reply);
    // Panels are put out of use only once a name reply is in hand, so a scan that heard no names
    // goes on to poll the panels known before.
    if (namesHeard_ && namesReplacePanels_) {
        for (int address = 1; address < SystemRecordCount; ++address)
            state_.SystemArray[address].I_bruk = false;
    }
    if (namesHeard_)
        GetNames(reply);
    Q_EMIT panelsInUseChanged();
    pollFrom(operation, 1, [this, &operation, connectionEnded](bool polled) {
        if (!polled)
            return endScan(operation, connectionEnded);
        Q_EMIT statusPolled();
        // Set between the two signals: listeners of recordsComplete find the client marked as
        // scanned, whereas on a first scan those of statusPolled do not yet.
        state_.FirstScanDone = true;
        Q_EMIT recordsComplete();
        endScan(operation, {});
    });
}

// A scan cut short by the connection's end, or by closing, ends with those words.
void ClientSession::endScan(SessionOperation &operation, const QString &failure)
{
    // Stored before finish, because scanFinished is emitted from inside it and a listener may ask
    // for the reason.
    scanFailure_ = failure;
    if (failure.isEmpty())
        return finish(operation, OperationOutcome::done());
    if (channel_.isClosing())
        return finish(operation, OperationOutcome::failed(WaitEnd::Closing));
    if (!channel_.canAnswer())
        return finish(operation, OperationOutcome::failed(WaitEnd::ConnectionEnded));
    // Left over is a failure on a channel that still works, such as a name query that timed out.
    // It keeps the query's own end and the words given.
    finish(operation, OperationOutcome::failed(nameQueryEnd_, failure));
}

// An empty bus and a name query without a usable answer look alike on screen: the second is said.
QString ClientSession::nameQueryFailure(WaitEnd end) const
{
    // An empty text means that the scan goes on. That covers a reply as well as a wait the
    // operator stopped.
    if (end != WaitEnd::Timeout && end != WaitEnd::ReplyTooLong)
        return {};
    QString why = waitEndText(
        end, QStringLiteral("The bus"), channel_.replyTimeout(), QStringLiteral("the name query"));
    // The text follows a colon, so a beginning such as "The bus" becomes "the bus".
    why[0] = why.at(0).toLower();
    return QStringLiteral("No answer to the scan: ") + why;
}

// ---------------------------------------------------------------------------------------------
// Status poll

namespace {

// One reply can hold the status of several panels, so every entry is looked at and not just the
// first.
bool carriesStatusOf(const QString &reply, int address)
{
    const QList<StatusEntry> entries = readStatusChunk(reply).entries;
    return std::any_of(entries.begin(), entries.end(),
        [address](const StatusEntry &entry) { return entry.address == address; });
}

} // namespace

SessionOperation *ClientSession::pollStatus(const QObject *context, OutcomeHandler done)
{
    return enqueue(
        QStringLiteral("status poll"), true,
        [this](SessionOperation &operation) {
            pollFrom(operation, 1, [this, &operation](bool polled) {
                finish(operation,
                    polled ? OperationOutcome::done() : OperationOutcome::failed(WaitEnd::ConnectionEnded));
            });
        },
        context, std::move(done));
}

// OppdaterStatus from `address` on: each panel in use asked for its status, the pause, then its
// reply awaited (or the timeout, or "Stop waiting!"). `done` is told false when the connection
// ended or the client closes.
void ClientSession::pollFrom(SessionOperation &operation, int address, std::function<void(bool polled)> done)
{
    // Each call handles one panel and its last step calls again from the address after it. With
    // panels 3 and 7 in use, the call from 1 asks 3, the call from 4 asks 7, and the call from 8
    // finds none left and reports true. With no panel in use nothing is sent and the poll counts
    // as complete.
    int a = address;
    while (a < SystemRecordCount && !state_.SystemArray[a].I_bruk)
        ++a;
    if (a >= SystemRecordCount)
        return done(true);
    const QString line = composeStatusQuery(a);
    channel_.log(QStringLiteral("Tx to server: ") + line);
    // Cleared for each panel, because the text is read again after the wait and must not be the
    // previous panel's answer.
    channel_.RxStr.clear();
    channel_.StrengMottatt = false;
    if (ownReplies_)
        channel_.expectReply([a](const QString &reply) { return carriesStatusOf(reply, a); });
    channel_.SendCommand(line);
    channel_.pause(Delay, stepOf(operation, [this, &operation, a, done](WaitEnd paused) {
        if (endsTheOperation(paused)) {
            // The wait that would have used the expectation is not going to start, so it is
            // withdrawn and cannot apply to a later operation.
            channel_.cancelExpectation();
            return done(false);
        }
        channel_.waitForReply(stepOf(operation, [this, &operation, a, done](WaitEnd answered) {
            if (endsTheOperation(answered))
                return done(false);
            // A timeout alone marks the panel silent. When the operator stops the wait nothing is
            // known about the panel, and its mark stays as it was.
            if (answered == WaitEnd::Timeout)
                state_.Heard[a].silent = true;
            // The receive handler may have stored these values already; storing them again changes
            // no status. It has to follow the silent mark: if the text does hold this panel's
            // status, heardStatus takes the mark off again.
            if (holdsStatusReplies(channel_.RxStr))
                GetStatus(channel_.RxStr);
            pollFrom(operation, a + 1, done);
        }));
    }));
}

// ---------------------------------------------------------------------------------------------
// One command and its reply

SessionOperation *ClientSession::command(
    const QString &line, CommandChannel::ReplyMatch matches, const QObject *context, OutcomeHandler done)
{
    return enqueue(
        QStringLiteral("command"), true,
        [this, line, matches = std::move(matches)](SessionOperation &operation) {
            // The expectation comes before the send, so that the answer cannot arrive while nobody
            // is looking for it.
            channel_.expectReply(matches);
            channel_.SendCommand(line);
            channel_.waitForReply(stepOf(operation, [this, &operation](WaitEnd end) {
                OperationOutcome outcome
                    = end == WaitEnd::Reply ? OperationOutcome::done() : OperationOutcome::failed(end);
                outcome.reply = end == WaitEnd::Reply ? channel_.awaitedReply() : QString();
                finish(operation, outcome);
            }));
        },
        context, std::move(done));
}

namespace {

// The first entry for the address counts if the reply holds several. An empty result keeps a
// missing status apart from a status of 0.
std::optional<int> statusOf(const QString &reply, int address)
{
    for (const StatusEntry &entry : readStatusChunk(reply).entries) {
        if (entry.address == address)
            return entry.value;
    }
    return std::nullopt;
}

} // namespace

SessionOperation *ClientSession::queryStatus(int address, const QObject *context, OutcomeHandler done)
{
    SessionOperation *operation = command(
        composeStatusQuery(address),
        [address](const QString &reply) { return statusOf(reply, address).has_value(); }, context,
        [address, done = std::move(done)](const OperationOutcome &answered) {
            if (!done)
                return;
            OperationOutcome outcome = answered;
            // A failed query carries an empty reply, so its value comes out as -1; callers should
            // look at ok before the value.
            outcome.value = statusOf(answered.reply, address).value_or(-1);
            done(outcome);
        });
    // Gives finish the address to name when it words a failure.
    operation->address_ = address;
    return operation;
}

PanelCommands::Outcome ClientSession::checkCommand(int address, int value) const
{
    // commandsAnyAddress_ lifts just the demand that the panel is in use; the value is checked in
    // either case.
    if (!commandsAnyAddress_) {
        if (const PanelCommands::Outcome inUse = commands_.checkInUse(address); !inUse.ok)
            return { false, address, value, inUse.error };
    }
    return commands_.checkValue(address, value);
}

SessionOperation *ClientSession::commandPanel(
    int address, int value, const QObject *context, OutcomeHandler done)
{
    return enqueuePanelCommand(
        QStringLiteral("panel command"), [this, address, value] { return checkCommand(address, value); },
        context, std::move(done));
}

SessionOperation *ClientSession::commandTunerStep(
    int address, int step, const QObject *context, OutcomeHandler done)
{
    // The step is worked out inside the check and so at the command's turn. Of two steps queued
    // together, the second is worked out after the first has been answered or has failed.
    return enqueuePanelCommand(
        QStringLiteral("tuner step command"),
        [this, address, step] { return commands_.checkStepFromAnswer(address, step); }, context,
        std::move(done));
}

SessionOperation *ClientSession::commandPreset(
    int tunerIndex, int preset, const QObject *context, OutcomeHandler done)
{
    return enqueuePanelCommand(
        QStringLiteral("preset command"),
        [this, tunerIndex, preset] { return commands_.checkPreset(tunerIndex, preset); }, context,
        std::move(done));
}

SessionOperation *ClientSession::commandPresetAt(
    int address, int preset, const QObject *context, OutcomeHandler done)
{
    return enqueuePanelCommand(
        QStringLiteral("preset command"),
        [this, address, preset] {
            // The first check hands back the tuner index in its value field, which the preset
            // check then takes. If the panel does not qualify, its refusal is passed on unchanged.
            const PanelCommands::Outcome tuner = commands_.checkTunerWithPresets(address);
            return tuner.ok ? commands_.checkPreset(tuner.value, preset) : tuner;
        },
        context, std::move(done));
}

// The check is made when the command's turn comes, so that a scan or a poll queued before it has
// had its say: with nothing ahead of it in the queue, inside the call. A command still waiting its
// turn carries what the check makes of it now, or no address while the check refuses it.
SessionOperation *ClientSession::enqueuePanelCommand(const QString &name,
    std::function<PanelCommands::Outcome()> check, const QObject *context, OutcomeHandler done)
{
    SessionOperation *operation = enqueue(
        name, true,
        [this, check](SessionOperation &operation) {
            // The silent test comes last, so a command that is wrong in itself is refused for that
            // reason. The address is then stored before sending, which lets a failure name the
            // panel.
            const PanelCommands::Outcome checked = refusedWhenSilent(check());
            operation.address_ = checked.address;
            operation.value_ = checked.value;
            sendAndAwaitStatus(operation, checked);
        },
        context, std::move(done));
    // With an empty queue the command has already run, and its address and value must not be
    // overwritten. For one still waiting this is a forecast: it leaves out the silent test and is
    // replaced when the turn comes.
    if (!operation->finished_ && !operation->running_) {
        if (const PanelCommands::Outcome now = check(); now.ok) {
            operation->address_ = now.address;
            operation->value_ = now.value;
        }
    }
    return operation;
}

SessionOperation *ClientSession::refuseNow(
    const QString &name, const QString &error, const QObject *context, OutcomeHandler done, int address)
{
    // Made without a step to run and kept out of the queue, so the refusal does not wait behind a
    // running scan. The handler is called before this returns, and the pointer lasts until the
    // event loop deletes the operation.
    auto *operation = new SessionOperation(name, true, {}, this);
    operation->address_ = address;
    if (done)
        connect(operation, &SessionOperation::finished, context ? context : this, std::move(done));
    finish(*operation, OperationOutcome::failed(WaitEnd::Reply, error));
    return operation;
}

PanelCommands::Outcome ClientSession::refusedWhenSilent(const PanelCommands::Outcome &checked) const
{
    // A refusal passes through with its own words. A silent panel is refused without sending, so
    // that each command to it does not cost a full timeout; a status from it, for instance through
    // queryStatus or a poll, lifts the mark in heardStatus.
    if (!checked.ok || !state_.silent(checked.address))
        return checked;
    return { false, checked.address, checked.value, PanelCommands::silentPanelMessage(checked.address) };
}

// The record takes the panel's answer in the receive handler; a command that is not answered
// leaves it as it was and marks the panel silent.
void ClientSession::sendAndAwaitStatus(SessionOperation &operation, const PanelCommands::Outcome &checked)
{
    if (!checked.ok)
        return finish(operation, OperationOutcome::failed(WaitEnd::Reply, checked.error));
    const int address = checked.address;
    // Set before the value is sent. A reply about another panel does not match and leaves the
    // command waiting.
    channel_.expectReply([address](const QString &reply) { return statusOf(reply, address).has_value(); });
    commands_.sendValue(address, checked.value);
    channel_.waitForReply(stepOf(operation, [this, &operation, address](WaitEnd end) {
        OperationOutcome outcome
            = end == WaitEnd::Reply ? OperationOutcome::done() : OperationOutcome::failed(end);
        if (end == WaitEnd::Reply) {
            outcome.reply = channel_.awaitedReply();
            outcome.value = statusOf(outcome.reply, address).value_or(-1);
        } else if (end == WaitEnd::Timeout && hasRecord(address)) {
            // The address may lie beyond the records when commandsAnyAddress_ is set, hence the
            // hasRecord test before Heard is indexed. A stopped wait or a lost connection does not
            // mark the panel.
            state_.Heard[address].silent = true;
        }
        finish(operation, outcome);
    }));
}

// ---------------------------------------------------------------------------------------------
// Panel commands that do not wait

PanelCommands::Outcome ClientSession::setPanelValue(int address, int value)
{
    // Checked now, sent at its turn: during a scan the caller gets ok at once and the value goes
    // out after the scan. So ok means accepted, not sent, and the panel's answer is not awaited.
    // The operation does not count as waiting and reports no busy state.
    const PanelCommands::Outcome checked = commands_.checkValue(address, value);
    if (checked.ok) {
        enqueue(QStringLiteral("set"), false,
            [this, address, value](SessionOperation &operation) {
                commands_.sendValue(address, value);
                finish(operation, OperationOutcome::done());
            },
            nullptr, {});
    }
    return checked;
}

PanelCommands::Outcome ClientSession::stepTuner(int address, int step)
{
    if (!hasRecord(address) || state_.SystemArray[address].Navn.text() != Zel11)
        return { false, address, 0, {} }; // not a tuner: nothing to say, nothing done
    // The position moves at the call and not at the send, so quick steps made while a scan runs
    // build on one another. Each queued operation then sends the value it was given.
    const int value = selection_.stepZel11APos(step);
    enqueue(QStringLiteral("tuner step"), false,
        [this, address, value](SessionOperation &operation) {
            commands_.sendValue(address, value);
            finish(operation, OperationOutcome::done());
        },
        nullptr, {});
    return { true, address, value, {} };
}

PanelCommands::Outcome ClientSession::recallPreset(int tunerIndex, int preset, int shownAddress)
{
    const PanelCommands::Outcome checked = commands_.checkPreset(tunerIndex, preset);
    if (!checked.ok)
        return checked;
    // The selection's position belongs to the panel on show. Recalling a preset on another tuner
    // must not move the point from which the shown one steps.
    if (checked.address == shownAddress)
        selection_.setZel11APos(checked.value);
    enqueue(QStringLiteral("preset"), false,
        [this, checked](SessionOperation &operation) {
            commands_.sendPreset(checked.address, checked.value);
            finish(operation, OperationOutcome::done());
        },
        nullptr, {});
    return checked;
}

// ---------------------------------------------------------------------------------------------
// User sequences

SessionOperation *ClientSession::replayUserButton(int index, const QObject *context, OutcomeHandler done)
{
    const QString name = QStringLiteral("user button");
    // The index counts from 0 and the messages from 1: index 4 is reported as user button 5.
    if (index < 0 || index >= MaxUsrBtns)
        return refuseNow(
            name, QStringLiteral("There is no user button %1.").arg(index + 1), context, std::move(done));
    if (!state_.UsrButtons[index].InUse)
        return refuseNow(
            name, QStringLiteral("User button %1 is not in use.").arg(index + 1), context, std::move(done));
    return enqueue(
        name, true,
        [this, index](SessionOperation &operation) {
            QStringList lines;
            // Read at the operation's turn, so a sequence saved while the replay was queued is the
            // one that is sent.
            const FileOutcome read = state_.files().readSequence(index, &lines);
            if (!read.ok) {
                // A missing file sends nothing and is no failure.
                return finish(operation,
                    read.error.isEmpty() ? OperationOutcome::done()
                                         : OperationOutcome::failed(WaitEnd::Reply, read.error));
            }
            replayFrom(operation, lines, 0);
        },
        context, std::move(done));
}

SessionOperation *ClientSession::replaySequence(
    const QStringList &lines, const QObject *context, OutcomeHandler done)
{
    return enqueue(
        QStringLiteral("replay"), true,
        [this, lines](SessionOperation &operation) { replayFrom(operation, lines, 0); }, context,
        std::move(done));
}

void ClientSession::replayFrom(SessionOperation &operation, QStringList lines, qsizetype next)
{
    // Also the way out for an empty list, which sends nothing and succeeds. Three lines are sent
    // by the calls with next 0, 1 and 2, each followed by its pause, and the call with 3 finishes.
    if (next >= lines.size())
        return finish(operation, OperationOutcome::done());
    channel_.SendCommand(lines.at(next) + QStringLiteral("\r\n"));
    // The list is captured by value because the step runs after this call has returned;
    // QStringList shares its data, so the copies cost little. Replies are not awaited, and the
    // pause alone sets the pace.
    channel_.pause(Delay, stepOf(operation, [this, &operation, lines, next](WaitEnd end) {
        if (endsTheOperation(end))
            return finish(operation, OperationOutcome::failed(end));
        replayFrom(operation, lines, next + 1);
    }));
}

// ---------------------------------------------------------------------------------------------
// System configurations

SessionOperation *ClientSession::loadConfiguration(
    const QString &path, const QObject *context, OutcomeHandler done)
{
    return enqueue(
        QStringLiteral("configuration load"), true,
        [this, path](SessionOperation &operation) {
            // Loaded inside the operation, so that the records are not replaced under a scan or
            // poll still working on them.
            const FileOutcome loaded = state_.files().loadSystemConfiguration(state_.SystemArray, path);
            if (!loaded.ok)
                return finish(operation, OperationOutcome::failed(WaitEnd::Reply, loaded.error));
            // Record 0 carries the configuration's comment; the panel loops start at 1.
            Q_EMIT configurationRead(state_.SystemArray[0].Comment.text());
            adoptLoaded(operation);
        },
        context, std::move(done));
}

SessionOperation *ClientSession::adoptLoadedConfiguration(const QObject *context, OutcomeHandler done)
{
    return enqueue(
        QStringLiteral("adopt configuration"), true,
        [this](SessionOperation &operation) { adoptLoaded(operation); }, context, std::move(done));
}

// The screen reset when a scan or load came before, the selector rebuilt, every panel asked for its
// live status, the first panel shown, the client marked as scanned and the overview rebuilt.
// Without a connection no panel is asked and the loaded records are shown as they are.
void ClientSession::adoptLoaded(SessionOperation &operation)
{
    if (state_.FirstScanDone)
        RensSkjerm();
    state_.forgetHearing(); // the loaded values are the file's until each panel answers
    // Done before the signal, so that whoever rebuilds the selector finds the tuner records
    // pointing at the loaded panels.
    tieTunersToLoadedPanels();
    Q_EMIT panelsInUseChanged();
    pollFrom(operation, 1, [this, &operation](bool polled) {
        // Unlike a scan, a load goes on when the connection is lost: the loaded records are still
        // shown and marked complete, and the failure is reported at the end. Closing alone stops
        // here.
        if (channel_.isClosing())
            return finish(operation, OperationOutcome::failed(WaitEnd::Closing));
        Q_EMIT statusPolled();
        state_.FirstScanDone = true;
        Q_EMIT recordsComplete();
        finish(operation,
            polled ? OperationOutcome::done() : OperationOutcome::failed(WaitEnd::ConnectionEnded));
    });
}

// The loaded panels number their tuners as the scan before the save did, which need not be how
// the last scan here numbered them: each tuner record serves the panel that carries its number,
// as after a scan, so that a tuner window's presets reach that panel.
void ClientSession::tieTunersToLoadedPanels()
{
    state_.AntallTunere = 0;
    for (int a = 1; a < SystemRecordCount; ++a) {
        const TSystemRecord &record = state_.SystemArray[a];
        if (!record.I_bruk || record.Navn.text() != Zel11)
            continue;
        ++state_.AntallTunere;
        // A panel at address 5 with tuner number 2 makes TunerArray[1] point to 5. A number
        // outside 1 to TunerRecordCount ties no record, though the panel is still counted. If two
        // panels carry the same number, the higher address wins because it comes later.
        if (record.TunerNr >= 1 && record.TunerNr <= TunerRecordCount)
            state_.TunerArray[record.TunerNr - 1].Adresse = a;
    }
}

// ---------------------------------------------------------------------------------------------
// What does not wait

QList<int> ClientSession::panelsInUse() const
{
    // The list follows the order of the records and leaves out record 0.
    QList<int> addresses;
    for (int a = 1; a < SystemRecordCount; ++a) {
        const TSystemRecord &record = state_.SystemArray[a];
        if (record.I_bruk)
            addresses.append(record.Adresse);
    }
    return addresses;
}

void ClientSession::showPanel(int address)
{
    if (!hasRecord(address))
        return;
    Q_EMIT panelChosen(address);
}

bool ClientSession::applyButtonCaption(int address, int n, const QString &text, QString *errorString)
{
    return commands_.applyButtonCaption(address, n, text, errorString);
}

void ClientSession::disconnectFromServer()
{
    channel_.closeConnection();
    RensSkjerm();
    // Tells a later configuration load that there is no earlier scan or load on screen to clear.
    // The panel records are kept.
    state_.FirstScanDone = false;
}

void ClientSession::clearPanelRecords()
{
    // Record 0 is emptied with the rest, and the configuration's comment goes with it.
    state_.SystemArray.fill(TSystemRecord {});
    state_.forgetHearing();
}

FileOutcome ClientSession::deleteUserButton(int index)
{
    // The index must be within the button array. The button's text and its sequence file stay; it
    // is just no longer in use.
    state_.UsrButtons[index].InUse = false;
    return state_.files().saveUsrButtons(state_.UsrButtons);
}

void ClientSession::storePresetValue(int tunerIndex, int preset)
{
    // Tuners count from 0 and presets from 1, so preset 1 is Buttons[0]. Numbers out of range
    // change nothing.
    if (tunerIndex < 0 || tunerIndex >= TunerRecordCount || preset < 1 || preset > PresetsPerTuner)
        return;
    TTunerRecord &record = state_.TunerArray[tunerIndex];
    // Takes the status last stored for the tuner's panel and sends no query. The preset changes in
    // memory and reaches the file with saveTuners; if the tuner's address has no record, the old
    // value stays.
    if (hasRecord(record.Adresse))
        record.Buttons[preset - 1].Verdi = state_.SystemArray[record.Adresse].Status;
}

void ClientSession::setPresetText(int tunerIndex, int preset, const QString &text)
{
    if (tunerIndex < 0 || tunerIndex >= TunerRecordCount || preset < 1 || preset > PresetsPerTuner)
        return;
    // Changes the text in memory; saveTuners writes it to the file.
    state_.TunerArray[tunerIndex].Buttons[preset - 1].Tekst.setText(text);
}

FileOutcome ClientSession::saveTuners() const
{
    return state_.files().saveTuners(state_.TunerArray);
}
