#pragma once

#include "client/core/sessionoperation.h"
#include "web/userfilelines.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class BridgeLink;
class ClientSession;

// The one-shot HTTP commands under /api/ (docs/zelweb-openapi.yaml): a script or a page asks, the
// session checks and runs it as it runs the page's commands, and the answer comes when the panel
// has answered. What a panel takes, and the words of every refusal, are the session's; this unit
// only reads the request and turns the outcome into an HTTP status. It knows nothing of Qt
// HttpServer: the door (WebFront) authenticates, bounds and answers.

enum class ApiRoute { Panels, Panel, SetPanel, Preset, Replay, Scan };

struct ApiRouteEntry {
    QByteArray method; // "GET", "POST"
    QString path; // as the API's document writes it: "/api/panels/{address}"
    ApiRoute route;
};

// Every one-shot route: the table the door dispatches by.
const QList<ApiRouteEntry> &apiRoutes();

struct ApiRouteMatch {
    ApiRoute route = ApiRoute::Panels;
    QString argument; // the path's {address} or {n}, as sent
};
// The route of `method` and `path`, none when it is not one of the table's.
std::optional<ApiRouteMatch> matchApiRoute(QByteArrayView method, QStringView path);

struct ApiCall {
    ApiRouteMatch match;
    QByteArray body;
    QString user; // the user's or the token's name, for the log
    WebRole role = WebRole::Viewer;
};

struct ApiAnswer {
    int status = 200;
    QJsonObject body; // {"error": words} for every status but 200
};

class WebApi : public QObject {
    Q_OBJECT

public:
    using Answer = std::function<void(const ApiAnswer &)>;

    WebApi(ClientSession &session, BridgeLink &bridge, QObject *parent = nullptr);

    // Runs the call: `answer` is called once, at once or when the operation has ended, unless
    // `context` is gone by then (the session drops what it still had queued for it).
    void run(const ApiCall &call, const QObject *context, Answer answer);

Q_SIGNALS:
    // An entry for zelweb's log; `problem` entries go to standard error.
    void logEntry(const QString &entry, bool problem);
    // A command the session ran or refused, with its outcome: counted as the page's are.
    void commandEnded(const OperationOutcome &outcome);

private:
    QJsonObject panelsObject() const;

    ClientSession &session_;
    BridgeLink &bridge_;
    bool scanning_ = false;
    // True while a call is being taken: a refusal that comes later, in its turn, is logged then.
    bool takingCall_ = false;
};
