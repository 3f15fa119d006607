// zelweb, the real program, against the real ZelServer and ZelBusSim: logins and their cookie,
// the WebSocket's door, who may command, bad input, a lost bridge, and commands of two browsers.

#include "bench/procstats.h"
#include "tests/support/programlauncher.h"
#include "tests/support/testcertificates.h"
#include "tests/support/webprocess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include <openssl/evp.h>

#include <csignal>
#include <memory>

namespace {

constexpr int WaitMs = 20000;

// Adds a user to a users file through the program, the password on standard input.
bool addUser(const QString &usersFile, const QString &name, const QString &role, const QString &password)
{
    QProcess adder;
    adder.start(ProgramLauncher::path(QStringLiteral("zelweb")),
        { QStringLiteral("--users"), usersFile, QStringLiteral("--add-user"), name, QStringLiteral("--role"),
            role });
    adder.write(password.toUtf8() + '\n');
    adder.closeWriteChannel();
    return adder.waitForFinished(WaitMs) && adder.exitStatus() == QProcess::NormalExit
        && adder.exitCode() == 0;
}

struct HttpAnswer {
    int status = 0;
    QJsonObject body;
    QList<QNetworkReply::RawHeaderPair> headers;

    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
};

// One browser: its cookie, its WebSocket and every message it was sent.
class Browser {
public:
    explicit Browser(const WebProcess &web)
        : pageUrl(web.pageUrl())
        , pageOrigin(web.origin())
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [this](const QString &text) {
            messages.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
    }

    HttpAnswer post(const QString &path, const QByteArray &body, const QByteArray &origin = {})
    {
        QNetworkRequest request(QUrl(pageUrl + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Origin", origin.isEmpty() ? pageOrigin.toUtf8() : origin);
        if (!cookie.isEmpty())
            request.setRawHeader("Cookie", cookie);
        return answerOf(network.post(request, body));
    }
    HttpAnswer get(const QString &path)
    {
        QNetworkRequest request(QUrl(pageUrl + path));
        if (!cookie.isEmpty())
            request.setRawHeader("Cookie", cookie);
        return answerOf(network.get(request));
    }

    HttpAnswer login(const QString &name, const QString &password)
    {
        const HttpAnswer answer = post(QStringLiteral("api/login"),
            QJsonDocument(
                QJsonObject { { QStringLiteral("name"), name }, { QStringLiteral("password"), password } })
                .toJson());
        const QByteArray setCookie = answer.header("Set-Cookie");
        if (answer.status == 200)
            cookie = setCookie.left(setCookie.indexOf(';'));
        return answer;
    }

    // Opens the WebSocket with the page's Origin (or `origin`) and the cookie.
    void open(const QByteArray &origin = {})
    {
        QNetworkRequest request(QUrl(
            QString(pageUrl).replace(QStringLiteral("http:"), QStringLiteral("ws:")) + QStringLiteral("ws")));
        request.setRawHeader("Origin", origin.isEmpty() ? pageOrigin.toUtf8() : origin);
        if (!cookie.isEmpty())
            request.setRawHeader("Cookie", cookie);
        socket.open(request);
    }
    bool openAndGreeted()
    {
        open();
        return waitFor(QStringLiteral("panels")).has_value();
    }
    void send(const QJsonObject &message)
    {
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson()));
    }

    // The first message of `type`, from `from` on, that `matches` accepts.
    std::optional<QJsonObject> waitFor(const QString &type,
        std::function<bool(const QJsonObject &)> matches = {}, qsizetype from = 0, int timeoutMs = WaitMs)
    {
        std::optional<QJsonObject> found;
        (void)QTest::qWaitFor(
            [&] {
                for (qsizetype i = from; i < messages.size(); ++i) {
                    if (messages[i].value(u"type").toString() == type && (!matches || matches(messages[i]))) {
                        found = messages[i];
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }
    std::optional<QJsonObject> resultOf(int id)
    {
        return waitFor(
            QStringLiteral("result"), [id](const QJsonObject &m) { return m.value(u"id").toInt(-1) == id; });
    }
    bool closedWith(int code)
    {
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, WaitMs)
            && socket.closeCode() == QWebSocketProtocol::CloseCode(code);
    }

    QString pageUrl;
    QString pageOrigin;
    QByteArray cookie;
    QNetworkAccessManager network;
    QWebSocket socket;
    QList<QJsonObject> messages;

private:
    static HttpAnswer answerOf(QNetworkReply *reply)
    {
        std::unique_ptr<QNetworkReply> owned(reply);
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, WaitMs))
            return {};
        return { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            QJsonDocument::fromJson(reply->readAll()).object(), reply->rawHeaderPairs() };
    }
};

QJsonObject setCommand(int id, int address, int value)
{
    return { { QStringLiteral("id"), id }, { QStringLiteral("command"), QStringLiteral("set") },
        { QStringLiteral("address"), address }, { QStringLiteral("value"), value } };
}

bool hasStatus(const QJsonObject &message, int address, int status)
{
    for (const QJsonValue panel : message.value(u"panels").toArray()) {
        if (panel[u"address"].toInt() == address && panel[u"status"].toInt() == status)
            return true;
    }
    return false;
}

// ---- Hostile clients: raw HTTP from chosen loopback addresses ----

// The page's port, from its address.
quint16 portOf(const WebProcess &web)
{
    return quint16(QUrl(web.pageUrl()).port());
}

// What came back on one connection: the first answer's status, head and body, how many answers
// came, and whether the seat closed the connection.
struct RawAnswer {
    int status = 0;
    QByteArray head;
    QByteArray body;
    qsizetype answers = 0;
    bool closed = false;

    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
};

RawAnswer readAnswer(const QByteArray &bytes, bool closed)
{
    RawAnswer answer;
    answer.closed = closed;
    answer.answers = bytes.count("HTTP/1.1 ");
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
    if (!bytes.startsWith("HTTP/1.1 ") || headEnd < 0)
        return answer;
    answer.status = bytes.mid(9, 3).toInt();
    answer.head = bytes.left(headEnd);
    answer.body = bytes.mid(headEnd + 4, answer.header("Content-Length").toInt());
    return answer;
}

// Sends `request` on a connection of its own from `from`, and reads until the seat closes it.
RawAnswer exchange(
    quint16 port, const QByteArray &request, const QHostAddress &from = QHostAddress::LocalHost)
{
    QTcpSocket socket;
    QByteArray received;
    QObject::connect(&socket, &QIODevice::readyRead, &socket, [&] { received += socket.readAll(); });
    if (!socket.bind(from))
        return {};
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(request);
    const bool closed
        = QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, WaitMs);
    received += socket.readAll();
    return readAnswer(received, closed);
}

QByteArray getRequest(const QByteArray &path, const QByteArray &host)
{
    return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

QByteArray loginRequest(
    const QByteArray &host, const QByteArray &name, const QByteArray &password, const QByteArray &origin = {})
{
    const QByteArray body = R"({"name":")" + name + R"(","password":")" + password + R"("})";
    return "POST /api/login HTTP/1.1\r\nHost: " + host
        + "\r\nOrigin: " + (origin.isEmpty() ? "http://" + host : origin)
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\n\r\n" + body;
}

QByteArray cookieOf(const RawAnswer &answer)
{
    const QByteArray setCookie = answer.header("Set-Cookie");
    return setCookie.left(setCookie.indexOf(';'));
}

// A users file whose hashes cost little, for tests that log in many times.
QByteArray cheapUserLine(const QByteArray &name, const QByteArray &role, const QByteArray &password)
{
    const QByteArray salt("fedcba9876543210");
    QByteArray key(32, Qt::Uninitialized);
    EVP_PBE_scrypt(password.constData(), size_t(password.size()),
        reinterpret_cast<const unsigned char *>(salt.constData()), size_t(salt.size()), 1024, 1, 1, 0,
        reinterpret_cast<unsigned char *>(key.data()), size_t(key.size()));
    return name + ':' + role + ":scrypt$1024$1$1$" + salt.toBase64() + '$' + key.toBase64() + '\n';
}

bool writeUsersFile(const QString &path, const QByteArray &contents)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
        && file.write(contents) == contents.size() && file.commit();
}

// Connections from one address that send a byte of a request head a second and never finish it;
// each one cut is opened again at the next second.
class SlowCrowd {
public:
    SlowCrowd(const QHostAddress &from, quint16 port, int size)
        : from_(from)
        , port_(port)
    {
        for (int i = 0; i < size; ++i)
            sockets_.push_back(std::make_unique<QTcpSocket>());
        for (auto &socket : sockets_)
            open(*socket);
        QObject::connect(&tick_, &QTimer::timeout, &tick_, [this] {
            for (auto &socket : sockets_) {
                if (socket->state() == QAbstractSocket::ConnectedState)
                    socket->write(QByteArray(1, 'X'));
                else if (socket->state() == QAbstractSocket::UnconnectedState) {
                    ++reopened;
                    socket = std::make_unique<QTcpSocket>();
                    open(*socket);
                }
            }
        });
        tick_.start(1000);
    }

    int reopened = 0;
    int connected = 0; // connections the seat accepted, reopened ones included

private:
    void open(QTcpSocket &socket)
    {
        QObject::connect(&socket, &QAbstractSocket::connected, &socket, [this] { ++connected; });
        socket.bind(from_);
        socket.connectToHost(QHostAddress::LocalHost, port_);
        socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    }

    QHostAddress from_;
    quint16 port_;
    std::vector<std::unique_ptr<QTcpSocket>> sockets_;
    QTimer tick_;
};

// Wrong passwords for a user from one address, each sent as soon as the last was answered.
class LoginFlood {
public:
    LoginFlood(const QHostAddress &from, quint16 port)
        : from_(from)
        , port_(port)
    {
        next();
    }

