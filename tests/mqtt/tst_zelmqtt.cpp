// zelmqtt, the real program, against a real Mosquitto broker started by the test on a free port
// with a configuration of its own, and the real ZelBusSim and ZelServer: retained state and
// discovery after start, commands and their results, payloads that send nothing (proved at the
// simulator by a marker command arriving alone), retained commands, a broker restart, a lost
// bridge, the last will, two stations on one broker, TLS with a client certificate, and a password
// from a file.

#include "client/protocol/buscommands.h"
#include "client/records/tunerrecords.h"
#include "client/records/usrbuttons.h"
#include "common/logescape.h"
#include "mqtt/mqttconnection.h"
#include "tests/support/programlauncher.h"
#include "tests/support/testcertificates.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Upper limit of a wait, not a delay: QTest::qWaitFor() returns as soon as its condition holds, so
// a high value costs time only when something fails.
constexpr int WaitMs = 20000;

quint16 freePort()
{
    // Listening on port 0 lets the system choose a free port. The probe closes when it goes out of
    // scope, which frees the port for the process that is to bind it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Lines of a process's output as they come.
struct LineCollector {
    QByteArray partial;
    QStringList lines;
    void take(const QByteArray &data)
    {
        // Reads cut the output anywhere, so the rest after the last newline waits in `partial`:
        // "ab\ncd" gives the line ab and keeps cd, and "e\n" then gives cde. Decoding whole lines
        // also keeps a UTF-8 character together that two reads had split.
        partial += data;
        qsizetype end;
        while ((end = partial.indexOf('\n')) >= 0) {
            lines.append(QString::fromUtf8(partial.left(end)));
            partial.remove(0, end + 1);
        }
    }
};

// A Mosquitto of the test's own: a listener on loopback, anonymous clients unless the test's lines
// say otherwise, nothing kept on disk.
class Broker {
public:
    // Port 0 means a free port of its own; a fixed port lets a new broker take the place of a
    // stopped one. The constructor starts nothing and only notes the port, which
    // aRestartedBrokerGetsEverythingAgain() relies on.
    explicit Broker(const QString &folder, quint16 fixedPort = 0)
        : folder(folder)
        , port(fixedPort ? fixedPort : freePort())
    {
        // Mosquitto logs to stderr here, so the channels are merged and one connection to standard
        // output catches it all.
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
            [this] { log.take(process.readAllStandardOutput()); });
    }
    // `log` is declared after `process` and so destroyed before it. Stopping first means that no
    // late output is written into a collector already gone.
    ~Broker() { stop(); }

    // Writes the configuration, starts the process and returns true once the port takes
    // connections. `extraLines` replaces the default, so a caller with lines of its own must also
    // say whether anonymous clients are allowed.
    bool start(const QStringList &extraLines = { QStringLiteral("allow_anonymous true") })
    {
        QDir().mkpath(folder);
        QFile config(folder + QStringLiteral("/mosquitto.conf"));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        // Run as root, it would otherwise become the mosquitto user, who cannot read the test's folder.
        const QStringList lines
            = QStringList { QStringLiteral("user root"), QStringLiteral("persistence false"),
                  QStringLiteral("log_dest stderr"), QStringLiteral("listener %1 127.0.0.1").arg(port) }
            + extraLines;
        // The extra lines come after the listener, and Mosquitto applies listener options to the
        // listener named last. A second listener among them, as in tlsWithAClientCertificate(),
        // gets the certificate lines that follow it while the first stays plain.
        config.write(lines.join(u'\n').toUtf8() + '\n');
        config.close();
        process.start(QStringLiteral("/usr/sbin/mosquitto"), { QStringLiteral("-c"), config.fileName() });
        if (!process.waitForStarted(WaitMs))
            return false;
        return QTest::qWaitFor(
                   [this] {
                       // A broker that has exited, for example over a bad configuration line, ends
                       // the wait at once; the check of the state after the wait turns this into
                       // false.
                       if (process.state() == QProcess::NotRunning)
                           return true;
                       // A started process does not necessarily listen yet, so only a connection
                       // that succeeds counts. Each try uses a new socket and waits 100 ms at
                       // most.
                       QTcpSocket socket;
                       socket.connectToHost(QHostAddress::LocalHost, port);
                       return socket.waitForConnected(100);
                   },
                   WaitMs)
            && process.state() == QProcess::Running;
    }

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        // Waiting for the end matters for a restart: the next broker can bind the port only after
        // this one has let it go.
        process.terminate();
        process.waitForFinished(WaitMs);
    }

    QString folder;
    quint16 port;
    QProcess process;
    LineCollector log;
};

// The test's own client of the broker, on the gateway's connection class: it subscribes to what it
// is told and keeps every message.
class Watcher {
public:
    // `settings` is taken by value, so the lambda can set the port in the copy before `connection`
    // is built from it. The default filter # matches every topic except those that begin with $.
    explicit Watcher(
        quint16 port, const QString &filter = QStringLiteral("#"), MqttConnection::Settings settings = {})
        : connection([&] {
            settings.port = port;
            return settings;
        }())
    {
        // Subscribing on each connected signal covers a later reconnection too. The handlers are
        // in place before start(), so the first connection and the retained messages after it are
        // not missed.
        QObject::connect(&connection, &MqttConnection::connected, &connection,
            [this, filter] { connection.subscribe(filter, 1); });
        QObject::connect(&connection, &MqttConnection::messageArrived, &connection,
            [this](const MqttMessage &message) { messages.append(message); });
        QString error;
        connection.start(&error);
    }
    ~Watcher() { connection.close(); }

    bool waitConnected()
    {
        return QTest::qWaitFor([this] { return connection.isConnected(); }, WaitMs);
    }

