// zelweb's one-shot HTTP commands and scripts' tokens, against the real ZelServer, ZelBusSim and
// zelweb: tokens made, used, wrong and removed; every route's answers; bad Authorization headers;
// and the API's document against the routes the seat serves.

#include "tests/support/programlauncher.h"
#include "web/userfile.h"
#include "web/webfront.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <vector>

namespace {

constexpr int WaitMs = 20000;
// The reply timeout of the seats: the one whose bus stops answering says so after this.
constexpr int ReplyTimeoutMs = 1500;

// A zelweb run to change the users file: its exit code and standard output.
struct Run {
    int exitCode = -1;
    QByteArray out;
};

Run runZelweb(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess zelweb;
    zelweb.start(ProgramLauncher::path(QStringLiteral("zelweb")), arguments);
    zelweb.write(input);
    zelweb.closeWriteChannel();
    if (!zelweb.waitForFinished(WaitMs) || zelweb.exitStatus() != QProcess::NormalExit)
        return {};
    return { zelweb.exitCode(), zelweb.readAllStandardOutput() };
}

// A zelweb serving the page; its log collected, its address read from its first line.
class Seat {
public:
    Seat()
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
            [this] { log += QString::fromUtf8(process.readAllStandardOutput()); });
        QObject::connect(&process, &QProcess::readyReadStandardError, &process,
            [this] { log += QString::fromUtf8(process.readAllStandardError()); });
    }
    ~Seat()
    {
        process.terminate();
        process.waitForFinished(5000);
    }
    bool start(const QStringList &arguments)
    {
        static const QRegularExpression line(QStringLiteral("the page is at http://127.0.0.1:(\\d+)/"));
        process.start(ProgramLauncher::path(QStringLiteral("zelweb")), arguments);
        return QTest::qWaitFor(
                   [this] {
                       pagePort = quint16(line.match(log).captured(1).toUInt());
                       return pagePort != 0 || process.state() == QProcess::NotRunning;
                   },
                   WaitMs)
            && pagePort != 0;
    }
    quint16 port() const { return pagePort; }
    bool waitForLog(const QString &text)
    {
        return QTest::qWaitFor([&] { return log.contains(text); }, WaitMs);
    }

    QProcess process;
    QString log;
    quint16 pagePort = 0;
};

struct Answer {
    int status = 0;
    QByteArray head;
    QJsonObject body;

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

// One request on a connection of its own from `from` (a loopback address: the seat counts failed
// logins per address); read until the seat closes the connection.
Answer exchange(quint16 port, const QByteArray &request, const QHostAddress &from = QHostAddress::LocalHost)
{
    QTcpSocket socket;
    QByteArray received;
    QObject::connect(&socket, &QIODevice::readyRead, &socket, [&] { received += socket.readAll(); });
    if (!socket.bind(from))
        return {};
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(request);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, WaitMs))
        return {};
    received += socket.readAll();
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    if (!received.startsWith("HTTP/1.1 ") || headEnd < 0)
        return {};
    return { received.mid(9, 3).toInt(), received.left(headEnd),
        QJsonDocument::fromJson(received.mid(headEnd + 4)).object() };
}

QByteArray request(const QByteArray &method, const QByteArray &path, quint16 port,
    const QByteArray &headers = {}, const QByteArray &body = {})
{
    QByteArray text
        = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n" + headers;
    if (method == "POST")
        text += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\n";
    return text + "\r\n" + body;
}

QByteArray bearer(const QByteArray &token)
{
    return "Authorization: Bearer " + token + "\r\n";
}

QHostAddress loopback(int last)
{
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(last));
}

// A port nothing listens on.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The paths and methods of an OpenAPI document in YAML: "METHOD /path" for each method key under
// each path of its `paths` (written as this tree writes it: two spaces for a path, four for its
// methods).
QSet<QString> documentedRoutes(const QByteArray &document)
{
    static const QSet<QByteArray> methods { "get", "put", "post", "delete", "options", "head", "patch",
        "trace" };
    QSet<QString> routes;
    bool inPaths = false;
    QByteArray path;
    for (const QByteArray &line : document.split('\n')) {
        if (!line.startsWith(' ') && !line.trimmed().isEmpty())
            inPaths = line.trimmed() == "paths:";
        else if (inPaths && line.startsWith("  /") && line.endsWith(':'))
            path = line.trimmed().chopped(1);
        else if (inPaths && line.startsWith("    ") && !line.startsWith("     ") && line.endsWith(':')
            && methods.contains(line.trimmed().chopped(1)))
            routes.insert(QString::fromLatin1(line.trimmed().chopped(1).toUpper() + ' ' + path));
    }
    return routes;
}

} // namespace

