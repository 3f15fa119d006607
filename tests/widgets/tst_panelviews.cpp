/*
 * Drives the client's panel views through a test fixture and checks what they show, select and
 * report. Many tests follow one path: fill panel records with setPanel, rebuild the selector with
 * listPanels, then enter an address as the operator would. The order matters, since the selector
 * takes its entries from the records at the rebuild. Results are read back from the widgets by
 * object name, from the fixture's selection and messages, and through signal spies. A later change
 * to a record is followed by OppdaterPanel, which brings the widgets up to date for that address.
 */
#include "client/uisupport/tag.h"
#include "client/widgets/panelbuttons.h"
#include "client/widgets/sevensegment.h"
#include "tests/support/findcontrol.h"
#include "tests/support/widgetfixture.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QToolButton>

#include <memory>

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// supplies the rows for the slot named without that ending, so the two must be renamed together.
class TestPanelViews : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function, and again for each of its data rows, so a row starts from
    // fresh widgets and records.
    void init();
    void cleanup();

    void controlsSitAtTheirPlaces_data();
    void controlsSitAtTheirPlaces();
    void textsSitAtTheirPlacesInTheirFonts_data();
    void textsSitAtTheirPlacesInTheirFonts();
    void groupCaptionsSitOnTheFrameLine_data();
    void groupCaptionsSitOnTheFrameLine();
    void selectorListsPanelsInUseAndShowsTheFirst();
    void routerShowsItsStatusAndCaptions();
    void routerWithoutStatusKeepsTheButtonDown();
    void tunerShowsHexValueAndFeedsItsTunerWindow();
    void panelThatNeverAnsweredShowsUnknown_data();
    void panelThatNeverAnsweredShowsUnknown();
    void operatorTextSelectsARecord_data();
    void operatorTextSelectsARecord();
    void typingAnAddressRunsTheHandlerPerKeystroke();
    void productLabelClickShowsTheLongName_data();
    void productLabelClickShowsTheLongName();
    void selectPanelSelectsLikeTheOperator();
    void speedButtonsFormExclusiveSetsAndReportClicks();
    void keysMoveTheFocusAndOnlySpaceOrEnterCommands_data();
    void keysMoveTheFocusAndOnlySpaceOrEnterCommands();
    void captionEditorTakesTheKeyboardFocus_data();
    void captionEditorTakesTheKeyboardFocus();
    void buttonsAndDisplaysCarrySpokenNames();
    void startUpResetEmptiesTextsAndHidesGroups();

private:
    // The operator types or chooses a text in the selector.
    void operatorSetsSelector(const QString &text);
    QWidget *visibleGroup() const;
    // The views' controls by their names.
    QComboBox *selector() const { return control<QComboBox>(&f->views, QStringLiteral("cbAddress")); }
    QGroupBox *groupBox(const QString &name) const { return control<QGroupBox>(&f->views, name); }
    QToolButton *button(const QString &name) const { return control<QToolButton>(&f->views, name); }
    QLabel *label(const QString &name) const { return control<QLabel>(&f->views, name); }
    QLineEdit *edit(const QString &name) const { return control<QLineEdit>(&f->views, name); }
    SevenSegmentDisplay *display(const QString &name) const
    {
        return control<SevenSegmentDisplay>(&f->views, name);
    }

    // Owns the widgets and the panel state of the running test. It is empty between cleanup and
    // the next init, so pointers taken from it must not outlive a test.
    std::unique_ptr<WidgetFixture> f;
};

void TestPanelViews::init()
{
    f = std::make_unique<WidgetFixture>();
    // A child widget counts as visible only when its window is shown too. Without this,
    // visibleGroup would return null for every test.
    f->clientArea.show();
}

void TestPanelViews::cleanup()
{
    // Destroys the widgets now and not at the next init, so the last test's widgets are gone
    // before the program ends.
    f.reset();
}

// Hands the whole text to the selector's handler in one go. Half-typed texts such as "0x" are
// therefore never seen here, in contrast to the test that sends single keys.
void TestPanelViews::operatorSetsSelector(const QString &text)
{
    QLineEdit *edit = selector()->lineEdit();
    edit->setText(text);
    // setText changes the text without emitting textEdited, which Qt keeps for changes made by the
    // user, so the signal is sent by hand.
    Q_EMIT edit->textEdited(text);
}

// Gives null when no panel group is visible and the group when exactly one is. With two or more it
// returns their parent, which equals neither null nor an expected group, so the caller's
// comparison fails.
QWidget *TestPanelViews::visibleGroup() const
{
    QWidget *shown = nullptr;
    for (QGroupBox *group :
        { groupBox("gbZel0"), groupBox("gbZel11"), groupBox("gbZel15"), groupBox("gbZel18") }) {
        if (group->isVisible()) {
            if (shown)
                return group->parentWidget(); // more than one: never right
            shown = group;
        }
    }
    return shown;
}