    QHash<int, int> statuses; // how many answers of each status (0: none before the close)
    int withoutRetryAfter = 0; // 429 and 503 answers that did not say when to come back

private:
    void next()
    {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket *current = socket.get();
        received_.clear();
        answered_ = false;
        // The answer is taken as soon as it is whole, whether the seat closes the connection or not.
        QObject::connect(current, &QIODevice::readyRead, &context_, [this, current] {
            received_ += current->readAll();
            const RawAnswer answer = readAnswer(received_, false);
            if (answer.status != 0 && answer.body.size() == answer.header("Content-Length").toInt())
                done(answer.status, answer.header("Retry-After"));
        });
        QObject::connect(current, &QAbstractSocket::disconnected, &context_, [this] { done(0, {}); });
        current->bind(from_);
        current->connectToHost(QHostAddress::LocalHost, port_);
        current->write(loginRequest("127.0.0.1:" + QByteArray::number(port_), "ann", "not-her-password"));
        if (socket_)
            socket_.release()->deleteLater();
        socket_ = std::move(socket);
    }
    void done(int status, const QByteArray &retryAfter)
    {
        if (answered_)
            return;
        answered_ = true;
        ++statuses[status];
        if ((status == 429 || status == 503) && retryAfter.toInt() < 1)
            ++withoutRetryAfter;
        socket_->disconnect(&context_);
        QTimer::singleShot(0, &context_, [this] { next(); });
    }

    QHostAddress from_;
    quint16 port_;
    QObject context_; // destroyed last of what the signals reach
    std::unique_ptr<QTcpSocket> socket_;
    QByteArray received_;
    bool answered_ = false;
};

} // namespace

class tst_ZelWeb : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void loginSetsAStrictCookieAndLogoutEndsIt();
    void wrongPasswordsSlowTheAddressDown();
    void webSocketDoorChecksOriginAndSession();
    void overviewListsTheBusPanels();
    void viewerCommandsNothing();
    void badInputIsRefusedAndSendsNothing_data();
    void badInputIsRefusedAndSendsNothing();
    void oversizedMessageClosesTheSocket();
    void twoBrowsersCommandsAreQueuedAndEachAnswered();
    void commandRefusedInItsTurnIsLoggedAsRefused();
    void httpsServesTheSecureCookie();
    void refusesToStart_data();
    void refusesToStart();
    void openPageKeepsItsSessionAndSilentPageIsDropped();
    void lostBridgeIsReportedAndReconnected();

    // What the operator still gets while others crowd the seat.
    void oneUsersPagesGiveWayToOtherUsers();
    void silentPanelDoesNotHoldOtherCommands();
    void rateRefusalRepeatsTheId();
    void pagesThatNeverReadHoldLittleMemory();
    void stoppingSeatSaysGoingAway();
    void junkBetweenValidMessagesIsClosedAndLoggedOnce();

    // Hostile hosts and accounts: what the operator still gets.
    void cutLoginsLeaveTheSeatAnswering();
    void slowCrowdFromOneAddressLeavesAnotherIn();
    void loginFloodFromManyAddressesLeavesAnHonestLoginIn();
    void foreignHostIsMisdirected_data();
    void foreignHostIsMisdirected();
    void foreignHostWebSocketGetsNothing();
    void oneUsersThousandSessionsLeaveAnOperatorIn();
    void hangupReadsTheUsersFileAgain();
    void pipelinedRequestsGetTheFirstAnswerOnly_data();
    void pipelinedRequestsGetTheFirstAnswerOnly();
    void everyAnswerCarriesThePageHeaders_data();
    void everyAnswerCarriesThePageHeaders();
    void unmaskedFrameClosesTheSocket();
    void refusedUpgradesAreLoggedOnce();
    void secondLoginFromOneAddressIsAskedToWait();

private:
    // zelweb on the shared bridge, with the users ann (operator) and vic (viewer).
    bool startWeb(WebProcess &web, const QStringList &extra = {});
    // Proves that nothing reached the converter since `chunksBefore`: a marker command sent after
    // must be the only new line.
    void expectOnlyMarkerRelayed(Browser &operatorBrowser, qsizetype chunksBefore, int markerValue);
    qsizetype chunksRelayed() const
    {
        return server->count(QRegularExpression(QStringLiteral("^Rx from Client")));
    }

    QTemporaryDir folder;
    QString usersFile;
    std::unique_ptr<SimulatorProcess> simulator;
    std::unique_ptr<HeadlessServer> server;
    std::unique_ptr<WebProcess> web;
};

bool tst_ZelWeb::startWeb(WebProcess &webProcess, const QStringList &extra)
{
    const QString clientFolder = folder.filePath(QStringLiteral("client%1").arg(quintptr(&webProcess)));
    QDir().mkpath(clientFolder);
    return webProcess.start(
        QStringList { QStringLiteral("--config-dir"), clientFolder, QStringLiteral("--port"),
            QString::number(server->listeningPort()), QStringLiteral("--users"), usersFile,
            QStringLiteral("--web-port"), QStringLiteral("0") }
        + extra);
}

void tst_ZelWeb::initTestCase()
{
    QVERIFY(folder.isValid());
    usersFile = folder.filePath(QStringLiteral("users"));
    QVERIFY(
        addUser(usersFile, QStringLiteral("ann"), QStringLiteral("operator"), QStringLiteral("ann-secret")));
    QVERIFY(
        addUser(usersFile, QStringLiteral("vic"), QStringLiteral("viewer"), QStringLiteral("vic-secret")));
    simulator = std::make_unique<SimulatorProcess>();
    QVERIFY(simulator->start());
    server = std::make_unique<HeadlessServer>(folder.filePath(QStringLiteral("server")));
    QVERIFY(
        server->start({ QStringLiteral("--device"), simulator->terminalPath(), QStringLiteral("--probe") }));
    QVERIFY(server->waitForLog(QRegularExpression(QStringLiteral("#Zelmora"))));
    web = std::make_unique<WebProcess>();
    QVERIFY2(startWeb(*web), qPrintable(web->err));
}

void tst_ZelWeb::cleanupTestCase()
{
    if (web) {
        web->process.terminate();
        QVERIFY(web->process.waitForFinished(WaitMs));
        QCOMPARE(web->process.exitCode(), 0);
    }
}

void tst_ZelWeb::loginSetsAStrictCookieAndLogoutEndsIt()
{
    Browser browser(*web);
    QCOMPARE(browser.get(QStringLiteral("api/session")).status, 401);
    const HttpAnswer login = browser.login(QStringLiteral("ann"), QStringLiteral("ann-secret"));
    QCOMPARE(login.status, 200);
    QCOMPARE(login.body.value(u"role").toString(), QStringLiteral("operator"));
    const QList<QByteArray> flags = login.header("Set-Cookie").split(';');
    QVERIFY(flags.first().startsWith("zelweb_session="));
    QVERIFY(flags.first().size() > 40);
    QVERIFY(flags.contains(" HttpOnly"));
    QVERIFY(flags.contains(" SameSite=Strict"));
    QVERIFY(!flags.contains(" Secure")); // plain HTTP on loopback
    QVERIFY(login.header("Content-Security-Policy").contains("default-src 'none'"));

    const HttpAnswer session = browser.get(QStringLiteral("api/session"));
    QCOMPARE(session.status, 200);
    QCOMPARE(session.body.value(u"user").toString(), QStringLiteral("ann"));
    QVERIFY(browser.openAndGreeted());

    const QByteArray cookie = browser.cookie;
    QCOMPARE(browser.post(QStringLiteral("api/logout"), "{}").status, 200);
    QVERIFY(browser.closedWith(4001));
    QCOMPARE(browser.get(QStringLiteral("api/session")).status, 401);
    browser.cookie = cookie; // the old cookie opens nothing any more
    QCOMPARE(browser.get(QStringLiteral("api/session")).status, 401);
}

void tst_ZelWeb::wrongPasswordsSlowTheAddressDown()
{
    // A zelweb of its own: the shared one must keep letting the other tests in.
    WebProcess own;
    QVERIFY2(startWeb(own), qPrintable(own.err));
    Browser browser(own);
    for (int attempt = 0; attempt < 3; ++attempt)
        QCOMPARE(browser.login(QStringLiteral("ann"), QStringLiteral("wrong")).status, 401);
    const HttpAnswer refused = browser.login(QStringLiteral("ann"), QStringLiteral("ann-secret"));
    QCOMPARE(refused.status, 429);
    QVERIFY(refused.header("Retry-After").toInt() >= 1);
    QVERIFY(refused.body.value(u"error").toString().startsWith(QStringLiteral("Too many failed logins")));
    QTest::qWait(1100 * refused.header("Retry-After").toInt());
    QCOMPARE(browser.login(QStringLiteral("ann"), QStringLiteral("ann-secret")).status, 200);
    QTRY_VERIFY_WITH_TIMEOUT(
        own.err.contains(QStringLiteral("failed login as \"ann\" from 127.0.0.1")), WaitMs);
}

void tst_ZelWeb::webSocketDoorChecksOriginAndSession()
{
    Browser stranger(*web);
    stranger.open();
    QVERIFY(stranger.closedWith(4001));
    QVERIFY(stranger.messages.isEmpty());

    Browser foreign(*web);
    QCOMPARE(foreign.login(QStringLiteral("ann"), QStringLiteral("ann-secret")).status, 200);
    foreign.open("http://evil.example");
    QVERIFY(foreign.closedWith(4003));
    QVERIFY(foreign.messages.isEmpty());
    // A login posted from another site's page is refused too.
    QCOMPARE(foreign
                 .post(QStringLiteral("api/login"), R"({"name":"ann","password":"ann-secret"})",
                     "http://evil.example")
                 .status,
        403);
}

