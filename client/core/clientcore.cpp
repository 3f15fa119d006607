#include "client/core/clientcore.h"

#include "client/core/clientstate.h"
#include "client/protocol/buscommands.h"

#include <algorithm>

ClientCore::ClientCore(ClientState &state, QObject *parent)
    : QObject(parent)
    , state_(state)
{
    connect(&channel_, &CommandChannel::replyReceived, this, &ClientCore::ClientSocket1Read);
}

void ClientCore::ClientSocket1Read(const QString &reply)
{
    if (!holdsStatusReplies(reply))
        return;
    GetStatus(reply);
    QList<int> addresses;
    for (const int a : refreshAddresses(reply).addresses) {
        if (hasRecord(a))
            addresses.append(a);
    }
    Q_EMIT statusRepliesTaken(addresses);
}

// A connection that ended (or a client that closes) ends the operation; a reply, a timeout or
// "Stop waiting!" lets it go on.
bool ClientCore::endsTheOperation(WaitEnd end) const
{
    return end == WaitEnd::ConnectionEnded || end == WaitEnd::Closing || !channel_.canAnswer()
        || channel_.isClosing();
}

// ---------------------------------------------------------------------------------------------
// Bus scan

bool ClientCore::scan()
{
    if (channel_.isBusy())
        return false; // a scan never runs inside another wait
    scanFailure_ = runScan();
    const bool completed = scanFailure_.isEmpty();
    // Told once the scan no longer holds the channel, so that whoever listens sees the window
    // usable again (the unattended run takes its picture then).
    Q_EMIT scanFinished(completed);
    return completed;
}

// Empty when the scan completed, else why it did not.
QString ClientCore::runScan()
{
    const QString connectionEnded = QStringLiteral("the connection to the server ended");
    const CommandChannel::BusyScope busy(channel_);
    RensSkjerm();
    Q_EMIT scanStarted();
    namesHeard_ = false;
    channel_.RxStr.clear();
    if (ownReplies_)
        channel_.expectReply(holdsNameReply);
    channel_.SendCommand(composeNameQuery());
    const WaitEnd names = channel_.waitForReply();
    nameQueryEnd_ = names;
    if (endsTheOperation(names))
        return connectionEnded;
    if (const QString failure = nameQueryFailure(names); !failure.isEmpty())
        return failure;
    const QString reply = !ownReplies_ ? channel_.RxStr
        : names == WaitEnd::Reply      ? channel_.awaitedReply()
                                       : QString();
    namesHeard_ = holdsNameReply(reply);
    if (namesHeard_)
        GetNames(reply);
    Q_EMIT panelsInUseChanged();
    if (!OppdaterStatus())
        return connectionEnded;
    Q_EMIT statusPolled();
    state_.FirstScanDone = true;
    Q_EMIT recordsComplete();
    return {};
}

// An empty bus and a name query without a usable answer look alike on screen: the second is said.
QString ClientCore::nameQueryFailure(WaitEnd end) const
{
    if (end == WaitEnd::Timeout)
        return QStringLiteral("No answer to the scan: the bus did not answer the name query within %1 ms.")
            .arg(channel_.replyTimeout());
    if (end == WaitEnd::ReplyTooLong)
        return QStringLiteral("No answer to the scan: the answer to the name query was longer than %1 "
                              "bytes and was not used.")
            .arg(CommandChannel::MaxReplyBytes);
    return {};
}

void ClientCore::GetNames(const QString &S)
{
    for (const NameEntry &entry : readNameReply(S).entries) {
        if (!hasRecord(entry.address))
            continue; // no record exists for the upper half of the bus addresses
        TSystemRecord &record = state_.SystemArray[entry.address];
        record.Adresse = entry.address;
        record.Navn.setText(entry.model);
        if (entry.model == Zel11)
            numberTuner(record, state_.TunerArray, state_.AntallTunere, entry.address);
        const QString description = longNameOfModel(entry.model);
        if (!description.isEmpty())
            record.BrukerDef.setText(description);
        record.I_bruk = true;
        record.Id = entry.number;
    }
}