void TestPanelViews::controlsSitAtTheirPlaces_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    // The tag joins model number and button number: button 1 of Zel15 has 151, button 8 of Zel18
    // has 188. A number label carries the tag of the button it lies on. Controls without such a
    // number are expected to have 0.
    QTest::addColumn<int>("tag");

    QTest::newRow("System control") << "GroupBox2" << QRect(320, 257, 267, 82) << 0;
    QTest::newRow("Zel0 group") << "gbZel0" << QRect(8, 8, 165, 242) << 0;
    QTest::newRow("Zel11 group") << "gbZel11" << QRect(8, 8, 526, 242) << 0;
    QTest::newRow("Zel18 group") << "gbZel18" << QRect(8, 8, 526, 242) << 0;
    QTest::newRow("router display") << "ssZel15" << QRect(11, 49, 60, 90) << 0;
    QTest::newRow("tuner display") << "ssZel11" << QRect(11, 49, 120, 90) << 0;
    QTest::newRow("router button 1") << "sbZel15_1" << QRect(11, 142, 60, 90) << 151;
    QTest::newRow("switch button 8") << "sbZel18_8" << QRect(452, 142, 60, 90) << 188;
    QTest::newRow("router number 1") << "lblZel15Nr1" << QRect(30, 157, 26, 60) << 151;
    QTest::newRow("switch number 8") << "lblZel18Nr8" << QRect(471, 157, 26, 60) << 188;
    QTest::newRow("step --") << "spZel11_1NN" << QRect(206, 142, 60, 90) << 0;
    QTest::newRow("router caption editor") << "edtZel15Text" << QRect(269, 23, 166, 26) << 0;
    QTest::newRow("switch Apply text") << "btnZel18Text" << QRect(437, 24, 75, 24) << 0;
}

// The expected rectangles are relative to each control's parent, not to the window. That is why
// three groups can share the place 8, 8 and why a button's place does not change when its group
// moves.
void TestPanelViews::controlsSitAtTheirPlaces()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(int, tag);

    // The search goes through all descendants of the client area, so it also finds the controls
    // inside groups that are hidden at this point.
    auto *control = f->clientArea.findChild<QWidget *>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), geometry);
    QCOMPARE(tagOf(control), tag);
}

void TestPanelViews::textsSitAtTheirPlacesInTheirFonts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<QString>("text"); // at start
    QTest::addColumn<int>("pixelSize"); // 0: the window's font
    QTest::addColumn<bool>("bold");

    QTest::newRow("Product:") << "Label4" << QPoint(11, 22) << "Product:" << 0 << false;
    QTest::newRow("product") << "lblProdukt" << QPoint(59, 12) << "" << 19 << true;
    QTest::newRow("Address") << "Label3" << QPoint(11, 39) << "Address" << 0 << false;
    QTest::newRow("selector") << "cbAddress" << QPoint(11, 52) << "0x00" << 0 << false;
    QTest::newRow("description") << "edtUserDefName" << QPoint(67, 52) << "" << 0 << false;
    QTest::newRow("Zel0 caption") << "gbZel0" << QPoint(8, 8) << " Zel0" << 19 << true;
    QTest::newRow("Zel0 line 1") << "lblZel0Line1" << QPoint(19, 92) << "External panel did" << 13 << true;
    QTest::newRow("Zel0 line 2") << "lblZel0Line2" << QPoint(27, 117) << "not repond properly" << 13 << true;
    QTest::newRow("Zel11 description") << "lblZel11" << QPoint(11, 28) << "" << 13 << true;
    QTest::newRow("router legend 1") << "lblZel15Line1" << QPoint(91, 49) << "1:" << 16 << true;
    QTest::newRow("router caption 4") << "lblZel15Btn4" << QPoint(109, 118) << "" << 16 << false;
    QTest::newRow("switch legend 5") << "lblZel18Line5" << QPoint(283, 49) << "5:" << 16 << true;
    QTest::newRow("switch caption 8") << "lblZel18Btn8" << QPoint(301, 118) << "" << 16 << false;
    QTest::newRow("router number 3") << "lblZel15Nr3" << QPoint(156, 157) << "3" << 43 << true;
    QTest::newRow("step label ++") << "lblZel11Step1" << QPoint(13, 157) << "++" << 43 << true;
}

// The kind of widget decides which property holds its text: a label's text, a group's title, a
// combo box's current text. Whatever is left is taken to be a line edit, so a row for another kind
// of widget needs a branch of its own before the last one.
void TestPanelViews::textsSitAtTheirPlacesInTheirFonts()
{
    QFETCH(QString, name);
    QFETCH(QPoint, position);
    QFETCH(QString, text);
    QFETCH(int, pixelSize);
    QFETCH(bool, bold);

    auto *control = f->clientArea.findChild<QWidget *>(name);
    QVERIFY(control);
    QCOMPARE(control->pos(), position);
    if (auto *label = qobject_cast<QLabel *>(control))
        QCOMPARE(label->text(), text);
    else if (auto *group = qobject_cast<QGroupBox *>(control))
        QCOMPARE(group->title(), text);
    else if (auto *combo = qobject_cast<QComboBox *>(control))
        QCOMPARE(combo->currentText(), text);
    else
        QCOMPARE(qobject_cast<QLineEdit *>(control)->text(), text);

    const QFont font = control->font();
    QCOMPARE(font.bold(), bold);
    if (pixelSize == 0) {
        // Size 0 stands for an inherited font. The whole font is compared, so a changed family or
        // weight fails as well as a changed size.
        QCOMPARE(font, f->clientArea.font());
        return;
    }
    // The sizes are set in pixels. For a font set in points, pixelSize would give -1 and the
    // comparison would fail.
    QCOMPARE(font.pixelSize(), pixelSize);
    // The panel groups write in one family throughout; the product label takes the window's.
    if (control->parentWidget()->objectName() != "GroupBox2")
        QCOMPARE(font.family(), "Comic Sans MS");
}

