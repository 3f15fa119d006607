/*
 * Keeps one station's panels on an MQTT broker and runs the commands that come back. State flows
 * outward from signals of the session and the bridge through publishRetained, which remembers in
 * retained_ what this broker connection has been given and skips what has not changed. Messages
 * flow inward through commandArrived, which sorts the station's own stored state from commands,
 * refuses what cannot run and queues the rest in the session with a handler that publishes the
 * result. Both directions start in brokerConnected, which publishes before it subscribes, and
 * brokerDisconnected drops the commands still waiting.
 */
#include "mqtt/mqttgateway.h"

#include "client/core/clientsession.h"
#include "client/protocol/buscommands.h"
#include "common/logescape.h"

namespace {

// Quality of service 1 is MQTT's at-least-once delivery: a message is acknowledged, and may come
// more than once.
constexpr int StateQos = 1;
constexpr int ResultQos = 1;
constexpr int CommandQos = 1;

// Who published a command, as far as the message says: Mosquitto names no publisher on a PUBLISH,
// so only a "client-id" or "user" user property the publisher added tells it.
QString publisherOf(const MqttMessage &message)
{
    // Each matching property gives one name, its value cut to 64 characters and escaped. A message
    // with client-id "abc" and user "ops" is shown as "client-id abc, user ops".
    QStringList names;
    for (const auto &[name, value] : message.userProperties) {
        if (name == u"client-id" || name == u"user")
            names.append(QStringLiteral("%1 %2").arg(name, escapedForLog(QStringView(value).left(64))));
    }
    return names.isEmpty() ? QStringLiteral("unnamed publisher") : names.join(QStringLiteral(", "));
}

QString shownPayload(const QByteArray &payload)
{
    // Latin-1 turns every byte into one character, so a payload that is not valid text can be
    // shown too. What is cut off is made known by the full size in bytes after the closing quote.
    return QStringLiteral("\"%1\"%2")
        .arg(escapedForLog(QString::fromLatin1(payload.left(MaxCommandPayload))))
        .arg(payload.size() > MaxCommandPayload ? QStringLiteral(" (%1 bytes)").arg(payload.size())
                                                : QString());
}

} // namespace

MqttGateway::MqttGateway(ClientSession &session, BridgeLink &bridge, MqttConnection &broker,
    const Settings &settings, QObject *parent)
    : QObject(parent)
    , session_(session)
    , bridge_(bridge)
    , broker_(broker)
    , settings_(settings)
    , commands_(std::make_unique<QObject>())
{
    // The window is opened by the first refusal in logRefusal, not by a running clock. With 250
    // refusals inside it, 100 are logged as they come and the timeout adds one line for the other
    // 150.
    refusalWindow_.setSingleShot(true);
    refusalWindow_.setInterval(RefusalWindowMs);
    connect(&refusalWindow_, &QTimer::timeout, this, [this] {
        if (refusalsInWindow_ > LoggedRefusalsPerWindow)
            Q_EMIT logEntry(QStringLiteral("%1 more commands refused in %2 s, not logged one by one")
                                .arg(refusalsInWindow_ - LoggedRefusalsPerWindow)
                                .arg(RefusalWindowMs / 1000),
                true);
        refusalsInWindow_ = 0;
    });
    connect(&broker_, &MqttConnection::connected, this, &MqttGateway::brokerConnected);
    connect(&broker_, &MqttConnection::disconnected, this, &MqttGateway::brokerDisconnected);
    connect(&broker_, &MqttConnection::messageArrived, this, &MqttGateway::commandArrived);
    connect(&bridge_, &BridgeLink::changed, this, [this](BridgeState state, const QString &text) {
        Q_EMIT logEntry(text, state == BridgeState::Lost);
        bridgeChanged(state);
    });
    // Both signals may lead to the same state being published twice in a row; publishRetained
    // drops what is unchanged, so the second pass costs no traffic.
    connect(&session_, &ClientSession::panelsInUseChanged, this, &MqttGateway::publishPanels);
    connect(&session_, &ClientSession::recordsComplete, this, &MqttGateway::publishPanels);
    // A reply's values go out at once: the converter's line reaches the value topic in one pass.
    connect(&session_, &ClientSession::statusRepliesTaken, this, [this](const QList<int> &addresses) {
        // hasRecord is asked before SystemArray is indexed with the address. A panel not in use is
        // passed over, as its topics would only be cleared again by the next publishPanels.
        for (const int address : addresses) {
            if (hasRecord(address) && session_.state().SystemArray[address].I_bruk)
                publishPanelState(address);
        }
    });
}

