#pragma once

#include "web/loginsessions.h"
#include "web/passwordchecker.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QHttpServerResponder>
#include <QObject>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <map>
#include <memory>
#include <optional>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponse;
class QWebSocket;
class UserFile;
class WebListener;

// The page's HTTP server and the door of its WebSocket: the page and its files, login, logout and
// the session cookie, and the checks every WebSocket passes before anything is sent on it (its
// path, its Origin, its session). This is the one unit of zelweb that knows Qt HttpServer.
class WebFront : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype MaxBodyBytes = 4096;
    // Password checks under way at once (one per client address).
    static constexpr int MaxLoginChecks = 16;
    static inline const QByteArray CookieName = QByteArrayLiteral("zelweb_session");
    // WebSocket close codes of the door.
    static constexpr int ClosedNoSession = 4001;
    static constexpr int ClosedForeignOrigin = 4003;

    struct Options {
        QHostAddress address = QHostAddress::LocalHost;
        quint16 port = 2580; // 0: any free port
        std::optional<QSslConfiguration> https;
        qint64 idleMilliseconds = 1800'000;
    };

    WebFront(const UserFile &users, const Options &options, QObject *parent = nullptr);
    ~WebFront() override;

    // Starts listening; false with the reason when the address and port cannot be had.
    bool listen(QString *errorString);
    // The page's address, with the port actually listened on.
    QUrl pageUrl() const;

    // A browser's WebSocket message counts as use of its session: false when the session has
    // ended meanwhile.
    bool useSession(const QByteArray &token);
    qint64 now() const { return clock_.elapsed(); }

Q_SIGNALS:
    // A logged-in browser's WebSocket passed the door: the receiver takes it over (and deletes it).
    void browserArrived(QWebSocket *socket, const QByteArray &token, const QString &user, WebRole role);
    // A session ended (logout or idle): its browsers' sockets are to be closed.
    void sessionEnded(const QByteArray &token);
    // An entry for zelweb's log; `problem` entries go to standard error.
    void logEntry(const QString &entry, bool problem);

private:
    void addRoutes();
    void login(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void passwordChecked(quint64 id, std::optional<WebRole> role);
    static void answer(QHttpServerResponder &&responder, QHttpServerResponse &&response);
    QHttpServerResponse loginChecked(
        const QHostAddress &peer, const QString &name, std::optional<WebRole> role);
    QHttpServerResponse logout(const QHttpServerRequest &request);
    QHttpServerResponse sessionOf(const QHttpServerRequest &request);
    QHttpServerResponse pageFile(const QString &resource, const QByteArray &mimeType) const;
    QString postRefusal(const QHttpServerRequest &request) const;
    std::optional<LoginSessions::Session> sessionFor(const QHttpServerRequest &request, QByteArray *token);
    void takeWebSockets();
    void admit(std::unique_ptr<QWebSocket> socket);
    void expireSessions();
    QByteArray expectedOrigin(const QByteArray &host) const;

    const UserFile &users_;
    Options options_;
    std::unique_ptr<QHttpServer> server_;
    WebListener *listener_ = nullptr;
    LoginSessions sessions_;
    LoginThrottle throttle_;
    QElapsedTimer clock_;
    QTimer expiry_;
    struct PendingLogin {
        std::unique_ptr<QHttpServerResponder> responder;
        QHostAddress peer;
        QString peerKey;
        QString name;
    };
    std::map<quint64, PendingLogin> pendingLogins_; // whose password is being checked
    quint64 lastLoginId_ = 0;
    PasswordChecker passwordChecker_;
};