void TestPanelViews::groupCaptionsSitOnTheFrameLine_data()
{
    QTest::addColumn<QString>("name");
    // Both the client area and the tuner window hold a group named gbZel11, so the name alone does
    // not say which one is meant.
    QTest::addColumn<bool>("inTunerWindow");
    QTest::newRow("System control") << "GroupBox2" << false;
    QTest::newRow("Zel0 group") << "gbZel0" << false;
    QTest::newRow("Zel11 group") << "gbZel11" << false;
    QTest::newRow("Zel15 group") << "gbZel15" << false;
    QTest::newRow("Zel18 group") << "gbZel18" << false;
    QTest::newRow("tuner window group") << "gbZel11" << true;
}

// The frame line runs through the caption, not below it, whatever the platform style.
void TestPanelViews::groupCaptionsSitOnTheFrameLine()
{
    QFETCH(QString, name);
    QFETCH(bool, inTunerWindow);

    // The cast gives both branches of the conditional the same pointer type.
    QWidget *window = inTunerWindow ? static_cast<QWidget *>(&f->tuner1) : &f->clientArea;
    auto *group = window->findChild<QGroupBox *>(name);
    QVERIFY(group);
    // Some groups have no title until a panel is shown. An empty title gives the style no caption
    // to place, so a sample text is put in.
    if (group->title().isEmpty())
        group->setTitle(QStringLiteral("Zel15 @ address 0x02"));
    group->show();

    // The group's own method for filling this option is protected, so the test builds it from
    // outside. Text, alignment and the list of parts are set separately because initFrom copies
    // just the general state, such as rectangle, font metrics and palette.
    QStyleOptionGroupBox option;
    option.initFrom(group);
    option.text = group->title();
    option.textAlignment = group->alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect frame
        = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, group);
    const QRect caption
        = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
    // Both comparisons are strict, so the line must run inside the caption. With a caption from 0
    // to 18, a frame top of 9 passes, while 0 or 18 fails because the line would only touch an
    // edge.
    QVERIFY2(caption.top() < frame.top() && frame.top() < caption.bottom(),
        qPrintable(QStringLiteral("caption %1..%2, frame line %3")
                       .arg(caption.top())
                       .arg(caption.bottom())
                       .arg(frame.top())));
}

void TestPanelViews::selectorListsPanelsInUseAndShowsTheFirst()
{
    // The panels are set in the order 4, 2, 3, so the list 2, 3, 4 expected below shows that the
    // entries go by address and not by the order in which they were set.
    f->setPanel(4, Zel15);
    f->setPanel(2, Zel15);
    f->setPanel(3, Zel18);
    f->setPanel(0, Zel18); // address 0 is no panel's: not listed

    f->listPanels();
    QCOMPARE(f->selection.panel(), 2);
    QCOMPARE(selector()->count(), 3);
    QCOMPARE(selector()->itemText(0), "0x02");
    QCOMPARE(selector()->itemText(1), "0x03");
    QCOMPARE(selector()->itemText(2), "0x04");
    QCOMPARE(selector()->currentText(), "0x02");
    QCOMPARE(label("lblProdukt")->text(), Zel15);
    QCOMPARE(edit("edtUserDefName")->text(), Zel15Navn);
    QCOMPARE(visibleGroup(), nullptr); // the rebuild itself changes no group

    // The rebuild chooses the panel but leaves its group hidden, so the test makes these two calls
    // itself to show the group and fill it.
    f->views.VisPanel(2);
    f->views.OppdaterPanel(2);
    QCOMPARE(visibleGroup(), groupBox("gbZel15"));
    QCOMPARE(groupBox("gbZel15")->title(), "Zel15 @ address 0x02");
    QVERIFY(f->messages.isEmpty());

    // Nothing in use: an empty selector.
    f->state->SystemArray = {};
    // The text has to go as well as the entries. An editable selector could otherwise keep "0x02"
    // on show with no panel behind it.
    f->listPanels();
    QCOMPARE(selector()->count(), 0);
    QCOMPARE(selector()->currentText(), QString());
}

