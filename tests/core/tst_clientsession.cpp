#include "tests/support/fakebridgeserver.h"

#include "client/core/clientsession.h"
#include "client/protocol/buscommands.h"
#include "tests/support/sessiontesting.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <ctime>
#include <functional>
#include <optional>

namespace {

const QByteArray Greeting("Zelmora Control Client Connected");

// What the core tells the views, recorded in the order it told it, by the names of the views'
// steps.
struct RecordingViews {
    explicit RecordingViews(ClientSession &core)
    {
        const auto record = [this, &core](auto signal, const QString &step) {
            QObject::connect(&core, signal, &core, [this, step] { steps << step; });
        };
        record(&ClientSession::screenCleared, QStringLiteral("clearScreen"));
        record(&ClientSession::scanStarted, QStringLiteral("UpdateUsrButtons"));
        record(&ClientSession::panelsInUseChanged, QStringLiteral("OppdaterComboBoxer"));
        record(&ClientSession::statusPolled, QStringLiteral("showFirstPanel"));
        record(&ClientSession::recordsComplete, QStringLiteral("StatusScroll"));
        QObject::connect(
            &core, &ClientSession::statusRepliesTaken, &core, [this](const QList<int> &addresses) {
                QStringList shown;
                for (const int a : addresses)
                    shown << QString::number(a);
                steps << QStringLiteral("showStatusReplies ") + shown.join(QLatin1Char(','));
            });
    }
    QStringList steps;
};

// A core with fresh state and no window, its log entries collected.
struct Client {
    Client()
    {
        QObject::connect(&core.channel(), &CommandChannel::logEntry, &core,
            [this](const QString &entry) { log << entry; });
    }

    bool connectTo(FakeBridgeServer &server)
    {
        core.channel().connectToServer(QStringLiteral("127.0.0.1"), QString::number(server.port()));
        return QTest::qWaitFor([&] { return server.hasClient() && core.channel().StrengMottatt; });
    }

    // The client's files in `folder`, with the sequence file of user button `index` written there.
    bool writeSequence(const QTemporaryDir &folder, int index, const QString &text, const QStringList &lines)
    {
        state.InstalledPath = folder.path() + QLatin1Char('/');
        state.UsrButtons[index].InUse = true; // only a button in use is replayed
        return QDir().mkpath(state.configurationsPath())
            && writeSequenceFile(state.configurationsPath() + sequenceFileName(index), text, lines);
    }

    ClientSession core;
    ClientState &state = core.state();
    RecordingViews views { core };
    QStringList log;
};

// Answers `line` with `reply` cut into two writes with a pause between them, as a network may
// deliver it.
void answerInTwoPieces(FakeBridgeServer &server, const QString &line, const QByteArray &reply, int cut)
{
    server.replies.remove(line);
    auto previous = server.onLine;
    server.onLine = [&server, line, reply, cut, previous](const QString &received) {
        if (previous)
            previous(received);
        if (received != line)
            return;
        server.send(reply.left(cut));
        QTimer::singleShot(50, &server, [&server, reply, cut] { server.send(reply.mid(cut)); });
    };
}

} // namespace

