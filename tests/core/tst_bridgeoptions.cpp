/*
 * Checks how BridgeOptions::read turns options and the client's INI file into BridgeSettings or an
 * error text. A table row passes through readRow: it writes the row's INI file into a temporary
 * folder, parses the row's options with --config-dir pointing there and returns the Read, whose
 * settings or error the test then compares. The last two tests leave readRow aside and check the
 * lookup across two parsers and ClientIniSection on another section.
 */
#include "client/core/bridgeoptions.h"
#include "client/core/clientsettings.h"

#include <QCommandLineParser>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The bridge options every front end reads: the command line over the client's INI file over the
// defaults, one set of bounds and one set of messages.
class TestBridgeOptions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test and each table row, so no INI file is left over from the
    // row before.
    void init();

    void readsCommandLineOverIniOverDefaults_data();
    void readsCommandLineOverIniOverDefaults();
    void refusesWhatIsOutOfBounds_data();
    void refusesWhatIsOutOfBounds();
    void firstParserThatHasTheOptionGivesIt();
    void frontEndsSectionOfTheIni();

private:
    // Writes `ini` (none when empty) as the client's INI file in the client's folder.
    void writeIni(const QByteArray &ini);
    // The row's "ini" written, its "options" read with the client's folder.
    BridgeOptions::Read readRow();

    std::unique_ptr<QTemporaryDir> folder; // the client's folder
};

void TestBridgeOptions::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

void TestBridgeOptions::writeIni(const QByteArray &ini)
{
    // An empty text means no file at all, which is what the rows for the defaults need; an empty
    // file would be a different case.
    if (ini.isEmpty())
        return;
    QFile file(ClientSettings::pathIn(clientFolder(folder->path())));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(ini), ini.size());
}

BridgeOptions::Read TestBridgeOptions::readRow()
{
    // QFETCH works in a helper because it reads the current row by name. A test that calls readRow
    // has to have the columns ini and options.
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, options);
    writeIni(ini);
    QCommandLineParser parser;
    BridgeOptions::addTo(parser);
    // A failed parse ends the program: QVERIFY returns without a value, which does not fit a
    // function that returns a Read. The first argument stands in the place of the program name,
    // which the parser skips.
    if (!parser.parse(QStringList { QStringLiteral("front"), QStringLiteral("--config-dir"), folder->path() }
            + options))
        qFatal("%s", qPrintable(parser.errorText()));
    return BridgeOptions::read(BridgeOptions::lookupIn({ &parser }));
}

// The values differ from the defaults in each field, so a result shows its source. Two TLS paths
// are relative and one is absolute, because the two kinds are resolved differently.
const QByteArray StationIni = "[TCPIP]\nAddress=10.0.0.7\nPort=2600\nReplyTimeout=800\n"
                              "TlsCa=tls/ca.pem\nTlsCert=tls/seat.pem\nTlsKey=/keys/seat.key\n";