void TestPanelViews::routerShowsItsStatusAndCaptions()
{
    // The reference points into the shared state, so the later change of router.Status is what the
    // views read at the next OppdaterPanel.
    TSystemRecord &router = f->setPanel(2, Zel15, 3);
    for (int i = 0; i < 8; ++i)
        router.BtnTxt[i].setText(QStringLiteral("Radio %1").arg(i + 1));
    f->listPanels();
    operatorSetsSelector(QStringLiteral("0x02"));

    QCOMPARE(visibleGroup(), groupBox("gbZel15"));
    // The check goes by the name of the button that is down, so the number at its end can be
    // compared with the status.
    QCOMPARE(checkedOf<QToolButton>(&f->views, "sbZel15_", 8), "sbZel15_3");
    QCOMPARE(display("ssZel15")->text(), "3");
    QCOMPARE(label("lblZel15")->text(), Zel15Navn);
    for (int i = 0; i < 8; ++i)
        QCOMPARE(
            label(QStringLiteral("lblZel15Btn%1").arg(i + 1))->text(), QStringLiteral("Radio %1").arg(i + 1));

    // A status reply for the panel moves the pressed button.
    router.Status = 7;
    // Writing the record does not touch the widgets by itself in this test's flow; this call
    // carries status 7 to the button and the display.
    f->views.OppdaterPanel(2);
    QCOMPARE(checkedOf<QToolButton>(&f->views, "sbZel15_", 8), "sbZel15_7");
    QCOMPARE(display("ssZel15")->text(), "7");

    // One for another router leaves the shown one as it is.
    TSystemRecord &other = f->setPanel(4, Zel15, 2);
    // The other router differs in both status and first caption, so either one leaking into the
    // shown group would be seen below.
    other.BtnTxt[0].setText(QStringLiteral("Other"));
    f->views.OppdaterPanel(4);
    QCOMPARE(checkedOf<QToolButton>(&f->views, "sbZel15_", 8), "sbZel15_7");
    QCOMPARE(display("ssZel15")->text(), "7");
    QCOMPARE(label("lblZel15Btn1")->text(), "Radio 1");
}

// Status 0 matches no button, as they are numbered from 1 to 8. The display turns to 0 while the
// button pressed for the previous router stays down.
void TestPanelViews::routerWithoutStatusKeepsTheButtonDown()
{
    f->setPanel(2, Zel15, 5);
    f->setPanel(4, Zel15, 0);
    f->listPanels();
    // Shows the router with status 5 first, so that a button is already down when the one with
    // status 0 takes over the same group.
    operatorSetsSelector(QStringLiteral("0x02"));
    operatorSetsSelector(QStringLiteral("0x04"));

    QCOMPARE(groupBox("gbZel15")->title(), "Zel15 @ address 0x04");
    QCOMPARE(checkedOf<QToolButton>(&f->views, "sbZel15_", 8), "sbZel15_5");
    QCOMPARE(display("ssZel15")->text(), "0");
}

// Tuner values are shown in hexadecimal: 200 appears as C8 and 39 as 27. The selection keeps the
// setting as a plain number, so it is compared with 200.
void TestPanelViews::tunerShowsHexValueAndFeedsItsTunerWindow()
{
    // The last argument ties a panel to a tuner window: the one at 0x0A feeds the first window,
    // the one at 0x0B the second.
    f->setPanel(0x0A, Zel11, 200, 1);
    f->setPanel(0x0B, Zel11, 39, 2);
    f->listPanels();
    operatorSetsSelector(QStringLiteral("0x0A"));

    QCOMPARE(visibleGroup(), groupBox("gbZel11"));
    QCOMPARE(groupBox("gbZel11")->title(), "Zel11 @ address 0x0A");
    QCOMPARE(display("ssZel11")->text(), "C8");
    QCOMPARE(label("lblZel11")->text(), Zel11Navn);
    QCOMPARE(f->selection.Zel11APos(), 200);
    // The tuner windows' displays follow their panels even while the windows are closed.
    QCOMPARE(f->tuner1.display()->text(), "C8");
    QVERIFY(!f->tuner1.isVisible());

    // A reply of the other tuner feeds its window but leaves the shown tuner and its setting.
    f->views.OppdaterPanel(0x0B);
    // Both tuners are the same model and share one group in the main area. The update must
    // therefore go by address, or this reply would overwrite the shown C8 with 27.
    QCOMPARE(f->tuner2.display()->text(), "27");
    QCOMPARE(f->tuner1.display()->text(), "C8");
    QCOMPARE(display("ssZel11")->text(), "C8");
    QCOMPARE(groupBox("gbZel11")->title(), "Zel11 @ address 0x0A");
    QCOMPARE(f->selection.Zel11APos(), 200);
}

// A panel that has not answered since the scan shows dashes on its display, in the tuner window
// too, and no pressed button (after another panel of its model had one down), never 0 or the value
// its record holds; its answer then shows as usual.
void TestPanelViews::panelThatNeverAnsweredShowsUnknown_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("group");
    // The number of dashes follows the width of the display: one digit for the router and the
    // switch, two for the tuner. For the same reason the answer 6 reads "6" on the first two and
    // "06" on the tuner.
    QTest::addColumn<QString>("dashes");
    QTest::addColumn<QString>("answered");
    QTest::newRow("router") << Zel15 << "gbZel15"
                            << "-"
                            << "6";
    QTest::newRow("switch") << Zel18 << "gbZel18"
                            << "-"
                            << "6";
    QTest::newRow("tuner") << Zel11 << "gbZel11"
                           << "--"
                           << "06";
}

