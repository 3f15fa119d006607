// The monitoring doors of the real programs, against the real ZelBusSim: zelweb's /healthz and
// /metrics, ZelServer's --metrics page; both pages as promtool reads them, figures that move with a
// command, who may read them, and the refusals of --metrics at the start.

#include "tests/support/metricspage.h"
#include "tests/support/programlauncher.h"
#include "tests/support/testcertificates.h"
#include "tests/support/webprocess.h"

#include <QDir>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <memory>

namespace {

// The upper limit in milliseconds for a wait; a wait returns as soon as its condition holds.
constexpr int WaitMs = 20000;

// What fetch() saw of one reply. Status 0 means that no HTTP answer came: the wait ran out, or the
// connection failed and the reply has no status attribute to convert. The field order matters, as
// fetch() fills the struct by position.
struct Answer {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QByteArray setCookie;
};

// One request; TLS errors are ignored (a test certificate for an address of the machine's own).
Answer fetch(QNetworkAccessManager &network, const QString &url, const QByteArray &cookie = {},
    const QByteArray &verb = "GET", const QByteArray &body = {}, const QByteArray &token = {})
{
    QNetworkRequest request { QUrl(url) };
    if (!cookie.isEmpty())
        request.setRawHeader("Cookie", cookie);
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    if (!body.isEmpty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Origin", QUrl(url).adjusted(QUrl::RemovePath).toString().toUtf8());
    }
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, verb, body));
    // Connected before the event loop runs, because ignoreSslErrors() has to be called while the
    // signal is being handled; later the handshake has already failed.
    QObject::connect(reply.get(), &QNetworkReply::sslErrors, reply.get(),
        [reply = reply.get()] { reply->ignoreSslErrors(); });
    // On a timeout the empty Answer fails any comparison with a real status, and the unique_ptr
    // deletes the unfinished reply.
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, WaitMs))
        return {};
    return { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
        reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), reply->rawHeader("Set-Cookie") };
}

// promtool's verdict on a page: empty when it passes, else what it said.
QString promtoolProblems(const QByteArray &page)
{
    QProcess promtool;
    promtool.start(
        qEnvironmentVariable("ZEL_PROMTOOL"), { QStringLiteral("check"), QStringLiteral("metrics") });
    if (!promtool.waitForStarted(WaitMs))
        return QStringLiteral("promtool did not start: ") + promtool.errorString();
    promtool.write(page);
    // promtool reads the page from standard input up to its end, so without this it would wait for
    // more and the wait below would run out.
    promtool.closeWriteChannel();
    if (!promtool.waitForFinished(WaitMs))
        return QStringLiteral("promtool did not finish");
    if (promtool.exitStatus() == QProcess::NormalExit && promtool.exitCode() == 0)
        return {};
    return QString::fromUtf8(promtool.readAllStandardOutput() + promtool.readAllStandardError());
}

// An IPv4 address of this machine that is not loopback, or nothing.
QHostAddress outsideAddress()
{
    // Takes the first match in the system's own order. The null address returned when there is
    // none is what metricsFromAnotherMachineNeedMore tests before it skips.
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address;
    }
    return {};
}

} // namespace

// The slots share one simulator, one bridge and one zelweb, started in initTestCase, and run in
// the order declared here. Counters therefore carry over from slot to slot, and tests on the
// shared programs compare differences instead of totals. Tests that need other options start
// programs of their own.
class tst_Monitoring : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void bothPagesPassPromtool();
    void docsDescribeEveryFigure();
    void figuresMoveWithACommand();
    void bridgePageAnswersOnlyItsPath_data();
    void bridgePageAnswersOnlyItsPath();
    void bridgePageHoldsFewSmallRequests();
    void turnedAwayConnectionsAreCounted_data();
    void turnedAwayConnectionsAreCounted();
    void windowServesTheBridgePage();
    void metricsFromAnotherMachineNeedMore();
    void healthFollowsTheBridge();
    void metricsAddressForms_data();
    void metricsAddressForms();
    void metricsOptionRefusals_data();
    void metricsOptionRefusals();

