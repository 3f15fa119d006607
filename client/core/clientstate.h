#pragma once

#include "client/core/clientfiles.h"
#include "client/records/systemrecord.h"
#include "client/records/tunerrecords.h"
#include "client/records/usrbuttons.h"

#include <QString>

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

    ClientFiles files() const { return ClientFiles(InstalledPath); }
    QString configurationsPath() const { return files().configurationsPath(); }
};