void TestPanelViews::panelThatNeverAnsweredShowsUnknown()
{
    QFETCH(QString, model);
    QFETCH(QString, group);
    QFETCH(QString, dashes);
    QFETCH(QString, answered);
    // Builds the common start of the button names, for example "sbZel15_" for the model Zel15.
    const QString prefix = QStringLiteral("sb") + model + QLatin1Char('_');
    // The panel at 2 leaves button 3 down before the silent one is shown, whose record holds 5.
    // Neither number may appear afterwards, so a stale button and an unconfirmed record value can
    // be told apart.
    f->setPanel(2, model, 3, 1);
    TSystemRecord &silent = f->setPanel(4, model, 5, 1, false);
    f->listPanels();
    operatorSetsSelector(QStringLiteral("0x02"));
    operatorSetsSelector(QStringLiteral("0x04"));

    SevenSegmentDisplay *shown = display(QStringLiteral("ss") + model);
    QCOMPARE(shown->shownDigits(), dashes);
    // The spoken description has to say it too, since dashes alone tell little to someone who
    // hears the display.
    QVERIFY(shown->accessibleDescription().contains(QStringLiteral("unknown")));
    // The tuner has no row of eight status buttons. Its second place to check is the display in
    // the tuner window.
    if (model != Zel11)
        QCOMPARE(checkedOf<QToolButton>(&f->views, prefix, 8), QString());
    else
        QCOMPARE(f->tuner1.display()->shownDigits(), dashes);
    QVERIFY(groupBox(group)->grab().save(picturePath(QStringLiteral("unanswered-%1.png").arg(model))));

    silent.Status = 6;
    // The time of the last reply is kept apart from the panel's record, so an answer has to be
    // imitated in both places before the views are updated.
    f->state->Heard[4].lastReply = QDateTime::currentDateTimeUtc();
    f->views.OppdaterPanel(4);
    QCOMPARE(shown->text(), answered);
    // Once a value is known the description must be cleared again, or the display would still be
    // announced as unknown.
    QVERIFY(shown->accessibleDescription().isEmpty());
    if (model != Zel11)
        QCOMPARE(checkedOf<QToolButton>(&f->views, prefix, 8), prefix + QLatin1Char('6'));
}

void TestPanelViews::operatorTextSelectsARecord_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shownGroup"); // after the router at 0x02 was shown
    QTest::addColumn<QString>("product");
    // A text that is refused leaves the old group and product on show but sets the choice to -1,
    // so no panel is chosen even though the router at 0x02 is still to be seen.
    QTest::addColumn<int>("chosenPanel"); // what the commands then act on

    QTest::newRow("Zel0 panel") << "0x05"
                                << "Unknown panel, possible due to a communication problem."
                                << "gbZel0"
                                << "Zel0" << 5;
    QTest::newRow("tuner") << "0x06"
                           << ""
                           << "gbZel11"
                           << "Zel11" << 6;
    QTest::newRow("switch") << "0x03"
                            << ""
                            << "gbZel18"
                            << "Zel18" << 3;
    // The address is valid and in use, so the panel is chosen and its name shown, but no group
    // exists for this model. The router's group must go.
    QTest::newRow("unknown model hides all") << "0x0A"
                                             << ""
                                             << ""
                                             << "Zel99" << 10;
    // 0x40 is 64 and lies within the permitted range, so it is chosen without a message although
    // no panel has it.
    QTest::newRow("address not in use") << "0x40"
                                        << ""
                                        << ""
                                        << "" << 64;
    // Without the 0x in front, the digits are not read as a number: "12" leads to record 0,
    // neither to 12 nor to 18.
    QTest::newRow("no 0x selects record 0") << "12"
                                            << ""
                                            << ""
                                            << "record 0" << 0;
    QTest::newRow("0x alone") << "0x"
                              << "'0x' is not a valid integer value"
                              << "gbZel15"
                              << "Zel15" << -1;
    QTest::newRow("invalid hex") << "0x1G"
                                 << "'0x1G' is not a valid integer value"
                                 << "gbZel15"
                                 << "Zel15" << -1;
    // 0x80 is 128, the first value beyond the last address 0x7F, which is 127. It is a proper
    // number, so it gets the message about the range and not the one about an invalid integer.
    QTest::newRow("above 127") << "0x80"
                               << "'0x80' is no panel address: panels have the addresses 0x00 to 0x7F."
                               << "gbZel15"
                               << "Zel15" << -1;
    QTest::newRow("broadcast") << "0xFF"
                               << "'0xFF' is no panel address: panels have the addresses 0x00 to 0x7F."
                               << "gbZel15"
                               << "Zel15" << -1;
}

