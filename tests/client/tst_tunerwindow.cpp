#include "client/records/tunerrecords.h"
#include "client/uisupport/tag.h"
#include "client/widgets/sevensegment.h"
#include "tests/support/fakebridgeserver.h"
#include "tests/support/widgetfixture.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

// The tuner preset windows: the 48 presets, their recall, the preset menu and "Close".
class TestTunerWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void presetsSitInTheirGrid_data();
    void presetsSitInTheirGrid();
    void recallMarksShowsAndSendsThePreset();
    void eachWindowRecallsItsOwnTuner();
    void arrowsMoveTheFocusAndOnlySpaceOrEnterRecalls();
    void refusedRecallMarksNothing();
    void rightPressPopsTheMenuAndRecallsNothing();
    void buttonTextKeepsElevenCharacters_data();
    void buttonTextKeepsElevenCharacters();
    void bothWindowsShareThePresetLastRightPressed();
    void setValueSurvivesOnlyClose();
    void failedSaveIsReportedAndTheWindowStays();
    void pictureOfRenamedPresets();

private:
    void rightPress(TfrmTuner &window, int preset, int mouseY = 10);
    // The set commands the bridge has received once there are `count` (or it waited in vain).
    QStringList sentLines(int count);

    std::unique_ptr<FakeBridgeServer> bridge;
    std::unique_ptr<WidgetFixture> f;
    QTemporaryDir folder;
};

void TestTunerWindow::init()
{
    f = std::make_unique<WidgetFixture>();
    f->setPanel(6, Zel11, 0x20, 1);
    f->setPanel(8, Zel11, 0x30, 2);
    f->state->TunerArray[0].Adresse = 6;
    f->state->TunerArray[1].Adresse = 8;
    for (int i = 0; i < TfrmTuner::PresetCount; ++i) {
        f->state->TunerArray[0].Buttons[i].Verdi = i + 10;
        f->state->TunerArray[1].Buttons[i].Verdi = 200 + i;
    }
    QVERIFY(folder.isValid());
    f->state->InstalledPath = folder.path() + QLatin1Char('/');
    QDir(folder.path()).mkpath(QStringLiteral("Configurations"));
    // The windows recall through the session, which sends to this bridge.
    bridge = std::make_unique<FakeBridgeServer>();
    f->session.channel().connectToServer(QStringLiteral("127.0.0.1"), QString::number(bridge->port()));
    QTRY_VERIFY(bridge->hasClient() && f->session.channel().isConnected());
    f->clientArea.show();
}

void TestTunerWindow::cleanup()
{
    f.reset();
    bridge.reset();
    QFile::remove(folder.filePath(QStringLiteral("Configurations/Tuner.dat")));
}

void TestTunerWindow::rightPress(TfrmTuner &window, int preset, int mouseY)
{
    QTest::mousePress(window.btn[preset - 1], Qt::RightButton, {}, QPoint(20, mouseY));
}

QStringList TestTunerWindow::sentLines(int count)
{
    // A wait that runs out is not a failure here: the caller compares the lines.
    (void)QTest::qWaitFor([&] { return bridge->received.size() >= count; }, 5000);
    return bridge->lineTexts();
}

void TestTunerWindow::presetsSitInTheirGrid_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<QPoint>("place");
    QTest::newRow("1") << 1 << QPoint(3, 3);
    QTest::newRow("2") << 2 << QPoint(102, 3);
    QTest::newRow("3") << 3 << QPoint(200, 3);
    QTest::newRow("4") << 4 << QPoint(3, 68);
    QTest::newRow("26") << 26 << QPoint(102, 3 + 65 * 8);
    QTest::newRow("48") << 48 << QPoint(200, 978);
}

void TestTunerWindow::presetsSitInTheirGrid()
{
    QFETCH(int, n);
    QFETCH(QPoint, place);
    auto *button = f->tuner1.ScrollBox1->widget()->findChild<QToolButton *>(QStringLiteral("btn%1").arg(n));
    QVERIFY(button);
    QCOMPARE(button, f->tuner1.btn[n - 1]);
    QCOMPARE(button->geometry(), QRect(place, QSize(95, 59)));
    QCOMPARE(tagOf(button), n);
    QCOMPARE(f->tuner1.presetButtons->button(n), button);
    QVERIFY(f->tuner1.presetButtons->exclusive());
    QCOMPARE(f->tuner1.presetButtons->checkedButton(), nullptr);
    // The area scrolls down to the last row.
    QVERIFY(f->tuner1.ScrollBox1->widget()->minimumHeight() >= 978 + 59);
}

