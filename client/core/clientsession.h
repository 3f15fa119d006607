#pragma once

#include "client/core/clientfiles.h"
#include "client/core/clientsettings.h"
#include "client/core/clientstate.h"
#include "client/core/commandchannel.h"
#include "client/core/commandlog.h"
#include "client/core/panelcommands.h"
#include "client/core/panelselection.h"
#include "client/core/sessionoperation.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

// The operator's session without its windows: the client's folder and settings, the records, the
// chosen panel, the command log, the one connection to the bridge, and the bus operations. Any
// number of front ends (the main window, zelctl, a test's drivers) drive one session.
//
// Operations that talk to the bus (scan, status poll, a command and its reply, the replay of a
// sequence, a configuration load, a panel command) run one at a time from one queue, in the order
// they were queued. Each is asynchronous: it waits by timers and signals, never inside a nested
// event loop, and ends once with its outcome, told to the handler its caller gave. An operation
// queued while the queue is idle starts at once, inside the call that queued it.
//
// A caller's `context` object owns its place in the queue: an operation still waiting its turn when
// its context is destroyed (a browser that left) is dropped without running, and its handler is
// not called.
//
// A panel's value is what it last answered (ClientState's Heard beside the records): unknown after
// a scan or a configuration load until the panel answers its status, and left as it was by a
// command it did not answer. A waited command to a panel whose last query went unanswered is
// refused without being sent, so that one silent panel cannot hold the queue for a reply timeout
// per queued command; a scan or status poll asks it again.
//
// The session tells what it changed by its signals, which the views connect to; without a window
// nobody needs to listen. Every operation that waits ends at once when the connection ends or the
// client closes, and then leaves the screen as whoever ended it left it.
class ClientSession : public QObject {
    Q_OBJECT

public:
    static constexpr int Delay = 100; // ms after each status query and each replayed line

    using OutcomeHandler = std::function<void(const OperationOutcome &)>;

    // `configDir` moves the INI file, "cmdlog.txt" and "Configurations" (empty: found as
    // clientFolder() says).
    explicit ClientSession(const QString &configDir = {}, QObject *parent = nullptr);
    ~ClientSession() override;

    ClientState &state() { return state_; }
    const ClientState &state() const { return state_; }
    CommandChannel &channel() { return channel_; }
    // The panel chosen on the main window and the tuner position the steps start from.
    PanelSelection &selection() { return selection_; }
    CommandLog &commandLog() { return commandLog_; }
    QString iniFilePath() const;

    // ---- start and end ----

    // The start-up loads: the captions of CurrentSetup.dat, the tuner presets and the user buttons;
    // silent when a file is missing.
    void loadAtStart();
    // The INI file's settings, read now and given to the connection; returned for the window's
    // "Remote setup".
    ClientSettings applySettings();
    // "Exit": the connection closed, CurrentSetup.dat and the connection settings saved.
    void saveAtExit(const QString &address, const QString &port);
    // While closing, the operation under way ends at once and queued ones end without running.
    void setClosing(bool closing);
    // The first scan: once connected, a scan is queued when the bridge has greeted (or stayed silent
    // for the reply timeout), so that the greeting is never taken for the name query's answer.
    void setScanWhenConnected(bool scan) { scanWhenConnected_ = scan; }
    // A front end that keeps its connection up by itself (zelweb) scans after every connection:
    // the bus may have changed while it was away.
    void setScanAfterEveryConnection(bool scan) { scanAfterEveryConnection_ = scan; }
    // A front end that mirrors the bus elsewhere (zelmqtt) takes the panels in use from each name
    // reply alone: a panel the bus no longer names leaves use, its captions kept. The window keeps
    // every panel it once found.
    void setNameReplyReplacesPanels(bool replace) { namesReplacePanels_ = replace; }

    // ---- the command log ----

    void log(const QString &entry) { commandLog_.append(entry); }
    void clearLog() { commandLog_.clear(); }
    // "Save log": the log as it stands into "cmdlog.txt".
    FileOutcome saveLog() const;

