#include "client/core/clientsession.h"
#include "client/records/systemfiles.h"
#include "tests/support/fakebridgeserver.h"
#include "tests/support/sessiontesting.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The panel controls' commands, by address, through the session against a loopback bridge: records,
// log entries and the bytes on the wire.
class TestPanelCommands : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void routerButtonLogsAndSends_data();
    void routerButtonLogsAndSends();
    void refusedCommandSendsNothing_data();
    void refusedCommandSendsNothing();
    void tunerSteps_data();
    void tunerSteps();
    void tunerStepOnOtherModelDoesNothing();
    void tunerStepFromAnswer_data();
    void tunerStepFromAnswer();
    void presetRecallWritesWithoutLogEntry_data();
    void presetRecallWritesWithoutLogEntry();
    void presetOutsideTunerRangeIsNotSent_data();
    void presetOutsideTunerRangeIsNotSent();
    void presetThatHoldsNoSettingIsNotSent_data();
    void presetThatHoldsNoSettingIsNotSent();
    void buttonCaption();

private:
    void connectChannel();
    QStringList waitForLines(int count);

    QTemporaryDir folder;
    std::unique_ptr<ClientSession> session;
    ClientState *state = nullptr;
    CommandChannel *channel = nullptr;
    PanelSelection *selection = nullptr;
    std::unique_ptr<FakeBridgeServer> bridge;
    QStringList log;
};

void TestPanelCommands::init()
{
    session = std::make_unique<ClientSession>(folder.path());
    state = &session->state();
    channel = &session->channel();
    selection = &session->selection();
    QDir().mkpath(state->configurationsPath());
    bridge = std::make_unique<FakeBridgeServer>();
    log.clear();
    connect(channel, &CommandChannel::logEntry, this, [this](const QString &entry) { log << entry; });
    connectChannel();
}

void TestPanelCommands::cleanup()
{
    session.reset();
    bridge.reset();
}

void TestPanelCommands::connectChannel()
{
    QSignalSpy connected(channel, &CommandChannel::connected);
    QVERIFY(channel->connectToServer(QStringLiteral("127.0.0.1"), QString::number(bridge->port())));
    QVERIFY(connected.wait());
    QTRY_VERIFY(bridge->hasClient());
}

QStringList TestPanelCommands::waitForLines(int count)
{
    // A wait that runs out is not a failure here: the caller compares the lines, which says what is
    // missing.
    (void)QTest::qWaitFor([&] { return bridge->received.size() >= count; }, 5000);
    return bridge->lineTexts();
}

void TestPanelCommands::routerButtonLogsAndSends_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("line");
    QTest::newRow("router 3 on 0x02") << 3 << 2 << "#0x02 Set X:1=3";
    QTest::newRow("switch 8 on 0x7F") << 8 << 0x7F << "#0x7F Set X:1=8";
    QTest::newRow("address 0") << 1 << 0 << "#0x00 Set X:1=1";
}

// The record keeps what the panel last answered until the panel answers the command.
void TestPanelCommands::routerButtonLogsAndSends()
{
    QFETCH(int, button);
    QFETCH(int, address);
    QFETCH(QString, line);
    state->SystemArray[address].Status = 5;

    const PanelCommands::Outcome outcome = session->setPanelValue(address, button);
    QVERIFY(outcome.ok);
    QCOMPARE(outcome.address, address);
    QCOMPARE(outcome.value, button);
    QCOMPARE(state->SystemArray[address].Status, 5);
    QVERIFY(!state->known(address));
    QCOMPARE(log.last(), QStringLiteral("Tx to server: ") + line + QStringLiteral("\r\n"));
    QCOMPARE(waitForLines(1), QStringList { line });

    // The button already down sends again.
    session->setPanelValue(address, button);
    QCOMPARE(waitForLines(2), QStringList({ line, line }));
}

// An address without a record, or a value the panel's model does not hold, is refused with the
// reason (a tuner step on a non-tuner says nothing) and sends nothing.
void TestPanelCommands::refusedCommandSendsNothing_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("error");
    QTest::newRow("above 127") << 0x80 << 4 << "0x80 is not the address of a panel";
    QTest::newRow("router 9") << 0x02 << 9
                              << "Panel 0x02 (Zel15) does not take the value 9: nothing was sent.";
}

void TestPanelCommands::refusedCommandSendsNothing()
{
    QFETCH(int, address);
    QFETCH(int, value);
    QFETCH(QString, error);
    state->SystemArray[0x02].Navn.setText(Zel15);
    state->SystemArray[0x02].Status = 7;
    const PanelCommands::Outcome refused = session->setPanelValue(address, value);
    QVERIFY(!refused.ok);
    QCOMPARE(refused.error, error);
    const PanelCommands::Outcome step = session->stepTuner(address, +1);
    QVERIFY(!step.ok);
    QVERIFY(step.error.isEmpty());
    QVERIFY(log.isEmpty());
    QCOMPARE(state->SystemArray[0x02].Status, 7);

    // Nothing went out before this marker line.
    session->setPanelValue(0x01, 2);
    QCOMPARE(waitForLines(1), QStringList { "#0x01 Set X:1=2" });
}

