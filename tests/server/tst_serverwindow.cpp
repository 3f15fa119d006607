/*
 * Drives a TfrmMain window with simulated clicks and keystrokes, then checks its widgets, its
 * relay, the log shown in Memo1 and the settings file on disk. Before each test, init() provides
 * an empty settings directory and redirects error texts into a list; windows built by makeWindow()
 * work in that directory. Sockets and pseudo-terminals play the clients and the serial converter.
 * Results that arrive through the event loop are polled with the QTRY macros, while effects
 * expected within the click or key press itself are compared at once.
 */
#include "common/settingspath.h"
#include "server/relay/relayserver.h"
#include "server/window/messagebox.h"
#include "server/window/u_frmServer.h"
#include "tests/server/testpty.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Qt Test runs the private slots as tests, except init() and cleanup(), which it calls around each
// test and each data row. A slot ending in _data fills the rows for the slot of the same name, so
// the two must be renamed together.
class TestServerWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void captionAndPlace();
    void startAndStop();
    void startRefused_data();
    void startRefused();
    void portChoiceIsStored_data();
    void portChoiceIsStored();
    void deviceFromCommandLineIsNotStored();
    void testForSystemOpensAndReopensThePort();
    void testForSystemReportsAMissingDevice();
    void testForSystemProbesTheTypedDevice_data();
    void testForSystemProbesTheTypedDevice();
    void choosingAnotherPortWhileOpenMovesThePort();
    void refreshSelectsThePortInUse();
    void logKeepsTheNewestLines();
    void clientBytesStayOnOneLogLine();
    void pushWithoutLineEndsKeepsTheLogSmall();

private:
    std::unique_ptr<TfrmMain> makeWindow(const QString &device = {});
    QByteArray settingsFile() const;
    QStringList memoLines(const TfrmMain &window) const;

    // Held by pointer so that init() can replace it; destroying a QTemporaryDir removes the
    // directory with its contents.
    std::unique_ptr<QTemporaryDir> configDir;
    // Error texts raised by the window since init(), oldest first. Tests expecting success check
    // that it is empty.
    QStringList messages;
};

// Runs again for every data row, so a settings file stored by one row is never read by the next.
void TestServerWindow::init()
{
    configDir = std::make_unique<QTemporaryDir>();
    messages.clear();
    ServerMessages::setErrorFunction([this](QWidget *, const QString &text) { messages.append(text); });
}

void TestServerWindow::cleanup()
{
    // Drops the lambda from init(), which holds a pointer to this object.
    ServerMessages::setErrorFunction({});
}

// Windows made within one test share the directory, so a second one reads what the first has
// stored. With an empty device, the port comes from the settings file or the defaults.
std::unique_ptr<TfrmMain> TestServerWindow::makeWindow(const QString &device)
{
    ServerOptions options;
    options.configDir = configDir->path();
    options.device = device;
    return std::make_unique<TfrmMain>(options);
}

