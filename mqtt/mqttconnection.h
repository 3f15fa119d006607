#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

// One message as the broker delivered it. `retained` is the message's retain flag: for a
// subscription with RetainAsPublished, also set on a message that was published retained while the
// subscriber listened.
struct MqttMessage {
    QString topic;
    QByteArray payload;
    int qos = 0;
    bool retained = false;
    QList<QPair<QString, QString>> userProperties; // MQTT 5 user properties, in the order sent
};

// One MQTT 5 client connection, driven from the Qt event loop: its socket is watched for reading
// (always) and writing (only while the library has bytes queued), its keepalive is kept by a timer,
// and it connects again by itself after a pause that grows from 1 s to 30 s when the broker is
// absent or the connection drops. No thread and no waiting call: the caller sees connected,
// disconnected and messageArrived.
//
// A broker named by an IP address is connected to without blocking; a host name is looked up by
// the library itself, which blocks the event loop for as long as the lookup takes.
class MqttConnection : public QObject {
    Q_OBJECT

public:
    static constexpr int FirstPauseMs = 1000;
    static constexpr int LongestPauseMs = 30'000;
    static constexpr int KeepaliveSeconds = 30;

    struct Settings {
        QString host = QStringLiteral("127.0.0.1");
        quint16 port = 1883;
        QString clientId; // empty: the broker gives one
        QString user; // empty: anonymous
        QByteArray password;
        bool hasPassword = false;
        QString tlsCa; // empty: plain TCP
        QString tlsCert;
        QString tlsKey;
        // The last will, published by the broker when the connection ends without a goodbye.
        QString willTopic; // empty: none
        QByteArray willPayload;
        bool willRetained = true;
    };

    // Subscription options of MQTT 5, combined with |.
    enum SubscribeOption {
        NoLocal = 0x04,
        RetainAsPublished = 0x08, // a message published retained reaches the subscriber flagged so
        SendRetainedNever = 0x20, // retained messages stored before the subscription are not sent
    };

    explicit MqttConnection(const Settings &settings, QObject *parent = nullptr);
    ~MqttConnection() override;

    // Sets the connection up and starts the first attempt; false with the reason when the settings
    // are refused (TLS files the library cannot use). Attempts go on by themselves from here.
    bool start(QString *error);
    bool isConnected() const { return connected_; }
    // Queued for the broker; false when not connected or refused (the reason in lastError()).
    bool publish(const QString &topic, const QByteArray &payload, int qos, bool retain);
    bool subscribe(const QString &filter, int qos, int options = 0);
    // A goodbye to the broker (so it publishes no will), the bytes queued written as far as the
    // socket takes them now, and no more attempts.
    void close();
    QString lastError() const { return lastError_; }
    QString brokerName() const;

Q_SIGNALS:
    void connected();
    // The connection ended or an attempt failed; another attempt follows after `retryMs`.
    void disconnected(const QString &reason, int retryMs);
    void messageArrived(const MqttMessage &message);

private:
    static void onConnect(mosquitto *, void *self, int rc, int flags, const mosquitto_property *);
    static void onDisconnect(mosquitto *, void *self, int rc, const mosquitto_property *);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *, const mosquitto_property *);

    void attempt();
    void watchSocket();
    void unwatchSocket();
    // After every call into the library: a socket it closed ends the connection; bytes it queued
    // turn the write watch on.
    void afterLoopCall(int rc);
    void dropped(const QString &reason);

    Settings settings_;
    mosquitto *client_ = nullptr;
    bool connected_ = false;
    bool attempted_ = false;
    bool closing_ = false;
    int watchedSocket_ = -1;
    QPointer<QSocketNotifier> readable_;
    QPointer<QSocketNotifier> writable_;
    QTimer housekeeping_;
    QTimer retry_;
    int pauseMs_ = FirstPauseMs;
    QString refusal_; // the broker's reason for refusing the last attempt
    QString lastError_;
};
