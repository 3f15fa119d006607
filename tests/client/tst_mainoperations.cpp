#include "tests/support/fakebridgeserver.h"
#include "tests/support/findcontrol.h"
#include "tests/support/mainwindowtesting.h"

#include "client/records/systemfiles.h"
#include "client/u_frmMain.h"
#include "client/u_frmTCPIP.h"
#include "client/u_frmTuner.h"
#include "client/uisupport/dialogs.h"
#include "client/widgets/panelbuttons.h"
#include "client/widgets/panelviews.h"
#include "client/widgets/sevensegment.h"
#include "client/widgets/statusoverview.h"
#include "common/settingspath.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

#include <sys/stat.h>

// The operator's panel commands, caption editing, tuner presets and configuration load in the
// real main window, against a loopback bridge that the test scripts.
class tst_MainOperations : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void routerButtonCommandsThePanel();
    void numberLabelSendsWithoutPressing();
    void switchButtonOnAnotherAddress();
    void tunerStepFollowsTheLastStatus();
    void selectorWithoutPanelSendsNothing();
    void captionEditThroughNumberLabel();
    void tunerPresetRecallSendsWithoutLogEntry();
    void loadRestoresRecordsAndPollsLiveStatus();
    void loadRefusesWhatIsNoConfiguration_data();
    void loadRefusesWhatIsNoConfiguration();
    void factoryDefaultsClearsRecordsOnly();

private:
    void scanFourPanels();
    void choose(const QString &address);
    QStringList linesAfter(int count);
    QString lastLogEntry() const { return logEntries(*main).last(); }
    QString currentSetup() const
    {
        return main->state().configurationsPath() + QStringLiteral("CurrentSetup.dat");
    }

    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<FakeBridgeServer> bridge;
    std::unique_ptr<TfrmMain> main;
    QStringList messages;
    QString chosenFile;
};

void tst_MainOperations::init()
{
    folder = std::make_unique<QTemporaryDir>();
    messages.clear();
    chosenFile.clear();
    Dialogs::setMessageFunction([this](QWidget *, const QString &text) { messages << text; });
    Dialogs::setFileFunction([this](QWidget *, Dialogs::FileMode, const QString &, const QString &,
                                 const QString &) { return chosenFile; });
    bridge = std::make_unique<FakeBridgeServer>();
    scriptFourPanels(*bridge);
    main = std::make_unique<TfrmMain>(folder->path());
    main->show();
    QVERIFY(connectWindowTo(*main, *bridge));
}

void tst_MainOperations::cleanup()
{
    main.reset();
    bridge.reset();
    Dialogs::setMessageFunction({});
    Dialogs::setFileFunction({});
}

void tst_MainOperations::scanFourPanels()
{
    clickAndSettle(*main, main->btnScan);
    QVERIFY(main->state().FirstScanDone);
    bridge->received.clear();
}

void tst_MainOperations::choose(const QString &address)
{
    // As the operator's choice in the list does.
    QComboBox *selector = control<QComboBox>(main->views, "cbAddress");
    const int item = selector->findText(address);
    selector->setCurrentIndex(item);
    Q_EMIT selector->activated(item);
}

QStringList tst_MainOperations::linesAfter(int count)
{
    // A wait that runs out is not a failure here: the caller compares the lines, which says what is
    // missing.
    (void)QTest::qWaitFor([&] { return bridge->received.size() >= count; }, 5000);
    return bridge->lineTexts();
}

// Router button 5 on 0x02 (at 3 since the scan): the log entry and the exact line; the record,
// the display and the pressed button stay at the panel's last answer until the panel answers the
// command. The button already down sends again.
void tst_MainOperations::routerButtonCommandsThePanel()
{
    scanFourPanels();
    choose(QStringLiteral("0x02"));
    QToolButton *button5 = control<QToolButton>(main->views, "sbZel15_5");

    QTest::mouseClick(button5, Qt::LeftButton);
    QVERIFY2(lastLogEntry().startsWith(QStringLiteral("Tx to server: #0x02 Set X:1=5")),
        qPrintable(lastLogEntry()));
    QCOMPARE(main->state().SystemArray[2].Status, 3);
    QCOMPARE(control<SevenSegmentDisplay>(main->views, "ssZel15")->text(), QStringLiteral("3"));
    QCOMPARE(checkedOf<QToolButton>(main->views, "sbZel15_", 8), QStringLiteral("sbZel15_3"));
    QCOMPARE(linesAfter(1), QStringList { QStringLiteral("#0x02 Set X:1=5") });

    bridge->send("#0x02 Ret X:1=5\r\n");
    QTRY_VERIFY(button5->isChecked());
    QCOMPARE(main->state().SystemArray[2].Status, 5);
    QCOMPARE(control<SevenSegmentDisplay>(main->views, "ssZel15")->text(), QStringLiteral("5"));

    QTest::mouseClick(button5, Qt::LeftButton);
    QCOMPARE(linesAfter(2), QStringList({ "#0x02 Set X:1=5", "#0x02 Set X:1=5" }));
    QVERIFY(button5->isChecked());
}

