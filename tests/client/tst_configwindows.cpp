/*
 * Drives the button sequence editor, the save window and the status report window with simulated
 * clicks and keys, then compares what they leave in the session's state, in the files and in the
 * recorded messages. Qt Test calls init() before each test function and cleanup() after it, so no
 * test depends on another's state. The helpers setPanel() and addEntry() fill the state first, and
 * the windows are built on it afterwards. The replaced dialog functions append to messages and
 * fileDialogFolders and answer with chosenFile, so a test that saves to a file sets chosenFile
 * before it clicks.
 */
#include "client/core/clientsession.h"
#include "client/protocol/buscommands.h"
#include "client/records/systemfiles.h"
#include "client/u_frmConfigButtons.h"
#include "client/u_frmSaveConfig.h"
#include "client/u_frmStatus4Print.h"
#include "client/uisupport/dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

// The user configuration editor and the system configuration save window, on fresh state with
// message boxes and file dialogs recorded instead of shown.
class TestConfigWindows : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void entriesActOnTheEntryTheyShow();
    void newEntryTakesLowestFreeIndex();
    void allButtonsInUseIsRefused();
    void editModeWithoutChosenEntryIsRefused();
    void editorReadsOnlyTheEntrysOwnFile();
    void enterLineAndUseConfig();
    void editorShowsAndSavesExactlyTheSequencesLines();
    void failedButtonFileWriteIsReportedAndTheEditorStays();
    void saveDialogAddsTheSuffixBeforeItAsksAboutOverwriting();
    void buttonTextIsCutAt15();
    void editorPicture();

    void saveWindowListsPanelsOnce();
    void saveWritesAllRecordsWithKeywords();
    void cancelledSaveKeepsKeywordsOnly();
    void failedSaveIsReportedAndWindowStaysOpen();
    void functionKeySaveStoresNothing();

    void statusReportGoesToClipboardWithOperatorsEdits();

private:
    // Returns the record inside the state's array, not a copy, so a caller can go on filling in
    // fields.
    TSystemRecord &setPanel(int address, const QString &model, int status, const QString &description = {});
    void addEntry(int index, const QString &text, const QStringList &lines);
    // Must end in a separator, because the tests append file names to it directly.
    QString configurations() const { return state->configurationsPath(); }
    // Gives an empty string when the file cannot be opened, so a comparison with an empty string
    // would not tell a missing file from an empty one.
    static QString readText(const QString &path);

    // Declared before session, so that on destruction the session goes first and its folder is
    // removed after it.
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<ClientSession> session;
    // Points into session and is not owned. init() sets it again because the old pointer dangles
    // once the session is replaced.
    ClientState *state = nullptr;
    QStringList messages;
    // Holds the starting path handed to the file dialog. The save window passes a full proposal
    // here, folder and file name together.
    QStringList fileDialogFolders;
    // The answer of the replaced file dialog; empty means that the operator cancelled.
    QString chosenFile;
};

void TestConfigWindows::init()
{
    folder = std::make_unique<QTemporaryDir>();
    session = std::make_unique<ClientSession>(folder->path());
    state = &session->state();
    state->InstalledPath = folder->path() + QLatin1Char('/');
    // addEntry() and several tests write straight into this folder, and QFile does not create
    // missing folders.
    QDir().mkpath(configurations());
    messages.clear();
    fileDialogFolders.clear();
    chosenFile.clear();
    Dialogs::setMessageFunction([this](QWidget *, const QString &text) { messages << text; });
    Dialogs::setFileFunction(
        [this](QWidget *, Dialogs::FileMode, const QString &, const QString &folder, const QString &) {
            fileDialogFolders << folder;
            return chosenFile;
        });
}

void TestConfigWindows::cleanup()
{
    // The installed functions hold this object's address, so they are taken out again after each
    // test. An empty file function also brings the real dialog back, which the overwrite test
    // relies on.
    Dialogs::setMessageFunction({});
    Dialogs::setFileFunction({});
}