void tst_ZelWeb::overviewListsTheBusPanels()
{
    Browser browser(*web);
    QCOMPARE(browser.login(QStringLiteral("vic"), QStringLiteral("vic-secret")).status, 200);
    browser.open();
    const auto hello = browser.waitFor(QStringLiteral("hello"));
    QVERIFY(hello);
    QCOMPARE(hello->value(u"role").toString(), QStringLiteral("viewer"));
    QVERIFY(browser.waitFor(QStringLiteral("bridge"),
        [](const QJsonObject &m) { return m[u"state"].toString() == u"connected"; }));
    const auto panels = browser.waitFor(QStringLiteral("panels"),
        [](const QJsonObject &m) { return m[u"panels"].toArray().size() == 6 && !m[u"scanning"].toBool(); });
    QVERIFY(panels);
    QStringList seen;
    for (const QJsonValue panel : panels->value(u"panels").toArray())
        seen.append(panel[u"addressText"].toString() + QLatin1Char(' ') + panel[u"model"].toString());
    QCOMPARE(seen,
        QStringList({ "0x02 Zel15", "0x03 Zel18", "0x04 Zel15", "0x06 Zel11", "0x0A Zel11", "0x10 Zel0" }));
    const QJsonObject tuner = panels->value(u"panels").toArray()[3].toObject();
    QCOMPARE(tuner[u"tuner"].toInt(), 1);
    QCOMPARE(tuner[u"presets"].toArray().size(), 48);
    // A panel that never answered has no value to show: null, not 0.
    const QJsonObject silent = panels->value(u"panels").toArray()[5].toObject();
    QVERIFY2(silent[u"status"].isNull(), qPrintable(QJsonDocument(silent).toJson()));
    QVERIFY(panels->value(u"panels").toArray()[0].toObject()[u"status"].isDouble()); // it answered
}

void tst_ZelWeb::viewerCommandsNothing()
{
    Browser viewer(*web);
    QCOMPARE(viewer.login(QStringLiteral("vic"), QStringLiteral("vic-secret")).status, 200);
    QVERIFY(viewer.openAndGreeted());
    Browser operatorBrowser(*web);
    QCOMPARE(operatorBrowser.login(QStringLiteral("ann"), QStringLiteral("ann-secret")).status, 200);
    QVERIFY(operatorBrowser.openAndGreeted());

    const qsizetype before = chunksRelayed();
    viewer.send(setCommand(7, 0x02, 5));
    const auto refused = viewer.waitFor(QStringLiteral("error"));
    QVERIFY(refused);
    QCOMPARE(refused->value(u"id").toInt(), 7);
    QCOMPARE(refused->value(u"error").toString(), QStringLiteral("Viewer: you can watch, not command."));
    expectOnlyMarkerRelayed(operatorBrowser, before, 6);
}

void tst_ZelWeb::expectOnlyMarkerRelayed(Browser &operatorBrowser, qsizetype chunksBefore, int markerValue)
{
    static int markerId = 1000;
    const int id = ++markerId;
    operatorBrowser.send(setCommand(id, 0x04, markerValue));
    const auto result = operatorBrowser.resultOf(id);
    QVERIFY(result);
    QVERIFY2(result->value(u"ok").toBool(), qPrintable(result->value(u"error").toString()));
    QCOMPARE(result->value(u"value").toInt(), markerValue);
    // The bridge's log comes through a pipe of its own and may trail the answer that zelweb sent on.
    const QString marker = QStringLiteral("#0x04 Set X:1=%1\\r\\n").arg(markerValue);
    const auto relayed = [this, chunksBefore] {
        return server->log().filter(QRegularExpression(QStringLiteral("^Rx from Client"))).mid(chunksBefore);
    };
    QTRY_VERIFY_WITH_TIMEOUT(!relayed().filter(marker).isEmpty(), WaitMs);
    QCOMPARE(relayed().size(), 1);
    QVERIFY2(relayed().first().endsWith(marker), qPrintable(relayed().first()));
}

void tst_ZelWeb::badInputIsRefusedAndSendsNothing_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("error");
    QTest::newRow("not JSON") << QByteArray("set 0x02 3") << "The message is not a JSON object.";
    QTest::newRow("array") << QByteArray("[1,2]") << "The message is not a JSON object.";
    QTest::newRow("unknown command") << QByteArray(R"({"command":"format"})") << "Unknown command.";
    QTest::newRow("no command") << QByteArray(R"({"address":2})") << "Unknown command.";
    QTest::newRow("unknown field") << QByteArray(R"({"command":"scan","line":"#0x02 Set X:1=3"})")
                                   << "The command scan takes no field \"line\".";
    QTest::newRow("address out of range") << QByteArray(R"({"command":"set","address":128,"value":1})")
                                          << "\"address\" must be a bus address from 0 to 127.";
    QTest::newRow("value as text") << QByteArray(
        R"({"command":"set","address":2,"value":"3\r\n#0x03 Set X:1=1"})")
                                   << "\"value\" must be a value from 0 to 255.";
    QTest::newRow("fraction") << QByteArray(R"({"command":"set","address":2,"value":2.5})")
                              << "\"value\" must be a value from 0 to 255.";
    QTest::newRow("value the router does not take")
        << QByteArray(R"({"id":3,"command":"set","address":2,"value":9})")
        << "Panel 0x02 (Zel15) does not take the value 9: nothing was sent.";
    QTest::newRow("no panel there") << QByteArray(R"({"command":"set","address":5,"value":1})")
                                    << "There is no panel 0x05 on the bus.";
    QTest::newRow("step of two") << QByteArray(R"({"command":"step","address":6,"step":2})")
                                 << "\"step\" must be 16, 1, -1 or -16.";
    QTest::newRow("step of a router")
        << QByteArray(R"({"command":"step","address":2,"step":1})") << "Panel 0x02 is no tuner.";
    QTest::newRow("preset 49") << QByteArray(R"({"command":"preset","address":6,"preset":49})")
                               << "\"preset\" must be a preset from 1 to 48.";
    QTest::newRow("button 20") << QByteArray(R"({"command":"replay","button":20})")
                               << "\"button\" must be a user button from 0 to 19.";
    QTest::newRow("button not in use")
        << QByteArray(R"({"command":"replay","button":0})") << "User button 1 is not in use.";
    QTest::newRow("negative id") << QByteArray(R"({"id":-1,"command":"scan"})")
                                 << "The id must be a whole number from 0 to 2147483647.";
}

void tst_ZelWeb::badInputIsRefusedAndSendsNothing()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, error);
    Browser browser(*web);
    QCOMPARE(browser.login(QStringLiteral("ann"), QStringLiteral("ann-secret")).status, 200);
    QVERIFY(browser.openAndGreeted());
    const qsizetype errorsBefore = web->err.size();
    const qsizetype before = chunksRelayed();
    const qsizetype from = browser.messages.size();
    browser.socket.sendTextMessage(QString::fromUtf8(message));
    // A message of the wrong form is refused as an error; a well-formed command that the panels
    // cannot take fails as its result.
    std::optional<QJsonObject> answer;
    (void)QTest::qWaitFor(
        [&] {
            for (qsizetype i = from; i < browser.messages.size() && !answer; ++i) {
                const QJsonObject &m = browser.messages[i];
                if (m[u"type"].toString() == u"error"
                    || (m[u"type"].toString() == u"result" && !m[u"ok"].toBool()))
                    answer = m;
            }
            return answer.has_value();
        },
        WaitMs);
    QVERIFY(answer);
    QCOMPARE(answer->value(u"error").toString(), error);
    expectOnlyMarkerRelayed(browser, before, 7);
    if (answer->value(u"type").toString() == u"error") {
        // Logged once, its control bytes escaped.
        QTRY_VERIFY_WITH_TIMEOUT(web->err.mid(errorsBefore).contains(QStringLiteral("ann: refused")), WaitMs);
        const QString logged = web->err.mid(errorsBefore);
        QCOMPARE(logged.count(QStringLiteral("ann: refused")), 1);
        QVERIFY(!logged.contains(QLatin1Char('\r')));
    }
}

void tst_ZelWeb::oversizedMessageClosesTheSocket()
{
    Browser browser(*web);
    QCOMPARE(browser.login(QStringLiteral("ann"), QStringLiteral("ann-secret")).status, 200);
    QVERIFY(browser.openAndGreeted());
    browser.socket.sendTextMessage(QString(5000, QLatin1Char('x')));
    QVERIFY(browser.closedWith(QWebSocketProtocol::CloseCodeTooMuchData));
}

