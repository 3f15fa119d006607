#pragma once

#include "web/episodelog.h"
#include "web/loginsessions.h"
#include "web/passwordchecker.h"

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

    // Starts listening; false with the reason when the address and port cannot be had.
    bool listen(QString *errorString);
    // The page's address, with the port actually listened on.
    QUrl pageUrl() const;

    int sessionCount() const { return sessions_.count(); }

    // What /healthz and /metrics answer: the bridge connection's state by name (healthy only when
    // "connected"), and the metrics page. Until set, both answer 404.
    void setMonitoring(std::function<QString()> bridgeState, std::function<QByteArray()> metricsPage);
    // Whether `request` may read /metrics: from a loopback address without a login.
    bool metricsAllowed(const QHttpServerRequest &request) const;

    // A browser's WebSocket message counts as use of its session: false when the session has
    // ended meanwhile.
    bool useSession(const QByteArray &token);
    qint64 now() const { return clock_.elapsed(); }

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
    void addRoutes();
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
