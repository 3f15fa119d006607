/*
 * Checks the scrolling list of status rows: which panels get a row, where the controls of a row
 * stand, what the displays show and what the row buttons open. The tests put panel and tuner
 * records into the fixture's state, call StatusScroll to build the rows, then find the controls by
 * object name under the scroll area's widget. Rows are built from the records as they are at that
 * moment; OppdaterScrollBox refreshes their displays and RemoveStatus takes them down before the
 * next build. The tuner windows are tested here too, as the rows' buttons open them.
 */
#include "client/uisupport/tag.h"
#include "client/widgets/sevensegment.h"
#include "tests/support/findcontrol.h"
#include "tests/support/widgetfixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestStatusOverview : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void rowsSitAtTheirPlaces_data();
    void rowsSitAtTheirPlaces();
    void onlyRoutersSwitchesAndTunersTakeRows();
    void tunerButtonsOnlyWithFewerThanFourTuners_data();
    void tunerButtonsOnlyWithFewerThanFourTuners();
    void displaysShowAndRefreshTheStatus_data();
    void displaysShowAndRefreshTheStatus();
    void teardownRemovesEveryRowBuilt();
    void selectPanelShowsThePanel();
    void tunerButtonOpensItsWindow();
    void tunerWindowClosesWithOrWithoutSaving();
    void tunerWindowRefreshShowsItsTunersStatus();
    void followsTheClientAreaSize();
    void scrollsToTheLastRowsBottom_data();
    void scrollsToTheLastRowsBottom();
    void rowsCarrySpokenNames();
    void pictureOfPanelAndOverview();

private:
    void buildFourPanels();
    QList<QWidget *> rowControls() const;

    std::unique_ptr<WidgetFixture> f;
};

// QTest calls this before each test function and again for each data row, so records and rows of
// one case cannot reach the next. The client area is shown because isVisible() is false for a
// child as long as its window is hidden.
void TestStatusOverview::init()
{
    f = std::make_unique<WidgetFixture>();
    f->clientArea.show();
}

void TestStatusOverview::cleanup()
{
    f.reset();
}

// Fills the common case: routers at 2 and 4, a switch at 3 and a tuner at 6, whose number 1
// belongs to TunerArray[0]. StatusScroll comes last because it builds the rows from the records
// set before it.
void TestStatusOverview::buildFourPanels()
{
    f->setPanel(2, Zel15, 3);
    f->setPanel(3, Zel18, 8);
    f->setPanel(4, Zel15, 5);
    f->setPanel(6, Zel11, 39, 1);
    f->state->AntallTunere = 1;
    f->state->TunerArray[0].Adresse = 6;
    f->listPanels();
    f->overview.StatusScroll();
}

QList<QWidget *> TestStatusOverview::rowControls() const
{
    // Direct children only: a control's own inner widgets would otherwise add to the row counts.
    return f->overview.scrollStatus->widget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
}

