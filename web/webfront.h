#pragma once

#include "web/episodelog.h"
#include "web/loginsessions.h"
#include "web/passwordchecker.h"
#include "web/webapi.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QHttpServerResponder>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponse;
class QTcpSocket;
class QWebSocket;
class UserFile;
class WebApi;
class WebListener;

// The page's HTTP server and the door of its WebSocket: the page and its files, login, logout and
// the session cookie, and the checks every request and WebSocket passes before anything is sent on
// it (its Host, its path, its Origin, its session). This is the one unit of zelweb that knows Qt
// HttpServer. Its limits are those of docs/zelweb.md.
class WebFront : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype MaxBodyBytes = 4096;
    // Password checks waiting or under way at once (one per client address).
    static constexpr int MaxLoginChecks = 64;
    // TCP connections of the page, WebSockets included, and of those, connections still speaking
    // HTTP from one address: beyond that, that address's oldest such connection gives way.
    static constexpr int MaxConnections = 300;
    static constexpr int MaxWaitingPerAddress = 16;
    static inline const QByteArray CookieName = QByteArrayLiteral("zelweb_session");
    // WebSocket close codes of the door.
    static constexpr int ClosedNoSession = 4001;
    static constexpr int ClosedForeignOrigin = 4003;
    static constexpr int ClosedMisdirected = 4021;
    // One-shot commands waiting for their answer, from one address and in all: beyond that, 429
    // and 503.
    static constexpr int MaxApiWaitingPerAddress = 8;
    static constexpr int MaxApiWaiting = 64;

    // The page's port and how long a session may stay unused, when nothing says otherwise.
    static constexpr quint16 DefaultPort = 2580;
    static constexpr int DefaultIdleSeconds = 30 * 60;

    struct Options {
        QHostAddress address = QHostAddress::LocalHost;
        quint16 port = DefaultPort; // 0: any free port
        std::optional<QSslConfiguration> https;
        qint64 idleMilliseconds = qint64(DefaultIdleSeconds) * 1000;
        // Host names the page is served under beside the listening address, loopback names and
        // the machine's own names.
        QStringList serverNames;
    };

    WebFront(std::shared_ptr<const UserFile> users, const Options &options, QObject *parent = nullptr);
    ~WebFront() override;

    // Logins from now on are checked against `users`; the sessions of users who are gone, or whose
    // role changed, end.
    void setUsers(std::shared_ptr<const UserFile> users);

    // The one-shot commands under /api/ go to `api` (none: they are answered 503).
    void setApi(WebApi *api) { api_ = api; }
    // Every route the page answers, as "METHOD /path" with the path's arguments as {name}: what
    // the API's document must describe.
    QStringList routes() const;

    // Starts listening; false with the reason when the address and port cannot be had.
    bool listen(QString *errorString);
    // The page's address, with the port actually listened on.
    QUrl pageUrl() const;

    int sessionCount() const { return sessions_.count(); }

    // What /healthz and /metrics answer: the bridge connection's state by name (healthy only when
    // "connected"), and the metrics page. Until set, both answer 404.
    void setMonitoring(std::function<QString()> bridgeState, std::function<QByteArray()> metricsPage);

    // A browser's WebSocket message counts as use of its session: false when the session has
    // ended meanwhile.
    bool useSession(const QByteArray &token);
    qint64 now() const { return clock_.elapsed(); }
    // An open page keeps its session from ending for idleness (WebSeat says when one opens and
    // closes); the idle limit counts from the close of the session's last page.
    void pageOpened(const QByteArray &token) { sessions_.pageOpened(token, now()); }
    void pageClosed(const QByteArray &token) { sessions_.pageClosed(token, now()); }
    qint64 idleMilliseconds() const { return sessions_.idleMilliseconds(); }

Q_SIGNALS:
    // A logged-in browser's WebSocket passed the door: the receiver takes it over (and deletes it).
    void browserArrived(QWebSocket *socket, const QByteArray &token, const QString &user, WebRole role);
    // A session ended (logout, idle, its user's newer sessions, its user gone): its browsers'
    // sockets are to be closed.
    void sessionEnded(const QByteArray &token);
    // An entry for zelweb's log; `problem` entries go to standard error.
    void logEntry(const QString &entry, bool problem);
    // A login ended: succeeded, failed (wrong name or password) or refused (too many at once,
    // throttled, sessions full).
    void loginSucceeded();
    void loginFailed();
    void loginRefused();