class tst_WebApi : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void documentDescribesEveryServedRoute();
    void documentIsValidOpenApi();

    void tokenIsPrintedOnceAndOnlyItsHashKept();
    void everyRouteAnswers_data();
    void everyRouteAnswers();
    void wrongTokenCountsAsFailedLogin();
    void removedTokenStopsAtHangup();
    void badAuthorizationIsRefused_data();
    void badAuthorizationIsRefused();
    void cutConnectionsGiveTheirPlacesUp();

private:
    QByteArray addToken(const QString &name, const QString &role);
    bool startSeat(Seat &seat, quint16 bridgePort, const QString &name);
    Seat &seatNamed(const QString &name);

    QTemporaryDir folder;
    QString usersFile;
    QByteArray operatorToken;
    QByteArray viewerToken;
    QByteArray cookie;
    int nextAddress = 20; // a loopback address of its own for each refused row
    SimulatorProcess bus;
    SimulatorProcess stalledBus;
    std::unique_ptr<HeadlessServer> bridge;
    std::unique_ptr<HeadlessServer> stalledBridge;
    Seat seat; // on a bus that answers
    Seat stalledSeat; // on a bus that stops answering after its scan
    Seat lostSeat; // on a bridge that is not there
};

QByteArray tst_WebApi::addToken(const QString &name, const QString &role)
{
    const Run made = runZelweb({ QStringLiteral("--users"), usersFile, QStringLiteral("--add-token"), name,
        QStringLiteral("--role"), role });
    return made.exitCode == 0 ? made.out.trimmed() : QByteArray();
}

bool tst_WebApi::startSeat(Seat &into, quint16 bridgePort, const QString &name)
{
    const QString clientFolder = folder.filePath(name);
    QDir().mkpath(clientFolder);
    return into.start({ QStringLiteral("--config-dir"), clientFolder, QStringLiteral("--port"),
        QString::number(bridgePort), QStringLiteral("--users"), usersFile, QStringLiteral("--web-port"),
        QStringLiteral("0"), QStringLiteral("--timeout"), QString::number(ReplyTimeoutMs) });
}

Seat &tst_WebApi::seatNamed(const QString &name)
{
    return name == u"stalled" ? stalledSeat : name == u"lost" ? lostSeat : seat;
}

void tst_WebApi::initTestCase()
{
    QVERIFY(folder.isValid());
    usersFile = folder.filePath(QStringLiteral("users"));
    QCOMPARE(runZelweb({ QStringLiteral("--users"), usersFile, QStringLiteral("--add-user"),
                           QStringLiteral("ann"), QStringLiteral("--role"), QStringLiteral("operator") },
                 "ann-secret\n")
                 .exitCode,
        0);
    operatorToken = addToken(QStringLiteral("deploy"), QStringLiteral("operator"));
    viewerToken = addToken(QStringLiteral("dashboard"), QStringLiteral("viewer"));
    QVERIFY(!operatorToken.isEmpty() && !viewerToken.isEmpty());

    const QStringList panels { QStringLiteral("--panels"), QStringLiteral("0x02:Zel15,0x10:Zel11") };
    QVERIFY(bus.start(panels));
    QVERIFY(stalledBus.start(panels));
    bridge = std::make_unique<HeadlessServer>(folder.filePath(QStringLiteral("bridge")));
    QVERIFY(bridge->start({ QStringLiteral("--device"), bus.terminalPath() }));
    stalledBridge = std::make_unique<HeadlessServer>(folder.filePath(QStringLiteral("stalledbridge")));
    QVERIFY(stalledBridge->start({ QStringLiteral("--device"), stalledBus.terminalPath() }));
    QVERIFY2(startSeat(seat, bridge->listeningPort(), QStringLiteral("seat")), qPrintable(seat.log));
    QVERIFY2(startSeat(stalledSeat, stalledBridge->listeningPort(), QStringLiteral("stalled")),
        qPrintable(stalledSeat.log));
    QVERIFY2(startSeat(lostSeat, closedPort(), QStringLiteral("lost")), qPrintable(lostSeat.log));

    // Both buses scanned and every panel's value known; then one bus stops answering.
    for (Seat *scanned : { &seat, &stalledSeat }) {
        QVERIFY(QTest::qWaitFor(
            [&] {
                const Answer panels = exchange(
                    scanned->port(), request("GET", "/api/panels", scanned->port(), bearer(operatorToken)));
                const QJsonArray list = panels.body.value(u"panels").toArray();
                return list.size() == 2 && !list.at(0)[u"status"].isNull() && !list.at(1)[u"status"].isNull();
            },
            WaitMs));
    }
    ::kill(pid_t(stalledBus.process.processId()), SIGSTOP);

    const QByteArray login = R"({"name":"ann","password":"ann-secret"})";
    const Answer loggedIn = exchange(seat.port(),
        request("POST", "/api/login", seat.port(),
            "Origin: http://127.0.0.1:" + QByteArray::number(seat.port()) + "\r\n", login));
    QCOMPARE(loggedIn.status, 200);
    const QByteArray setCookie = loggedIn.header("Set-Cookie");
    cookie = setCookie.left(setCookie.indexOf(';'));
}