void TestStatusOverview::rowsSitAtTheirPlaces_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry"); // an empty size: sized to its text
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("tag");

    // Rows are 60 pixels high, so the display of row n stands at y = 10 + 60 * n: 10, 70, 130 and
    // 190 for the four panels here.
    QTest::newRow("router address label")
        << "lbl2Zel15_2" << QRect(50, 10, 0, 0) << "Zel15 @ address 0x02" << 0;
    QTest::newRow("router long name") << "lblZel15_2" << QRect(50, 25, 0, 0) << "Zelmora Radio Router" << 0;
    QTest::newRow("router display") << "ssZel15_2" << QRect(10, 10, 40, 60) << "3" << 0;
    QTest::newRow("router select") << "btnZel15_2" << QRect(54, 42, 75, 25) << "Select panel" << 2;
    QTest::newRow("switch row 1") << "ssZel18_3" << QRect(10, 70, 40, 60) << "8" << 0;
    QTest::newRow("switch long name")
        << "lblZel18_3" << QRect(50, 85, 0, 0) << "Zelmora 8 Port Auxiliary Switch" << 0;
    QTest::newRow("router row 2") << "btnZel15_4" << QRect(54, 162, 75, 25) << "Select panel" << 4;
    // The tuner's display has two digits and is 70 wide instead of 40, which moves its labels from
    // x = 50 to 80 and its select button from 54 to 84.
    QTest::newRow("tuner address label")
        << "lbl2Zel11_6" << QRect(80, 190, 0, 0) << "Zel11 @ address 0x06" << 0;
    QTest::newRow("tuner long name") << "lblZel11_6" << QRect(80, 205, 0, 0)
                                     << "Zelmora Feedline Extender/Tuner" << 0;
    // A tuner's status is shown in hex: 39 is 0x27.
    QTest::newRow("tuner display") << "ssZel11_6" << QRect(10, 190, 70, 60) << "27" << 0;
    QTest::newRow("tuner select") << "btnZel11_6" << QRect(84, 222, 75, 25) << "Select panel" << 6;
    // The select buttons carry the panel address as tag, this one the tuner number, here 1 for the
    // tuner at address 6.
    QTest::newRow("tuner button") << "btn2Zel11_6" << QRect(167, 222, 105, 25) << "Antenna tuner #1" << 1;
}

void TestStatusOverview::rowsSitAtTheirPlaces()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(int, tag);

    buildFourPanels();
    QCOMPARE(f->overview.Antall, 4);
    QVERIFY(f->overview.StatusShown);
    // Two labels, a display and a select button for each row, and the antenna tuner button as the
    // one extra control of the tuner row.
    QCOMPARE(rowControls().size(), 4 * 4 + 1);

    auto *control = f->overview.scrollStatus->widget()->findChild<QWidget *>(name);
    QVERIFY(control);
    QVERIFY(control->isVisible());
    QCOMPARE(control->pos(), geometry.topLeft());
    // A size of 0 x 0 in the table marks a label, whose size depends on the font; it is compared
    // with its own size hint further down.
    if (!geometry.size().isEmpty())
        QCOMPARE(control->size(), geometry.size());
    QCOMPARE(tagOf(control), tag);
    if (auto *label = qobject_cast<QLabel *>(control)) {
        QCOMPARE(label->text(), text);
        QCOMPARE(label->font().family(), "Comic Sans MS");
        QCOMPARE(label->font().pointSize(), 10);
        QCOMPARE(label->size(), label->sizeHint());
    } else if (auto *button = qobject_cast<QPushButton *>(control)) {
        QCOMPARE(button->text(), text);
    } else {
        // What is neither a label nor a push button has to be a display, as the cast gives null
        // for another type; the table may name only these three kinds.
        QCOMPARE(qobject_cast<SevenSegmentDisplay *>(control)->text(), text);
    }
}

void TestStatusOverview::onlyRoutersSwitchesAndTunersTakeRows()
{
    f->overview.StatusScroll(); // nothing in use
    QCOMPARE(f->overview.Antall, 0);
    QVERIFY(f->overview.StatusShown);
    QVERIFY(rowControls().isEmpty());
    f->overview.RemoveStatus();

    f->setPanel(0, Zel15);
    f->setPanel(3, Zel0);
    f->setPanel(4, Zel18);
    f->setPanel(5, QString());
    f->setPanel(6, QStringLiteral("Zel12"));
    f->setPanel(7, Zel15);
    f->overview.StatusScroll();

    QCOMPARE(f->overview.Antall, 3);
    QCOMPARE(rowControls().size(), 3 * 4);
    // Gives the top of a row from its display, which stands 10 pixels below it; -1 when there is
    // no such display, so a missing row fails the comparison instead of crashing.
    const auto rowTop = [this](const QString &name) {
        auto *display = f->overview.scrollStatus->widget()->findChild<QWidget *>(name);
        return display ? display->y() - 10 : -1;
    };
    // Rows close up over the gaps between addresses: 0, 4 and 7 get rows 0, 1 and 2.
    QCOMPARE(rowTop("ssZel15_0"), 0);
    QCOMPARE(rowTop("ssZel18_4"), 60);
    QCOMPARE(rowTop("ssZel15_7"), 120);
}

