#include "web/webseat.h"

#include "client/core/bridgelink.h"
#include "client/protocol/buscommands.h"
#include "common/logescape.h"
#include "web/webfront.h"

#include <QScopedValueRollback>
#include <QWebSocket>

#include <algorithm>
#include <limits>

namespace {

constexpr qsizetype LoggedMessageChars = 200;
// Refusals of one page that are logged one by one; the rest are counted.
constexpr int LoggedRefusalsPerPage = 10;

// The ping interval: PingIntervalMs, or what ZELWEB_PING_INTERVAL_MS says (for tests).
int pingInterval()
{
    bool ok = false;
    const int fromEnvironment = qEnvironmentVariableIntValue("ZELWEB_PING_INTERVAL_MS", &ok);
    return ok && fromEnvironment > 0 && fromEnvironment <= WebSeat::PingIntervalMs * 6
        ? fromEnvironment
        : WebSeat::PingIntervalMs;
}

// What a panel command the session took sends, for the log; `asked` while the session has not
// made its check (the command waits its turn behind another operation).
QString sentOrAsked(const SessionOperation *operation, const QString &asked)
{
    if (operation->address() < 0)
        return asked;
    return composeSetCommand(operation->address(), operation->value()).trimmed();
}

} // namespace

WebSeat::WebSeat(ClientSession &session, BridgeLink &bridge, WebFront &front, QObject *parent)
    : QObject(parent)
    , session_(session)
    , bridge_(bridge)
    , front_(front)
{
    connect(&front_, &WebFront::browserArrived, this, &WebSeat::browserArrived);
    connect(&front_, &WebFront::sessionEnded, this, &WebSeat::sessionEnded);
    pingTimer_.setInterval(pingInterval());
    connect(&pingTimer_, &QTimer::timeout, this, &WebSeat::pingBrowsers);
    pingTimer_.start();
    connect(&bridge_, &BridgeLink::changed, this, [this](BridgeState state, const QString &text) {
        Q_EMIT logEntry(text, state == BridgeState::Lost);
        broadcastChange(Change::Bridge);
    });

    connect(&session_, &ClientSession::scanStarted, this, [this] {
        scanning_ = true;
        broadcastChange(Change::Panels);
    });
    connect(&session_, &ClientSession::panelsInUseChanged, this, [this] { broadcastChange(Change::Panels); });
    connect(&session_, &ClientSession::recordsComplete, this, [this] { broadcastChange(Change::Panels); });
    connect(&session_, &ClientSession::scanFinished, this, [this](bool completed) {
        scanning_ = false;
        broadcastChange(Change::Panels);
        if (!completed && !session_.scanFailure().isEmpty()) {
            const QString text = QStringLiteral("The scan failed: %1").arg(session_.scanFailure());
            Q_EMIT logEntry(text, true);
            broadcastProblem(text);
        }
    });
    connect(&session_, &ClientSession::statusRepliesTaken, this,
        [this](const QList<int> &addresses) { broadcastChange(Change::Status, addresses); });
    connect(&session_.channel(), &CommandChannel::replyTooLong, this, [this](qint64 bytes) {
        const QString text
            = QStringLiteral("A reply of %1 bytes came from the bridge: too long to use, it was dropped.")
                  .arg(bytes);
        Q_EMIT logEntry(text, true);
        broadcastProblem(text);
    });
}

WebSeat::~WebSeat()
{
    for (auto it = browsers_.begin(); it != browsers_.end(); ++it)
        delete it.key();
}

// ---------------------------------------------------------------------------------------------
// Browsers coming and going