void tst_ZelWeb::twoBrowsersCommandsAreQueuedAndEachAnswered()
{
    Browser first(*web);
    Browser second(*web);
    QCOMPARE(first.login(QStringLiteral("ann"), QStringLiteral("ann-secret")).status, 200);
    QCOMPARE(second.login(QStringLiteral("ann"), QStringLiteral("ann-secret")).status, 200);
    QVERIFY(first.openAndGreeted());
    QVERIFY(second.openAndGreeted());

    first.send(setCommand(1, 0x02, 3));
    second.send(setCommand(2, 0x03, 5));
    first.send({ { QStringLiteral("id"), 3 }, { QStringLiteral("command"), QStringLiteral("step") },
        { QStringLiteral("address"), 0x06 }, { QStringLiteral("step"), 16 } });
    const auto firstResult = first.resultOf(1);
    const auto secondResult = second.resultOf(2);
    const auto stepResult = first.resultOf(3);
    QVERIFY(firstResult && secondResult && stepResult);
    QCOMPARE(firstResult->value(u"value").toInt(), 3);
    QCOMPARE(secondResult->value(u"value").toInt(), 5);
    QVERIFY(stepResult->value(u"ok").toBool());
    for (const QJsonObject &message : std::as_const(first.messages)) // each result to its own browser
        QVERIFY(message[u"type"].toString() != u"result" || message[u"id"].toInt() != 2);
    QTRY_VERIFY_WITH_TIMEOUT(web->out.contains(QStringLiteral("zelweb: ann: #0x02 Set X:1=3\n")), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(web->out.contains(QStringLiteral("zelweb: ann: #0x03 Set X:1=5\n")), WaitMs);
    // Both see both changes.
    for (Browser *browser : { &first, &second }) {
        QVERIFY(browser->waitFor(
            QStringLiteral("status"), [](const QJsonObject &m) { return hasStatus(m, 0x02, 3); }));
        QVERIFY(browser->waitFor(
            QStringLiteral("status"), [](const QJsonObject &m) { return hasStatus(m, 0x03, 5); }));
    }
}

// Behind a scan, a value the router does not take is refused when its turn comes: the page gets
// its words, and the log has the refusal after the line that took the command in.
void tst_ZelWeb::commandRefusedInItsTurnIsLoggedAsRefused()
{
    Browser browser(*web);
    QCOMPARE(browser.login(QStringLiteral("ann"), QStringLiteral("ann-secret")).status, 200);
    QVERIFY(browser.openAndGreeted());
    const qsizetype logged = web->out.size();
    browser.send({ { QStringLiteral("id"), 1 }, { QStringLiteral("command"), QStringLiteral("scan") } });
    browser.send(setCommand(2, 0x02, 9));
    const auto refused = browser.resultOf(2);
    QVERIFY(refused);
    QCOMPARE(refused->value(u"ok").toBool(), false);
    const auto scanned = browser.resultOf(1);
    QVERIFY(scanned && scanned->value(u"ok").toBool());
    const QString log = web->out.mid(logged);
    QVERIFY2(log.contains(QStringLiteral("zelweb: ann: refused in its turn: ")), qPrintable(log));
}

void tst_ZelWeb::httpsServesTheSecureCookie()
{
    TestCertificates certificates;
    QVERIFY2(certificates.make(), qPrintable(certificates.error()));
    WebProcess own;
    QVERIFY2(startWeb(own,
                 { QStringLiteral("--https-cert"), certificates.path(QStringLiteral("bridge.pem")),
                     QStringLiteral("--https-key"), certificates.path(QStringLiteral("bridge.key")) }),
        qPrintable(own.err));
    QVERIFY(own.pageUrl().startsWith(QStringLiteral("https://127.0.0.1:")));
    Browser browser(own);
    QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
    trust.setCaCertificates(QSslCertificate::fromPath(certificates.path(QStringLiteral("ca.pem"))));
    QSslConfiguration::setDefaultConfiguration(trust);
    const HttpAnswer login = browser.login(QStringLiteral("ann"), QStringLiteral("ann-secret"));
    QCOMPARE(login.status, 200);
    QVERIFY(login.header("Set-Cookie").split(';').contains(" Secure"));
    browser.socket.setSslConfiguration(trust);
    QNetworkRequest request(
        QUrl(QString(own.pageUrl()).replace(QStringLiteral("https:"), QStringLiteral("wss:"))
            + QStringLiteral("ws")));
    request.setRawHeader("Origin", own.origin().toUtf8());
    request.setRawHeader("Cookie", browser.cookie);
    browser.socket.open(request);
    QVERIFY(browser.waitFor(QStringLiteral("hello")));
}

void tst_ZelWeb::refusesToStart_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("listen off loopback without HTTPS")
        << QStringList { QStringLiteral("--listen"), QStringLiteral("0.0.0.0") } << 1
        << "zelweb: --listen 0.0.0.0: without --https-cert and --https-key the page is served on a loopback "
           "address only";
    QTest::newRow("HTTPS certificate without key") << QStringList { QStringLiteral("--https-cert"),
        QStringLiteral("/etc/hostname") } << 1 << "zelweb: HTTPS needs both --https-cert and --https-key";
    QTest::newRow("HTTPS files that are no PEM")
        << QStringList { QStringLiteral("--https-cert"), QStringLiteral("/etc/hostname"),
               QStringLiteral("--https-key"), QStringLiteral("/etc/hostname") }
        << 3 << "zelweb: --https-cert: \"/etc/hostname\" holds no PEM certificate";
    QTest::newRow("bridge port out of range") << QStringList { QStringLiteral("--port"), QStringLiteral("0") }
                                              << 1 << "zelweb: --port: '0' is not a port from 1 to 65535";
    QTest::newRow("bridge timeout past an hour") << QStringList { QStringLiteral("--timeout"),
        QStringLiteral("3600001") } << 1 << "zelweb: --timeout: '3600001' is more than 3600000 milliseconds";
    QTest::newRow("users file missing")
        << QStringList { QStringLiteral("--users"), QStringLiteral("/nonexistent/users") } << 2
        << "/nonexistent/users";
    QTest::newRow("users file without users")
        << QStringList { QStringLiteral("--users"), QStringLiteral("EMPTY") } << 2
        << "EMPTY holds no user: add one with zelweb --users EMPTY --add-user NAME";
    QTest::newRow("users file others may read")
        << QStringList { QStringLiteral("--users"), QStringLiteral("OPEN") } << 2 << "OPEN";
    QTest::newRow("server name with a port")
        << QStringList { QStringLiteral("--server-name"), QStringLiteral("seat.example:8080") } << 1
        << "zelweb: --server-name: 'seat.example:8080' is not a host name";
    QTest::newRow("add an empty name") << QStringList {
        QStringLiteral("--add-user"), QString(), QStringLiteral("--role"), QStringLiteral("viewer")
    } << 2 << "zelweb: --add-user '': a user's name is 1 to 32 of the characters";
    QTest::newRow("add a name with a colon") << QStringList { QStringLiteral("--add-user"),
        QStringLiteral("a:b"), QStringLiteral("--role"), QStringLiteral("viewer") }
                                             << 2 << "zelweb: --add-user 'a:b': a user's name";
}

void tst_ZelWeb::refusesToStart()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const QString openUsers = folder.filePath(QStringLiteral("open-users"));
    QFile::remove(openUsers);
    QVERIFY(QFile::copy(usersFile, openUsers));
    QVERIFY(QFile::setPermissions(openUsers, QFile::permissions(openUsers) | QFile::ReadOther));
    const QString emptyUsers = folder.filePath(QStringLiteral("empty-users"));
    QFile empty(emptyUsers);
    QVERIFY(empty.open(QIODevice::WriteOnly));
    QVERIFY(empty.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    empty.close();
    arguments.replaceInStrings(QStringLiteral("OPEN"), openUsers)
        .replaceInStrings(QStringLiteral("EMPTY"), emptyUsers);
    message.replace(QStringLiteral("OPEN"), openUsers).replace(QStringLiteral("EMPTY"), emptyUsers);

    QProcess zelweb;
    zelweb.start(ProgramLauncher::path(QStringLiteral("zelweb")),
        QStringList { QStringLiteral("--config-dir"), folder.path(), QStringLiteral("--users"), usersFile,
            QStringLiteral("--web-port"), QStringLiteral("0"), QStringLiteral("--port"), QStringLiteral("1") }
            + arguments);
    QVERIFY(zelweb.waitForFinished(WaitMs));
    QCOMPARE(zelweb.exitCode(), exitCode);
    const QString err = QString::fromUtf8(zelweb.readAllStandardError());
    QVERIFY2(err.contains(message), qPrintable(err));
    QVERIFY(zelweb.readAllStandardOutput().isEmpty()); // no page address: nothing is served
}

namespace {

// A page on a raw connection that reads the pings of the seat and answers them (`answering`) or
// answers nothing, as a browser whose network went away; the pings it saw measure the seat's time.
class PingedPage {
public:
    bool open(const WebProcess &web, const QByteArray &cookie, bool answering)
    {
        answering_ = answering;
        QObject::connect(&socket, &QIODevice::readyRead, &socket, [this] { read(); });
        const QUrl url(web.pageUrl());
        const QByteArray host = url.host().toUtf8() + ':' + QByteArray::number(url.port());
        socket.connectToHost(QHostAddress::LocalHost, quint16(url.port()));
        socket.write("GET /ws HTTP/1.1\r\nHost: " + host
            + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: http://"
            + host + "\r\nCookie: " + cookie + "\r\n\r\n");
        return QTest::qWaitFor([this] { return greeted; }, WaitMs);
    }
    bool dropped() const { return socket.state() == QAbstractSocket::UnconnectedState; }

