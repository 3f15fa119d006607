/*
 * Drives the real main window through its buttons, menus and fields while a scripted bridge server
 * in the same process plays the other end of the TCP connection. Each test starts the window in a
 * temporary folder, acts on it, then compares what reached the window, the in-memory records, the
 * files in the folder and the lines the server received. Folder, message list and one window
 * pointer are shared members, so a test must set up what it needs before the window is built: the
 * INI file with the reply timeout first, record files next, the window last. Clicks on the main
 * window return after the bus work they started has ended, which is why checks can follow them
 * directly.
 */
#include "tests/support/fakebridgeserver.h"
#include "tests/support/findcontrol.h"
#include "tests/support/mainwindowtesting.h"

#include "client/logentrydelegate.h"
#include "client/records/systemfiles.h"
#include "client/records/usrbuttons.h"
#include "client/startupactions.h"
#include "client/u_frmConfigButtons.h"
#include "client/u_frmMain.h"
#include "client/u_frmStatus4Print.h"
#include "client/u_frmTCPIP.h"
#include "client/u_frmTuner.h"
#include "client/uisupport/dialogs.h"
#include "client/uisupport/tag.h"
#include "client/widgets/panelbuttons.h"
#include "client/widgets/panelviews.h"
#include "client/widgets/sevensegment.h"
#include "client/widgets/statusoverview.h"
#include "common/settingspath.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

#include <sys/stat.h>

namespace {

// Without a line end: the greeting test compares it with the whole of RxStr and, behind "Rx from
// server: ", with a log entry.
const QString Greeting = QStringLiteral("Zelmora Control Client Connected");

// Reads the address selector in its own order, so a comparison with a list checks sorting, gaps
// and duplicates at once.
QStringList selectorItems(const TfrmMain &main)
{
    const QComboBox *selector = control<QComboBox>(main.views, "cbAddress");
    QStringList items;
    for (int i = 0; i < selector->count(); ++i)
        items << selector->itemText(i);
    return items;
}

// Gathers the names of all controls inside the overview's scroll area, at any depth. Sorting makes
// two builds comparable whatever order the controls were created in, and an empty result means the
// overview has been torn down.
QStringList overviewControlNames(const TfrmMain &main)
{
    QStringList names;
    // Names are not made unique: a control left over from an earlier build makes the list longer
    // and so fails the comparison.
    for (const QWidget *control : main.overview->scrollStatus->widget()->findChildren<QWidget *>())
        names << control->objectName();
    names.sort();
    return names;
}

// Gives null when the overview has no control of that name. Callers either check for it or, as for
// the missing tuner button, expect it.
QWidget *overviewControl(const TfrmMain &main, const QString &name)
{
    return main.overview->scrollStatus->widget()->findChild<QWidget *>(name);
}

// Text of a seven-segment display in the overview. A missing control, or one of another class,
// gives "<missing>", so that a comparison fails with a readable value and no null pointer is
// followed.
QString displayText(const TfrmMain &main, const QString &name)
{
    const auto *display = qobject_cast<SevenSegmentDisplay *>(overviewControl(main, name));
    return display ? display->text() : QStringLiteral("<missing>");
}

// A click, and on the main window the wait for what it started on the bus to end.
void click(QWidget *control)
{
    QTest::mouseClick(control, Qt::LeftButton);
    // window() climbs to the top-level widget. For a control in a tool window the cast gives null
    // and the function returns right after the click, with no wait.
    if (auto *main = qobject_cast<TfrmMain *>(control->window()))
        (void)settled(*main);
}

} // namespace

// The test runner calls each private slot as a test, with init() before and cleanup() after it,
// once per data row; a slot ending in _data supplies the rows for the slot of the same name. One
// object serves all tests, so members keep their values from one test to the next unless something
// resets them.
class tst_ClientMain : public QObject {
    Q_OBJECT

private:
    // A fresh main window in its own folder, shown, with the reply timeout set in its INI file.
    std::unique_ptr<TfrmMain> startClient(int replyTimeout = 3000)
    {
        // Replacing the pointer deletes the previous temporary folder with its contents, so a
        // window still using that folder must be gone by then.
        folder = std::make_unique<QTemporaryDir>();
        // Written before the window is built, because the window is given nothing but the folder
        // path and finds its timeout in the INI file there.
        writeReplyTimeout(replyTimeout);
        auto main = std::make_unique<TfrmMain>(folder->path());
        main->show();
        return main;
    }

    // Stores the timeout in milliseconds; 0 stands for no time limit. The folder must exist
    // already. Tests that put record files in place before the start call this themselves, since
    // startClient() would give them a new, empty folder.
    void writeReplyTimeout(int replyTimeout)
    {
        // A local object on purpose: its destructor writes the value out, so the file is complete
        // when the function returns and the window can read it.
        QSettings ini(ClientSettings::pathIn(clientFolder(folder->path())), QSettings::IniFormat);
        ini.setValue(QStringLiteral("TCPIP/ReplyTimeout"), replyTimeout);
    }

    // Ends in a slash, so callers append a bare file name. The result follows the current folder
    // and is meaningful only while one is set.
    QString configurations() const { return folder->path() + QStringLiteral("/Configurations/"); }

    // Returns whether the connection came up, for use in QVERIFY. It also leaves the server's port
    // in the setup window, which the exit test later finds again in the saved settings.
    bool connectTo(TfrmMain &main, FakeBridgeServer &server) { return connectWindowTo(main, server); }

    // Declared before clientWindow, so it is destroyed after it: a window still held at the end
    // goes before the folder with its files.
    std::unique_ptr<QTemporaryDir> folder;
    // Texts of the messages the client raised in the current test, in order. An empty list is
    // itself a check: it shows that nothing was reported.
    QStringList messages;
    // A member and not a local, because the server's callback is installed before the window
    // exists and reaches it through this pointer. Tests that use it reset it at their end, while
    // their local server is still alive.
    std::unique_ptr<TfrmMain> clientWindow; // for the bridge's scripted actions on the window

private Q_SLOTS:
    void init()
    {
        messages.clear();
        // Message texts go into the list, so a test can compare them and does not depend on
        // anybody answering a dialog.
        Dialogs::setMessageFunction([this](QWidget *, const QString &text) { messages << text; });
    }
    // The installed function captures this object, so it is taken out again after every test, also
    // after one that failed.
    void cleanup() { Dialogs::setMessageFunction({}); }

    // ---- start-up and frame ----

    void firstStartInEmptyFolder()
    {
        auto main = startClient();
        QVERIFY(QFileInfo(configurations()).isDir());
        QCOMPARE(main->windowTitle(), QStringLiteral("Zelmora Control Client ver. 0.20.0.108"));
        QCOMPARE(main->frmTCPIP->leIP->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(main->frmTCPIP->lePort->text(), QStringLiteral("2501"));
        QCOMPARE(main->replyTimeout(), 3000);
        // The fresh folder has no Tuner.dat, so presets must come from the default. Looking at the
        // fourth tuner record and a high button index catches a fill that stops after the first
        // entries.
        QCOMPARE(main->state().TunerArray[3].Buttons[47], defaultTunerPreset());
        QCOMPARE(shownText(main->btnConn_DisConn), QStringLiteral("Connect the Server"));
        // isHidden() tells whether the control itself was hidden. isVisible() would also be false
        // because of a hidden parent, and so prove less.
        QVERIFY(main->btnScan->isHidden());
        QVERIFY(!main->btnStopWaiting->isHidden());
        for (const QPushButton *button : main->btnUsrConf)
            QVERIFY(button->isHidden());
        QCOMPARE(main->x(), 25);
        QVERIFY(messages.isEmpty());
    }

    // Places are relative to the client area, not to the direct parent, so a control inside a
    // panel is given as the panel's origin plus its own offset.
    void controlsAtTheirPlaces_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("place"); // in the client area
        QTest::newRow("connect") << "btnConn_DisConn" << QRect(8, 257, 209, 34);
        QTest::newRow("stop waiting") << "btnStopWaiting" << QRect(223, 266, 75, 25);
        QTest::newRow("scan") << "btnScan" << QRect(8, 297, 209, 34);
        QTest::newRow("log panel") << "Panel2" << QRect(7, 345, 580, 135);
        // Panel2 starts at (7, 345) and the list lies at (8, 26) inside it, so the expected place
        // in the client area is (15, 371).
        QTest::newRow("log list") << "lbRespons" << QRect(7 + 8, 345 + 26, 562, 101);
        QTest::newRow("clear") << "Button3" << QRect(7 + 507, 345 + 5, 63, 19);
        QTest::newRow("save log") << "Button9" << QRect(7 + 426, 345 + 5, 75, 19);
        QTest::newRow("user buttons") << "sbKnapper" << QRect(603, 8, 326, 140);
        QTest::newRow("overview") << "scrollStatus" << QRect(603, 154, 326, 307);
        QTest::newRow("exit") << "btnClose" << QRect(854, 468, 75, 25);
        QTest::newRow("system control") << "GroupBox2" << QRect(320, 257, 267, 82);
        // The model groups share the origin (8, 8) and lie on top of one another. They can do so
        // because the group of the selected panel is shown and the others are hidden.
        QTest::newRow("Zel0 group") << "gbZel0" << QRect(8, 8, 165, 242);
        QTest::newRow("Zel15 group") << "gbZel15" << QRect(8, 8, 526, 242);
    }
    // Checks the geometry on a freshly started window and, for controls that are shown, that
    // nothing covers their centre.
    void controlsAtTheirPlaces()
    {
        QFETCH(QString, name);
        QFETCH(QRect, place);
        auto main = startClient();
        QCOMPARE(main->clientArea->size(), QSize(938, 501));
        const auto *control = main->clientArea->findChild<QWidget *>(name);
        QVERIFY(control);
        // mapTo() turns the control's own origin into client-area coordinates through all parents
        // in between; geometry() would give the place in the direct parent only.
        QCOMPARE(QRect(control->mapTo(main->clientArea, QPoint(0, 0)), control->size()), place);
        // A click there reaches the control: the panel views, which lie under the connection
        // buttons, take no click meant for another control.
        if (!control->isHidden()) {
            // childAt() returns the deepest visible widget at the point. For a scroll area or list
            // that is an inner widget such as its viewport, so a descendant of the control counts
            // as a hit too.
            const QWidget *hit = main->clientArea->childAt(place.center());
            QVERIFY(hit == control || control->isAncestorOf(hit));
        }
    }