private:
    bool startServer(quint16 port = 0);
    bool startWeb(WebProcess &web, const QStringList &extra = {});
    QString serverMetricsUrl() const;
    // Logged in as the operator, a page open: a set command's result.
    bool commandOnce(int address, int value);

    QTemporaryDir folder;
    QString usersFile;
    // Members are destroyed in reverse order, so zelweb ends before the bridge, the bridge before
    // the simulator whose terminal it uses, and the temporary folder goes after them. Keep the
    // declarations in this order.
    std::unique_ptr<SimulatorProcess> simulator;
    std::unique_ptr<HeadlessServer> server;
    std::unique_ptr<WebProcess> web;
    QNetworkAccessManager network;
};

// Port 0 lets the system choose. healthFollowsTheBridge passes the earlier port instead, so that
// the running zelweb finds the new bridge where it lost the old one.
bool tst_Monitoring::startServer(quint16 port)
{
    // Replacing the object drops the earlier run's log too, so addresses and lines read afterwards
    // come from the new run.
    server = std::make_unique<HeadlessServer>(folder.filePath(QStringLiteral("server")));
    // HeadlessServer has already put "--port 0" in front, so a fixed port depends on this later
    // --port taking effect. start() returns once the server listens; the further wait for a
    // #Zelmora log line keeps tests from beginning before it.
    return server->start({ QStringLiteral("--device"), simulator->terminalPath(), QStringLiteral("--probe"),
               QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--port"),
               QString::number(port) })
        && server->waitForLog(QRegularExpression(QStringLiteral("#Zelmora")));
}

// Read from the log at each call and not kept, because the metrics port is chosen by the system
// and can differ after a restart.
QString tst_Monitoring::serverMetricsUrl() const
{
    return MetricsPage::urlIn(server->log());
}

bool tst_Monitoring::startWeb(WebProcess &webProcess, const QStringList &extra)
{
    // The object's address makes the folder name differ between two WebProcess objects alive
    // together, so the shared zelweb and a test's own one do not write to the same settings.
    const QString clientFolder = folder.filePath(QStringLiteral("client%1").arg(quintptr(&webProcess)));
    QDir().mkpath(clientFolder);
    // Here --port is the bridge's port, and --web-port 0 lets the page have one of its own. The
    // bridge must therefore be listening before this is called.
    return webProcess.start(
        QStringList { QStringLiteral("--config-dir"), clientFolder, QStringLiteral("--port"),
            QString::number(server->listeningPort()), QStringLiteral("--users"), usersFile,
            QStringLiteral("--web-port"), QStringLiteral("0") }
        + extra);
}

// The order is fixed by what each step needs: the users file before zelweb, the simulator's
// terminal before the bridge, the bridge's port before zelweb. If a check fails here, QtTest does
// not run the test slots.
void tst_Monitoring::initTestCase()
{
    QVERIFY2(QFileInfo(qEnvironmentVariable("ZEL_PROMTOOL")).isExecutable(),
        "promtool is needed (Debian: prometheus; scripts/install-deps installs it)");
    QVERIFY(folder.isValid());
    usersFile = folder.filePath(QStringLiteral("users"));
    QProcess adder;
    adder.start(ProgramLauncher::path(QStringLiteral("zelweb")),
        { QStringLiteral("--users"), usersFile, QStringLiteral("--add-user"), QStringLiteral("ann"),
            QStringLiteral("--role"), QStringLiteral("operator") });
    // The password goes in on standard input as one line, and closing the channel marks its end.
    // commandOnce logs in with this same name and password.
    adder.write("ann-secret\n");
    adder.closeWriteChannel();
    QVERIFY(adder.waitForFinished(WaitMs));
    QCOMPARE(adder.exitCode(), 0);
    simulator = std::make_unique<SimulatorProcess>();
    QVERIFY(simulator->start());
    QVERIFY(startServer());
    QVERIFY(!serverMetricsUrl().isEmpty());
    web = std::make_unique<WebProcess>();
    QVERIFY2(startWeb(*web), qPrintable(web->err));
}

