#pragma once

#include <QString>

class CommandChannel;
struct ClientState;

// What the controls of the panel groups and the tuner windows do to the panels, by address: each
// check says what would be sent or why nothing is; a command sends one line without waiting and
// leaves the panel record alone. The panel's status reply, when it comes, is taken in by the
// receive handler like any other: a record holds what its panel answered, never the value sent.
class PanelCommands {
public:
    PanelCommands(ClientState &state, CommandChannel &channel);

    // What a panel command comes to, for the front end to show: the address acted on and the value
    // sent, or the operator's message when nothing is done (empty when there is nothing to say).
    struct Outcome {
        bool ok = false;
        int address = 0;
        int value = 0;
        QString error;
    };

    // The set command for record Adr's Status, logged as "Tx to server: " + the line, then written
    // to the connection (nothing is written while there is none).
    void OppdaterEnhet(int Adr);
    // The set command of panel `address` to `value`, logged as OppdaterEnhet logs it; the record
    // is left for the panel's reply.
    void sendValue(int address, int value);
    // Why a waited command to a panel whose last query went unanswered is refused.
    static QString silentPanelMessage(int address);

    // Panel `address` may take `value`: an address of a record, a value its model holds.
    Outcome checkValue(int address, int value) const;
    // The panel at `address` is on the bus: a record in use (the last scan or load found it).
    Outcome checkInUse(int address) const;
    // Preset `preset` (1..48) of tuner record `tunerIndex`: its address and stored value, or why
    // it is not sent (still the default preset, which holds no setting; not 0 to 255).
    Outcome checkPreset(int tunerIndex, int preset) const;
    // The panel at `address` is a tuner in use with a tuner record: its record's index as `value`.
    Outcome checkTunerWithPresets(int address) const;
    // A step (+16, +1, -1, -16) of the tuner at `address` from the value it last answered, kept
    // within 0..255; refused while that value is unknown (a step from a guess would send anything).
    Outcome checkStepFromAnswer(int address, int step) const;
    // The preset's set command, written straight to the connection with no log entry; the panel
    // record is left for the panel's reply.
    void sendPreset(int address, int value);

    // "Apply text": caption `text` of button n (1..8) in record `address`. "CurrentSetup.dat" is
    // rewritten only when it exists. False with the reason when that rewrite failed; the caption is
    // stored anyway.
    bool applyButtonCaption(int address, int n, const QString &text, QString *errorString);

private:
    ClientState &state_;
    CommandChannel &channel_;
};