TSystemRecord &TestConfigWindows::setPanel(
    int address, const QString &model, int status, const QString &description)
{
    // The address is both the array index and a field of the record, and the two must agree.
    // Record 0 is no panel: the save window keeps its keywords there.
    TSystemRecord &record = state->SystemArray[address];
    record.I_bruk = true;
    record.Adresse = address;
    record.Navn.setText(model);
    record.Status = status;
    record.BrukerDef.setText(description);
    return record;
}

void TestConfigWindows::addEntry(int index, const QString &text, const QStringList &lines)
{
    const QString path = configurations() + sequenceFileName(index);
    // A failed QVERIFY returns from this helper only. The test is marked as failed but runs on,
    // without the entry being registered.
    QVERIFY(writeSequenceFile(path, text, lines));
    TUsrBtnType &entry = state->UsrButtons[index];
    entry.Index = index;
    entry.InUse = true;
    entry.FileName.setText(path);
    entry.ButtonText.setText(text);
}

QString TestConfigWindows::readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

// Entries 0, 2 and 5 in use: three items, each loading and overwriting its own entry.
void TestConfigWindows::entriesActOnTheEntryTheyShow()
{
    addEntry(0, "Zero", { "#0x02 Set X:1=1" });
    addEntry(2, "Two", { "#0x02 Set X:1=2" });
    addEntry(5, "Five", { "#0x02 Set X:1=5" });
    setPanel(2, Zel15, 3);
    TfrmConfigButtons editor(*session);
    editor.show();

    QCOMPARE(editor.cbEntries->count(), 3);
    // The last entry in the list is loaded as soon as the editor opens, without a choice by the
    // operator.
    QCOMPARE(editor.cbEntries->currentText(), QStringLiteral("Five"));
    QCOMPARE(editor.leButtonText->text(), QStringLiteral("Five"));
    QCOMPARE(editor.memCommands->toPlainText(), QStringLiteral("#0x02 Set X:1=5"));
    QCOMPARE(editor.lblProdukt->text(), Zel15);
    QCOMPARE(editor.edtPos->text(), QStringLiteral("3"));

    // Item 1 is entry 2, since the unused entry 1 has no item. An editor that took the item number
    // for the entry number would look for 1_UserConfig.txt.
    editor.cbEntries->setCurrentIndex(1);
    QCOMPARE(editor.memCommands->toPlainText(), QStringLiteral("#0x02 Set X:1=2"));
    QCOMPARE(editor.leButtonText->text(), QStringLiteral("Two"));

    // Leaves new entry mode. Without this click the save would take the lowest free index, here 1,
    // instead of overwriting entry 2.
    QTest::mouseClick(editor.Button1, Qt::LeftButton);
    QVERIFY(!editor.newEntryMode());
    editor.leButtonText->setText(QStringLiteral("Two b"));
    // Adds a line made from the chosen panel and the position shown: address 0x02 and position 3
    // give "#0x02 Set X:1=3".
    QTest::mouseClick(editor.btnNewLine, Qt::LeftButton);
    QTest::mouseClick(editor.btnSaveCommand, Qt::LeftButton);

    QVERIFY(messages.isEmpty());
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    QCOMPARE(
        readText(configurations() + "2_UserConfig.txt"), "Two b\r\n#0x02 Set X:1=2\r\n#0x02 Set X:1=3\r\n");
    QCOMPARE(state->UsrButtons[2].ButtonText.text(), QStringLiteral("Two b"));
    QCOMPARE(state->UsrButtons[5].ButtonText.text(), QStringLiteral("Five"));
    // Read back from disk, because a correct entry in memory does not show that the button file
    // was written.
    TUsrButtons stored {};
    loadUsrButtons(stored, configurations() + "UsrButtonSetup.dat");
    QCOMPARE(stored[2], state->UsrButtons[2]);
    QVERIFY(editor.memCommands->toPlainText().isEmpty());
}

