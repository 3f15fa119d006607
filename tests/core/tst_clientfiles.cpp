/*
 * Checks ClientFiles against files made in a temporary folder: loading at start, reading a user
 * sequence or a system configuration on request, and saving a button. FileOutcome carries the
 * result: ok, or a failure with an error text that is empty when there is nothing to report. init
 * builds a new folder and a new ClientFiles for it, which the tests then reach through dir and
 * files.
 */
#include "client/core/clientfiles.h"

#include "client/records/systemfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// The gateway to the client's files: start-up loads stay silent, an operator's read says why it
// refused a file, and user sequences come only from their own file in the configuration folder.
class TestClientFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    void startLoadsPassOverWhatIsNoFile();
    void operatorReadsNameTheFileAndWhatItIs_data();
    void operatorReadsNameTheFileAndWhatItIs();
    void missingSequenceIsNoRefusal();
    void editorSequence_data();
    void editorSequence();
    void saveEntryWritesFileThenEntry();
    void failedSequenceWriteLeavesEntryAlone();

private:
    static void writeBytes(const QString &path, const QByteArray &bytes);
    static void makePipe(const QString &path);

    // Declared before files, so the folder outlives the ClientFiles that works in it.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ClientFiles> files;
};

void TestClientFiles::init()
{
    dir = std::make_unique<QTemporaryDir>();
    files = std::make_unique<ClientFiles>(dir->path() + QLatin1Char('/'));
    // writeBytes and makePipe create no folders, so the one for sequences and configurations has
    // to be there first.
    QVERIFY(QDir().mkpath(files->configurationsPath()));
}

void TestClientFiles::writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

void TestClientFiles::makePipe(const QString &path)
{
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
}

// A named pipe at each record path reads as a missing file: no block, defaults, the pipe left.
void TestClientFiles::startLoadsPassOverWhatIsNoFile()
{
    const QStringList paths { files->currentSetupPath(), files->tunerPath(), files->usrButtonsPath() };
    for (const QString &path : paths)
        makePipe(path);

    auto records = std::make_unique<TSystemArray>();
    auto tuners = std::make_unique<TTunerArray>();
    auto buttons = std::make_unique<TUsrButtons>();
    files->loadAtStart(*records, *tuners, *buttons);

    QCOMPARE(*records, TSystemArray {});
    QCOMPARE(tuners->at(0).Buttons[0], defaultTunerPreset());
    QCOMPARE(*buttons, TUsrButtons {});
    // The pipe still has to be there: had the load written defaults in its place, the path would
    // now be a regular file.
    for (const QString &path : paths)
        QVERIFY2(QFileInfo(path).isFile() == false && QFileInfo::exists(path), qPrintable(path));
}

void TestClientFiles::operatorReadsNameTheFileAndWhatItIs_data()
{
    QTest::addColumn<QString>("kind"); // pipe, folder or large
    QTest::addColumn<bool>("sequence"); // a user sequence, else a system configuration
    QTest::addColumn<QString>("reason");
    QTest::newRow("pipe as sequence") << "pipe" << true << "it is a named pipe, not a file";
    QTest::newRow("folder as sequence") << "folder" << true << "it is a folder, not a file";
    QTest::newRow("sequence above 1 MiB") << "large" << true << "larger than 1048576 bytes";
    QTest::newRow("pipe as configuration") << "pipe" << false << "it is a named pipe, not a file";
    QTest::newRow("folder as configuration") << "folder" << false << "it is a folder, not a file";
}

void TestClientFiles::operatorReadsNameTheFileAndWhatItIs()
{
    QFETCH(QString, kind);
    QFETCH(bool, sequence);
    QFETCH(QString, reason);
    const QString path = sequence ? files->sequencePath(4) : files->configurationsPath() + "saved.dat";
    // The large file is "Big" with its line end plus MaxSequenceFileBytes more, five bytes over
    // the bound.
    if (kind == "pipe")
        makePipe(path);
    else if (kind == "folder")
        QVERIFY(QDir().mkpath(path));
    else
        writeBytes(path, "Big\r\n" + QByteArray(MaxSequenceFileBytes, '#'));

    FileOutcome outcome;
    if (sequence) {
        // The list starts filled because a refused read has to empty it, so that old lines are not
        // taken for the file's.
        QStringList lines { "left as it was" };
        outcome = files->readSequence(4, &lines);
        QVERIFY(lines.isEmpty());
    } else {
        auto records = std::make_unique<TSystemArray>();
        (*records)[5].I_bruk = true;
        // A refused configuration has to leave the records as they were, unlike the list above.
        // The field set before the copy makes a reset to defaults show as a difference.
        const auto before = std::make_unique<TSystemArray>(*records);
        outcome = files->loadSystemConfiguration(*records, path);
        QCOMPARE(*records, *before);
    }
    QVERIFY(!outcome.ok);
    QVERIFY2(outcome.error.startsWith(path + ": "), qPrintable(outcome.error));
    QVERIFY2(outcome.error.contains(reason), qPrintable(outcome.error));
}