// Takes a browser's whole way: login over HTTP, the session cookie, a WebSocket, one command and
// its result. Each successful call makes exactly one login and one command, which
// figuresMoveWithACommand counts on. The socket is local, so the page is closed again on return.
bool tst_Monitoring::commandOnce(int address, int value)
{
    const Answer login = fetch(network, web->pageUrl() + QStringLiteral("api/login"), {}, "POST",
        R"({"name":"ann","password":"ann-secret"})");
    if (login.status != 200)
        return false;
    // Keeps the name and value and drops the attributes: "name=abc; HttpOnly" becomes "name=abc",
    // the form a Cookie header takes.
    const QByteArray cookie = login.setCookie.left(login.setCookie.indexOf(';'));

    QWebSocket socket;
    QList<QJsonObject> messages;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [&messages](const QString &text) {
        messages.append(QJsonDocument::fromJson(text.toUtf8()).object());
    });
    QNetworkRequest request(
        QUrl(QString(web->pageUrl()).replace(QStringLiteral("http:"), QStringLiteral("ws:"))
            + QStringLiteral("ws")));
    request.setRawHeader("Origin", web->pageUrl().chopped(1).toUtf8());
    request.setRawHeader("Cookie", cookie);
    socket.open(request);
    // Searches everything received so far, so a message that came before the wait began is found
    // as well.
    const auto has = [&messages](const QString &type) {
        return std::any_of(messages.cbegin(), messages.cend(),
            [&type](const QJsonObject &message) { return message.value(u"type").toString() == type; });
    };
    // open() returns before the connection is up. A "panels" message proves that the socket is
    // open and that the server has begun talking, so the command is sent after it.
    if (!QTest::qWaitFor([&] { return has(QStringLiteral("panels")); }, WaitMs))
        return false;
    socket.sendTextMessage(QString::fromUtf8(QJsonDocument(
        QJsonObject { { QStringLiteral("id"), 7 }, { QStringLiteral("command"), QStringLiteral("set") },
            { QStringLiteral("address"), address },
            { QStringLiteral("value"), value } }).toJson()));
    // Waits for a result of either kind first, so that a refused command ends the wait at once
    // instead of after the full time; then the result must say ok. The id is not compared, since
    // this socket sends a single command.
    return QTest::qWaitFor([&] { return has(QStringLiteral("result")); }, WaitMs)
        && std::any_of(messages.cbegin(), messages.cend(), [](const QJsonObject &message) {
               return message.value(u"type").toString() == u"result" && message.value(u"ok").toBool();
           });
}

void tst_Monitoring::bothPagesPassPromtool()
{
    // A panel that has answered puts its value and its age on zelweb's page.
    QVERIFY(commandOnce(0x02, 1));
    // No cookie or token is sent: from loopback zelweb's page opens without one, unlike in
    // metricsFromAnotherMachineNeedMore.
    for (const QString &url : { serverMetricsUrl(), web->pageUrl() + QStringLiteral("metrics") }) {
        const Answer page = fetch(network, url);
        QCOMPARE(page.status, 200);
        // This is the content type of the Prometheus text format. Only its beginning is compared,
        // so a charset may follow.
        QVERIFY2(page.contentType.startsWith("text/plain; version=0.0.4"), page.contentType.constData());
        const QString problems = promtoolProblems(page.body);
        QVERIFY2(problems.isEmpty(), qPrintable(url + QStringLiteral(": ") + problems + page.body));
    }
}

// docs/metrics.md's tables name every family of both pages, and no other.
void tst_Monitoring::docsDescribeEveryFigure()
{
    // The path is a string literal supplied by the build, which is why QStringLiteral can wrap the
    // macro.
    QFile docs(QStringLiteral(ZEL_METRICS_DOC));
    QVERIFY(docs.open(QIODevice::ReadOnly));
    QSet<QString> documented;
    // Matches a table row whose first cell starts with a metric name in backquotes. The capture
    // stops at the first character that is not a lower-case letter or underscore, so a name
    // followed by {outcome} still yields the bare family name.
    static const QRegularExpression row(QStringLiteral("^\\| `(zel(?:web|server)_[a-z_]+)"));
    for (const QByteArray &line : docs.readAll().split('\n')) {
        if (const QRegularExpressionMatch match = row.match(QString::fromUtf8(line)); match.hasMatch())
            documented.insert(match.captured(1));
    }
    QSet<QString> served;
    for (const QString &url : { serverMetricsUrl(), web->pageUrl() + QStringLiteral("metrics") }) {
        for (const QByteArray &line : fetch(network, url).body.split('\n')) {
            // Split at spaces, "# TYPE name gauge" has the name at index 2. The TYPE lines are
            // used because samples carry labels and can repeat within a family.
            if (line.startsWith("# TYPE "))
                served.insert(QString::fromUtf8(line.split(' ').value(2)));
        }
    }
    // Comparing sets catches both directions: a figure served but not described, and one described
    // but no longer served. A page that could not be fetched adds nothing and fails here too.
    QCOMPARE(documented, served);
}