void TestStatusOverview::tunerButtonsOnlyWithFewerThanFourTuners_data()
{
    QTest::addColumn<int>("tuners");
    QTest::addColumn<bool>("withButtons");

    QTest::newRow("none numbered (configuration load)") << 0 << true;
    QTest::newRow("three") << 3 << true;
    QTest::newRow("four") << 4 << false;
    QTest::newRow("five") << 5 << false;
}

void TestStatusOverview::tunerButtonsOnlyWithFewerThanFourTuners()
{
    QFETCH(int, tuners);
    QFETCH(bool, withButtons);

    // The same three tuner panels stand in each case and only AntallTunere differs, so that count
    // and not the number of rows must decide. Object names hold the address in decimal: 0x11 gives
    // btn2Zel11_17.
    for (int n = 1; n <= 3; ++n)
        f->setPanel(0x10 + n, Zel11, 0, n);
    f->state->AntallTunere = tuners;
    f->overview.StatusScroll();

    for (int n = 1; n <= 3; ++n) {
        auto *button = f->overview.scrollStatus->widget()->findChild<QPushButton *>(
            QStringLiteral("btn2Zel11_%1").arg(0x10 + n));
        QCOMPARE(button != nullptr, withButtons);
        if (button)
            QCOMPARE(tagOf(button), n);
    }
}

void TestStatusOverview::displaysShowAndRefreshTheStatus_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("newStatus");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("refreshed");

    QTest::newRow("tuner hex") << 0x0A << "Zel11" << 39 << 10 << "ssZel11_10"
                               << "27"
                               << "0A";
    QTest::newRow("router decimal") << 0x7F << "Zel15" << 5 << 0 << "ssZel15_127"
                                    << "5"
                                    << "0";
    // The display holds the whole "12" although a switch row has room for one digit; text() gives
    // what was set, not what is lit.
    QTest::newRow("switch value wider than display") << 0x20 << "Zel18" << 2 << 12 << "ssZel18_32"
                                                     << "2"
                                                     << "12";
    QTest::newRow("address 0") << 0 << "Zel18" << 1 << 7 << "ssZel18_0"
                               << "1"
                               << "7";
}

void TestStatusOverview::displaysShowAndRefreshTheStatus()
{
    QFETCH(int, address);
    QFETCH(QString, model);
    QFETCH(int, status);
    QFETCH(int, newStatus);
    QFETCH(QString, displayName);
    QFETCH(QString, shown);
    QFETCH(QString, refreshed);

    TSystemRecord &record = f->setPanel(address, model, status, 1);
    f->overview.StatusScroll();
    auto *display = f->overview.scrollStatus->widget()->findChild<SevenSegmentDisplay *>(displayName);
    QVERIFY(display);
    QCOMPARE(display->text(), shown);

    record.Status = newStatus;
    f->overview.OppdaterScrollBox();
    // The pointer from before the refresh is used again: the refresh must change the display in
    // place and not rebuild the row.
    QCOMPARE(display->text(), refreshed);
}

