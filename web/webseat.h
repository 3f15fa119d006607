#pragma once

#include "client/core/clientsession.h"
#include "web/seatmessages.h"
#include "web/userfile.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

class BridgeLink;
class QWebSocket;
class WebFront;

// The browsers at the seat: each logged-in browser's WebSocket gets what the session knows of the
// panels and hears every change; what a browser asks is checked (its form, its role, its rate)
// and queued on the one client session that every browser shares, and its result goes back to it
// alone.
class WebSeat : public QObject {
    Q_OBJECT

public:
    static constexpr int MaxBrowsers = 200;
    // Pages one user may hold open (a phone, a desktop and some tabs); the oldest gives way.
    static constexpr int MaxBrowsersPerUser = 16;
    static constexpr int MessagesPerSecond = 20; // and a burst of as many
    // A page is closed (1008) past this many refused messages, each forgotten after
    // RefusalForgottenMs: a hundred in a row, or a steady share of refused messages among valid ones.
    static constexpr int MaxRefusals = 100;
    static constexpr double RefusalForgottenMs = 3000.0;
    // Commands of one page waiting in the session's queue; more are refused at once.
    static constexpr int MaxQueuedPerBrowser = 8;
    // A page with this much unsent is behind: the changes it misses are gathered, and it gets the
    // newest state of each once it has read enough of the rest.
    static constexpr qint64 BehindBytes = 16 * 1024;
    // A page with this much unsent (answers only: the changes wait) is disconnected.
    static constexpr qint64 MaxUnsentBytes = 1024 * 1024;
    // Close code for a browser beyond MaxBrowsers (1013 is not one Qt WebSockets may send), and
    // for the oldest page of a user who opened more than MaxBrowsersPerUser or of the user with
    // the most pages when MaxBrowsers are open.
    static constexpr int ClosedTooManyBrowsers = 4013;
    static constexpr int ClosedTooManyPagesOfUser = 4029;
    // Every page is pinged this often; one from which nothing (no pong, no message) came for
    // MissedPings intervals is dropped, so that a browser whose network went away (a phone out of
    // reach) is noticed in seconds, not when TCP gives up. The environment variable
    // ZELWEB_PING_INTERVAL_MS sets another interval, for tests.
    static constexpr int PingIntervalMs = 10'000;
    static constexpr int MissedPings = 2;

    WebSeat(ClientSession &session, BridgeLink &bridge, WebFront &front, QObject *parent = nullptr);
    ~WebSeat() override;

    int browserCount() const { return int(browsers_.size()); }

Q_SIGNALS:
    // An entry for zelweb's log; `problem` entries go to standard error.
    void logEntry(const QString &entry, bool problem);
    // A browser's command (set, step, preset, replay, scan) ended.
    void commandEnded(const OperationOutcome &outcome);

private:
    struct Browser {
        QPointer<QWebSocket> socket;
        QByteArray token;
        QString user;
        WebRole role = WebRole::Viewer;
        double allowance = MessagesPerSecond; // messages it may send now
        qint64 lastMessage = 0;
        qint64 lastHeard = 0; // the last pong or message from the page
        double refusalLoad = 0; // refusals not yet forgotten
        qint64 lastRefusal = 0;
        qint64 refusals = 0; // all of this page's
        quint64 arrival = 0; // the order in which the pages came: the oldest gives way
        // What a page that is behind has missed: the newest state of each is sent when it catches up.
        bool bridgeMissed = false;
        bool panelsMissed = false;
        QList<int> statusMissed;
    };
    enum class Change { Bridge, Panels, Status };

    void browserArrived(QWebSocket *socket, const QByteArray &token, const QString &user, WebRole role);
    void browserLeft(QWebSocket *socket);
    void forget(QHash<QWebSocket *, Browser>::iterator browser);
    void pingBrowsers();
    bool makeRoomFor(const QString &user);
    QWebSocket *oldestPageOf(const QString &user) const;
    void messageArrived(QWebSocket *socket, const QString &message);
    bool withinRate(Browser &browser);
    void refuse(Browser &browser, const QString &error, std::optional<qint64> id, QStringView message);
    void run(Browser &browser, const BrowserRequest &request);
    void logTaken(const Browser &browser, const SessionOperation *operation, const QString &what);
    void runSet(Browser &browser, const BrowserRequest &request);
    void runStep(Browser &browser, const BrowserRequest &request);
    void runPreset(Browser &browser, const BrowserRequest &request);
    void runReplay(Browser &browser, const BrowserRequest &request);
    void runScan(Browser &browser, const BrowserRequest &request);
    ClientSession::OutcomeHandler answerTo(QWebSocket *socket, std::optional<qint64> id);
    void sessionEnded(const QByteArray &token);

    void send(QWebSocket *socket, const QByteArray &message);
    void sendChange(Browser &browser, Change change, const QList<int> &addresses, const QByteArray &message);
    void catchUp(QWebSocket *socket);
    QByteArray changeMessage(Change change, const QList<int> &addresses) const;
    void broadcastChange(Change change, const QList<int> &addresses = {});
    void broadcastProblem(const QString &text);

    ClientSession &session_;
    BridgeLink &bridge_;
    WebFront &front_;
    QHash<QWebSocket *, Browser> browsers_;
    // True while a page's request is being taken: a refusal then comes inside the call, before the
    // command would have been logged; one that comes later, in its turn, is logged when it comes.
    bool takingRequest_ = false;
    QTimer pingTimer_;
    quint64 arrivals_ = 0;
    bool tableFullLogged_ = false; // once for each time MaxBrowsers is reached
    bool scanning_ = false;
};