    QTcpSocket socket;
    bool greeted = false;
    int pings = 0;

private:
    void read()
    {
        received_ += socket.readAll();
        if (!upgraded_) {
            const qsizetype headEnd = received_.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            upgraded_ = received_.startsWith("HTTP/1.1 101");
            received_.remove(0, headEnd + 4);
        }
        // The seat's frames are unmasked; its pings are short.
        while (upgraded_ && received_.size() >= 2) {
            qsizetype length = quint8(received_[1]) & 0x7f;
            qsizetype head = 2;
            if (length == 126) {
                if (received_.size() < 4)
                    return;
                length = qsizetype(quint8(received_[2])) << 8 | quint8(received_[3]);
                head = 4;
            } else if (length == 127) {
                return; // nothing the seat sends here is that long
            }
            if (received_.size() < head + length)
                return;
            const int opcode = quint8(received_[0]) & 0x0f;
            const QByteArray payload = received_.mid(head, length);
            received_.remove(0, head + length);
            if (opcode == 0x1 && payload.contains("\"type\":\"hello\""))
                greeted = true;
            if (opcode == 0x9) {
                ++pings;
                if (answering_)
                    pong(payload);
            }
        }
    }
    void pong(const QByteArray &payload)
    {
        const QByteArray mask("\x12\x34\x56\x78", 4);
        QByteArray frame("\x8a", 1);
        frame += char(0x80 | payload.size());
        frame += mask;
        for (qsizetype i = 0; i < payload.size(); ++i)
            frame += char(payload[i] ^ mask[i % 4]);
        socket.write(frame);
    }

    bool answering_ = false;
    bool upgraded_ = false;
    QByteArray received_;
};

} // namespace

// With an idle limit of 1 s and a ping every 200 ms: the page whose browser answers nothing is
// dropped, and its session, with no page left, ends at the idle limit; the pages that answer keep
// theirs however long nothing is asked. The pings an answering page sees are the test's clock.
void tst_ZelWeb::openPageKeepsItsSessionAndSilentPageIsDropped()
{
    WebProcess own;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZELWEB_PING_INTERVAL_MS"), QStringLiteral("200"));
    own.process.setProcessEnvironment(environment);
    QVERIFY2(startWeb(own, { QStringLiteral("--idle-seconds"), QStringLiteral("1") }), qPrintable(own.err));
    Browser keeper(own); // Qt's WebSocket answers pings, as a browser does
    QCOMPARE(keeper.login(QStringLiteral("ann"), QStringLiteral("ann-secret")).status, 200);
    const auto hello = [&] {
        keeper.open();
        return keeper.waitFor(QStringLiteral("hello"));
    }();
    QVERIFY(hello);
    QCOMPARE(hello->value(u"interface").toInt(), 2);
    QCOMPARE(hello->value(u"idleSeconds").toInt(), 1);

    Browser clockLogin(own);
    QCOMPARE(clockLogin.login(QStringLiteral("vic"), QStringLiteral("vic-secret")).status, 200);
    PingedPage clock;
    QVERIFY(clock.open(own, clockLogin.cookie, true));
    Browser silentLogin(own);
    QCOMPARE(silentLogin.login(QStringLiteral("vic"), QStringLiteral("vic-secret")).status, 200);
    PingedPage silent;
    QVERIFY(silent.open(own, silentLogin.cookie, false));

    QVERIFY(QTest::qWaitFor([&] { return silent.dropped(); }, WaitMs));
    QVERIFY(silent.pings >= 1);
    QVERIFY2(own.out.contains(QStringLiteral("vic: a page that answered nothing")), qPrintable(own.out));
    // Four seconds later by the seat's own pings: past the idle limit and the next check of it.
    const int pingsAtDrop = clock.pings;
    QVERIFY(QTest::qWaitFor([&] { return clock.pings >= pingsAtDrop + 20 || clock.dropped(); }, WaitMs));
    QVERIFY(!clock.dropped());
    QCOMPARE(keeper.socket.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(keeper.get(QStringLiteral("api/session")).status, 200);
    QCOMPARE(clockLogin.get(QStringLiteral("api/session")).status, 200);
    QCOMPARE(silentLogin.get(QStringLiteral("api/session")).status, 401);

    // Its last page closed, the keeper's session ends at the limit too: a page opened later is
    // refused.
    keeper.socket.close();
    QVERIFY(
        QTest::qWaitFor([&] { return keeper.socket.state() == QAbstractSocket::UnconnectedState; }, WaitMs));
    const int pingsAtClose = clock.pings;
    QVERIFY(QTest::qWaitFor([&] { return clock.pings >= pingsAtClose + 20 || clock.dropped(); }, WaitMs));
    QCOMPARE(keeper.get(QStringLiteral("api/session")).status, 401);
}

void tst_ZelWeb::lostBridgeIsReportedAndReconnected()
{
    Browser browser(*web);
    QCOMPARE(browser.login(QStringLiteral("ann"), QStringLiteral("ann-secret")).status, 200);
    QVERIFY(browser.openAndGreeted());
    const quint16 port = server->listeningPort();
    QVERIFY(server->stop());
    const auto lost = browser.waitFor(
        QStringLiteral("bridge"), [](const QJsonObject &m) { return m[u"state"].toString() == u"lost"; });
    QVERIFY(lost);
    QVERIFY2(lost->value(u"text").toString().contains(QStringLiteral("lost: reconnecting in")),
        qPrintable(lost->value(u"text").toString()));
    const qsizetype from = browser.messages.size();
    browser.send(setCommand(40, 0x02, 1));
    const auto refused = browser.resultOf(40);
    QVERIFY(refused);
    QCOMPARE(refused->value(u"error").toString(),
        QStringLiteral("Not connected to the bridge server: nothing was sent."));

    server = std::make_unique<HeadlessServer>(folder.filePath(QStringLiteral("server")));
    QVERIFY(server->start({ QStringLiteral("--device"), simulator->terminalPath(), QStringLiteral("--probe"),
        QStringLiteral("--port"), QString::number(port) }));
    QVERIFY(browser.waitFor(
        QStringLiteral("bridge"), [](const QJsonObject &m) { return m[u"state"].toString() == u"connected"; },
        from, 40000));
    // Scanned again after the new connection.
    QVERIFY(browser.waitFor(
        QStringLiteral("panels"), [](const QJsonObject &m) { return m[u"scanning"].toBool(); }, from));
    QVERIFY(browser.waitFor(
        QStringLiteral("panels"),
        [](const QJsonObject &m) { return !m[u"scanning"].toBool() && m[u"panels"].toArray().size() == 6; },
        from));
}

// ---------------------------------------------------------------------------------------------
// What the operator still gets while others crowd the seat

namespace {

// A page's WebSocket opened by hand, so that it can stop reading: the upgrade is read, then the
// socket takes at most a few bytes more and leaves the rest in zelweb's buffers.
class StalledPage {
public:
    bool open(const WebProcess &web, const QByteArray &cookie)
    {
        const QUrl url(web.pageUrl());
        socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        socket.setReadBufferSize(1024);
        socket.connectToHost(QHostAddress::LocalHost, quint16(url.port()));
        if (!socket.waitForConnected(WaitMs))
            return false;
        const QByteArray host = url.host().toUtf8() + ':' + QByteArray::number(url.port());
        socket.write("GET /ws HTTP/1.1\r\nHost: " + host
            + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
              "Origin: http://"
            + host + "\r\nCookie: " + cookie + "\r\n\r\n");
        QByteArray answer;
        return QTest::qWaitFor(
                   [&] {
                       answer += socket.read(1024 - answer.size());
                       return answer.contains("\r\n\r\n") || answer.size() >= 1024;
                   },
                   WaitMs)
            && answer.startsWith("HTTP/1.1 101");
    }

    QTcpSocket socket;
};

} // namespace

void tst_ZelWeb::oneUsersPagesGiveWayToOtherUsers()
{
    Browser viewer(*web);
    QCOMPARE(viewer.login(QStringLiteral("vic"), QStringLiteral("vic-secret")).status, 200);
    // Far more pages than one user may hold, on one cookie: each new one closes that user's oldest.
    QList<int> closeCodes; // before the pages, which report to it as they go
    std::vector<std::unique_ptr<QWebSocket>> pages;
    for (int i = 0; i < 60; ++i) {
        auto page = std::make_unique<QWebSocket>();
        QObject::connect(page.get(), &QWebSocket::disconnected, page.get(),
            [&closeCodes, socket = page.get()] { closeCodes.append(socket->closeCode()); });
        QNetworkRequest request(
            QUrl(QString(viewer.pageUrl).replace(QStringLiteral("http:"), QStringLiteral("ws:"))
                + QStringLiteral("ws")));
        request.setRawHeader("Origin", viewer.pageOrigin.toUtf8());
        request.setRawHeader("Cookie", viewer.cookie);
        page->open(request);
        QVERIFY(QTest::qWaitFor([&] { return page->state() == QAbstractSocket::ConnectedState; }, WaitMs));
        pages.push_back(std::move(page));
    }
    QTRY_COMPARE_WITH_TIMEOUT(closeCodes.size(), 60 - 16, WaitMs);
    QCOMPARE(closeCodes.count(4029), closeCodes.size());
    // The oldest went: the newest sixteen are the ones still open.
    for (int i = 0; i < 60; ++i)
        QCOMPARE(pages[i]->state() == QAbstractSocket::ConnectedState, i >= 60 - 16);

    Browser operatorBrowser(*web);
    QCOMPARE(operatorBrowser.login(QStringLiteral("ann"), QStringLiteral("ann-secret")).status, 200);
    QVERIFY(operatorBrowser.openAndGreeted());
}

// One page queues commands to a panel that was found but no longer answers; another page's command
// to a panel that answers is answered all the same, long before those commands could have waited
// out their reply timeouts one after another (a reply timeout near the test's wait, so that even
// one of them in the way would show).
void tst_ZelWeb::silentPanelDoesNotHoldOtherCommands()
{
    constexpr int SilentPanelTimeoutMs = 15000;
    SimulatorProcess bus;
    QVERIFY(bus.start({ QStringLiteral("--panels"), QStringLiteral("0x02:Zel15,0x05:Zel15"),
        QStringLiteral("--silent"), QStringLiteral("0x05") }));
    HeadlessServer bridge(folder.filePath(QStringLiteral("silentbridge")));
    QVERIFY(bridge.start({ QStringLiteral("--device"), bus.terminalPath() }));
    WebProcess own;
    const QString clientFolder = folder.filePath(QStringLiteral("silentclient"));
    QDir().mkpath(clientFolder);
    QVERIFY2(own.start({ QStringLiteral("--config-dir"), clientFolder, QStringLiteral("--port"),
                 QString::number(bridge.listeningPort()), QStringLiteral("--users"), usersFile,
                 QStringLiteral("--web-port"), QStringLiteral("0"), QStringLiteral("--timeout"),
                 QString::number(SilentPanelTimeoutMs) }),
        qPrintable(own.err));

    Browser crowding(own);
    Browser other(own);
    QCOMPARE(crowding.login(QStringLiteral("ann"), QStringLiteral("ann-secret")).status, 200);
    QCOMPARE(other.login(QStringLiteral("ann"), QStringLiteral("ann-secret")).status, 200);
    QVERIFY(crowding.openAndGreeted());
    QVERIFY(other.openAndGreeted());
    const auto scanned
        = [](const QJsonObject &m) { return !m[u"scanning"].toBool() && m[u"panels"].toArray().size() == 2; };
    QVERIFY(crowding.waitFor(QStringLiteral("panels"), scanned, 0, WaitMs + SilentPanelTimeoutMs));

    for (int id = 1; id <= 20; ++id)
        crowding.send(setCommand(id, 0x05, 1 + id % 8));
    other.send(setCommand(100, 0x02, 4));
    const auto answered = other.resultOf(100);
    QVERIFY(answered);
    QVERIFY(answered->value(u"ok").toBool());
    QCOMPARE(answered->value(u"value").toInt(), 4);
    // Each of the crowding page's commands was answered, none of them as done.
    for (int id = 1; id <= 20; ++id) {
        const auto result = crowding.resultOf(id);
        QVERIFY(result);
        QVERIFY(!result->value(u"ok").toBool());
    }
}

void tst_ZelWeb::rateRefusalRepeatsTheId()
{
    Browser browser(*web);
    QCOMPARE(browser.login(QStringLiteral("ann"), QStringLiteral("ann-secret")).status, 200);
    QVERIFY(browser.openAndGreeted());
    // More than the burst in one go: the messages beyond it are refused, each with its own id.
    for (int id = 1; id <= 2 * 20 + 5; ++id)
        browser.send({ { QStringLiteral("id"), 1000 + id },
            { QStringLiteral("command"), QStringLiteral("nonsense") } });
    const auto refused = browser.waitFor(QStringLiteral("error"), [](const QJsonObject &m) {
        return m[u"error"].toString().startsWith(QStringLiteral("Too many messages"));
    });
    QVERIFY(refused);
    QVERIFY(refused->value(u"id").toInt() > 1000);
}

// Two hundred pages that never read while the converter's lines flow: each needs only the newest
// status of each panel, not every message in between, so zelweb's memory stays near where it was.
void tst_ZelWeb::pagesThatNeverReadHoldLittleMemory()
{
#if defined(__SANITIZE_THREAD__)
    QSKIP("ThreadSanitizer's shadow memory hides what zelweb itself holds; the ASan run measures it.");
#endif
    // Thirteen users of sixteen pages each: as many pages as users may hold.
    constexpr int Users = 13;
    for (int u = 0; u < Users; ++u) {
        QVERIFY(addUser(usersFile, QStringLiteral("crowd%1").arg(u), QStringLiteral("viewer"),
            QStringLiteral("crowd-secret")));
    }
    WebProcess own;
    // Under AddressSanitizer freed memory is held back for a while: without that, the resident size
    // is what the program holds.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
        environment.value(QStringLiteral("ASAN_OPTIONS"))
            + QStringLiteral(":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"));
    // The pages that never read never answer a ping either: here they must stay for the flood.
    environment.insert(QStringLiteral("ZELWEB_PING_INTERVAL_MS"), QStringLiteral("60000"));
    own.process.setProcessEnvironment(environment);
    QVERIFY2(startWeb(own), qPrintable(own.err));
    Browser reader(own);
    QCOMPARE(reader.login(QStringLiteral("vic"), QStringLiteral("vic-secret")).status, 200);
    QVERIFY(reader.openAndGreeted());
    QVERIFY(reader.waitFor(
        QStringLiteral("panels"), [](const QJsonObject &m) { return !m[u"scanning"].toBool(); }));
    const qint64 pid = own.process.processId();
    const qint64 before = ProcStats::residentKiB(pid);

    std::vector<std::unique_ptr<StalledPage>> stalled;
    for (int u = 0; u < Users; ++u) {
        Browser login(own);
        QCOMPARE(login.login(QStringLiteral("crowd%1").arg(u), QStringLiteral("crowd-secret")).status, 200);
        for (int page = 0; page < 16 && stalled.size() < 200; ++page) {
            stalled.push_back(std::make_unique<StalledPage>());
            QVERIFY(stalled.back()->open(own, login.cookie));
        }
    }

    const qint64 connected = ProcStats::residentKiB(pid);

    // The flood: status queries to the bridge, whose every reply each page hears; then a marker
    // value that the reading page waits for, so that the flood has passed through zelweb.
    QTcpSocket flooder;
    flooder.connectToHost(QHostAddress::LocalHost, server->listeningPort());
    QVERIFY(flooder.waitForConnected(WaitMs));
    QByteArray flood;
    for (int i = 0; i < 40000; ++i)
        flood += "#0x02 Get X\r\n";
    flooder.write(flood + "#0x04 Set X:1=7\r\n");
    QVERIFY(reader.waitFor(
        QStringLiteral("status"), [](const QJsonObject &m) { return hasStatus(m, 0x04, 7); }, 0, 60000));
    const qint64 flooded = ProcStats::residentKiB(pid);

    stalled.clear();
    const qsizetype from = reader.messages.size();
    flooder.write("#0x04 Set X:1=1\r\n");
    QVERIFY(reader.waitFor(
        QStringLiteral("status"), [](const QJsonObject &m) { return hasStatus(m, 0x04, 1); }, from));
    const qint64 after = ProcStats::residentKiB(pid);
    qInfo("zelweb resident: %lld KiB before, %lld KiB with 200 stalled pages, %lld KiB flooded, %lld KiB "
          "after they were cut",
        before, connected, flooded, after);
    // The flood itself adds little to what the pages' connections cost.
    QVERIFY2(flooded - connected < 16 * 1024, qPrintable(QString::number(flooded - connected)));
    QVERIFY2(after - before < 40 * 1024, qPrintable(QString::number(after - before)));
}