void tst_Monitoring::figuresMoveWithACommand()
{
    const QString webMetrics = web->pageUrl() + QStringLiteral("metrics");
    const QHash<QString, double> webBefore = MetricsPage::samplesOf(fetch(network, webMetrics).body);
    const QHash<QString, double> serverBefore
        = MetricsPage::samplesOf(fetch(network, serverMetricsUrl()).body);
    // A page that was not read gives an empty table, whose missing values read as 0; without this
    // check the differences below could be taken from a false start.
    QVERIFY(!webBefore.isEmpty() && !serverBefore.isEmpty());

    // The value differs from the 1 that bothPagesPassPromtool sets, so the 2.0 expected below must
    // come from this command.
    QVERIFY(commandOnce(0x02, 2));
    const QHash<QString, double> webAfter = MetricsPage::samplesOf(fetch(network, webMetrics).body);
    const QHash<QString, double> serverAfter
        = MetricsPage::samplesOf(fetch(network, serverMetricsUrl()).body);
    // value() gives 0 for a sample that is missing, so a counter that first appears after the
    // command is counted from 0.
    const auto moved = [](const QHash<QString, double> &before, const QHash<QString, double> &after,
                           const QString &sample) { return after.value(sample) - before.value(sample); };
    // Samples are looked up by their text as served, so label order and quoting are part of the
    // key. The counters must move by exactly one, for the one login and one command of
    // commandOnce.
    QCOMPARE(moved(webBefore, webAfter, QStringLiteral(R"(zelweb_logins_total{outcome="succeeded"})")), 1.0);
    QCOMPARE(moved(webBefore, webAfter, QStringLiteral(R"(zelweb_commands_total{outcome="ok"})")), 1.0);
    QCOMPARE(webAfter.value(QStringLiteral(R"(zelweb_panel_value{address="0x02"})")), 2.0);
    // Only its presence is checked, as the age depends on how long the test took.
    QVERIFY(webAfter.contains(QStringLiteral(R"(zelweb_panel_last_reply_age_seconds{address="0x02"})")));
    QCOMPARE(webAfter.value(QStringLiteral(R"(zelweb_bridge_state{state="connected"})")), 1.0);
    QCOMPARE(webAfter.value(QStringLiteral("zelweb_browsers")), 0.0); // the page of commandOnce has closed

    // At least the set command and the seat's own status query went to the converter, and the
    // replies came back.
    QVERIFY(
        moved(serverBefore, serverAfter, QStringLiteral(R"(zelserver_received_lines_total{from="clients"})"))
        >= 1.0);
    QVERIFY(moved(serverBefore, serverAfter,
                QStringLiteral(R"(zelserver_received_lines_total{from="converter"})"))
        >= 1.0);
    // The command line alone is 17 bytes with its CR and LF. It is a lower bound, since the bridge
    // may receive other lines between the two readings.
    QVERIFY(
        moved(serverBefore, serverAfter, QStringLiteral(R"(zelserver_received_bytes_total{from="clients"})"))
        >= qstrlen("#0x02 Set X:1=2\r\n"));
    // This one client is the shared zelweb; the browser page that commandOnce opened talks to
    // zelweb and not to the bridge.
    QCOMPARE(serverAfter.value(QStringLiteral(R"(zelserver_clients{kind="plain"})")), 1.0);
    QCOMPARE(serverAfter.value(QStringLiteral(R"(zelserver_converter_state{state="open"})")), 1.0);
}

void tst_Monitoring::bridgePageAnswersOnlyItsPath_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::newRow("the page") << QByteArray("GET") << QStringLiteral("/metrics") << 200;
    QTest::newRow("another path") << QByteArray("GET") << QStringLiteral("/") << 404;
    QTest::newRow("a path below") << QByteArray("GET") << QStringLiteral("/metrics/x") << 404;
    // A wrong verb on the right path gets the same 404 as an unknown path.
    QTest::newRow("another verb") << QByteArray("POST") << QStringLiteral("/metrics") << 404;
}