// A number label's click sends the same kind of line without pressing its button; the panel's
// reply then presses it.
void tst_MainOperations::numberLabelSendsWithoutPressing()
{
    scanFourPanels();
    choose(QStringLiteral("0x02"));
    QVERIFY(control<QToolButton>(main->views, "sbZel15_3")->isChecked()); // status 3 from the scan

    QTest::mouseClick(control<QLabel>(main->views, "lblZel15Nr5"), Qt::LeftButton);
    QCOMPARE(linesAfter(1), QStringList { QStringLiteral("#0x02 Set X:1=5") });
    QVERIFY(control<QToolButton>(main->views, "sbZel15_3")->isChecked());
    QVERIFY(!control<QToolButton>(main->views, "sbZel15_5")->isChecked());

    bridge->send("#0x02 Ret X:1=5\r\n");
    QTRY_VERIFY(control<QToolButton>(main->views, "sbZel15_5")->isChecked());
}

void tst_MainOperations::switchButtonOnAnotherAddress()
{
    scanFourPanels();
    QComboBox *selector = control<QComboBox>(main->views, "cbAddress");
    selector->addItem(QStringLiteral("0x7F"));
    choose(QStringLiteral("0x03"));
    selector->setCurrentText(QStringLiteral("0x7F")); // typed by hand
    QTest::mouseClick(control<QToolButton>(main->views, "sbZel18_8"), Qt::LeftButton);
    QCOMPARE(linesAfter(1), QStringList { QStringLiteral("#0x7F Set X:1=8") });
    QCOMPARE(main->state().SystemArray[0x7F].Status, 0); // no answer, no value
}

// The tuner at 0x06 reported 39: "+" sends 40 and shows 28 in hexadecimal.
void tst_MainOperations::tunerStepFollowsTheLastStatus()
{
    scanFourPanels();
    choose(QStringLiteral("0x06"));
    QCOMPARE(main->session().selection().Zel11APos(), 39);
    QTest::mouseClick(control<QToolButton>(main->views, "sbZel11_1P"), Qt::LeftButton);
    QCOMPARE(linesAfter(1), QStringList { QStringLiteral("#0x06 Set X:1=40") });
    QCOMPARE(control<SevenSegmentDisplay>(main->views, "ssZel11")->text(), QStringLiteral("27"));
    bridge->send("#0x06 Ret X:1=40\r\n");
    QTRY_COMPARE(control<SevenSegmentDisplay>(main->views, "ssZel11")->text(), QStringLiteral("28"));

    QTest::mouseClick(control<QToolButton>(main->views, "sbZel11_1pp"), Qt::LeftButton);
    QCOMPARE(linesAfter(2).last(), QStringLiteral("#0x06 Set X:1=56"));
}

void tst_MainOperations::selectorWithoutPanelSendsNothing()
{
    scanFourPanels();
    choose(QStringLiteral("0x02"));
    control<QComboBox>(main->views, "cbAddress")->setCurrentText(QStringLiteral("0x80"));
    QTest::mouseClick(control<QToolButton>(main->views, "sbZel15_1"), Qt::LeftButton);
    QCOMPARE(messages, QStringList { QStringLiteral("'0x80' is not the address of a panel") });

    // Nothing went out before this marker.
    control<QComboBox>(main->views, "cbAddress")->setCurrentText(QStringLiteral("0x04"));
    QTest::mouseClick(control<QToolButton>(main->views, "sbZel15_2"), Qt::LeftButton);
    QCOMPARE(linesAfter(1), QStringList { QStringLiteral("#0x04 Set X:1=2") });
}