void MqttGateway::brokerConnected()
{
    Q_EMIT logEntry(QStringLiteral("connected to the broker at %1 as station %2")
                        .arg(broker_.brokerName(), settings_.station),
        false);
    retained_.clear(); // a broker that restarted without persistence holds none of it
    // Publishing comes before subscribing, so that retained_ already names the current topics when
    // the broker's stored ones arrive and clearHeldBefore compares the two.
    publishEverything();
    // Without subscriptions nothing fills heldBefore_, so a read-only run leaves on the broker
    // what an earlier run stored for panels now gone.
    if (settings_.readOnly)
        return;
    // What the broker holds of this station from an earlier run, so that a panel that left while
    // zelmqtt was away leaves the broker too; never its own publications (no-local).
    const QString node = QStringLiteral("zelmora_") + settings_.station;
    // A + stands for exactly one topic level, so "panel/+" does not cover "panel/+/value" and each
    // depth needs a filter of its own. The three filters match the shapes isOwnStateTopic accepts.
    for (const QString &filter : { MqttTopics::root(settings_.station) + QStringLiteral("/panel/+"),
             MqttTopics::root(settings_.station) + QStringLiteral("/panel/+/value"),
             settings_.discoveryPrefix + QStringLiteral("/+/") + node + QStringLiteral("/+/config") }) {
        if (!broker_.subscribe(filter, StateQos, MqttConnection::NoLocal))
            Q_EMIT logEntry(
                QStringLiteral("cannot subscribe to %1: %2").arg(filter, broker_.lastError()), true);
    }
    for (const QString &filter : MqttTopics::commandFilters(settings_.station)) {
        if (!broker_.subscribe(
                filter, CommandQos, MqttConnection::RetainAsPublished | MqttConnection::SendRetainedNever))
            Q_EMIT logEntry(
                QStringLiteral("cannot subscribe to %1: %2").arg(filter, broker_.lastError()), true);
    }
}

void MqttGateway::brokerDisconnected(const QString &reason, int retryMs)
{
    // The results of waiting commands could not reach their publishers: they are dropped unsent.
    commands_ = std::make_unique<QObject>();
    // The next connection subscribes again and is told anew what its broker holds.
    heldBefore_.clear();
    Q_EMIT logEntry(QStringLiteral("no connection to the broker at %1 (%2): trying again in %3 s")
                        .arg(broker_.brokerName(), escapedForLog(QStringView(reason).left(200)))
                        .arg(retryMs / 1000),
        true);
}

void MqttGateway::bridgeChanged(BridgeState state)
{
    // Nothing is lost by returning here: brokerConnected publishes the bridge's state as it is by
    // then.
    if (!broker_.isConnected())
        return;
    publishRetained(MqttTopics::bridge(settings_.station), bridgeStateName(state).toUtf8());
    publishAvailability();
}

void MqttGateway::publishAvailability()
{
    // Once goOffline has set offline_ it stays set, so neither a bridge that connects late nor a
    // new broker connection can bring "online" back.
    const bool online = !offline_ && bridge_.state() == BridgeState::Connected;
    publishRetained(MqttTopics::availability(settings_.station), online ? "online" : "offline");
}

void MqttGateway::publishEverything()
{
    publishRetained(MqttTopics::bridge(settings_.station), bridgeStateName(bridge_.state()).toUtf8());
    publishAvailability();
    publishPanels();
}

void MqttGateway::publishPanels()
{
    if (!broker_.isConnected())
        return;
    // Collects each panel and discovery topic that should exist now. Whatever else of that kind is
    // in retained_ is cleared below, so a topic published here but not added to this set would be
    // removed in the same pass.
    QSet<QString> current;
    const QList<int> inUse = session_.panelsInUse();
    for (const int address : inUse) {
        publishPanelState(address);
        current.insert(MqttTopics::panel(settings_.station, address));
        current.insert(MqttTopics::panelValue(settings_.station, address));
    }
    // With discovery off no configuration topic enters the set, and those an earlier run left
    // count as stale in clearHeldBefore.
    if (settings_.discovery) {
        DiscoverySettings discovery;
        discovery.station = settings_.station;
        discovery.prefix = settings_.discoveryPrefix;
        discovery.readOnly = settings_.readOnly;
        for (const DiscoveryConfig &config : discoveryConfigs(discovery, session_.state())) {
            publishRetained(config.topic, config.payload);
            current.insert(config.topic);
        }
    }
    // What this connection published for a panel, user button or preset that is no longer there.
    const QStringList published = retained_.keys();
    for (const QString &topic : published) {
        // retained_ also holds the bridge and availability topics, which are not in the set;
        // isOwnStateTopic keeps them from being cleared.
        if (isOwnStateTopic(topic) && !current.contains(topic))
            clearRetained(topic);
    }
    clearHeldBefore();
}

