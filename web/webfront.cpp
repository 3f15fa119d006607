#include "web/webfront.h"

#include "common/logescape.h"
#include "common/plainaddress.h"
#include "common/prometheustext.h"
#include "web/userfile.h"

#include <QFile>
#include <QHostInfo>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QWebSocket>

#include <functional>

using StatusCode = QHttpServerResponder::StatusCode;

namespace {

// A connection still speaking HTTP may send this much before it is cut off: a page load and a
// login are a few KiB, and Qt HttpServer keeps a request's body whole in memory.
constexpr qint64 MaxHttpBytesPerConnection = 256 * 1024;
// A connection not upgraded to a WebSocket lives this long (a TLS handshake included), and when
// the page is crowded, the shorter time.
constexpr int HttpConnectionLifetimeMs = 30'000;
constexpr int CrowdedLifetimeMs = 5'000;
// The kernel's send buffer of a page's WebSocket.
constexpr int WebSocketSendBufferBytes = 64 * 1024;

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

QByteArrayView methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    default:
        return "OTHER";
    }
}

// The token of an "Authorization: Bearer TOKEN" header; empty for any other header.
QByteArray bearerToken(const QByteArray &authorization)
{
    static const QByteArray scheme = QByteArrayLiteral("bearer ");
    if (authorization.size() <= scheme.size() || authorization.left(scheme.size()).toLower() != scheme)
        return {};
    return authorization.mid(scheme.size()).trimmed();
}

// Where a refused or odd request came from, for the log.
QString peerText(const QHostAddress &address)
{
    return plainAddress(address).toString();
}

QHttpServerResponse refusal(const QString &error, StatusCode status, int retryAfterSeconds = 0)
{
    QHttpServerResponse response = errorResponse(error, status);
    if (retryAfterSeconds > 0)
        response.setHeader("Retry-After", QByteArray::number(retryAfterSeconds));
    return response;
}

// A socket is cut from outside its own signals' handlers: Qt HttpServer may be about to read it in
// the same emission, and reading a closed socket writes warnings.
void cutLater(QTcpSocket *socket)
{
    QTimer::singleShot(0, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

// Watches one TCP connection while it speaks HTTP: its bytes and its lifetime are bounded, and it
// carries one request (pipelined ones are dropped, and the connection closes after the answer, so
// answers never come out of order). Once it has become a WebSocket, the WebSocket's own limits
// hold instead.
class HttpConnectionGuard : public QObject {
public:
    HttpConnectionGuard(QTcpSocket *socket, QString peerKey, int lifetimeMs)
        : QObject(socket)
        , socket_(socket)
        , peerKey_(std::move(peerKey))
    {
        // Connected before Qt HttpServer connects its own reader: the bytes are counted before it
        // takes them.
        connect(socket, &QIODevice::readyRead, this, &HttpConnectionGuard::count);
        lifetime_.setSingleShot(true);
        connect(&lifetime_, &QTimer::timeout, this, [this] { cutLater(socket_); });
        lifetime_.start(lifetimeMs);
    }

    QTcpSocket *socket() const { return socket_; }
    const QString &peerKey() const { return peerKey_; }
    bool isUpgraded() const { return upgraded_; }
    bool isCut() const { return cut_; }
    void upgraded()
    {
        upgraded_ = true;
        lifetime_.stop();
        // A page's updates are small and the seat keeps what a slow page has not read itself, as
        // the newest state of each panel: the kernel need not hold megabytes for each page.
        socket_->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, WebSocketSendBufferBytes);
    }
    // True for the connection's first request only.
    bool takeRequest() { return requests_++ == 0; }
    // Makes room for a newer connection.
    void giveWay()
    {
        cut_ = true;
        cutLater(socket_);
    }

private:
    void count()
    {
        if (upgraded_ || cut_)
            return;
        seen_ += socket_->bytesAvailable();
        if (seen_ > MaxHttpBytesPerConnection) {
            cut_ = true;
            cutLater(socket_);
        }
    }

    QTcpSocket *socket_;
    QString peerKey_;
    QTimer lifetime_;
    qint64 seen_ = 0;
    int requests_ = 0;
    bool upgraded_ = false;
    bool cut_ = false;
};

} // namespace

