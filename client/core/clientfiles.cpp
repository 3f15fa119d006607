/*
 * Turns the record readers' and writers' bool and error text into a FileOutcome for each load and
 * save. The class keeps no records itself: its methods work on the arrays the caller passes in,
 * and its one piece of state is the folder from which the paths are built. A user button is stored
 * in two steps, its sequence file first and then the button file, and the entry in memory changes
 * between the two.
 */
#include "client/core/clientfiles.h"

#include "client/records/recordfile.h"
#include "client/records/systemfiles.h"
#include "common/ansicodec.h"

#include <QDir>
#include <QFileInfo>

ClientFiles::ClientFiles(const QString &folder)
    : folder_(folder)
{
}

void ClientFiles::loadAtStart(TSystemArray &records, TTunerArray &tuners, TUsrButtons &buttons) const
{
    // mkpath also succeeds when the folder is already there. Its result is not looked at, so
    // start-up goes on with whatever can be read.
    QDir().mkpath(configurationsPath());
    RestoreCaptions(records, currentSetupPath());
    loadTunerFile(tuners, tunerPath());
    loadUsrButtons(buttons, usrButtonsPath());
}

namespace {

FileOutcome outcomeOf(bool ok, const QString &error)
{
    return ok ? FileOutcome::done() : FileOutcome::failed(error);
}

} // namespace

FileOutcome ClientFiles::saveCurrentSetup(const TSystemArray &records) const
{
    QString error;
    const bool ok = StoreCurrentSetup(records, currentSetupPath(), &error);
    return outcomeOf(ok, error);
}

FileOutcome ClientFiles::saveTuners(const TTunerArray &tuners) const
{
    QString error;
    const bool ok = saveTunerFile(tuners, tunerPath(), &error);
    return outcomeOf(ok, error);
}

FileOutcome ClientFiles::saveUsrButtons(const TUsrButtons &buttons) const
{
    QString error;
    // The leading :: picks the free function; without it the name would find this one-argument
    // member and not compile.
    const bool ok = ::saveUsrButtons(buttons, usrButtonsPath(), &error);
    return outcomeOf(ok, error);
}

FileOutcome ClientFiles::writeCommandLog(const QStringList &entries) const
{
    QByteArray contents;
    for (const QString &entry : entries)
        contents += Ansi::encode(entry) + "\r\n";
    QString error;
    const bool ok = RecordFile::write(commandLogPath(), contents, &error);
    return outcomeOf(ok, error);
}

FileOutcome ClientFiles::loadSystemConfiguration(TSystemArray &records, const QString &path) const
{
    QString error;
    const bool ok = readSystemFile(records, path, &error);
    return outcomeOf(ok, error);
}

FileOutcome ClientFiles::saveSystemConfiguration(const TSystemArray &records, const QString &path) const
{
    QString error;
    const bool ok = writeSystemFile(records, path, &error);
    return outcomeOf(ok, error);
}

// A missing file is the ordinary case of a button without a sequence: not done, nothing to say.
FileOutcome ClientFiles::readSequenceLines(int index, QStringList *lines) const
{
    lines->clear();
    const QString path = sequencePath(index);
    // exists() follows a symbolic link and says no when its target is gone. Such a link goes on to
    // the reader, so that it is not taken for a button without a sequence.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return FileOutcome::failed({});
    QString error;
    const bool ok = readSequenceFile(path, lines, &error);
    return outcomeOf(ok, error);
}

FileOutcome ClientFiles::readSequence(int index, QStringList *lines) const
{
    const FileOutcome read = readSequenceLines(index, lines);
    // An empty file has no button text to drop, and removeFirst needs a list with at least one
    // line.
    if (read.ok && !lines->isEmpty())
        lines->removeFirst();
    return read;
}

FileOutcome ClientFiles::saveEntry(
    TUsrButtons &buttons, int index, const QString &buttonText, const QStringList &lines) const
{
    Q_ASSERT(index >= 0 && index < MaxUsrBtns);
    const QString path = sequencePath(index);
    // Cut once, before both uses, so that the file's first line and the entry hold the same 15
    // characters at most.
    const QString storedText = buttonText.left(15);
    QString error;
    if (!writeSequenceFile(path, storedText, lines, &error))
        return FileOutcome::failed(error);

    TUsrBtnType &entry = buttons[index];
    entry.Index = index;
    entry.InUse = true;
    entry.FileName.setText(QDir::toNativeSeparators(path));
    entry.ButtonText.setText(storedText);
    // The sequence is saved: a failure of the button file is reported but the entry stands.
    return saveUsrButtons(buttons);
}