// DIR in an expected path stands for the client's folder.
void TestBridgeOptions::readsCommandLineOverIniOverDefaults_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<QStringList>("tls"); // CA, certificate, key

    QTest::newRow("defaults") << QByteArray() << QStringList() << "127.0.0.1" << 2501 << 5000
                              << QStringList { "", "", "" };
    QTest::newRow("INI over defaults, its relative paths from its folder")
        << StationIni << QStringList() << "10.0.0.7" << 2600 << 800
        << QStringList { "DIR/tls/ca.pem", "DIR/tls/seat.pem", "/keys/seat.key" };
    QTest::newRow("INI keys that are missing fall back one by one")
        << QByteArray("[TCPIP]\nPort=2600\n") << QStringList() << "127.0.0.1" << 2600 << 5000
        << QStringList { "", "", "" };
    // Relative paths from the command line stay as typed, unlike those of the INI file: ca.pem
    // gets no folder in front. The timeout of 0 is a valid value and is not taken as missing.
    QTest::newRow("command line over INI")
        << StationIni
        << QStringList { "--host", "192.168.1.5", "--port", "2700", "--timeout", "0", "--tls-ca", "ca.pem",
               "--tls-cert", "seat.pem", "--tls-key", "seat.key" }
        << "192.168.1.5" << 2700 << 0 << QStringList { "ca.pem", "seat.pem", "seat.key" };
    QTest::newRow("bounds themselves")
        << QByteArray() << QStringList { "--port", "65535", "--timeout", "3600000" } << "127.0.0.1" << 65535
        << 3600000 << QStringList { "", "", "" };
    QTest::newRow("port 1") << QByteArray() << QStringList { "--port", "1" } << "127.0.0.1" << 1 << 5000
                            << QStringList { "", "", "" };
    // The INI file is read as the window reads it: a timeout it would not take is the default.
    QTest::newRow("INI timeout over an hour")
        << QByteArray("[TCPIP]\nReplyTimeout=3600001\n") << QStringList() << "127.0.0.1" << 2501 << 5000
        << QStringList { "", "", "" };
    QTest::newRow("INI timeout below zero") << QByteArray("[TCPIP]\nReplyTimeout=-1\n") << QStringList()
                                            << "127.0.0.1" << 2501 << 5000 << QStringList { "", "", "" };
    // A certificate without its key is the connection attempt's to refuse, in the words the window
    // shows too (and with zelctl's TLS exit code).
    QTest::newRow("certificate without key is passed on")
        << QByteArray() << QStringList { "--tls-ca", "ca.pem", "--tls-cert", "seat.pem" } << "127.0.0.1"
        << 2501 << 5000 << QStringList { "ca.pem", "seat.pem", "" };
}

void TestBridgeOptions::readsCommandLineOverIniOverDefaults()
{
    QFETCH(QStringList, tls);
    const BridgeOptions::Read read = readRow();
    QVERIFY2(read.ok(), qPrintable(read.error));
    const BridgeSettings &bridge = read.settings;
    QCOMPARE(bridge.configDir, folder->path());
    QTEST(bridge.host, "host");
    // QTEST needs the type of the column, so the port is cast to int.
    QTEST(int(bridge.port), "port");
    QTEST(bridge.timeout, "timeout");
    // The table is built before init makes this row's folder, so the real path can be put in for
    // DIR no earlier than here.
    tls.replaceInStrings(QStringLiteral("DIR"), folder->path());
    // The extra parentheses keep the commas of the list from splitting the macro's arguments.
    QCOMPARE((QStringList { bridge.tlsCa, bridge.tlsCert, bridge.tlsKey }), tls);
}

void TestBridgeOptions::refusesWhatIsOutOfBounds_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("error");

    // An error starts with the source of the value, here the option and in other rows the INI
    // file, so the same bad port reads differently by where it was set.
    const QString port = QStringLiteral("--port: '%1' is not a port from 1 to 65535");
    QTest::newRow("port 0") << QByteArray() << QStringList { "--port", "0" } << port.arg("0");
    QTest::newRow("port 65536") << QByteArray() << QStringList { "--port", "65536" } << port.arg("65536");
    QTest::newRow("port that is no number")
        << QByteArray() << QStringList { "--port", "telnet" } << port.arg("telnet");
    // A port out of bounds in the INI file is an error, while a ReplyTimeout out of bounds there
    // falls back to 5000, as the table above expects.
    QTest::newRow("port from the INI file") << QByteArray("[TCPIP]\nPort=70000\n") << QStringList()
                                            << "the client's INI file: '70000' is not a port from 1 to 65535";
    QTest::newRow("empty host") << QByteArray() << QStringList { "--host", "" }
                                << "--host: the host is empty";
    QTest::newRow("empty host in the INI file")
        << QByteArray("[TCPIP]\nAddress=\n") << QStringList() << "the client's INI file: the host is empty";
    const QString number = QStringLiteral("--timeout: '%1' is not a number of milliseconds");
    QTest::newRow("timeout -1") << QByteArray() << QStringList { "--timeout", "-1" } << number.arg("-1");
    QTest::newRow("timeout that is no number")
        << QByteArray() << QStringList { "--timeout", "soon" } << number.arg("soon");
    QTest::newRow("timeout 3600001")
        << QByteArray() << QStringList { "--timeout", "3600001" }
        << "--timeout: '3600001' is more than 3600000 milliseconds (0 waits without limit)";
    // The command line is read over the INI file even where the INI file is good.
    QTest::newRow("bad option over a good INI file")
        << StationIni << QStringList { "--port", "0" } << port.arg("0");
}

