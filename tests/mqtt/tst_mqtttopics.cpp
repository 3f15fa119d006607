// What zelmqtt takes from the command line and from a command topic, without a broker.

#include "mqtt/mqttoptions.h"
#include "mqtt/mqtttopics.h"

#include <QTemporaryDir>
#include <QTest>

// Each test has a _data() function of the same name, which Qt Test runs first and whose rows it
// then feeds in one by one. The three tables cover the topic of a command, the number in its
// payload, and the command line.
class tst_MqttTopics : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void commandTopics_data();
    void commandTopics();
    void decimalPayloads_data();
    void decimalPayloads();
    void options_data();
    void options();
};

void tst_MqttTopics::commandTopics_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<int>("command"); // -1: no command
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("button");
    // Rows that are no command fill address and button with 0; the test returns before it looks at
    // them. In real commands -1 is no panel and 0 is no button.
    const int none = -1;
    QTest::newRow("set") << "zelmora/st/panel/0x0A/set" << int(MqttCommand::Set) << 10 << 0;
    // 0x7F is the highest address taken, 127 as a number; the row with 0x80 is just past it.
    // Buttons are tested the same way at 20 and 21.
    QTest::newRow("preset") << "zelmora/st/panel/0x7F/preset" << int(MqttCommand::Preset) << 127 << 0;
    QTest::newRow("press") << "zelmora/st/button/20/press" << int(MqttCommand::Press) << -1 << 20;
    QTest::newRow("scan") << "zelmora/st/scan" << int(MqttCommand::Scan) << -1 << 0;
    // Just one spelling of an address counts: 0x, then two digits, letters in upper case. So 0x0a,
    // 10 and 0xA are refused rather than read as a panel.
    QTest::newRow("lower-case hex") << "zelmora/st/panel/0x0a/set" << none << 0 << 0;
    QTest::newRow("no 0x") << "zelmora/st/panel/10/set" << none << 0 << 0;
    QTest::newRow("address past 0x7F") << "zelmora/st/panel/0x80/set" << none << 0 << 0;
    QTest::newRow("one digit") << "zelmora/st/panel/0xA/set" << none << 0 << 0;
    QTest::newRow("button 0") << "zelmora/st/button/0/press" << none << 0 << 0;
    QTest::newRow("button 21") << "zelmora/st/button/21/press" << none << 0 << 0;
    QTest::newRow("button 01") << "zelmora/st/button/01/press" << none << 0 << 0;
    QTest::newRow("other station") << "zelmora/other/panel/0x0A/set" << none << 0 << 0;
    // The station must match as a whole topic level: st2 begins with st but is another station.
    QTest::newRow("station prefix") << "zelmora/st2/scan" << none << 0 << 0;
    QTest::newRow("state topic") << "zelmora/st/panel/0x0A/value" << none << 0 << 0;
    QTest::newRow("deeper") << "zelmora/st/panel/0x0A/set/x" << none << 0 << 0;
}

void tst_MqttTopics::commandTopics()
{
    QFETCH(QString, topic);
    QFETCH(int, command);
    QFETCH(int, address);
    QFETCH(int, button);
    const std::optional<MqttCommandTopic> read = commandOfTopic(QStringLiteral("st"), topic);
    QCOMPARE(read.has_value(), command >= 0);
    // An empty optional has no fields to compare, and reading through it would be undefined
    // behaviour.
    if (!read)
        return;
    QCOMPARE(int(read->command), command);
    QCOMPARE(read->address, address);
    QCOMPARE(read->button, button);
}

void tst_MqttTopics::decimalPayloads_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("expected"); // -1: refused
    QTest::newRow("0") << QByteArray("0") << 0;
    // 255 and 256 stand on either side of the upper limit, 255, that decimalPayloads() passes in.
    QTest::newRow("255") << QByteArray("255") << 255;
    QTest::newRow("256") << QByteArray("256") << -1;
    QTest::newRow("empty") << QByteArray() << -1;
    // strtol would take a sign, a leading blank or leading zeros; here a number has one spelling,
    // so these are refused even though 7 is in range.
    QTest::newRow("leading zero") << QByteArray("07") << -1;
    QTest::newRow("sign") << QByteArray("+7") << -1;
    QTest::newRow("minus") << QByteArray("-1") << -1;
    QTest::newRow("blank") << QByteArray(" 7") << -1;
    QTest::newRow("newline") << QByteArray("7\n") << -1;
    QTest::newRow("hex") << QByteArray("0x07") << -1;
    QTest::newRow("fraction") << QByteArray("7.0") << -1;
    QTest::newRow("long digits") << QByteArray("0000000000000000000007") << -1;
    // The explicit length keeps the NUL in the array. Without it QByteArray would stop there and
    // hold a plain 7, which is in range.
    QTest::newRow("nul") << QByteArray("7\0", 2) << -1;
}