// Garbage with a valid message after each one: the page is closed all the same, and the log holds
// its first refusals and then their count, not a line for each.
void tst_ZelWeb::junkBetweenValidMessagesIsClosedAndLoggedOnce()
{
    WebProcess own;
    QVERIFY2(startWeb(own), qPrintable(own.err));
    Browser browser(own);
    QCOMPARE(browser.login(QStringLiteral("ann"), QStringLiteral("ann-secret")).status, 200);
    QVERIFY(browser.openAndGreeted());
    // Valid, but sends nothing: the seat's panel that never answers takes no value.
    const QJsonObject valid = setCommand(1, 0x10, 1);
    QTimer sender;
    QObject::connect(&sender, &QTimer::timeout, &sender, [&] {
        browser.socket.sendTextMessage(QStringLiteral("junk"));
        browser.send(valid);
    });
    sender.start(50);
    QVERIFY(browser.closedWith(QWebSocketProtocol::CloseCodePolicyViolated));
    sender.stop();
    QTRY_VERIFY_WITH_TIMEOUT(own.err.contains(QStringLiteral("not logged")), WaitMs);
    QVERIFY2(own.err.count(QStringLiteral("ann: refused")) <= 10, qPrintable(own.err));
}

void tst_ZelWeb::stoppingSeatSaysGoingAway()
{
    WebProcess own;
    QVERIFY2(startWeb(own), qPrintable(own.err));
    Browser browser(own);
    QCOMPARE(browser.login(QStringLiteral("ann"), QStringLiteral("ann-secret")).status, 200);
    QVERIFY(browser.openAndGreeted());
    own.process.terminate();
    QVERIFY(browser.closedWith(QWebSocketProtocol::CloseCodeGoingAway));
    // It may have ended while the test waited for the close: waitForFinished is false then.
    QVERIFY(own.process.state() == QProcess::NotRunning || own.process.waitForFinished(WaitMs));
    QCOMPARE(own.process.exitCode(), 0);
}