void WebSeat::browserArrived(QWebSocket *socket, const QByteArray &token, const QString &user, WebRole role)
{
    socket->setParent(nullptr);
    if (!makeRoomFor(user)) {
        socket->close(
            QWebSocketProtocol::CloseCode(ClosedTooManyBrowsers), QStringLiteral("Too many browsers."));
        socket->deleteLater();
        return;
    }
    socket->setMaxAllowedIncomingFrameSize(MaxBrowserMessageBytes);
    socket->setMaxAllowedIncomingMessageSize(MaxBrowserMessageBytes);
    Browser browser;
    browser.socket = socket;
    browser.token = token;
    browser.user = user;
    browser.role = role;
    browser.lastMessage = front_.now();
    browser.lastHeard = browser.lastMessage;
    browser.arrival = ++arrivals_;
    browsers_.insert(socket, browser);
    front_.pageOpened(token);
    connect(socket, &QWebSocket::textMessageReceived, this,
        [this, socket](const QString &message) { messageArrived(socket, message); });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket](const QByteArray &) {
        if (auto found = browsers_.find(socket); found != browsers_.end()) {
            found->lastHeard = front_.now();
            refuse(*found, QStringLiteral("The message is not a JSON object."), std::nullopt, u"(binary)");
        }
    });
    connect(socket, &QWebSocket::pong, this, [this, socket] {
        if (auto found = browsers_.find(socket); found != browsers_.end())
            found->lastHeard = front_.now();
    });
    connect(socket, &QWebSocket::bytesWritten, this, [this, socket] { catchUp(socket); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { browserLeft(socket); });

    send(socket, helloMessage(user, roleName(role), front_.idleMilliseconds() / 1000));
    send(socket, bridgeMessage(bridge_.state(), bridge_.text()));
    send(socket, panelsMessage(session_.state(), scanning_));
}

// No user holds more than MaxBrowsersPerUser pages, and a full table gives way to a newcomer: the
// oldest page of the user with the most pages is closed, so that no account crowds out the others.
// False when the newcomer's own user already holds the most.
bool WebSeat::makeRoomFor(const QString &user)
{
    QHash<QString, int> pagesOf;
    for (const Browser &browser : std::as_const(browsers_))
        ++pagesOf[browser.user];
    QString givesWay;
    if (pagesOf.value(user) >= MaxBrowsersPerUser) {
        givesWay = user;
    } else if (browsers_.size() >= MaxBrowsers) {
        if (!std::exchange(tableFullLogged_, true))
            Q_EMIT logEntry(QStringLiteral("%1 browsers are connected: the user with the most pages gives "
                                           "way to each newcomer, whose own user's newcomers are refused")
                                .arg(MaxBrowsers),
                true);
        const auto most = std::max_element(pagesOf.cbegin(), pagesOf.cend());
        if (most.value() <= pagesOf.value(user) + 1)
            return false;
        givesWay = most.key();
    } else {
        tableFullLogged_ = false;
        return true;
    }
    QWebSocket *oldest = oldestPageOf(givesWay);
    forget(browsers_.find(oldest));
    oldest->close(QWebSocketProtocol::CloseCode(ClosedTooManyPagesOfUser),
        QStringLiteral("Too many pages of this user are open: the oldest was closed."));
    oldest->deleteLater();
    return true;
}

QWebSocket *WebSeat::oldestPageOf(const QString &user) const
{
    QWebSocket *oldest = nullptr;
    quint64 arrival = std::numeric_limits<quint64>::max();
    for (auto it = browsers_.cbegin(); it != browsers_.cend(); ++it) {
        if (it->user == user && it->arrival < arrival) {
            oldest = it.key();
            arrival = it->arrival;
        }
    }
    return oldest;
}

void WebSeat::browserLeft(QWebSocket *socket)
{
    const auto found = browsers_.find(socket);
    if (found == browsers_.end())
        return;
    if (found->refusals > LoggedRefusalsPerPage) {
        Q_EMIT logEntry(QStringLiteral("%1: a page left after %2 refused messages, %3 of them not logged")
                            .arg(found->user)
                            .arg(found->refusals)
                            .arg(found->refusals - LoggedRefusalsPerPage),
            true);
    }
    forget(found);
    socket->deleteLater();
}