// A seat stopped while a command waits for its panel ends cleanly: the held answer is dropped.
void tst_WebApi::cleanupTestCase()
{
    QTcpSocket waiting;
    waiting.connectToHost(QHostAddress::LocalHost, stalledSeat.port());
    const qsizetype before = stalledSeat.log.count(QStringLiteral("deploy: set 0x10 to 9"));
    waiting.write(
        request("POST", "/api/panels/0x10", stalledSeat.port(), bearer(operatorToken), R"({"value":9})"));
    QVERIFY(QTest::qWaitFor(
        [&] { return stalledSeat.log.count(QStringLiteral("deploy: set 0x10 to 9")) > before; }, WaitMs));
    stalledSeat.process.terminate();
    QVERIFY(stalledSeat.process.waitForFinished(WaitMs));
    QCOMPARE(stalledSeat.process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(stalledSeat.process.exitCode() == 0,
        qPrintable(stalledSeat.log.mid(stalledSeat.log.indexOf(QStringLiteral("ERROR")), 2500)));
    ::kill(pid_t(stalledBus.process.processId()), SIGCONT);
}

// The document describes what the seat serves, no more and no less.
void tst_WebApi::documentDescribesEveryServedRoute()
{
    QFile document(QStringLiteral(ZEL_OPENAPI_DOCUMENT));
    QVERIFY(document.open(QIODevice::ReadOnly));
    const QSet<QString> documented = documentedRoutes(document.readAll());
    WebFront front(std::make_shared<const UserFile>(), {});
    const QStringList routes = front.routes();
    const QSet<QString> served(routes.cbegin(), routes.cend());
    QCOMPARE(served.size(), routes.size()); // no route added twice
    QVERIFY(documented.contains(QStringLiteral("POST /api/panels/{address}")));
    const QSet<QString> undocumented = served - documented;
    const QSet<QString> unserved = documented - served;
    QVERIFY2(undocumented.isEmpty(),
        qPrintable(QStringList(undocumented.cbegin(), undocumented.cend()).join(u", ")));
    QVERIFY2(unserved.isEmpty(), qPrintable(QStringList(unserved.cbegin(), unserved.cend()).join(u", ")));
}

void tst_WebApi::documentIsValidOpenApi()
{
    const QString validator = QStringLiteral(ZEL_OPENAPI_VALIDATOR_DIR);
    if (!QFile::exists(validator + QStringLiteral("/node_modules/@apidevtools/swagger-parser/package.json")))
        QSKIP(qPrintable(
            QStringLiteral("The OpenAPI validator is not in %1: run scripts/install-deps.").arg(validator)));
    QProcess node;
    node.start(QStringLiteral("node"),
        { QStringLiteral(ZEL_OPENAPI_SCRIPT), validator, QStringLiteral(ZEL_OPENAPI_DOCUMENT) });
    QVERIFY(node.waitForFinished(60000));
    QVERIFY2(node.exitStatus() == QProcess::NormalExit && node.exitCode() == 0,
        node.readAllStandardError().constData());
    // The validator reads the same routes as the test's reader.
    QFile document(QStringLiteral(ZEL_OPENAPI_DOCUMENT));
    QVERIFY(document.open(QIODevice::ReadOnly));
    const QStringList listed
        = QString::fromUtf8(node.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(QSet<QString>(listed.cbegin(), listed.cend()), documentedRoutes(document.readAll()));
}

void tst_WebApi::tokenIsPrintedOnceAndOnlyItsHashKept()
{
    // 32 random bytes, URL-safe base64 without padding.
    QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$"))
                 .match(QString::fromLatin1(operatorToken))
                 .hasMatch(),
        operatorToken.constData());
    QFile file(usersFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray contents = file.readAll();
    QVERIFY(!contents.contains(operatorToken));
    QVERIFY(contents.contains("deploy:operator:token-sha256$"
        + QCryptographicHash::hash(operatorToken, QCryptographicHash::Sha256).toHex() + '\n'));
    QVERIFY(contents.startsWith("ann:operator:scrypt$"));
    // A name is a user's or a token's, never both.
    for (const QStringList &taken : { QStringList { QStringLiteral("--add-token"), QStringLiteral("ann"),
                                          QStringLiteral("--role"), QStringLiteral("viewer") },
             QStringList { QStringLiteral("--add-token"), QStringLiteral("deploy"), QStringLiteral("--role"),
                 QStringLiteral("viewer") } }) {
        const Run refused = runZelweb(QStringList { QStringLiteral("--users"), usersFile } + taken);
        QCOMPARE(refused.exitCode, 2);
        QVERIFY(refused.out.isEmpty());
    }
    QCOMPARE(runZelweb({ QStringLiteral("--users"), usersFile, QStringLiteral("--add-user"),
                           QStringLiteral("deploy"), QStringLiteral("--role"), QStringLiteral("viewer") },
                 "a-password\n")
                 .exitCode,
        2);
    QFile after(usersFile);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), contents);
}