// The first line of a sequence file is the button text whatever it holds, so the old text is never
// kept as a command; the lines after it are shown and saved as they are, leading empty lines
// included, and a line break after the last line adds no line, not even when a line is entered
// after it.
void TestConfigWindows::editorShowsAndSavesExactlyTheSequencesLines()
{
    // The button text starts with '#' just as a command does, so a reader that told the two apart
    // by that character would take it for a command.
    addEntry(3, "#Old text", { "", "", "#0x02 Set X:1=1" });
    setPanel(2, Zel15, 3);
    TfrmConfigButtons editor(*session);
    editor.show();
    QCOMPARE(editor.memCommands->toPlainText(), QStringLiteral("\n\n#0x02 Set X:1=1"));

    QTest::mouseClick(editor.Button1, Qt::LeftButton);
    editor.leButtonText->setText(QStringLiteral("New text"));
    // Return acts at the cursor, so the cursor has to stand behind the last command for the break
    // to follow it.
    editor.memCommands->moveCursor(QTextCursor::End);
    QTest::keyClick(editor.memCommands, Qt::Key_Return);
    QTest::mouseClick(editor.btnNewLine, Qt::LeftButton);
    QTest::keyClick(editor.memCommands, Qt::Key_Return);
    QTest::mouseClick(editor.btnSaveCommand, Qt::LeftButton);

    QVERIFY(messages.isEmpty());
    // Neither Return leaves an empty line: the two empty lines here come from the recorded
    // sequence, and the entered command follows the old one directly.
    QCOMPARE(readText(configurations() + "3_UserConfig.txt"),
        "New text\r\n\r\n\r\n#0x02 Set X:1=1\r\n#0x02 Set X:1=3\r\n");
}

// "Save entry" writes the sequence, then the button file; a button file that cannot be written is
// said, since after a restart the button would be gone.
void TestConfigWindows::failedButtonFileWriteIsReportedAndTheEditorStays()
{
    setPanel(2, Zel15, 3);
    // A folder under the button file's name makes opening it for writing fail, even for a user
    // whom file permissions would not stop.
    QVERIFY(QDir().mkpath(configurations() + "UsrButtonSetup.dat"));
    TfrmConfigButtons editor(*session);
    editor.show();
    editor.leButtonText->setText(QStringLiteral("Band"));
    QTest::mouseClick(editor.btnNewLine, Qt::LeftButton);
    QTest::mouseClick(editor.btnSaveCommand, Qt::LeftButton);
    // A single message shows that the sequence file, written first, raised no complaint of its
    // own.
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().contains(QStringLiteral("UsrButtonSetup.dat")), qPrintable(messages.first()));
    // The result alone would not show that the editor stayed open, since a closed and rejected
    // dialog is not accepted either. Hence the visibility check too.
    QVERIFY(editor.result() != QDialog::Accepted);
    QVERIFY(editor.isVisible());
}