// What the seat holds for a page goes with it, and its session may become idle.
void WebSeat::forget(QHash<QWebSocket *, Browser>::iterator browser)
{
    front_.pageClosed(browser->token);
    browsers_.erase(browser);
}

// A page that answers nothing is dropped without a closing handshake: it would not answer that
// either, and a close waiting for its answer would hold the page (and its session) as long as TCP
// keeps trying. A page still there reconnects and gets the whole state again.
void WebSeat::pingBrowsers()
{
    const qint64 now = front_.now();
    const qint64 silentAfter = qint64(MissedPings) * pingTimer_.interval();
    const QList<QWebSocket *> sockets = browsers_.keys();
    for (QWebSocket *socket : sockets) {
        const auto found = browsers_.find(socket);
        if (found == browsers_.end())
            continue;
        if (now - found->lastHeard <= silentAfter) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->ping();
            continue;
        }
        Q_EMIT logEntry(QStringLiteral("%1: a page that answered nothing for %2 s was dropped")
                            .arg(found->user)
                            .arg((now - found->lastHeard) / 1000),
            false);
        socket->abort();
        browserLeft(socket);
    }
}

void WebSeat::sessionEnded(const QByteArray &token)
{
    for (auto it = browsers_.begin(); it != browsers_.end(); ++it) {
        if (it->token == token && it->socket)
            it->socket->close(
                QWebSocketProtocol::CloseCode(WebFront::ClosedNoSession), QStringLiteral("Session ended."));
    }
}

// ---------------------------------------------------------------------------------------------
// What a browser asks

void WebSeat::messageArrived(QWebSocket *socket, const QString &message)
{
    const auto found = browsers_.find(socket);
    if (found == browsers_.end())
        return;
    Browser &browser = *found;
    browser.lastHeard = front_.now();
    if (!front_.useSession(browser.token)) {
        socket->close(
            QWebSocketProtocol::CloseCode(WebFront::ClosedNoSession), QStringLiteral("Session ended."));
        return;
    }
    // Read first, so that even a refusal for the rate repeats the message's id.
    const BrowserRequestReading reading = readBrowserRequest(message.toUtf8());
    if (!withinRate(browser)) {
        return refuse(browser,
            QStringLiteral("Too many messages: at most %1 a second.").arg(MessagesPerSecond), reading.id,
            message);
    }
    if (!reading.request)
        return refuse(browser, reading.error, reading.id, message);
    if (browser.role != WebRole::Operator)
        return refuse(browser, QStringLiteral("Viewer: you can watch, not command."), reading.id, message);
    run(browser, *reading.request);
}

bool WebSeat::withinRate(Browser &browser)
{
    const qint64 now = front_.now();
    browser.allowance = std::min<double>(MessagesPerSecond,
        browser.allowance + double(now - browser.lastMessage) * MessagesPerSecond / 1000.0);
    browser.lastMessage = now;
    if (browser.allowance < 1.0)
        return false;
    browser.allowance -= 1.0;
    return true;
}