bool MqttGateway::isOwnStateTopic(const QString &topic) const
{
    // For station "hall", "panel/0x0A" below the root leaves one level and "panel/0x0A/value" two,
    // and both are state. "panel/0x0A/set" also leaves two, but its last level is not "value", so
    // it goes on to be read as a command.
    const QString panelPrefix = MqttTopics::root(settings_.station) + QStringLiteral("/panel/");
    if (topic.startsWith(panelPrefix)) {
        const QStringList levels = topic.mid(panelPrefix.size()).split(u'/');
        return levels.size() == 1 || (levels.size() == 2 && levels[1] == u"value");
    }
    // The prefix is cut off whole, so one with several levels does not change the count: what
    // remains must be four levels, with the station's node second and "config" last. The cut means
    // something only if the topic starts with the prefix, which the return checks.
    const QStringList levels = topic.mid(settings_.discoveryPrefix.size() + 1).split(u'/');
    return topic.startsWith(settings_.discoveryPrefix + u'/') && levels.size() == 4
        && levels[1] == QStringLiteral("zelmora_") + settings_.station && levels[3] == u"config";
}

void MqttGateway::clearHeldBefore()
{
    // Before a scan has heard names, the list of panels in use may lack some that exist, and
    // clearing by it would remove good topics. The call comes from both publishPanels and
    // commandArrived, so it does not matter whether the names or the stored messages arrive first.
    if (!session_.lastScanHeardNames() || !broker_.isConnected())
        return;
    for (const QString &topic : std::as_const(heldBefore_)) {
        // A topic in retained_ has been published by this connection and is current.
        if (!retained_.contains(topic))
            clearRetained(topic);
    }
    heldBefore_.clear();
}

void MqttGateway::publishPanelState(int address)
{
    if (!broker_.isConnected())
        return;
    // A value of 128 goes out as the text "128". An unknown one goes out empty, which in MQTT
    // removes the retained message, so a late subscriber finds no value rather than an old one.
    const std::optional<int> value = session_.panelValue(address);
    publishRetained(MqttTopics::panelValue(settings_.station, address),
        value ? QByteArray::number(*value) : QByteArray());
    publishRetained(MqttTopics::panel(settings_.station, address), panelJson(session_.state(), address));
}

void MqttGateway::publishRetained(const QString &topic, const QByteArray &payload)
{
    const auto known = retained_.constFind(topic);
    if (known != retained_.constEnd() && *known == payload)
        return;
    // The payload is remembered only after the publish succeeded, so a failed one is tried again
    // at the next call instead of being taken for unchanged.
    if (!broker_.publish(topic, payload, StateQos, true))
        return;
    retained_.insert(topic, payload);
}

void MqttGateway::clearRetained(const QString &topic)
{
    // An empty retained payload deletes the stored message. If the publish fails the entry stays
    // in retained_, and the next publishPanels finds it stale again.
    if (broker_.publish(topic, {}, StateQos, true))
        retained_.remove(topic);
}

void MqttGateway::goOffline()
{
    // Set before publishing, since publishAvailability reads it.
    offline_ = true;
    if (broker_.isConnected())
        publishAvailability();
}

