#pragma once

#include "client/core/clientsession.h"
#include "web/seatmessages.h"
#include "web/userfile.h"

#include <QHash>
#include <QObject>
#include <QPointer>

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
    static constexpr int MessagesPerSecond = 20; // and a burst of as many
    static constexpr int MaxRefusalsInARow = 100;
    static constexpr qint64 MaxUnsentBytes = 4 * 1024 * 1024;
    // Close code for a browser beyond MaxBrowsers (1013 is not one Qt WebSockets may send).
    static constexpr int ClosedTooManyBrowsers = 4013;

    WebSeat(ClientSession &session, BridgeLink &bridge, WebFront &front, QObject *parent = nullptr);
    ~WebSeat() override;

    int browserCount() const { return int(browsers_.size()); }

Q_SIGNALS:
    // An entry for zelweb's log; `problem` entries go to standard error.
    void logEntry(const QString &entry, bool problem);

private:
    struct Browser {
        QPointer<QWebSocket> socket;
        QByteArray token;
        QString user;
        WebRole role = WebRole::Viewer;
        double allowance = MessagesPerSecond; // messages it may send now
        qint64 lastMessage = 0;
        int refusalsInARow = 0;
    };

    void browserArrived(QWebSocket *socket, const QByteArray &token, const QString &user, WebRole role);
    void browserLeft(QWebSocket *socket);
    void messageArrived(QWebSocket *socket, const QString &message);
    bool withinRate(Browser &browser);
    void refuse(Browser &browser, const QString &error, std::optional<qint64> id, QStringView message);
    void run(Browser &browser, const BrowserRequest &request);
    void runSet(Browser &browser, const BrowserRequest &request, int value);
    void runPreset(Browser &browser, const BrowserRequest &request);
    void runReplay(Browser &browser, const BrowserRequest &request);
    void runScan(Browser &browser, const BrowserRequest &request);
    ClientSession::OutcomeHandler answerTo(QWebSocket *socket, std::optional<qint64> id, int address);
    QString failureText(const OperationOutcome &outcome, int address) const;
    void sessionEnded(const QByteArray &token);

    void send(QWebSocket *socket, const QByteArray &message);
    void broadcast(const QByteArray &message);
    void broadcastPanels();

    ClientSession &session_;
    BridgeLink &bridge_;
    WebFront &front_;
    QHash<QWebSocket *, Browser> browsers_;
    bool scanning_ = false;
};