// The listening socket of the page: a bounded number of connections, each with its guard, and
// TLS on every connection when the page is served over HTTPS. No address takes the others'
// room: one address holds at most MaxWaitingPerAddress connections that have not become
// WebSockets, its oldest giving way to its newest, and when the table is full the oldest such
// connection of the address holding the most gives way.
class WebListener : public QTcpServer {
public:
    WebListener(
        std::optional<QSslConfiguration> https, std::function<void(const QString &)> refused, QObject *parent)
        : QTcpServer(parent)
        , https_(std::move(https))
        , refused_(std::move(refused))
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
    HttpConnectionGuard *guardOf(const QTcpSocket *socket) const
    {
        for (HttpConnectionGuard *guard : guards_) {
            if (guard->socket() == socket)
                return guard;
        }
        return nullptr;
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        QTcpSocket *socket = https_ ? new QSslSocket(this) : new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        const QString peerKey = peerText(socket->peerAddress());
        if (!makeRoomFor(peerKey)) {
            refused_(peerKey);
            delete socket;
            return;
        }
        int waiting = 0;
        for (const HttpConnectionGuard *guard : std::as_const(guards_))
            waiting += guard->isUpgraded() || guard->isCut() ? 0 : 1;
        auto *guard = new HttpConnectionGuard(
            socket, peerKey, waiting >= CrowdedWaiting ? CrowdedLifetimeMs : HttpConnectionLifetimeMs);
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
    // From this many connections waiting in all, new ones get the shorter lifetime.
    static constexpr int CrowdedWaiting = 100;

    // Whether a connection from `peerKey` may come in, after the oldest waiting connection of its
    // own address, or of the crowding one, has given way.
    bool makeRoomFor(const QString &peerKey)
    {
        QHash<QString, QList<HttpConnectionGuard *>> waitingOf;
        qsizetype live = 0;
        for (HttpConnectionGuard *guard : std::as_const(guards_)) {
            if (guard->isCut())
                continue;
            ++live;
            if (!guard->isUpgraded())
                waitingOf[guard->peerKey()].append(guard); // oldest first
        }
        if (const auto own = waitingOf.constFind(peerKey);
            own != waitingOf.cend() && own->size() >= WebFront::MaxWaitingPerAddress) {
            own->constFirst()->giveWay();
            refused_(peerKey);
            return true;
        }
        if (live < WebFront::MaxConnections)
            return true;
        const QList<HttpConnectionGuard *> *crowding = nullptr;
        for (const QList<HttpConnectionGuard *> &waiting : std::as_const(waitingOf)) {
            if (!crowding || waiting.size() > crowding->size())
                crowding = &waiting;
        }
        if (!crowding)
            return false;
        crowding->constFirst()->giveWay();
        refused_(crowding->constFirst()->peerKey());
        return true;
    }

    std::optional<QSslConfiguration> https_;
    std::function<void(const QString &)> refused_;
    QList<HttpConnectionGuard *> guards_;
};

WebFront::WebFront(std::shared_ptr<const UserFile> users, const Options &options, QObject *parent)
    : QObject(parent)
    , options_(options)
    , users_(users)
    , server_(std::make_unique<QHttpServer>())
    , sessions_(options.idleMilliseconds)
    , passwordChecker_(std::move(users))
{
    clock_.start();
    for (const QString &name :
        { QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("[::1]") })
        servedHosts_.insert(name);
    const auto addressName = [](const QHostAddress &address) {
        return address.protocol() == QAbstractSocket::IPv6Protocol
            ? u'[' + address.toString().toLower() + u']'
            : address.toString();
    };
    servedHosts_.insert(addressName(options_.address));
    if (options_.address == QHostAddress::Any || options_.address == QHostAddress::AnyIPv4
        || options_.address == QHostAddress::AnyIPv6) {
        for (const QHostAddress &address : QNetworkInterface::allAddresses())
            servedHosts_.insert(addressName(QHostAddress(address.toString().section(u'%', 0, 0))));
    }
    const QString machine = QHostInfo::localHostName().toLower();
    if (!machine.isEmpty()) {
        servedHosts_.insert(machine);
        if (const QString domain = QHostInfo::localDomainName().toLower(); !domain.isEmpty())
            servedHosts_.insert(machine + u'.' + domain);
    }
    for (const QString &name : std::as_const(options_.serverNames))
        servedHosts_.insert(name.toLower());

    connect(&passwordChecker_, &PasswordChecker::checked, this, &WebFront::passwordChecked);
    addRoutes();
    addMonitoringRoutes();
    connect(server_.get(), &QHttpServer::newWebSocketConnection, this, &WebFront::takeWebSockets);
    expiry_.setInterval(1000);
    connect(&expiry_, &QTimer::timeout, this, &WebFront::expireSessions);
    expiry_.start();
}

// The server goes first, while the tables its sockets' handlers erase from still exist: a socket
// closed by its destruction tells it to them (a login or a one-shot command held at shutdown).
WebFront::~WebFront()
{
    pendingApiCalls_.clear();
    pendingLogins_.clear();
    server_.reset();
}

bool WebFront::listen(QString *errorString)
{
    listener_ = new WebListener(
        options_.https, [this](const QString &peer) { connectionRefused(peer); }, server_.get());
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

void WebFront::setUsers(std::shared_ptr<const UserFile> users)
{
    users_ = users;
    passwordChecker_.setUsers(users);
    const QList<QByteArray> ended
        = sessions_.closeUnless([&users](const QString &name) { return users->roleOf(name); });
    Q_EMIT logEntry(QStringLiteral("the users file was read again: %1 users; %2 sessions of users gone or "
                                   "changed ended; %3 tokens")
                        .arg(users->users().size())
                        .arg(ended.size())
                        .arg(users->tokens().size()),
        false);
    endSessions(ended);
}

QStringList WebFront::routes() const
{
    QStringList all = routes_;
    for (const ApiRouteEntry &entry : apiRoutes())
        all.append(QString::fromLatin1(entry.method) + u' ' + entry.path);
    return all;
}

// Every route but the one-shot commands' (which the missing handler dispatches by their own
// table) is added here, so that routes() lists what is served.
void WebFront::addRoute(QByteArrayView method, const QString &path, RouteHandler handler)
{
    using Method = QHttpServerRequest::Method;
    routes_.append(QString::fromLatin1(method) + u' ' + path);
    server_->route(path, method == "POST" ? Method::Post : Method::Get, std::move(handler));
}

void WebFront::addRoutes()
{
    // Every route answers through its responder, so that every answer passes answer(): the page's
    // headers, and the connection closed after it.
    const auto file = [this](const QString &resource, const QByteArray &mimeType) {
        return
            [this, resource, mimeType](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                if (admitRequest(request, responder))
                    answer(std::move(responder), pageFile(resource, mimeType));
            };
    };
    addRoute(
        "GET", QStringLiteral("/"), file(QStringLiteral(":/page/index.html"), "text/html; charset=utf-8"));
    addRoute("GET", QStringLiteral("/app.js"),
        file(QStringLiteral(":/page/app.js"), "text/javascript; charset=utf-8"));
    addRoute("GET", QStringLiteral("/style.css"),
        file(QStringLiteral(":/page/style.css"), "text/css; charset=utf-8"));
    addRoute("GET", QStringLiteral("/api/session"),
        [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            if (admitRequest(request, responder))
                answer(std::move(responder), sessionOf(request));
        });
    addRoute("POST", QStringLiteral("/api/login"),
        [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            if (admitRequest(request, responder))
                login(request, std::move(responder));
        });
    addRoute("POST", QStringLiteral("/api/logout"),
        [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            if (admitRequest(request, responder))
                answer(std::move(responder), logout(request));
        });
    // Qt HttpServer 6.4 upgrades a request for this path after the route has returned, whatever it
    // wrote: the WebSocket's checks, its Host's included, follow in admit(). A plain request for
    // it gets an answer.
    addRoute("GET", QStringLiteral("/ws"),
        [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
                return;
            if (admitRequest(request, responder))
                answer(std::move(responder),
                    errorResponse(QStringLiteral("This is a WebSocket."), StatusCode::BadRequest));
        });
    // The one-shot commands, by their own table; anything else is not found.
    server_->setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        if (!admitRequest(request, responder))
            return;
        const std::optional<ApiRouteMatch> match
            = matchApiRoute(methodName(request.method()), request.url().path());
        if (match)
            return apiRequest(request, *match, std::move(responder));
        answer(std::move(responder), errorResponse(QStringLiteral("Not found."), StatusCode::NotFound));
    });
}

