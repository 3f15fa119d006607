/*
 * Answers the HTTP API: it matches a method and path to a route, then either reads the panels'
 * state or hands a command to the client session. Reads are answered at once, for either role.
 * Commands need the operator role, pass through the same request reader as the page's, and are
 * answered by a callback when the session reports the outcome. One flag follows the session's scan
 * signals for the panel list; another marks the time a command is being handed over, which decides
 * what is logged.
 */
#include "web/webapi.h"

#include "client/core/bridgelink.h"
#include "client/core/clientsession.h"
#include "client/protocol/buscommands.h"
#include "common/logescape.h"
#include "web/seatmessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopedValueRollback>

#include <cmath>

namespace {

constexpr int Ok = 200;
constexpr int BadRequest = 400;
constexpr int Forbidden = 403;
constexpr int NotFound = 404;
// For input of the right form whose values are refused by readBrowserRequest or the session; a
// malformed address, button or body gets BadRequest.
constexpr int Unprocessable = 422;
constexpr int BadGateway = 502;
constexpr int Unavailable = 503;
constexpr int GatewayTimeout = 504;

ApiAnswer failure(int status, const QString &error)
{
    return { status, { { QStringLiteral("error"), error } } };
}

// A bus address as a path gives it: decimal ("2") or hexadecimal ("0x02"), 0 to 127.
std::optional<int> addressIn(const QString &text)
{
    const bool hex = text.startsWith(u"0x", Qt::CaseInsensitive);
    const QString digits = hex ? text.mid(2) : text;
    // Three digits are enough for 127, and "0x" alone leaves none. "0x7F" gives 127, while "128",
    // "0x80" and "0127" are refused.
    if (digits.isEmpty() || digits.size() > 3)
        return std::nullopt;
    bool ok = false;
    const int address = digits.toInt(&ok, hex ? 16 : 10);
    // toInt would take a sign or leading space in a decimal number, so "+5" is stopped by its
    // first character.
    if (!ok || address < 0 || address > 127 || (!hex && !digits.at(0).isDigit()))
        return std::nullopt;
    return address;
}

// The whole number `field` of a JSON object body, or why there is none (400).
std::optional<int> numberIn(const QByteArray &body, const QString &field, QString *why)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        *why = QStringLiteral("The body must be a JSON object such as {\"%1\": 3}.").arg(field);
        return std::nullopt;
    }
    const QJsonValue value = document.object().value(field);
    // JSON numbers are doubles: 3.0 is taken as 3, 3.5 is refused, and a missing field is no
    // double. The 1e9 bound keeps the cast to int in range; the command's own limits are checked
    // later by readBrowserRequest.
    const double number = value.toDouble(std::nan(""));
    if (!value.isDouble() || std::floor(number) != number || std::abs(number) > 1e9) {
        *why = QStringLiteral("\"%1\" must be a whole number.").arg(field);
        return std::nullopt;
    }
    return int(number);
}

} // namespace

const QList<ApiRouteEntry> &apiRoutes()
{
    // A segment starting with '{' stands for any text that is not empty. A match holds a single
    // argument, so a path should have one such segment at most.
    static const QList<ApiRouteEntry> routes {
        { "GET", QStringLiteral("/api/panels"), ApiRoute::Panels },
        { "GET", QStringLiteral("/api/panels/{address}"), ApiRoute::Panel },
        { "POST", QStringLiteral("/api/panels/{address}"), ApiRoute::SetPanel },
        { "POST", QStringLiteral("/api/panels/{address}/preset"), ApiRoute::Preset },
        { "POST", QStringLiteral("/api/buttons/{n}/replay"), ApiRoute::Replay },
        { "POST", QStringLiteral("/api/scan"), ApiRoute::Scan },
    };
    return routes;
}