    // The first message on `topic` from index `from` on that `accept` takes.
    std::optional<MqttMessage> waitFor(const QString &topic,
        const std::function<bool(const QByteArray &)> &accept = {}, qsizetype from = 0,
        int timeoutMs = WaitMs)
    {
        // qWaitFor() runs the event loop between calls, so `messages` grows while this waits. It
        // is only appended to, which keeps `from` valid; the search starts there each time and
        // also finds a message that had already arrived. An empty `accept` takes any payload, and
        // no match in time gives an empty optional.
        std::optional<MqttMessage> found;
        (void)QTest::qWaitFor(
            [&] {
                for (qsizetype i = from; i < messages.size(); ++i) {
                    if (messages[i].topic == topic && (!accept || accept(messages[i].payload))) {
                        found = messages[i];
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }
    // The payload must match in full, so an empty `payload` waits for the message that clears a
    // retained topic.
    bool waitForPayload(
        const QString &topic, const QByteArray &payload, qsizetype from = 0, int timeoutMs = WaitMs)
    {
        return waitFor(
            topic, [&](const QByteArray &p) { return p == payload; }, from, timeoutMs)
            .has_value();
    }
    // The last payload seen on `topic`.
    std::optional<QByteArray> last(const QString &topic) const
    {
        // Looks only at what has arrived and does not wait. An empty payload and no message at all
        // are different answers: the first is a topic cleared while this client watched.
        for (qsizetype i = messages.size() - 1; i >= 0; --i) {
            if (messages[i].topic == topic)
                return messages[i].payload;
        }
        return std::nullopt;
    }
    // Taken before an action and passed as `from`, this index hides older messages, such as the
    // "online" of an earlier start.
    qsizetype mark() const { return messages.size(); }
    void publish(const QString &topic, const QByteArray &payload, bool retain = false,
        const QList<QPair<QString, QString>> &userProperties = {})
    {
        QVERIFY(connection.publish(topic, payload, 1, retain, userProperties));
    }

    MqttConnection connection;
    QList<MqttMessage> messages;
};

// The zelmqtt program with the client's folder, the bridge's port and the broker.
class Gateway {
public:
    // The two channels are kept apart because the tests count lines in each: commands taken in go
    // to `out`, refusals to `err`.
    Gateway()
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
            [this] { out.take(process.readAllStandardOutput()); });
        QObject::connect(&process, &QProcess::readyReadStandardError, &process,
            [this] { err.take(process.readAllStandardError()); });
    }
    // A test that fails returns early, and the process must not outlive it, so this kills without
    // asking. A test about an orderly end calls stop() itself.
    ~Gateway()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(WaitMs);
        }
    }
    // Returns without waiting for the program. Callers wait for a message at the broker or a line
    // in the log instead, which shows that it is really at work.
    void start(const QString &clientFolder, quint16 bridgePort, const QString &broker, const QString &station,
        const QStringList &extra = {})
    {
        process.start(ProgramLauncher::path(QStringLiteral("zelmqtt")),
            QStringList { QStringLiteral("--config-dir"), clientFolder, QStringLiteral("--port"),
                QString::number(bridgePort), QStringLiteral("--broker"), broker, QStringLiteral("--station"),
                station }
                + extra);
    }
    bool stop()
    {
        // terminate() sends SIGTERM on Unix. A program that just dies of it counts as crashed, so
        // true means that zelmqtt caught the signal and ended with exit code 0.
        process.terminate();
        return process.waitForFinished(WaitMs) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }
    QString log() const { return (out.lines + err.lines).join(u'\n'); }

    QProcess process;
    LineCollector out;
    LineCollector err;
};

// Text that is no JSON object gives an empty object, so a check on a field fails instead of the
// test crashing.
QJsonObject jsonOf(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

} // namespace

// initTestCase() starts one simulator, bridge, broker, watcher and gateway (station alpha), and
// the tests then run on these in the order of their declaration. Values on the bus carry over:
// startPublishesRetainedStateAndDiscovery() expects the values the simulator starts with and so
// has to come before the tests that set panels. Tests that need another gateway start it under
// another station name.
class tst_ZelMqtt : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void startPublishesRetainedStateAndDiscovery();
    void discoveryPayloadsCarryWhatHomeAssistantRequires_data();
    void discoveryPayloadsCarryWhatHomeAssistantRequires();
    void aValueSetElsewhereReachesTheValueTopic();
    void commandsRunAndPublishTheirResults_data();
    void commandsRunAndPublishTheirResults();
    void badCommandsSendNothing_data();
    void badCommandsSendNothing();
    void aCommandRefusedInItsTurnIsLoggedAsRefused();
    void twoStationsNeverActOnEachOthersCommands();
    void aLostBridgeTakesTheStationOffline();
    void aRestartedBrokerGetsEverythingAgain();
    void aKilledGatewayLeavesItsLastWill();
    void aPanelThatLeavesHasItsTopicsCleared();
    void aFloodOfBadCommandsIsCountedNotLogged();
    void tlsWithAClientCertificate();
    void userAndPasswordFromAFile();

private:
    // The lines the simulator has received so far, escaped as it logs them.
    QStringList simulatorReceived() const;
    // Publishes a command and waits for its result.
    std::optional<QJsonObject> command(const QString &topic, const QByteArray &payload, bool retain = false,
        const QString &station = {}, const QList<QPair<QString, QString>> &userProperties = {});
    // zelctl against the bridge: its standard output lines, or nothing when it failed.
    QStringList zelctl(const QStringList &arguments);
    QString topic(const QString &rest) const { return QStringLiteral("zelmora/alpha/") + rest; }

    // Declared first and so destroyed last, after the processes that have files in it.
    QTemporaryDir folder;
    QString clientFolder;
    QString simulatorLog;
    std::unique_ptr<SimulatorProcess> simulator;
    std::unique_ptr<HeadlessServer> server;
    std::unique_ptr<Broker> broker;
    std::unique_ptr<Gateway> gateway;
    std::unique_ptr<Watcher> watcher;
};