void tst_Monitoring::bridgePageAnswersOnlyItsPath()
{
    QFETCH(QByteArray, verb);
    QFETCH(QString, path);
    QFETCH(int, status);
    // Removing the path leaves the scheme, host and system-chosen port, to which the row's own
    // path is added.
    const QString url = QUrl(serverMetricsUrl()).adjusted(QUrl::RemovePath).toString() + path;
    // A POST is given a small body, and with it the JSON and Origin headers that fetch() adds; the
    // GET rows go out without them.
    QCOMPARE(fetch(network, url, {}, verb, verb == "POST" ? QByteArray("{}") : QByteArray()).status, status);
}

// The bridge's page listener holds 16 connections, each for one request of at most 8 KiB: an
// oversized request is closed unanswered, and a crowd of idle connections from one address keeps
// no scrape out, from another address or its own: the crowd's oldest gives way.
void tst_Monitoring::bridgePageHoldsFewSmallRequests()
{
    const QUrl url(serverMetricsUrl());
    QTcpSocket oversized;
    oversized.connectToHost(QHostAddress::LocalHost, quint16(url.port()));
    // The 9000 bytes of padding alone exceed the limit of 8192, whatever the other header lines
    // add.
    oversized.write(
        "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + QByteArray(9000, 'a') + "\r\n\r\n");
    QVERIFY(QTest::qWaitFor([&] { return oversized.state() == QAbstractSocket::UnconnectedState; }, WaitMs));
    // Received data stays readable after the connection has closed, so an answer sent before the
    // close would show up here.
    QVERIFY(oversized.readAll().isEmpty());

    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    for (int i = 0; i < 16; ++i) {
        crowd.push_back(std::make_unique<QTcpSocket>());
        // A second loopback address makes the crowd a different client from the scrape below,
        // which comes from 127.0.0.1.
        crowd.back()->bind(QHostAddress(QStringLiteral("127.0.0.2")));
        crowd.back()->connectToHost(QHostAddress::LocalHost, quint16(url.port()));
        // Waiting for each connection before opening the next makes the index the order of age:
        // crowd[0] is the oldest.
        QVERIFY(crowd.back()->waitForConnected(WaitMs));
    }
    // This is the seventeenth connection. It has to be answered, and crowd[0] has to make room for
    // it.
    QCOMPARE(fetch(network, url.toString()).status, 200);
    QVERIFY(
        QTest::qWaitFor([&] { return crowd.front()->state() == QAbstractSocket::UnconnectedState; }, WaitMs));
    // The crowd full again: its own scrape makes its next oldest give way.
    crowd.push_back(std::make_unique<QTcpSocket>());
    // With crowd[0] gone 15 idle connections are left; this one makes them 16, so the next to
    // arrive is again one too many.
    crowd.back()->bind(QHostAddress(QStringLiteral("127.0.0.2")));
    crowd.back()->connectToHost(QHostAddress::LocalHost, quint16(url.port()));
    QVERIFY(crowd.back()->waitForConnected(WaitMs));
    // A plain socket is used because QNetworkAccessManager offers no way to choose the local
    // address, and this scrape must come from the crowd's own.
    QTcpSocket ownCrowds;
    ownCrowds.bind(QHostAddress(QStringLiteral("127.0.0.2")));
    ownCrowds.connectToHost(QHostAddress::LocalHost, quint16(url.port()));
    QVERIFY(ownCrowds.waitForConnected(WaitMs));
    ownCrowds.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The request does not ask for the connection to be closed, so this also shows that the server
    // ends it by itself after one answer.
    QVERIFY(QTest::qWaitFor([&] { return ownCrowds.state() == QAbstractSocket::UnconnectedState; }, WaitMs));
    QVERIFY(ownCrowds.readAll().startsWith("HTTP/1.1 200"));
    QVERIFY(QTest::qWaitFor([&] { return crowd[1]->state() == QAbstractSocket::UnconnectedState; }, WaitMs));
    // Of the 17 sockets just the two oldest may be closed. This catches a listener that makes room
    // by dropping more than it needs to.
    for (const auto &socket : crowd)
        QCOMPARE(
            socket->state() == QAbstractSocket::UnconnectedState, socket == crowd[0] || socket == crowd[1]);
}

void tst_Monitoring::turnedAwayConnectionsAreCounted_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("counted");
    QTest::newRow("not an allowed address")
        << QStringList { QStringLiteral("--allow"), QStringLiteral("192.0.2.0/24") } << QByteArray()
        << QStringLiteral(R"(zelserver_refused_connections_total{reason="not_allowed"})");
    // The bare file names are replaced with full paths by the test. The bytes sent are no TLS
    // greeting, so the handshake cannot succeed.
    QTest::newRow("plain bytes to the TLS port")
        << QStringList { QStringLiteral("--tls-cert"), QStringLiteral("bridge.pem"),
               QStringLiteral("--tls-key"), QStringLiteral("bridge.key") }
        << QByteArray("#0x02 Get\r\n")
        << QStringLiteral(R"(zelserver_tls_handshakes_total{outcome="failed"})");
}