    // ---- the receive handler ----

    // Status values of a complete reply into the records, then statusRepliesTaken.
    void ClientSocket1Read(const QString &reply);
    void GetNames(const QString &S);
    void GetStatus(const QString &s);
    void RensSkjerm();

    // ---- operations of the queue ----

    // btnScanClick: the name query, then the status poll of every panel found. The outcome's error
    // says why it failed (no usable answer to the name query) when there is something to say.
    SessionOperation *scan(const QObject *context = nullptr, OutcomeHandler done = {});
    // The status poll of every panel in use, one query at a time.
    SessionOperation *pollStatus(const QObject *context = nullptr, OutcomeHandler done = {});
    // A line sent and its reply awaited: the reply `matches` accepts (any reply without one). The
    // outcome carries the reply.
    SessionOperation *command(const QString &line, CommandChannel::ReplyMatch matches,
        const QObject *context = nullptr, OutcomeHandler done = {});
    // Panel `address` asked for its status and its own status reply awaited: the outcome carries
    // the reply and the value answered. The record takes it as from any reply.
    SessionOperation *queryStatus(int address, const QObject *context = nullptr, OutcomeHandler done = {});
    //
    // The commands below are checked when their turn comes (with nothing ahead of them in the
    // queue, inside the call): one the panel would not take is refused with the reason and nothing
    // is sent. What the operation sends is its address() and value(); a front end checks nothing
    // itself.
    //
    // The set command of panel `address` to `value`, as a panel control sends it, and the panel's
    // status reply awaited: the outcome carries the value it answered, and the record takes it from
    // the reply, never from the command. Refused: an address of no panel record, a panel not in use
    // (unless setCommandsAnyAddress), a value its model does not take, a panel whose last query went
    // unanswered.
    SessionOperation *commandPanel(
        int address, int value, const QObject *context = nullptr, OutcomeHandler done = {});
    // A tuner step (+16, +1, -1, -16) of the tuner at `address` from the value it last answered when
    // the step's turn comes, kept within 0..255, sent and awaited as commandPanel does; refused
    // while that value is unknown.
    SessionOperation *commandTunerStep(
        int address, int step, const QObject *context = nullptr, OutcomeHandler done = {});
    // Preset `preset` (1..48) of tuner record `tunerIndex` sent to its tuner, and the tuner's status
    // reply awaited, as commandPanel does. A preset that holds no tuner setting sends nothing and
    // fails with the reason.
    SessionOperation *commandPreset(
        int tunerIndex, int preset, const QObject *context = nullptr, OutcomeHandler done = {});
    // The same for the tuner at `address`: refused when no tuner record serves a panel in use there.
    SessionOperation *commandPresetAt(
        int address, int preset, const QObject *context = nullptr, OutcomeHandler done = {});
    // User button `index`'s sequence file replayed; a button not in use is refused, a refused file
    // fails with its reason, a missing one sends nothing and is done.
    SessionOperation *replayUserButton(int index, const QObject *context = nullptr, OutcomeHandler done = {});
    // Each line with its CR LF, followed by the pause.
    SessionOperation *replaySequence(
        const QStringList &lines, const QObject *context = nullptr, OutcomeHandler done = {});
    // A system configuration file: read (a file that is not 128 whole records changes nothing and
    // fails with the reason), configurationRead with its comment, then adoptLoadedConfiguration's
    // steps.
    SessionOperation *loadConfiguration(
        const QString &path, const QObject *context = nullptr, OutcomeHandler done = {});
    // The records as they stand taken as loaded: the screen reset, every panel polled, the first
    // panel shown. Without a connection the records are shown as they are.
    SessionOperation *adoptLoadedConfiguration(const QObject *context = nullptr, OutcomeHandler done = {});