void tst_MqttTopics::decimalPayloads()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, expected);
    const PayloadNumber read = decimalPayload(payload, 0, 255, QStringLiteral("a value"));
    // -1 can stand for refused because the range starts at 0, so no accepted number equals it. An
    // error text is required exactly when there is no number.
    QCOMPARE(read.number.value_or(-1), expected);
    QCOMPARE(read.error.isEmpty(), expected >= 0);
}

void tst_MqttTopics::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<QString>("brokerHost");
    QTest::addColumn<int>("brokerPort");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("error"); // the start of the refusal; empty: runs
    const QString host = QStringLiteral("studio-1");
    QTest::newRow("defaults") << QStringList {} << host << "127.0.0.1" << 1883 << host << "";
    QTest::newRow("host and port") << QStringList { "--broker", "mq.example:1884" } << host << "mq.example"
                                   << 1884 << host << "";
    QTest::newRow("bracketed v6") << QStringList { "--broker", "[::1]:1999" } << host << "::1" << 1999 << host
                                  << "";
    // Colons alone do not mark a port: ::1 is the whole host and the default port 1883 applies. A
    // v6 host with a port has the brackets of the row above.
    QTest::newRow("bare v6") << QStringList { "--broker", "::1" } << host << "::1" << 1883 << host << "";
    QTest::newRow("port 0") << QStringList { "--broker", "h:0" } << host << "" << 0 << ""
                            << "--broker";
    QTest::newRow("port past 65535") << QStringList { "--broker", "h:65536" } << host << "" << 0 << ""
                                     << "--broker";
    QTest::newRow("empty port") << QStringList { "--broker", "h:" } << host << "" << 0 << ""
                                << "--broker";
    QTest::newRow("v6 without brackets and port")
        << QStringList { "--broker", "[::1" } << host << "" << 0 << ""
        << "--broker";
    // The host name here has a dot and would be refused as a station ID, but it is only the
    // fallback: with --station given it does not matter.
    QTest::newRow("station given") << QStringList { "--station", "north_2" } << "bad.host"
                                   << "127.0.0.1" << 1883 << "north_2"
                                   << "";
    QTest::newRow("station wildcard") << QStringList { "--station", "a+" } << host << "" << 0 << ""
                                      << "--station";
    QTest::newRow("station level") << QStringList { "--station", "a/b" } << host << "" << 0 << ""
                                   << "--station";
    QTest::newRow("station hash") << QStringList { "--station", "#" } << host << "" << 0 << ""
                                  << "--station";
    QTest::newRow("host name no ID") << QStringList {} << "studio.example"
                                     << "" << 0 << ""
                                     << "the host name 'studio.example' is not a station ID";
    QTest::newRow("prefix wildcard") << QStringList { "--discovery-prefix", "ha/+" } << host << "" << 0 << ""
                                     << "--discovery-prefix";
    QTest::newRow("prefix empty") << QStringList { "--discovery-prefix", "" } << host << "" << 0 << ""
                                  << "--discovery-prefix";
    QTest::newRow("prefix empty level")
        << QStringList { "--discovery-prefix", "a//b" } << host << "" << 0 << ""
        << "--discovery-prefix";
    QTest::newRow("password without user")
        << QStringList { "--mqtt-password-file", "/dev/null" } << host << "" << 0 << ""
        << "--mqtt-password-file goes with --mqtt-user";
    // /dev/zero never ends, so reading it to the end would never return; the file must be refused,
    // and the message names it.
    QTest::newRow("password file a device")
        << QStringList { "--mqtt-user", "u", "--mqtt-password-file", "/dev/zero" } << host << "" << 0 << ""
        << "--mqtt-password-file /dev/zero:";
    QTest::newRow("cert without key") << QStringList { "--mqtt-tls-cert", "c.pem" } << host << "" << 0 << ""
                                      << "a client certificate needs both";
}

void tst_MqttTopics::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, hostName);
    QFETCH(QString, brokerHost);
    QFETCH(int, brokerPort);
    QFETCH(QString, station);
    QFETCH(QString, error);
    // An empty folder as --config-dir keeps settings of the user who runs the test out of the
    // defaults.
    QTemporaryDir noSettings;
    const MqttArguments parsed = parseMqttArguments(
        QStringList { QStringLiteral("zelmqtt"), QStringLiteral("--config-dir"), noSettings.path() }
            + arguments,
        hostName);
    // A refused row fills broker, port and station with empty values that are not compared. Only
    // the start of the message is fixed, so its end can change.
    if (!error.isEmpty()) {
        QVERIFY(!parsed.run);
        QCOMPARE(parsed.exitCode, MqttExit::Usage);
        QVERIFY2(parsed.error.startsWith(error), qPrintable(parsed.error));
        return;
    }
    QVERIFY2(parsed.run, qPrintable(parsed.error));
    QCOMPARE(parsed.invocation.brokerHost, brokerHost);
    QCOMPARE(int(parsed.invocation.brokerPort), brokerPort);
    QCOMPARE(parsed.invocation.station, station);
}

QTEST_GUILESS_MAIN(tst_MqttTopics)
#include "tst_mqtttopics.moc"