// The browser hears why. The log hears each of a page's first refusals and then only their count,
// when the page leaves, so that garbage, also between valid messages, cannot flood the log. A page
// that keeps sending what is refused is closed: its refusals count up, and down by one every
// RefusalForgottenMs, so valid messages between them do not keep it open.
void WebSeat::refuse(Browser &browser, const QString &error, std::optional<qint64> id, QStringView message)
{
    const qint64 now = front_.now();
    browser.refusalLoad
        = std::max(0.0, browser.refusalLoad - double(now - browser.lastRefusal) / RefusalForgottenMs) + 1.0;
    browser.lastRefusal = now;
    if (++browser.refusals <= LoggedRefusalsPerPage) {
        QString shown;
        const bool whole = appendEscapedForLog(shown, message, LoggedMessageChars);
        Q_EMIT logEntry(QStringLiteral("%1: refused \"%2\"%3 (%4 bytes): %5")
                            .arg(browser.user, shown, whole ? QString() : QStringLiteral("…"))
                            .arg(message.size())
                            .arg(error),
            true);
    }
    if (browser.refusals == LoggedRefusalsPerPage + 1)
        Q_EMIT logEntry(
            QStringLiteral("%1: further refusals of this page are counted, not logged").arg(browser.user),
            true);
    const QPointer<QWebSocket> socket = browser.socket;
    if (browser.refusalLoad > MaxRefusals) {
        if (socket)
            socket->close(
                QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Too many refused messages."));
        return;
    }
    if (socket)
        send(socket, errorMessage(error, id));
}

void WebSeat::run(Browser &browser, const BrowserRequest &request)
{
    if (!session_.channel().isConnected()) {
        return send(browser.socket,
            failedResultMessage(
                request.id, QStringLiteral("Not connected to the bridge server: nothing was sent.")));
    }
    if (session_.queuedFor(browser.socket) >= MaxQueuedPerBrowser) {
        return send(browser.socket,
            failedResultMessage(request.id,
                QStringLiteral("%1 commands of this page are waiting already: nothing was sent.")
                    .arg(MaxQueuedPerBrowser)));
    }
    const QScopedValueRollback taking(takingRequest_, true);
    switch (request.command) {
    case SeatCommand::Set:
        return runSet(browser, request);
    case SeatCommand::Step:
        return runStep(browser, request);
    case SeatCommand::Preset:
        return runPreset(browser, request);
    case SeatCommand::Replay:
        return runReplay(browser, request);
    case SeatCommand::Scan:
        return runScan(browser, request);
    }
}

// Whether a panel takes a command is the session's to say: a command it refused has been answered
// already, and only one it took is logged.
void WebSeat::logTaken(const Browser &browser, const SessionOperation *operation, const QString &what)
{
    if (!operation->isFinished())
        Q_EMIT logEntry(QStringLiteral("%1: %2").arg(browser.user, what), false);
}

void WebSeat::runSet(Browser &browser, const BrowserRequest &request)
{
    const SessionOperation *operation = session_.commandPanel(
        request.address, request.value, browser.socket, answerTo(browser.socket, request.id));
    logTaken(browser, operation,
        sentOrAsked(
            operation, QStringLiteral("set %1 to %2").arg(hexAddress(request.address)).arg(request.value)));
}

void WebSeat::runStep(Browser &browser, const BrowserRequest &request)
{
    const SessionOperation *operation = session_.commandTunerStep(
        request.address, request.step, browser.socket, answerTo(browser.socket, request.id));
    logTaken(browser, operation,
        sentOrAsked(
            operation, QStringLiteral("step %1 by %2").arg(hexAddress(request.address)).arg(request.step)));
}

void WebSeat::runPreset(Browser &browser, const BrowserRequest &request)
{
    const SessionOperation *operation = session_.commandPresetAt(
        request.address, request.preset, browser.socket, answerTo(browser.socket, request.id));
    logTaken(browser, operation,
        QStringLiteral("tuner %1 preset %2: %3")
            .arg(session_.state().SystemArray[request.address].TunerNr)
            .arg(request.preset)
            .arg(sentOrAsked(operation, QStringLiteral("preset of %1").arg(hexAddress(request.address)))));
}

void WebSeat::runReplay(Browser &browser, const BrowserRequest &request)
{
    const SessionOperation *operation
        = session_.replayUserButton(request.button, browser.socket, answerTo(browser.socket, request.id));
    logTaken(browser, operation,
        QStringLiteral("replay of user button %1 \"%2\"")
            .arg(request.button + 1)
            .arg(escapedForLog(session_.state().UsrButtons[request.button].ButtonText.text())));
}

void WebSeat::runScan(Browser &browser, const BrowserRequest &request)
{
    Q_EMIT logEntry(QStringLiteral("%1: scan").arg(browser.user), false);
    session_.scan(browser.socket, answerTo(browser.socket, request.id));
}

// The result goes to the browser that asked, if it is still there (its socket is the handler's
// context, and the session drops what it still had queued for a page that closed).
ClientSession::OutcomeHandler WebSeat::answerTo(QWebSocket *socket, std::optional<qint64> id)
{
    return [this, socket, id](const OperationOutcome &outcome) {
        Q_EMIT commandEnded(outcome);
        const auto browser = browsers_.constFind(socket);
        if (browser == browsers_.cend())
            return;
        if (outcome.refused() && !takingRequest_)
            Q_EMIT logEntry(QStringLiteral("%1: refused in its turn: %2")
                                .arg(browser->user, escapedForLog(outcome.error)),
                false);
        send(socket, outcome.ok ? resultMessage(id, outcome.value) : failedResultMessage(id, outcome.error));
    };
}

// ---------------------------------------------------------------------------------------------
// Sending

// A browser that does not read what it is sent is cut off before it can hold zelweb's memory; its
// page reconnects and gets the whole state again. Only answers come this way: the changes every
// page hears wait while a page is behind (sendChange).
void WebSeat::send(QWebSocket *socket, const QByteArray &message)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    socket->sendTextMessage(QString::fromUtf8(message));
    if (socket->bytesToWrite() > MaxUnsentBytes) {
        Q_EMIT logEntry(QStringLiteral("a browser of %1 was disconnected: it did not read what it was sent")
                            .arg(browsers_.value(socket).user),
            true);
        socket->abort();
    }
}