    // Panel commands by address: checked now, and the outcome says what will be sent or why nothing
    // is; the set command follows in the queue's order, without waiting for a reply. The record
    // changes only when the panel answers.
    // Router or switch output, auxiliary switch, a number label: panel `address` takes `value`.
    PanelCommands::Outcome setPanelValue(int address, int value);
    // A tuner step (+16, +1, -1, -16) of the tuner at `address` from Zel11APos.
    PanelCommands::Outcome stepTuner(int address, int step);
    // The value a step of the tuner at `address` from its answered value comes to, or why there is
    // none: for a front end that sends it with commandPanel.
    PanelCommands::Outcome checkTunerStep(int address, int step) const
    {
        return commands_.checkStepFromAnswer(address, step);
    }
    // Preset `preset` (1..48) of tuner record `tunerIndex`; Zel11APos follows when that tuner is
    // the panel at `shownAddress`.
    PanelCommands::Outcome recallPreset(int tunerIndex, int preset, int shownAddress);

    // "Stop waiting!" for the operation under way: its wait for a reply ends. Queued operations
    // are untouched. With `operation`, only when that is the one under way.
    void stopWaiting(SessionOperation *operation = nullptr);
    // An operation that waits is under way: the window's controls that would queue another stay
    // disabled meanwhile.
    bool isBusy() const { return running_ && running_->waits(); }
    int queuedOperations() const { return int(queue_.size()); }
    // The operations queued with `context` that have not ended: waiting their turn or under way.
    int queuedFor(const QObject *context) const;

    // Panel `address`'s value as it last answered, or nothing while it has not answered since the
    // records were last filled (or has no record).
    std::optional<int> panelValue(int address) const;
    // When panel `address` last answered (UTC); invalid when it has not.
    QDateTime panelLastReply(int address) const { return state_.lastReply(address); }
    // No operation runs or waits its turn.
    bool isIdle() const { return !running_ && queue_.isEmpty(); }

    // ---- what does not wait ----

    // The panels in use, record 0 aside: each record's address, in record order. The selectors of
    // the main window and of the user configuration editor offer these.
    QList<int> panelsInUse() const;
    // "Show this panel": the session's chosen panel, which the views show.
    void showPanel(int address);
    // "Apply text": caption `text` of button n (1..8) of panel `address`; "CurrentSetup.dat" is
    // rewritten when it exists. False with the reason when that failed; the caption stays.
    bool applyButtonCaption(int address, int n, const QString &text, QString *errorString);
    // "Disconnect the Server": the connection closed, the screen cleared, and the client no longer
    // counts as scanned.
    void disconnectFromServer();
    // "Factory defaults": every panel record emptied; user buttons and tuner presets stay.
    void clearPanelRecords();
    // "Delete this button": user button `index` (0..19) out of use and the button file saved.
    FileOutcome deleteUserButton(int index);
    // The tuner windows' edits: preset `preset` of tuner record `tunerIndex` takes its panel's
    // status, or a caption; "Close" saves every tuner record.
    void storePresetValue(int tunerIndex, int preset);
    void setPresetText(int tunerIndex, int preset, const QString &text);
    FileOutcome saveTuners() const;

    // A front end that commands without a scan of its own (zelctl's one-shot commands) commands any
    // panel address as given, the panel's answer telling whether it is there; every other one
    // commands only the panels in use.
    void setCommandsAnyAddress(bool any) { commandsAnyAddress_ = any; }