// Every request passes here first: one per connection (a pipelined one is dropped unanswered, and
// the connection closes after the first answer), and only under a name this seat serves, so that a
// page of another site whose name was pointed at this address (DNS rebinding) reaches nothing.
bool WebFront::admitRequest(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    HttpConnectionGuard *guard = listener_ ? listener_->guardOf(responder.socket()) : nullptr;
    if (guard && !guard->takeRequest())
        return false;
    const QByteArray host = headerOf(request.headers(), "Host");
    if (servesHost(host))
        return true;
    noteRefusal(misdirectedLog_,
        QStringLiteral("Host \"%1\" from %2")
            .arg(escapedForLog(QString::fromLatin1(host.left(100))), peerText(request.remoteAddress())));
    answer(std::move(responder),
        errorResponse(
            QStringLiteral("This seat is not served under that name."), StatusCode::MisdirectedRequest));
    return false;
}

bool WebFront::servesHost(const QByteArray &host) const
{
    QByteArray name = host.trimmed().toLower();
    // The port, when given, is the one listened on.
    const qsizetype colon = name.lastIndexOf(':');
    if (colon >= 0 && colon > name.lastIndexOf(']')) {
        bool numeric = false;
        const uint port = name.mid(colon + 1).toUInt(&numeric);
        if (!numeric || !listener_ || port != listener_->serverPort())
            return false;
        name.truncate(colon);
    }
    return !name.isEmpty() && servedHosts_.contains(QString::fromLatin1(name));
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

// A token is taken on /api/ only, and only from the Authorization header: a page never sends one
// by itself, so it needs no Origin, and it opens no session. A wrong token is a failed login of its
// address, and an address refused for its failures is refused whatever it sends.
std::optional<WebFront::Caller> WebFront::callerOf(
    const QHttpServerRequest &request, std::optional<QHttpServerResponse> *refused)
{
    const QHostAddress peer = request.remoteAddress();
    const QByteArray authorization = headerOf(request.headers(), "Authorization");
    if (authorization.isEmpty()) {
        QByteArray token;
        if (const auto session = sessionFor(request, &token)) {
            if (request.method() == QHttpServerRequest::Method::Post) {
                if (const QString why = postRefusal(request); !why.isEmpty()) {
                    *refused = errorResponse(why, StatusCode::Forbidden);
                    return std::nullopt;
                }
            }
            return Caller { session->user, session->role, false };
        }
        *refused = refusal(QStringLiteral("Not logged in: log in, or send a token as \"Authorization: Bearer "
                                          "TOKEN\"."),
            StatusCode::Unauthorized);
        (*refused)->setHeader("WWW-Authenticate", "Bearer");
        return std::nullopt;
    }
    if (const qint64 wait = throttle_.refusedFor(peer, now()); wait > 0) {
        const qint64 seconds = (wait + 999) / 1000;
        *refused = refusal(
            QStringLiteral("Too many failed logins from this address: try again in %1 s.").arg(seconds),
            StatusCode::TooManyRequests, int(seconds));
        return std::nullopt;
    }
    const QByteArray token = bearerToken(authorization);
    const auto holder = users_->checkToken(token);
    if (!holder) {
        throttle_.failed(peer, now());
        Q_EMIT loginFailed();
        Q_EMIT logEntry(QStringLiteral("failed login with a token from %1").arg(peerText(peer)), true);
        *refused = refusal(QStringLiteral("The token is not one of this seat's."), StatusCode::Unauthorized);
        (*refused)->setHeader("WWW-Authenticate", "Bearer error=\"invalid_token\"");
        return std::nullopt;
    }
    throttle_.succeeded(peer);
    return Caller { holder->name, holder->role, true };
}

// A one-shot command: answered when the session has run it, if its connection is still there.
// Bounded per address and in all, so that one script cannot take the session's queue from the
// others; a connection that goes away gives its place up at once.
void WebFront::apiRequest(
    const QHttpServerRequest &request, const ApiRouteMatch &match, QHttpServerResponder &&responder)
{
    if (request.body().size() > MaxBodyBytes)
        return answer(std::move(responder),
            errorResponse(QStringLiteral("The request is too large."), StatusCode::PayloadTooLarge));
    std::optional<QHttpServerResponse> refused;
    const std::optional<Caller> caller = callerOf(request, &refused);
    if (!caller)
        return answer(std::move(responder), std::move(*refused));
    if (!api_)
        return answer(std::move(responder),
            refusal(QStringLiteral("The seat is starting: try again in a moment."),
                StatusCode::ServiceUnavailable, 1));
    const QString peerKey = peerText(request.remoteAddress());
    int fromPeer = 0;
    for (const auto &[id, pending] : pendingApiCalls_)
        fromPeer += pending.peerKey == peerKey ? 1 : 0;
    if (fromPeer >= MaxApiWaitingPerAddress) {
        noteRefusal(apiFullLog_, QStringLiteral("the first from %1").arg(peerKey));
        return answer(std::move(responder),
            refusal(
                QStringLiteral("%1 commands from this address are waiting already: try again in a moment.")
                    .arg(MaxApiWaitingPerAddress),
                StatusCode::TooManyRequests, 1));
    }
    if (pendingApiCalls_.size() >= size_t(MaxApiWaiting)) {
        noteRefusal(apiFullLog_, QStringLiteral("the first from %1").arg(peerKey));
        return answer(std::move(responder),
            refusal(QStringLiteral("Too many commands are waiting: try again in a moment."),
                StatusCode::ServiceUnavailable, 1));
    }
    const quint64 id = ++lastApiCallId_;
    QTcpSocket *socket = responder.socket();
    pendingApiCalls_.emplace(
        id, PendingApiCall { std::make_unique<QHttpServerResponder>(std::move(responder)), socket, peerKey });
    connect(socket, &QAbstractSocket::disconnected, this, [this, id] { pendingApiCalls_.erase(id); });
    api_->run({ match, request.body(), caller->user, caller->role }, socket,
        [this, id](const ApiAnswer &answered) { apiAnswered(id, answered); });
}

void WebFront::apiAnswered(quint64 id, const ApiAnswer &answered)
{
    const auto found = pendingApiCalls_.find(id);
    if (found == pendingApiCalls_.end())
        return;
    PendingApiCall pending = std::move(found->second);
    pendingApiCalls_.erase(found);
    if (!pending.socket || pending.socket->state() != QAbstractSocket::ConnectedState)
        return;
    QHttpServerResponse response = jsonResponse(answered.body, StatusCode(answered.status));
    if (answered.status == int(StatusCode::ServiceUnavailable))
        response.setHeader("Retry-After", "5");
    answer(std::move(*pending.responder), std::move(response));
}

// The password is checked on the checker's thread, so that no login holds up the pages' updates;
// the answer is written on the event loop, if its connection is still there. One check at a time
// per address, and a bounded number in all; an address without recent failures goes before those
// with, and takes the place of the newest of theirs when all places are taken.
void WebFront::login(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    if (request.body().size() > MaxBodyBytes)
        return answer(std::move(responder),
            errorResponse(QStringLiteral("The request is too large."), StatusCode::PayloadTooLarge));
    if (const QString refused = postRefusal(request); !refused.isEmpty())
        return answer(std::move(responder), errorResponse(refused, StatusCode::Forbidden));
    const QHostAddress peer = request.remoteAddress();
    const QString peerKey = peerText(peer);
    if (const qint64 wait = throttle_.refusedFor(peer, now()); wait > 0) {
        const qint64 seconds = (wait + 999) / 1000;
        Q_EMIT loginRefused();
        return answer(std::move(responder),
            refusal(
                QStringLiteral("Too many failed logins from this address: try again in %1 s.").arg(seconds),
                StatusCode::TooManyRequests, int(seconds)));
    }
    for (const auto &[id, pending] : pendingLogins_) {
        if (pending.peerKey == peerKey) {
            Q_EMIT loginRefused();
            return answer(std::move(responder),
                refusal(QStringLiteral("A login from this address is being checked: try again in a moment."),
                    StatusCode::TooManyRequests, 1));
        }
    }
    const auto priority = throttle_.hasFailed(peer, now()) ? PasswordChecker::Priority::Suspect
                                                           : PasswordChecker::Priority::Trusted;
    if (pendingLogins_.size() >= MaxLoginChecks && priority == PasswordChecker::Priority::Trusted) {
        // The newest suspect check that has not started gives way.
        for (auto it = pendingLogins_.rbegin(); it != pendingLogins_.rend(); ++it) {
            if (it->second.priority == PasswordChecker::Priority::Suspect
                && passwordChecker_.cancel(it->first)) {
                PendingLogin gone = std::move(it->second);
                pendingLogins_.erase(std::next(it).base());
                noteRefusal(checksFullLog_, gone.peerKey);
                Q_EMIT loginRefused();
                if (gone.socket && gone.socket->state() == QAbstractSocket::ConnectedState)
                    answer(std::move(*gone.responder),
                        refusal(QStringLiteral("Too many logins at once: try again in a moment."),
                            StatusCode::ServiceUnavailable, 1));
                break;
            }
        }
    }
    if (pendingLogins_.size() >= MaxLoginChecks) {
        noteRefusal(checksFullLog_, peerKey);
        Q_EMIT loginRefused();
        return answer(std::move(responder),
            refusal(QStringLiteral("Too many logins at once: try again in a moment."),
                StatusCode::ServiceUnavailable, 1));
    }
    const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
    const QString name = body.value(u"name").toString();
    const QString password = body.value(u"password").toString();
    if (name.size() > 64 || password.size() > UserFile::MaxPasswordLength)
        return answer(std::move(responder), loginChecked(peer, name, std::nullopt));

    const quint64 id = ++lastLoginId_;
    QTcpSocket *socket = responder.socket();
    pendingLogins_.emplace(id,
        PendingLogin { std::make_unique<QHttpServerResponder>(std::move(responder)), socket, peer, peerKey,
            name, priority });
    // A login whose connection is cut gives its place up at once (its check, if it has not started).
    connect(socket, &QAbstractSocket::disconnected, this, [this, id] { abandonLogin(id); });
    passwordChecker_.check(id, name, password, priority);
}

void WebFront::abandonLogin(quint64 id)
{
    const auto found = pendingLogins_.find(id);
    if (found != pendingLogins_.end() && passwordChecker_.cancel(id))
        pendingLogins_.erase(found);
}

void WebFront::passwordChecked(quint64 id, std::optional<WebRole> role)
{
    const auto found = pendingLogins_.find(id);
    if (found == pendingLogins_.end())
        return;
    PendingLogin pending = std::move(found->second);
    pendingLogins_.erase(found);
    // The connection may have closed while the password was checked: then nobody takes the answer,
    // and the responder, which holds the socket's address, must not write to it.
    if (!pending.socket || pending.socket->state() != QAbstractSocket::ConnectedState) {
        if (!role)
            noteFailedLogin(pending.peer, pending.name);
        return;
    }
    answer(std::move(*pending.responder), loginChecked(pending.peer, pending.name, role));
}

// The caller has made sure the responder's socket still exists.
void WebFront::answer(QHttpServerResponder &&responder, QHttpServerResponse &&response)
{
    QTcpSocket *socket = responder.socket();
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    response.setHeader("Connection", "close");
    withPageHeaders(response).write(std::move(responder));
    socket->disconnectFromHost();
}

void WebFront::noteFailedLogin(const QHostAddress &peer, const QString &name)
{
    throttle_.failed(peer, now());
    Q_EMIT loginFailed();
    Q_EMIT logEntry(QStringLiteral("failed login as \"%1\" from %2")
                        .arg(escapedForLog(QStringView(name).left(64)), peerText(peer)),
        true);
}

void WebFront::noteRefusal(EpisodeLog &log, const QString &detail)
{
    if (const auto line = log.note(now(), detail))
        Q_EMIT logEntry(*line, true);
}

void WebFront::connectionRefused(const QString &peer)
{
    noteRefusal(crowdLog_, QStringLiteral("the first from %1").arg(peer));
}

QHttpServerResponse WebFront::loginChecked(
    const QHostAddress &peer, const QString &name, std::optional<WebRole> role)
{
    if (!role) {
        noteFailedLogin(peer, name);
        return errorResponse(QStringLiteral("Wrong name or password."), StatusCode::Unauthorized);
    }
    throttle_.succeeded(peer);
    QList<QByteArray> ended;
    const std::optional<QByteArray> token = sessions_.open(name, *role, now(), &ended);
    endSessions(ended);
    if (!token) {
        noteRefusal(sessionsFullLog_,
            QStringLiteral("%1 sessions, the first refused for %2")
                .arg(LoginSessions::MaxSessions)
                .arg(name));
        Q_EMIT loginRefused();
        return refusal(QStringLiteral("Too many sessions are open: try again later."),
            StatusCode::ServiceUnavailable, 60);
    }
    Q_EMIT loginSucceeded();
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
    if (const QString refused = postRefusal(request); !refused.isEmpty())
        return errorResponse(refused, StatusCode::Forbidden);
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
    // Closed once Qt WebSockets has finished taking the connection over: closed at once, its
    // socket is read after closing (a warning each).
    const auto refuse = [this, webSocket, &peer](int code, const QString &reason) {
        noteRefusal(webSocketsRefusedLog_, QStringLiteral("the first from %1: %2").arg(peer, reason));
        QTimer::singleShot(0, webSocket, [webSocket, code, reason] {
            webSocket->close(QWebSocketProtocol::CloseCode(code), reason);
            webSocket->deleteLater();
        });
    };
    const QByteArray host = request.rawHeader("Host");
    if (!servesHost(host))
        return refuse(ClosedMisdirected, QStringLiteral("This seat is not served under that name."));
    if (request.url().path() != u"/ws")
        return refuse(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("No such WebSocket."));
    if (webSocket->origin().toUtf8() != expectedOrigin(host))
        return refuse(ClosedForeignOrigin, QStringLiteral("Not this page's origin."));
    const QByteArray token = cookieValue(request.rawHeader("Cookie"), CookieName);
    const auto session = token.isEmpty() ? std::nullopt : sessions_.use(token, now());
    if (!session)
        return refuse(ClosedNoSession, QStringLiteral("Not logged in."));
    Q_EMIT browserArrived(webSocket, token, session->user, session->role);
}

void WebFront::expireSessions()
{
    endSessions(sessions_.expire(now()));
    for (EpisodeLog *log : { &crowdLog_, &misdirectedLog_, &checksFullLog_, &sessionsFullLog_,
             &webSocketsRefusedLog_, &apiFullLog_ }) {
        if (const auto line = log->poll(now()))
            Q_EMIT logEntry(*line, true);
    }
}

void WebFront::endSessions(const QList<QByteArray> &tokens)
{
    for (const QByteArray &token : tokens)
        Q_EMIT sessionEnded(token);
}

// ---------------------------------------------------------------------------------------------
// Monitoring

void WebFront::setMonitoring(std::function<QString()> bridgeState, std::function<QByteArray()> metricsPage)
{
    bridgeState_ = std::move(bridgeState);
    metricsPage_ = std::move(metricsPage);
}

// For now /metrics is open to loopback only; a scraper elsewhere is refused with 401.
std::optional<QHttpServerResponse> WebFront::metricsRefusal(const QHttpServerRequest &request)
{
    if (plainAddress(request.remoteAddress()).isLoopback())
        return std::nullopt;
    // From elsewhere only a token opens it (of either role): a browser's cookie does not.
    if (headerOf(request.headers(), "Authorization").isEmpty()) {
        QHttpServerResponse refused = errorResponse(
            QStringLiteral("Metrics are served to this machine without a login, and to others with a token "
                           "(\"Authorization: Bearer TOKEN\")."),
            StatusCode::Unauthorized);
        refused.setHeader("WWW-Authenticate", "Bearer");
        return refused;
    }
    std::optional<QHttpServerResponse> refused;
    if (!callerOf(request, &refused))
        return refused;
    return std::nullopt;
}

// /healthz needs no login: it tells only whether the bridge is connected. /metrics tells more and
// is answered to this machine, and to others with a token (metricsRefusal()).
void WebFront::addMonitoringRoutes()
{
    addRoute("GET", QStringLiteral("/healthz"),
        [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            if (!admitRequest(request, responder))
                return;
            if (!bridgeState_)
                return answer(
                    std::move(responder), errorResponse(QStringLiteral("Not found."), StatusCode::NotFound));
            const QString state = bridgeState_();
            answer(std::move(responder),
                jsonResponse({ { QStringLiteral("bridge"), state } },
                    state == QLatin1String("connected") ? StatusCode::Ok : StatusCode::ServiceUnavailable));
        });
    addRoute("GET", QStringLiteral("/metrics"),
        [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            if (!admitRequest(request, responder))
                return;
            if (!metricsPage_)
                return answer(
                    std::move(responder), errorResponse(QStringLiteral("Not found."), StatusCode::NotFound));
            if (auto refused = metricsRefusal(request))
                return answer(std::move(responder), std::move(*refused));
            answer(std::move(responder),
                QHttpServerResponse(
                    QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8"), metricsPage_()));
        });
}
