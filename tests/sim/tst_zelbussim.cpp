/*
 * Runs the simulator as a separate process and talks to it through its terminal, so command-line
 * options, the terminal link and the timing of replies are covered along with the protocol. The
 * tests that expect a running bus use SimulatorProcess, open its terminal as a serial port with
 * openPort() and send commands through exchange(). Those that expect a refusal at start use a bare
 * QProcess, wait for it to end and look at its exit code, its output and its error text.
 */
#include "tests/support/programlauncher.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

// Runs the real simulator and plays the bridge server on its terminal.
class TestZelBusSim : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void answersLikeTheConverter();
    void pacesReplies_data();
    void pacesReplies();
    void refusesMalformedPanelList();
    void linkReplacesOnlyALink_data();
    void linkReplacesOnlyALink();

private:
    bool openPort(QSerialPort &port, const QString &path);
    QByteArray exchange(QSerialPort &port, const QByteArray &lines);
};

namespace {

// Upper bound in milliseconds for one reply or for the exit of a refused start; a passing test
// goes on as soon as the event comes.
constexpr int waitMs = 10000;

QString simulatorProgram()
{
    return SimulatorProcess::program();
}

} // namespace

bool TestZelBusSim::openPort(QSerialPort &port, const QString &path)
{
    port.setPortName(path);
    port.setBaudRate(QSerialPort::Baud19200);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    return port.open(QIODevice::ReadWrite);
}

// Writes the lines in one go and returns everything received up to the first complete reply line.
QByteArray TestZelBusSim::exchange(QSerialPort &port, const QByteArray &lines)
{
    port.write(lines);
    QByteArray received;
    // qWaitFor keeps the event loop turning, which the port needs to receive. Bytes gather over
    // several polls until CR LF appears. On timeout the partial text is still returned, after a
    // warning, so the caller's comparison fails and shows it.
    const bool replied = QTest::qWaitFor(
        [&] {
            received += port.readAll();
            return received.contains("\r\n");
        },
        waitMs);
    if (!replied)
        qWarning("no complete line within %d ms, received '%s'", waitMs, received.constData());
    return received;
}

void TestZelBusSim::initTestCase()
{
    QVERIFY2(QFileInfo(simulatorProgram()).isExecutable(),
        qPrintable(QStringLiteral("no ZelBusSim at %1 (set ZEL_BIN_DIR)").arg(simulatorProgram())));
}

void TestZelBusSim::answersLikeTheConverter()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString linkPath = folder.filePath(QStringLiteral("bus"));
    QFile::link(QStringLiteral("/nonexistent"), linkPath); // a stale link from an earlier run is replaced

    SimulatorProcess simulator;
    QVERIFY(simulator.start({ QStringLiteral("--link"), linkPath }));
    const QString terminalPath = simulator.terminalPath();
    QCOMPARE(QFileInfo(linkPath).symLinkTarget(), terminalPath);

    QSerialPort port;
    QVERIFY2(openPort(port, linkPath), qPrintable(port.errorString()));
    QCOMPARE(exchange(port, "#?\n"), QByteArray("#Zelmora Converter 1.0\r\n"));
    QCOMPARE(exchange(port, "#0xFF Get Name\r\n"),
        QByteArray("#0xFF Ret 0x02:Name:Zel15 0x03:Name:Zel18 0x04:Name:Zel15 0x06:Name:Zel11 "
                   "0x0A:Name:Zel11 0x10:Name:Zel0\r\n"));
    QCOMPARE(exchange(port, "#0x06 Get X\r\n"), QByteArray("#0x06 Ret X:1=0\r\n"));
    QCOMPARE(exchange(port, "#0x06 Set X:1=39\r\n"), QByteArray("#0x06 Ret X:1=39\r\n"));
    // 300 is above the tuner's limit of 255, so the 39 set before is reported again.
    QCOMPARE(exchange(port, "#0x06 Set X:1=300\r\n"), QByteArray("#0x06 Ret X:1=39\r\n"));
    // The silent query goes first: had it been answered, its reply would come before the second.
    QCOMPARE(exchange(port, "#0x05 Get X\r\n#0x02 Get X\r\n"), QByteArray("#0x02 Ret X:1=1\r\n"));
    QCOMPARE(exchange(port, "#0x10 Get X\r\n#0x03 Get X\r\n"), QByteArray("#0x03 Ret X:1=1\r\n"));

    // The server closes and opens its port again; the bus is still there and remembers.
    port.close();
    // This time the port is opened by the terminal's own path rather than the link, so both names
    // are shown to reach the same bus.
    QVERIFY2(openPort(port, terminalPath), qPrintable(port.errorString()));
    QCOMPARE(exchange(port, "#0x06 Get X\r\n"), QByteArray("#0x06 Ret X:1=39\r\n"));
    port.close();

    QVERIFY(simulator.stop()); // SIGTERM
    QCOMPARE(simulator.process.exitCode(), 0);
    // isSymLink() looks at the link itself, so a dangling one left behind would be caught as well.
    QVERIFY(!QFileInfo(linkPath).isSymLink());
}