// The real save dialog: "name" typed where "name.dat" exists makes the dialog itself ask about
// "name.dat"; answered No, nothing is written.
void TestConfigWindows::saveDialogAddsTheSuffixBeforeItAsksAboutOverwriting()
{
    Dialogs::setFileFunction({});
    setPanel(2, Zel15, 3);
    const QString existing = configurations() + QStringLiteral("name.dat");
    QFile file(existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("old");
    // Closing flushes the text to disk before the dialog looks at the file, and lets the same
    // QFile be opened again for reading below.
    file.close();
    TfrmSaveConfig window(*state);
    window.show();

    QString question;
    // The click on Save does not return while the dialogs are open, so the operator's part has to
    // run from a timer inside their event loops. The ticks meet the file dialog first, then its
    // question, then the file dialog again.
    QTimer operatorHand;
    connect(&operatorHand, &QTimer::timeout, this, [&question] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            question = box->text();
            // button() returns null when the box has no No button; the box is then rejected, so
            // that the test cannot hang on it.
            box->button(QMessageBox::No) ? box->button(QMessageBox::No)->click() : box->reject();
        } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            // Once the question has been answered the file dialog is open again, and rejecting it
            // ends the click on Save.
            if (!question.isEmpty()) {
                dialog->reject();
                return;
            }
            // This is the object name of the name field in Qt's own file dialog. If it is not
            // found, nothing is typed and the dialog stays open.
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            // True until the name has been entered, so later ticks do not accept the dialog a
            // second time.
            if (name && name->text() != QStringLiteral("name")) {
                name->setText(QStringLiteral("name"));
                // Queued, so that this tick ends before accept() opens the question. Called
                // directly, the question would run inside this handler, and Qt does not fire a
                // timer again while its handler is still running.
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            }
        }
    });
    operatorHand.start(50);
    QTest::mouseClick(window.btnSave, Qt::LeftButton);
    operatorHand.stop();
    // The text is still empty if the dialog never asked, so this also fails when the file is
    // overwritten without a question.
    QVERIFY2(question.contains(QStringLiteral("name.dat")), qPrintable(question));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("old"));
}

// Entries 0 and 1 in use, 2 deleted: a new entry becomes entry 2 and overwrites its old file.
void TestConfigWindows::newEntryTakesLowestFreeIndex()
{
    addEntry(0, "Zero", {});
    addEntry(1, "One", {});
    addEntry(2, "Old", { "#0x7F Set X:1=8" });
    // Only the flag is cleared: the old sequence file stays on disk, as the leftover that the new
    // entry has to replace.
    state->UsrButtons[2].InUse = false;
    TfrmConfigButtons editor(*session);
    editor.show();
    QVERIFY(editor.newEntryMode());

    editor.memCommands->setPlainText(QStringLiteral("#0x02 Set X:1=4"));
    editor.leButtonText->setText(QStringLiteral("New"));
    QTest::mouseClick(editor.btnSaveCommand, Qt::LeftButton);

    QVERIFY(state->UsrButtons[2].InUse);
    QCOMPARE(state->UsrButtons[2].ButtonText.text(), QStringLiteral("New"));
    // The whole file is compared, so a line left over from the old sequence would show.
    QCOMPARE(readText(configurations() + "2_UserConfig.txt"), "New\r\n#0x02 Set X:1=4\r\n");
    QCOMPARE(state->UsrButtons[1].ButtonText.text(), QStringLiteral("One"));
}

void TestConfigWindows::allButtonsInUseIsRefused()
{
    for (int i = 0; i < MaxUsrBtns; ++i)
        addEntry(i, QString::number(i), {});
    // A copy taken before the save, so that a change to any entry is noticed and not just one to
    // the last.
    const TUsrButtons before = state->UsrButtons;
    TfrmConfigButtons editor(*session);
    editor.show();
    editor.leButtonText->setText(QStringLiteral("One too many"));
    QTest::mouseClick(editor.btnSaveCommand, Qt::LeftButton);

    QCOMPARE(messages,
        QStringList {
            QStringLiteral("All 20 user buttons are in use. Delete a button before saving a new one.") });
    QVERIFY(editor.isVisible());
    QVERIFY(state->UsrButtons == before);
    // The entries run from 0 to 19, so 20 would be the first index past the end.
    QVERIFY(!QFile::exists(configurations() + "20_UserConfig.txt"));
}

void TestConfigWindows::editModeWithoutChosenEntryIsRefused()
{
    TfrmConfigButtons editor(*session);
    editor.show();
    QCOMPARE(editor.cbEntries->count(), 0);
    // The list is empty, so edit mode has no entry to act on; saving must then refuse rather than
    // fall back to some index.
    QTest::mouseClick(editor.Button1, Qt::LeftButton);
    QTest::mouseClick(editor.btnSaveCommand, Qt::LeftButton);
    QCOMPARE(
        messages, QStringList { QStringLiteral("Choose the entry to edit in the list before saving it.") });
    // The refusal comes before the button file is written, so none appears.
    QVERIFY(!QFile::exists(configurations() + "UsrButtonSetup.dat"));
}