std::optional<ApiRouteMatch> matchApiRoute(QByteArrayView method, QStringView path)
{
    // The leading slash gives an empty first part on both sides. "/api/panels/2" has four parts
    // and matches with argument "2"; "/api/panels/" also has four, but its empty last part fits no
    // placeholder.
    const QList<QStringView> parts = path.split(u'/');
    for (const ApiRouteEntry &entry : apiRoutes()) {
        if (method != entry.method)
            continue;
        const QList<QStringView> pattern = QStringView(entry.path).split(u'/');
        if (pattern.size() != parts.size())
            continue;
        // Made anew for each entry, so an argument taken from a pattern that failed later is not
        // carried over. The argument's form is left to run.
        ApiRouteMatch match { entry.route, {} };
        bool matches = true;
        for (qsizetype at = 0; matches && at < pattern.size(); ++at) {
            if (pattern.at(at).startsWith(u'{'))
                match.argument = parts.at(at).toString();
            matches
                = pattern.at(at).startsWith(u'{') ? !parts.at(at).isEmpty() : pattern.at(at) == parts.at(at);
        }
        if (matches)
            return match;
    }
    return std::nullopt;
}

WebApi::WebApi(ClientSession &session, BridgeLink &bridge, QObject *parent)
    : QObject(parent)
    , session_(session)
    , bridge_(bridge)
{
    connect(&session_, &ClientSession::scanStarted, this, [this] { scanning_ = true; });
    connect(&session_, &ClientSession::scanFinished, this, [this] { scanning_ = false; });
}

QJsonObject WebApi::panelsObject() const
{
    // Parsing panelsMessage's own text back leaves the panel list built in one place.
    return QJsonDocument::fromJson(panelsMessage(session_.state(), scanning_)).object();
}