// Returns the raw bytes, so tests compare key order and line ends too. A file that cannot be
// opened gives an empty array, the same as an empty file.
QByteArray TestServerWindow::settingsFile() const
{
    QFile file(settingsFilePath(configDir->path()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Splitting an empty string would give a list holding one empty string, so an empty log is turned
// into an empty list first. A caller may ask for value(size - 1) even then: QList::value(-1)
// returns an empty string.
QStringList TestServerWindow::memoLines(const TfrmMain &window) const
{
    const QString text = window.Memo1->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void TestServerWindow::captionAndPlace()
{
    const auto window = makeWindow();
    QCOMPARE(window->windowTitle(), QStringLiteral("Zelmora Control Server ver.0.1.0.21"));
    QCOMPARE(window->Button1->text(), QStringLiteral("Start"));
    QCOMPARE(window->lePort->text(), QStringLiteral("2501"));
    QVERIFY(window->Label1->text().isEmpty());
    QVERIFY(window->Label3->text().isEmpty());
    QVERIFY(window->Memo1->toPlainText().isEmpty());

    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QRect screen = window->screen()->geometry();
    // QRect::right() is left + width - 1 on both sides, so the gap is exactly 25 pixels: on a
    // screen 1920 wide starting at 0, the frame must end at 1894.
    QCOMPARE(window->frameGeometry().right(), screen.right() - 25);
}

void TestServerWindow::startAndStop()
{
    const auto window = makeWindow();
    // Port 0: the system picks a free port, and the field shows which.
    window->lePort->setText(QStringLiteral("0"));

    QTest::mouseClick(window->Button1, Qt::LeftButton);
    QCOMPARE(window->Button1->text(), QStringLiteral("Stop"));
    const quint16 port = window->relay().listeningPort();
    QVERIFY(port != 0);
    QCOMPARE(window->lePort->text(), QString::number(port));
    QTRY_VERIFY(!window->Label1->text().isEmpty());
    const QString hostLine = window->Label1->text();
    // The text depends on the network setup of the machine running the test, so both forms are
    // accepted.
    QVERIFY2(hostLine == QStringLiteral("No IP address found!")
            || (hostLine.startsWith(QStringLiteral("The "))
                && hostLine.contains(QStringLiteral(" is running as Server at address: "))),
        qPrintable(hostLine));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    // connectToHost() only begins connecting; the polling runs the event loop that lets the
    // connection complete.
    QTRY_COMPARE(window->relay().clientCount(), qsizetype(1));

    QTest::mouseClick(window->Button1, Qt::LeftButton);
    QCOMPARE(window->Button1->text(), QStringLiteral("Start"));
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
    // Stopping leaves the address line in place; only the button text and the connections change.
    QCOMPARE(window->Label1->text(), hostLine);
    // The log is shown by a timer: it may still be empty at the first look.
    QTRY_COMPARE(memoLines(*window).value(memoLines(*window).size() - 1), QStringLiteral("Server Stopped"));
    const QStringList lines = memoLines(*window);
    QCOMPARE(lines.constFirst(), QStringLiteral("Server Started"));
    QCOMPARE(lines.at(1),
        QStringLiteral("Accepting clients on all interfaces, port %1, from any address").arg(port));
    QVERIFY(messages.isEmpty());
}

void TestServerWindow::startRefused_data()
{
    QTest::addColumn<bool>("portInUse");
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QString>("messageStart");

    // The port text stays empty here because the number is known only once the test has occupied a
    // port.
    QTest::newRow("port in use") << true << QString() << "Could not listen on port ";
    QTest::newRow("not a number") << false << "25x1"
                                  << "\"25x1\" is not a valid port number.";
    QTest::newRow("out of range") << false << "70000"
                                  << "\"70000\" is not a valid port number.";
}

void TestServerWindow::startRefused()
{
    QFETCH(bool, portInUse);
    QFETCH(QString, portText);
    QFETCH(QString, messageStart);

    // Declared outside the if block so that the port stays occupied through the click.
    QTcpServer occupant;
    if (portInUse) {
        QVERIFY(occupant.listen(QHostAddress::Any, 0));
        portText = QString::number(occupant.serverPort());
    }
    const auto window = makeWindow();
    // The spy sees entries as they are emitted, so the zero count below does not depend on when
    // the log is displayed.
    QSignalSpy logged(&window->relay(), &RelayServer::logEntry);
    window->lePort->setText(portText);
    QTest::mouseClick(window->Button1, Qt::LeftButton);

    // A failed QCOMPARE leaves the function, so front() is never reached on an empty list.
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.front().startsWith(messageStart), qPrintable(messages.front()));
    QCOMPARE(window->Button1->text(), QStringLiteral("Start"));
    QVERIFY(!window->relay().isListening());
    QVERIFY(window->Label1->text().isEmpty());
    QCOMPARE(logged.count(), 0);
}

void TestServerWindow::portChoiceIsStored_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QByteArray>("stored");

    // The stored number is one more than the number in the device name: ttyS3 gives 4, with no
    // Device key. The other row's path keeps number 1 and is stored in full under Device.
    QTest::newRow("numbered port 4") << "/dev/ttyS3" << QByteArray("[Communication]\nPort#=4\n");
    QTest::newRow("typed device path")
        << "/tmp/zel-converter" << QByteArray("[Communication]\nPort#=1\nDevice=/tmp/zel-converter\n");
}

void TestServerWindow::portChoiceIsStored()
{
    QFETCH(QString, device);
    QFETCH(QByteArray, stored);

    auto window = makeWindow();
    window->show();
    window->nrDeviceBox1->setFocus();
    // With the old text selected, the first typed key replaces it; otherwise the path would be
    // mixed with what the picker already showed.
    window->nrDeviceBox1->lineEdit()->selectAll();
    QTest::keyClicks(window->nrDeviceBox1, device);
    QTest::keyClick(window->nrDeviceBox1, Qt::Key_Return);
    QCOMPARE(settingsFile(), stored);
    QCOMPARE(window->relay().serialDevice(), device);

    // Closing the window writes the file again.
    QVERIFY(QFile::remove(settingsFilePath(configDir->path())));
    window->close();
    QCOMPARE(settingsFile(), stored);

    // The next start selects the stored port.
    window = makeWindow();
    // The assignment builds the new window before it destroys the old one, so the choice has to be
    // on disk by the time close() returns.
    QCOMPARE(window->nrDeviceBox1->currentText(), device);
    QCOMPARE(window->relay().serialDevice(), device);
}

// A device given in the options is used by the picker and the relay for this run, but closing
// writes only the default port number. The numbered ports must still be offered beside it.
void TestServerWindow::deviceFromCommandLineIsNotStored()
{
    const auto window = makeWindow(QStringLiteral("/tmp/zel-run-only"));
    QCOMPARE(window->nrDeviceBox1->currentText(), QStringLiteral("/tmp/zel-run-only"));
    QCOMPARE(window->relay().serialDevice(), QStringLiteral("/tmp/zel-run-only"));
    QVERIFY(window->nrDeviceBox1->findText(QStringLiteral("/dev/ttyS0")) >= 0);
    window->show();
    window->close();
    QCOMPARE(settingsFile(), QByteArray("[Communication]\nPort#=1\n"));
}

void TestServerWindow::testForSystemOpensAndReopensThePort()
{
    // The window is given a link, so that the same device name can come back on a new terminal.
    const QString link = configDir->filePath(QStringLiteral("converter"));
    auto pty = std::make_unique<TestPty>();
    QVERIFY(QFile::link(pty->slavePath(), link));
    const auto window = makeWindow(link);

    QTest::mouseClick(window->btnTestCom, Qt::LeftButton);
    // The probe is these three bytes, and the converter's answer to it goes to Label3 without its
    // line end, while the log shows the line end as the visible characters \r\n.
    QTRY_COMPARE(pty->received(), QByteArray("#?\n"));
    QVERIFY(pty->write("#Zelmora Converter 1.0\r\n"));
    QTRY_COMPARE(window->Label3->text(), QStringLiteral("#Zelmora Converter 1.0"));
    QTRY_VERIFY(
        memoLines(*window).contains(QStringLiteral("Rx from converter: #Zelmora Converter 1.0\\r\\n")));

    // Closing the terminal stands for a converter that vanishes. The relay must close the port by
    // itself and log exactly one failure.
    pty->close();
    QTRY_COMPARE(window->relay().serialState(), RelayServer::SerialState::Closed);
    QTRY_VERIFY(memoLines(*window).filter(QStringLiteral("Serial port %1 failed: ").arg(link)).size() == 1);

    pty = std::make_unique<TestPty>();
    // QFile::link() does not overwrite an existing name, so the old link has to go first. The
    // device name the window knows stays the same while its target changes.
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(pty->slavePath(), link));
    QTest::mouseClick(window->btnTestCom, Qt::LeftButton);
    QTRY_COMPARE(pty->received(), QByteArray("#?\n"));
    QCOMPARE(window->relay().serialState(), RelayServer::SerialState::Open);
    QVERIFY(messages.isEmpty());
}

void TestServerWindow::testForSystemReportsAMissingDevice()
{
    const QString missing = configDir->filePath(QStringLiteral("no-such-tty"));
    const auto window = makeWindow(missing);
    QTest::mouseClick(window->btnTestCom, Qt::LeftButton);
    // Checked without polling: the failure must be reported before the click returns.
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.front().startsWith(QStringLiteral("Serial port %1 could not be opened: ").arg(missing)),
        qPrintable(messages.front()));
    QCOMPARE(window->relay().serialState(), RelayServer::SerialState::Closed);
}