// FileName in UsrButtonSetup.dat is never followed: an entry pointing outside the configuration
// folder shows the lines of its own <index>_UserConfig.txt, or none when that file is missing.
void TestConfigWindows::editorReadsOnlyTheEntrysOwnFile()
{
    const QString outside = QDir(folder->path()).filePath("outside.txt");
    QVERIFY(writeSequenceFile(outside, "Outside", { "root:x:0:0:root:/root:/bin/bash" }));
    addEntry(4, "Four", { "#0x02 Set X:1=4" });
    addEntry(6, "Six", {});
    QVERIFY(QFile::remove(configurations() + sequenceFileName(6)));
    // Both entries name the same existing file, so an editor that followed FileName would show its
    // "root:" line for either of them.
    for (const int index : { 4, 6 })
        state->UsrButtons[index].FileName.setText(QStringLiteral("../../../..") + outside);
    TfrmConfigButtons editor(*session);
    editor.show();

    QCOMPARE(editor.cbEntries->currentText(), QStringLiteral("Six")); // the last entry, loaded at once
    QCOMPARE(editor.memCommands->toPlainText(), QString());
    editor.cbEntries->setCurrentIndex(0);
    QCOMPARE(editor.memCommands->toPlainText(), QStringLiteral("#0x02 Set X:1=4"));
    // A missing sequence file counts as an empty sequence and is not reported.
    QVERIFY(messages.isEmpty());
}

void TestConfigWindows::enterLineAndUseConfig()
{
    // Set out of address order on purpose: the list below still runs upwards, because the address
    // is the array index.
    setPanel(0x0A, Zel11, 200);
    setPanel(0x02, Zel15, 3);
    setPanel(0x41, Zel18, 8);
    // Must come before the editor is built, which opens at the panel chosen in the session.
    session->selection().takeSelectorText(QStringLiteral("0x0A")); // chosen on the main window
    TfrmConfigButtons editor(*session);
    editor.show();
    // The session's panels in use as the main window's selector lists them, at its chosen panel.
    QStringList items;
    for (int i = 0; i < editor.cbAddress->count(); ++i)
        items << editor.cbAddress->itemText(i);
    QCOMPARE(items, QStringList({ "0x02", "0x0A", "0x41" }));
    QCOMPARE(editor.cbAddress->currentText(), QStringLiteral("0x0A"));
    QCOMPARE(editor.edtPos->text(), QStringLiteral("C8")); // a tuner's position in hexadecimal

    // Read as hexadecimal for a tuner: 2A becomes 42 in the command line.
    editor.edtPos->setText(QStringLiteral("2A"));
    QTest::mouseClick(editor.btnNewLine, Qt::LeftButton);
    // Not a hexadecimal digit, so it is reported and adds no line; the editor's text below has
    // none for it.
    editor.edtPos->setText(QStringLiteral("G"));
    QTest::mouseClick(editor.btnNewLine, Qt::LeftButton);
    QCOMPARE(messages, QStringList { QStringLiteral("'$G' is not a valid integer value") });

    editor.cbAddress->setCurrentIndex(0);
    QCOMPARE(editor.lblProdukt->text(), Zel15);
    QCOMPARE(editor.edtPos->text(), QStringLiteral("3"));

    // Appends to the text instead of replacing it. The typed line with 42 stays first, then one
    // line per panel follows in address order with its recorded status: 3, 200 and 8. The typed
    // position never changed the tuner's record, so its own line says 200.
    QTest::mouseClick(editor.btnCurrConfig, Qt::LeftButton);
    QCOMPARE(editor.memCommands->toPlainText(),
        QStringLiteral("#0x0A Set X:1=42\n#0x02 Set X:1=3\n#0x0A Set X:1=200\n#0x41 Set X:1=8"));

    QTest::mouseClick(editor.btnClrKey, Qt::LeftButton);
    QVERIFY(editor.memCommands->toPlainText().isEmpty());
}

