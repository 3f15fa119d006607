#include "web/webfront.h"

#include "common/logescape.h"
#include "common/plainaddress.h"
#include "web/userfile.h"

#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QWebSocket>

#include <unistd.h>

using StatusCode = QHttpServerResponder::StatusCode;

namespace {

// A connection still speaking HTTP may send this much before it is cut off: a page load and a
// login are a few KiB, and Qt HttpServer keeps a request's body whole in memory.
constexpr qint64 MaxHttpBytesPerConnection = 256 * 1024;
// A connection not upgraded to a WebSocket lives this long (a TLS handshake included).
constexpr int HttpConnectionLifetimeMs = 30'000;
// Every TCP connection of the page, WebSockets included.
constexpr int MaxConnections = 300;

QHttpServerResponse jsonResponse(const QJsonObject &object, StatusCode status = StatusCode::Ok)
{
    return QHttpServerResponse(
        QByteArrayLiteral("application/json"), QJsonDocument(object).toJson(QJsonDocument::Compact), status);
}

QHttpServerResponse errorResponse(const QString &error, StatusCode status)
{
    return jsonResponse({ { QStringLiteral("error"), error } }, status);
}

QByteArray headerOf(const QList<QPair<QByteArray, QByteArray>> &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QByteArray cookieValue(const QByteArray &cookieHeader, const QByteArray &name)
{
    for (const QByteArray &part : cookieHeader.split(';')) {
        const QByteArray cookie = part.trimmed();
        if (cookie.startsWith(name + '='))
            return cookie.mid(name.size() + 1);
    }
    return {};
}

// What every answer of the page carries: nothing cached, nothing sniffed or framed, and only the
// page's own script, style and WebSocket.
QHttpServerResponse &withPageHeaders(QHttpServerResponse &response)
{
    response.setHeader("Cache-Control", "no-store");
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("X-Frame-Options", "DENY");
    response.setHeader("Referrer-Policy", "no-referrer");
    response.setHeader("Content-Security-Policy",
        "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' "
        "data:; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
    return response;
}

// Where a refused or odd request came from, for the log.
QString peerText(const QHostAddress &address)
{
    return plainAddress(address).toString();
}

// Watches one TCP connection while it speaks HTTP: its bytes and its lifetime are bounded. Once it
// has become a WebSocket, the WebSocket's own limits hold instead.
class HttpConnectionGuard : public QObject {
public:
    explicit HttpConnectionGuard(QTcpSocket *socket)
        : QObject(socket)
        , socket_(socket)
    {
        // Connected before Qt HttpServer connects its own reader: the bytes are counted before it
        // takes them.
        connect(socket, &QIODevice::readyRead, this, &HttpConnectionGuard::count);
        lifetime_.setSingleShot(true);
        connect(&lifetime_, &QTimer::timeout, this, [this] { socket_->abort(); });
        lifetime_.start(HttpConnectionLifetimeMs);
    }

    QTcpSocket *socket() const { return socket_; }
    void upgraded()
    {
        upgraded_ = true;
        lifetime_.stop();
    }

private:
    void count()
    {
        if (upgraded_)
            return;
        seen_ += socket_->bytesAvailable();
        if (seen_ > MaxHttpBytesPerConnection)
            socket_->abort();
    }

    QTcpSocket *socket_;
    QTimer lifetime_;
    qint64 seen_ = 0;
    bool upgraded_ = false;
};

} // namespace

// The listening socket of the page: a bounded number of connections, each with its guard, and
// TLS on every connection when the page is served over HTTPS.
class WebListener : public QTcpServer {
public:
    WebListener(std::optional<QSslConfiguration> https, QObject *parent)
        : QTcpServer(parent)
        , https_(std::move(https))
    {
    }

    // The connection a WebSocket came from is one no longer.
    void markUpgraded(const QWebSocket &webSocket)
    {
        for (HttpConnectionGuard *guard : std::as_const(guards_)) {
            if (guard->socket()->peerPort() == webSocket.peerPort()
                && guard->socket()->peerAddress() == webSocket.peerAddress())
                guard->upgraded();
        }
    }
    bool refusedSinceLastAsked() { return std::exchange(refused_, false); }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (guards_.size() >= MaxConnections) {
            ::close(int(descriptor));
            refused_ = true;
            return;
        }
        QTcpSocket *socket = https_ ? new QSslSocket(this) : new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        auto *guard = new HttpConnectionGuard(socket);
        guards_.append(guard);
        connect(guard, &QObject::destroyed, this, [this, guard] { guards_.removeOne(guard); });
        if (https_) {
            auto *tls = static_cast<QSslSocket *>(socket);
            tls->setSslConfiguration(*https_);
            tls->startServerEncryption();
        }
        addPendingConnection(socket);
    }

private:
    std::optional<QSslConfiguration> https_;
    QList<HttpConnectionGuard *> guards_;
    bool refused_ = false;
};

WebFront::WebFront(const UserFile &users, const Options &options, QObject *parent)
    : QObject(parent)
    , users_(users)
    , options_(options)
    , server_(std::make_unique<QHttpServer>())
    , sessions_(options.idleMilliseconds)
    , passwordChecker_(users)
{
    clock_.start();
    connect(&passwordChecker_, &PasswordChecker::checked, this, &WebFront::passwordChecked);
    addRoutes();
    connect(server_.get(), &QHttpServer::newWebSocketConnection, this, &WebFront::takeWebSockets);
    expiry_.setInterval(1000);
    connect(&expiry_, &QTimer::timeout, this, &WebFront::expireSessions);
    expiry_.start();
}

WebFront::~WebFront() = default;

bool WebFront::listen(QString *errorString)
{
    listener_ = new WebListener(options_.https, server_.get());
    if (!listener_->listen(options_.address, options_.port)) {
        *errorString = QStringLiteral("cannot listen on %1 port %2: %3")
                           .arg(options_.address.toString())
                           .arg(options_.port)
                           .arg(listener_->errorString());
        return false;
    }
    server_->bind(listener_);
    return true;
}

QUrl WebFront::pageUrl() const
{
    QUrl url;
    url.setScheme(options_.https ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(options_.address.toString());
    url.setPort(listener_ ? listener_->serverPort() : options_.port);
    url.setPath(QStringLiteral("/"));
    return url;
}

bool WebFront::useSession(const QByteArray &token)
{
    return sessions_.use(token, now()).has_value();
}

void WebFront::addRoutes()
{
    using Method = QHttpServerRequest::Method;
    server_->route(QStringLiteral("/"), Method::Get,
        [this] { return pageFile(QStringLiteral(":/page/index.html"), "text/html; charset=utf-8"); });
    server_->route(QStringLiteral("/app.js"), Method::Get,
        [this] { return pageFile(QStringLiteral(":/page/app.js"), "text/javascript; charset=utf-8"); });
    server_->route(QStringLiteral("/style.css"), Method::Get,
        [this] { return pageFile(QStringLiteral(":/page/style.css"), "text/css; charset=utf-8"); });
    server_->route(QStringLiteral("/api/session"), Method::Get,
        [this](const QHttpServerRequest &request) { return sessionOf(request); });
    server_->route(QStringLiteral("/api/login"), Method::Post,
        [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            login(request, std::move(responder));
        });
    server_->route(QStringLiteral("/api/logout"), Method::Post,
        [this](const QHttpServerRequest &request) { return logout(request); });
    // Qt HttpServer 6.4 upgrades only a request that a route has taken without answering it; the
    // WebSocket's checks follow in admit(). A plain request for it gets an answer.
    server_->route(QStringLiteral("/ws"), Method::Get,
        [](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
                return;
            responder.write(QByteArrayLiteral("{\"error\":\"This is a WebSocket.\"}"),
                { { "Content-Type", "application/json" }, { "Cache-Control", "no-store" } },
                StatusCode::BadRequest);
        });
    server_->setMissingHandler([](const QHttpServerRequest &, QHttpServerResponder &&responder) {
        responder.write(QByteArrayLiteral("{\"error\":\"Not found.\"}"),
            { { "Content-Type", "application/json" }, { "Cache-Control", "no-store" },
                { "X-Content-Type-Options", "nosniff" } },
            StatusCode::NotFound);
    });
    server_->afterRequest(
        [](QHttpServerResponse &&response) { return std::move(withPageHeaders(response)); });
}

QHttpServerResponse WebFront::pageFile(const QString &resource, const QByteArray &mimeType) const
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        return errorResponse(QStringLiteral("Not found."), StatusCode::NotFound);
    return QHttpServerResponse(mimeType, file.readAll());
}

QByteArray WebFront::expectedOrigin(const QByteArray &host) const
{
    return (options_.https ? QByteArrayLiteral("https://") : QByteArrayLiteral("http://")) + host;
}

// A POST must come from the page itself: its Origin, when the browser sends one, is the page's,
// and its body is a small JSON text (a type that a form of another site cannot send).
QString WebFront::postRefusal(const QHttpServerRequest &request) const
{
    const auto headers = request.headers();
    const QByteArray origin = headerOf(headers, "Origin");
    if (!origin.isEmpty() && origin != expectedOrigin(headerOf(headers, "Host")))
        return QStringLiteral("The request did not come from this page.");
    if (!headerOf(headers, "Content-Type").startsWith("application/json"))
        return QStringLiteral("The request must be JSON.");
    return {};
}

std::optional<LoginSessions::Session> WebFront::sessionFor(
    const QHttpServerRequest &request, QByteArray *token)
{
    *token = cookieValue(headerOf(request.headers(), "Cookie"), CookieName);
    if (token->isEmpty())
        return std::nullopt;
    return sessions_.use(*token, now());
}

QHttpServerResponse WebFront::sessionOf(const QHttpServerRequest &request)
{
    QByteArray token;
    const auto session = sessionFor(request, &token);
    if (!session)
        return errorResponse(QStringLiteral("Not logged in."), StatusCode::Unauthorized);
    return jsonResponse(
        { { QStringLiteral("user"), session->user }, { QStringLiteral("role"), roleName(session->role) } });
}

// The password is checked on the checker's thread, so that no login holds up the pages' updates;
// the answer is written on the event loop. One check at a time per address, and a bounded number
// in all.
void WebFront::login(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    if (request.body().size() > MaxBodyBytes)
        return answer(std::move(responder),
            errorResponse(QStringLiteral("The request is too large."), StatusCode::PayloadTooLarge));
    if (const QString refusal = postRefusal(request); !refusal.isEmpty())
        return answer(std::move(responder), errorResponse(refusal, StatusCode::Forbidden));
    const QHostAddress peer = request.remoteAddress();
    const QString peerKey = peerText(peer);
    if (const qint64 wait = throttle_.refusedFor(peer, now()); wait > 0) {
        const qint64 seconds = (wait + 999) / 1000;
        QHttpServerResponse response = errorResponse(
            QStringLiteral("Too many failed logins from this address: try again in %1 s.").arg(seconds),
            StatusCode::TooManyRequests);
        response.setHeader("Retry-After", QByteArray::number(seconds));
        return answer(std::move(responder), std::move(response));
    }
    for (const auto &[id, pending] : pendingLogins_) {
        if (pending.peerKey == peerKey) {
            return answer(std::move(responder),
                errorResponse(
                    QStringLiteral("A login from this address is being checked: try again in a moment."),
                    StatusCode::TooManyRequests));
        }
    }
    if (pendingLogins_.size() >= MaxLoginChecks) {
        return answer(std::move(responder),
            errorResponse(QStringLiteral("Too many logins at once: try again in a moment."),
                StatusCode::ServiceUnavailable));
    }
    const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
    const QString name = body.value(u"name").toString();
    const QString password = body.value(u"password").toString();
    if (name.size() > 64 || password.size() > UserFile::MaxPasswordLength)
        return answer(std::move(responder), loginChecked(peer, name, std::nullopt));

    const quint64 id = ++lastLoginId_;
    pendingLogins_.emplace(id,
        PendingLogin { std::make_unique<QHttpServerResponder>(std::move(responder)), peer, peerKey, name });
    passwordChecker_.check(id, name, password);
}

void WebFront::passwordChecked(quint64 id, std::optional<WebRole> role)
{
    const auto found = pendingLogins_.find(id);
    if (found == pendingLogins_.end())
        return;
    PendingLogin pending = std::move(found->second);
    pendingLogins_.erase(found);
    answer(std::move(*pending.responder), loginChecked(pending.peer, pending.name, role));
}

void WebFront::answer(QHttpServerResponder &&responder, QHttpServerResponse &&response)
{
    withPageHeaders(response).write(std::move(responder));
}

QHttpServerResponse WebFront::loginChecked(
    const QHostAddress &peer, const QString &name, std::optional<WebRole> role)
{
    if (!role) {
        throttle_.failed(peer, now());
        Q_EMIT logEntry(QStringLiteral("failed login as \"%1\" from %2")
                            .arg(escapedForLog(QStringView(name).left(64)), peerText(peer)),
            true);
        return errorResponse(QStringLiteral("Wrong name or password."), StatusCode::Unauthorized);
    }
    throttle_.succeeded(peer);
    const std::optional<QByteArray> token = sessions_.open(name, *role, now());
    if (!token)
        return errorResponse(
            QStringLiteral("Too many sessions are open: try again later."), StatusCode::ServiceUnavailable);
    Q_EMIT logEntry(
        QStringLiteral("%1 (%2) logged in from %3").arg(name, roleName(*role), peerText(peer)), false);
    QHttpServerResponse response
        = jsonResponse({ { QStringLiteral("user"), name }, { QStringLiteral("role"), roleName(*role) } });
    response.setHeader("Set-Cookie",
        CookieName + '=' + *token + "; Path=/; HttpOnly; SameSite=Strict"
            + (options_.https ? "; Secure" : ""));
    return response;
}

QHttpServerResponse WebFront::logout(const QHttpServerRequest &request)
{
    if (const QString refusal = postRefusal(request); !refusal.isEmpty())
        return errorResponse(refusal, StatusCode::Forbidden);
    QByteArray token;
    if (const auto session = sessionFor(request, &token)) {
        sessions_.close(token);
        Q_EMIT logEntry(QStringLiteral("%1 logged out").arg(session->user), false);
        Q_EMIT sessionEnded(token);
    }
    QHttpServerResponse response = jsonResponse({});
    response.setHeader("Set-Cookie",
        CookieName + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" + (options_.https ? "; Secure" : ""));
    return response;
}

void WebFront::takeWebSockets()
{
    while (server_->hasPendingWebSocketConnections())
        admit(server_->nextPendingWebSocketConnection());
    if (listener_ && listener_->refusedSinceLastAsked())
        Q_EMIT logEntry(QStringLiteral("too many connections: new ones are refused"), true);
}

// Every upgrade is accepted by Qt HttpServer itself; the door is here, before anything is sent.
void WebFront::admit(std::unique_ptr<QWebSocket> socket)
{
    if (!socket)
        return;
    if (listener_)
        listener_->markUpgraded(*socket);
    const QNetworkRequest request = socket->request();
    const QString peer = peerText(socket->peerAddress());
    QWebSocket *webSocket = socket.release();
    const auto refuse = [webSocket](int code, const QString &reason) {
        webSocket->close(QWebSocketProtocol::CloseCode(code), reason);
        webSocket->deleteLater();
    };
    if (request.url().path() != u"/ws")
        return refuse(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("No such WebSocket."));
    if (webSocket->origin().toUtf8() != expectedOrigin(request.rawHeader("Host"))) {
        Q_EMIT logEntry(QStringLiteral("WebSocket from %1 refused: origin \"%2\" is not the page's")
                            .arg(peer, escapedForLog(QStringView(webSocket->origin()).left(100))),
            true);
        return refuse(ClosedForeignOrigin, QStringLiteral("Not this page's origin."));
    }
    const QByteArray token = cookieValue(request.rawHeader("Cookie"), CookieName);
    const auto session = token.isEmpty() ? std::nullopt : sessions_.use(token, now());
    if (!session)
        return refuse(ClosedNoSession, QStringLiteral("Not logged in."));
    Q_EMIT browserArrived(webSocket, token, session->user, session->role);
}

void WebFront::expireSessions()
{
    for (const QByteArray &token : sessions_.expire(now()))
        Q_EMIT sessionEnded(token);
}
