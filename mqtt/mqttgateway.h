#pragma once

#include "client/core/bridgelink.h"
#include "mqtt/mqttconnection.h"
#include "mqtt/mqtttopics.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <memory>

class ClientSession;

// The panels of one station on the broker: what the session knows is kept retained under
// zelmora/<station>/ (availability, bridge, each panel's value and JSON, discovery configurations),
// and the command topics are run through the session's queue, each with its result published.
//
// A command published retained is never acted on: commands are subscribed to with retain-as-
// published and without the retained messages stored before, so that the flag of one published
// retained while zelmqtt listens reaches it, and its result says it was ignored. A payload that
// its topic does not take sends nothing and gets an ok:false result; every command and refusal is
// logged with whatever names the publisher (a "client-id" or "user" user property).
class MqttGateway : public QObject {
    Q_OBJECT

public:
    // Commands from the broker waiting in the session's queue; more are refused as busy.
    static constexpr int MaxWaitingCommands = 64;
    // Refusals logged line by line within a window; past that they are counted, and the count is
    // logged when the window ends, so that a publisher's flood cannot flood the log.
    static constexpr int LoggedRefusalsPerWindow = 100;
    static constexpr int RefusalWindowMs = 10'000;

    struct Settings {
        QString station;
        QString discoveryPrefix = QStringLiteral("homeassistant");
        bool discovery = true;
        bool readOnly = false;
    };

    MqttGateway(ClientSession &session, BridgeLink &bridge, MqttConnection &broker, const Settings &settings,
        QObject *parent = nullptr);

    // Before leaving: "offline" published while the broker is there to take it.
    void goOffline();

Q_SIGNALS:
    void logEntry(const QString &entry, bool problem);

private:
    void brokerConnected();
    void brokerDisconnected(const QString &reason, int retryMs);
    void bridgeChanged(BridgeState state);
    void publishEverything();
    void publishAvailability();
    // Every panel in use, its discovery configurations, and the clearing of those that left.
    void publishPanels();
    void publishPanelState(int address);
    void publishRetained(const QString &topic, const QByteArray &payload);
    void clearRetained(const QString &topic);
    // Whether a topic is one this station publishes retained (a panel's JSON or value, a discovery
    // configuration of its device).
    bool isOwnStateTopic(const QString &topic) const;
    // What the broker held from an earlier run for a panel, button or preset the records no longer
    // have: cleared once a name reply has said which panels are in use.
    void clearHeldBefore();
    void commandArrived(const MqttMessage &message);
    void runCommand(const MqttMessage &message, const MqttCommandTopic &command, const QString &publisher);
    void publishResult(const MqttMessage &message, bool ok, int value, const QString &error);
    void refuse(const MqttMessage &message, const QString &publisher, const QString &error);
    // Logged escaped; past the window's allowance only counted.
    void logRefusal(const MqttMessage &message, const QString &publisher, const QString &error);

    ClientSession &session_;
    BridgeLink &bridge_;
    MqttConnection &broker_;
    Settings settings_;
    // What this connection to the broker holds retained from us: published again only when it changes.
    QHash<QString, QByteArray> retained_;
    // Retained topics of this station the broker held when this connection subscribed to them.
    QSet<QString> heldBefore_;
    // The commands of this connection to the broker: dropped from the queue with it when it ends.
    std::unique_ptr<QObject> commands_;
    bool offline_ = false;
    int refusalsInWindow_ = 0;
    QTimer refusalWindow_;
};
