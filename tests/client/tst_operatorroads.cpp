/*
 * Runs client windows against a simulated panel bus and a headless server, and checks that a click
 * in one window changes the panel, the window's own records and the other windows. Commands go
 * from a window through the server to the simulator, and the replies come back the same way, so
 * results are polled with a time limit. Qt Test calls init() and cleanup() around each test
 * function, so each one starts from the settings in Panels with new processes. openSeat() needs
 * the server that init() started, and choose() needs a seat that has been scanned.
 */
#include "tests/support/findcontrol.h"
#include "tests/support/mainwindowtesting.h"
#include "tests/support/programlauncher.h"

#include "client/u_frmConfigButtons.h"
#include "client/u_frmMain.h"
#include "client/u_frmSaveConfig.h"
#include "client/u_frmTCPIP.h"
#include "client/u_frmTuner.h"
#include "client/uisupport/dialogs.h"
#include "client/widgets/panelbuttons.h"
#include "client/widgets/panelviews.h"
#include "client/widgets/sevensegment.h"
#include "client/widgets/statusoverview.h"
#include "common/settingspath.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

// A router at 0x02, a switch at 0x03, a tuner at 0x06 set to 39.
const QString Panels = QStringLiteral("0x02:Zel15:3,0x03:Zel18:1,0x06:Zel11:39");

QString overviewDisplay(const TfrmMain &main, const QString &name)
{
    // findChild searches the whole overview below the scroll area. A display that was never built
    // gives the text "<missing>", so the caller's comparison fails with a readable value instead
    // of following a null pointer.
    const auto *display = main.overview->scrollStatus->widget()->findChild<SevenSegmentDisplay *>(name);
    return display ? display->text() : QStringLiteral("<missing>");
}

} // namespace

// The operator's roads through the real programs: ZelBusSim behind ZelServer --headless, and
// client windows in this process, each in a folder of its own.
class tst_OperatorRoads : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void routerButtonReachesThePanelAndEverySeat();
    void tunerPresetRecallSetsTheTuner();
    void recordedSequenceRestoresThePanels();

private:
    std::unique_ptr<TfrmMain> openSeat();
    void choose(TfrmMain &main, const QString &address);

    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<SimulatorProcess> simulator;
    std::unique_ptr<HeadlessServer> server;
    // Keeps each seat's folder on disk until cleanup(), after the windows, which are locals of the
    // test functions, have been destroyed.
    QList<std::shared_ptr<QTemporaryDir>> seatFolders;
};

void tst_OperatorRoads::init()
{
    // No test here expects a message, so one that reaches this hook fails the running test with
    // its text.
    Dialogs::setMessageFunction([](QWidget *, const QString &text) { QFAIL(qPrintable(text)); });
    folder = std::make_unique<QTemporaryDir>();
    simulator = std::make_unique<SimulatorProcess>();
    QVERIFY(simulator->start({ QStringLiteral("--panels"), Panels }));
    server = std::make_unique<HeadlessServer>(folder->path());
    // The simulator has to be running first, because its terminal path is the server's device
    // argument.
    QVERIFY(server->start({ QStringLiteral("--device"), simulator->terminalPath(), QStringLiteral("--start"),
        QStringLiteral("--probe") }));
    QVERIFY(server->waitForLog(QRegularExpression(QStringLiteral("#Zelmora"))));
}

void tst_OperatorRoads::cleanup()
{
    seatFolders.clear();
    // The server goes before the simulator, so it never runs on a terminal whose other end has
    // gone.
    server.reset();
    simulator.reset();
    Dialogs::setMessageFunction({});
}

// A client window connected to the bridge and scanned.
std::unique_ptr<TfrmMain> tst_OperatorRoads::openSeat()
{
    auto seatFolder = std::make_shared<QTemporaryDir>();
    seatFolders << seatFolder;
    {
        // The inner block destroys the QSettings object, which writes the ini file before the
        // window is built on the same folder.
        QSettings ini(clientIniPath(seatFolder->path()), QSettings::IniFormat);
        ini.setValue(QStringLiteral("TCPIP/ReplyTimeout"), 10000);
    }
    auto main = std::make_unique<TfrmMain>(seatFolder->path());
    main->show();
    // The port is asked of the running server, so no fixed number has to be free.
    main->frmTCPIP->lePort->setText(QString::number(server->listeningPort()));
    QTest::mouseClick(main->btnConn_DisConn, Qt::LeftButton);
    // Returns null when the connection does not come up in time, as the last line does when the
    // scan did not finish; callers verify the pointer before using it.
    if (!QTest::qWaitFor([&] { return main->channel().StrengMottatt; }, ProgramLauncher::StartTimeoutMs))
        return nullptr;
    clickAndSettle(*main, main->btnScan);
    return main->state().FirstScanDone ? std::move(main) : nullptr;
}

void tst_OperatorRoads::choose(TfrmMain &main, const QString &address)
{
    QComboBox *selector = control<QComboBox>(main.views, "cbAddress");
    const int item = selector->findText(address);
    QVERIFY(item >= 0);
    selector->setCurrentIndex(item);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user,
    // so it is emitted here to stand for one.
    Q_EMIT selector->activated(item);
}