void tst_WebApi::everyRouteAnswers_data()
{
    QTest::addColumn<QString>("seatName"); // "bus", "stalled" (stops answering), "lost" (no bridge)
    QTest::addColumn<QString>("caller"); // operator, viewer, page, foreign page, nobody
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("field"); // of the answer, when 200
    QTest::addColumn<int>("value");

    const QString bus = QStringLiteral("bus");
    const QString op = QStringLiteral("operator");
    const QString none;
    QTest::newRow("panels") << bus << op << QByteArray("GET") << QByteArray("/api/panels") << QByteArray()
                            << 200 << QStringLiteral("panels") << 2;
    QTest::newRow("panels to a viewer")
        << bus << QStringLiteral("viewer") << QByteArray("GET") << QByteArray("/api/panels") << QByteArray()
        << 200 << QStringLiteral("panels") << 2;
    QTest::newRow("panels to the page")
        << bus << QStringLiteral("page") << QByteArray("GET") << QByteArray("/api/panels") << QByteArray()
        << 200 << QStringLiteral("panels") << 2;
    QTest::newRow("panels without login") << bus << QStringLiteral("nobody") << QByteArray("GET")
                                          << QByteArray("/api/panels") << QByteArray() << 401 << none << 0;
    QTest::newRow("panel by decimal") << bus << op << QByteArray("GET") << QByteArray("/api/panels/16")
                                      << QByteArray() << 200 << QStringLiteral("address") << 0x10;
    QTest::newRow("panel by hex") << bus << op << QByteArray("GET") << QByteArray("/api/panels/0x02")
                                  << QByteArray() << 200 << QStringLiteral("address") << 2;
    QTest::newRow("panel not in use") << bus << op << QByteArray("GET") << QByteArray("/api/panels/0x40")
                                      << QByteArray() << 404 << none << 0;
    QTest::newRow("address in words") << bus << op << QByteArray("GET") << QByteArray("/api/panels/two")
                                      << QByteArray() << 400 << none << 0;
    QTest::newRow("address beyond the bus") << bus << op << QByteArray("GET") << QByteArray("/api/panels/128")
                                            << QByteArray() << 400 << none << 0;
    QTest::newRow("set") << bus << op << QByteArray("POST") << QByteArray("/api/panels/2")
                         << QByteArray(R"({"value":3})") << 200 << QStringLiteral("value") << 3;
    QTest::newRow("set from the page")
        << bus << QStringLiteral("page") << QByteArray("POST") << QByteArray("/api/panels/0x02")
        << QByteArray(R"({"value":4})") << 200 << QStringLiteral("value") << 4;
    QTest::newRow("set from another site")
        << bus << QStringLiteral("foreign page") << QByteArray("POST") << QByteArray("/api/panels/2")
        << QByteArray(R"({"value":5})") << 403 << none << 0;
    QTest::newRow("set by a viewer") << bus << QStringLiteral("viewer") << QByteArray("POST")
                                     << QByteArray("/api/panels/2") << QByteArray(R"({"value":5})") << 403
                                     << none << 0;
    QTest::newRow("set without login")
        << bus << QStringLiteral("nobody") << QByteArray("POST") << QByteArray("/api/panels/2")
        << QByteArray(R"({"value":5})") << 401 << none << 0;
    QTest::newRow("set, bad JSON") << bus << op << QByteArray("POST") << QByteArray("/api/panels/2")
                                   << QByteArray(R"({value:5)") << 400 << none << 0;
    QTest::newRow("set, value in words") << bus << op << QByteArray("POST") << QByteArray("/api/panels/2")
                                         << QByteArray(R"({"value":"5"})") << 400 << none << 0;
    QTest::newRow("set, no value") << bus << op << QByteArray("POST") << QByteArray("/api/panels/2")
                                   << QByteArray() << 400 << none << 0;
    QTest::newRow("set, value beyond a byte")
        << bus << op << QByteArray("POST") << QByteArray("/api/panels/2") << QByteArray(R"({"value":300})")
        << 422 << none << 0;
    QTest::newRow("set, value the router lacks")
        << bus << op << QByteArray("POST") << QByteArray("/api/panels/2") << QByteArray(R"({"value":9})")
        << 422 << none << 0;
    QTest::newRow("set a panel not in use")
        << bus << op << QByteArray("POST") << QByteArray("/api/panels/0x40") << QByteArray(R"({"value":1})")
        << 422 << none << 0;
    QTest::newRow("set the tuner") << bus << op << QByteArray("POST") << QByteArray("/api/panels/0x10")
                                   << QByteArray(R"({"value":200})") << 200 << QStringLiteral("value") << 200;
    QTest::newRow("preset not set") << bus << op << QByteArray("POST")
                                    << QByteArray("/api/panels/0x10/preset") << QByteArray(R"({"preset":12})")
                                    << 422 << none << 0;
    QTest::newRow("preset of a router")
        << bus << op << QByteArray("POST") << QByteArray("/api/panels/2/preset")
        << QByteArray(R"({"preset":1})") << 422 << none << 0;
    QTest::newRow("preset 49") << bus << op << QByteArray("POST") << QByteArray("/api/panels/0x10/preset")
                               << QByteArray(R"({"preset":49})") << 422 << none << 0;
    QTest::newRow("replay, button not in use")
        << bus << op << QByteArray("POST") << QByteArray("/api/buttons/0/replay") << QByteArray() << 422
        << none << 0;
    QTest::newRow("replay, button 20")
        << bus << op << QByteArray("POST") << QByteArray("/api/buttons/20/replay") << QByteArray() << 422
        << none << 0;
    QTest::newRow("replay, button in words")
        << bus << op << QByteArray("POST") << QByteArray("/api/buttons/first/replay") << QByteArray() << 400
        << none << 0;
    QTest::newRow("replay by a viewer")
        << bus << QStringLiteral("viewer") << QByteArray("POST") << QByteArray("/api/buttons/0/replay")
        << QByteArray() << 403 << none << 0;
    QTest::newRow("unknown route") << bus << op << QByteArray("GET") << QByteArray("/api/nothing")
                                   << QByteArray() << 404 << none << 0;
    QTest::newRow("unknown method") << bus << op << QByteArray("PUT") << QByteArray("/api/panels/2")
                                    << QByteArray() << 404 << none << 0;
    QTest::newRow("scan") << bus << op << QByteArray("POST") << QByteArray("/api/scan") << QByteArray() << 200
                          << QStringLiteral("panels") << 2;
    QTest::newRow("panel stopped answering")
        << QStringLiteral("stalled") << op << QByteArray("POST") << QByteArray("/api/panels/2")
        << QByteArray(R"({"value":6})") << 504 << none << 0;
    QTest::newRow("set, bridge lost")
        << QStringLiteral("lost") << op << QByteArray("POST") << QByteArray("/api/panels/2")
        << QByteArray(R"({"value":6})") << 503 << none << 0;
    QTest::newRow("scan, bridge lost") << QStringLiteral("lost") << op << QByteArray("POST")
                                       << QByteArray("/api/scan") << QByteArray() << 503 << none << 0;
    QTest::newRow("panels, bridge lost")
        << QStringLiteral("lost") << op << QByteArray("GET") << QByteArray("/api/panels") << QByteArray()
        << 200 << QStringLiteral("panels") << 0;
}