void TestPanelViews::operatorTextSelectsARecord()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(QString, shownGroup);
    QFETCH(QString, product);
    QFETCH(int, chosenPanel);

    f->setPanel(2, Zel15, 4);
    f->setPanel(3, Zel18, 2);
    f->setPanel(5, Zel0);
    f->setPanel(6, Zel11, 17);
    f->setPanel(0x0A, QStringLiteral("Zel99"));
    // Record 0 gets a name of its own, so the row that falls back to it can be told from a row
    // that finds an empty record.
    f->state->SystemArray[0].Navn.setText(QStringLiteral("record 0"));
    f->listPanels();
    // Every row starts with the router on show. That way the test sees whether a text replaces the
    // group, hides it or leaves it alone.
    operatorSetsSelector(QStringLiteral("0x02"));
    // A full copy, not a reference. It is compared at the end to show that choosing a panel reads
    // the records but never changes them.
    const TSystemArray before = f->state->SystemArray;

    operatorSetsSelector(text);
    if (message.isEmpty())
        QVERIFY(f->messages.isEmpty());
    else
        QTRY_COMPARE(f->messages, QStringList { message });
    // No visible group is a valid result here, so null is turned into the empty name that the rows
    // use for it.
    QWidget *group = visibleGroup();
    QCOMPARE(group ? group->objectName() : QString(), shownGroup);
    QCOMPARE(label("lblProdukt")->text(), product);
    QCOMPARE(f->selection.panel(), chosenPanel);
    QVERIFY(f->state->SystemArray == before);
}

void TestPanelViews::typingAnAddressRunsTheHandlerPerKeystroke()
{
    f->setPanel(3, Zel18, 6);
    f->listPanels();
    QLineEdit *edit = selector()->lineEdit();
    // The selector already shows "0x03" from the rebuild. With the text selected, the first key
    // replaces it; otherwise the keys would be added to it.
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("0x03"));

    // "0", "0x" (not yet a number), "0x0", "0x03".
    QCOMPARE(f->messages, QStringList { QStringLiteral("'0x' is not a valid integer value") });
    // The passing texts "0" and "0x0" lead to address 0, and "0x" is refused. None of these may
    // keep the last key from showing the switch.
    QCOMPARE(visibleGroup(), groupBox("gbZel18"));
    QCOMPARE(display("ssZel18")->text(), "6");
    QCOMPARE(selector()->count(), 1); // Enter or typing never adds items
    // Enter takes a path of its own through an editable combo box, on which Qt can insert the text
    // as a new entry, so the count is checked again after it.
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(selector()->count(), 1);
}

void TestPanelViews::productLabelClickShowsTheLongName_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("message");

    QTest::newRow("Zel0") << "Zel0"
                          << "No Response";
    QTest::newRow("Zel11") << "Zel11"
                           << "Zelmora Feedline Extender/Tuner";
    QTest::newRow("Zel15") << "Zel15"
                           << "Zelmora Radio Router";
    QTest::newRow("Zel18") << "Zel18"
                           << "Zelmora 8 Port Auxiliary Switch";
    QTest::newRow("empty") << ""
                           << "";
    // The comparison respects upper and lower case, so "zel18" counts as an unknown product and
    // gives the empty message.
    QTest::newRow("compared exactly") << "zel18"
                                      << "";
}

void TestPanelViews::productLabelClickShowsTheLongName()
{
    QFETCH(QString, product);
    QFETCH(QString, message);

    // The text is put straight into the label with no panel chosen: the click goes by what the
    // label shows, not by a record.
    label("lblProdukt")->setText(product);
    QTest::mouseClick(label("lblProdukt"), Qt::LeftButton);
    // An unknown product still produces one message with an empty text. The expected list then
    // holds one empty string, which is not the same as an empty list.
    QCOMPARE(f->messages, QStringList { message });
}

void TestPanelViews::selectPanelSelectsLikeTheOperator()
{
    f->setPanel(2, Zel15, 1);
    f->setPanel(3, Zel18, 4);
    f->listPanels();

    // An address the selector does not list changes nothing.
    f->views.showPanel(9);
    // 9 is a possible address with no panel, while 200 lies beyond 127. Both must be ignored
    // without a change of text or group.
    f->views.showPanel(200);
    QCOMPARE(selector()->currentText(), "0x02");
    QCOMPARE(visibleGroup(), nullptr);

    f->views.showPanel(3);
    QCOMPARE(selector()->currentText(), "0x03");
    QCOMPARE(f->selection.panel(), 3);
    QCOMPARE(label("lblProdukt")->text(), Zel18);
    QCOMPARE(edit("edtUserDefName")->text(), Zel18Navn);
    QCOMPARE(visibleGroup(), groupBox("gbZel18"));
    QCOMPARE(groupBox("gbZel18")->title(), "Zel18 @ address 0x03");
    QCOMPARE(checkedOf<QToolButton>(&f->views, "sbZel18_", 8), "sbZel18_4");

    // A text the operator typed over the chosen entry gives way to the entry, and the commands
    // act on the panel shown again.
    operatorSetsSelector(QStringLiteral("0x7F"));
    // 0x7F is the highest address that is accepted. No panel has it, yet commands would now go
    // there, which makes it a clear contrast to 3.
    QCOMPARE(f->selection.panel(), 0x7F);
    // Typing over the text does not move the combo box away from its entry 0x03. The call must
    // therefore restore text, choice and group even though the entry to select is already the
    // current one.
    f->views.showPanel(3);
    QCOMPARE(selector()->currentText(), "0x03");
    QCOMPARE(f->selection.panel(), 3);
    QCOMPARE(visibleGroup(), groupBox("gbZel18"));
}

