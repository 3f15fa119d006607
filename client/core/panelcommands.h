#pragma once

#include <QString>

class CommandChannel;
class PanelSelection;
struct ClientState;

// What the controls of the panel groups and the tuner windows do to the panels: each writes the
// new value into the panel record first, then sends one set command without waiting. The panel's
// status reply, when it comes, is taken in by the receive handler like any other. The panel groups
// command the panel the operator chose (the selection), never a text of their own.
class PanelCommands {
public:
    PanelCommands(ClientState &state, CommandChannel &channel, PanelSelection &selection);

    // The outcome of a control's click, for the window to show: the address acted on and the value
    // now in its record, or the operator's message when nothing was done.
    struct Outcome {
        bool ok = false;
        int address = 0;
        int value = 0;
        QString error;
    };

    // The set command for record Adr's Status, logged as "Tx to server: " + the line, then written
    // to the connection (nothing is written while there is none).
    void OppdaterEnhet(int Adr);

    // Router or switch button n (1..8) of the chosen panel. While the selector names no panel (a
    // text that does not convert, an address above 127) nothing is sent.
    Outcome SettZel18Knapp(int n);

    // A tuner step (+16, +1, -1, -16) of the chosen panel from Zel11APos, kept within 0..255. Only
    // a Zel11 steps.
    Outcome stepTuner(int step);

    // Preset `preset` (1..48) of tuner record `tunerIndex`: the stored value is written straight to
    // the connection with no log entry; the panel record is left for the panel's reply. The recall
    // moves Zel11APos, from which the tuner steps start, only when its tuner is the panel at
    // `shownAddress`, the one the main window shows; otherwise the next step would send this
    // preset's value to another tuner. A stored value that is no tuner setting (0 to 255) is not
    // sent: the outcome says why.
    Outcome recallPreset(int tunerIndex, int preset, int shownAddress);

    // "Apply text" of a router or switch group: caption `text` of button n (1..8) in the record of
    // the address that the group's caption names ("... 0x02"). "CurrentSetup.dat" is rewritten only
    // when it exists. False with the reason when that rewrite failed; the caption is stored anyway.
    bool applyButtonCaption(const QString &groupCaption, int n, const QString &text, QString *errorString);

private:
    // The chosen panel's address, or the reason the selector names none.
    Outcome chosenPanel() const;

    ClientState &state_;
    CommandChannel &channel_;
    PanelSelection &selection_;
};