// A login whose connection is cut while its password is checked: by the client 20 ms after
// sending, and by the seat's own bound on one address's waiting connections. Each is followed by
// another request, which must be answered; zelweb runs under AddressSanitizer here.
void tst_ZelWeb::cutLoginsLeaveTheSeatAnswering()
{
    WebProcess own;
    QVERIFY2(startWeb(own), qPrintable(own.err));
    const quint16 port = portOf(own);
    const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
    for (int attempt = 0; attempt < 5; ++attempt) {
        QTcpSocket cut;
        cut.connectToHost(QHostAddress::LocalHost, port);
        cut.write(loginRequest(host, "ann", attempt % 2 ? "ann-secret" : "wrong"));
        QVERIFY(cut.waitForBytesWritten(WaitMs));
        QTest::qWait(20); // the client's own timing: it gives up while the hash is computed
        cut.abort();
        QCOMPARE(exchange(port, getRequest("/style.css", host)).status, 200);
    }
    // Cut by the seat: one address's newer connections push its waiting login out.
    const QHostAddress crowded(QStringLiteral("127.0.0.4"));
    QTcpSocket login;
    QVERIFY(login.bind(crowded));
    login.connectToHost(QHostAddress::LocalHost, port);
    login.write(loginRequest(host, "ann", "ann-secret"));
    QVERIFY(login.waitForBytesWritten(WaitMs));
    std::vector<std::unique_ptr<QTcpSocket>> pushers;
    for (int i = 0; i < 16; ++i) {
        pushers.push_back(std::make_unique<QTcpSocket>());
        QVERIFY(pushers.back()->bind(crowded));
        pushers.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    QTRY_COMPARE_WITH_TIMEOUT(login.state(), QAbstractSocket::UnconnectedState, WaitMs);
    QCOMPARE(exchange(port, getRequest("/style.css", host)).status, 200);

    // The cut wrong passwords count against 127.0.0.1: the operator comes from another address.
    QCOMPARE(
        exchange(port, loginRequest(host, "ann", "ann-secret"), QHostAddress(QStringLiteral("127.0.0.5")))
            .status,
        200);
    QCOMPARE(own.process.state(), QProcess::Running);
    QVERIFY2(!own.err.contains(QStringLiteral("QIODevice")), qPrintable(own.err));
}

// 300 connections from 127.0.0.2 trickling a byte a second, reopened when cut, beside an honest
// login from 127.0.0.3. How long that login took and zelweb's memory are printed for the bench
// README.
void tst_ZelWeb::slowCrowdFromOneAddressLeavesAnotherIn()
{
    WebProcess own;
    QVERIFY2(startWeb(own), qPrintable(own.err));
    const quint16 port = portOf(own);
    const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
    const qint64 memoryBefore = ProcStats::residentKiB(own.process.processId());
    SlowCrowd crowd(QHostAddress(QStringLiteral("127.0.0.2")), port, 300);
    QTRY_VERIFY_WITH_TIMEOUT(crowd.connected >= 300, WaitMs);
    // Those cut have come back (a seat that cuts none leaves them all waiting).
    (void)QTest::qWaitFor([&] { return crowd.reopened >= 300 - 16; }, WaitMs);

    QElapsedTimer took;
    took.start();
    const RawAnswer honest
        = exchange(port, loginRequest(host, "ann", "ann-secret"), QHostAddress(QStringLiteral("127.0.0.3")));
    const qint64 loginMs = took.elapsed();
    QCOMPARE(honest.status, 200);
    QVERIFY(cookieOf(honest).startsWith("zelweb_session="));
    const qint64 memoryDuring = ProcStats::residentKiB(own.process.processId());
    qInfo("slow crowd of 300 from one address (%d cut and reopened): honest login from another in %lld ms; "
          "zelweb %lld KiB before, %lld KiB during",
        crowd.reopened, loginMs, memoryBefore, memoryDuring);
    // The refusals are logged by the episode, not one line each.
    QTRY_VERIFY_WITH_TIMEOUT(own.err.contains(QStringLiteral("connections cut or refused")), WaitMs);
    QCOMPARE(own.err.count(QStringLiteral("connections cut or refused")), 1);
    QVERIFY2(!own.err.contains(QStringLiteral("QIODevice")), qPrintable(own.err));
}

// 60 addresses sending wrong passwords as fast as they are answered, beside an honest login from
// an address that has not failed.
void tst_ZelWeb::loginFloodFromManyAddressesLeavesAnHonestLoginIn()
{
    WebProcess own;
    QVERIFY2(startWeb(own), qPrintable(own.err));
    const quint16 port = portOf(own);
    std::vector<std::unique_ptr<LoginFlood>> flood;
    for (int i = 0; i < 60; ++i)
        flood.push_back(
            std::make_unique<LoginFlood>(QHostAddress(QStringLiteral("127.0.0.%1").arg(10 + i)), port));
    // Every flooding address has failed: from now on its checks wait behind those of addresses that
    // have not. (A seat that lets the flood take every place may never get there.)
    (void)QTest::qWaitFor(
        [&] {
            return std::all_of(
                flood.cbegin(), flood.cend(), [](const auto &f) { return f->statuses.value(401) >= 1; });
        },
        60'000);

    QElapsedTimer took;
    took.start();
    const RawAnswer honest
        = exchange(port, loginRequest("127.0.0.1:" + QByteArray::number(port), "ann", "ann-secret"),
            QHostAddress(QStringLiteral("127.0.0.3")));
    const qint64 loginMs = took.elapsed();
    QCOMPARE(honest.status, 200);
    const auto total = [&flood](int status) {
        int sum = 0;
        for (const auto &f : flood)
            sum += f->statuses.value(status);
        return sum;
    };
    qInfo(
        "login flood from 60 addresses (%d wrong, %d throttled, %d refused so far): honest login in %lld ms",
        total(401), total(429), total(503), loginMs);
    // Every refusal says when to come back.
    QTRY_VERIFY_WITH_TIMEOUT(total(429) > 0, 60'000);
    for (const auto &f : flood)
        QCOMPARE(f->withoutRetryAfter, 0);
    flood.clear();
    QVERIFY2(!own.err.contains(QStringLiteral("QIODevice")), qPrintable(own.err.right(2000)));
}

void tst_ZelWeb::foreignHostIsMisdirected_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    // PORT is the page's port.
    QTest::newRow("rebound name logs in") << loginRequest("evil.example:PORT", "ann", "ann-secret") << 421;
    QTest::newRow("rebound name without port")
        << loginRequest("evil.example", "ann", "ann-secret", "http://evil.example") << 421;
    QTest::newRow("rebound name, page") << getRequest("/", "evil.example:PORT") << 421;
    QTest::newRow("listen address, another port") << getRequest("/", "127.0.0.1:1") << 421;
    QTest::newRow("no Host") << QByteArray("GET / HTTP/1.1\r\n\r\n") << 421;
    QTest::newRow("listen address") << getRequest("/", "127.0.0.1:PORT") << 200;
    QTest::newRow("listen address without port") << getRequest("/", "127.0.0.1") << 200;
    QTest::newRow("localhost") << getRequest("/", "LocalHost:PORT") << 200;
    QTest::newRow("--server-name") << loginRequest("seat.example:PORT", "ann", "ann-secret") << 200;
    QTest::newRow("--server-name, second of a list") << getRequest("/", "other.example") << 200;
}

void tst_ZelWeb::foreignHostIsMisdirected()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    static WebProcess named;
    if (named.pageUrl().isEmpty())
        QVERIFY2(startWeb(named,
                     { QStringLiteral("--server-name"), QStringLiteral("seat.example,other.example") }),
            qPrintable(named.err));
    request.replace("PORT", QByteArray::number(portOf(named)));
    const RawAnswer answer = exchange(portOf(named), request);
    QCOMPARE(answer.status, status);
    QVERIFY(answer.closed);
    if (status == 421) {
        QVERIFY(answer.header("Set-Cookie").isEmpty());
        QVERIFY(!answer.header("Content-Security-Policy").isEmpty());
    }
}

// A WebSocket opened under a foreign name, with a valid cookie and its own name as the Origin,
// is closed before anything is sent, and commands nothing.
void tst_ZelWeb::foreignHostWebSocketGetsNothing()
{
    Browser operatorBrowser(*web);
    QCOMPARE(operatorBrowser.login(QStringLiteral("ann"), QStringLiteral("ann-secret")).status, 200);
    QVERIFY(operatorBrowser.openAndGreeted());
    const qsizetype before = chunksRelayed();

    const quint16 port = portOf(*web);
    QTcpSocket raw;
    QByteArray received;
    connect(&raw, &QIODevice::readyRead, &raw, [&] { received += raw.readAll(); });
    raw.connectToHost(QHostAddress::LocalHost, port);
    raw.write("GET /ws HTTP/1.1\r\nHost: evil.example:" + QByteArray::number(port)
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: 13\r\nOrigin: http://evil.example:"
        + QByteArray::number(port) + "\r\nCookie: " + operatorBrowser.cookie + "\r\n\r\n");
    // A masked text frame with a command, sent at once.
    const QByteArray command = R"({"id":1,"command":"set","address":2,"value":5})";
    QByteArray frame("\x81", 1);
    frame += char(0x80 | command.size());
    frame += QByteArray(4, '\0'); // a mask of zeros leaves the payload as it is
    frame += command;
    raw.write(frame);
    QVERIFY(QTest::qWaitFor([&] { return raw.state() == QAbstractSocket::UnconnectedState; }, WaitMs));
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    QVERIFY(headEnd > 0);
    const QByteArray frames = received.mid(headEnd + 4);
    // Only a close frame came, with 4021.
    QVERIFY2(frames.startsWith("\x88"), frames.toHex().constData());
    QCOMPARE(quint16((quint8(frames.at(2)) << 8) | quint8(frames.at(3))), quint16(4021));
    expectOnlyMarkerRelayed(operatorBrowser, before, 8);
}

// One viewer account logged in a thousand times beside an operator: the viewer's oldest sessions
// end (its first page is closed), and the operator logs in.
void tst_ZelWeb::oneUsersThousandSessionsLeaveAnOperatorIn()
{
    const QString cheapUsers = folder.filePath(QStringLiteral("cheap-users"));
    QVERIFY(writeUsersFile(cheapUsers,
        cheapUserLine("ann", "operator", "ann-secret") + cheapUserLine("vic", "viewer", "vic-secret")));
    WebProcess own;
    QVERIFY2(startWeb(own, { QStringLiteral("--users"), cheapUsers }), qPrintable(own.err));
    Browser first(own);
    QCOMPARE(first.login(QStringLiteral("vic"), QStringLiteral("vic-secret")).status, 200);
    QVERIFY(first.openAndGreeted());
    const quint16 port = portOf(own);
    const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
    for (int i = 0; i < 1000; ++i) {
        const RawAnswer answer = exchange(port, loginRequest(host, "vic", "vic-secret"));
        QVERIFY2(answer.status == 200, qPrintable(QStringLiteral("login %1: %2").arg(i).arg(answer.status)));
    }
    QVERIFY(first.closedWith(4001));
    Browser operatorBrowser(own);
    QCOMPARE(operatorBrowser.login(QStringLiteral("ann"), QStringLiteral("ann-secret")).status, 200);
    QVERIFY(operatorBrowser.openAndGreeted());
}

void tst_ZelWeb::hangupReadsTheUsersFileAgain()
{
    const QString usersPath = folder.filePath(QStringLiteral("hangup-users"));
    QVERIFY(writeUsersFile(usersPath,
        cheapUserLine("ann", "operator", "ann-secret") + cheapUserLine("bob", "viewer", "bob-secret")));
    WebProcess own;
    QVERIFY2(startWeb(own, { QStringLiteral("--users"), usersPath }), qPrintable(own.err));
    Browser bob(own);
    QCOMPARE(bob.login(QStringLiteral("bob"), QStringLiteral("bob-secret")).status, 200);
    QVERIFY(bob.openAndGreeted());
    Browser ann(own);
    QCOMPARE(ann.login(QStringLiteral("ann"), QStringLiteral("ann-secret")).status, 200);
    QVERIFY(ann.openAndGreeted());

    QVERIFY(writeUsersFile(usersPath,
        cheapUserLine("ann", "operator", "ann-secret") + cheapUserLine("carl", "viewer", "carl-secret")));
    ::kill(pid_t(own.process.processId()), SIGHUP);
    QVERIFY(bob.closedWith(4001));
    QTRY_VERIFY_WITH_TIMEOUT(
        own.out.contains(QStringLiteral("the users file was read again: 2 users")), WaitMs);
    Browser carl(own);
    QCOMPARE(carl.login(QStringLiteral("carl"), QStringLiteral("carl-secret")).status, 200);
    QCOMPARE(Browser(own).login(QStringLiteral("bob"), QStringLiteral("bob-secret")).status, 401);
    QCOMPARE(ann.socket.state(), QAbstractSocket::ConnectedState); // ann's page stays
    QCOMPARE(own.process.state(), QProcess::Running);

    // A file that cannot be used leaves the users as they were.
    QVERIFY(QFile::setPermissions(usersPath, QFile::permissions(usersPath) | QFile::ReadOther));
    ::kill(pid_t(own.process.processId()), SIGHUP);
    QTRY_VERIFY_WITH_TIMEOUT(own.err.contains(QStringLiteral("The users stay as they were.")), WaitMs);
    QCOMPARE(Browser(own).login(QStringLiteral("carl"), QStringLiteral("carl-secret")).status, 200);
}

void tst_ZelWeb::pipelinedRequestsGetTheFirstAnswerOnly_data()
{
    QTest::addColumn<QByteArray>("requests");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("firstBody");
    QTest::newRow("three GETs in one write") << getRequest("/api/session", "HOST")
            + getRequest("/style.css", "HOST") + getRequest("/app.js", "HOST")
                                             << 401 << QByteArray(R"({"error":"Not logged in."})");
    // The login is answered late, after its password was checked: the GET must not overtake it.
    QTest::newRow("a login, then a GET")
        << loginRequest("HOST", "ann", "ann-secret") + getRequest("/style.css", "HOST") << 200
        << QByteArray(R"({"role":"operator","user":"ann"})");
}

void tst_ZelWeb::pipelinedRequestsGetTheFirstAnswerOnly()
{
    QFETCH(QByteArray, requests);
    QFETCH(int, status);
    QFETCH(QByteArray, firstBody);
    const quint16 port = portOf(*web);
    requests.replace("HOST", "127.0.0.1:" + QByteArray::number(port));
    const RawAnswer answer = exchange(port, requests);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.body, firstBody);
    QCOMPARE(answer.answers, 1);
    QVERIFY(answer.closed);
}