    // Grows the window by 100 by 50 and checks three kinds of anchoring: the exit button moves
    // with the lower right corner, the overview moves right and grows in height, and the scan
    // button stays.
    void anchoredControlsFollowAResize()
    {
        auto main = startClient();
        main->resize(main->width() + 100, main->height() + 50);
        // Retried, because the window system may apply the new size after resize() has returned.
        // The expected size is 938 + 100 by 501 + 50.
        QTRY_COMPARE(main->clientArea->size(), QSize(1038, 551));
        QCOMPARE(main->btnClose->geometry(), QRect(954, 518, 75, 25));
        // The left edge goes from 603 to 703 and the height from 307 to 357, while top and width
        // keep their values.
        QCOMPARE(main->overview->scrollStatus->geometry(), QRect(703, 154, 326, 357));
        QCOMPARE(main->btnScan->pos(), QPoint(8, 297));
    }

    void toolWindowsOpenCentredOverTheMainWindow_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QSize>("clientArea");
        QTest::newRow("user configuration editor") << "frmConfigButtons"
                                                   << "Add user configuration" << QSize(392, 336);
        QTest::newRow("configuration save") << "frmSaveConfig"
                                            << "Saving configuration" << QSize(423, 380);
        QTest::newRow("status report") << "frmShowArray"
                                       << "Show status" << QSize(351, 239);
        QTest::newRow("about box") << "frmAbout"
                                   << "About......." << QSize(505, 514);
        QTest::newRow("remote setup") << "frmTCPIP"
                                      << "Configuring TCPIP connection" << QSize(203, 75);
    }
    // Looks up each tool window by name, checks caption, size and font, then shows it to see where
    // it opens.
    void toolWindowsOpenCentredOverTheMainWindow()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QSize, clientArea);
        auto main = startClient();
        // Limited to direct children, so the tool window has to be parented to the main window
        // itself and an equally named dialog deeper down does not count.
        auto *window = main->findChild<QDialog *>(name, Qt::FindDirectChildrenOnly);
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), caption);
        QCOMPARE(window->size(), clientArea);
        // A window takes no font from its parent: each one carries the window face itself.
        QCOMPARE(window->font().families().value(0), QStringLiteral("Tahoma"));
        QCOMPARE(window->font().pixelSize(), 11);
        window->show();
        // Measured after show() and with the frames included, so title bars count on both sides.
        // One pixel of difference is allowed because halving an odd size rounds.
        const QPoint offCentre = window->frameGeometry().center() - main->frameGeometry().center();
        QVERIFY2(offCentre.manhattanLength() <= 1, qPrintable(name));
        window->close();
    }

    // Flattens the menus to "Menu/Item" strings and compares the whole list, so order, missing
    // items and additional ones all show.
    void menuHoldsEveryItem()
    {
        auto main = startClient();
        QStringList items;
        // Works on a copy of the text with the ampersands removed. A changed mnemonic therefore
        // does not break this test; mnemonics have their own one.
        const auto shown
            = [](const QAction *action) { return QString(action->text()).remove(QLatin1Char('&')); };
        for (const QAction *menu : main->menuBar()->actions()) {
            for (const QAction *item : menu->menu()->actions())
                items << shown(menu) + QLatin1Char('/')
                        + (item->isSeparator() ? QStringLiteral("-") : shown(item));
        }
        QCOMPARE(items,
            QStringList({ "File/Load all panels configuration", "File/Save all panels configuration",
                "File/Load programmed function keys", "File/Save programmed function keys", "File/Exit",
                "Configuration/Factory defaults", "Configuration/Remote setup", "Configuration/-",
                "Configuration/Add user configuration", "About..../Program info",
                "About..../System information" }));
    }

    // Every menu and menu item has a mnemonic, and none clashes with another on the same level.
    void menusHaveMnemonicsThatDoNotClash()
    {
        auto main = startClient();
        // Returns one lower-case letter for each entry that is not a separator: "&File" has its
        // ampersand at 0 and gives "f". Lower case matters because Alt keys do not tell case
        // apart. An entry without an ampersand gives a "none in ..." text, which the check below
        // names in its failure message.
        const auto mnemonicsOf = [](const QList<QAction *> &actions) {
            QStringList keys;
            for (const QAction *action : actions) {
                if (action->isSeparator())
                    continue;
                const qsizetype amp = action->text().indexOf(QLatin1Char('&'));
                keys << (amp < 0 ? QStringLiteral("none in ") + action->text()
                                 : action->text().mid(amp + 1, 1).toLower());
            }
            return keys;
        };
        // The menu bar is one level and each menu is another, so the same letter may occur in two
        // different menus.
        QList<QList<QAction *>> levels { main->menuBar()->actions() };
        for (const QAction *menu : main->menuBar()->actions())
            levels.append(menu->menu()->actions());
        for (const QList<QAction *> &level : std::as_const(levels)) {
            const QStringList keys = mnemonicsOf(level);
            QVERIFY2(keys.filter(QStringLiteral("none in ")).isEmpty(), qPrintable(keys.join(u',')));
            // A set drops duplicates, so the two sizes agree only if no letter occurs twice on
            // this level.
            QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
        }
    }

    // Alt and a main button's underlined letter click it; the caption shown stays the system's.
    void mainButtonsAnswerTheirMnemonics_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("caption"); // as the window shows it
        QTest::addColumn<bool>("connected");
        QTest::newRow("connect") << "btnConn_DisConn"
                                 << "Connect the Server" << false;
        QTest::newRow("disconnect") << "btnConn_DisConn"
                                    << "Disconnect the Server" << true;
        QTest::newRow("stop waiting") << "btnStopWaiting"
                                      << "Stop waiting!" << false;
        QTest::newRow("scan") << "btnScan"
                              << "Scan and update system" << true;
        QTest::newRow("clear the log") << "Button3"
                                       << "Clear" << false;
        QTest::newRow("save the log") << "Button9"
                                      << "Save log" << false;
        QTest::newRow("exit") << "btnClose"
                              << "Exit" << false;
    }
    // Sends Alt and the letter to the window and counts the clicks that arrive at the button. The
    // letter is read from the button's own text, so the test does not depend on which one was
    // chosen.
    void mainButtonsAnswerTheirMnemonics()
    {
        QFETCH(QString, button);
        QFETCH(QString, caption);
        QFETCH(bool, connected);
        FakeBridgeServer server;
        scriptFourPanels(server);
        auto main = startClient();
        // Set in every row, also those that start unconnected: the "connect" row makes the button
        // start a connection attempt, which must go to this server and not to the default port.
        main->frmTCPIP->lePort->setText(QString::number(server.port()));
        if (connected)
            QVERIFY(connectTo(*main, server));
        main->activateWindow();
        // Mnemonics work as shortcuts of the active window, so the key must not be sent before the
        // window is active.
        QVERIFY(QTest::qWaitForWindowActive(main.get()));

        auto *target = main->findChild<QPushButton *>(button);
        QVERIFY(target && target->isVisible());
        QCOMPARE(shownText(target), caption);
        // Gives Alt plus the marked letter, or an empty sequence if the text marks none. Only the
        // letter is taken from it below, as keyClick() gets Alt as a separate modifier.
        const QKeySequence mnemonic = QKeySequence::mnemonic(target->text());
        QVERIFY2(!mnemonic.isEmpty(), qPrintable(target->text()));
        QSignalSpy clicked(target, &QAbstractButton::clicked);
        QTest::keyClick(main.get(), mnemonic[0].key(), Qt::AltModifier);
        QTRY_COMPARE(clicked.count(), 1); // a mnemonic shows the button down for a moment first
    }

    // The menu bar and the window's buttons share the Alt keys: no key belongs to two of them, in
    // either state of the connection button, whatever the operator called a user button.
    void windowMnemonicsDoNotClash()
    {
        auto main = startClient();
        TUsrBtnType &entry = main->state().UsrButtons[0];
        entry.InUse = true;
        // An operator's text may contain an ampersand. It has to appear on the button as typed and
        // must not claim Alt+S; in Qt a doubled ampersand in the button text does both.
        entry.ButtonText.setText(QStringLiteral("&Scan bands"));
        main->UpdateUsrButtons();
        QCOMPARE(shownText(main->btnUsrConf[0]), QStringLiteral("&Scan bands"));

        // Key to the name of its owner. Entries are not removed between the two rounds, so keys of
        // the connection button's first caption are still there when the second caption is
        // checked.
        QMap<QKeySequence, QString> owners;
        QStringList clashes;
        // Records one text's key. A text without a mnemonic claims nothing, and an owner meeting
        // its own key again is no clash, which is needed because claimAll() runs twice over mostly
        // unchanged controls.
        const auto claim = [&](const QString &owner, const QString &text) {
            const QKeySequence key = QKeySequence::mnemonic(text);
            if (key.isEmpty())
                return;
            if (owners.contains(key) && owners.value(key) != owner)
                clashes << owners.value(key) + QStringLiteral(" and ") + owner;
            owners.insert(key, owner);
        };
        const auto claimAll = [&] {
            for (const QAction *menu : main->menuBar()->actions())
                claim(menu->text(), menu->text());
            for (const QAbstractButton *button : main->findChildren<QAbstractButton *>()) {
                // findChildren() also returns the buttons of the tool windows, which are children
                // of the main window. They are separate top-level windows with their own Alt keys,
                // so they are left out.
                if (button->window() == main.get())
                    claim(button->objectName(), button->text());
            }
        };
        // First round with "Connect the Server" on the connection button; the second follows once
        // it reads "Disconnect the Server".
        claimAll();
        FakeBridgeServer server;
        QVERIFY(connectTo(*main, server));
        claimAll();

        QVERIFY2(clashes.isEmpty(), qPrintable(clashes.join(u',')));
        // Absence of clashes would also hold if the buttons had no mnemonics at all, so the main
        // buttons must each appear as the owner of a key.
        const QStringList owning = owners.values();
        for (const char *button :
            { "btnConn_DisConn", "btnStopWaiting", "btnScan", "Button3", "Button9", "btnClose" })
            QVERIFY2(owning.contains(QLatin1String(button)), button);
    }

    void menuItemsThatOnlyAnswer_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("message");
        QTest::newRow("function keys") << "Saveprogrammedfunctionkeys1"
                                       << "Virker ikke ennå!";
        QTest::newRow("save configuration before a scan")
            << "Saveconfiguration1"
            << "Please scan the system for panels before using this function!";
        QTest::newRow("user configuration before a scan")
            << "Configusernamesandbuttons1"
            << "Please scan the system for panels before using this function!";
    }
    // Triggers the item on a window that has never scanned and expects exactly one message with
    // exactly this text.
    void menuItemsThatOnlyAnswer()
    {
        QFETCH(QString, item);
        QFETCH(QString, message);
        auto main = startClient();
        main->findChild<QAction *>(item)->trigger();
        QCOMPARE(messages, QStringList { message });
    }

    // Calls the report function directly on hand-made records, with no window or connection. The
    // array is indexed by panel address, so record 0x0A is the panel at address 10.
    void statusReportListsPanelsInUseFromAddressOne()
    {
        TSystemArray records {};
        records[0].I_bruk = true; // a loaded configuration's keywords: never a panel
        records[0x0A].I_bruk = true;
        records[0x0A].Adresse = 0x0A;
        records[0x0A].Navn.setText(QStringLiteral("Zel11"));
        records[0x0A].BrukerDef.setText(QStringLiteral("Mast feed"));
        // The report prints the status in hexadecimal: 200 is 12 * 16 + 8, hence 0xC8 in the
        // expected text.
        records[0x0A].Status = 200;
        QCOMPARE(TfrmShowArray::statusReport(records),
            QStringLiteral("Address: 0x0A\nName: Zel11\nDescription:: Mast feed\nStatus: 0xC8\n"
                           "*************************\n"));
        // With no record in use the report is empty, without even a separator line.
        QCOMPARE(TfrmShowArray::statusReport(TSystemArray {}), QString());
    }

    // Leaves through the exit button, the way out that saves, then builds a second window on the
    // same folder to see what comes back: address, port and timeout from the settings, captions
    // from the setup file.
    void exitSavesSetupAndSettingsAndARestartRestoresCaptions()
    {
        FakeBridgeServer server;
        auto main = startClient();
        QVERIFY(connectTo(*main, server));
        TSystemRecord &inUse = main->state().SystemArray[2];
        inUse.I_bruk = true;
        inUse.BtnTxt[2].setText(QStringLiteral("Antenna A"));
        // A caption in a record that is not in use. The restarted window must not show it again,
        // in contrast to the caption in record 2.
        main->state().SystemArray[5].BtnTxt[0].setText(QStringLiteral("not in use"));
        main->frmTCPIP->leIP->setText(QStringLiteral("10.1.2.3"));

        // The window closes but the object lives on in the unique_ptr, so it can still be asked
        // for its state afterwards.
        click(main->btnClose);
        QVERIFY(!main->isVisible());
        // The server learns of the closed connection through its own socket events, a little later
        // than the client, so this check is retried.
        QTRY_VERIFY(!server.hasClient());
        // An exact size, so a change to the stored records that alters the length of the file
        // shows up here.
        QCOMPARE(QFileInfo(configurations() + "CurrentSetup.dat").size(), 395776);
        // The first window goes before the second one opens the same folder, so that two windows
        // never work on the same files.
        main.reset();

        auto restarted = std::make_unique<TfrmMain>(folder->path());
        restarted->show();
        QCOMPARE(restarted->frmTCPIP->leIP->text(), QStringLiteral("10.1.2.3"));
        QCOMPARE(restarted->frmTCPIP->lePort->text(), QString::number(server.port()));
        const TSystemRecord &restored = restarted->state().SystemArray[2];
        QCOMPARE(restored.BtnTxt[2].text(), QStringLiteral("Antenna A"));
        // Captions come back, presence does not: a restored record counts as a panel only after a
        // scan has found it.
        QVERIFY(!restored.I_bruk);
        QVERIFY(restarted->state().SystemArray[5].BtnTxt[0].isEmpty());
        QCOMPARE(restarted->replyTimeout(), 3000); // the key the operator set survives the write
    }

    void leavingOtherwiseSavesNothing_data()
    {
        QTest::addColumn<bool>("byMenu");
        QTest::newRow("close box") << false;
        QTest::newRow("File/Exit") << true;
    }
    // Closing by the window's close box or by File/Exit must leave no trace on disk, even with a
    // changed address in the setup window.
    void leavingOtherwiseSavesNothing()
    {
        QFETCH(bool, byMenu);
        auto main = startClient();
        // startClient() has written this file itself. It is removed so that finding it at the end
        // could only mean that the window wrote it.
        QFile::remove(main->iniFilePath());
        main->frmTCPIP->leIP->setText(QStringLiteral("10.1.2.3"));
        if (byMenu)
            main->Exit1->trigger();
        else
            main->close();
        QVERIFY(!main->isVisible());
        QVERIFY(!QFileInfo::exists(configurations() + "CurrentSetup.dat"));
        QVERIFY(!QFileInfo::exists(main->iniFilePath()));
    }

    // ---- command channel ----

    void greetingIsLoggedAndReleasesAWait()
    {
        FakeBridgeServer server;
        auto main = startClient(0); // no time limit: only the greeting can end the wait
        // Port and click are done by hand here so that the scan starts while the connection is
        // still being made; the greeting then arrives during the scan's wait.
        main->frmTCPIP->lePort->setText(QString::number(server.port()));
        click(main->btnConn_DisConn);
        // The caption and the buttons change with the click, before it is known whether the
        // connection succeeds. The failed attempt test relies on the same.
        QCOMPARE(shownText(main->btnConn_DisConn), QStringLiteral("Disconnect the Server"));
        QVERIFY(!main->btnScan->isHidden());
        QVERIFY(main->btnStopWaiting->isHidden());

        // The name query is sent before the connection is up, so only the greeting answers.
        click(main->btnScan);
        QCOMPARE(logEntries(*main), QStringList({ "#0xFF Get Name\r\n", "Rx from server: " + Greeting }));
        QCOMPARE(main->channel().RxStr, Greeting);
        // The greeting ends the wait like a reply but names no panel, so no record may be marked
        // as in use.
        for (const TSystemRecord &record : main->state().SystemArray)
            QVERIFY(!record.I_bruk);
        QVERIFY(selectorItems(*main).isEmpty());
        // Any received line that ends the wait completes the scan, even one without panels. A
        // timeout or an oversized reply does not set this flag.
        QVERIFY(main->state().FirstScanDone);
    }

    // With no time limit and no scripted reply, the stop button is the one thing that can end the
    // scan here.
    void stopWaitingReleasesAWaitWithoutAReply()
    {
        FakeBridgeServer server; // knows no reply to the name query
        auto main = startClient(0);
        QVERIFY(connectTo(*main, server));
        main->btnStopWaitingClick(); // nothing waits yet: the scan clears the flag before it sends
        // Runs from the event loop while the click below is still waiting. The window is the
        // timer's context, so the call is dropped if the window is gone.
        QTimer::singleShot(200, main.get(), [&main] { main->btnStopWaitingClick(); });
        QElapsedTimer scan;
        scan.start();
        click(main->btnScan);
        // At least 200 ms shows that the wait lasted until the timer fired and that the earlier
        // press had no lasting effect.
        QVERIFY(scan.elapsed() >= 200);
        // The greeting received on connecting is no longer there: after a stopped wait the reply
        // text is empty and cannot be taken for an answer.
        QCOMPARE(main->channel().RxStr, QString());
        QCOMPARE(server.lineTexts(), QStringList { "#0xFF Get Name" });
        QVERIFY(selectorItems(*main).isEmpty());
    }

    // Disconnects after a complete scan and expects the view to return to its state before
    // connecting: empty log, no group, no overview, first scan undone.
    void disconnectByTheButtonLeavesAnEmptyLog()
    {
        FakeBridgeServer server;
        scriptFourPanels(server);
        auto main = startClient();
        QVERIFY(connectTo(*main, server));
        click(main->btnScan);
        QVERIFY(control<QGroupBox>(main->views, "gbZel15")->isVisible());

        click(main->btnConn_DisConn);
        QCOMPARE(logEntries(*main), QStringList());
        QCOMPARE(shownText(main->btnConn_DisConn), QStringLiteral("Connect the Server"));
        QVERIFY(main->btnScan->isHidden());
        QVERIFY(!main->btnStopWaiting->isHidden());
        QVERIFY(control<QGroupBox>(main->views, "gbZel15")->isHidden());
        QVERIFY(!main->state().FirstScanDone);
        QVERIFY(!main->overview->StatusShown);
        QCOMPARE(overviewControlNames(*main), QStringList());
        QTRY_VERIFY(!server.hasClient());
    }

    // The server drops the connection when the second status query arrives. The scan must notice
    // the closed socket and not sit out its reply timeout.
    void serverEndingTheConnectionDuringAScanEndsTheWait()
    {
        FakeBridgeServer server;
        scriptFourPanels(server);
        server.dropClientOn(QStringLiteral("#0x03 Get X"));
        // The timeout is 10 s and the check allows 5 s, so a wait that ended by timeout cannot
        // pass for one ended by the disconnect.
        auto main = startClient(10000);
        QVERIFY(connectTo(*main, server));
        QElapsedTimer scan;
        scan.start();
        click(main->btnScan);
        QVERIFY2(scan.elapsed() < 5000, "the scan waited for a reply on a closed connection");

        QVERIFY(logEntries(*main).contains(QStringLiteral("Client is disconnecting the server")));
        QCOMPARE(shownText(main->btnConn_DisConn), QStringLiteral("Connect the Server"));
        // The buttons differ from a disconnect by the operator: when the server ends the
        // connection, the scan button stays shown and the stop button hidden.
        QVERIFY(!main->btnScan->isHidden());
        QVERIFY(main->btnStopWaiting->isHidden());
        // Panel 0x02 had answered before the connection broke; its status stays in the record.
        QCOMPARE(main->state().SystemArray[2].Status, 3);
        QVERIFY(messages.isEmpty());
    }

    // The operator disconnects in the middle of a scan: the scan ends there, and the window stays
    // as the disconnect left it (no log refilled, no group, no overview, no first scan).
    void disconnectDuringAScanEndsItThere()
    {
        FakeBridgeServer server;
        scriptFourPanels(server);
        // The window is captured by reference to the pointer because it is created further down.
        // The click is posted with a zero timer so that it runs from the event loop after the
        // server has finished with this line, not from inside the server's handler.
        server.onLine = [&main = clientWindow, &server](const QString &line) {
            if (line == QLatin1String("#0x03 Get X"))
                QTimer::singleShot(0, &server, [&main] { click(main->btnConn_DisConn); });
        };
        // No time limit, so a reply timeout cannot be what ends the scan.
        clientWindow = startClient(0);
        QVERIFY(connectTo(*clientWindow, server));
        click(clientWindow->btnScan);

        TfrmMain &main = *clientWindow;
        QCOMPARE(logEntries(main), QStringList());
        QCOMPARE(shownText(main.btnConn_DisConn), QStringLiteral("Connect the Server"));
        QVERIFY(main.btnScan->isHidden());
        for (const QGroupBox *group : { control<QGroupBox>(main.views, "gbZel11"),
                 control<QGroupBox>(main.views, "gbZel15"), control<QGroupBox>(main.views, "gbZel18") })
            QVERIFY(group->isHidden());
        QVERIFY(!main.state().FirstScanDone);
        QVERIFY(!main.overview->StatusShown);
        QCOMPARE(overviewControlNames(main), QStringList());
        // 0x04 follows 0x03 in the polling order, so a query to it would show that the scan had
        // gone on after the disconnect.
        QVERIFY(!server.lineTexts().contains(QStringLiteral("#0x04 Get X")));
        clientWindow.reset();
    }

    // While the scan waits, what would start another scan, replay, command or load is disabled;
    // "Disconnect the Server" stays usable. A click on "Scan" then starts no scan inside the first.
    void waitDisablesWhatWouldStartAnotherOperation()
    {
        FakeBridgeServer server;
        scriptFourPanels(server);
        // Without this reply the scan hangs at 0x03 for as long as the checks need; the handler
        // sends the reply itself when it is done.
        server.replies.remove(QStringLiteral("#0x03 Get X"));
        QMap<QString, bool> enabledDuringWait;
        server.onLine = [&](const QString &line) {
            // Acts once, on the first query to 0x03. The filled map marks that the snapshot has
            // been taken, so a repeated query could not overwrite it.
            if (line != QLatin1String("#0x03 Get X") || !enabledDuringWait.isEmpty())
                return;
            // Posted to the event loop, so that the window is inspected while it waits and outside
            // the server's own line handling.
            QTimer::singleShot(0, &server, [&] {
                TfrmMain &main = *clientWindow;
                enabledDuringWait = { { "btnScan", main.btnScan->isEnabled() },
                    { "user buttons", main.btnUsrConf[0]->isEnabled() },
                    { "router group", control<QToolButton>(main.views, "sbZel15_1")->isEnabled() },
                    { "load configuration", main.Loadconfiguration1->isEnabled() },
                    { "btnConn_DisConn", main.btnConn_DisConn->isEnabled() },
                    { "btnStopWaiting", main.btnStopWaiting->isEnabled() },
                    { "Exit", main.btnClose->isEnabled() } };
                QTest::mouseClick(main.btnScan, Qt::LeftButton); // disabled: starts nothing
                // The click was not put aside for later either: an operation in the queue would
                // start a second scan as soon as the first one ended.
                QVERIFY(main.session().queuedOperations() == 0);
                // Ends the wait. With a timeout of 0 and the scripted reply removed, the scan
                // would otherwise not go on.
                server.send("#0x03 Ret X:1=5\r\n");
            });
        };
        clientWindow = startClient(0);
        // Marks the first user button as in use, so that its enabled state is checked on a button
        // that takes part.
        clientWindow->state().UsrButtons[0].InUse = true;
        QVERIFY(connectTo(*clientWindow, server));
        click(clientWindow->btnScan);

        const QMap<QString, bool> expected { { "btnScan", false }, { "user buttons", false },
            { "router group", false }, { "load configuration", false }, { "btnConn_DisConn", true },
            { "btnStopWaiting", true }, { "Exit", true } };
        QCOMPARE(enabledDuringWait, expected);
        // One name query in the whole run is the proof from the server's side that the click
        // during the wait started no second scan.
        QCOMPARE(server.lineTexts().count(QStringLiteral("#0xFF Get Name")), 1);
        QCOMPARE(clientWindow->overview->Antall, 4);
        // Four controls for each of the four panels and one more, the button in the tuner's row:
        // 17.
        QCOMPARE(overviewControlNames(*clientWindow).size(), 4 * 4 + 1);
        // The controls locked during the wait must be usable again once the scan is over.
        QVERIFY(clientWindow->btnScan->isEnabled());
        QVERIFY(clientWindow->btnUsrConf[0]->isEnabled());
        QVERIFY(control<QToolButton>(clientWindow->views, "sbZel15_1")->isEnabled());
        QVERIFY(clientWindow->Loadconfiguration1->isEnabled());
        clientWindow.reset();
    }

    // The 100 ms pauses between status queries keep their length, but the window's events go on
    // through them: a timer ticks all through the scan.
    void windowKeepsHandlingEventsThroughThePauses()
    {
        FakeBridgeServer server;
        scriptFourPanels(server);
        auto main = startClient();
        QVERIFY(connectTo(*main, server));
        int ticks = 0;
        QTimer ticker;
        // Qt's default timer type may shift its intervals to save wake-ups. The precise type keeps
        // the tick count close to the elapsed time.
        ticker.setTimerType(Qt::PreciseTimer);
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start(10);
        click(main->btnScan);
        ticker.stop();
        // Four pauses of 100 ms: about 40 ticks; a pause that blocks lets through about one per reply.
        QVERIFY2(ticks >= 16, qPrintable(QStringLiteral("%1 ticks").arg(ticks)));
    }

    // The log is capped and drops its oldest entries first.
    void logKeepsTheNewestEntries()
    {
        auto main = startClient();
        for (int i = 0; i < TfrmMain::MaxLogEntries + 5; ++i)
            main->SendCommand(QStringLiteral("line %1").arg(i));
        const QStringList entries = logEntries(*main);
        QCOMPARE(entries.size(), TfrmMain::MaxLogEntries);
        QCOMPARE(entries.first(), QStringLiteral("line 5"));
        QCOMPARE(entries.last(), QStringLiteral("line %1").arg(TfrmMain::MaxLogEntries + 4));
    }

    // A carriage return and a line feed become one blank each, so a sent line ends in two. Other
    // control characters become \x and two upper-case hex digits.
    void logShowsLineEndsAsBlanksAndEscapesOtherControls_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("shown");
        QTest::newRow("sent line") << "#0x02 Get X\r\n"
                                   << "#0x02 Get X  ";
        QTest::newRow("terminal escape") << "Rx from server: \x1b[2J\x07"
                                         << "Rx from server: \\x1B[2J\\x07";
        // Put together from QChar values because a plain string literal would end at the NUL.
        QTest::newRow("NUL and DEL") << QStringLiteral("a") + QChar(0) + QChar(0x7F) << "a\\x00\\x7F";
        QTest::newRow("8-bit text stays") << "Bl\u00e5"
                                          << "Bl\u00e5";
    }
    // Tests the text function of the list's delegate alone. The conversion concerns display only:
    // the saved log keeps the original characters, as the test for saving shows.
    void logShowsLineEndsAsBlanksAndEscapesOtherControls()
    {
        QFETCH(QString, entry);
        QFETCH(QString, shown);
        QCOMPARE(LogEntryDelegate::shownText(entry), shown);
    }

    void failedConnectionAttempt()
    {
        quint16 closedPort;
        {
            // Port 0 lets the system choose a free port. The probe stops listening at the end of
            // the block, which leaves a port number on which a connection is refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closedPort = probe.serverPort();
        }
        auto main = startClient();
        main->frmTCPIP->lePort->setText(QString::number(closedPort));
        click(main->btnConn_DisConn);
        // The refusal arrives through the event loop, possibly after the click has returned, so
        // the message is waited for.
        QTRY_COMPARE(messages,
            QStringList { "Cannot find any server to connect to at the configured TCP/IP setup!\r\n"
                          "Please check for correct IP address!" });
        // The failure does not turn the caption back: it changed with the click and stays until
        // the button is used again.
        QCOMPARE(shownText(main->btnConn_DisConn), QStringLiteral("Disconnect the Server"));
        QVERIFY(!main->btnScan->isHidden());
        QCOMPARE(main->ClientSocket1->state(), QAbstractSocket::UnconnectedState);
    }

    // The port text is checked before anything else happens: the message quotes it, the caption
    // does not change and the socket is never started.
    void portThatIsNoNumberStartsNoAttempt()
    {
        auto main = startClient();
        main->frmTCPIP->lePort->setText(QStringLiteral("25x1"));
        click(main->btnConn_DisConn);
        QCOMPARE(messages, QStringList { "'25x1' is not a valid integer value" });
        QCOMPARE(shownText(main->btnConn_DisConn), QStringLiteral("Connect the Server"));
        QCOMPARE(main->ClientSocket1->state(), QAbstractSocket::UnconnectedState);
    }

    void saveLogWritesEveryEntryAsAnsiLines_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty log") << QStringList() << QByteArray();
        // A line end is added after every entry, whatever it already ends with. The first entry
        // therefore shows two in the file, the empty last entry gives a bare one, and U+00E5 is
        // stored as the single byte E5.
        QTest::newRow("entries with line ends and 8-bit text")
            << QStringList({ "#0x02 Get X\r\n", "Rx from server: Bl\u00e5 linje", "" })
            << QByteArray("#0x02 Get X\r\n\r\nRx from server: Bl\xe5 linje\r\n\r\n");
    }
    // Fills the log through SendCommand(), saves it with the button and compares the file byte by
    // byte. An empty log still produces a file, since opening it must succeed.
    void saveLogWritesEveryEntryAsAnsiLines()
    {
        QFETCH(QStringList, entries);
        QFETCH(QByteArray, bytes);
        auto main = startClient();
        for (const QString &entry : entries)
            main->SendCommand(entry); // not connected: logged all the same
        click(main->Button9);
        QFile log(folder->path() + QStringLiteral("/cmdlog.txt"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll(), bytes);
        QVERIFY(messages.isEmpty());
    }

    // A directory with the file's name makes the write fail for any user, which a permission bit
    // would not do for root. The failure must give one message and leave the log untouched.
    void saveLogFailureIsReported()
    {
        auto main = startClient();
        QVERIFY(QDir(folder->path()).mkdir(QStringLiteral("cmdlog.txt"))); // a folder takes the name
        main->SendCommand(QStringLiteral("x"));
        click(main->Button9);
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().startsWith(QStringLiteral("Cannot save ")), qPrintable(messages.first()));
        QCOMPARE(logEntries(*main), QStringList { "x" });
    }

    // ---- bus scan ----

    void scanFillsTheRecordsAndPollsInAddressOrder()
    {
        FakeBridgeServer server;
        scriptFourPanels(server);
        auto main = startClient();
        QVERIFY(connectTo(*main, server));
        // Taken from the server's clock, the same one that stamps the arriving lines, so that the
        // two can be subtracted.
        const qint64 scanStart = server.elapsedMs();
        click(main->btnScan);

        const ClientState &state = main->state();
        // Expected Id by address, 0 to 6. It is a running number in the order of the panels found
        // and not a model code: the two radio routers at 0x02 and 0x04 have 1 and 3. Zero marks an
        // address with no panel.
        const QList<int> ids { 0, 0, 1, 2, 3, 0, 4 };
        const QStringList descriptions { "", "", "Zelmora Radio Router", "Zelmora 8 Port Auxiliary Switch",
            "Zelmora Radio Router", "", "Zelmora Feedline Extender/Tuner" };
        for (int a = 0; a <= 6; ++a) {
            const TSystemRecord &record = state.SystemArray[a];
            QCOMPARE(record.I_bruk, ids[a] != 0);
            QCOMPARE(record.Id, ids[a]);
            QCOMPARE(record.BrukerDef.text(), descriptions[a]);
        }
        QCOMPARE(state.SystemArray[6].Adresse, 6);
        // Tuner numbers count from 1 and TunerArray from 0, so tuner 1 at address 6 has its record
        // at index 0.
        QCOMPARE(state.SystemArray[6].TunerNr, 1);
        QCOMPARE(state.TunerArray[0].Adresse, 6);
        QCOMPARE(state.AntallTunere, 1);
        QCOMPARE(state.SystemArray[3].Status, 5);
        // Status values are held as numbers and shown in hexadecimal: 39 is 2 * 16 + 7, which the
        // displays show as 27.
        QCOMPARE(state.SystemArray[6].Status, 39);

        QCOMPARE(server.lineTexts(),
            QStringList({ "#0xFF Get Name", "#0x02 Get X", "#0x03 Get X", "#0x04 Get X", "#0x06 Get X" }));
        // The 100 ms pause after each query: the n-th status query cannot leave before n pauses
        // have passed since the click. (The gap between two arrivals proves nothing: a line that
        // was delivered late shortens the gap after it.)
        for (int n = 0; n < 4; ++n) {
            // received[0] is the name query, so status query n is at n + 1. With a pause of 100 ms
            // the lower limits are 0, 100, 200 and 300 ms.
            const qint64 sent = server.received[n + 1].arrivedMs - scanStart;
            QVERIFY2(sent >= n * TfrmMain::Delay,
                qPrintable(QStringLiteral("status query %1 arrived %2 ms after the click").arg(n).arg(sent)));
        }
        // Each query goes out after the reply to the one before it.
        const QStringList log = logEntries(*main);
        QCOMPARE(log.mid(0, 2), QStringList({ "#0xFF Get Name\r\n", "Rx from server: " + FourPanelNames }));
        // A status query leaves two entries, one with "Tx to server: " and the bare line, followed
        // by the reply. Seeing 0x02's reply ahead of 0x03's query proves that the queries do not
        // overlap.
        QCOMPARE(log.mid(2, 6),
            QStringList({ "Tx to server: #0x02 Get X\r\n", "#0x02 Get X\r\n",
                "Rx from server: #0x02 Ret X:1=3\r\n", "Tx to server: #0x03 Get X\r\n", "#0x03 Get X\r\n",
                "Rx from server: #0x03 Ret X:1=5\r\n" }));
        // Two entries for the name query and its reply, three for each of the four status queries:
        // 14, with nothing else logged.
        QCOMPARE(log.size(), 2 + 4 * 3);
    }

    // Checks what the operator sees after a scan: the selector, the group of the first panel, the
    // tuner window and the overview rows.
    void scanShowsSelectorFirstPanelAndOverview()
    {
        FakeBridgeServer server;
        scriptFourPanels(server);
        auto main = startClient();
        QVERIFY(connectTo(*main, server));
        // BtnTxt counts from 0 and the labels from 1, so index 2 belongs to lblZel15Btn3. It is
        // set before the scan because a scan must keep captions already present.
        main->state().SystemArray[2].BtnTxt[2].setText(QStringLiteral("Rig 3"));
        click(main->btnScan);

        const PanelViews *views = main->views;
        QCOMPARE(selectorItems(*main), QStringList({ "0x02", "0x03", "0x04", "0x06" }));
        QCOMPARE(control<QComboBox>(views, "cbAddress")->currentText(), QStringLiteral("0x02"));
        QVERIFY(control<QGroupBox>(views, "gbZel15")->isVisible());
        QVERIFY(!control<QGroupBox>(views, "gbZel11")->isVisible()
            && !control<QGroupBox>(views, "gbZel18")->isVisible()
            && !control<QGroupBox>(views, "gbZel0")->isVisible());
        QCOMPARE(control<QGroupBox>(views, "gbZel15")->title(), QStringLiteral("Zel15 @ address 0x02"));
        QCOMPARE(control<SevenSegmentDisplay>(views, "ssZel15")->text(), QStringLiteral("3"));
        QVERIFY(control<QToolButton>(views, "sbZel15_3")->isChecked());
        QCOMPARE(control<QLabel>(views, "lblZel15Btn3")->text(), QStringLiteral("Rig 3"));
        QCOMPARE(main->frmTuner1->display()->text(), QStringLiteral("27"));

        QVERIFY(main->state().FirstScanDone);
        QVERIFY(main->overview->StatusShown);
        QCOMPARE(main->overview->Antall, 4);
        // Rows are 60 pixels apart in address order, starting at 10. The tuner's label is indented
        // to 80, and its row has a button as well.
        const QList<std::pair<QString, QPoint>> rows {
            { "lbl2Zel15_2", { 50, 10 } },
            { "lbl2Zel18_3", { 50, 70 } },
            { "lbl2Zel15_4", { 50, 130 } },
            { "lbl2Zel11_6", { 80, 190 } },
            { "btn2Zel11_6", { 167, 222 } },
        };
        for (const auto &[name, place] : rows) {
            const QWidget *control = overviewControl(*main, name);
            QVERIFY2(control, qPrintable(name));
            QCOMPARE(control->pos(), place);
        }
        QCOMPARE(qobject_cast<QLabel *>(overviewControl(*main, "lbl2Zel11_6"))->text(),
            QStringLiteral("Zel11 @ address 0x06"));
        QCOMPARE(displayText(*main, "ssZel11_6"), QStringLiteral("27"));
        QCOMPARE(displayText(*main, "ssZel18_3"), QStringLiteral("5"));
        // The tag carries 1, the same number the scan gives this panel as TunerNr.
        QCOMPARE(tagOf(overviewControl(*main, "btn2Zel11_6")), 1);
        QVERIFY(messages.isEmpty());
    }

    // Sends status lines that no query asked for, as happens when somebody presses a button on a
    // panel, and checks records, router group and overview.
    void chunkWithTwoStatusRepliesUpdatesRecordsThenPanelsInLineOrder()
    {
        FakeBridgeServer server;
        scriptFourPanels(server);
        auto main = startClient();
        QVERIFY(connectTo(*main, server));
        click(main->btnScan);

        // Both lines go out in one send and are received as one chunk: they are handled one after
        // the other but logged as a single entry, with the inner line end kept.
        server.send("#0x04 Ret X:1=7\r\n#0x02 Ret X:1=4\r\n");
        // Waits for the second line's value. As lines are handled in order, the first line's
        // record must be up to date by then.
        QTRY_COMPARE(main->state().SystemArray[2].Status, 4);
        QCOMPARE(main->state().SystemArray[4].Status, 7);
        // Both records change; only the shown panel 0x02 writes into the router group, and the
        // overview rows show both.
        QCOMPARE(control<SevenSegmentDisplay>(main->views, "ssZel15")->text(), QStringLiteral("4"));
        QVERIFY(control<QToolButton>(main->views, "sbZel15_4")->isChecked());
        QCOMPARE(displayText(*main, "ssZel15_2"), QStringLiteral("4"));
        QCOMPARE(displayText(*main, "ssZel15_4"), QStringLiteral("7"));
        QCOMPARE(logEntries(*main).last(),
            QStringLiteral("Rx from server: #0x04 Ret X:1=7\r\n#0x02 Ret X:1=4\r\n"));
    }

    // A reply is booked under the address it carries, not under the address that was asked, and it
    // still ends the wait for the panel being polled.
    void statusReplyForAnotherPanelDuringAPoll()
    {
        FakeBridgeServer server;
        scriptFourPanels(server);
        // The query to 0x03 is answered with a status of 0x02. Record 2 goes from 3 to 6, record 3
        // stays at 0, and polling goes on to 0x06.
        server.replies[QStringLiteral("#0x03 Get X")] = "#0x02 Ret X:1=6\r\n";
        auto main = startClient(10000);
        QVERIFY(connectTo(*main, server));
        QElapsedTimer scan;
        scan.start();
        click(main->btnScan);
        QVERIFY2(scan.elapsed() < 5000, "the foreign reply did not release the wait");
        QCOMPARE(main->state().SystemArray[2].Status, 6);
        QCOMPARE(main->state().SystemArray[3].Status, 0);
        QCOMPARE(server.lineTexts().last(), QStringLiteral("#0x06 Get X"));
    }

    // A panel that says nothing costs the scan one timeout and no more: the panels after it are
    // still polled and the connection stays up.
    void silentPanelEndsItsWaitAfterTheTimeout()
    {
        FakeBridgeServer server;
        scriptFourPanels(server);
        server.replies.remove(QStringLiteral("#0x03 Get X"));
        // Long enough for the scripted replies and short enough to sit out once in a test.
        auto main = startClient(400);
        QVERIFY(connectTo(*main, server));
        QElapsedTimer scan;
        scan.start();
        click(main->btnScan);
        QVERIFY(scan.elapsed() >= 400);
        QCOMPARE(server.lineTexts().last(), QStringLiteral("#0x06 Get X"));
        QCOMPARE(main->state().SystemArray[3].Status, 0);
        QCOMPARE(main->state().SystemArray[6].Status, 39);
        QCOMPARE(main->ClientSocket1->state(), QAbstractSocket::ConnectedState);

        // The panel that never answered shows dashes and no pressed button, never 0.
        QCOMPARE(displayText(*main, "ssZel18_3"), QStringLiteral("-"));
        QCOMPARE(displayText(*main, "ssZel11_6"), QStringLiteral("27"));
        QComboBox *selector = control<QComboBox>(main->views, "cbAddress");
        selector->setCurrentIndex(selector->findText(QStringLiteral("0x03")));
        // setCurrentIndex() does not emit activated(), which Qt reserves for a choice made by the
        // user, so the signal is sent by hand to make the window switch panels.
        Q_EMIT selector->activated(selector->currentIndex());
        // The record holds Status 0 for this panel, yet the display shows a dash: no answer has to
        // look different from an answered 0.
        QCOMPARE(control<SevenSegmentDisplay>(main->views, "ssZel18")->text(), QStringLiteral("-"));
        QCOMPARE(checkedOf<QToolButton>(main->views, "sbZel18_", 8), QString());
        // Leaves a picture next to the test program for looking at. The test itself checks only
        // that it could be written.
        QVERIFY(main->grab().save(QCoreApplication::applicationDirPath() + "/unanswered-panel.png"));
    }

    // A name query without a usable answer is said, in the window and in the unattended run, and
    // fails the unattended run; it never passes for an empty bus.
    void scanWithoutUsableNameAnswerIsSaid_data()
    {
        QTest::addColumn<QByteArray>("nameReply");
        QTest::addColumn<bool>("unattended");
        QTest::addColumn<QString>("reason");
        // The 5000 letters alone exceed the limit of 4096 bytes that the expected message names.
        const QByteArray tooLong = "#0xFF Ret 0x02:Name:" + QByteArray(5000, 'Z') + "\r\n";
        QTest::newRow("silent bus") << QByteArray() << false << "within 400 ms";
        QTest::newRow("reply too long") << tooLong << false << "longer than 4096 bytes";
        QTest::newRow("silent bus, unattended") << QByteArray() << true << "within 400 ms";
        QTest::newRow("reply too long, unattended") << tooLong << true << "longer than 4096 bytes";
    }
    // Runs the same two failures by hand and unattended. Either way the scan ends once, gives one
    // message with the reason, sends no status query and does not count as a first scan.
    void scanWithoutUsableNameAnswerIsSaid()
    {
        QFETCH(QByteArray, nameReply);
        QFETCH(bool, unattended);
        QFETCH(QString, reason);
        FakeBridgeServer server;
        scriptFourPanels(server);
        server.answer(QStringLiteral("#0xFF Get Name"), nameReply);
        auto main = startClient(400);
        QSignalSpy scanned(&main->session(), &ClientSession::scanFinished);
        std::unique_ptr<StartupActions> startup;
        // The unattended run connects by itself, so it needs the port in the setup window and no
        // call of connectTo().
        if (unattended) {
            main->frmTCPIP->lePort->setText(QString::number(server.port()));
            startup = std::make_unique<StartupActions>(
                *main, StartupOptions { true, true, folder->path() + QStringLiteral("/main.png") });
            startup->start();
            // An unattended run closes the window when it is through, also after a failure, so the
            // hidden window marks its end.
            QTRY_VERIFY_WITH_TIMEOUT(!main->isVisible(), 10000);
            QVERIFY(!startup->succeeded());
        } else {
            QVERIFY(connectTo(*main, server));
            click(main->btnScan);
        }
        // The signal comes for a failed scan too; code that waits for the end of a scan relies on
        // that.
        QCOMPARE(scanned.size(), 1);
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().contains(reason), qPrintable(messages.first()));
        QCOMPARE(server.lineTexts(), QStringList({ "#0xFF Get Name" }));
        QVERIFY(!main->state().FirstScanDone);
    }

    void rescanAndDisconnectTearTheOverviewDown()
    {
        FakeBridgeServer server;
        scriptFourPanels(server);
        auto main = startClient();
        QVERIFY(connectTo(*main, server));
        click(main->btnScan);
        // Kept as the reference for the second build: equal lists mean that the old controls were
        // removed and the same set was made again.
        const QStringList firstBuild = overviewControlNames(*main);
        QCOMPARE(firstBuild.size(), 4 * 4 + 1);

        click(main->btnScan);
        QCOMPARE(overviewControlNames(*main), firstBuild);
        QCOMPARE(main->overview->Antall, 4);

        click(main->btnConn_DisConn);
        QCOMPARE(overviewControlNames(*main), QStringList());
        QVERIFY(messages.isEmpty());
    }

    // Scans twice with one tuner missing from the second reply. Tuner numbers are given out anew
    // from the latest reply, while a panel found earlier stays in the list.
    void rescanRenumbersTunersAndKeepsPanelsThatFellSilent()
    {
        FakeBridgeServer server;
        server.replies[QStringLiteral("#0xFF Get Name")]
            = "#0xFF Ret 0x02:Name:Zel15 0x05:Name:Zel11 0x06:Name:Zel11\r\n";
        // Gives each of the three panels a status reply of its own, so that neither scan has to
        // wait for a timeout.
        for (const char *address : { "02", "05", "06" })
            server.replies[QStringLiteral("#0x%1 Get X").arg(address)]
                = QStringLiteral("#0x%1 Ret X:1=1\r\n").arg(address).toLatin1();
        auto main = startClient();
        QVERIFY(connectTo(*main, server));
        click(main->btnScan);
        // A reference into the window's live state, so the checks after the second scan read the
        // new values through it.
        const ClientState &state = main->state();
        QCOMPARE(state.SystemArray[5].TunerNr, 1);
        QCOMPARE(state.SystemArray[6].TunerNr, 2);

        // The tuner at 0x05 no longer answers: it stays listed and polled, and 0x06 becomes tuner 1.
        server.replies[QStringLiteral("#0xFF Get Name")] = "#0xFF Ret 0x02:Name:Zel15 0x06:Name:Zel11\r\n";
        // Forgets the first scan's lines, so that the list compared below holds the second scan
        // alone.
        server.received.clear();
        click(main->btnScan);
        // One tuner is counted although two are in use: the count covers the tuners named in the
        // latest reply.
        QCOMPARE(state.AntallTunere, 1);
        QCOMPARE(state.SystemArray[6].TunerNr, 1);
        QCOMPARE(state.TunerArray[0].Adresse, 6);
        QVERIFY(state.SystemArray[5].I_bruk);
        QCOMPARE(selectorItems(*main), QStringList({ "0x02", "0x05", "0x06" }));
        QCOMPARE(server.lineTexts(),
            QStringList({ "#0xFF Get Name", "#0x02 Get X", "#0x05 Get X", "#0x06 Get X" }));
    }

    // Each row pairs a name reply with the addresses that may appear in the selector; entries that
    // cannot be used are skipped and their neighbours still count.
    void malformedAndOutOfRangeRepliesTouchNothingElse_data()
    {
        QTest::addColumn<QByteArray>("nameReply");
        QTest::addColumn<QStringList>("selector");
        QTest::newRow("no entries") << QByteArray("#0xFF Ret \r\n") << QStringList();
        // 0x90 is 144, beyond the highest panel address of 127. The valid entry before it must be
        // taken all the same.
        QTest::newRow("address above 127")
            << QByteArray("#0xFF Ret 0x02:Name:Zel15 0x90:Name:Zel18\r\n") << QStringList { "0x02" };
        QTest::newRow("entry that does not convert")
            << QByteArray("#0xFF Ret 0xZZ:Name:Zel15 0x03:Name:Zel18\r\n") << QStringList { "0x03" };
        // The model name does not decide whether a panel is listed: an unknown one gets its place
        // in the selector and is polled like the rest.
        QTest::newRow("unknown model")
            << QByteArray("#0xFF Ret 0x05:Name:Zel99\r\n") << QStringList { "0x05" };
    }
    void malformedAndOutOfRangeRepliesTouchNothingElse()
    {
        QFETCH(QByteArray, nameReply);
        QFETCH(QStringList, selector);
        FakeBridgeServer server;
        scriptFourPanels(server);
        server.replies[QStringLiteral("#0xFF Get Name")] = nameReply;
        // Answers the unknown model's poll with two status lines that fit no record, one address
        // out of range and one that is no number. Neither may change a record.
        server.replies[QStringLiteral("#0x05 Get X")] = "#0x90 Ret X:1=2\r\n#0xZZ Ret X:1=1\r\n";
        auto main = startClient();
        QVERIFY(connectTo(*main, server));
        click(main->btnScan);

        QCOMPARE(selectorItems(*main), selector);
        // One name query and one status query for each listed panel, so skipped entries are not
        // polled.
        QCOMPARE(server.lineTexts().size(), 1 + selector.size());
        int inUse = 0;
        // Counts over the whole array, so that a record marked at a wrong index is found as well.
        for (const TSystemRecord &record : main->state().SystemArray)
            inUse += record.I_bruk ? 1 : 0;
        QCOMPARE(inUse, selector.size());
        if (selector.isEmpty()) {
            for (const QGroupBox *group :
                { control<QGroupBox>(main->views, "gbZel0"), control<QGroupBox>(main->views, "gbZel11"),
                    control<QGroupBox>(main->views, "gbZel15"), control<QGroupBox>(main->views, "gbZel18") })
                QVERIFY(!group->isVisible());
            // An empty bus is a valid result: the overview counts as shown although it has no
            // rows.
            QVERIFY(main->overview->StatusShown);
        }
        QVERIFY(messages.isEmpty());
    }

    // There are four tuner records. A fifth tuner is kept as a panel but gets no tuner number.
    void fifthTunerGetsNoNumberAndDisturbsNoTunerRecord()
    {
        FakeBridgeServer server;
        server.replies[QStringLiteral("#0xFF Get Name")]
            = "#0xFF Ret 0x01:Name:Zel11 0x02:Name:Zel11 "
              "0x03:Name:Zel11 0x04:Name:Zel11 0x05:Name:Zel11\r\n";
        // No status reply is scripted, so each of the five polls sits out its wait; 200 ms keeps
        // the whole scan at about a second.
        auto main = startClient(200);
        QVERIFY(connectTo(*main, server));
        click(main->btnScan);
        const ClientState &state = main->state();
        // Tuners are numbered in address order, here 1 to 4, and tuner n owns TunerArray[n - 1].
        // The loop also shows that the fifth one did not overwrite any of them.
        for (int n = 1; n <= 4; ++n) {
            QCOMPARE(state.SystemArray[n].TunerNr, n);
            QCOMPARE(state.TunerArray[n - 1].Adresse, n);
        }
        // 0 means no tuner number. Code that indexes TunerArray by TunerNr - 1 must check for it
        // first.
        QCOMPARE(state.SystemArray[5].TunerNr, 0);
        QVERIFY(state.SystemArray[5].I_bruk);
        QVERIFY(!overviewControl(*main, "btn2Zel11_1")); // four tuners or more: no tuner buttons
    }

    // ---- user buttons ----

    void userButtonsAppearAtTheScanReplayAndDelete()
    {
        // The folder is filled by hand, because the window has to find the button file at its
        // start and startClient() would begin with an empty one.
        folder = std::make_unique<QTemporaryDir>();
        QDir(folder->path()).mkdir(QStringLiteral("Configurations"));
        TUsrButtons entries {};
        for (const int i : { 0, 3 }) {
            entries[i].Index = i;
            entries[i].InUse = true;
            entries[i].ButtonText.setText(QStringLiteral("Morning %1").arg(i));
        }
        QVERIFY(saveUsrButtons(entries, configurations() + "UsrButtonSetup.dat"));
        // The file name comes from the button's index, so this sequence belongs to button 3. The
        // blank line in the middle must be kept and sent as an empty line.
        QVERIFY(writeSequenceFile(configurations() + sequenceFileName(3), QStringLiteral("Morning 3"),
            { "#0x02 Set X:1=3", "", "#0x04 Set X:1=1" }));
        writeReplyTimeout(300);
        FakeBridgeServer server;
        scriptFourPanels(server);
        // Created after the server and therefore destroyed before it, so the window closes its
        // connection while the server still exists.
        TfrmMain main(folder->path());
        main.show();
        // The stored buttons are known from the start but stay hidden until a scan has been done.
        QVERIFY(main.btnUsrConf[3]->isHidden());

        QVERIFY(connectTo(main, server));
        click(main.btnScan);
        for (int i = 0; i < MaxUsrBtns; ++i)
            QCOMPARE(main.btnUsrConf[i]->isVisible(), i == 0 || i == 3);
        QCOMPARE(main.btnUsrConf[3]->text(), QStringLiteral("Morning 3"));

        // Number of lines received so far. Taking the list from this position on leaves just the
        // lines of the replay.
        const int before = int(server.received.size());
        QElapsedTimer replay;
        replay.start();
        click(main.btnUsrConf[3]);
        // The replay waits for a reply after a line it has sent, so at least one timeout of 300 ms
        // passes before it is finished.
        QVERIFY(replay.elapsed() >= 300);
        QTRY_COMPARE(
            server.lineTexts().mid(before), QStringList({ "#0x02 Set X:1=3", "", "#0x04 Set X:1=1" }));
        QCOMPARE(logEntries(main).last(), QStringLiteral("#0x04 Set X:1=1\r\n"));

        // Opens the button's context menu through its signal. The delete action works on the
        // button the menu was opened for, so this must come before the trigger.
        Q_EMIT main.btnUsrConf[3]->customContextMenuRequested(QPoint(5, 5));
        main.delBtn->trigger();
        main.puUsrBtns->close();
        QVERIFY(main.btnUsrConf[3]->isHidden());
        QVERIFY(main.btnUsrConf[0]->isVisible());
        // Read back from disk, to show that the delete was stored and not merely applied to the
        // window.
        TUsrButtons stored {};
        loadUsrButtons(stored, configurations() + "UsrButtonSetup.dat");
        QVERIFY(!stored[3].InUse);
        // Deleting clears InUse and nothing else: the caption stays in the file and the sequence
        // file stays in the folder.
        QCOMPARE(stored[3].ButtonText.text(), QStringLiteral("Morning 3"));
        QVERIFY(QFileInfo::exists(configurations() + sequenceFileName(3)));

        // A delete whose button file cannot be written is said: after a restart the button would
        // be back.
        QVERIFY(messages.isEmpty());
        // A directory takes the place of the button file, so the next delete cannot write it and
        // has to report the failure with the file's name.
        QVERIFY(QFile::remove(configurations() + "UsrButtonSetup.dat"));
        QVERIFY(QDir().mkpath(configurations() + "UsrButtonSetup.dat"));
        Q_EMIT main.btnUsrConf[0]->customContextMenuRequested(QPoint(5, 5));
        main.delBtn->trigger();
        main.puUsrBtns->close();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(
            messages.first().contains(QStringLiteral("UsrButtonSetup.dat")), qPrintable(messages.first()));
    }

    // A sequence file that is a pipe or too large is refused with a message and sends nothing;
    // a marker line sent afterwards shows that nothing went before it.
    void userSequenceThatIsNoSequenceIsRefused_data()
    {
        QTest::addColumn<bool>("pipe");
        QTest::addColumn<QString>("refusal"); // after the file's path
        QTest::newRow("named pipe") << true << QStringLiteral(": it is a named pipe, not a file");
        QTest::newRow("above 1 MiB") << false
                                     << QStringLiteral(
                                            ": larger than 1048576 bytes, too large for a sequence file");
    }
    // Prepares button 3 with an unusable sequence file, then clicks it after a normal scan. The
    // message is compared as a whole, path included.
    void userSequenceThatIsNoSequenceIsRefused()
    {
        QFETCH(bool, pipe);
        QFETCH(QString, refusal);
        folder = std::make_unique<QTemporaryDir>();
        QDir(folder->path()).mkdir(QStringLiteral("Configurations"));
        TUsrButtons entries {};
        entries[3].Index = 3;
        entries[3].InUse = true;
        entries[3].ButtonText.setText(QStringLiteral("Band"));
        QVERIFY(saveUsrButtons(entries, configurations() + "UsrButtonSetup.dat"));
        const QString path = configurations() + sequenceFileName(3);
        if (pipe) {
            // Creates a real named pipe. Nobody writes to it, so a plain blocking open for reading
            // would never return.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // A sequence line has 17 bytes with its line end: 70000 of them and the 6 bytes of the
            // first line make 1190006, above the limit of 1048576.
            file.write("Band\r\n" + QByteArray("#0x02 Set X:1=3\r\n").repeated(70000));
        }
        writeReplyTimeout(300);
        FakeBridgeServer server;
        scriptFourPanels(server);
        TfrmMain main(folder->path());
        main.show();
        QVERIFY(connectTo(main, server));
        click(main.btnScan);
        const int before = int(server.received.size());

        click(main.btnUsrConf[3]);
        QCOMPARE(messages, QStringList { path + refusal });
        // Lines on one connection arrive in the order they were sent, so once the marker is there,
        // anything the button had sent would stand before it.
        main.SendCommand(QStringLiteral("#0x7F Marker\r\n"));
        QTRY_VERIFY(server.lineTexts().contains(QStringLiteral("#0x7F Marker")));
        QCOMPARE(server.lineTexts().mid(before), QStringList { "#0x7F Marker" });
    }

    // ---- hostile files and bridges ----

    // A pipe (or a device) at a record path must not hold the start in open(): it reads as a
    // missing file, silently, and is left where it is.
    void recordPathThatIsAPipeLetsTheWindowStart_data()
    {
        QTest::addColumn<QString>("name");
        // The row name doubles as the file name, so a failure tells at once which of the three
        // record files held up the start.
        for (const char *name : { "CurrentSetup.dat", "Tuner.dat", "UsrButtonSetup.dat" })
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    // Reaching the checks at all is the main result: a start that waited on the pipe would hang in
    // the constructor or in show().
    void recordPathThatIsAPipeLetsTheWindowStart()
    {
        QFETCH(QString, name);
        folder = std::make_unique<QTemporaryDir>();
        QDir(folder->path()).mkdir(QStringLiteral("Configurations"));
        QCOMPARE(::mkfifo(QFile::encodeName(configurations() + name).constData(), 0600), 0);
        TfrmMain main(folder->path());
        main.show();
        QVERIFY(main.isVisible());
        QVERIFY(messages.isEmpty());
        // The default preset shows that the unreadable path was treated like a missing file, with
        // no partly filled records.
        QCOMPARE(main.state().TunerArray[0].Buttons[0], defaultTunerPreset());
        // Exists but is no regular file: the pipe was neither deleted nor replaced by a new record
        // file.
        const QFileInfo left(configurations() + name);
        QVERIFY(left.exists() && !left.isFile());
    }

    // A caption from CurrentSetup.dat and a model name from the bridge that look like markup are
    // shown as they are: no label of any window reads its text as rich text.
    void textFromFilesAndTheBridgeIsShownPlain()
    {
        folder = std::make_unique<QTemporaryDir>();
        QDir(folder->path()).mkdir(QStringLiteral("Configurations"));
        // Read as rich text, this would make the label load a picture from a path that the file
        // names.
        const QString caption = QStringLiteral("<img src=file://%1/picture.png>").arg(folder->path());
        // Allocated on the heap because the array is large; the setup file written from such
        // records is 395776 bytes long.
        auto records = std::make_unique<TSystemArray>();
        (*records)[2].I_bruk = true;
        (*records)[2].BtnTxt[0].setText(caption);
        QVERIFY(writeSystemFile(*records, configurations() + "CurrentSetup.dat"));
        writeReplyTimeout(300);
        FakeBridgeServer server;
        scriptFourPanels(server);
        const QString model = QStringLiteral("<h1>Big</h1>");
        server.replies[QStringLiteral("#0xFF Get Name")]
            = QStringLiteral("#0xFF Ret 0x02:Name:Zel15 0x05:Name:%1\r\n").arg(model).toLatin1();
        server.replies[QStringLiteral("#0x05 Get X")] = "#0x05 Ret X:1=1\r\n";
        TfrmMain main(folder->path());
        main.show();
        QVERIFY(connectTo(main, server));
        click(main.btnScan);
        QCOMPARE(control<QLabel>(main.views, "lblZel15Btn1")->text(), caption);
        // Index 1 is 0x05, the panel with the made-up model name. As before, activated() is
        // emitted by hand because setting the index does not do it.
        control<QComboBox>(main.views, "cbAddress")->setCurrentIndex(1);
        Q_EMIT control<QComboBox>(main.views, "cbAddress")->activated(1);
        QCOMPARE(control<QLabel>(main.views, "lblProdukt")->text(), model);

        int labels = 0;
        // Covers the widgets of all windows in the program, hidden tool windows included. A label
        // with Qt's automatic text format fails here, since that format guesses from the text
        // whether it is markup.
        for (QWidget *widget : QApplication::allWidgets()) {
            if (const auto *label = qobject_cast<QLabel *>(widget)) {
                ++labels;
                QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
            }
        }
        // Guards the loop above, which would pass without proving anything if it met few labels or
        // none.
        QVERIFY(labels > 50); // the panel groups, the overview, the tuner and tool windows
    }

    // Two buttons lie in a row, 44 pixels from row to row, below a margin of 10, and a button is
    // 38 high. Button 3 is in row 3 / 2 = 1, so the contents are 10 + 44 + 38 = 92 high. Button 19
    // is in row 9, which gives 444.
    void userButtonAreaScrollsToTheLowestButtonShown_data()
    {
        QTest::addColumn<QList<int>>("inUse");
        QTest::addColumn<int>("contentsHeight");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("none") << QList<int> {} << 0 << false;
        QTest::newRow("two rows") << QList<int> { 0, 3 } << 10 + 44 + 38 << false;
        QTest::newRow("last row") << QList<int> { 19 } << 10 + 44 * 9 + 38 << true;
    }
    // The area is 140 high: 92 fits, 444 needs the scroll bar. The height follows the lowest
    // button in use, not the number of buttons, as the row with button 19 alone shows.
    void userButtonAreaScrollsToTheLowestButtonShown()
    {
        QFETCH(QList<int>, inUse);
        QFETCH(int, contentsHeight);
        QFETCH(bool, scrolls);
        auto main = startClient();
        // Set directly in the state, followed by the refresh, so no scan is needed to make the
        // buttons appear.
        for (const int i : inUse)
            main->state().UsrButtons[i].InUse = true;
        main->UpdateUsrButtons();
        QCOMPARE(main->sbKnapper->widget()->height(), contentsHeight);
        // A maximum above 0 means there is something to scroll, whether or not the bar is painted.
        QCOMPARE(main->sbKnapper->verticalScrollBar()->maximum() > 0, scrolls);
    }

    // ---- start-up actions of the command line ----

    void connectScanAndScreenshotByThemselves()
    {
        FakeBridgeServer server;
        scriptFourPanels(server);
        auto main = startClient();
        main->frmTCPIP->lePort->setText(QString::number(server.port()));
        const QString picture = folder->path() + QStringLiteral("/main.png");
        // Asks for connecting, scanning and a picture. The spy is attached before start(), so the
        // end of the scan cannot be missed.
        StartupActions startup(*main, { true, true, picture });
        QSignalSpy scanned(&main->session(), &ClientSession::scanFinished);
        startup.start();
        QTRY_COMPARE_WITH_TIMEOUT(scanned.size(), 1, 10000);
        // The window closes by itself after the picture has been taken, and succeeded() is asked
        // only then, when the run is over.
        QTRY_VERIFY(!main->isVisible());
        QVERIFY(startup.succeeded());
        QCOMPARE(selectorItems(*main), QStringList({ "0x02", "0x03", "0x04", "0x06" }));
        // Loading the file and comparing its size with the window's proves a readable picture of
        // the whole window. An empty or damaged file would give a size that does not match.
        QImage image(picture);
        QCOMPARE(image.size(), main->size());
        // Closing at the end of an unattended run saves no setup, in contrast to the exit button.
        QVERIFY(!QFileInfo::exists(configurations() + "CurrentSetup.dat"));
    }

    // An address or port from the INI file that cannot be used is refused before any socket is
    // touched; the unattended run must still end, and say that it failed.
    void startupActionsEndWhenTheSettingsCannotBeUsed_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::newRow("no IPv4 address") << "300.1.2.3"
                                         << "2501";
        QTest::newRow("host name") << "localhost"
                                   << "2501";
        QTest::newRow("port no number") << "127.0.0.1"
                                        << "25x1";
        QTest::newRow("port out of range") << "127.0.0.1"
                                           << "70000";
    }
    // No server is needed, since no attempt is made. The run must close the window, report failure
    // and give one message; a start that waited for a connection would end in the timeout below.
    void startupActionsEndWhenTheSettingsCannotBeUsed()
    {
        QFETCH(QString, address);
        QFETCH(QString, port);
        auto main = startClient();
        main->frmTCPIP->leIP->setText(address);
        main->frmTCPIP->lePort->setText(port);
        StartupActions startup(*main, { true, true, folder->path() + QStringLiteral("/main.png") });
        startup.start();
        QTRY_VERIFY_WITH_TIMEOUT(!main->isVisible(), 5000);
        QVERIFY(!startup.succeeded());
        QCOMPARE(messages.size(), 1);
    }
};

// Creates the application object and runs the slots of the class. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_ClientMain)
#include "tst_clientmain.moc"