// The order follows the dependencies: the bridge needs the simulator's terminal, the watcher the
// broker, and the gateway both bridge and broker. It ends only when the scan's last line has
// reached the simulator, because later tests compare exactly what arrives there after a mark, and
// a late poll line would spoil that.
void tst_ZelMqtt::initTestCase()
{
    QVERIFY(folder.isValid());
    // The client's folder: tuner 1 (the first Zel11 the scan finds, 0x06) holds preset 3 "Forty" =
    // 77, and user button 1 replays a set of the switch at 0x03.
    clientFolder = folder.filePath(QStringLiteral("client"));
    QVERIFY(QDir().mkpath(clientFolder + QStringLiteral("/Configurations")));
    TTunerArray tuners {};
    loadTunerFile(tuners, QString());
    // Indices start at 0: Buttons[2] is preset 3. The text and the 77 come back in the panel's
    // JSON, and the 77 again in the preset row of the command test.
    tuners[0].Buttons[2].Tekst.setText(QStringLiteral("Forty"));
    tuners[0].Buttons[2].Verdi = 77;
    QVERIFY(saveTunerFile(tuners, clientFolder + QStringLiteral("/Configurations/Tuner.dat")));
    TUsrButtons buttons {};
    buttons[0].Index = 0;
    buttons[0].InUse = true;
    buttons[0].ButtonText.setText(QStringLiteral("Aux six"));
    buttons[0].FileName.setText(clientFolder + QStringLiteral("/Configurations/0_UserConfig.txt"));
    QVERIFY(saveUsrButtons(buttons, clientFolder + QStringLiteral("/Configurations/UsrButtonSetup.dat")));
    // Pressing user button 1 sends this one line, which is why that command row expects the value
    // 6 at panel 0x03.
    QVERIFY(writeSequenceFile(clientFolder + QStringLiteral("/Configurations/") + sequenceFileName(0),
        QStringLiteral("Aux six"), { QStringLiteral("#0x03 Set X:1=6") }));

    simulatorLog = folder.filePath(QStringLiteral("simulator.log"));
    simulator = std::make_unique<SimulatorProcess>();
    // Set before start(), as QProcess opens the file when it starts the process.
    // simulatorReceived() reads this file.
    simulator->process.setStandardErrorFile(simulatorLog);
    QVERIFY(simulator->start());
    server = std::make_unique<HeadlessServer>(folder.filePath(QStringLiteral("server")));
    QVERIFY(
        server->start({ QStringLiteral("--device"), simulator->terminalPath(), QStringLiteral("--probe") }));
    broker = std::make_unique<Broker>(folder.filePath(QStringLiteral("broker")));
    QVERIFY(broker->start());
    // The watcher connects before the gateway starts, so it sees the gateway's messages from the
    // first one on, including empty ones that the broker does not keep.
    watcher = std::make_unique<Watcher>(broker->port);
    QVERIFY(watcher->waitConnected());
    gateway = std::make_unique<Gateway>();
    gateway->start(clientFolder, server->listeningPort(), QStringLiteral("127.0.0.1:%1").arg(broker->port),
        QStringLiteral("alpha"));
    QVERIFY2(
        watcher->waitForPayload(topic(QStringLiteral("availability")), "online"), qPrintable(gateway->log()));
    QVERIFY2(watcher->waitFor(
                 topic(QStringLiteral("panel/0x0A/value")), [](const QByteArray &p) { return !p.isEmpty(); }),
        qPrintable(gateway->log()));
    // The poll's last query, to the panel that never answers, is the last line the scan sends.
    QVERIFY(QTest::qWaitFor(
        [this] { return simulatorReceived().contains(QStringLiteral("#0x10 Get X\\r\\n")); }, WaitMs));
}

void tst_ZelMqtt::cleanupTestCase()
{
    if (gateway && gateway->process.state() != QProcess::NotRunning)
        QVERIFY2(gateway->stop(), qPrintable(gateway->log()));
}

QStringList tst_ZelMqtt::simulatorReceived() const
{
    // Reads the whole log again on each call. The file only grows, so a size taken before an
    // action marks where the lines after it start. The four characters cut off are the "rx: " in
    // front.
    QFile file(simulatorLog);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList received;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("rx: "))
            received.append(QString::fromUtf8(line.mid(4)));
    }
    return received;
}

std::optional<QJsonObject> tst_ZelMqtt::command(const QString &commandTopic, const QByteArray &payload,
    bool retain, const QString &station, const QList<QPair<QString, QString>> &userProperties)
{
    const qsizetype from = watcher->mark();
    // A payload that is not printable shows escaped in the result.
    const bool printable
        = std::all_of(payload.cbegin(), payload.cend(), [](char c) { return c >= 0x20 && c < 0x7F; });
    watcher->publish(commandTopic, payload, retain, userProperties);
    const QString resultTopic
        = QStringLiteral("zelmora/%1/result").arg(station.isEmpty() ? QStringLiteral("alpha") : station);
    const std::optional<MqttMessage> result = watcher->waitFor(
        resultTopic,
        [&](const QByteArray &p) {
            const QJsonObject result = jsonOf(p);
            // Topic and payload must both match, so the result of an earlier command on the same
            // topic is not taken for this one. The result carries at most the first 64 characters,
            // hence left(64) for the payload of 100000 digits. For a payload that is not printable
            // the topic alone decides.
            return result.value(u"topic").toString() == commandTopic
                && (!printable
                    || result.value(u"payload").toString() == QString::fromLatin1(payload.left(64)));
        },
        from);
    if (!result)
        return std::nullopt;
    return jsonOf(result->payload);
}