void ClientCore::GetStatus(const QString &s)
{
    for (const StatusEntry &entry : readStatusChunk(s).entries) {
        if (!hasRecord(entry.address))
            continue;
        TSystemRecord &record = state_.SystemArray[entry.address];
        // A value the panel cannot hold is skipped like one that does not convert.
        if (statusFitsModel(record.Navn.text(), entry.value))
            record.Status = entry.value;
    }
}

namespace {

bool carriesStatusOf(const QString &reply, int address)
{
    const QList<StatusEntry> entries = readStatusChunk(reply).entries;
    return std::any_of(entries.begin(), entries.end(),
        [address](const StatusEntry &entry) { return entry.address == address; });
}

} // namespace

bool ClientCore::OppdaterStatus()
{
    const CommandChannel::BusyScope busy(channel_);
    for (int a = 1; a < SystemRecordCount; ++a) {
        if (!state_.SystemArray[a].I_bruk)
            continue;
        const QString line = composeStatusQuery(a);
        channel_.log(QStringLiteral("Tx to server: ") + line);
        channel_.RxStr.clear();
        channel_.StrengMottatt = false;
        if (ownReplies_)
            channel_.expectReply([a](const QString &reply) { return carriesStatusOf(reply, a); });
        channel_.SendCommand(line);
        if (endsTheOperation(channel_.pause(Delay)) || endsTheOperation(channel_.waitForReply())) {
            channel_.cancelExpectation();
            return false;
        }
        if (holdsStatusReplies(channel_.RxStr))
            GetStatus(channel_.RxStr);
    }
    return true;
}

void ClientCore::RensSkjerm()
{
    state_.AntallTunere = 0;
    Q_EMIT screenCleared();
    channel_.StrengMottatt = false;
}

void ClientCore::disconnectFromServer()
{
    channel_.closeConnection();
    RensSkjerm();
    state_.FirstScanDone = false;
}

// ---------------------------------------------------------------------------------------------
// Records the operator clears

void ClientCore::clearPanelRecords()
{
    state_.SystemArray.fill(TSystemRecord {});
}

FileOutcome ClientCore::deleteUserButton(int index)
{
    state_.UsrButtons[index].InUse = false;
    return state_.files().saveUsrButtons(state_.UsrButtons);
}

// ---------------------------------------------------------------------------------------------
// System configurations

bool ClientCore::adoptLoadedConfiguration()
{
    const CommandChannel::BusyScope busy(channel_);
    if (state_.FirstScanDone)
        RensSkjerm();
    tieTunersToLoadedPanels();
    Q_EMIT panelsInUseChanged();
    const bool polled = OppdaterStatus();
    if (channel_.isClosing())
        return false;
    Q_EMIT statusPolled();
    state_.FirstScanDone = true;
    Q_EMIT recordsComplete();
    return polled;
}

// The loaded panels number their tuners as the scan before the save did, which need not be how
// the last scan here numbered them: each tuner record serves the panel that carries its number,
// as after a scan, so that a tuner window's presets reach that panel.
void ClientCore::tieTunersToLoadedPanels()
{
    state_.AntallTunere = 0;
    for (int a = 1; a < SystemRecordCount; ++a) {
        const TSystemRecord &record = state_.SystemArray[a];
        if (!record.I_bruk || record.Navn.text() != Zel11)
            continue;
        ++state_.AntallTunere;
        if (record.TunerNr >= 1 && record.TunerNr <= TunerRecordCount)
            state_.TunerArray[record.TunerNr - 1].Adresse = a;
    }
}

// ---------------------------------------------------------------------------------------------
// User sequences

bool ClientCore::replayUserButton(int index, QString *refusal)
{
    QStringList lines;
    const FileOutcome read = state_.files().readSequence(index, &lines);
    if (!read.ok) {
        if (refusal)
            *refusal = read.error;
        return read.error.isEmpty();
    }
    return replaySequence(lines);
}

bool ClientCore::replaySequence(const QStringList &lines)
{
    const CommandChannel::BusyScope busy(channel_);
    for (const QString &line : lines) {
        channel_.SendCommand(line + QStringLiteral("\r\n"));
        if (endsTheOperation(channel_.pause(Delay)))
            return false;
    }
    return true;
}