void tst_WebApi::everyRouteAnswers()
{
    QFETCH(QString, seatName);
    QFETCH(QString, caller);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, field);
    QFETCH(int, value);

    Seat &asked = seatNamed(seatName);
    const QByteArray origin = "Origin: http://127.0.0.1:" + QByteArray::number(asked.port()) + "\r\n";
    QByteArray headers;
    if (caller == u"operator")
        headers = bearer(operatorToken);
    else if (caller == u"viewer")
        headers = bearer(viewerToken);
    else if (caller == u"page")
        headers = "Cookie: " + cookie + "\r\n" + origin;
    else if (caller == u"foreign page")
        headers = "Cookie: " + cookie + "\r\nOrigin: http://elsewhere.example\r\n";
    const Answer answer = exchange(asked.port(), request(method, path, asked.port(), headers, body));
    QVERIFY2(answer.status == status,
        qPrintable(QStringLiteral("%1: %2")
                       .arg(answer.status)
                       .arg(QString::fromUtf8(QJsonDocument(answer.body).toJson()))));
    if (status != 200) {
        QVERIFY2(!answer.body.value(u"error").toString().isEmpty(), answer.head.constData());
        return;
    }
    QVERIFY(answer.header("Set-Cookie").isEmpty());
    if (field == u"panels")
        QCOMPARE(answer.body.value(field).toArray().size(), value);
    else
        QCOMPARE(answer.body.value(field).toInt(-1), value);
}