void TestPanelViews::speedButtonsFormExclusiveSetsAndReportClicks()
{
    // Two groups are made visible at once, which suits this test because it works with the buttons
    // directly and never asks for the visible group.
    groupBox("gbZel15")->show();
    groupBox("gbZel11")->show();
    QSignalSpy clicked(&f->views, &PanelViews::routerButtonClicked);
    QSignalSpy rightClicked(&f->views, &PanelViews::routerButtonRightClicked);
    QSignalSpy stepped(&f->views, &PanelViews::tunerStepClicked);
    // Clicks on the button's margin, outside its number label.
    const auto clickButton = [](QToolButton *button, Qt::MouseButton mouseButton = Qt::LeftButton) {
        // By the places checked above, button 1 starts at 11, 142 and its number label at 30, 157,
        // so the label begins 19 to the right and 15 down. The point 5, 5 stays clear of it, while
        // Qt's default, the centre at 30, 45, would lie under it.
        QTest::mouseClick(button, mouseButton, {}, QPoint(5, 5));
    };

    clickButton(button("sbZel15_3"));
    clickButton(button("sbZel15_3")); // a down button stays down and still clicks
    QCOMPARE(checkedOf<QToolButton>(&f->views, "sbZel15_", 8), "sbZel15_3");
    QCOMPARE(clicked.size(), 2);
    QCOMPARE(clicked.at(1).at(0).toInt(), 3);

    clickButton(button("sbZel15_7"));
    QCOMPARE(checkedOf<QToolButton>(&f->views, "sbZel15_", 8), "sbZel15_7");
    QVERIFY(!button("sbZel15_3")->isChecked());

    // The number label clicks without pressing; right presses press nothing either.
    QTest::mouseClick(label("lblZel15Nr5"), Qt::LeftButton);
    QTest::mouseClick(label("lblZel15Nr5"), Qt::RightButton);
    clickButton(button("sbZel15_1"), Qt::RightButton);
    QCOMPARE(checkedOf<QToolButton>(&f->views, "sbZel15_", 8), "sbZel15_7");
    // The four left clicks are 3, 3, 7 and 5, the last one from the label. The right clicks are
    // counted by the other spy and must not add to these.
    QCOMPARE(clicked.size(), 4);
    QCOMPARE(clicked.at(3).at(0).toInt(), 5);
    QCOMPARE(rightClicked.size(), 2);
    QCOMPARE(rightClicked.at(0).at(0).toInt(), 5);
    QCOMPARE(rightClicked.at(1).at(0).toInt(), 1);

    clickButton(button("sbZel11_1pp"));
    QTest::mouseClick(label("lblZel11Step4"), Qt::LeftButton);
    QVERIFY(button("sbZel11_1pp")->isChecked());
    QVERIFY(!button("spZel11_1NN")->isChecked()); // its label clicks without pressing
    QCOMPARE(stepped.size(), 2);
    // The signal carries a signed step and not a button number: ++ gives 16 and -- gives -16. The
    // fourth label belongs to the -- button and reports the same step as the button would.
    QCOMPARE(stepped.at(0).at(0).toInt(), 16);
    QCOMPARE(stepped.at(1).at(0).toInt(), -16);
}

// An arrow key moves the focus along the group and commands nothing; Space or Enter commands the
// focused button. Every button is a Tab stop, whichever is down. The commands after the arrows
// are the marker: had an arrow commanded, its tag would come first.
void TestPanelViews::keysMoveTheFocusAndOnlySpaceOrEnterCommands_data()
{
    QTest::addColumn<bool>("router");
    QTest::newRow("router") << true;
    QTest::newRow("switch") << false;
}