    // The window's scan takes whatever reply comes next as the answer to its query, as the bus
    // has always been driven. A client sharing the bridge with others (zelctl) waits instead for
    // the reply to its own query: the name reply, then each polled panel's status.
    void setWaitForOwnReplies(bool own) { ownReplies_ = own; }
    // Whether the last scan's name query was answered with a name reply.
    bool lastScanHeardNames() const { return namesHeard_; }
    // How the last scan's wait for its name query ended.
    WaitEnd lastNameQueryEnd() const { return nameQueryEnd_; }
    // Why the last scan failed, in the operator's words; empty when it completed.
    QString scanFailure() const { return scanFailure_; }

Q_SIGNALS:
    // RensSkjerm's part on screen, in the order its listeners connected: the main window closes the
    // tuner windows, empties the log and removes the status overview.
    void screenCleared();
    // A scan began (the screen is cleared): the user buttons in use are shown.
    void scanStarted();
    // The panels in use changed (a name reply, a loaded configuration): the selector is rebuilt.
    void panelsInUseChanged();
    // The status poll after a scan or load is over: the selector's first panel is shown.
    void statusPolled();
    // The records hold every panel of the last scan or load with its status: the overview is
    // built from them.
    void recordsComplete();
    // A reply's status values are in the records: the panels of its lines, in line order, that
    // have a record. Emitted from the receive handler: whoever listens must not wait.
    void statusRepliesTaken(const QList<int> &addresses);
    // The end of every scan; completed is false when it ended early.
    void scanFinished(bool completed);
    // A configuration file replaced the records; its comment, before the panels are polled.
    void configurationRead(const QString &comment);
    // The panel to show, chosen by address.
    void panelChosen(int address);
    // An operation that waits started, or the last one ended.
    void busyChanged(bool busy);

private:
    SessionOperation *enqueue(const QString &name, bool waits, SessionOperation::Step start,
        const QObject *context, OutcomeHandler done);
    void startNext();
    void finish(SessionOperation &operation, const OperationOutcome &outcome);
    // Calls `next` with the wait's end unless the operation has ended meanwhile.
    CommandChannel::WaitDone stepOf(SessionOperation &operation, std::function<void(WaitEnd)> next);
    bool endsTheOperation(WaitEnd end) const;

    void startScan(SessionOperation &operation);
    void scanNamesAnswered(SessionOperation &operation, WaitEnd end);
    void endScan(SessionOperation &operation, const QString &failure);
    QString nameQueryFailure(WaitEnd end) const;
    void pollFrom(SessionOperation &operation, int address, std::function<void(bool polled)> done);
    void replayFrom(SessionOperation &operation, QStringList lines, qsizetype next);
    void adoptLoaded(SessionOperation &operation);
    // The set command of a checked panel command, then the panel's status reply awaited.
    void sendAndAwaitStatus(SessionOperation &operation, const PanelCommands::Outcome &checked);
    SessionOperation *enqueuePanelCommand(const QString &name, std::function<PanelCommands::Outcome()> check,
        const QObject *context, OutcomeHandler done);
    // An operation refused now with `error`, without a place in the queue; its handler is told.
    SessionOperation *refuseNow(const QString &name, const QString &error, const QObject *context,
        OutcomeHandler done, int address = -1);
    // commandPanel's check: the panel's use, then what PanelCommands checks.
    PanelCommands::Outcome checkCommand(int address, int value) const;
    // A checked command, or its refusal when its panel did not answer its last query.
    PanelCommands::Outcome refusedWhenSilent(const PanelCommands::Outcome &checked) const;
    void heardStatus(int address);
    void tieTunersToLoadedPanels();
    void connectionEstablished();
    void replyArrived(const QString &reply);
    void queueFirstScan();

    ClientState state_; // its InstalledPath is the client's folder
    CommandChannel channel_;
    CommandLog commandLog_;
    PanelSelection selection_;
    PanelCommands commands_ { state_, channel_ };
    QList<SessionOperation *> queue_;
    SessionOperation *running_ = nullptr;
    bool closing_ = false;
    bool ownReplies_ = false;
    bool commandsAnyAddress_ = false;
    bool namesHeard_ = false;
    WaitEnd nameQueryEnd_ = WaitEnd::Reply;
    QString scanFailure_;
    bool scanWhenConnected_ = false;
    bool scanAfterEveryConnection_ = false;
    bool namesReplacePanels_ = false;
    bool awaitingGreeting_ = false;
    bool firstScanQueued_ = false;
    QTimer greetingTimeout_; // the bridge greets every client; scan without it if it stays silent
};