void TestPanelCommands::tunerSteps_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("to");
    QTest::newRow("238 ++") << 238 << 16 << 254;
    QTest::newRow("239 ++") << 239 << 16 << 255;
    QTest::newRow("254 +") << 254 << 1 << 255;
    QTest::newRow("255 +") << 255 << 1 << 255;
    QTest::newRow("0 -") << 0 << -1 << 0;
    QTest::newRow("16 --") << 16 << -16 << 0;
    QTest::newRow("17 --") << 17 << -16 << 1;
    QTest::newRow("39 +") << 39 << 1 << 40;
}

void TestPanelCommands::tunerSteps()
{
    QFETCH(int, from);
    QFETCH(int, step);
    QFETCH(int, to);
    state->SystemArray[0x0A].Navn.setText(Zel11);
    selection->setZel11APos(from);

    const PanelCommands::Outcome outcome = session->stepTuner(0x0A, step);
    QVERIFY(outcome.ok);
    QCOMPARE(selection->Zel11APos(), to);
    QCOMPARE(state->SystemArray[0x0A].Status, 0); // until the tuner answers
    QCOMPARE(waitForLines(1), QStringList { QStringLiteral("#0x0A Set X:1=%1").arg(to) });
}

void TestPanelCommands::tunerStepOnOtherModelDoesNothing()
{
    state->SystemArray[0x02].Navn.setText(Zel15);
    state->SystemArray[0x02].Status = 3;
    selection->setZel11APos(100);
    const PanelCommands::Outcome outcome = session->stepTuner(0x02, 16);
    QVERIFY(!outcome.ok);
    QVERIFY(outcome.error.isEmpty());
    QCOMPARE(selection->Zel11APos(), 100);
    QCOMPARE(state->SystemArray[0x02].Status, 3);
    QVERIFY(log.isEmpty());
}

// A recall moves the tuner position only when its tuner is the panel the main window shows, in
// either window; it neither logs nor changes the panel record.
void TestPanelCommands::presetRecallWritesWithoutLogEntry_data()
{
    QTest::addColumn<int>("tunerIndex");
    QTest::addColumn<int>("shownAddress");
    QTest::addColumn<int>("position");
    QTest::newRow("window 1, its tuner shown") << 0 << 6 << 39;
    QTest::newRow("window 2, its tuner shown") << 1 << 7 << 200;
    QTest::newRow("window 1, another tuner shown") << 0 << 7 << 1;
    QTest::newRow("window 2, another tuner shown") << 1 << 6 << 1;
    QTest::newRow("window 2, no panel shown") << 1 << -1 << 1;
}

void TestPanelCommands::presetRecallWritesWithoutLogEntry()
{
    QFETCH(int, tunerIndex);
    QFETCH(int, shownAddress);
    QFETCH(int, position);
    state->TunerArray[0].Adresse = 6;
    state->TunerArray[0].Buttons[4].Verdi = 39;
    state->TunerArray[1].Adresse = 7;
    state->TunerArray[1].Buttons[4].Verdi = 200;
    selection->setZel11APos(1);

    const PanelCommands::Outcome recalled = session->recallPreset(tunerIndex, 5, shownAddress);
    QVERIFY(recalled.ok);
    QCOMPARE(selection->Zel11APos(), position);
    QCOMPARE(state->SystemArray[6].Status, 0);
    QVERIFY(log.isEmpty());
    QCOMPARE(waitForLines(1), QStringList({ tunerIndex == 0 ? "#0x06 Set X:1=39" : "#0x07 Set X:1=200" }));
}

// A preset value from the tuner file that no tuner takes is refused with the reason; the preset
// recalled after it is the first line on the wire.
void TestPanelCommands::presetOutsideTunerRangeIsNotSent_data()
{
    QTest::addColumn<int>("value");
    QTest::newRow("one past a byte") << 256;
    QTest::newRow("far too big") << 999999;
    QTest::newRow("negative") << -1;
}

void TestPanelCommands::presetOutsideTunerRangeIsNotSent()
{
    QFETCH(int, value);
    state->TunerArray[1].Adresse = 6;
    state->TunerArray[1].Buttons[0].Verdi = value;
    state->TunerArray[1].Buttons[1].Verdi = 255;
    selection->setZel11APos(7);

    const PanelCommands::Outcome refused = session->recallPreset(1, 1, 6);
    QVERIFY(!refused.ok);
    QVERIFY2(refused.error.contains(QString::number(value)), qPrintable(refused.error));
    QCOMPARE(selection->Zel11APos(), 7);

    QVERIFY(session->recallPreset(1, 2, 6).ok);
    QCOMPARE(waitForLines(1), QStringList({ "#0x06 Set X:1=255" }));
}