void MqttGateway::commandArrived(const MqttMessage &message)
{
    // State topics are sorted out first, or the stored messages brokerConnected asks for would be
    // refused as commands. Only one marked retained and not empty is something the broker held; an
    // empty payload is a clearing.
    if (isOwnStateTopic(message.topic)) {
        if (message.retained && !message.payload.isEmpty()) {
            heldBefore_.insert(message.topic);
            clearHeldBefore();
        }
        return;
    }
    if (!message.topic.startsWith(MqttTopics::root(settings_.station) + u'/'))
        return; // another station's: the subscriptions ask for none
    const QString publisher = publisherOf(message);
    const std::optional<MqttCommandTopic> command = commandOfTopic(settings_.station, message.topic);
    if (!command)
        return refuse(message, publisher,
            QStringLiteral("No such command topic (a panel is 0x00 to 0x7F as \"0x0A\", a user button 1 "
                           "to 20): nothing was sent."));
    if (message.retained)
        return refuse(message, publisher,
            QStringLiteral("A command published retained is not acted on (it would replay at every restart): "
                           "nothing was sent."));
    if (const QString problem = payloadProblem(message.payload); !problem.isEmpty())
        return refuse(message, publisher, problem);
    if (!session_.channel().isConnected())
        return refuse(
            message, publisher, QStringLiteral("Not connected to the bridge server: nothing was sent."));
    // Only commands queued under this broker connection's context count. With 64 waiting, the next
    // one is refused.
    if (session_.queuedFor(commands_.get()) >= MaxWaitingCommands)
        return refuse(message, publisher,
            QStringLiteral("%1 commands from the broker are waiting already (busy): nothing was sent.")
                .arg(MaxWaitingCommands));
    runCommand(message, *command, publisher);
}

void MqttGateway::runCommand(
    const MqttMessage &message, const MqttCommandTopic &command, const QString &publisher)
{
    // The result goes to the broker this command came from: the handler's context ends with it.
    const auto done = [this, message, publisher](const OperationOutcome &outcome) {
        publishResult(message, outcome.ok, outcome.value, outcome.error);
        // The session refuses a command when its turn comes, at once or after others waiting.
        if (outcome.refused())
            logRefusal(message, publisher, outcome.error);
    };
    const QObject *context = commands_.get();
    SessionOperation *operation = nullptr;
    QString what;
    switch (command.command) {
    case MqttCommand::Set: {
        // The range is checked before anything is queued: "256" or a payload that is no number is
        // refused here and never reaches the session.
        const PayloadNumber value = decimalPayload(message.payload, 0, 255, QStringLiteral("a value"));
        if (!value.number)
            return refuse(message, publisher, value.error);
        what = QStringLiteral("set %1 to %2").arg(hexAddress(command.address)).arg(*value.number);
        operation = session_.commandPanel(command.address, *value.number, context, done);
        break;
    }
    case MqttCommand::Preset: {
        const PayloadNumber preset = decimalPayload(message.payload, 1, 48, QStringLiteral("a preset"));
        if (!preset.number)
            return refuse(message, publisher, preset.error);
        what = QStringLiteral("preset %1 of %2").arg(*preset.number).arg(hexAddress(command.address));
        operation = session_.commandPresetAt(command.address, *preset.number, context, done);
        break;
    }
    case MqttCommand::Press:
        what = QStringLiteral("replay of user button %1").arg(command.button);
        // Topics number the buttons from 1 and the session from 0, so button 1 to 20 becomes 0 to
        // 19.
        operation = session_.replayUserButton(command.button - 1, context, done);
        break;
    case MqttCommand::Scan:
        what = QStringLiteral("scan");
        operation = session_.scan(context, done);
        break;
    }
    // A command the session refused at once has had its result and its log line.
    if (operation && operation->isFinished())
        return;
    // Logged when the command is taken into the queue, before its outcome is known; the outcome
    // goes to the result topic.
    Q_EMIT logEntry(QStringLiteral("%1: %2 (%3)").arg(publisher, what, message.topic), false);
}

void MqttGateway::refuse(const MqttMessage &message, const QString &publisher, const QString &error)
{
    publishResult(message, false, 0, error);
    logRefusal(message, publisher, error);
}

void MqttGateway::logRefusal(const MqttMessage &message, const QString &publisher, const QString &error)
{
    if (!refusalWindow_.isActive())
        refusalWindow_.start();
    // Counted before the comparison, so the 100th refusal is still logged and the 101st is only
    // counted for the timeout's summary.
    if (++refusalsInWindow_ > LoggedRefusalsPerWindow)
        return;
    // All four texts are filled in by one call, so a "%1" inside a topic or payload is not taken
    // for a placeholder.
    Q_EMIT logEntry(QStringLiteral("%1: %2 %3 refused: %4")
                        .arg(publisher, escapedForLog(message.topic), shownPayload(message.payload), error),
        true);
}

void MqttGateway::publishResult(const MqttMessage &message, bool ok, int value, const QString &error)
{
    // Not retained: a result is for those listening now, and a stored one would reach later
    // subscribers as if it were new. The command's topic and payload go into the JSON so that a
    // publisher can tell which command it answers.
    broker_.publish(MqttTopics::result(settings_.station),
        resultJson(message.topic, message.payload, ok, value, error), ResultQos, false);
}