// A failure comes back as one line that starts with "failed: " and carries zelctl's error output.
// A successful command that prints nothing gives an empty list, so a size of 0 proves success.
QStringList tst_ZelMqtt::zelctl(const QStringList &arguments)
{
    QTemporaryDir noSettings;
    QProcess process;
    process.start(ProgramLauncher::path(QStringLiteral("zelctl")),
        QStringList { QStringLiteral("--config-dir"), noSettings.path(), QStringLiteral("--port"),
            QString::number(server->listeningPort()) }
            + arguments);
    if (!process.waitForFinished(WaitMs) || process.exitCode() != 0)
        return { QStringLiteral("failed: ") + QString::fromLocal8Bit(process.readAllStandardError()) };
    return QString::fromLocal8Bit(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

void tst_ZelMqtt::startPublishesRetainedStateAndDiscovery()
{
    // A newcomer gets all of it from the broker, retained.
    Watcher newcomer(broker->port);
    QVERIFY(newcomer.waitConnected());
    QVERIFY(newcomer.waitForPayload(topic(QStringLiteral("bridge")), "connected"));
    QVERIFY(newcomer.waitFor(topic(QStringLiteral("panel/0x0A"))));
    QVERIFY(newcomer.waitFor(QStringLiteral("homeassistant/binary_sensor/zelmora_alpha/bridge/config")));
    // This client subscribed after the state was published, so a message without the retained flag
    // would be a live one and not one that the broker holds for newcomers.
    for (const MqttMessage &message : newcomer.messages)
        QVERIFY2(message.retained, qPrintable(message.topic));
    // The simulator's panels: routers and switches answer 1, tuners 0; the Zel0 never answers.
    const QList<std::pair<QString, QByteArray>> values { { "0x02", "1" }, { "0x03", "1" }, { "0x04", "1" },
        { "0x06", "0" }, { "0x0A", "0" }, { "0x10", "" } };
    for (const auto &[address, value] : values) {
        // An empty retained message is the broker's way of holding none: a newcomer gets no value.
        const std::optional<QByteArray> held
            = newcomer.last(topic(QStringLiteral("panel/%1/value").arg(address)));
        QCOMPARE(held.value_or(QByteArray()), value);
        // Together with the line above this tells "no message" from "an empty message", which
        // value_or() makes equal.
        QCOMPARE(held.has_value(), !value.isEmpty());
        const QJsonObject panel
            = jsonOf(newcomer.last(topic(QStringLiteral("panel/") + address)).value_or(""));
        QCOMPARE(panel.value(u"address").toString(), address);
        // isNull() is true for a JSON null but not for a missing field, so a panel that never
        // answered must still carry both fields.
        QCOMPARE(panel.value(u"value").isNull(), value.isEmpty());
        QCOMPARE(panel.value(u"lastReply").isNull(), value.isEmpty());
        QVERIFY(panel.contains(u"model") && panel.contains(u"name") && panel.contains(u"description"));
    }
    // The watcher was subscribed when the empty value was published, so it got the message itself,
    // unlike the newcomer.
    QCOMPARE(watcher->last(topic(QStringLiteral("panel/0x10/value"))), QByteArray(""));
    // The loop above has already required this message, so the optional is known to hold one. The
    // same goes for 0x06 below.
    const QJsonObject router = jsonOf(*newcomer.last(topic(QStringLiteral("panel/0x02"))));
    QCOMPARE(router.value(u"model").toString(), QStringLiteral("Zel15"));
    QCOMPARE(router.value(u"labels").toArray().size(), 8);
    const QJsonObject tuner = jsonOf(*newcomer.last(topic(QStringLiteral("panel/0x06"))));
    QCOMPARE(tuner.value(u"tuner").toInt(), 1);
    // The whole array is compared: presets without a setting must not be listed.
    QCOMPARE(tuner.value(u"presets").toArray(),
        QJsonArray({ QJsonObject { { "preset", 3 }, { "text", "Forty" }, { "value", 77 } } }));
    QVERIFY(QDateTime::fromString(tuner.value(u"lastReply").toString(), Qt::ISODateWithMs).isValid());
    QVERIFY(tuner.value(u"lastReply").toString().endsWith(u'Z'));
    // An entity per panel in use that commands, per named preset and per user button.
    for (const QString &config : { QStringLiteral("select/zelmora_alpha/panel_0x02"),
             QStringLiteral("select/zelmora_alpha/panel_0x03"),
             QStringLiteral("select/zelmora_alpha/panel_0x04"),
             QStringLiteral("number/zelmora_alpha/panel_0x06"),
             QStringLiteral("number/zelmora_alpha/panel_0x0A"),
             QStringLiteral("button/zelmora_alpha/panel_0x06_preset_3"),
             QStringLiteral("button/zelmora_alpha/button_1") }) {
        QVERIFY2(newcomer.waitFor(QStringLiteral("homeassistant/%1/config").arg(config)).has_value(),
            qPrintable(config));
    }
}

void tst_ZelMqtt::discoveryPayloadsCarryWhatHomeAssistantRequires_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QStringList>("required");
    QTest::addColumn<QJsonObject>("fixed"); // fields whose values are known
    const QStringList common { "name", "unique_id", "device", "availability_topic" };
    QTest::newRow("select") << "select/zelmora_alpha/panel_0x02"
                            << common
            + QStringList { "state_topic", "command_topic", "options", "command_template" }
                            << QJsonObject { { "command_topic", "zelmora/alpha/panel/0x02/set" },
                                   { "state_topic", "zelmora/alpha/panel/0x02/value" },
                                   { "unique_id", "zelmora_alpha_panel_0x02" } };
    QTest::newRow("number") << "number/zelmora_alpha/panel_0x06"
                            << common + QStringList { "state_topic", "command_topic", "min", "max", "step" }
                            << QJsonObject { { "command_topic", "zelmora/alpha/panel/0x06/set" },
                                   { "min", 0 }, { "max", 255 }, { "step", 1 } };
    // payload_press is a JSON string, the payload sent to the preset topic, while min, max and
    // step of the number entity are JSON numbers. The comparison is strict about this.
    QTest::newRow("preset button") << "button/zelmora_alpha/panel_0x06_preset_3"
                                   << common + QStringList { "command_topic", "payload_press" }
                                   << QJsonObject { { "command_topic", "zelmora/alpha/panel/0x06/preset" },
                                          { "payload_press", "3" } };
    QTest::newRow("user button") << "button/zelmora_alpha/button_1"
                                 << common + QStringList { "command_topic" }
                                 << QJsonObject { { "command_topic", "zelmora/alpha/button/1/press" },
                                        { "name", "Aux six" } };
    QTest::newRow("bridge") << "binary_sensor/zelmora_alpha/bridge"
                            << common + QStringList { "state_topic", "device_class", "payload_on" }
                            << QJsonObject { { "state_topic", "zelmora/alpha/bridge" },
                                   { "device_class", "connectivity" }, { "payload_on", "connected" } };
}

void tst_ZelMqtt::discoveryPayloadsCarryWhatHomeAssistantRequires()
{
    QFETCH(QString, config);
    QFETCH(QStringList, required);
    QFETCH(QJsonObject, fixed);
    const std::optional<QByteArray> payload
        = watcher->last(QStringLiteral("homeassistant/%1/config").arg(config));
    QVERIFY(payload);
    const QJsonObject entity = jsonOf(*payload);
    for (const QString &field : required)
        QVERIFY2(entity.contains(field), qPrintable(field));
    for (auto it = fixed.begin(); it != fixed.end(); ++it)
        QCOMPARE(entity.value(it.key()), it.value());
    QCOMPARE(entity.value(u"availability_topic").toString(), QStringLiteral("zelmora/alpha/availability"));
    // The same identifier in each entity of a station makes Home Assistant group them under one
    // device.
    QCOMPARE(
        entity.value(u"device").toObject().value(u"identifiers").toArray(), QJsonArray { "zelmora_alpha" });
    if (entity.contains(u"options")) {
        // Options are "N: label", distinct, and the command template sends N.
        const QJsonArray options = entity.value(u"options").toArray();
        // The eight options match the eight labels of the Zel15 at 0x02, counted from 1 while the
        // array counts from 0. With a label of Radio, "3: Radio" is cut at the colon and sends 3.
        QCOMPARE(options.size(), 8);
        for (int n = 1; n <= 8; ++n)
            QVERIFY(options[n - 1].toString().startsWith(QStringLiteral("%1: ").arg(n)));
        QCOMPARE(entity.value(u"command_template").toString(), QStringLiteral("{{ value.split(':')[0] }}"));
    }
}

void tst_ZelMqtt::aValueSetElsewhereReachesTheValueTopic()
{
    const qsizetype from = watcher->mark();
    // zelctl goes to the bridge and past zelmqtt, so the new value can reach the topic only
    // through what the gateway hears from the bridge. It prints nothing on success.
    QCOMPARE(zelctl({ QStringLiteral("set"), QStringLiteral("0x04"), QStringLiteral("5") }).size(), 0);
    QVERIFY(watcher->waitForPayload(topic(QStringLiteral("panel/0x04/value")), "5", from));
    QVERIFY(watcher->waitFor(
        topic(QStringLiteral("panel/0x04")),
        [](const QByteArray &p) { return jsonOf(p).value(u"value") == 5; }, from));
}

void tst_ZelMqtt::commandsRunAndPublishTheirResults_data()
{
    QTest::addColumn<QString>("commandTopic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("address"); // the panel whose value shows it
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("clientId"); // a user property naming the publisher; empty: none
    QTest::newRow("set a router") << "panel/0x02/set" << QByteArray("7") << "0x02"
                                  << "7"
                                  << "script-1";
    QTest::newRow("set a tuner") << "panel/0x0A/set" << QByteArray("200") << "0x0A"
                                 << "200"
                                 << "";
    // The preset row publishes 3 and expects 77, the value stored for preset 3 in initTestCase().
    // Its client ID holds one backslash, to show that the log escapes it.
    QTest::newRow("preset") << "panel/0x06/preset" << QByteArray("3") << "0x06"
                            << "77"
                            << "hub\\forged";
    QTest::newRow("user button") << "button/1/press" << QByteArray("PRESS") << "0x03"
                                 << "6"
                                 << "";
}

void tst_ZelMqtt::commandsRunAndPublishTheirResults()
{
    QFETCH(QString, commandTopic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, address);
    QFETCH(QString, value);
    QFETCH(QString, clientId);
    const qsizetype from = watcher->mark();
    const qsizetype logged = gateway->out.lines.size();
    QList<QPair<QString, QString>> properties;
    if (!clientId.isEmpty())
        properties.append({ QStringLiteral("client-id"), clientId });
    const std::optional<QJsonObject> result = command(topic(commandTopic), payload, false, {}, properties);
    QVERIFY(result);
    QVERIFY2(result->value(u"ok").toBool(), qPrintable(result->value(u"error").toString()));
    QCOMPARE(result->value(u"payload").toString(), QString::fromLatin1(payload));
    // Searched from before the command, because the value may be published ahead of the result.
    QVERIFY(
        watcher->waitForPayload(topic(QStringLiteral("panel/%1/value").arg(address)), value.toUtf8(), from));
    // The command is logged with whatever names its publisher, escaped.
    const QString publisher = clientId.isEmpty() ? QStringLiteral("unnamed publisher")
                                                 : QStringLiteral("client-id ") + escapedForLog(clientId);
    // The log comes through a pipe and the result through the broker, so the line may arrive after
    // the result.
    QVERIFY(QTest::qWaitFor([&] { return gateway->out.lines.size() > logged; }, WaitMs));
    const QStringList commandLines = gateway->out.lines.mid(logged).filter(topic(commandTopic));
    QCOMPARE(commandLines.size(), 1);
    QVERIFY2(commandLines.first().startsWith(QStringLiteral("zelmqtt: ") + publisher + u':'),
        qPrintable(commandLines.first()));
    // Read back through the bridge with a separate program, so the check does not rest on what
    // zelmqtt publishes. A failed call starts with "failed:" and matches no value.
    const QStringList got = zelctl({ QStringLiteral("get"), address });
    QVERIFY2(!got.isEmpty() && got.first().split(u' ').first() == value, qPrintable(got.join(u'|')));
}

void tst_ZelMqtt::badCommandsSendNothing_data()
{
    QTest::addColumn<QString>("commandTopic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("retain");
    QTest::addColumn<QString>("error"); // a part of the result's error
    QTest::newRow("not a number") << "panel/0x02/set" << QByteArray("three") << false << "decimal number";
    QTest::newRow("negative") << "panel/0x02/set" << QByteArray("-1") << false << "decimal number";
    QTest::newRow("past a byte") << "panel/0x0A/set" << QByteArray("256") << false << "decimal number";
    // 9 is a good decimal number within a byte; it is refused because the router has no such
    // input.
    QTest::newRow("router input 9") << "panel/0x02/set" << QByteArray("9") << false << "9";
    QTest::newRow("empty") << "panel/0x02/set" << QByteArray() << false << "decimal number";
    // The length of 3 is needed, or the array would end at the NUL and hold a plain 3.
    QTest::newRow("binary") << "panel/0x02/set" << QByteArray("3\x00\xff", 3) << false << "printable";
    QTest::newRow("very long") << "panel/0x02/set" << QByteArray(100000, '3') << false << "longer than 64";
    QTest::newRow("panel not in use") << "panel/0x05/set" << QByteArray("3") << false << "0x05";
    QTest::newRow("preset 0") << "panel/0x06/preset" << QByteArray("0") << false << "preset";
    QTest::newRow("preset 49") << "panel/0x06/preset" << QByteArray("49") << false << "preset";
    // Presets are refused for different reasons: 0 and 49 are out of range, while 4 is within it
    // but has nothing stored, since initTestCase() filled just preset 3.
    QTest::newRow("preset holding nothing")
        << "panel/0x06/preset" << QByteArray("4") << false << "no setting";
    QTest::newRow("preset of a router") << "panel/0x02/preset" << QByteArray("3") << false << "tuner";
    QTest::newRow("button not in use") << "button/2/press" << QByteArray("PRESS") << false << "2";
    QTest::newRow("button 21") << "button/21/press" << QByteArray("PRESS") << false
                               << "No such command topic";
    QTest::newRow("lower-case address")
        << "panel/0x0a/set" << QByteArray("3") << false << "No such command topic";
    QTest::newRow("address past 0x7F")
        << "panel/0x80/set" << QByteArray("3") << false << "No such command topic";
    // Apart from the retain flag both commands are good, so the flag alone causes the refusal.
    QTest::newRow("retained set") << "panel/0x02/set" << QByteArray("4") << true << "retained";
    QTest::newRow("retained press") << "button/1/press" << QByteArray("PRESS") << true << "retained";
}

void tst_ZelMqtt::badCommandsSendNothing()
{
    QFETCH(QString, commandTopic);
    QFETCH(QByteArray, payload);
    QFETCH(bool, retain);
    QFETCH(QString, error);
    const qsizetype before = simulatorReceived().size();
    const qsizetype problems = gateway->err.lines.size();
    const std::optional<QJsonObject> result = command(topic(commandTopic), payload, retain);
    // The broker keeps nothing for later rows: the empty retained message that clears it is a
    // retained command too, refused in its turn.
    if (retain)
        QVERIFY(command(topic(commandTopic), {}, true).has_value());
    // Checked only after the broker has been cleared: a QVERIFY that fails leaves the function,
    // and the retained command would stay behind for the next rows.
    QVERIFY(result);
    QCOMPARE(result->value(u"ok").toBool(), false);
    QVERIFY2(
        result->value(u"error").toString().contains(error), qPrintable(result->value(u"error").toString()));
    // Logged once, escaped: one line, whatever the payload held.
    const qsizetype refusals = retain ? 2 : 1;
    // Waits until there are enough lines, and the next check then rejects more than enough.
    QVERIFY(QTest::qWaitFor([&] { return gateway->err.lines.size() >= problems + refusals; }, WaitMs));
    QCOMPARE(gateway->err.lines.size(), problems + refusals);
    QVERIFY2(
        gateway->err.lines.last().contains(QStringLiteral("refused")), qPrintable(gateway->err.lines.last()));
    QVERIFY(gateway->err.lines.last().size() < 1000);
    // The marker, a set sent after the bad command, arrives at the simulator alone.
    QVERIFY(command(topic(QStringLiteral("panel/0x04/set")), "8").has_value());
    // Had the bad command sent anything, its line would stand in front of the marker's. The
    // backslashes are doubled because the simulator logs CR and LF as the characters \r and \n.
    QCOMPARE(simulatorReceived().mid(before), QStringList { QStringLiteral("#0x04 Set X:1=8\\r\\n") });
}

// Behind a scan, a value the router does not take is refused when its turn comes: its result
// says so, and the log has its refusal after the line that took it in.
void tst_ZelMqtt::aCommandRefusedInItsTurnIsLoggedAsRefused()
{
    const qsizetype from = watcher->mark();
    const qsizetype taken = gateway->out.lines.size();
    const qsizetype problems = gateway->err.lines.size();
    // The scan occupies the gateway, so the set behind it is taken in first and judged only later.
    // In badCommandsSendNothing() the same value 9 is refused with no scan in front of it.
    watcher->publish(topic(QStringLiteral("scan")), {}, false, {});
    const std::optional<QJsonObject> refused = command(topic(QStringLiteral("panel/0x02/set")), "9");
    QVERIFY(refused);
    QCOMPARE(refused->value(u"ok").toBool(), false);
    QVERIFY(watcher->waitFor(
        topic(QStringLiteral("result")),
        [&](const QByteArray &p) {
            return jsonOf(p).value(u"topic").toString() == topic(QStringLiteral("scan"));
        },
        from));
    const QStringList refusals
        = gateway->err.lines.mid(problems).filter(topic(QStringLiteral("panel/0x02/set")));
    QCOMPARE(refusals.size(), 1);
    QVERIFY2(refusals.first().contains(QStringLiteral("refused")), qPrintable(refusals.first()));
    QCOMPARE(gateway->out.lines.mid(taken).filter(QStringLiteral("set 0x02 to 9")).size(), 1);
}

void tst_ZelMqtt::twoStationsNeverActOnEachOthersCommands()
{
    // A command for beta stored retained before beta starts never runs when it subscribes.
    watcher->publish(QStringLiteral("zelmora/beta/panel/0x03/set"), "7", true);
    const qsizetype before = simulatorReceived().size();
    Gateway beta;
    beta.start(clientFolder, server->listeningPort(), QStringLiteral("127.0.0.1:%1").arg(broker->port),
        QStringLiteral("beta"), { QStringLiteral("--no-discovery") });
    QVERIFY2(watcher->waitFor(QStringLiteral("zelmora/beta/panel/0x0A/value"),
                 [](const QByteArray &p) { return !p.isEmpty(); }),
        qPrintable(beta.log()));
    // Clears the stored command at the broker. Being retained itself it is also a command to beta,
    // which is why the real one below is told apart by its payload 5.
    watcher->publish(QStringLiteral("zelmora/beta/panel/0x03/set"), {}, true);
    const qsizetype from = watcher->mark();
    const std::optional<QJsonObject> result
        = command(QStringLiteral("zelmora/beta/panel/0x03/set"), "5", false, "beta");
    QVERIFY(result && result->value(u"ok").toBool());
    // The marker through alpha: beta's set reached the bus once, and alpha answered nothing of it.
    QVERIFY(command(topic(QStringLiteral("panel/0x03/set")), "2").has_value());
    // Beta's own scan may still be polling: its set commands are what counts.
    const QStringList received = simulatorReceived().mid(before).filter(QStringLiteral(" Set "));
    // Neither the stored 7 nor a second copy of the 5 may show: each set line on the bus would be
    // in this list, in the order of arrival.
    QCOMPARE(received,
        QStringList({ QStringLiteral("#0x03 Set X:1=5\\r\\n"), QStringLiteral("#0x03 Set X:1=2\\r\\n") }));
    // Both stations' results go to the same watcher, so the ones of alpha are searched for any
    // trace of a topic of beta.
    for (qsizetype i = from; i < watcher->messages.size(); ++i) {
        const MqttMessage &message = watcher->messages[i];
        if (message.topic == topic(QStringLiteral("result")))
            QVERIFY(!message.payload.contains("zelmora/beta"));
    }
    QVERIFY(!beta.log().contains(QStringLiteral("Set X:1=7")));
    QVERIFY(!beta.log().contains(QStringLiteral("set 0x03 to 7")));
    QVERIFY2(beta.stop(), qPrintable(beta.log()));
    QVERIFY(watcher->waitForPayload(QStringLiteral("zelmora/beta/availability"), "offline", from));
}

void tst_ZelMqtt::aLostBridgeTakesTheStationOffline()
{
    // Kept because `server` is replaced below, while the gateway goes on trying the port it was
    // started with.
    const quint16 port = server->listeningPort();
    const qsizetype from = watcher->mark();
    QVERIFY(server->stop());
    QVERIFY(watcher->waitForPayload(topic(QStringLiteral("availability")), "offline", from));
    QVERIFY(watcher->waitForPayload(topic(QStringLiteral("bridge")), "lost", from));
    // The gateway still serves the broker without a bridge: the command is answered with an error
    // instead of being left without a result.
    const std::optional<QJsonObject> refused = command(topic(QStringLiteral("panel/0x02/set")), "3");
    QVERIFY(refused);
    QCOMPARE(refused->value(u"error").toString(),
        QStringLiteral("Not connected to the bridge server: nothing was sent."));

    const qsizetype back = watcher->mark();
    server = std::make_unique<HeadlessServer>(folder.filePath(QStringLiteral("server")));
    QVERIFY(server->start({ QStringLiteral("--device"), simulator->terminalPath(), QStringLiteral("--probe"),
        QStringLiteral("--port"), QString::number(port) }));
    // Twice the usual limit, because the gateway has to come back by its own retries. The mark
    // `back` shuts out the "connected" from before the loss.
    QVERIFY(watcher->waitForPayload(topic(QStringLiteral("bridge")), "connected", back, 40000));
    QVERIFY(watcher->waitForPayload(topic(QStringLiteral("availability")), "online", back));
}

void tst_ZelMqtt::aRestartedBrokerGetsEverythingAgain()
{
    const quint16 port = broker->port;
    watcher.reset();
    // The assignment builds the new Broker first and then destroys the old one, whose destructor
    // stops it. Only start() binds the port, so by then it is free again.
    broker = std::make_unique<Broker>(folder.filePath(QStringLiteral("broker")), port);
    QVERIFY(broker->start());
    // A new watcher starts with an empty list, so index 0 below sees only what the restarted
    // broker has received.
    watcher = std::make_unique<Watcher>(port);
    QVERIFY(watcher->waitConnected());
    // A broker without persistence holds nothing until zelmqtt, back by itself, publishes it again.
    QVERIFY2(watcher->waitForPayload(topic(QStringLiteral("availability")), "online", 0, 40000),
        qPrintable(gateway->log()));
    QVERIFY(watcher->waitFor(
        topic(QStringLiteral("panel/0x02/value")), [](const QByteArray &p) { return !p.isEmpty(); }));
    QVERIFY(watcher->waitFor(QStringLiteral("homeassistant/select/zelmora_alpha/panel_0x02/config")));
    // A command that works shows that the gateway has also renewed its subscriptions, not only its
    // published state.
    QVERIFY(
        command(topic(QStringLiteral("panel/0x02/set")), "2").value_or(QJsonObject()).value(u"ok").toBool());
}

void tst_ZelMqtt::aKilledGatewayLeavesItsLastWill()
{
    Gateway doomed;
    doomed.start(clientFolder, server->listeningPort(), QStringLiteral("127.0.0.1:%1").arg(broker->port),
        QStringLiteral("doomed"), { QStringLiteral("--read-only") });
    QVERIFY2(watcher->waitForPayload(QStringLiteral("zelmora/doomed/availability"), "online"),
        qPrintable(doomed.log()));
    // Read-only: its panels are described as sensors, and a command to it reaches nobody; the
    // marker through alpha arrives at the simulator alone.
    QVERIFY(watcher->waitFor(QStringLiteral("homeassistant/sensor/zelmora_doomed/panel_0x02/config")));
    QVERIFY(
        !watcher->last(QStringLiteral("homeassistant/select/zelmora_doomed/panel_0x02/config")).has_value());
    const qsizetype before = simulatorReceived().size();
    // Published directly and not through command(), which would wait the full limit for a result
    // that must not come.
    watcher->publish(QStringLiteral("zelmora/doomed/panel/0x02/set"), "6");
    QVERIFY(command(topic(QStringLiteral("panel/0x04/set")), "3").has_value());
    // Its own scan may still be polling: the set commands are what counts.
    QCOMPARE(simulatorReceived().mid(before).filter(QStringLiteral(" Set ")),
        QStringList { QStringLiteral("#0x04 Set X:1=3\\r\\n") });
    QVERIFY(!watcher->last(QStringLiteral("zelmora/doomed/result")).has_value());

    const qsizetype from = watcher->mark();
    // kill() gives the process no chance to publish anything, so the offline message can come only
    // from the broker, as the last will.
    doomed.process.kill();
    QVERIFY(doomed.process.waitForFinished(WaitMs));
    QVERIFY(watcher->waitForPayload(QStringLiteral("zelmora/doomed/availability"), "offline", from));
}

void tst_ZelMqtt::aPanelThatLeavesHasItsTopicsCleared()
{
    // A bus of its own behind a bridge of its own, which comes back on the same port with the tuner
    // at 0x05 there or gone: the rescan after each reconnection finds what the bus has.
    std::vector<std::unique_ptr<SimulatorProcess>> buses;
    // Declared after `buses`, so the bridge is destroyed before the simulators whose terminals it
    // uses.
    std::unique_ptr<HeadlessServer> bridge;
    quint16 port = 0;
    // Stops the old bridge, starts a new bus with the given panels and puts a new bridge in front
    // of it. The first call lets the server choose its port; later calls pass that port on,
    // because the gateway keeps dialling it.
    const auto bridgeTo = [&](const QString &panels) {
        if (bridge)
            QVERIFY(bridge->stop());
        buses.push_back(std::make_unique<SimulatorProcess>());
        QVERIFY(buses.back()->start({ QStringLiteral("--panels"), panels }));
        bridge = std::make_unique<HeadlessServer>(folder.filePath(QStringLiteral("leaving-server")));
        QStringList arguments { QStringLiteral("--device"), buses.back()->terminalPath() };
        if (port != 0)
            arguments += { QStringLiteral("--port"), QString::number(port) };
        QVERIFY(bridge->start(arguments));
        port = bridge->listeningPort();
    };
    const QString both = QStringLiteral("0x02:Zel15,0x05:Zel11");
    const QString one = QStringLiteral("0x02:Zel15");
    const QString value = QStringLiteral("zelmora/leaving/panel/0x05/value");
    const QString panel = QStringLiteral("zelmora/leaving/panel/0x05");
    const QString config = QStringLiteral("homeassistant/number/zelmora_leaving/panel_0x05/config");
    QTemporaryDir emptyClient;
    const auto startGateway = [&](Gateway &gateway) {
        gateway.start(emptyClient.path(), port, QStringLiteral("127.0.0.1:%1").arg(broker->port),
            QStringLiteral("leaving"));
    };

    bridgeTo(both);
    Gateway leaving;
    startGateway(leaving);
    QVERIFY2(watcher->waitForPayload(value, "0"), qPrintable(leaving.log()));
    QVERIFY(watcher->waitFor(config));

    // Gone while zelmqtt runs.
    qsizetype from = watcher->mark();
    bridgeTo(one);
    // An empty payload is due on each of the three topics: value, JSON and discovery entry go
    // together, or Home Assistant would keep an entity without a panel.
    for (const QString &cleared : { value, panel, config })
        QVERIFY2(watcher->waitForPayload(cleared, "", from, 40000), qPrintable(cleared));
    QVERIFY(watcher->waitForPayload(QStringLiteral("zelmora/leaving/panel/0x02/value"), "1", from));

    // Gone while zelmqtt was away: the next run clears what the broker still holds of it.
    from = watcher->mark();
    bridgeTo(both);
    QVERIFY(watcher->waitForPayload(value, "0", from, 40000));
    QVERIFY(watcher->waitFor(
        config, [](const QByteArray &p) { return !p.isEmpty(); }, from));
    // Stopped while the tuner is still on the bus, so its topics stay behind at the broker. The
    // new process `again` never saw the panel and can learn of it only from what the broker holds.
    QVERIFY2(leaving.stop(), qPrintable(leaving.log()));
    bridgeTo(one);
    from = watcher->mark();
    Gateway again;
    startGateway(again);
    for (const QString &cleared : { value, panel, config })
        QVERIFY2(watcher->waitForPayload(cleared, "", from), qPrintable(cleared + u'\n' + again.log()));
    QVERIFY2(again.stop(), qPrintable(again.log()));
}

void tst_ZelMqtt::aFloodOfBadCommandsIsCountedNotLogged()
{
    // A gateway of its own keeps the flood out of the shared one's log, whose lines other tests
    // count.
    Gateway flooded;
    flooded.start(clientFolder, server->listeningPort(), QStringLiteral("127.0.0.1:%1").arg(broker->port),
        QStringLiteral("flooded"), { QStringLiteral("--no-discovery") });
    QVERIFY2(watcher->waitForPayload(QStringLiteral("zelmora/flooded/availability"), "online"),
        qPrintable(flooded.log()));
    // 150 is 100 logged one by one and 50 left for the count, the numbers checked below.
    const int flood = 150;
    const qsizetype from = watcher->mark();
    for (int i = 0; i < flood; ++i)
        watcher->publish(QStringLiteral("zelmora/flooded/panel/0x02/set"), "x");
    // Each gets its result; the log takes the first 100 and then one line with the count.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::count_if(watcher->messages.cbegin() + from, watcher->messages.cend(),
                       [](const MqttMessage &m) { return m.topic == u"zelmora/flooded/result"; })
                == flood;
        },
        WaitMs));
    QVERIFY2(
        QTest::qWaitFor(
            [&] { return !flooded.err.lines.filter(QStringLiteral("50 more commands refused")).isEmpty(); },
            WaitMs),
        qPrintable(flooded.log()));
    QCOMPARE(flooded.err.lines.filter(QStringLiteral("refused: The payload")).size(), 100);
    QVERIFY2(flooded.stop(), qPrintable(flooded.log()));
}