// Router button 5 in one seat: the simulated router answers with 5, and the bridge hands that
// reply to the other seat too, whose group and overview follow without a rescan.
void tst_OperatorRoads::routerButtonReachesThePanelAndEverySeat()
{
    auto operatorA = openSeat();
    QVERIFY(operatorA);
    auto operatorB = openSeat();
    QVERIFY(operatorB);
    choose(*operatorA, QStringLiteral("0x02"));
    choose(*operatorB, QStringLiteral("0x02"));
    // The starting value from Panels: the 5 expected further down can then only come from the
    // click.
    QCOMPARE(overviewDisplay(*operatorB, QStringLiteral("ssZel15_2")), QStringLiteral("3"));

    QTest::mouseClick(
        control<QLabel>(operatorA->views, "lblZel15Nr5"), Qt::LeftButton); // the number label: no press
    QTRY_VERIFY_WITH_TIMEOUT(
        control<QToolButton>(operatorA->views, "sbZel15_5")->isChecked(), 10000); // pressed by the reply
    QCOMPARE(overviewDisplay(*operatorA, QStringLiteral("ssZel15_2")), QStringLiteral("5"));

    // The reply reaches this seat in its own time, so its record is polled first and its widgets
    // are compared after that.
    QTRY_COMPARE_WITH_TIMEOUT(operatorB->state().SystemArray[2].Status, 5, 10000);
    QVERIFY(control<QToolButton>(operatorB->views, "sbZel15_5")->isChecked());
    QCOMPARE(control<SevenSegmentDisplay>(operatorB->views, "ssZel15")->text(), QStringLiteral("5"));
    QCOMPARE(overviewDisplay(*operatorB, QStringLiteral("ssZel15_2")), QStringLiteral("5"));

    // A fresh seat's scan reads the panel's own state.
    auto operatorC = openSeat();
    QVERIFY(operatorC);
    QCOMPARE(operatorC->state().SystemArray[2].Status, 5);
}

void tst_OperatorRoads::tunerPresetRecallSetsTheTuner()
{
    auto main = openSeat();
    QVERIFY(main);
    TTunerRecord &tuner = main->state().TunerArray[0];
    QCOMPARE(tuner.Adresse, 6);
    // Index 25 is the 26th preset. 200 differs from the starting 39 and is C8 in hexadecimal, the
    // form the displays show.
    tuner.Buttons[25].Verdi = 200;
    tuner.Buttons[25].Tekst.setText(QStringLiteral("40m\nSSB"));

    main->frmTuner1->openTuner();
    QTest::mouseClick(main->frmTuner1->btn[25], Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(main->state().SystemArray[6].Status, 200, 10000);
    QCOMPARE(main->frmTuner1->display()->text(), QStringLiteral("C8"));
    QTRY_COMPARE(overviewDisplay(*main, QStringLiteral("ssZel11_6")), QStringLiteral("C8"));
    QVERIFY(main->frmTuner1->grab().save(QCoreApplication::applicationDirPath() + "/tuner-recalled.png"));

    // The preset was edited only in the first window's memory and this seat has a folder of its
    // own, so its 200 must have been read through the bridge.
    auto check = openSeat();
    QVERIFY(check);
    QCOMPARE(check->state().SystemArray[6].Status, 200);
}

// "Use config" records where every panel stands; after the panels are changed, the user button
// puts them back.
void tst_OperatorRoads::recordedSequenceRestoresThePanels()
{
    auto main = openSeat();
    QVERIFY(main);
    TfrmConfigButtons &editor = *main->frmConfigButtons;
    // Queued before the editor opens: the timer fires once an event loop runs, so the clicks
    // happen while the call below is still waiting for the editor.
    QTimer::singleShot(0, &editor, [&editor] {
        editor.leButtonText->setText(QStringLiteral("Morning"));
        QTest::mouseClick(editor.btnCurrConfig, Qt::LeftButton);
        editor.grab().save(QCoreApplication::applicationDirPath() + "/config-editor-recorded.png");
        QTest::mouseClick(editor.btnSaveCommand, Qt::LeftButton);
    });
    main->Configusernamesandbuttons1Click();
    QVERIFY(main->state().UsrButtons[0].InUse);
    QVERIFY(main->btnUsrConf[0]->isVisible());
    QCOMPARE(main->btnUsrConf[0]->text(), QStringLiteral("Morning"));

    // The save window lists the simulator's panels.
    QTimer::singleShot(0, main->frmSaveConfig, [this, &main] {
        main->frmSaveConfig->grab().save(
            QCoreApplication::applicationDirPath() + "/save-config-simulator.png");
        QVERIFY(main->frmSaveConfig->memArray->toPlainText().contains(QStringLiteral("Addrese: 0x06")));
        // Closes the window so that the call that opened it can return.
        main->frmSaveConfig->reject();
    });
    main->Saveconfiguration1Click();

    choose(*main, QStringLiteral("0x02"));
    QTest::mouseClick(control<QToolButton>(main->views, "sbZel15_7"), Qt::LeftButton);
    choose(*main, QStringLiteral("0x03"));
    QTest::mouseClick(control<QToolButton>(main->views, "sbZel18_8"), Qt::LeftButton);
    // Both changes must have arrived before the replay. Otherwise the waits for 3 and 1 below
    // could pass on the values the panels started with.
    QTRY_COMPARE_WITH_TIMEOUT(main->state().SystemArray[3].Status, 8, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(main->state().SystemArray[2].Status, 7, 10000);

    QTest::mouseClick(main->btnUsrConf[0], Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(main->state().SystemArray[2].Status, 3, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(main->state().SystemArray[3].Status, 1, 10000);
    // The tuner was not moved in between, so this checks that the replay leaves it at 39.
    QTRY_COMPARE_WITH_TIMEOUT(main->state().SystemArray[6].Status, 39, 10000);
}

// The Q_OBJECT class is defined in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(tst_OperatorRoads)
#include "tst_operatorroads.moc"