// A preset still as the tuner file's defaults make it holds no setting: recalling it would send
// the tuner to 0. The window's recall and the waited command refuse it alike; a preset that holds
// a setting (0 included) is sent, and is the first line on the wire.
// A front end's step starts from what the tuner last answered, never from an unknown value.
void TestPanelCommands::tunerStepFromAnswer_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("value"); // -1: refused
    QTest::addColumn<QString>("error");
    QTest::newRow("up from the answer") << 6 << true << 16 << 56 << QString();
    QTest::newRow("kept within 255") << 6 << true << 16 << -2 << QString();
    QTest::newRow("unknown") << 6 << false << 1 << -1
                             << QStringLiteral("Tuner 0x06 has not answered: its setting is unknown, so "
                                               "there is no step from it. Nothing was sent.");
    QTest::newRow("not a tuner") << 2 << true << 1 << -1 << QStringLiteral("Panel 0x02 is no tuner.");
}

void TestPanelCommands::tunerStepFromAnswer()
{
    QFETCH(int, address);
    QFETCH(bool, answered);
    QFETCH(int, step);
    QFETCH(int, value);
    QFETCH(QString, error);
    state->SystemArray[2].I_bruk = true;
    state->SystemArray[2].Navn.setText(QStringLiteral("Zel15"));
    state->SystemArray[6].I_bruk = true;
    state->SystemArray[6].Navn.setText(QStringLiteral("Zel11"));
    state->SystemArray[6].Status = value == -2 ? 250 : 40;
    state->SystemArray[2].Status = 3;
    if (answered) {
        state->Heard[2].lastReply = QDateTime::currentDateTimeUtc();
        state->Heard[6].lastReply = QDateTime::currentDateTimeUtc();
    }
    const PanelCommands::Outcome checked = session->checkTunerStep(address, step);
    QCOMPARE(checked.ok, value != -1);
    if (value == -2)
        QCOMPARE(checked.value, 255);
    else if (value >= 0)
        QCOMPARE(checked.value, value);
    QCOMPARE(checked.error, error);
}

void TestPanelCommands::presetThatHoldsNoSettingIsNotSent_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("waited");
    QTest::addColumn<bool>("refused");
    const QString unset = defaultTunerPreset().Tekst.text();
    QTest::newRow("default preset, recalled") << unset << 0 << false << true;
    QTest::newRow("default preset, waited command") << unset << 0 << true << true;
    QTest::newRow("default text with a value") << unset << 39 << false << false;
    QTest::newRow("own text, value 0") << "Silence" << 0 << true << false;
}

void TestPanelCommands::presetThatHoldsNoSettingIsNotSent()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QFETCH(bool, waited);
    QFETCH(bool, refused);
    state->TunerArray.fill(TTunerRecord {});
    state->TunerArray[0].Adresse = 6;
    state->TunerArray[0].Buttons[11].Tekst.setText(text);
    state->TunerArray[0].Buttons[11].Verdi = value;
    state->TunerArray[0].Buttons[12].Verdi = 200;
    state->SystemArray[6].Navn.setText(Zel11);
    selection->setZel11APos(7);

    QString error;
    if (waited) {
        const OperationOutcome outcome = outcomeOf(session->commandPreset(0, 12), 300);
        error = outcome.error;
    } else {
        const PanelCommands::Outcome recalled = session->recallPreset(0, 12, 6);
        QCOMPARE(recalled.ok, !refused);
        error = recalled.error;
    }
    if (!refused) {
        QCOMPARE(waitForLines(1).first(), QStringLiteral("#0x06 Set X:1=%1").arg(value));
        return;
    }
    QCOMPARE(error, QStringLiteral("Preset 12 of tuner 1 holds no setting: nothing was sent."));
    QCOMPARE(selection->Zel11APos(), 7);
    QVERIFY(session->recallPreset(0, 13, 6).ok);
    QCOMPARE(waitForLines(1), QStringList({ "#0x06 Set X:1=200" }));
}

void TestPanelCommands::buttonCaption()
{
    const QString currentSetup = state->configurationsPath() + QStringLiteral("CurrentSetup.dat");
    QString error;

    // Without the file the caption is stored in memory only.
    QVERIFY(session->applyButtonCaption(0x02, 5, QStringLiteral("Studio A"), &error));
    QCOMPARE(state->SystemArray[2].BtnTxt[4].text(), QStringLiteral("Studio A"));
    QVERIFY(!QFile::exists(currentSetup));

    // With the file, all records are written.
    QVERIFY(StoreCurrentSetup(TSystemArray {}, currentSetup));
    QVERIFY(session->applyButtonCaption(0x41, 8, QString(300, u'x'), &error));
    TSystemArray stored {};
    QVERIFY(readSystemFile(stored, currentSetup));
    QCOMPARE(stored[0x41].BtnTxt[7].text(), QString(255, u'x'));
    QCOMPARE(stored[2].BtnTxt[4].text(), QStringLiteral("Studio A"));

    // A failed rewrite is reported; the caption stays in memory.
    QFile::remove(currentSetup);
    QVERIFY(QDir().mkpath(currentSetup)); // a folder where the file was: it exists, but cannot be written
    QVERIFY(!session->applyButtonCaption(0x02, 1, QStringLiteral("Mic"), &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(state->SystemArray[2].BtnTxt[0].text(), QStringLiteral("Mic"));
}

QTEST_GUILESS_MAIN(TestPanelCommands)
#include "tst_panelcommands.moc"