class tst_ClientSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A wait armed for one reply passes another client's reply over (still taking it in) and ends
    // on its own; without an expectation the next reply ends the wait, whatever it is.
    void expectedReplyPassesOtherRepliesOver()
    {
        FakeBridgeServer server;
        server.onLine = [&server](const QString &line) {
            if (line != QStringLiteral("#0x03 Get X"))
                return;
            server.send("#0x02 Ret X:1=6\r\n");
            QTimer::singleShot(50, &server, [&server] { server.send("#0x03 Ret X:1=5\r\n"); });
        };
        Client client;
        QVERIFY(client.connectTo(server));
        CommandChannel &channel = client.core.channel();

        channel.expectReply([](const QString &reply) { return reply.startsWith(QStringLiteral("#0x03 ")); });
        channel.SendCommand(QStringLiteral("#0x03 Get X\r\n"));
        QCOMPARE(waitForReply(channel), WaitEnd::Reply);
        QCOMPARE(channel.awaitedReply(), QStringLiteral("#0x03 Ret X:1=5\r\n"));
        QVERIFY(client.log.contains(QStringLiteral("Rx from server: #0x02 Ret X:1=6\r\n")));

        client.core.channel().StrengMottatt = false;
        channel.SendCommand(QStringLiteral("#0x03 Get X\r\n"));
        QCOMPARE(waitForReply(channel), WaitEnd::Reply);
        QCOMPARE(channel.awaitedReply(), QStringLiteral("#0x02 Ret X:1=6\r\n"));
    }

    void scanFillsRecordsPollsInOrderAndShowsEachStep()
    {
        FakeBridgeServer server;
        scriptFourPanels(server);
        Client client;
        QVERIFY(client.connectTo(server));
        QSignalSpy busy(&client.core, &ClientSession::busyChanged);
        QSignalSpy finished(&client.core, &ClientSession::scanFinished);
        bool busyWhenFinished = true;
        connect(&client.core, &ClientSession::scanFinished, this,
            [&client, &busyWhenFinished] { busyWhenFinished = client.core.isBusy(); });
        client.log.clear();

        const qint64 scanStart = server.elapsedMs();
        QVERIFY(succeeds(client.core.scan()));

        const ClientState &state = client.state;
        QCOMPARE(state.SystemArray[3].Navn.text(), QStringLiteral("Zel18"));
        QCOMPARE(state.SystemArray[6].TunerNr, 1);
        QCOMPARE(state.SystemArray[2].Status, 3);
        QCOMPARE(state.SystemArray[6].Status, 39);
        QVERIFY(state.FirstScanDone);
        QCOMPARE(server.lineTexts(),
            QStringList({ "#0xFF Get Name", "#0x02 Get X", "#0x03 Get X", "#0x04 Get X", "#0x06 Get X" }));
        // The pause after each query: the n-th status query leaves no sooner than n pauses after
        // the scan began (a gap between two arrivals would shrink after a line delivered late).
        for (int n = 0; n < 4; ++n)
            QVERIFY(server.received[n + 1].arrivedMs - scanStart >= n * ClientSession::Delay);
        QCOMPARE(client.log.mid(0, 5),
            QStringList({ "#0xFF Get Name\r\n",
                "Rx from server: #0xFF Ret 0x02:Name:Zel15 0x03:Name:Zel18 0x04:Name:Zel15 "
                "0x06:Name:Zel11\r\n",
                "Tx to server: #0x02 Get X\r\n", "#0x02 Get X\r\n", "Rx from server: #0x02 Ret X:1=3\r\n" }));
        QCOMPARE(client.log.size(), 2 + 4 * 3);
        QCOMPARE(client.views.steps,
            QStringList({ "clearScreen", "UpdateUsrButtons", "OppdaterComboBoxer", "showStatusReplies 2",
                "showStatusReplies 3", "showStatusReplies 4", "showStatusReplies 6", "showFirstPanel",
                "StatusScroll" }));
        // Busy from the first step to the last, once.
        QCOMPARE(busy.size(), 2);
        QCOMPARE(busy.first().first().toBool(), true);
        QCOMPARE(busy.last().first().toBool(), false);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY(!busyWhenFinished); // the window is usable again when the end is told
    }

    // Replies that the network cuts into pieces are read whole, and each wait is released by
    // its own reply, not by the one before.
    void repliesSplitAcrossReadsAreJoined_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("cut");
        QTest::newRow("name reply cut in a model name") << "#0xFF Get Name" << 42;
        QTest::newRow("name reply cut between CR and LF") << "#0xFF Get Name" << 72;
        QTest::newRow("status value cut") << "#0x06 Get X" << 16;
    }
    void repliesSplitAcrossReadsAreJoined()
    {
        QFETCH(QString, line);
        QFETCH(int, cut);
        FakeBridgeServer server;
        scriptFourPanels(server);
        server.replies[QStringLiteral("#0xFF Get Name")]
            = "#0xFF Ret 0x02:Name:Zel15 0x03:Name:Zel18 0x04:Name:Zel15 0x06:Name:Zel11\r\n";
        server.replies[QStringLiteral("#0x06 Get X")] = "#0x06 Ret X:1=123\r\n";
        answerInTwoPieces(server, line, server.replies.value(line), cut);
        Client client;
        QVERIFY(client.connectTo(server));
        client.log.clear();

        QVERIFY(succeeds(client.core.scan()));
        QCOMPARE(server.lineTexts(),
            QStringList({ "#0xFF Get Name", "#0x02 Get X", "#0x03 Get X", "#0x04 Get X", "#0x06 Get X" }));
        QCOMPARE(client.state.SystemArray[3].Navn.text(), QStringLiteral("Zel18"));
        QCOMPARE(client.state.SystemArray[6].Navn.text(), QStringLiteral("Zel11"));
        QCOMPARE(client.state.SystemArray[2].Status, 3);
        QCOMPARE(client.state.SystemArray[3].Status, 5);
        QCOMPARE(client.state.SystemArray[6].Status, 123);
        QCOMPARE(client.log.filter(QStringLiteral("Rx from server: ")).size(), 5);
    }

    // The greeting has no line end; it is handed on the moment it is complete, whatever follows.
    void greetingIsHandedOnAsItArrives()
    {
        FakeBridgeServer server;
        server.greet = false;
        Client client;
        client.core.channel().setQuietRelease(60000);
        client.core.channel().setReplyTimeout(0);
        client.core.channel().connectToServer(QStringLiteral("127.0.0.1"), QString::number(server.port()));
        QTRY_VERIFY(server.hasClient());
        server.send(Greeting + "#0x02 Ret X:1=4");
        QCOMPARE(waitForReply(client.core.channel()), WaitEnd::Reply);
        QCOMPARE(client.core.channel().RxStr, QString::fromLatin1(Greeting));
        QCOMPARE(client.log, QStringList { "Rx from server: " + Greeting });

        // The line after it is held until its line end comes.
        client.core.channel().StrengMottatt = false;
        server.send("\r\n");
        QCOMPARE(waitForReply(client.core.channel()), WaitEnd::Reply);
        QCOMPARE(client.core.channel().RxStr, QStringLiteral("#0x02 Ret X:1=4\r\n"));
        QCOMPARE(client.state.SystemArray[2].Status, 4);
    }

    // The greeting and a converter line in one read: the wait for the greeting ends on the
    // greeting, not on the line that came with it, and the line is taken in as well.
    void greetingAndALineInOneReadEndTheWaitOnTheGreeting()
    {
        FakeBridgeServer server;
        server.greet = false;
        Client client;
        CommandChannel &channel = client.core.channel();
        channel.expectReply([](const QString &) { return true; });
        channel.connectToServer(QStringLiteral("127.0.0.1"), QString::number(server.port()));
        QTRY_VERIFY(server.hasClient());
        server.send(Greeting + "#0x02 Ret X:1=4\r\n");
        QCOMPARE(waitForReply(channel), WaitEnd::Reply);
        QCOMPARE(channel.awaitedReply(), QString::fromLatin1(Greeting));
        QTRY_COMPARE(client.state.SystemArray[2].Status, 4);
    }

    void textWithoutLineEndIsHandedOnWhenQuiet()
    {
        FakeBridgeServer server;
        Client client;
        client.core.channel().setQuietRelease(200);
        QVERIFY(client.connectTo(server));
        client.core.channel().StrengMottatt = false;
        QElapsedTimer clock;
        clock.start();
        server.send("#0x0A Ret X:1=12");
        QCOMPARE(waitForReply(client.core.channel()), WaitEnd::Reply);
        QVERIFY(clock.elapsed() >= 150);
        QCOMPARE(client.core.channel().RxStr, QStringLiteral("#0x0A Ret X:1=12"));
        QCOMPARE(client.state.SystemArray[10].Status, 0); // a line without its end is never read
    }

    // A reply longer than the bound is dropped as it arrives and reported as too long, never handed
    // on in pieces; the reply after it (the marker) is read as usual.
    void replyTooLongIsDroppedAndReported_data()
    {
        const qsizetype bound = CommandChannel::MaxReplyBytes;
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("tooLong");
        QTest::newRow("line end far past the bound") << QByteArray(3 * bound + 100, 'x') + "\r\n" << true;
        QTest::newRow("CR the last byte of the bound") << QByteArray(bound - 1, 'x') + "\r\n" << true;
        QTest::newRow("exactly the bound") << QByteArray(bound - 2, 'x') + "\r\n" << false;
    }
    void replyTooLongIsDroppedAndReported()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, tooLong);
        FakeBridgeServer server;
        Client client;
        QVERIFY(client.connectTo(server));
        client.log.clear();
        QSignalSpy replies(&client.core.channel(), &CommandChannel::replyReceived);
        QSignalSpy dropped(&client.core.channel(), &CommandChannel::replyTooLong);
        server.send(reply + "#0x02 Ret X:1=4\r\n");
        QTRY_COMPARE(client.state.SystemArray[2].Status, 4);

        QStringList handedOn;
        for (const QList<QVariant> &arguments : std::as_const(replies))
            handedOn << arguments.first().toString();
        if (!tooLong) {
            QCOMPARE(handedOn, QStringList({ QString::fromLatin1(reply), "#0x02 Ret X:1=4\r\n" }));
            QVERIFY(dropped.isEmpty());
            return;
        }
        QCOMPARE(handedOn, QStringList({ "#0x02 Ret X:1=4\r\n" }));
        QCOMPARE(dropped.size(), 1);
        QCOMPARE(dropped.first().first().toLongLong(), reply.size());
        QCOMPARE(client.log.size(), 2);
        QVERIFY(client.log.first().startsWith(
            QStringLiteral("Rx from server: a reply of %1 bytes").arg(reply.size())));
        QVERIFY(client.log.first().size() < 200);
    }

    // A flood without any line end ends the wait once it has been quiet, as one reply too long.
    void floodWithoutLineEndIsOneReplyTooLong()
    {
        FakeBridgeServer server;
        Client client;
        client.core.channel().setQuietRelease(100);
        client.core.channel().setReplyTimeout(0);
        QVERIFY(client.connectTo(server));
        QSignalSpy replies(&client.core.channel(), &CommandChannel::replyReceived);
        QSignalSpy dropped(&client.core.channel(), &CommandChannel::replyTooLong);
        client.core.channel().StrengMottatt = false;
        const QByteArray flood(1024 * 1024, 'x');
        server.send(flood);
        QCOMPARE(waitForReply(client.core.channel()), WaitEnd::ReplyTooLong);
        QCOMPARE(dropped.size(), 1);
        QCOMPARE(dropped.first().first().toLongLong(), flood.size());
        QVERIFY(replies.isEmpty());
    }

    // The name reply of a full bus (127 panels) is handed on whole, with room to spare.
    void fullBusNameReplyFitsTheBound()
    {
        QByteArray reply("#0xFF Ret");
        for (int address = 1; address < SystemRecordCount; ++address)
            reply += " " + hexAddress(address).toLatin1() + ":Name:" + Zel11.toLatin1();
        reply += "\r\n";
        QVERIFY(reply.size() < CommandChannel::MaxReplyBytes / 2);
        FakeBridgeServer server;
        Client client;
        QVERIFY(client.connectTo(server));
        client.core.channel().StrengMottatt = false;
        server.send(reply);
        QCOMPARE(waitForReply(client.core.channel()), WaitEnd::Reply);
        QCOMPARE(readNameReply(client.core.channel().RxStr).entries.size(), SystemRecordCount - 1);
    }

    // A name query without a usable answer fails the scan with the reason, instead of passing for
    // an empty bus: no panel is polled and the screen is not handed over.
    void scanWithoutUsableNameAnswerFails_data()
    {
        QTest::addColumn<QByteArray>("nameReply");
        QTest::addColumn<bool>("trickle");
        QTest::addColumn<QString>("reason");
        QTest::newRow("silent bridge") << QByteArray() << false << "within 400 ms";
        QTest::newRow("a byte every 50 ms") << QByteArray() << true << "within 400 ms";
        QTest::newRow("a 5000-character model name") << "#0xFF Ret 0x02:Name:" + QByteArray(5000, 'Z')
                + "\r\n" << false << "longer than 4096 bytes";
        QByteArray many("#0xFF Ret");
        for (int i = 0; i < 256; ++i)
            many += " 0x02:Name:Zel15-with-a-long-name";
        QTest::newRow("256 entries") << many + "\r\n" << false << "longer than 4096 bytes";
    }
    void scanWithoutUsableNameAnswerFails()
    {
        QFETCH(QByteArray, nameReply);
        QFETCH(bool, trickle);
        QFETCH(QString, reason);
        FakeBridgeServer server;
        scriptFourPanels(server);
        server.answer(QStringLiteral("#0xFF Get Name"), nameReply);
        QTimer trickler;
        connect(&trickler, &QTimer::timeout, &server, [&server] { server.send("x"); });
        Client client;
        client.core.channel().setReplyTimeout(400);
        QVERIFY(client.connectTo(server));
        if (trickle)
            trickler.start(50);
        QSignalSpy finished(&client.core, &ClientSession::scanFinished);

        QVERIFY(!succeeds(client.core.scan()));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY2(client.core.scanFailure().contains(reason), qPrintable(client.core.scanFailure()));
        QVERIFY(!client.state.FirstScanDone);
        QCOMPARE(server.lineTexts(), QStringList({ "#0xFF Get Name" }));
        QVERIFY(!client.views.steps.contains(QStringLiteral("showFirstPanel")));
    }

    // After a load the tuner windows serve the panels that carry their numbers in the loaded
    // records, not the addresses the last scan gave them.
    void loadTiesTunerRecordsToTheLoadedPanels()
    {
        Client client;
        ClientState &state = client.state;
        state.TunerArray[0].Adresse = 0x06; // the last scan's numbering
        state.TunerArray[1].Adresse = 0x0A;
        state.AntallTunere = 2;
        const auto loadTuner = [&state](int address, int tunerNr) {
            TSystemRecord &record = state.SystemArray[address];
            record.I_bruk = true;
            record.Adresse = address;
            record.Navn.setText(Zel11);
            record.TunerNr = tunerNr;
        };
        loadTuner(0x06, 2);
        loadTuner(0x0A, 1);
        loadTuner(0x20, 3);
        outcomeOf(client.core.adoptLoadedConfiguration());
        QCOMPARE(state.TunerArray[0].Adresse, 0x0A);
        QCOMPARE(state.TunerArray[1].Adresse, 0x06);
        QCOMPARE(state.TunerArray[2].Adresse, 0x20);
        QCOMPARE(state.AntallTunere, 3);
    }

    // A status the panel's model cannot hold is skipped like one that does not convert.
    void statusOutsideTheModelsRangeIsSkipped_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("stored");
        QTest::newRow("router 8") << Zel15 << "8" << 8;
        QTest::newRow("router 9") << Zel15 << "9" << 5;
        QTest::newRow("switch 256") << Zel18 << "256" << 5;
        QTest::newRow("tuner 255") << Zel11 << "255" << 255;
        QTest::newRow("tuner 256") << Zel11 << "256" << 5;
        QTest::newRow("tuner 999999") << Zel11 << "999999" << 5;
        QTest::newRow("tuner -5") << Zel11 << "-5" << 5;
        QTest::newRow("unknown model 300") << "Zel99"
                                           << "300" << 5;
    }
    void statusOutsideTheModelsRangeIsSkipped()
    {
        QFETCH(QString, model);
        QFETCH(QString, value);
        QFETCH(int, stored);
        Client client;
        client.state.SystemArray[2].Navn.setText(model);
        client.state.SystemArray[2].Status = 5;
        client.core.GetStatus(QStringLiteral("#0x02 Ret X:1=%1\r\n").arg(value));
        QCOMPARE(client.state.SystemArray[2].Status, stored);
    }

    void waitEndsAndSaysWhy_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<WaitEnd>("end");
        QTest::newRow("reply") << "reply" << WaitEnd::Reply;
        QTest::newRow("reply timeout") << "" << WaitEnd::Timeout;
        QTest::newRow("Stop waiting!") << "stop" << WaitEnd::Stopped;
        QTest::newRow("server ends the connection") << "drop" << WaitEnd::ConnectionEnded;
        QTest::newRow("client closes the connection") << "close" << WaitEnd::ConnectionEnded;
        QTest::newRow("window closing") << "closing" << WaitEnd::Closing;
    }
    void waitEndsAndSaysWhy()
    {
        QFETCH(QString, event);
        QFETCH(WaitEnd, end);
        FakeBridgeServer server;
        Client client;
        QVERIFY(client.connectTo(server));
        CommandChannel &channel = client.core.channel();
        channel.setReplyTimeout(event.isEmpty() ? 300 : 0);
        client.core.channel().StrengMottatt = false;
        const std::map<QString, std::function<void()>> events {
            { "reply", [&] { server.send("#0x02 Ret X:1=1\r\n"); } },
            { "stop", [&] { channel.stopWaiting(); } },
            { "drop", [&] { server.dropClient(); } },
            { "close", [&] { channel.closeConnection(); } },
            { "closing", [&] { channel.setClosing(true); } },
        };
        if (!event.isEmpty())
            QTimer::singleShot(50, &server, events.at(event));
        QCOMPARE(waitForReply(channel), end);
        QVERIFY(!channel.isWaiting());
    }

    // A wait sleeps until something happens: half a second of waiting costs next to no CPU.
    void idleWaitSleeps()
    {
        FakeBridgeServer server;
        Client client;
        QVERIFY(client.connectTo(server));
        client.core.channel().setReplyTimeout(500);
        client.core.channel().StrengMottatt = false;
        const std::clock_t before = std::clock();
        QCOMPARE(waitForReply(client.core.channel()), WaitEnd::Timeout);
        const double cpuMs = 1000.0 * double(std::clock() - before) / CLOCKS_PER_SEC;
        QVERIFY2(cpuMs < 150, qPrintable(QStringLiteral("%1 ms of CPU").arg(cpuMs)));
    }

    // The core's operations end the moment the connection does, and show nothing more.
    // A name reply that no longer names a panel: the window keeps it in use, as it always has; a
    // front end that mirrors the bus elsewhere lets it go, its captions kept.
    void aPanelTheBusNoLongerNames_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::newRow("window keeps it") << false;
        QTest::newRow("mirror lets it go") << true;
    }
    void aPanelTheBusNoLongerNames()
    {
        QFETCH(bool, replace);
        FakeBridgeServer server;
        scriptFourPanels(server);
        Client client;
        client.core.setNameReplyReplacesPanels(replace);
        QVERIFY(client.connectTo(server));
        QVERIFY(succeeds(client.core.scan()));
        QVERIFY(client.state.SystemArray[4].I_bruk);
        client.state.SystemArray[4].BtnTxt[0].setText(QStringLiteral("Kept"));

        server.answer(QStringLiteral("#0xFF Get Name"),
            "#0xFF Ret 0x02:Name:Zel15 0x03:Name:Zel18 0x06:Name:Zel11\r\n");
        QVERIFY(succeeds(client.core.scan()));
        QCOMPARE(client.core.panelsInUse(), replace ? QList<int>({ 2, 3, 6 }) : QList<int>({ 2, 3, 4, 6 }));
        QCOMPARE(client.state.SystemArray[4].BtnTxt[0].text(), QStringLiteral("Kept"));
    }

    void scanEndsAtOnceWhenTheConnectionEnds()
    {
        FakeBridgeServer server;
        scriptFourPanels(server);
        server.dropClientOn(QStringLiteral("#0x03 Get X"));
        Client client;
        client.core.channel().setReplyTimeout(0);
        QVERIFY(client.connectTo(server));
        QSignalSpy finished(&client.core, &ClientSession::scanFinished);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!succeeds(client.core.scan()));
        QVERIFY(clock.elapsed() < 5000);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(!client.state.FirstScanDone);
        QVERIFY(!client.views.steps.contains(QStringLiteral("showFirstPanel")));
        QVERIFY(!client.views.steps.contains(QStringLiteral("StatusScroll")));
        QCOMPARE(server.lineTexts().last(), QStringLiteral("#0x03 Get X"));
    }

    // A scan asked for while another runs (here from inside the receive handler) is queued: it
    // starts once the first has ended, never inside its wait.
    void secondScanWaitsForTheFirst()
    {
        FakeBridgeServer server;
        scriptFourPanels(server);
        Client client;
        QVERIFY(client.connectTo(server));
        std::optional<bool> secondDone;
        server.onLine = [&](const QString &line) {
            if (line == QLatin1String("#0x02 Get X") && server.lineTexts().count(line) == 1) {
                client.core.scan(
                    &client.core, [&](const OperationOutcome &outcome) { secondDone = outcome.ok; });
            }
        };
        QVERIFY(succeeds(client.core.scan()));
        QTRY_VERIFY(secondDone.has_value());
        QVERIFY(*secondDone);
        const QStringList scan { "#0xFF Get Name", "#0x02 Get X", "#0x03 Get X", "#0x04 Get X",
            "#0x06 Get X" };
        QCOMPARE(server.lineTexts(), scan + scan);
    }

    // Two front ends drive one session while a scan runs: each command is queued behind the scan
    // and reaches the bridge in the order queued, each caller hears its own outcome, and "Stop
    // waiting!" for one operation ends only that one.
    void twoFrontEndsShareTheQueue()
    {
        FakeBridgeServer server;
        scriptFourPanels(server);
        server.answer(QStringLiteral("#0x03 Set X:1=5"), "#0x03 Ret X:1=5\r\n");
        server.answer(QStringLiteral("#0x02 Set X:1=4"), "#0x02 Ret X:1=4\r\n");
        Client client;
        client.core.setWaitForOwnReplies(true);
        QVERIFY(client.connectTo(server));
        QObject window; // the first front end
        QObject script; // the second
        QStringList heard;
        bool nested = false;
        const auto hear = [&](const QString &who) {
            return [&, who](const OperationOutcome &outcome) {
                nested = nested || client.core.channel().isWaiting();
                heard << who
                        + (outcome.ok ? QStringLiteral(" done")
                                      : QStringLiteral(" ended ") + QString::number(int(outcome.end)));
            };
        };

        client.core.scan(&window, hear(QStringLiteral("window scan")));
        SessionOperation *silent = client.core.command(
            QStringLiteral("#0x09 Get X\r\n"), [](const QString &) { return false; }, &script,
            hear(QStringLiteral("script get 0x09")));
        client.core.commandPanel(0x03, 5, &script, [&](const OperationOutcome &outcome) {
            heard << QStringLiteral("script set 0x03 answered %1").arg(outcome.value);
        });
        client.core.setPanelValue(0x02, 4); // the window's router button, queued without a wait
        QCOMPARE(client.core.queuedOperations(), 3);

        // A stop meant for the queued command leaves the scan alone.
        client.core.stopWaiting(silent);
        QTRY_COMPARE(server.lineTexts().size(), 6); // the scan's lines, then the silent command
        QVERIFY(client.core.channel().isWaiting());
        client.core.stopWaiting(silent); // now it runs: its wait ends, the rest goes on
        QTRY_COMPARE(heard.size(), 3);
        QTRY_COMPARE(server.lineTexts().size(), 8);

        QCOMPARE(server.lineTexts(),
            QStringList({ "#0xFF Get Name", "#0x02 Get X", "#0x03 Get X", "#0x04 Get X", "#0x06 Get X",
                "#0x09 Get X", "#0x03 Set X:1=5", "#0x02 Set X:1=4" }));
        QCOMPARE(heard,
            QStringList(
                { "window scan done", QStringLiteral("script get 0x09 ended %1").arg(int(WaitEnd::Stopped)),
                    "script set 0x03 answered 5" }));
        QVERIFY(!nested);
        QVERIFY(client.state.FirstScanDone);
        QTRY_COMPARE(client.state.SystemArray[2].Status, 4); // the panel's answer, not the command
    }

    // A panel's value is what it last answered: unknown after a scan until it answers its poll,
    // and left as it was by a command it did not answer, which marks it silent. The next scan
    // makes every panel unknown again until it answers.
    void panelValueIsWhatItLastAnswered_data()
    {
        QTest::addColumn<QByteArray>("pollReply"); // 0x03's answer to its status query; empty: none
        QTest::addColumn<QString>("command"); // a command to 0x03: "", "answered" or "unanswered"
        QTest::addColumn<int>("value"); // -1: unknown
        QTest::addColumn<bool>("silent");
        const QByteArray five = "#0x03 Ret X:1=5\r\n";
        QTest::newRow("never answered") << QByteArray() << "" << -1 << true;
        QTest::newRow("answered its poll") << five << "" << 5 << false;
        QTest::newRow("answered a command") << five << "answered" << 7 << false;
        QTest::newRow("did not answer a command") << five << "unanswered" << 5 << true;
    }
    void panelValueIsWhatItLastAnswered()
    {
        QFETCH(QByteArray, pollReply);
        QFETCH(QString, command);
        QFETCH(int, value);
        QFETCH(bool, silent);
        FakeBridgeServer server;
        scriptFourPanels(server);
        server.answer(QStringLiteral("#0x03 Get X"), pollReply);
        server.answer(QStringLiteral("#0x03 Set X:1=7"),
            command == QLatin1String("answered") ? QByteArray("#0x03 Ret X:1=7\r\n") : QByteArray());
        Client client;
        client.core.setWaitForOwnReplies(true);
        client.core.channel().setReplyTimeout(200);
        client.state.SystemArray[3].Status = 9; // what a file left there
        QVERIFY(client.connectTo(server));
        const QDateTime scanStart = QDateTime::currentDateTimeUtc();
        QVERIFY(succeeds(client.core.scan()));
        if (!command.isEmpty())
            QCOMPARE(outcomeOf(client.core.commandPanel(0x03, 7)).ok, command == QLatin1String("answered"));

        const std::optional<int> expected = value >= 0 ? std::optional<int>(value) : std::nullopt;
        QCOMPARE(client.core.panelValue(0x03), expected);
        QCOMPARE(client.state.silent(0x03), silent);
        QCOMPARE(client.state.SystemArray[3].Status, value >= 0 ? value : 9);
        const QDateTime lastReply = client.core.panelLastReply(0x03);
        QCOMPARE(lastReply.isValid(), value >= 0);
        if (lastReply.isValid()) {
            QCOMPARE(lastReply.timeSpec(), Qt::UTC);
            QVERIFY(lastReply >= scanStart);
        }
        QCOMPARE(client.core.panelValue(0x02), std::optional<int>(3));

        server.replies = { { QStringLiteral("#0xFF Get Name"), FourPanelNames.toLatin1() } };
        QVERIFY(succeeds(client.core.scan()));
        QCOMPARE(client.core.panelValue(0x02), std::nullopt);
        QVERIFY(client.state.silent(0x02));
        QCOMPARE(client.state.SystemArray[2].Status, 3);
    }

    // A waited command to a panel whose last query went unanswered is refused without being sent,
    // at once when the panel is silent already, or when its turn comes if the panel fell silent
    // while it waited: one silent panel holds the queue for one reply timeout, not one per command.
    // The answering panel's command queued after it is the marker that nothing else went out.
    void commandToASilentPanelIsRefusedUnsent_data()
    {
        QTest::addColumn<bool>("queued");
        QTest::newRow("silent before the command") << false;
        QTest::newRow("falls silent while the command waits its turn") << true;
    }
    void commandToASilentPanelIsRefusedUnsent()
    {
        QFETCH(bool, queued);
        FakeBridgeServer server;
        scriptFourPanels(server);
        server.answer(QStringLiteral("#0x02 Set X:1=2"), "#0x02 Ret X:1=2\r\n");
        Client client;
        client.core.setWaitForOwnReplies(true);
        client.core.channel().setReplyTimeout(200);
        QVERIFY(client.connectTo(server));
        QVERIFY(succeeds(client.core.scan()));
        server.received.clear();

        std::optional<OperationOutcome> unanswered, refused, answered;
        const auto keep = [](std::optional<OperationOutcome> &into) {
            return [&into](const OperationOutcome &outcome) { into = outcome; };
        };
        client.core.commandPanel(0x03, 7, &client.core, keep(unanswered));
        if (!queued)
            QTRY_VERIFY(unanswered.has_value());
        client.core.commandPanel(0x03, 6, &client.core, keep(refused));
        QCOMPARE(refused.has_value(), !queued); // refused inside the call when known silent
        client.core.commandPanel(0x02, 2, &client.core, keep(answered));
        QTRY_VERIFY(answered.has_value());

        QCOMPARE(unanswered->end, WaitEnd::Timeout);
        QVERIFY(refused.has_value());
        QVERIFY(!refused->ok);
        QCOMPARE(refused->error,
            QStringLiteral("Panel 0x03 did not answer its last query: nothing was sent. Scan to try it "
                           "again."));
        QVERIFY(answered->ok);
        QCOMPARE(server.lineTexts(), QStringList({ "#0x03 Set X:1=7", "#0x02 Set X:1=2" }));
        QCOMPARE(client.core.panelValue(0x03), std::optional<int>(5));

        // A scan asks it again, and an answer lets commands through.
        server.answer(QStringLiteral("#0x03 Set X:1=6"), "#0x03 Ret X:1=6\r\n");
        QVERIFY(succeeds(client.core.scan()));
        QVERIFY(succeeds(client.core.commandPanel(0x03, 6)));
    }

    // Whether a panel takes a command is the session's to say, for every front end: a command it
    // would not take is refused inside the call with the session's words, and nothing is sent. The
    // answered command to 0x02 after it is the marker: it arrives alone after the scan's lines.
    void commandsThePanelWouldNotTakeAreRefusedUnsent_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("target"); // an address, or a user button's index
        QTest::addColumn<int>("argument"); // the value, the step or the preset
        QTest::addColumn<QString>("error");
        QTest::newRow("set: no panel there") << "set" << 0x05 << 1 << "There is no panel 0x05 on the bus.";
        QTest::newRow("set: above 127") << "set" << 0x80 << 1 << "0x80 is not the address of a panel";
        QTest::newRow("set: a value the router does not take")
            << "set" << 0x02 << 9 << "Panel 0x02 (Zel15) does not take the value 9: nothing was sent.";
        QTest::newRow("set: a value no panel takes")
            << "set" << 0x06 << 256 << "Panel 0x06 (Zel11) does not take the value 256: nothing was sent.";
        QTest::newRow("step: not a tuner") << "step" << 0x02 << 1 << "Panel 0x02 is no tuner.";
        QTest::newRow("step: no panel there") << "step" << 0x05 << 1 << "Panel 0x05 is no tuner.";
        QTest::newRow("step: from a setting unknown")
            << "unknown step" << 0x06 << 16
            << "Tuner 0x06 has not answered: its setting is unknown, so there is no step from it. "
               "Nothing was sent.";
        QTest::newRow("preset: not a tuner")
            << "preset" << 0x02 << 1 << "Panel 0x02 is no tuner with presets.";
        QTest::newRow("preset: no panel there")
            << "preset" << 0x05 << 1 << "Panel 0x05 is no tuner with presets.";
        QTest::newRow("preset: holds no setting")
            << "preset" << 0x06 << 1 << "Preset 1 of tuner 1 holds no setting: nothing was sent.";
        QTest::newRow("preset: no such preset")
            << "preset" << 0x06 << 49 << "There is no preset 49: a tuner has presets 1 to 48.";
        QTest::newRow("replay: button not in use") << "replay" << 0 << 0 << "User button 1 is not in use.";
        QTest::newRow("replay: no such button") << "replay" << 20 << 0 << "There is no user button 21.";
    }
    void commandsThePanelWouldNotTakeAreRefusedUnsent()
    {
        QFETCH(QString, operation);
        QFETCH(int, target);
        QFETCH(int, argument);
        QFETCH(QString, error);
        FakeBridgeServer server;
        scriptFourPanels(server);
        server.answer(QStringLiteral("#0x02 Set X:1=2"), "#0x02 Ret X:1=2\r\n");
        Client client;
        client.core.setWaitForOwnReplies(true);
        QVERIFY(client.connectTo(server));
        QVERIFY(succeeds(client.core.scan()));
        server.received.clear();
        client.state.TunerArray[0].Buttons[0] = defaultTunerPreset();
        client.state.TunerArray[0].Buttons[1].Verdi = 77; // preset 2 holds a setting
        if (operation == QLatin1String("unknown step"))
            client.state.Heard[0x06] = {};

        std::optional<OperationOutcome> told;
        const auto keep = [&told](const OperationOutcome &outcome) { told = outcome; };
        SessionOperation *refused = nullptr;
        if (operation == QLatin1String("set"))
            refused = client.core.commandPanel(target, argument, &client.core, keep);
        else if (operation.endsWith(QLatin1String("step")))
            refused = client.core.commandTunerStep(target, argument, &client.core, keep);
        else if (operation == QLatin1String("preset"))
            refused = client.core.commandPresetAt(target, argument, &client.core, keep);
        else
            refused = client.core.replayUserButton(target, &client.core, keep);
        QVERIFY(told.has_value()); // inside the call
        QVERIFY(refused->isFinished());
        QVERIFY(!told->ok);
        QVERIFY(told->refused());
        QCOMPARE(told->error, error);

        QVERIFY(succeeds(client.core.commandPanel(0x02, 2)));
        QCOMPARE(server.lineTexts(), QStringList { "#0x02 Set X:1=2" });
    }

    // The commands the session takes send what the front end asked, the step from the tuner's
    // answered setting and the preset's stored value, each to its panel.
    void commandsTheSessionTakesAreSent()
    {
        FakeBridgeServer server;
        scriptFourPanels(server);
        server.answer(QStringLiteral("#0x06 Set X:1=55"), "#0x06 Ret X:1=55\r\n");
        server.answer(QStringLiteral("#0x06 Set X:1=77"), "#0x06 Ret X:1=77\r\n");
        Client client;
        client.core.setWaitForOwnReplies(true);
        QVERIFY(client.connectTo(server));
        QVERIFY(succeeds(client.core.scan()));
        server.received.clear();
        client.state.TunerArray[0].Buttons[1].Verdi = 77;

        SessionOperation *step = client.core.commandTunerStep(0x06, 16);
        QCOMPARE(step->address(), 0x06);
        QCOMPARE(step->value(), 39 + 16);
        QCOMPARE(outcomeOf(step).value, 55);
        SessionOperation *preset = client.core.commandPresetAt(0x06, 2);
        QCOMPARE(preset->value(), 77);
        QCOMPARE(outcomeOf(preset).value, 77);
        QCOMPARE(server.lineTexts(), QStringList({ "#0x06 Set X:1=55", "#0x06 Set X:1=77" }));
    }

    // Every failed outcome carries the session's words for why, naming the panel the operation
    // awaited; the front ends show them as they are.
    void failedOutcomesCarryTheirWords_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("event");
        QTest::addColumn<WaitEnd>("end");
        QTest::addColumn<QString>("error");
        QTest::newRow("set, no answer")
            << "set"
            << "" << WaitEnd::Timeout << "Panel 0x03 did not answer within 300 ms.";
        QTest::newRow("status query, no answer")
            << "query"
            << "" << WaitEnd::Timeout << "Panel 0x03 did not answer within 300 ms.";
        QTest::newRow("command, no answer")
            << "command"
            << "" << WaitEnd::Timeout << "The bus did not answer within 300 ms.";
        QTest::newRow("set, a reply too long")
            << "set"
            << "flood" << WaitEnd::ReplyTooLong << "The answer was longer than 4096 bytes and was not used.";
        QTest::newRow("set, stopped") << "set"
                                      << "stop" << WaitEnd::Stopped << "The wait for the answer was stopped.";
        QTest::newRow("set, the connection ends")
            << "set"
            << "drop" << WaitEnd::ConnectionEnded
            << "The connection to the bridge server ended before the answer came.";
        QTest::newRow("set, closing")
            << "set"
            << "closing" << WaitEnd::Closing << "The client is stopping: the operation was ended.";
        QTest::newRow("scan, the connection ends during the poll")
            << "scan"
            << "drop" << WaitEnd::ConnectionEnded
            << "The connection to the bridge server ended before the answer came.";
    }
    void failedOutcomesCarryTheirWords()
    {
        QFETCH(QString, operation);
        QFETCH(QString, event);
        QFETCH(WaitEnd, end);
        QFETCH(QString, error);
        FakeBridgeServer server;
        scriptFourPanels(server);
        Client client;
        client.core.setWaitForOwnReplies(true);
        QVERIFY(client.connectTo(server));
        QVERIFY(succeeds(client.core.scan()));
        CommandChannel &channel = client.core.channel();
        channel.setReplyTimeout(event.isEmpty() ? 300 : 0);
        const std::map<QString, std::function<void()>> events {
            { "flood", [&] { server.send(QByteArray(5000, 'x') + "\r\n"); } },
            { "stop", [&] { client.core.stopWaiting(); } },
            { "drop", [&] { server.dropClient(); } },
            { "closing", [&] { client.core.setClosing(true); } },
        };
        const QString line = operation == QLatin1String("scan") ? QStringLiteral("#0x03 Get X")
            : operation == QLatin1String("set")                 ? QStringLiteral("#0x03 Set X:1=7")
                                                                : QStringLiteral("#0x03 Get X");
        server.answer(line, QByteArray());
        if (!event.isEmpty())
            server.onLine = [&, line](const QString &received) {
                if (received == line)
                    QTimer::singleShot(0, &server, events.at(event));
            };

        SessionOperation *failing = operation == QLatin1String("set") ? client.core.commandPanel(0x03, 7)
            : operation == QLatin1String("query")                     ? client.core.queryStatus(0x03)
            : operation == QLatin1String("command")
            ? client.core.command(QStringLiteral("#0x03 Get X\r\n"), [](const QString &) { return false; })
            : client.core.scan();
        const OperationOutcome outcome = outcomeOf(failing);
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.end, end);
        QCOMPARE(outcome.error, error);
    }

    // An operation still waiting its turn when its caller's context goes (a browser that left) is
    // dropped without running or telling; the one under way runs to its end, and another caller's
    // operation queued behind them is the next line on the wire.
    void queuedOperationLeavesWithItsContext()
    {
        FakeBridgeServer server;
        for (const char *line : { "#0x05 Get X", "#0x06 Get X", "#0x02 Get X" })
            server.answer(QString::fromLatin1(line), QByteArray(line).replace("Get", "Ret") + ":1=1\r\n");
        Client client;
        client.core.channel().setReplyTimeout(0);
        QVERIFY(client.connectTo(server));
        auto browser = std::make_unique<QObject>();
        QObject other;
        QStringList heard;
        const auto hear = [&heard](const QString &who) {
            return [&heard, who](const OperationOutcome &) { heard << who; };
        };
        const auto any = [](const QString &) { return true; };

        SessionOperation *underWay = client.core.command(
            QStringLiteral("#0x09 Get X\r\n"), any, browser.get(), hear(QStringLiteral("under way")));
        client.core.command(
            QStringLiteral("#0x05 Get X\r\n"), any, browser.get(), hear(QStringLiteral("queued 1")));
        client.core.command(
            QStringLiteral("#0x06 Get X\r\n"), any, browser.get(), hear(QStringLiteral("queued 2")));
        client.core.command(QStringLiteral("#0x02 Get X\r\n"), any, &other, hear(QStringLiteral("other")));
        QCOMPARE(client.core.queuedFor(browser.get()), 3);
        QCOMPARE(client.core.queuedFor(&other), 1);

        browser.reset();
        QCOMPARE(client.core.queuedOperations(), 1);
        QCOMPARE(client.core.queuedFor(&other), 1);
        QTRY_COMPARE(server.lineTexts(), QStringList { "#0x09 Get X" });
        client.core.stopWaiting(underWay);
        QTRY_COMPARE(heard, QStringList { "other" });
        QCOMPARE(server.lineTexts(), QStringList({ "#0x09 Get X", "#0x02 Get X" }));
        QCOMPARE(client.core.queuedFor(&other), 0);
    }

    // The first line is the button text, never sent, whatever it holds; every other line goes out
    // in file order with its CR LF, an empty one as a bare CR LF.
    void userSequenceLines_data()
    {
        QTest::addColumn<QStringList>("file");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("button text only") << QStringList { "Evening" } << QStringList {};
        QTest::newRow("first line with # is still the text")
            << QStringList { "#0x02 Set X:1=3", "#0x03 Set X:1=8" } << QStringList { "#0x03 Set X:1=8" };
        QTest::newRow("empty line") << QStringList { "Evening", "", "#0x02 Set X:1=1" }
                                    << QStringList { "", "#0x02 Set X:1=1" };
    }

    void userSequenceLines()
    {
        QFETCH(QStringList, file);
        QFETCH(QStringList, sent);
        QTemporaryDir folder;
        FakeBridgeServer server;
        Client client;
        QVERIFY(client.writeSequence(folder, 0, file.first(), file.mid(1)));
        QVERIFY(client.connectTo(server));

        QVERIFY(succeeds(client.core.replayUserButton(0)));
        client.core.channel().SendCommand(QStringLiteral("marker\r\n")); // what comes after the replay
        QTRY_VERIFY(server.lineTexts().contains(QStringLiteral("marker")));
        QCOMPARE(server.lineTexts(), sent + QStringList { QStringLiteral("marker") });
    }

    // Ten commands: at least ten pauses of 100 ms, and the log in file order.
    void tenCommandsTakeAtLeastASecond()
    {
        QTemporaryDir folder;
        FakeBridgeServer server;
        Client client;
        QStringList lines;
        for (int i = 1; i <= 10; ++i)
            lines << QStringLiteral("#0x%1 Set X:1=1").arg(i, 2, 16, QLatin1Char('0'));
        QVERIFY(client.writeSequence(folder, 9, QStringLiteral("Ten"), lines));
        QVERIFY(client.connectTo(server));
        client.log.clear();

        QElapsedTimer replay;
        replay.start();
        QVERIFY(succeeds(client.core.replayUserButton(9)));
        QVERIFY(replay.elapsed() >= 10 * ClientSession::Delay);
        QStringList expected;
        for (const QString &line : lines)
            expected << line + QStringLiteral("\r\n");
        QCOMPARE(client.log, expected);
        QTRY_COMPARE(server.lineTexts(), lines);
    }

    void userSequenceIsReplayedWithPausesAndStopsWhenTheConnectionEnds()
    {
        QTemporaryDir folder;
        FakeBridgeServer server;
        Client client;
        QVERIFY(client.writeSequence(folder, 4, QStringLiteral("Evening"),
            { "#0x02 Set X:1=3", "#0x03 Set X:1=8", "#0x04 Set X:1=2" }));
        QVERIFY(client.connectTo(server));

        const qint64 replayStart = server.elapsedMs();
        QVERIFY(succeeds(client.core.replayUserButton(4)));
        QTRY_COMPARE(
            server.lineTexts(), QStringList({ "#0x02 Set X:1=3", "#0x03 Set X:1=8", "#0x04 Set X:1=2" }));
        QVERIFY(server.received[2].arrivedMs - replayStart >= 2 * ClientSession::Delay);

        server.received.clear();
        server.onLine = [&server](const QString &) { server.dropClient(); };
        QVERIFY(!succeeds(client.core.replayUserButton(4)));
        QCOMPARE(server.lineTexts(), QStringList { "#0x02 Set X:1=3" });
        client.state.UsrButtons[7].InUse = true;
        QVERIFY(succeeds(client.core.replayUserButton(7))); // no file: nothing to send
    }
};

QTEST_GUILESS_MAIN(tst_ClientSession)
#include "tst_clientsession.moc"