// A button whose file is gone sends nothing, and there is nothing to tell the operator.
void TestClientFiles::missingSequenceIsNoRefusal()
{
    QStringList lines;
    // ok is false and the error empty: a caller that reports failures has to look at the error,
    // not at ok alone.
    const FileOutcome outcome = files->readSequence(7, &lines);
    QVERIFY(!outcome.ok);
    QVERIFY(outcome.error.isEmpty());

    writeBytes(files->sequencePath(7), QByteArray("Text\r\n#0x02 Set X:1=3\r\n") + QByteArray(4096, 'x'));
    QVERIFY(files->readSequence(7, &lines).ok);
    QCOMPARE(lines.first(), QStringLiteral("#0x02 Set X:1=3"));
}

void TestClientFiles::editorSequence_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("lines");
    // The first line is the button text and goes whatever it holds; just that one is taken. For T,
    // two empty lines and A the result is two empty lines and A, with no extra line after the last
    // CR LF.
    QTest::newRow("button text removed")
        << QByteArray("Text\r\n#0x02 Set X:1=3\r\n") << QStringList { "#0x02 Set X:1=3" };
    QTest::newRow("button text with # removed too")
        << QByteArray("#old\r\n#0x02 Set X:1=3\r\n") << QStringList { "#0x02 Set X:1=3" };
    QTest::newRow("empty button text removed") << QByteArray("\r\nA\r\n") << QStringList { "A" };
    QTest::newRow("leading empty lines stay")
        << QByteArray("T\r\n\r\n\r\nA\r\n") << QStringList { "", "", "A" };
}

void TestClientFiles::editorSequence()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, lines);
    writeBytes(files->sequencePath(0), file);
    QVERIFY(files->sequencePath(0).endsWith("/Configurations/0_UserConfig.txt"));

    QStringList read;
    QVERIFY(files->readSequence(0, &read).ok);
    QCOMPARE(read, lines);

    // The list still holds the lines of the first call, so finding it empty below shows that a
    // failed read clears it.
    QFile::remove(files->sequencePath(0));
    QVERIFY(!files->readSequence(0, &read).ok);
    QVERIFY(read.isEmpty());
}

void TestClientFiles::saveEntryWritesFileThenEntry()
{
    TUsrButtons buttons {};
    // The button text is cut to 15 characters, in the file and in the entry alike: "40m band
    // change here" becomes "40m band change". The empty second command is kept as a line of its
    // own.
    const FileOutcome saved
        = files->saveEntry(buttons, 2, QStringLiteral("40m band change here"), { "#0x02 Set X:1=3", "" });
    QVERIFY2(saved.ok, qPrintable(saved.error));
    const QString path = files->sequencePath(2);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("40m band change\r\n#0x02 Set X:1=3\r\n\r\n"));
    QVERIFY(buttons[2].InUse);
    QCOMPARE(buttons[2].Index, 2);
    QCOMPARE(buttons[2].ButtonText.text(), QStringLiteral("40m band change"));
    QCOMPARE(buttons[2].FileName.text(), QDir::toNativeSeparators(path));

    // saveEntry also writes the button record to disk, so a fresh load gives the same entry.
    TUsrButtons stored {};
    loadUsrButtons(stored, files->usrButtonsPath());
    QCOMPARE(stored[2], buttons[2]);
}

void TestClientFiles::failedSequenceWriteLeavesEntryAlone()
{
    // Nothing creates this folder, so the sequence file cannot be written. The entry has to keep
    // its default and no button record may appear; otherwise a button would point to a file that
    // does not exist.
    const ClientFiles nowhere(QDir(dir->path()).filePath("no/such/folder/"));
    TUsrButtons buttons {};
    const FileOutcome saved = nowhere.saveEntry(buttons, 0, "Text", { "#0x02 Set X:1=3" });
    QVERIFY(!saved.ok);
    QVERIFY(!saved.error.isEmpty());
    QCOMPARE(buttons[0], TUsrBtnType {});
    QVERIFY(!QFile::exists(nowhere.usrButtonsPath()));
}

QTEST_GUILESS_MAIN(TestClientFiles)
#include "tst_clientfiles.moc"