void TestStatusOverview::teardownRemovesEveryRowBuilt()
{
    buildFourPanels();
    // The records are replaced before the screen is cleared, as a configuration load does.
    f->state->SystemArray = {};
    // The four rows remain from the old records. Address 2 was a router showing 3 and is now a
    // tuner with status 200, so a refresh that matched by address alone would write a tuner's
    // value into the router's display.
    f->setPanel(2, Zel11, 200, 1);
    f->setPanel(9, Zel18, 1);
    f->overview.OppdaterScrollBox(); // rows and records disagree: no row is touched wrongly
    auto *oldRouter = f->overview.scrollStatus->widget()->findChild<SevenSegmentDisplay *>("ssZel15_2");
    QVERIFY(oldRouter);
    QCOMPARE(oldRouter->text(), "3");

    // The rows have to be found without help from the records, which no longer name them. They
    // must also be gone on return: no event loop runs before the check, so deleteLater() alone
    // would not do.
    f->overview.RemoveStatus();
    QVERIFY(rowControls().isEmpty());
    QCOMPARE(f->overview.Antall, 0);
    QVERIFY(!f->overview.StatusShown);
    QVERIFY(f->messages.isEmpty());

    f->overview.StatusScroll(); // the next build starts again at row 0
    auto *tuner = f->overview.scrollStatus->widget()->findChild<QWidget *>("ssZel11_2");
    QVERIFY(tuner);
    QCOMPARE(tuner->pos(), QPoint(10, 10));
    QCOMPARE(f->overview.Antall, 2);
}

void TestStatusOverview::scrollsToTheLastRowsBottom_data()
{
    // The display of the fifth row starts at y = 10 + 4 * 60 = 250 and is 60 high. It ends at 310,
    // past the 300 that five rows of 60 give and past the 307 pixels of the scroll area.
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("rows");
    // Five rows end 10 px below the area's bottom edge, where a row count times 60 stops short.
    QTest::newRow("five routers") << Zel15 << 5;
    QTest::newRow("five tuners") << Zel11 << 5;
    QTest::newRow("nine switches") << Zel18 << 9;
}

// A screen reader, or a test, finds each row's controls by what they are for.
void TestStatusOverview::rowsCarrySpokenNames()
{
    buildFourPanels();
    QStringList names;
    // Labels have no spoken name and are skipped; a button or display without one shows up as an
    // entry missing from the list.
    for (const QWidget *control : rowControls()) {
        if (!control->accessibleName().isEmpty())
            names << control->accessibleName();
    }
    names.sort();
    QCOMPARE(names,
        QStringList({ "Antenna tuner #1 at 0x06", "Select panel Zel11 at 0x06", "Select panel Zel15 at 0x02",
            "Select panel Zel15 at 0x04", "Select panel Zel18 at 0x03", "Status of Zel11 at 0x06",
            "Status of Zel15 at 0x02", "Status of Zel15 at 0x04", "Status of Zel18 at 0x03" }));
}

void TestStatusOverview::scrollsToTheLastRowsBottom()
{
    QFETCH(QString, model);
    QFETCH(int, rows);
    for (int address = 1; address <= rows; ++address)
        f->setPanel(address, model, 1, model == Zel11 ? address : 0);
    f->overview.StatusScroll();

    QScrollArea *area = f->overview.scrollStatus;
    auto *lastDisplay = area->widget()->findChild<QWidget *>(QStringLiteral("ss%1_%2").arg(model).arg(rows));
    QVERIFY(lastDisplay);
    // The bar gets its range only when the scroll area has been laid out, which may take a turn of
    // the event loop; hence the wait before the bar is moved.
    QScrollBar *bar = area->verticalScrollBar();
    // Scrolled to the end, the last display shows whole, and so do the last row's buttons.
    QTRY_VERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());
    const QRect viewport = area->viewport()->rect();
    const QString lastRow = QStringLiteral("_%1").arg(rows);
    for (QWidget *control : area->widget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!control->objectName().endsWith(lastRow))
            continue;
        const QRect shown(control->mapTo(area->viewport(), QPoint(0, 0)), control->size());
        QVERIFY2(viewport.contains(shown),
            qPrintable(QStringLiteral("%1 at %2..%3, the view ends at %4")
                           .arg(control->objectName())
                           .arg(shown.top())
                           .arg(shown.bottom())
                           .arg(viewport.bottom())));
    }
}