// Right click on number label 5, a caption, "Apply text": the legend, the record of the address
// in the group's caption, and "CurrentSetup.dat" rewritten only because it exists.
void tst_MainOperations::captionEditThroughNumberLabel()
{
    scanFourPanels();
    choose(QStringLiteral("0x02"));
    QVERIFY(!control<QLineEdit>(main->views, "edtZel15Text")->isVisible());
    QTest::mousePress(control<QLabel>(main->views, "lblZel15Nr5"), Qt::RightButton);
    QVERIFY(control<QLineEdit>(main->views, "edtZel15Text")->isVisible());
    QVERIFY(control<QPushButton>(main->views, "btnZel15Text")->isVisible());
    QTest::keyClicks(control<QLineEdit>(main->views, "edtZel15Text"), QStringLiteral("Studio B"));
    QTest::mouseClick(control<QPushButton>(main->views, "btnZel15Text"), Qt::LeftButton);

    QCOMPARE(control<QLabel>(main->views, "lblZel15Btn5")->text(), QStringLiteral("Studio B"));
    QCOMPARE(main->state().SystemArray[2].BtnTxt[4].text(), QStringLiteral("Studio B"));
    QVERIFY(!control<QLineEdit>(main->views, "edtZel15Text")->isVisible());
    QVERIFY(!QFile::exists(currentSetup()));

    QVERIFY(StoreCurrentSetup(TSystemArray {}, currentSetup()));
    QTest::mousePress(control<QToolButton>(main->views, "sbZel15_1"), Qt::RightButton);
    QTest::keyClicks(control<QLineEdit>(main->views, "edtZel15Text"), QStringLiteral("Mic"));
    QTest::mouseClick(control<QPushButton>(main->views, "btnZel15Text"), Qt::LeftButton);
    TSystemArray stored {};
    QVERIFY(readSystemFile(stored, currentSetup()));
    QCOMPARE(stored[2].BtnTxt[0].text(), QStringLiteral("Mic"));
    QCOMPARE(stored[2].BtnTxt[4].text(), QStringLiteral("Studio B"));
    QVERIFY(bridge->received.isEmpty()); // a right click commands nothing
}

// The tuner's step position moves with a recall only while that tuner is the panel shown.
void tst_MainOperations::tunerPresetRecallSendsWithoutLogEntry()
{
    scanFourPanels();
    main->state().TunerArray[0].Buttons[25].Verdi = 200;
    main->state().TunerArray[0].Buttons[26].Verdi = 100;
    main->frmTuner1->openTuner();
    const qsizetype entries = logEntries(*main).size();
    const int routerShownPosition = main->session().selection().Zel11APos();
    QVERIFY(routerShownPosition != 200);
    QTest::mouseClick(main->frmTuner1->btn[25], Qt::LeftButton);
    QCOMPARE(linesAfter(1), QStringList { QStringLiteral("#0x06 Set X:1=200") });
    QCOMPARE(main->frmTuner1->display()->text(), QStringLiteral("27")); // until the tuner answers
    QCOMPARE(logEntries(*main).size(), entries);
    QCOMPARE(main->session().selection().Zel11APos(), routerShownPosition);

    bridge->send("#0x06 Ret X:1=200\r\n");
    QTRY_COMPARE(main->state().SystemArray[6].Status, 200);
    QCOMPARE(main->frmTuner1->display()->text(), QStringLiteral("C8"));

    choose(QStringLiteral("0x06"));
    QTest::mouseClick(main->frmTuner1->btn[26], Qt::LeftButton);
    QCOMPARE(linesAfter(2).last(), QStringLiteral("#0x06 Set X:1=100"));
    QCOMPARE(main->session().selection().Zel11APos(), 100);
}