void tst_Monitoring::turnedAwayConnectionsAreCounted()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, sent);
    QFETCH(QString, counted);
    TestCertificates certificates;
    QVERIFY2(certificates.make(), qPrintable(certificates.error()));
    // Only arguments ending in .pem or .key are turned into paths in the certificate folder;
    // "--tls-key" ends in "-key" and stays as it is. The row without TLS passes through unchanged.
    for (QString &argument : arguments) {
        if (argument.endsWith(QLatin1String(".pem")) || argument.endsWith(QLatin1String(".key")))
            argument = certificates.path(argument);
    }
    QTemporaryDir configDir;
    // A server of its own takes the row's options and starts its counters at 0, and the shared
    // bridge's counts are left alone.
    HeadlessServer own(configDir.path());
    QVERIFY(
        own.start(arguments + QStringList { QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:0") }));
    const QString url = MetricsPage::urlIn(own.log());
    // A missing sample reads as 0 as well, so it is the later wait for 1.0 that proves the name is
    // served.
    QCOMPARE(MetricsPage::samplesOf(fetch(network, url).body).value(counted), 0.0);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, own.listeningPort());
    QVERIFY(socket.waitForConnected(WaitMs));
    socket.write(sent);
    QVERIFY(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, WaitMs));
    // The count may appear slightly after the close is seen, so the page is fetched again until it
    // shows exactly one.
    QVERIFY(QTest::qWaitFor(
        [&] { return MetricsPage::samplesOf(fetch(network, url).body).value(counted) == 1.0; }, WaitMs));
}

// The window's server serves the same page.
void tst_Monitoring::windowServesTheBridgePage()
{
    QTemporaryDir configDir;
    // HeadlessServer would always pass --headless, so the process is run directly here and only
    // its program path is borrowed.
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Qt's offscreen platform lets the window run on a machine without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    window.setProcessEnvironment(environment);
    window.start(HeadlessServer::program(),
        { QStringLiteral("--config-dir"), configDir.path(), QStringLiteral("--metrics"),
            QStringLiteral("127.0.0.1:0") });
    QByteArray out;
    static const QRegularExpression line(QStringLiteral("Metrics at (\\S+)"));
    QRegularExpressionMatch match;
    QVERIFY(QTest::qWaitFor(
        [&] {
            out += window.readAllStandardOutput();
            match = line.match(QString::fromUtf8(out));
            // An early end of the program stops the wait too, and the check below then shows what
            // it printed.
            return match.hasMatch() || window.state() == QProcess::NotRunning;
        },
        WaitMs));
    QVERIFY2(match.hasMatch(), out.constData());
    const Answer page = fetch(network, match.captured(1));
    // The window is ended before the page is judged, because a failed check leaves the slot at
    // once.
    window.terminate();
    QVERIFY(window.waitForFinished(WaitMs));
    QCOMPARE(page.status, 200);
    QVERIFY2(promtoolProblems(page.body).isEmpty(), page.body.constData());
    // No device was given and the settings folder is new, so the converter is closed here, where
    // the shared bridge reports it open.
    QCOMPARE(MetricsPage::samplesOf(page.body).value(
                 QStringLiteral(R"(zelserver_converter_state{state="closed"})")),
        1.0);
}

