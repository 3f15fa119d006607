#pragma once

#include "client/core/clientfiles.h"
#include "client/records/systemrecord.h"
#include "client/records/tunerrecords.h"
#include "client/records/usrbuttons.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <optional>

// What one panel has told since the records were last filled (a scan, a configuration load): when
// it last answered with its status, and whether its last query or command went unanswered. The
// record's Status is only the panel's value while the panel is known; before that it holds what a
// file or an earlier scan left there.
struct PanelHearing {
    QDateTime lastReply; // UTC; invalid: no answer since the records were last filled
    bool silent = false; // its last status query or waited command ended on the reply timeout

    bool known() const { return lastReply.isValid(); }
};

// What the client knows while it runs. The main window owns one and hands it by reference to the
// windows that need it; every test builds a fresh main window with fresh state. What only one view
// needs stays with that view: the overview's StatusShown and each tuner window's shown flag; the
// wait's StrengMottatt and RxStr are the command channel's; the panel chosen on the main window and
// Zel11APos are the core's (PanelSelection).
struct ClientState {
    TSystemArray SystemArray {}; // index = bus address 0..127
    TTunerArray TunerArray {};
    TUsrButtons UsrButtons {};
    int AntallTunere = 0; // tuners numbered by the last name scan
    bool FirstScanDone = false;
    // The tuner preset (1..48) whose caption or value is being edited: the one last right-pressed,
    // in either tuner window.
    int KnappNr = 0;
    QString InstalledPath; // the program folder (or --config-dir), ending with '/'
    // Beside the records, not in them: the record files keep their byte image.
    std::array<PanelHearing, SystemRecordCount> Heard {};

    // The panel at `address` answered with its status since the records were last filled.
    bool known(int address) const { return hasRecord(address) && Heard[address].known(); }
    // When it last answered (UTC); invalid when it has not.
    QDateTime lastReply(int address) const
    {
        return hasRecord(address) ? Heard[address].lastReply : QDateTime();
    }
    // Its last status query or waited command went unanswered.
    bool silent(int address) const { return hasRecord(address) && Heard[address].silent; }
    // Its value as it last answered, or nothing while it has not.
    std::optional<int> panelValue(int address) const
    {
        return known(address) ? std::optional<int>(SystemArray[address].Status) : std::nullopt;
    }
    // Every panel unknown again until it answers.
    void forgetHearing() { Heard.fill(PanelHearing {}); }

    ClientFiles files() const { return ClientFiles(InstalledPath); }
    QString configurationsPath() const { return files().configurationsPath(); }
};