void TestTunerWindow::recallMarksShowsAndSendsThePreset()
{
    f->tuner1.openTuner();

    QTest::mouseClick(f->tuner1.btn[25], Qt::LeftButton);
    QCOMPARE(f->tuner1.display()->text(), "20"); // the tuner's last answer, until it answers this
    QCOMPARE(sentLines(1), QStringList { "#0x06 Set X:1=35" });
    QCOMPARE(f->tuner1.presetButtons->checkedButton(), f->tuner1.btn[25]);
    for (int i = 0; i < TfrmTuner::PresetCount; ++i) {
        const QColor colour = f->tuner1.btn[i]->palette().color(QPalette::ButtonText);
        QCOMPARE(colour, i == 25 ? TfrmTuner::Nede() : TfrmTuner::Oppe());
    }
    // The record and the display wait for the panel's reply.
    QCOMPARE(f->state->SystemArray[6].Status, 0x20);
    f->state->SystemArray[6].Status = 39;
    f->tuner1.OppdaterTuner();
    QCOMPARE(f->tuner1.display()->text(), "27");

    // The pressed preset again: pressed still, and sent again. Another one takes the red.
    QTest::mouseClick(f->tuner1.btn[25], Qt::LeftButton);
    QTest::mouseClick(f->tuner1.btn[44], Qt::LeftButton);
    QCOMPARE(sentLines(3), QStringList({ "#0x06 Set X:1=35", "#0x06 Set X:1=35", "#0x06 Set X:1=54" }));
    QCOMPARE(f->tuner1.presetButtons->checkedButton(), f->tuner1.btn[44]);
    QCOMPARE(f->tuner1.btn[25]->palette().color(QPalette::ButtonText), TfrmTuner::Oppe());
    QCOMPARE(f->tuner1.btn[44]->palette().color(QPalette::ButtonText), TfrmTuner::Nede());
    QVERIFY(f->messages.isEmpty());
}

// Each window recalls from its own tuner record to its own panel; the tuner setting the main
// window's steps start from follows only the recall of the tuner whose panel it shows.
void TestTunerWindow::eachWindowRecallsItsOwnTuner()
{
    f->listPanels();
    f->views.showPanel(6);
    f->selection.setZel11APos(0);
    f->tuner1.btnxClick(1);
    QCOMPARE(f->selection.Zel11APos(), 10);
    f->tuner2.btnxClick(1);
    QCOMPARE(f->selection.Zel11APos(), 10);
    QCOMPARE(sentLines(2), QStringList({ "#0x06 Set X:1=10", "#0x08 Set X:1=200" }));
}

// The recalls after the arrows are the marker: had an arrow recalled, its preset would come first.
void TestTunerWindow::arrowsMoveTheFocusAndOnlySpaceOrEnterRecalls()
{
    f->tuner1.openTuner();
    QVERIFY(QTest::qWaitForWindowActive(&f->tuner1));
    f->tuner1.btn[9]->setChecked(true);
    f->tuner1.btn[9]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f->tuner1.btn[9], Qt::Key_Right);
    QTest::keyClick(f->tuner1.btn[10], Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), f->tuner1.btn[11]);
    QTest::keyClick(f->tuner1.btn[11], Qt::Key_Space);
    QTest::keyClick(f->tuner1.btn[11], Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f->tuner1.btn[12]);
    QTest::keyClick(f->tuner1.btn[12], Qt::Key_Enter);
    QCOMPARE(sentLines(2), QStringList({ "#0x06 Set X:1=21", "#0x06 Set X:1=22" }));
    QVERIFY(highlightPixels(f->tuner1.btn[12]) > 0); // the focus frame
    QCOMPARE(highlightPixels(f->tuner1.btn[13]), 0);
    QVERIFY(f->tuner1.grab().save(picturePath(QStringLiteral("tunerwindow-focus.png"))));
}