// A scraper on another machine reaches zelweb only over HTTPS; /metrics refuses it without a
// token or with a wrong one, opens it to a token of the seat's, while /healthz answers.
void tst_Monitoring::metricsFromAnotherMachineNeedMore()
{
    const QHostAddress outside = outsideAddress();
    if (outside.isNull())
        QSKIP("this machine has no address but loopback");
    QProcess adder;
    // The token goes into the shared users file, which startWeb passes to the zelweb started
    // below. That is why it has to be added first.
    adder.start(ProgramLauncher::path(QStringLiteral("zelweb")),
        { QStringLiteral("--users"), usersFile, QStringLiteral("--add-token"), QStringLiteral("scraper"),
            QStringLiteral("--role"), QStringLiteral("viewer") });
    QVERIFY(adder.waitForFinished(WaitMs));
    QCOMPARE(adder.exitCode(), 0);
    // The command prints the new token on standard output; trimming removes the line end, which
    // must not get into the Authorization header.
    const QByteArray token = adder.readAllStandardOutput().trimmed();
    QVERIFY(!token.isEmpty());
    TestCertificates certificates;
    QVERIFY2(certificates.make(), qPrintable(certificates.error()));
    WebProcess own;
    QVERIFY2(startWeb(own,
                 { QStringLiteral("--https-cert"), certificates.path(QStringLiteral("bridge.pem")),
                     QStringLiteral("--https-key"), certificates.path(QStringLiteral("bridge.key")),
                     QStringLiteral("--listen"), outside.toString() }),
        qPrintable(own.err));
    const QString metrics = own.pageUrl() + QStringLiteral("metrics");
    QCOMPARE(fetch(network, metrics).status, 401);
    // The right token with a prefix is still a wrong one, so a check that only looked for the
    // token within the header would fail here.
    QCOMPARE(fetch(network, metrics, {}, "GET", {}, "not-" + token).status, 401);
    const Answer withToken = fetch(network, metrics, {}, "GET", {}, token);
    QCOMPARE(withToken.status, 200);
    QVERIFY(withToken.body.contains("zelweb_bridge_state"));
    QCOMPARE(fetch(network, own.pageUrl() + QStringLiteral("healthz")).status, 200);
}

void tst_Monitoring::healthFollowsTheBridge()
{
    const QString health = web->pageUrl() + QStringLiteral("healthz");
    const auto bridgeOf = [](const Answer &answer) {
        return QJsonDocument::fromJson(answer.body).object().value(u"bridge").toString();
    };
    Answer answer = fetch(network, health);
    QCOMPARE(answer.status, 200);
    QCOMPARE(bridgeOf(answer), QStringLiteral("connected"));

    // Read before the stop, because the new bridge must take the same port: zelweb was given it
    // once, at its start.
    const quint16 port = server->listeningPort();
    QVERIFY(server->stop());
    // zelweb needs a moment to notice the loss. The condition stores each reply in answer, so the
    // checks below look at the very reply that ended the wait.
    QVERIFY(QTest::qWaitFor([&] { return (answer = fetch(network, health)).status != 200; }, WaitMs));
    QCOMPARE(answer.status, 503);
    // Either word is right, as zelweb may already be trying to connect again when it is asked.
    QVERIFY2(QStringList({ QStringLiteral("lost"), QStringLiteral("connecting") }).contains(bridgeOf(answer)),
        answer.body.constData());
    const QHash<QString, double> whileLost
        = MetricsPage::samplesOf(fetch(network, web->pageUrl() + QStringLiteral("metrics")).body);
    QCOMPARE(whileLost.value(QStringLiteral(R"(zelweb_bridge_state{state="connected"})")), 0.0);

    QVERIFY(startServer(port));
    // Twice the usual limit, because zelweb reconnects at its own pace after the bridge is back.
    QVERIFY(QTest::qWaitFor([&] { return (answer = fetch(network, health)).status == 200; }, 40000));
    QCOMPARE(bridgeOf(answer), QStringLiteral("connected"));
    const QHash<QString, double> again
        = MetricsPage::samplesOf(fetch(network, web->pageUrl() + QStringLiteral("metrics")).body);
    // Exactly one more than during the outage, so attempts that failed in between must not be
    // counted as connections.
    QCOMPARE(again.value(QStringLiteral("zelweb_bridge_connections_total")),
        whileLost.value(QStringLiteral("zelweb_bridge_connections_total")) + 1);
}

void tst_Monitoring::metricsAddressForms_data()
{
    QTest::addColumn<QString>("metrics");
    QTest::addColumn<QString>("url");
    // The expected text stops after the colon, because port 0 leaves the number to the system.
    QTest::newRow("IPv4") << QStringLiteral("127.0.0.1:0") << QStringLiteral("http://127.0.0.1:");
    QTest::newRow("IPv6 in brackets") << QStringLiteral("[::1]:0") << QStringLiteral("http://[::1]:");
    QTest::newRow("spaces around") << QStringLiteral(" 127.0.0.1:0 ") << QStringLiteral("http://127.0.0.1:");
}