void TestBridgeOptions::refusesWhatIsOutOfBounds()
{
    const BridgeOptions::Read read = readRow();
    QVERIFY(!read.ok());
    QTEST(read.error, "error");
}

// zelctl takes the options before its command and after it; after wins.
void TestBridgeOptions::firstParserThatHasTheOptionGivesIt()
{
    QCommandLineParser after;
    QCommandLineParser before;
    BridgeOptions::addTo(after);
    BridgeOptions::addTo(before);
    QVERIFY(after.parse({ "zelctl", "--port", "2700" }));
    QVERIFY(before.parse({ "zelctl", "--port", "2600", "--host", "10.0.0.9", "--config-dir", "/nowhere" }));

    // The list order is the precedence. port is in both parsers and comes from the first, 2700;
    // host is in the second alone, so the search goes on past a parser that lacks it.
    const BridgeOptions::Lookup lookup = BridgeOptions::lookupIn({ &after, &before });
    QCOMPARE(lookup(QStringLiteral("port")), std::optional<QString>(QStringLiteral("2700")));
    QCOMPARE(lookup(QStringLiteral("host")), std::optional<QString>(QStringLiteral("10.0.0.9")));
    // An option that neither parser was given is nullopt, not a default, which leaves the INI file
    // its turn.
    QCOMPARE(lookup(QStringLiteral("timeout")), std::nullopt);
    QCOMPARE(BridgeOptions::configDir(lookup), QStringLiteral("/nowhere"));
}

// zelweb's own keys ("Web") are read beside the bridge's, by the same rules.
void TestBridgeOptions::frontEndsSectionOfTheIni()
{
    writeIni("[TCPIP]\nAddress=10.0.0.7\n[Web]\nUsers=users\nHttpsCert=/tls/page.pem\nServerName=a.example, "
             "b.example\nWebPort=2600\n");
    const ClientIniSection web
        = ClientIniSection::read(ClientSettings::pathIn(clientFolder(folder->path())), QStringLiteral("Web"));

    // A relative path is joined to the client's folder, an absolute one is kept and a missing key
    // gives an empty path.
    QCOMPARE(web.filePath(QStringLiteral("Users")), folder->filePath(QStringLiteral("users")));
    QCOMPARE(web.filePath(QStringLiteral("HttpsCert")), QStringLiteral("/tls/page.pem"));
    QCOMPARE(web.filePath(QStringLiteral("HttpsKey")), QString());
    QCOMPARE(web.list(QStringLiteral("ServerName")), (QStringList { "a.example", "b.example" }));
    // The fallback 2580 differs from the stored 2600, so the result shows that a stored value
    // wins; Listen is missing and takes its fallback.
    QCOMPARE(web.text(QStringLiteral("WebPort"), QStringLiteral("2580")), QStringLiteral("2600"));
    QCOMPARE(web.text(QStringLiteral("Listen"), QStringLiteral("127.0.0.1")), QStringLiteral("127.0.0.1"));
    QVERIFY(!web.contains(QStringLiteral("Address"))); // another section's key
}

QTEST_GUILESS_MAIN(TestBridgeOptions)
#include "tst_bridgeoptions.moc"