void TestConfigWindows::buttonTextIsCutAt15()
{
    TfrmConfigButtons editor(*session);
    editor.show();
    editor.leButtonText->clear();
    // Twenty characters are typed; the last five, "67890", are dropped.
    QTest::keyClicks(editor.leButtonText, QStringLiteral("12345678901234567890"));
    QCOMPARE(editor.leButtonText->text(), QStringLiteral("123456789012345"));
}

// A picture of the editor holding a recorded sequence, for a look by eye.
void TestConfigWindows::editorPicture()
{
    addEntry(0, "40m evening", { "#0x02 Set X:1=3", "#0x0A Set X:1=200" });
    setPanel(0x02, Zel15, 3);
    setPanel(0x0A, Zel11, 200);
    TfrmConfigButtons editor(*session);
    editor.show();
    QTest::mouseClick(editor.btnCurrConfig, Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    const QImage picture = editor.grab().toImage();
    // The size is in device pixels, so this holds on a screen with a scale factor of 1.
    QCOMPARE(picture.size(), QSize(392, 336));
    // Saved beside the test program and not in the temporary folder, which is removed with the
    // test object.
    QVERIFY(picture.save(QCoreApplication::applicationDirPath() + "/config-editor.png"));
}

void TestConfigWindows::saveWindowListsPanelsOnce()
{
    setPanel(0, Zel15, 1); // record 0 is never listed
    setPanel(0x0A, Zel11, 200, QStringLiteral("40m vertical"));
    TfrmSaveConfig window(*state);
    window.show();
    // The list is filled on showing, so a second showing must replace the text and not add the
    // panel again.
    window.hide();
    window.show();
    QCOMPARE(window.memArray->toPlainText(),
        QStringLiteral("Addrese: 0x0A\nName: Zel11\nUser defined: 40m vertical\nStatus: 0xC8\n")
            + QString(25, u'*'));
    QCOMPARE(window.Label5->text(), TfrmSaveConfig::WarningText);
    QCOMPARE(window.cbFKey->count(), 24);
    QCOMPARE(window.cbFKey->itemText(23), QStringLiteral("Ctrl+F12"));
    QVERIFY(window.grab().save(QCoreApplication::applicationDirPath() + "/save-config.png"));
}

void TestConfigWindows::saveWritesAllRecordsWithKeywords()
{
    setPanel(0x02, Zel15, 3);
    state->SystemArray[0x02].BtnTxt[2].setText(QStringLiteral("Studio"));
    TfrmSaveConfig window(*state);
    // A fixed time keeps the test independent of when it runs.
    window.setClock([] { return QDateTime(QDate(2015, 6, 15), QTime(14, 5, 33)); });
    window.show();
    window.leComment->setText(QStringLiteral("Field day"));
    window.leUserConfigName->setText(QStringLiteral("Tent 2"));
    chosenFile = configurations() + QStringLiteral("fieldday.dat");
    QTest::mouseClick(window.btnSave, Qt::LeftButton);

    QCOMPARE(window.result(), int(QDialog::Accepted));
    QCOMPARE(fileDialogFolders.size(), 1);
    const QString proposal = QFileInfo(fileDialogFolders.first()).fileName();
    // Without the four characters of ".dat" the name must hold no further dot, and no colon, which
    // a time of day could bring in and which some file systems refuse.
    QVERIFY2(proposal.endsWith(".dat") && !proposal.chopped(4).contains('.') && !proposal.contains(':'),
        qPrintable(proposal));
    QCOMPARE(QFileInfo(fileDialogFolders.first()).absolutePath(), QDir(configurations()).absolutePath());

    // The file has the same size however many panels are in use; here there is just one.
    QCOMPARE(QFileInfo(chosenFile).size(), SystemFileSize);
    TSystemArray loaded {};
    QVERIFY(readSystemFile(loaded, chosenFile));
    // Covers record 0 as well, so the keywords and the configuration's name must have reached both
    // the state and the file.
    QVERIFY(loaded == state->SystemArray);
    QCOMPARE(loaded[0].Comment.text(), QStringLiteral("Field day"));
    QCOMPARE(loaded[0].BrukerDef.text(), QStringLiteral("Tent 2"));
}

void TestConfigWindows::cancelledSaveKeepsKeywordsOnly()
{
    TfrmSaveConfig window(*state);
    window.show();
    window.leComment->setText(QStringLiteral("Keywords"));
    window.leUserConfigName->setText(QStringLiteral("Description"));
    QTest::mouseClick(window.btnSave, Qt::LeftButton); // chosenFile is empty: cancelled
    QVERIFY(window.isVisible());
    // The comment is put into record 0 before the file dialog is answered, the configuration's
    // name not until a file has been chosen. A cancelled save therefore leaves just the comment
    // behind.
    QCOMPARE(state->SystemArray[0].Comment.text(), QStringLiteral("Keywords"));
    QVERIFY(state->SystemArray[0].BrukerDef.isEmpty());
    QCOMPARE(QDir(configurations()).entryList(QDir::Files), QStringList());
}

void TestConfigWindows::failedSaveIsReportedAndWindowStaysOpen()
{
    TfrmSaveConfig window(*state);
    window.show();
    // The folders in this path do not exist, and opening a file does not create them, so the write
    // fails.
    chosenFile = configurations() + QStringLiteral("no/such/folder/x.dat");
    QTest::mouseClick(window.btnSave, Qt::LeftButton);
    QCOMPARE(messages.size(), 1);
    QVERIFY(window.isVisible());
}

void TestConfigWindows::functionKeySaveStoresNothing()
{
    TfrmSaveConfig window(*state);
    window.show();
    // A key is chosen first, so the message cannot be put down to a missing choice.
    window.cbFKey->setCurrentIndex(13);
    QTest::mouseClick(window.btnSaveFKeys, Qt::LeftButton);
    QCOMPARE(messages, QStringList { QStringLiteral("Virker ikke ennå!") });
    QCOMPARE(QDir(configurations()).entryList(QDir::Files), QStringList());
}

// The report is built at each opening (each panel once), and the copy holds what the list holds
// then, the operator's edits included, with CR LF between lines.
void TestConfigWindows::statusReportGoesToClipboardWithOperatorsEdits()
{
    setPanel(0x0A, Zel11, 200, QStringLiteral("Mast feed"));
    TfrmShowArray window(state->SystemArray);
    window.show();
    window.hide();
    window.show();
    // Unlike the save window's list, the report ends with a line break after the asterisks.
    const QString report
        = QStringLiteral("Address: 0x0A\nName: Zel11\nDescription:: Mast feed\nStatus: 0xC8\n")
        + QString(25, u'*') + QStringLiteral("\n");
    QCOMPARE(window.memArray->toPlainText(), report);

    window.memArray->appendPlainText(QStringLiteral("Checked by the morning shift"));
    QTest::mouseClick(window.btnToclpbrd, Qt::LeftButton);
    // appendPlainText() starts a new paragraph. Together with the break that ends the report, this
    // gives an empty line before the added text.
    QString expected = report + QStringLiteral("\nChecked by the morning shift");
    // The expected text holds bare line feeds up to here, so replacing each one cannot double a
    // carriage return.
    expected.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
}

// Supplies a main() with the QApplication that widgets need. The .moc file is included below it
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestConfigWindows)
#include "tst_configwindows.moc"