private:
    using RouteHandler = std::function<void(const QHttpServerRequest &, QHttpServerResponder &&)>;
    void addRoutes();
    void addRoute(QByteArrayView method, const QString &path, RouteHandler handler);
    // Who asks: a session's cookie, or on /api/ a token (Authorization: Bearer). None with the
    // answer to give in *refused.
    struct Caller {
        QString user;
        WebRole role = WebRole::Viewer;
        bool byToken = false;
    };
    std::optional<Caller> callerOf(
        const QHttpServerRequest &request, std::optional<QHttpServerResponse> *refused);
    // Why `request` may not read /metrics, or none: a loopback address needs no login, any other
    // a token.
    std::optional<QHttpServerResponse> metricsRefusal(const QHttpServerRequest &request);
    void apiRequest(
        const QHttpServerRequest &request, const ApiRouteMatch &match, QHttpServerResponder &&responder);
    void apiAnswered(quint64 id, const ApiAnswer &answer);
    bool admitRequest(const QHttpServerRequest &request, QHttpServerResponder &responder);
    bool servesHost(const QByteArray &host) const;
    void login(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void passwordChecked(quint64 id, std::optional<WebRole> role);
    void abandonLogin(quint64 id);
    static void answer(QHttpServerResponder &&responder, QHttpServerResponse &&response);
    QHttpServerResponse loginChecked(
        const QHostAddress &peer, const QString &name, std::optional<WebRole> role);
    void noteFailedLogin(const QHostAddress &peer, const QString &name);
    void noteRefusal(EpisodeLog &log, const QString &detail);
    void connectionRefused(const QString &peer);
    QHttpServerResponse logout(const QHttpServerRequest &request);
    QHttpServerResponse sessionOf(const QHttpServerRequest &request);
    QHttpServerResponse pageFile(const QString &resource, const QByteArray &mimeType) const;
    QString postRefusal(const QHttpServerRequest &request) const;
    std::optional<LoginSessions::Session> sessionFor(const QHttpServerRequest &request, QByteArray *token);
    void takeWebSockets();
    void admit(std::unique_ptr<QWebSocket> socket);
    void expireSessions();
    void endSessions(const QList<QByteArray> &tokens);
    QByteArray expectedOrigin(const QByteArray &host) const;
    void addMonitoringRoutes();

    Options options_;
    std::shared_ptr<const UserFile> users_;
    WebApi *api_ = nullptr;
    QStringList routes_;
    EpisodeLog apiFullLog_ { QStringLiteral("one-shot commands refused: too many waiting") };
    QSet<QString> servedHosts_; // lower case, IPv6 addresses in brackets
    std::unique_ptr<QHttpServer> server_;
    WebListener *listener_ = nullptr;
    LoginSessions sessions_;
    LoginThrottle throttle_;
    QElapsedTimer clock_;
    QTimer expiry_;
    struct PendingLogin {
        std::unique_ptr<QHttpServerResponder> responder;
        // The responder writes to its socket unchecked: its answer is dropped once this is gone.
        QPointer<QTcpSocket> socket;
        QHostAddress peer;
        QString peerKey;
        QString name;
        PasswordChecker::Priority priority = PasswordChecker::Priority::Trusted;
    };
    std::map<quint64, PendingLogin> pendingLogins_; // whose password is being checked
    quint64 lastLoginId_ = 0;
    struct PendingApiCall {
        std::unique_ptr<QHttpServerResponder> responder;
        QPointer<QTcpSocket> socket; // the answer is dropped once this is gone
        QString peerKey;
    };
    std::map<quint64, PendingApiCall> pendingApiCalls_;
    quint64 lastApiCallId_ = 0;
    EpisodeLog crowdLog_ { QStringLiteral("connections cut or refused while the page is crowded") };
    EpisodeLog misdirectedLog_ { QStringLiteral(
        "requests refused: their Host is not a name this seat serves") };
    EpisodeLog checksFullLog_ { QStringLiteral("logins refused: too many password checks waiting") };
    EpisodeLog sessionsFullLog_ { QStringLiteral("logins refused: the session table is full") };
    EpisodeLog webSocketsRefusedLog_ { QStringLiteral("WebSockets refused at the door") };
    PasswordChecker passwordChecker_;
    std::function<QString()> bridgeState_;
    std::function<QByteArray()> metricsPage_;
};