void TestStatusOverview::selectPanelShowsThePanel()
{
    buildFourPanels();
    auto *select = f->overview.scrollStatus->widget()->findChild<QPushButton *>("btnZel18_3");
    QVERIFY(select);
    QTest::mouseClick(select, Qt::LeftButton);

    QCOMPARE(control<QComboBox>(&f->views, "cbAddress")->currentText(), "0x03");
    QVERIFY(control<QGroupBox>(&f->views, "gbZel18")->isVisible());
    QCOMPARE(control<QGroupBox>(&f->views, "gbZel18")->title(), "Zel18 @ address 0x03");
    QCOMPARE(control<SevenSegmentDisplay>(&f->views, "ssZel18")->text(), "8");
}

void TestStatusOverview::tunerButtonOpensItsWindow()
{
    f->setPanel(6, Zel11, 39, 1);
    f->setPanel(8, Zel11, 255, 2);
    // With 3 the rows still get their tuner buttons, and tag 3 below is a tuner number for which
    // neither window may open.
    f->state->AntallTunere = 3;
    f->state->TunerArray[0].Adresse = 6;
    f->state->TunerArray[1].Adresse = 8;
    f->overview.StatusScroll();

    QPushButton tuner3;
    setTag(&tuner3, 3);
    f->overview.btnTunerClick(&tuner3);
    // Tag 1 would be a valid tuner, but the sender is a label: only push buttons are obeyed.
    QLabel notAPushButton;
    setTag(&notAPushButton, 1);
    f->overview.btnTunerClick(&notAPushButton);
    QVERIFY(!f->tuner1.isVisible());
    QVERIFY(!f->tuner2.isVisible());

    QTest::mouseClick(
        f->overview.scrollStatus->widget()->findChild<QPushButton *>("btn2Zel11_8"), Qt::LeftButton);
    QVERIFY(f->tuner2.isVisible());
    QVERIFY(f->tuner2.TunerShown);
    QVERIFY(!f->tuner1.TunerShown);
    QCOMPARE(f->tuner2.windowTitle(), "Antenna tuner");
    QCOMPARE(f->tuner2.size(), QSize(480, 310));
    QCOMPARE(f->tuner2.gbZel11->title(), "Zel11 @ 0x08");
    QCOMPARE(f->tuner2.lblZel11->text(), Zel11Navn);
    QCOMPARE(f->tuner2.display()->text(), "FF");

    // The window serves the address of its tuner record, whichever row was clicked.
    f->state->TunerArray[0].Adresse = 8;
    QTest::mouseClick(
        f->overview.scrollStatus->widget()->findChild<QPushButton *>("btn2Zel11_6"), Qt::LeftButton);
    QVERIFY(f->tuner1.isVisible());
    QCOMPARE(f->tuner1.gbZel11->title(), "Zel11 @ 0x08");

    // A tuner record from a file may name an address without a panel record.
    f->state->TunerArray[0].Adresse = 300;
    // 300 is 0x12C. With no panel record there is no model name, so the title starts with the
    // blank that would follow it.
    f->tuner1.openTuner();
    QCOMPARE(f->tuner1.gbZel11->title(), " @ 0x12C");
}

void TestStatusOverview::tunerWindowClosesWithOrWithoutSaving()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The tuner file goes into a temporary folder, which is removed with its contents when the
    // test ends.
    f->state->InstalledPath = folder.path() + QLatin1Char('/');
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("Configurations")));
    const QString tunerFile = f->state->configurationsPath() + QStringLiteral("Tuner.dat");

    f->tuner1.openTuner();
    QVERIFY(f->tuner1.close()); // the close box: hidden, nothing saved
    QVERIFY(!f->tuner1.isVisible());
    QVERIFY(!f->tuner1.TunerShown);
    QVERIFY(!QFile::exists(tunerFile));

    f->tuner2.openTuner();
    // Changed after the window was opened, so the saved file shows whether the state at closing is
    // written. Tuner 2 has index 1.
    f->state->TunerArray[1].Buttons[4].Verdi = 39;
    QTest::mouseClick(f->tuner2.btnClose, Qt::LeftButton);
    QVERIFY(!f->tuner2.isVisible());
    QVERIFY(!f->tuner2.TunerShown);
    QFile saved(tunerFile);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.size(), TunerFileSize);
    TTunerArray reloaded {};
    loadTunerFile(reloaded, tunerFile);
    QCOMPARE(reloaded[1].Buttons[4].Verdi, 39);
}