// Each check that fails answers and returns, and their order decides the status: a viewer's bad
// address gets 400, not 403. The answer may come before run returns or later, from the session.
void WebApi::run(const ApiCall &call, const QObject *context, Answer answer)
{
    const ApiRoute route = call.match.route;
    std::optional<int> address;
    // Only these routes have an address; the dereferences of it below rely on that.
    if (route == ApiRoute::Panel || route == ApiRoute::SetPanel || route == ApiRoute::Preset) {
        address = addressIn(call.match.argument);
        if (!address)
            return answer(failure(BadRequest,
                QStringLiteral("The address must be a bus address from 0 to 127, as 2 or 0x02.")));
    }
    if (route == ApiRoute::Panels)
        return answer({ Ok, panelsObject() });
    if (route == ApiRoute::Panel) {
        for (const QJsonValue panel : panelsObject().value(u"panels").toArray()) {
            if (panel[u"address"].toInt() == *address)
                return answer({ Ok, panel.toObject() });
        }
        return answer(
            failure(NotFound, QStringLiteral("No panel at %1 is in use.").arg(hexAddress(*address))));
    }
    // Both reading routes have returned above, so the role is asked for commands only.
    if (call.role != WebRole::Operator)
        return answer(failure(Forbidden, QStringLiteral("A viewer may not command the panels.")));

    // The request as the page would send it: its form and ranges are read as the page's are.
    QJsonObject request;
    QString what;
    if (route == ApiRoute::SetPanel || route == ApiRoute::Preset) {
        const QString field
            = route == ApiRoute::SetPanel ? QStringLiteral("value") : QStringLiteral("preset");
        QString why;
        const std::optional<int> number = numberIn(call.body, field, &why);
        if (!number)
            return answer(failure(BadRequest, why));
        // For example {"command":"set","address":2,"value":3}. The text in `what` is only for the
        // log.
        request = { { QStringLiteral("command"),
                        route == ApiRoute::SetPanel ? QStringLiteral("set") : QStringLiteral("preset") },
            { QStringLiteral("address"), *address }, { field, *number } };
        what = route == ApiRoute::SetPanel
            ? QStringLiteral("set %1 to %2").arg(hexAddress(*address)).arg(*number)
            : QStringLiteral("preset %1 of %2").arg(*number).arg(hexAddress(*address));
    } else if (route == ApiRoute::Replay) {
        const QString &text = call.match.argument;
        bool ok = false;
        // matchApiRoute never gives an empty argument, so at(0) exists. The first character rules
        // out signs; a number such as 50 passes here and its range is left to readBrowserRequest.
        const int button = text.size() <= 3 && text.at(0).isDigit() ? text.toInt(&ok) : -1;
        if (!ok)
            return answer(failure(BadRequest, QStringLiteral("The button must be a number from 0 to 19.")));
        request = { { QStringLiteral("command"), QStringLiteral("replay") },
            { QStringLiteral("button"), button } };
        // The path counts buttons from 0 and the log from 1: button 0 is logged as user button 1.
        what = QStringLiteral("replay of user button %1").arg(button + 1);
    } else {
        request = { { QStringLiteral("command"), QStringLiteral("scan") } };
        what = QStringLiteral("scan");
    }
    const BrowserRequestReading reading
        = readBrowserRequest(QJsonDocument(request).toJson(QJsonDocument::Compact));
    if (!reading.request)
        return answer(failure(Unprocessable, reading.error));

    // Checked before anything is queued: while the bridge is lost a command would only wait.
    if (!session_.channel().isConnected())
        return answer(failure(Unavailable,
            QStringLiteral("Not connected to the bridge server: nothing was sent. %1")
                .arg(bridge_.text())
                .trimmed()));

    const BrowserRequest &taken = *reading.request;
    // Captures copies of the request, the answer and the user, since it can run after run has
    // returned and its locals are gone.
    auto done = [this, route, taken, answer, user = call.user](const OperationOutcome &outcome) {
        Q_EMIT commandEnded(outcome);
        // A refusal during the handover is only answered, as the command was not logged as taken.
        // One that comes later is logged, to follow the entry written when the command was taken.
        if (outcome.refused() && !takingCall_)
            Q_EMIT logEntry(
                QStringLiteral("%1: refused in its turn: %2").arg(user, escapedForLog(outcome.error)), false);
        // Setting a value and choosing a preset both answer with the outcome's value, not the
        // number asked for.
        if (outcome.ok) {
            QJsonObject body;
            if (route == ApiRoute::Scan)
                body = panelsObject();
            else if (route == ApiRoute::Replay)
                body = { { QStringLiteral("button"), taken.button } };
            else
                body = { { QStringLiteral("address"), taken.address },
                    { QStringLiteral("value"), outcome.value } };
            return answer({ Ok, body });
        }
        if (outcome.refused())
            return answer(failure(Unprocessable, outcome.error));
        // Reached only by failures other than refusals. The ends that break out of the switch
        // share the 503 below it.
        switch (outcome.end) {
        case WaitEnd::Timeout:
        case WaitEnd::Elapsed:
        case WaitEnd::Stopped:
            return answer(failure(GatewayTimeout, outcome.error));
        case WaitEnd::ReplyTooLong:
            return answer(failure(BadGateway, outcome.error));
        case WaitEnd::Reply:
        case WaitEnd::ConnectionEnded:
        case WaitEnd::Closing:
            break;
        }
        return answer(failure(Unavailable, outcome.error));
    };
    const SessionOperation *operation = nullptr;
    // Must be set before the session is called, because `done` reads it if it runs within that
    // call. It goes back to its former value when run returns.
    const QScopedValueRollback taking(takingCall_, true);
    switch (route) {
    case ApiRoute::SetPanel:
        operation = session_.commandPanel(taken.address, taken.value, context, done);
        break;
    case ApiRoute::Preset:
        operation = session_.commandPresetAt(taken.address, taken.preset, context, done);
        break;
    case ApiRoute::Replay:
        operation = session_.replayUserButton(taken.button, context, done);
        break;
    case ApiRoute::Scan:
        operation = session_.scan(context, done);
        break;
    // Both were answered above; they are listed so that the switch names the reading routes too,
    // and they leave `operation` null.
    case ApiRoute::Panels:
    case ApiRoute::Panel:
        break;
    }
    // Only a command the session took is logged, as the page's are.
    if (operation && !operation->isFinished())
        Q_EMIT logEntry(QStringLiteral("%1: %2").arg(call.user, escapedForLog(what)), false);
}