QByteArray WebSeat::changeMessage(Change change, const QList<int> &addresses) const
{
    switch (change) {
    case Change::Bridge:
        return bridgeMessage(bridge_.state(), bridge_.text());
    case Change::Panels:
        return panelsMessage(session_.state(), scanning_);
    case Change::Status:
        return statusMessage(session_.state(), addresses);
    }
    return {};
}

// A page that reads slowly needs only the newest state of what changed, not every message in
// between: while it is behind, what it missed is noted, and catchUp sends it.
void WebSeat::sendChange(
    Browser &browser, Change change, const QList<int> &addresses, const QByteArray &message)
{
    QWebSocket *socket = browser.socket;
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (socket->bytesToWrite() <= BehindBytes)
        return send(socket, message);
    switch (change) {
    case Change::Bridge:
        browser.bridgeMissed = true;
        break;
    case Change::Panels:
        browser.panelsMissed = true;
        browser.statusMissed.clear(); // the panels carry every status
        break;
    case Change::Status:
        if (browser.panelsMissed)
            break;
        for (const int address : addresses) {
            if (!browser.statusMissed.contains(address))
                browser.statusMissed.append(address);
        }
        break;
    }
}

void WebSeat::catchUp(QWebSocket *socket)
{
    const auto found = browsers_.find(socket);
    if (found == browsers_.end() || socket->bytesToWrite() > BehindBytes / 2)
        return;
    Browser &browser = *found;
    if (std::exchange(browser.bridgeMissed, false))
        send(socket, changeMessage(Change::Bridge, {}));
    if (std::exchange(browser.panelsMissed, false))
        send(socket, changeMessage(Change::Panels, {}));
    if (!browser.statusMissed.isEmpty())
        send(socket, changeMessage(Change::Status, std::exchange(browser.statusMissed, {})));
}

void WebSeat::broadcastChange(Change change, const QList<int> &addresses)
{
    const QByteArray message = changeMessage(change, addresses);
    const QList<QWebSocket *> sockets = browsers_.keys();
    for (QWebSocket *socket : sockets) {
        if (auto found = browsers_.find(socket); found != browsers_.end())
            sendChange(*found, change, addresses, message);
    }
}

// A problem is news of a moment: a page that is behind misses it (zelweb's log keeps it).
void WebSeat::broadcastProblem(const QString &text)
{
    const QByteArray message = problemMessage(text);
    const QList<QWebSocket *> sockets = browsers_.keys();
    for (QWebSocket *socket : sockets) {
        if (socket->bytesToWrite() <= BehindBytes)
            send(socket, message);
    }
}