// A wrong token is a failed login of its address: from the third, the address is refused whatever
// it sends, while another address's token still works.
void tst_WebApi::wrongTokenCountsAsFailedLogin()
{
    const QHostAddress guesser = loopback(9);
    const QByteArray panels = request("GET", "/api/panels", seat.port(), bearer("not-" + operatorToken));
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Answer refused = exchange(seat.port(), panels, guesser);
        QCOMPARE(refused.status, 401);
        QVERIFY(refused.header("WWW-Authenticate").startsWith("Bearer"));
    }
    const Answer throttled
        = exchange(seat.port(), request("GET", "/api/panels", seat.port(), bearer(operatorToken)), guesser);
    QCOMPARE(throttled.status, 429);
    QVERIFY(throttled.header("Retry-After").toInt() >= 1);
    QCOMPARE(
        exchange(seat.port(), request("GET", "/api/panels", seat.port(), bearer(operatorToken))).status, 200);
    QVERIFY(seat.waitForLog(QStringLiteral("failed login with a token from 127.0.0.9")));
    QVERIFY(!seat.log.contains(QString::fromLatin1(operatorToken)));
}

void tst_WebApi::removedTokenStopsAtHangup()
{
    const QByteArray token = addToken(QStringLiteral("retired"), QStringLiteral("operator"));
    QVERIFY(!token.isEmpty());
    const QByteArray panels = request("GET", "/api/panels", seat.port(), bearer(token));
    const auto hangUp = [&](int tokens) {
        const qsizetype before = seat.log.size();
        ::kill(pid_t(seat.process.processId()), SIGHUP);
        return QTest::qWaitFor(
            [&] { return seat.log.mid(before).contains(QStringLiteral("; %1 tokens").arg(tokens)); }, WaitMs);
    };
    QVERIFY(hangUp(3));
    QCOMPARE(exchange(seat.port(), panels, loopback(11)).status, 200);

    const Run removed = runZelweb(
        { QStringLiteral("--users"), usersFile, QStringLiteral("--remove"), QStringLiteral("retired") });
    QCOMPARE(removed.exitCode, 0);
    const Run again = runZelweb(
        { QStringLiteral("--users"), usersFile, QStringLiteral("--remove"), QStringLiteral("retired") });
    QCOMPARE(again.exitCode, 2);
    // Still taken until the seat reads its users file again.
    QCOMPARE(exchange(seat.port(), panels, loopback(11)).status, 200);
    QVERIFY(hangUp(2));
    QCOMPARE(exchange(seat.port(), panels, loopback(11)).status, 401);
    QCOMPARE(
        exchange(seat.port(), request("GET", "/api/panels", seat.port(), bearer(operatorToken)), loopback(11))
            .status,
        200);
}