void tst_ZelMqtt::tlsWithAClientCertificate()
{
    TestCertificates certificates;
    QVERIFY2(certificates.make(), qPrintable(certificates.error()));
    // The broker gets two listeners: its usual plain one, where the test watches, and this one
    // with TLS. What a gateway publishes on one is seen on the other.
    const quint16 tlsPort = freePort();
    Broker tlsBroker(folder.filePath(QStringLiteral("tls-broker")));
    QVERIFY(tlsBroker.start(
        { QStringLiteral("allow_anonymous true"), QStringLiteral("listener %1 127.0.0.1").arg(tlsPort),
            QStringLiteral("cafile ") + certificates.path(QStringLiteral("ca.pem")),
            QStringLiteral("certfile ") + certificates.path(QStringLiteral("bridge.pem")),
            QStringLiteral("keyfile ") + certificates.path(QStringLiteral("bridge.key")),
            QStringLiteral("require_certificate true") }));
    Watcher plain(tlsBroker.port);
    QVERIFY(plain.waitConnected());
    // The CA pair comes first, so mid(0, 2) further down gives a gateway that has the CA but no
    // certificate of its own.
    const QStringList tls { QStringLiteral("--mqtt-tls-ca"), certificates.path(QStringLiteral("ca.pem")),
        QStringLiteral("--mqtt-tls-cert"), certificates.path(QStringLiteral("seat.pem")),
        QStringLiteral("--mqtt-tls-key"), certificates.path(QStringLiteral("seat.key")) };
    Gateway secure;
    secure.start(clientFolder, server->listeningPort(), QStringLiteral("127.0.0.1:%1").arg(tlsPort),
        QStringLiteral("secure"), tls + QStringList { QStringLiteral("--no-discovery") });
    QVERIFY2(plain.waitForPayload(QStringLiteral("zelmora/secure/availability"), "online"),
        qPrintable(secure.log()));
    QVERIFY2(secure.stop(), qPrintable(secure.log()));
    QVERIFY(plain.waitForPayload(QStringLiteral("zelmora/secure/availability"), "offline"));

    // Without a client certificate the broker takes no connection, and zelmqtt says why and tries again.
    Gateway refused;
    refused.start(clientFolder, server->listeningPort(), QStringLiteral("127.0.0.1:%1").arg(tlsPort),
        QStringLiteral("refused"), tls.mid(0, 2));
    // Two such lines prove a second attempt; one would only show the first failure.
    QVERIFY(QTest::qWaitFor(
        [&] { return refused.err.lines.filter(QStringLiteral("no connection to the broker")).size() >= 2; },
        WaitMs));
    QVERIFY(!plain.last(QStringLiteral("zelmora/refused/availability")).has_value());
}