void TestStatusOverview::tunerWindowRefreshShowsItsTunersStatus()
{
    f->setPanel(0, Zel11, 0x11, 1); // address 0 is not visited
    f->setPanel(5, Zel11, 0x55, 1);
    f->setPanel(9, Zel11, 0x99, 1); // the highest address of tuner 1 wins
    f->setPanel(12, Zel11, 0xCC, 2);
    // Address 20 would beat 12 as the highest address of tuner 2, but its record is not in use;
    // counting it would show EE.
    f->state->SystemArray[20] = f->state->SystemArray[12]; // not in use
    f->state->SystemArray[20].I_bruk = false;
    f->state->SystemArray[20].Status = 0xEE;

    f->tuner1.OppdaterTuner();
    f->tuner2.OppdaterTuner();
    QCOMPARE(f->tuner1.display()->text(), "99");
    QCOMPARE(f->tuner2.display()->text(), "CC");
}

void TestStatusOverview::followsTheClientAreaSize()
{
    // The area keeps its width of 326 and its distances of 9 to the right and 40 to the bottom
    // edge. From 938 x 501 to 1100 x 600, x grows by 162 to 765 and the height by 99 to 406.
    QCOMPARE(f->overview.scrollStatus->geometry(), QRect(603, 154, 326, 307));
    f->clientArea.resize(1100, 600);
    QCOMPARE(f->overview.scrollStatus->geometry(), QRect(765, 154, 326, 406));
    f->clientArea.resize(938, 501);
    QCOMPARE(f->overview.scrollStatus->geometry(), QRect(603, 154, 326, 307));
}

void TestStatusOverview::pictureOfPanelAndOverview()
{
    // A look by eye: a router shown with its captions and an overview of six rows (it scrolls).
    TSystemRecord &router = f->setPanel(2, Zel15, 3);
    for (int i = 0; i < 8; ++i)
        router.BtnTxt[i].setText(QStringLiteral("Antenna %1").arg(QChar(u'A' + i)));
    f->setPanel(3, Zel18, 8);
    f->setPanel(4, Zel15, 5);
    f->setPanel(6, Zel11, 39, 1);
    f->setPanel(7, Zel11, 200, 2);
    f->setPanel(9, Zel18, 1, 0, false); // never answered: a dash, not the 1 the record holds
    f->state->AntallTunere = 2;
    f->state->TunerArray[0].Adresse = 6;
    f->listPanels();
    f->views.VisPanel(2);
    f->views.OppdaterPanel(2);
    f->overview.StatusScroll();

    QVERIFY(f->clientArea.grab().save(picturePath(QStringLiteral("panelviews.png"))));
    QCOMPARE(f->overview.scrollStatus->widget()->findChild<SevenSegmentDisplay *>("ssZel18_9")->shownDigits(),
        "-");
    f->views.VisPanel(6);
    f->views.OppdaterPanel(6);
    QVERIFY(
        control<QGroupBox>(&f->views, "gbZel11")->grab().save(picturePath(QStringLiteral("tunergroup.png"))));
    f->overview.btnTunerClick(f->overview.scrollStatus->widget()->findChild<QPushButton *>("btn2Zel11_6"));
    QVERIFY(f->tuner1.grab().save(picturePath(QStringLiteral("tunerwindow-from-overview.png"))));
    // Six rows end at y = 10 + 6 * 60 = 370, more than the area's height of 307, so there must be
    // something to scroll.
    QVERIFY(f->overview.scrollStatus->verticalScrollBar()->maximum() > 0);
}

QTEST_MAIN(TestStatusOverview)
#include "tst_statusoverview.moc"
