#pragma once

#include "client/core/clientfiles.h"
#include "client/core/commandchannel.h"
#include "client/core/panelcommands.h"
#include "client/core/panelselection.h"

#include <QList>
#include <QObject>
#include <QStringList>

struct ClientState;

// The client without its windows: the state, the command channel, the receive handler, the bus
// scan and the replay of user sequences. Panel commands, the tuner-preset recall and the
// configuration load belong here as well, beside the scan.
//
// It tells what it changed by its signals, which the views connect to; without a window (tests,
// a command-line front end) nobody needs to listen. Every operation that waits ends at once when
// the connection ends or the client closes, and then leaves the screen as whoever ended it left it.
class ClientCore : public QObject {
    Q_OBJECT

public:
    static constexpr int Delay = 100; // ms after each status query and each replayed line

    explicit ClientCore(ClientState &state, QObject *parent = nullptr);

    ClientState &state() { return state_; }
    CommandChannel &channel() { return channel_; }
    // What the panel groups' controls and the tuner windows' presets send.
    PanelCommands &commands() { return commands_; }
    // The panel chosen on the main window and the tuner position the steps start from.
    PanelSelection &selection() { return selection_; }

    // The receive handler's work on a complete reply: status values into the records, then
    // statusRepliesTaken.
    void ClientSocket1Read(const QString &reply);

    // ---- bus scan ----

    // btnScanClick. False when the scan failed (connection ended, client closing, no usable answer
    // to the name query), or did not start because another operation is waiting.
    bool scan();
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
    void GetNames(const QString &S);
    void GetStatus(const QString &s);
    // The status poll of every panel in use, one query at a time. False when it ended early.
    bool OppdaterStatus();
    void RensSkjerm();
    // "Disconnect the Server": the connection closed, the screen cleared, and the client no
    // longer counts as scanned.
    void disconnectFromServer();

    // ---- records the operator clears ----

    // "Factory defaults": every panel record emptied; user buttons and tuner presets stay.
    void clearPanelRecords();
    // "Delete this button": user button `index` (0..19) out of use and the button file saved;
    // the outcome of that save.
    FileOutcome deleteUserButton(int index);

    // ---- system configurations ----

    // After a system configuration file replaced the records: the screen reset when a scan or
    // load came before, the selector rebuilt, every panel asked for its live status, the first
    // panel shown, the client marked as scanned and the overview rebuilt. Loading sets no panel.
    // Without a connection no panel is asked and the loaded records are shown as they are. False
    // when the status poll ended early. The tuner records are tied to the loaded panels' tuner
    // numbers.
    bool adoptLoadedConfiguration();
    void tieTunersToLoadedPanels();

    // ---- user sequences ----

    // The lines of user button `index`'s sequence file after its first line (the button text),
    // each sent with its CR LF and followed by the pause. False when the replay ended early or the
    // file was refused (*refusal then says why); a missing file sends nothing and is no refusal.
    bool replayUserButton(int index, QString *refusal = nullptr);
    bool replaySequence(const QStringList &lines);

Q_SIGNALS:
    // RensSkjerm's part on screen, in the order its listeners connected: the main window closes the
    // tuner windows, empties the log list and removes the status overview.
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

private:
    bool endsTheOperation(WaitEnd end) const;
    QString runScan();
    QString nameQueryFailure(WaitEnd end) const;

    ClientState &state_;
    CommandChannel channel_;
    PanelSelection selection_;
    PanelCommands commands_ { state_, channel_, selection_ };
    bool ownReplies_ = false;
    bool namesHeard_ = false;
    WaitEnd nameQueryEnd_ = WaitEnd::Reply;
    QString scanFailure_;
};