void TestZelBusSim::pacesReplies_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("leastMs");

    // 60 panels give a name reply of 10 + 60 * 17 = 1030 bytes: about 536 ms at 1920 bytes a second.
    QStringList panels;
    // Two hexadecimal digits padded with zero: 1 gives 0x01 and 60 gives 0x3c.
    for (int address = 1; address <= 60; ++address)
        panels.append(QStringLiteral("0x%1:Zel15").arg(address, 2, 16, QLatin1Char('0')));
    const QStringList manyPanels { QStringLiteral("--panels"), panels.join(QLatin1Char(',')) };

    QTest::newRow("reply delay") << QStringList { QStringLiteral("--reply-delay"), QStringLiteral("400") }
                                 << 400;
    // The bound of 500 ms lies below the computed 536 ms and above the 400 ms that an unpaced
    // reply must beat, so the two cases cannot overlap.
    QTest::newRow("baud timing") << (manyPanels + QStringList { QStringLiteral("--baud-timing") }) << 500;
    QTest::newRow("neither") << manyPanels << 0;
}

void TestZelBusSim::pacesReplies()
{
    QFETCH(QStringList, options);
    QFETCH(int, leastMs);
    SimulatorProcess simulator;
    QVERIFY(simulator.start(options));
    QSerialPort port;
    QVERIFY2(openPort(port, simulator.terminalPath()), qPrintable(port.errorString()));

    QElapsedTimer clock;
    clock.start();
    const QByteArray reply = exchange(port, "#0xFF Get Name\r\n");
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(reply.startsWith("#0xFF Ret 0x"), reply.constData());
    QVERIFY2(reply.endsWith("\r\n"), reply.constData());
    QVERIFY2(elapsed >= leastMs, qPrintable(QString::number(elapsed)));
    // Only the unpaced row has an upper bound; it asks for the same long reply as the baud row, so
    // the difference comes from the option.
    if (leastMs == 0)
        QVERIFY2(elapsed < 400, qPrintable(QString::number(elapsed)));
}

void TestZelBusSim::refusesMalformedPanelList()
{
    QProcess simulator;
    // The first entry is valid and only the second names an unknown model, which must still stop
    // the start.
    simulator.start(
        simulatorProgram(), { QStringLiteral("--panels"), QStringLiteral("0x02:Zel15,0x03:Zel99") });
    // A simulator that kept running would fail here when the wait runs out.
    QVERIFY(simulator.waitForFinished(waitMs));
    QCOMPARE(simulator.exitStatus(), QProcess::NormalExit);
    QVERIFY(simulator.exitCode() != 0);
    QVERIFY(simulator.readAllStandardOutput().isEmpty());
    const QString message = QString::fromLocal8Bit(simulator.readAllStandardError());
    QVERIFY2(message.contains(QLatin1String("Zel99")), qPrintable(message));
}

void TestZelBusSim::linkReplacesOnlyALink_data()
{
    QTest::addColumn<bool>("directory");
    QTest::newRow("regular file") << false;
    QTest::newRow("directory") << true;
}

// A mistyped --link must not destroy what the operator keeps at that path.
void TestZelBusSim::linkReplacesOnlyALink()
{
    QFETCH(bool, directory);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("notes"));
    if (directory) {
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("notes")));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me\n");
    }

    QProcess simulator;
    simulator.start(simulatorProgram(), { QStringLiteral("--link"), path });
    QVERIFY(simulator.waitForFinished(waitMs));
    QCOMPARE(simulator.exitStatus(), QProcess::NormalExit);
    QCOMPARE(simulator.exitCode(), 1);
    QVERIFY(simulator.readAllStandardOutput().isEmpty());
    const QString message = QString::fromLocal8Bit(simulator.readAllStandardError());
    QVERIFY2(
        message.contains(path + QStringLiteral(" exists and is not a symbolic link")), qPrintable(message));

    const QFileInfo left(path);
    // isDir() follows a symbolic link, so without this check a link to a directory could pass for
    // the original one.
    QVERIFY(!left.isSymLink());
    QCOMPARE(left.isDir(), directory);
    if (!directory) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The content is compared because an emptied or rewritten file would still pass as a
        // regular file.
        QCOMPARE(file.readAll(), QByteArray("keep me\n"));
    }
    // No temporary link is left beside it either.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
        QStringList { QStringLiteral("notes") });
}

QTEST_GUILESS_MAIN(TestZelBusSim)
#include "tst_zelbussim.moc"