void TestServerWindow::testForSystemProbesTheTypedDevice_data()
{
    QTest::addColumn<bool>("chosenBefore");
    QTest::newRow("no settings file") << false;
    QTest::newRow("another device in the settings file") << true;
}

// A path typed into the picker without Return is the one probed, logged and stored; the device
// chosen before gets nothing.
void TestServerWindow::testForSystemProbesTheTypedDevice()
{
    QFETCH(bool, chosenBefore);
    // Both terminals are declared before the window, so they are destroyed after it and outlast
    // its use of the port.
    TestPty before;
    TestPty typed;
    if (chosenBefore) {
        QFile file(settingsFilePath(configDir->path()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is closed, and so flushed, at the end of this block, before the window is built
        // and reads it.
        file.write("[Communication]\nPort#=1\nDevice=" + before.slavePath().toLocal8Bit() + "\n");
    }
    const auto window = makeWindow();
    window->show();
    window->nrDeviceBox1->setFocus();
    window->nrDeviceBox1->lineEdit()->selectAll();
    QTest::keyClicks(window->nrDeviceBox1, typed.slavePath());
    QCOMPARE(window->nrDeviceBox1->currentText(), typed.slavePath());

    QTest::mouseClick(window->btnTestCom, Qt::LeftButton);
    QTRY_COMPARE(typed.received(), QByteArray("#?\n"));
    QCOMPARE(window->relay().serialDevice(), typed.slavePath());
    QTRY_VERIFY(memoLines(*window).contains(QStringLiteral("Serial port %1 opened").arg(typed.slavePath())));
    // The whole file is compared, so a Device line left over from the earlier choice would fail
    // the test.
    QCOMPARE(settingsFile(), "[Communication]\nPort#=1\nDevice=" + typed.slavePath().toLocal8Bit() + "\n");
    // The typed device was probed after the one chosen before would have been: nothing reached it.
    before.readPending();
    QVERIFY(before.received().isEmpty());
    QVERIFY(messages.isEmpty());
}

void TestServerWindow::choosingAnotherPortWhileOpenMovesThePort()
{
    TestPty first;
    TestPty second;
    const auto window = makeWindow(first.slavePath());
    window->show();
    QTest::mouseClick(window->btnTestCom, Qt::LeftButton);
    // Waiting for the probe ensures that the first port is open before another is chosen, which
    // makes this a move and not a first opening.
    QTRY_COMPARE(first.received(), QByteArray("#?\n"));

    window->nrDeviceBox1->setFocus();
    window->nrDeviceBox1->lineEdit()->selectAll();
    QTest::keyClicks(window->nrDeviceBox1, second.slavePath());
    QTest::keyClick(window->nrDeviceBox1, Qt::Key_Return);
    QCOMPARE(window->relay().serialState(), RelayServer::SerialState::Open);
    QCOMPARE(settingsFile(),
        QByteArray("[Communication]\nPort#=1\nDevice=") + second.slavePath().toLocal8Bit() + '\n');

    // The new port relays at once, without another probe; the old one is let go.
    QVERIFY(second.write("#0x02 Ret X:1=4\r\n"));
    // No client is connected and the relay is not listening, yet this entry is still logged, so it
    // can show that the new port's line went through the relay.
    QTRY_VERIFY(memoLines(*window).contains(QStringLiteral("String sent to client: #0x02 Ret X:1=4\\r\\n")));
    QVERIFY(second.received().isEmpty());
    // The old port's line is never read: by the time a later line of the new port is logged, it
    // has not been.
    QVERIFY(first.write("#0x03 Ret X:1=5\r\n"));
    QVERIFY(second.write("#0x04 Ret X:1=6\r\n"));
    QTRY_VERIFY(memoLines(*window).contains(QStringLiteral("Rx from converter: #0x04 Ret X:1=6\\r\\n")));
    QVERIFY(!memoLines(*window).contains(QStringLiteral("Rx from converter: #0x03 Ret X:1=5\\r\\n")));
    QVERIFY(messages.isEmpty());
}

// Text typed without Return is not a choice: refreshing drops it, selects the device the relay
// holds and adds no list item for the typed path.
void TestServerWindow::refreshSelectsThePortInUse()
{
    const auto window = makeWindow(QStringLiteral("/tmp/zel-in-use"));
    window->show();
    window->nrDeviceBox1->setFocus();
    window->nrDeviceBox1->lineEdit()->selectAll();
    QTest::keyClicks(window->nrDeviceBox1, QStringLiteral("/tmp/zel-typed-only"));

    QTest::mouseClick(window->Button2, Qt::LeftButton);
    QCOMPARE(window->nrDeviceBox1->currentText(), QStringLiteral("/tmp/zel-in-use"));
    QCOMPARE(window->nrDeviceBox1->findText(QStringLiteral("/tmp/zel-typed-only")), -1);
    QCOMPARE(window->relay().serialDevice(), QStringLiteral("/tmp/zel-in-use"));
}

void TestServerWindow::logKeepsTheNewestLines()
{
    const auto window = makeWindow();
    window->show();
    // Emits the relay's signal directly, so the log is filled without any serial port or client.
    for (int i = 0; i < 25000; ++i)
        Q_EMIT window->relay().logEntry(
            QStringLiteral("Rx from converter: line %1").arg(i), ServerLog::Kind::Traffic);
    QTRY_VERIFY(window->Memo1->toPlainText().endsWith(QStringLiteral("line 24999")));
    const QStringList lines = memoLines(*window);
    QCOMPARE(lines.size(), TfrmMain::MaxLogLines);
    QCOMPARE(lines.constFirst(), QStringLiteral("Rx from converter: line 15000"));

    QTest::mouseClick(window->Button3, Qt::LeftButton);
    QVERIFY(window->Memo1->toPlainText().isEmpty());
}

// A client's line breaks and terminal controls are shown escaped in its one entry: it cannot
// print a line of its own into the log.
void TestServerWindow::clientBytesStayOnOneLogLine()
{
    const auto window = makeWindow();
    QVERIFY(window->relay().startListening(0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, window->relay().listeningPort());
    // Blocks without running the event loop; the system can complete the connection before the
    // relay accepts it.
    QVERIFY(client.waitForConnected());
    client.write("#0x02 Get X\r\nServer Stopped\r\n\x1b[31m\\");
    // Line ends and the escape byte appear as visible text, and a real backslash is doubled, so it
    // cannot be mistaken for the start of an escape.
    const QString entryEnd = QStringLiteral(" :#0x02 Get X\\r\\nServer Stopped\\r\\n\\x1B[31m\\\\");
    QTRY_COMPARE(memoLines(*window).filter(entryEnd).size(), 1);
    // QStringList::contains() compares whole lines, so the same words inside the client's entry do
    // not match.
    QVERIFY(!memoLines(*window).contains(QStringLiteral("Server Stopped")));
    // toPlainText() also turns line breaks inside a block into newlines. Equal counts show that
    // each block is a single line.
    QCOMPARE(window->Memo1->blockCount(), memoLines(*window).size());
}

// Bytes without line ends never pile up in the window: each entry shows a bounded part of its
// chunk, and the relay goes on serving.
void TestServerWindow::pushWithoutLineEndsKeepsTheLogSmall()
{
    const auto window = makeWindow();
    window->show();
    QVERIFY(window->relay().startListening(0));
    const quint16 port = window->relay().listeningPort();
    QTcpSocket pusher;
    pusher.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(pusher.waitForConnected());
    const qsizetype total = 8 * 1024 * 1024;
    pusher.write(QByteArray(total, 'p'));

    // An entry is either nothing but p after the colon, or a shortened run followed by \... and
    // the chunk's size, such as (65536 bytes). Group 2 captures that size.
    static const QRegularExpression entry(
        QStringLiteral("^Rx from Client\\d+ :p*(\\\\\\.\\.\\. \\((\\d+) bytes\\))?$"));
    // Adds up the bytes the log accounts for. A shortened entry counts with its stated size; a
    // full one with its characters after the colon: "Rx from Client1 :ppp" has 20 characters and
    // the colon at index 16, so 20 - 16 - 1 = 3. Other lines add nothing.
    const auto received = [&] {
        qsizetype sum = 0;
        for (const QString &line : memoLines(*window)) {
            const QRegularExpressionMatch match = entry.match(line);
            if (match.hasMatch())
                sum += match.hasCaptured(2) ? match.captured(2).toLongLong()
                                            : line.size() - line.indexOf(u':') - 1;
        }
        return sum;
    };
    // The sum reaches the total only if every chunk was logged and no entry has yet been dropped
    // by the line limit.
    QTRY_COMPARE_WITH_TIMEOUT(received(), total, 60000);
    // The limit of 1048576 characters is an eighth of the bytes pushed, so showing the chunks in
    // full would exceed it.
    QVERIFY2(window->Memo1->document()->characterCount() < 1024 * 1024,
        qPrintable(QString::number(window->Memo1->document()->characterCount())));

    QTcpSocket newcomer;
    newcomer.connectToHost(QHostAddress::LocalHost, port);
    // Exactly the greeting must arrive: a client joining after the flood is still served and gets
    // none of the pushed bytes.
    QTRY_COMPARE(newcomer.bytesAvailable(), qint64(RelayServer::Greeting.size()));
}

// The class with Q_OBJECT is defined in this .cpp file, so its moc output is included below, after
// the definition it needs.
QTEST_MAIN(TestServerWindow)
#include "tst_serverwindow.moc"