void TestPanelViews::keysMoveTheFocusAndOnlySpaceOrEnterCommands()
{
    QFETCH(bool, router);
    QGroupBox *group = router ? groupBox("gbZel15") : groupBox("gbZel18");
    // Index and button number differ by one: buttons[2] is button 3. The signals below carry the
    // number, not the index.
    std::array<QToolButton *, 8> buttons {};
    for (int i = 0; i < 8; ++i)
        buttons[i] = button(QStringLiteral("sb%1_%2").arg(router ? Zel15 : Zel18).arg(i + 1));
    group->show();
    f->clientArea.activateWindow();
    // Key focus needs an active window. Without the wait, focusWidget could still be null when the
    // first key is sent.
    QVERIFY(QTest::qWaitForWindowActive(&f->clientArea));
    QSignalSpy clicked(
        &f->views, router ? &PanelViews::routerButtonClicked : &PanelViews::switchButtonClicked);

    // setChecked emits no click, so the spy stays at zero. The checked state matters for the
    // arrows: in an exclusive set, Qt by itself clicks the button an arrow leads to when the one
    // left behind is checked.
    buttons[2]->setChecked(true); // the panel's status
    buttons[2]->setFocus(Qt::TabFocusReason);
    // The focus goes from index 2 to 3, back to 2 and on to 1, while the checked button stays at
    // 2. Focus and panel status are thus shown to be independent.
    QTest::keyClick(buttons[2], Qt::Key_Right);
    QCOMPARE(QApplication::focusWidget(), buttons[3]);
    QTest::keyClick(buttons[3], Qt::Key_Left);
    QTest::keyClick(buttons[2], Qt::Key_Left);
    QCOMPARE(QApplication::focusWidget(), buttons[1]);
    QVERIFY(buttons[2]->isChecked());

    QTest::keyClick(buttons[1], Qt::Key_Space);
    QTest::keyClick(buttons[1], Qt::Key_Tab);
    QTest::keyClick(buttons[2], Qt::Key_Return);
    // Two clicks in all: Space on index 1 reports 2, then Tab moves on and Enter on index 2
    // reports 3. The three arrow keys before them have added nothing.
    QCOMPARE(clicked.size(), 2);
    QCOMPARE(clicked.at(0).at(0).toInt(), 2);
    QCOMPARE(clicked.at(1).at(0).toInt(), 3);

    buttons[0]->setFocus(Qt::TabFocusReason);
    for (int i = 1; i < 8; ++i) {
        // The key goes to whatever has the focus, so a button that Tab skips makes the next
        // comparison fail.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), buttons[i]);
    }
    // The focused button wears a frame in the highlight colour over its picture; the others none.
    QVERIFY(highlightPixels(buttons[7]) > 0);
    // Index 6 had the focus one step earlier, so this also shows that the frame is removed when
    // the focus moves on.
    QCOMPARE(highlightPixels(buttons[6]), 0);
    QVERIFY(group->grab().save(
        picturePath(router ? QStringLiteral("router-focus.png") : QStringLiteral("switch-focus.png"))));
}

void TestPanelViews::captionEditorTakesTheKeyboardFocus_data()
{
    QTest::addColumn<bool>("router");
    QTest::newRow("router") << true;
    QTest::newRow("switch") << false;
}

// A right click on a button leads the operator to the group's caption editor, ready for typing.
void TestPanelViews::captionEditorTakesTheKeyboardFocus()
{
    QFETCH(bool, router);
    QLineEdit *editor = router ? edit("edtZel15Text") : edit("edtZel18Text");
    (router ? groupBox("gbZel15") : groupBox("gbZel18"))->show();
    f->clientArea.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f->clientArea));
    QTest::mouseClick(button(router ? "sbZel15_5" : "sbZel18_5"), Qt::RightButton, {}, QPoint(5, 5));
    // The focus may arrive after the click has returned, so the check is repeated while events are
    // processed.
    QTRY_COMPARE(QApplication::focusWidget(), editor);
    // The keys go to the focused widget and not to the editor by name, so the text below arrives
    // there only if the focus is really right.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Studio"));
    QCOMPARE(editor->text(), QStringLiteral("Studio"));
}

void TestPanelViews::buttonsAndDisplaysCarrySpokenNames()
{
    // The spoken name carries the state as well as the number, so it has to change with the check
    // mark.
    button("sbZel15_3")->setChecked(true);
    QCOMPARE(button("sbZel15_3")->accessibleName(), QStringLiteral("Router button 3, selected"));
    QCOMPARE(button("sbZel15_4")->accessibleName(), QStringLiteral("Router button 4"));
    button("sbZel15_4")->setChecked(true);
    // Checking button 4 releases button 3 through the exclusive set. The released button's name
    // must lose its ending too, though nobody touched that button.
    QCOMPARE(button("sbZel15_3")->accessibleName(), QStringLiteral("Router button 3"));
    QCOMPARE(button("sbZel18_8")->accessibleName(), QStringLiteral("Switch button 8"));
    QCOMPARE(button("sbZel11_1pp")->accessibleName(), QStringLiteral("Tuner step ++"));
    QCOMPARE(display("ssZel15")->accessibleName(), QStringLiteral("Router display"));
    QCOMPARE(display("ssZel11")->accessibleName(), QStringLiteral("Tuner display"));
}

void TestPanelViews::startUpResetEmptiesTextsAndHidesGroups()
{
    TSystemRecord &router = f->setPanel(2, Zel15, 1);
    router.BtnTxt[0].setText(QStringLiteral("Main rig"));
    f->listPanels();
    operatorSetsSelector(QStringLiteral("0x02"));
    // Moves the group off its place so that the reset has something to put back; without this the
    // position check would pass by itself.
    groupBox("gbZel15")->move(100, 100);

    // A router with a caption is on show at this point, so the empty texts expected below can come
    // only from the reset.
    f->views.resetForStart();
    QCOMPARE(visibleGroup(), nullptr);
    QCOMPARE(groupBox("gbZel15")->pos(), QPoint(8, 8));
    QCOMPARE(label("lblProdukt")->text(), QString());
    QCOMPARE(edit("edtUserDefName")->text(), QString());
    QCOMPARE(label("lblZel15Btn1")->text(), QString());
}

// Supplies the program's main with a QApplication, which widgets need. The include after it brings
// in the meta-object code for the class above, which must be compiled here because the class is
// declared in a source file and not in a header.
QTEST_MAIN(TestPanelViews)
#include "tst_panelviews.moc"