void tst_Monitoring::metricsAddressForms()
{
    QFETCH(QString, metrics);
    QFETCH(QString, url);
    // Tries to listen on ::1 with a temporary server that is closed again at once; where that
    // fails, the row cannot be tested.
    if (metrics.contains(u'[') && QTcpServer().listen(QHostAddress::LocalHostIPv6) == false)
        QSKIP("no IPv6 loopback here");
    QTemporaryDir configDir;
    HeadlessServer own(configDir.path());
    QVERIFY(own.start({ QStringLiteral("--metrics"), metrics }));
    const QString served = MetricsPage::urlIn(own.log());
    QVERIFY2(served.startsWith(url) && served.endsWith(QLatin1String("/metrics")), qPrintable(served));
    // scrape() takes the address from the log, and QUrl's host() gives ::1 without its brackets,
    // so the IPv6 row is really fetched. Only the sample's presence matters, not its value.
    QVERIFY(MetricsPage::scrape(own.log()).contains(QStringLiteral("zelserver_converter_reopenings_total")));
}

void tst_Monitoring::metricsOptionRefusals_data()
{
    QTest::addColumn<QString>("metrics");
    QTest::addColumn<bool>("fromSettings");
    QTest::newRow("no port") << QStringLiteral("127.0.0.1") << false;
    QTest::newRow("a host name") << QStringLiteral("localhost:9250") << false;
    // One more than 65535, the highest port number.
    QTest::newRow("port too large") << QStringLiteral("127.0.0.1:65536") << false;
    QTest::newRow("signed port") << QStringLiteral("127.0.0.1:+9250") << false;
    // Without brackets this whole text is itself a valid IPv6 address, so no port can be told
    // apart in it.
    QTest::newRow("IPv6 without brackets") << QStringLiteral("::1:9250") << false;
    QTest::newRow("empty brackets") << QStringLiteral("[]:9250") << false;
    // The %1 is filled in by the test with the port of a listener it holds open.
    QTest::newRow("port in use") << QStringLiteral("127.0.0.1:%1") << false;
    QTest::newRow("settings file: malformed") << QStringLiteral("127.0.0.1:x") << true;
    QTest::newRow("settings file: port in use") << QStringLiteral("127.0.0.1:%1") << true;
}

void tst_Monitoring::metricsOptionRefusals()
{
    QFETCH(QString, metrics);
    QFETCH(bool, fromSettings);
    // Lives until the end of the slot, so its port is still in use when the server tries to bind
    // it.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost));
    // Rows without a marker are left alone, since arg() warns when there is nothing to replace.
    if (metrics.contains(QLatin1String("%1")))
        metrics = metrics.arg(taken.serverPort());
    QTemporaryDir configDir;
    // The same arguments HeadlessServer passes, but its start() waits for a listening server, and
    // here the program has to end by itself.
    QStringList arguments { QStringLiteral("--headless"), QStringLiteral("--config-dir"), configDir.path(),
        QStringLiteral("--port"), QStringLiteral("0") };
    if (fromSettings) {
        // The file object ends with this block, which closes and flushes it before the server
        // starts and reads it.
        QFile settings(configDir.filePath(QStringLiteral("ZelServer.INI")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[Communication]\nMetrics=" + metrics.toUtf8() + '\n');
    } else {
        arguments << QStringLiteral("--metrics") << metrics;
    }
    QProcess process;
    process.start(HeadlessServer::program(), arguments);
    // A server that accepted the address would keep running and let this wait run out.
    QVERIFY(process.waitForFinished(WaitMs));
    // A crash would also end the process, so a normal exit is required along with the non-zero
    // code.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY(process.exitCode() != 0);
    const QString problem = QString::fromUtf8(process.readAllStandardError());
    // Case is ignored so that a message may name either the --metrics option or the Metrics key of
    // the settings file.
    QVERIFY2(problem.contains(QStringLiteral("metrics"), Qt::CaseInsensitive), qPrintable(problem));
    QVERIFY2(
        !process.readAllStandardOutput().contains("Listening on port"), "the relay must not have started");
}

// The class with Q_OBJECT is declared in this source file, so its generated moc code has to be
// included after it.
QTEST_MAIN(tst_Monitoring)
#include "tst_monitoring.moc"