void tst_ZelWeb::everyAnswerCarriesThePageHeaders_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::newRow("page") << getRequest("/", "HOST") << 200;
    QTest::newRow("not found") << getRequest("/nothing", "HOST") << 404;
    QTest::newRow("plain GET of the WebSocket") << getRequest("/ws", "HOST") << 400;
    QTest::newRow("session") << getRequest("/api/session", "HOST") << 401;
    QTest::newRow("login from another page")
        << loginRequest("HOST", "ann", "x", "http://evil.example") << 403;
    QTest::newRow("misdirected") << getRequest("/", "evil.example") << 421;
}

void tst_ZelWeb::everyAnswerCarriesThePageHeaders()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    const quint16 port = portOf(*web);
    const RawAnswer answer = exchange(port, request.replace("HOST", "127.0.0.1:" + QByteArray::number(port)));
    QCOMPARE(answer.status, status);
    QVERIFY(answer.header("Content-Security-Policy").contains("default-src 'none'"));
    QCOMPARE(answer.header("X-Frame-Options"), QByteArray("DENY"));
    QCOMPARE(answer.header("X-Content-Type-Options"), QByteArray("nosniff"));
    QCOMPARE(answer.header("Cache-Control"), QByteArray("no-store"));
    QCOMPARE(answer.header("Connection"), QByteArray("close"));
}

// RFC 6455 5.1: a server closes the connection on a frame from a client that is not masked.
void tst_ZelWeb::unmaskedFrameClosesTheSocket()
{
    Browser operatorBrowser(*web);
    QCOMPARE(operatorBrowser.login(QStringLiteral("ann"), QStringLiteral("ann-secret")).status, 200);
    QVERIFY(operatorBrowser.openAndGreeted());
    const quint16 port = portOf(*web);
    const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
    QTcpSocket raw;
    QByteArray received;
    connect(&raw, &QIODevice::readyRead, &raw, [&] { received += raw.readAll(); });
    raw.connectToHost(QHostAddress::LocalHost, port);
    raw.write("GET /ws HTTP/1.1\r\nHost: " + host
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: 13\r\nOrigin: http://"
        + host + "\r\nCookie: " + operatorBrowser.cookie + "\r\n\r\n");
    // A valid upgrade: the seat greets it.
    QTRY_VERIFY_WITH_TIMEOUT(received.contains("\"type\":\"hello\""), WaitMs);
    const qsizetype greeted = received.size();
    const QByteArray command = R"({"id":1,"command":"set","address":4,"value":9})";
    raw.write(QByteArray("\x81", 1) + char(command.size()) + command); // no mask bit, no mask
    QVERIFY(QTest::qWaitFor(
        [&] {
            return raw.state() == QAbstractSocket::UnconnectedState
                || received.contains("\"type\":\"result\"");
        },
        WaitMs));
    const QByteArray after = received.mid(greeted);
    const qsizetype close = after.indexOf("\x88\x02\x03\xea"); // a close frame with 1002
    QEXPECT_FAIL("",
        "Qt WebSockets 6.4 does not check that a client's frame is masked, and gives the seat no way to see "
        "it",
        Continue);
    QVERIFY2(close >= 0 && !after.contains("\"type\":\"result\""), after.right(200).constData());
}

// Fifty WebSockets of another origin: each is closed with 4003, and the log gets one line for
// them all and no Qt warning.
void tst_ZelWeb::refusedUpgradesAreLoggedOnce()
{
    WebProcess own;
    QVERIFY2(startWeb(own), qPrintable(own.err));
    for (int i = 0; i < 50; ++i) {
        Browser foreign(own);
        foreign.open("http://evil.example");
        QVERIFY(foreign.closedWith(4003));
    }
    // A marker logged after them: a wrong password.
    QCOMPARE(
        exchange(portOf(own), loginRequest("127.0.0.1:" + QByteArray::number(portOf(own)), "ann", "wrong"),
            QHostAddress(QStringLiteral("127.0.0.7")))
            .status,
        401);
    QTRY_VERIFY_WITH_TIMEOUT(
        own.err.contains(QStringLiteral("failed login as \"ann\" from 127.0.0.7")), WaitMs);
    QCOMPARE(own.err.count(QStringLiteral("WebSockets refused at the door")), 1);
    QVERIFY2(!own.err.contains(QStringLiteral("QIODevice")), qPrintable(own.err.left(2000)));
}

// Two logins at once from one address: the second is asked to come back, and told when.
void tst_ZelWeb::secondLoginFromOneAddressIsAskedToWait()
{
    const quint16 port = portOf(*web);
    const QHostAddress from(QStringLiteral("127.0.0.6"));
    const QByteArray login = loginRequest("127.0.0.1:" + QByteArray::number(port), "ann", "ann-secret");
    QTcpSocket first;
    QByteArray firstAnswer;
    connect(&first, &QIODevice::readyRead, &first, [&] { firstAnswer += first.readAll(); });
    QVERIFY(first.bind(from));
    first.connectToHost(QHostAddress::LocalHost, port);
    first.write(login);
    QVERIFY(first.waitForBytesWritten(WaitMs));
    const RawAnswer second = exchange(port, login, from);
    QCOMPARE(second.status, 429);
    QCOMPARE(second.header("Retry-After"), QByteArray("1"));
    QTRY_COMPARE_WITH_TIMEOUT(readAnswer(firstAnswer, false).status, 200, WaitMs);
}

QTEST_GUILESS_MAIN(tst_ZelWeb)
#include "tst_zelweb.moc"