// A recall the session refused (a preset that holds no setting) is said in the session's words,
// sends nothing, presses no preset and leaves the display as it was. The next recall is the marker.
void TestTunerWindow::refusedRecallMarksNothing()
{
    f->state->TunerArray[0].Buttons[3] = defaultTunerPreset();
    f->tuner1.openTuner();
    const QString shown = f->tuner1.display()->text();
    QTest::mouseClick(f->tuner1.btn[3], Qt::LeftButton);
    QCOMPARE(f->tuner1.presetButtons->checkedButton(), nullptr);
    QCOMPARE(f->tuner1.display()->text(), shown);
    QCOMPARE(f->tuner1.btn[3]->palette().color(QPalette::ButtonText), TfrmTuner::Oppe());
    QCOMPARE(f->messages, QStringList { "Preset 4 of tuner 1 holds no setting: nothing was sent." });
    f->tuner1.btnxClick(5);
    QCOMPARE(sentLines(1), QStringList { "#0x06 Set X:1=14" });
}

void TestTunerWindow::rightPressPopsTheMenuAndRecallsNothing()
{
    f->tuner1.openTuner();
    rightPress(f->tuner1, 5, 10);
    QCOMPARE(f->state->KnappNr, 5);
    QCOMPARE(f->tuner1.presetButtons->checkedButton(), nullptr);
    QTRY_VERIFY(f->tuner1.pumBtn->isVisible());
    f->tuner1.pumBtn->hide();

    // Window edge + the button's place in the scroll box + half its width (47.5 gives 48), and
    // its height + the mouse's height in it below its top.
    const QPoint window = f->tuner1.frameGeometry().topLeft();
    QCOMPARE(f->tuner1.presetMenuPoint(5, 10), window + QPoint(102 + 48, 68 + 59 + 10));
    f->tuner1.ScrollBox1->ensureWidgetVisible(f->tuner1.btn[47]);
    const QPoint placed = f->tuner1.btn[47]->mapTo(f->tuner1.ScrollBox1->viewport(), QPoint(0, 0));
    QVERIFY(placed.y() < 978); // scrolled
    QCOMPARE(f->tuner1.presetMenuPoint(48, 0), window + placed + QPoint(48, 59));

    // Nothing was sent before this marker recall.
    f->tuner1.btnxClick(1);
    QCOMPARE(sentLines(1), QStringList { "#0x06 Set X:1=10" });
}

void TestTunerWindow::buttonTextKeepsElevenCharacters_data()
{
    QTest::addColumn<QString>("line1");
    QTest::addColumn<QString>("line2");
    QTest::addColumn<QString>("kept");
    QTest::newRow("two lines") << "40m"
                               << "SSB"
                               << "40m\nSSB";
    QTest::newRow("seven leave three") << "1234567"
                                       << "ABCDE"
                                       << "1234567\nABC";
    QTest::newRow("eleven leave none") << "12345678901"
                                       << "SSB"
                                       << "12345678901";
    QTest::newRow("both empty") << ""
                                << ""
                                << "\n";
    // An operator's "&" is shown, never made a shortcut that would steal a key of the window.
    QTest::newRow("ampersands shown as written") << "R&D"
                                                 << "A&B"
                                                 << "R&D\nA&B";
}

void TestTunerWindow::buttonTextKeepsElevenCharacters()
{
    QFETCH(QString, line1);
    QFETCH(QString, line2);
    QFETCH(QString, kept);
    f->tuner1.openTuner();
    rightPress(f->tuner1, 12);
    f->tuner1.pumBtn->hide();
    f->tuner1.leLine1->setText(QStringLiteral("old"));
    f->tuner1.Configbutton1->trigger();
    QVERIFY(f->tuner1.leLine1->isVisible());
    QVERIFY(f->tuner1.leLine2->isVisible());
    QVERIFY(f->tuner1.btnSave->isVisible());
    QVERIFY(f->tuner1.leLine1->text().isEmpty());

    QTest::keyClicks(f->tuner1.leLine1, line1);
    QTest::keyClicks(f->tuner1.leLine2, line2);
    QTest::mouseClick(f->tuner1.btnSave, Qt::LeftButton);
    QCOMPARE(f->state->TunerArray[0].Buttons[11].Tekst.text(), kept);
    QCOMPARE(f->tuner1.btn[11]->text().replace(QStringLiteral("&&"), QStringLiteral("&")), kept);
    QVERIFY(QKeySequence::mnemonic(f->tuner1.btn[11]->text()).isEmpty());
    QVERIFY(!f->tuner1.leLine1->isVisible());
    QVERIFY(!f->tuner1.leLine2->isVisible());
    QVERIFY(!f->tuner1.btnSave->isVisible());
}