void tst_ZelMqtt::userAndPasswordFromAFile()
{
    QTemporaryDir credentials;
    const QString passwords = credentials.filePath(QStringLiteral("passwords"));
    // mosquitto_passwd without its -c option wants an existing file, so an empty one is made. The
    // temporary QFile closes at the end of the statement.
    QFile(passwords).open(QIODevice::WriteOnly);
    QCOMPARE(
        QProcess::execute(QStringLiteral("/usr/bin/mosquitto_passwd"),
            { QStringLiteral("-b"), passwords, QStringLiteral("station"), QStringLiteral("s3cret pass") }),
        0);
    Broker guarded(folder.filePath(QStringLiteral("guarded-broker")));
    QVERIFY(guarded.start(
        { QStringLiteral("allow_anonymous false"), QStringLiteral("password_file ") + passwords }));
    MqttConnection::Settings login;
    login.user = QStringLiteral("station");
    login.password = "s3cret pass";
    login.hasPassword = true;
    Watcher watching(guarded.port, QStringLiteral("#"), login);
    QVERIFY(watching.waitConnected());

    const QString rightFile = credentials.filePath(QStringLiteral("right"));
    const QString wrongFile = credentials.filePath(QStringLiteral("wrong"));
    QFile right(rightFile);
    QVERIFY(right.open(QIODevice::WriteOnly));
    right.write("s3cret pass\n"); // one trailing newline, as an editor leaves it
    right.close();
    QFile wrong(wrongFile);
    QVERIFY(wrong.open(QIODevice::WriteOnly));
    wrong.write("guess\n");
    wrong.close();
    const QString address = QStringLiteral("127.0.0.1:%1").arg(guarded.port);

    Gateway refused;
    refused.start(clientFolder, server->listeningPort(), address, QStringLiteral("wrong"),
        { QStringLiteral("--mqtt-user"), QStringLiteral("station"), QStringLiteral("--mqtt-password-file"),
            wrongFile });
    QVERIFY2(
        QTest::qWaitFor(
            [&] { return refused.err.lines.filter(QStringLiteral("refused the connection")).size() > 0; },
            WaitMs),
        qPrintable(refused.log()));

    Gateway admitted;
    admitted.start(clientFolder, server->listeningPort(), address, QStringLiteral("right"),
        { QStringLiteral("--mqtt-user"), QStringLiteral("station"), QStringLiteral("--mqtt-password-file"),
            rightFile, QStringLiteral("--no-discovery") });
    QVERIFY2(watching.waitForPayload(QStringLiteral("zelmora/right/availability"), "online"),
        qPrintable(admitted.log()));
    // Comes after the right gateway is online, when the wrong one has already been refused and so
    // had its chance to show up.
    QVERIFY(!watching.last(QStringLiteral("zelmora/wrong/availability")).has_value());
    QVERIFY2(admitted.stop(), qPrintable(admitted.log()));
}

// A QCoreApplication is enough: the waits need its event loop for process output and broker
// messages, but no display.
QTEST_GUILESS_MAIN(tst_ZelMqtt)
#include "tst_zelmqtt.moc"