void tst_WebApi::badAuthorizationIsRefused_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<int>("status");

    QTest::newRow("empty") << QByteArray("/api/panels") << QByteArray("Authorization: \r\n") << 401;
    QTest::newRow("scheme alone") << QByteArray("/api/panels") << QByteArray("Authorization: Bearer\r\n")
                                  << 401;
    QTest::newRow("basic") << QByteArray("/api/panels")
                           << QByteArray("Authorization: Basic YW5uOmFubi1zZWNyZXQ=\r\n") << 401;
    QTest::newRow("huge") << QByteArray("/api/panels")
                          << "Authorization: Bearer " + QByteArray(60000, 'A') + "\r\n"
                          << 401;
    QTest::newRow("binary") << QByteArray("/api/panels")
                            << QByteArray("Authorization: Bearer \x01\x7f\xfe\xff\x1b[2J\r\n") << 401;
    QTest::newRow("twice") << QByteArray("/api/panels")
                           << QByteArray("Authorization: Bearer x\r\nAuthorization: Bearer y\r\n") << 401;
    // A token is no login of the page, the session or the WebSocket's path.
    QTest::newRow("token on the session") << QByteArray("/api/session") << QByteArray() << 401;
    QTest::newRow("token on the page") << QByteArray("/") << QByteArray() << 200;
}

void tst_WebApi::badAuthorizationIsRefused()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, authorization);
    QFETCH(int, status);

    const QByteArray headers = authorization.isEmpty() ? bearer(operatorToken) : authorization;
    const Answer answer
        = exchange(seat.port(), request("GET", path, seat.port(), headers), loopback(++nextAddress));
    QCOMPARE(answer.status, status);
    QVERIFY(answer.header("Set-Cookie").isEmpty());
    QCOMPARE(
        exchange(seat.port(), request("GET", "/api/panels", seat.port(), bearer(operatorToken))).status, 200);
}

// One address's commands waiting at once are bounded, and a script that goes away while its
// command waits gives its place up: nothing is written to its connection, and the seat answers on.
void tst_WebApi::cutConnectionsGiveTheirPlacesUp()
{
    const QHostAddress script = loopback(12);
    const QByteArray scan = request("POST", "/api/scan", stalledSeat.port(), bearer(operatorToken));
    const QByteArray panels = request("GET", "/api/panels", stalledSeat.port(), bearer(viewerToken));
    std::vector<std::unique_ptr<QTcpSocket>> waiting;
    const auto scansLogged = [this] { return stalledSeat.log.count(QStringLiteral("deploy: scan")); };
    const qsizetype before = scansLogged();
    for (int at = 0; at < WebFront::MaxApiWaitingPerAddress; ++at) {
        auto &socket = waiting.emplace_back(std::make_unique<QTcpSocket>());
        QVERIFY(socket->bind(script));
        socket->connectToHost(QHostAddress::LocalHost, stalledSeat.port());
        socket->write(scan);
        QVERIFY(QTest::qWaitFor([&] { return scansLogged() == before + at + 1; }, WaitMs));
    }
    const Answer full = exchange(stalledSeat.port(), panels, script);
    QCOMPARE(full.status, 429);
    QCOMPARE(exchange(stalledSeat.port(), panels, loopback(13)).status, 200);
    for (auto &socket : waiting)
        socket->abort();
    QVERIFY(
        QTest::qWaitFor([&] { return exchange(stalledSeat.port(), panels, script).status == 200; }, WaitMs));
    QCOMPARE(stalledSeat.process.state(), QProcess::Running);
}

QTEST_MAIN(tst_WebApi)
#include "tst_webapi.moc"