void TestTunerWindow::bothWindowsShareThePresetLastRightPressed()
{
    f->tuner1.openTuner();
    f->tuner2.openTuner();
    rightPress(f->tuner1, 3);
    f->tuner1.pumBtn->hide();
    f->tuner1.Configbutton1->trigger();
    rightPress(f->tuner2, 9);
    f->tuner2.pumBtn->hide();

    f->tuner1.leLine1->setText(QStringLiteral("80m"));
    QTest::mouseClick(f->tuner1.btnSave, Qt::LeftButton);
    QCOMPARE(f->state->TunerArray[0].Buttons[8].Tekst.text(), "80m\n");
    QCOMPARE(f->state->TunerArray[0].Buttons[2].Tekst.text(), "");
    QCOMPARE(f->state->TunerArray[1].Buttons[8].Tekst.text(), "");
}

void TestTunerWindow::setValueSurvivesOnlyClose()
{
    const QString tunerFile = f->state->configurationsPath() + QStringLiteral("Tuner.dat");
    f->state->SystemArray[6].Status = 123;
    f->tuner1.openTuner();
    rightPress(f->tuner1, 7);
    f->tuner1.pumBtn->hide();
    f->tuner1.Savenewvalue1->trigger();
    QCOMPARE(f->state->TunerArray[0].Buttons[6].Verdi, 123);
    QCOMPARE(f->tuner1.btn[6]->text(), ""); // the caption stays

    QVERIFY(f->tuner1.close()); // the close box saves nothing
    QVERIFY(!QFile::exists(tunerFile));

    f->tuner1.openTuner();
    QTest::mouseClick(f->tuner1.btnClose, Qt::LeftButton);
    QVERIFY(!f->tuner1.isVisible());
    TTunerArray restarted {};
    loadTunerFile(restarted, tunerFile);
    QCOMPARE(restarted[0].Buttons[6].Verdi, 123);
    QVERIFY(f->messages.isEmpty());
}

void TestTunerWindow::failedSaveIsReportedAndTheWindowStays()
{
    f->state->InstalledPath = folder.filePath(QStringLiteral("missing/"));
    f->tuner2.openTuner();
    QTest::mouseClick(f->tuner2.btnClose, Qt::LeftButton);
    QCOMPARE(f->messages.size(), 1);
    QVERIFY2(f->messages.first().startsWith(QStringLiteral("The tuner presets could not be saved")),
        qPrintable(f->messages.first()));
    QVERIFY(f->tuner2.isVisible());
    QVERIFY(f->tuner2.TunerShown);
}

// For a look by eye: two-line captions, the recalled preset in red, the pressed one down.
void TestTunerWindow::pictureOfRenamedPresets()
{
    const char *captions[] = { "160m\nCW", "80m\nSSB", "40m\nFT8", "30m", "20m\nSSB", "17m\nCW" };
    for (int i = 0; i < 6; ++i)
        f->state->TunerArray[0].Buttons[i].Tekst.setText(QString::fromLatin1(captions[i]));
    f->tuner1.openTuner();
    f->tuner1.btnxClick(5);
    const QString path = picturePath(QStringLiteral("tunerwindow.png"));
    QVERIFY(f->tuner1.grab().save(path));
    QCOMPARE(f->tuner1.btn[4]->text(), "20m\nSSB");
}

QTEST_MAIN(TestTunerWindow)
#include "tst_tunerwindow.moc"
