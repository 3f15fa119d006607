#pragma once

#include "clientfiles.h"
#include "systemrecord.h"
#include "tunerrecords.h"
#include "usrbuttons.h"

#include <QString>

// What the client knows while it runs. The main window owns one and hands it by reference to the
// windows that need it; every test builds a fresh main window with fresh state.
struct ClientState {
    TSystemArray SystemArray {}; // index = bus address 0..127
    TTunerArray TunerArray {};
    TUsrButtons UsrButtons {};
    int AntallTunere = 0; // tuners numbered by the last name scan
    bool StrengMottatt = false; // a chunk arrived since the last send that waits for one
    bool FirstScanDone = false;
    bool StatusShown = false; // the status overview is built
    bool Tuner1Shown = false;
    bool Tuner2Shown = false;
    int Zel11APos = 0; // setting of the tuner being operated
    int KnappNr = 0; // the router or switch button whose caption is being edited
    QString RxStr; // the last chunk received, as text
    QString InstalledPath; // the program folder (or --config-dir), ending with '/'

    ClientFiles files() const { return ClientFiles(InstalledPath); }
    QString configurationsPath() const { return files().configurationsPath(); }
};