// Save, change, load: the records come back whole before the poll, which then takes the live
// status of every panel.
void tst_MainOperations::loadRestoresRecordsAndPollsLiveStatus()
{
    scanFourPanels();
    main->state().SystemArray[2].BtnTxt[0].setText(QStringLiteral("Studio"));
    main->state().SystemArray[0].Comment.setText(QStringLiteral("Field day"));
    chosenFile = folder->filePath(QStringLiteral("saved.dat"));
    QVERIFY(writeSystemFile(main->state().SystemArray, chosenFile));
    const TSystemArray saved = main->state().SystemArray;

    QTest::mouseClick(main->btnConn_DisConn, Qt::LeftButton); // disconnect, so the poll asks nobody
    main->Factorydefaults1Click();
    QVERIFY(main->state().SystemArray != saved);
    messages.clear();
    main->Loadconfiguration1Click();
    QVERIFY(settled(*main));
    QVERIFY(main->state().SystemArray == saved);
    QCOMPARE(messages.size(), 2);
    QVERIFY(messages[0].endsWith(QStringLiteral("Continue loading at your own risk!")));
    QCOMPARE(messages[1], QStringLiteral("Comment assosiated with this config file: \r\nField day"));
    QVERIFY(main->state().FirstScanDone);
    QCOMPARE(control<QComboBox>(main->views, "cbAddress")->count(), 4);
    QVERIFY(control<QGroupBox>(main->views, "gbZel15")->isVisible());

    // Connected again, a load polls each panel and takes its answer.
    QVERIFY(connectWindowTo(*main, *bridge));
    bridge->replies[QStringLiteral("#0x02 Get X")] = "#0x02 Ret X:1=7\r\n";
    bridge->received.clear();
    main->Loadconfiguration1Click();
    QVERIFY(settled(*main));
    QCOMPARE(
        bridge->lineTexts(), QStringList({ "#0x02 Get X", "#0x03 Get X", "#0x04 Get X", "#0x06 Get X" }));
    QCOMPARE(main->state().SystemArray[2].Status, 7);
    QCOMPARE(main->state().SystemArray[2].BtnTxt[0].text(), QStringLiteral("Studio"));
}

void tst_MainOperations::loadRefusesWhatIsNoConfiguration_data()
{
    QTest::addColumn<bool>("pipe");
    QTest::addColumn<QString>("refusal"); // after the file's path
    QTest::newRow("three records") << false << QStringLiteral(" is not a system configuration file");
    // A pipe must not hold the window in open() waiting for a writer.
    QTest::newRow("named pipe") << true << QStringLiteral(": it is a named pipe, not a file");
}

void tst_MainOperations::loadRefusesWhatIsNoConfiguration()
{
    QFETCH(bool, pipe);
    QFETCH(QString, refusal);
    scanFourPanels();
    const TSystemArray before = main->state().SystemArray;
    chosenFile = folder->filePath(QStringLiteral("chosen.dat"));
    if (pipe) {
        QCOMPARE(::mkfifo(QFile::encodeName(chosenFile).constData(), 0600), 0);
    } else {
        QFile file(chosenFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(TSystemRecord::Size * 3, '\x01'));
    }
    messages.clear();
    main->Loadconfiguration1Click();
    QVERIFY(settled(*main));
    QCOMPARE(messages.size(), 2); // the warning, then the refusal
    QVERIFY2(messages[1].startsWith(chosenFile + refusal), qPrintable(messages[1]));
    QVERIFY(main->state().SystemArray == before);
}

// Every record zeroed, the selector and description emptied, the panel groups hidden (one still
// shown would command address 0x00) and the overview removed; the files of user buttons,
// sequences and tuner presets, and FirstScanDone stay as they were.
void tst_MainOperations::factoryDefaultsClearsRecordsOnly()
{
    scanFourPanels();
    const QString configurations = main->state().configurationsPath();
    const QStringList files { "UsrButtonSetup.dat", "0_UserConfig.txt", "Tuner.dat" };
    for (const QString &name : files) {
        QFile file(configurations + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(name.toLatin1());
    }
    main->Factorydefaults1Click();

    QVERIFY(main->state().SystemArray == TSystemArray {});
    QCOMPARE(control<QComboBox>(main->views, "cbAddress")->count(), 0);
    QVERIFY(control<QLineEdit>(main->views, "edtUserDefName")->text().isEmpty());
    for (const QGroupBox *group :
        { control<QGroupBox>(main->views, "gbZel0"), control<QGroupBox>(main->views, "gbZel11"),
            control<QGroupBox>(main->views, "gbZel15"), control<QGroupBox>(main->views, "gbZel18") })
        QVERIFY(group->isHidden());
    QVERIFY(!main->overview->StatusShown);
    QVERIFY(main->state().FirstScanDone);
    for (const QString &name : files) {
        QFile file(configurations + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), name.toLatin1());
    }
}

QTEST_MAIN(tst_MainOperations)
#include "tst_mainoperations.moc"
