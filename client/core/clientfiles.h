#pragma once

#include "client/records/systemrecord.h"
#include "client/records/tunerrecords.h"
#include "client/records/usrbuttons.h"

#include <QString>
#include <QStringList>

// What a file operation came to: done, or the reason for the operator. A read that found no file
// at all is not done and has no reason: there is nothing to tell.
struct FileOutcome {
    bool ok = true;
    QString error;

    static FileOutcome done() { return {}; }
    static FileOutcome failed(const QString &error) { return { false, error }; }
};

// The one door to the client's own files: their names and places, the start-up loads, the saves,
// the command log, system configurations and user sequences. The windows only show what it
// returns.
//
// Every file is read through the record readers, which take only regular files and never block on
// opening; every file is written through QSaveFile. A user sequence is always the file of its
// entry's index in the configuration folder (the FileName field of UsrButtonSetup.dat is kept for
// compatibility but never followed), and is at most MaxSequenceFileBytes.
class ClientFiles {
public:
    // `folder` is the program folder or --config-dir, ending with '/'.
    explicit ClientFiles(const QString &folder);

    QString configurationsPath() const { return folder_ + QStringLiteral("Configurations/"); }
    QString currentSetupPath() const { return configurationsPath() + QStringLiteral("CurrentSetup.dat"); }
    QString tunerPath() const { return configurationsPath() + QStringLiteral("Tuner.dat"); }
    QString usrButtonsPath() const { return configurationsPath() + QStringLiteral("UsrButtonSetup.dat"); }
    QString sequencePath(int index) const { return configurationsPath() + sequenceFileName(index); }
    QString commandLogPath() const { return folder_ + QStringLiteral("cmdlog.txt"); }

    // Start-up: the configuration folder made, the captions of CurrentSetup.dat, the tuner presets
    // and the user buttons read. Silent: a missing, unreadable or irregular file is left alone and
    // reads as missing.
    void loadAtStart(TSystemArray &records, TTunerArray &tuners, TUsrButtons &buttons) const;

    FileOutcome saveCurrentSetup(const TSystemArray &records) const;
    FileOutcome saveTuners(const TTunerArray &tuners) const;
    FileOutcome saveUsrButtons(const TUsrButtons &buttons) const;
    // The log entries as ANSI lines, each ended by CR LF.
    FileOutcome writeCommandLog(const QStringList &entries) const;

    // A file of exactly 128 records replaces `records`; anything else changes no record.
    FileOutcome loadSystemConfiguration(TSystemArray &records, const QString &path) const;
    FileOutcome saveSystemConfiguration(const TSystemArray &records, const QString &path) const;

    // The lines of user button `index`'s sequence after its first line, the button text, whatever
    // that line holds: the editor always writes it and the replay always skips it, so the editor
    // shows what the replay sends. A missing file is not ok and has no reason.
    FileOutcome readSequence(int index, QStringList *lines) const;
    // "Save entry": the sequence file of entry `index` (button text first, then the lines), then
    // the entry and UsrButtonSetup.dat. The entry changes only once its sequence file is written,
    // so a failed write leaves no button without a file.
    FileOutcome saveEntry(
        TUsrButtons &buttons, int index, const QString &buttonText, const QStringList &lines) const;

private:
    FileOutcome readSequenceLines(int index, QStringList *lines) const;

    QString folder_;
};
