/*
 * Drives a libmosquitto client from Qt's event loop. An attempt opens a socket, notifiers turn its
 * readiness into library read and write calls, and afterLoopCall checks the outcome, passing a
 * lost connection to dropped, which arms the retry timer. The library answers through static
 * callbacks that run inside those calls, update the flags and emit signals. A signal handler can
 * therefore call back into this object before the outer library call has returned.
 */
#include "mqtt/mqttconnection.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The library's setup is global to the process, so several connections share one initialisation,
// and its cleanup waits for process exit instead of the end of a connection.
void initialiseLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        mosquitto_lib_init();
        std::atexit([] { mosquitto_lib_cleanup(); });
    });
}

QByteArray pathBytes(const QString &path)
{
    return path.toLocal8Bit();
}

// Turns an empty setting into the null pointer by which the library understands "not given". The
// pointer belongs to `bytes`, which must outlive its use.
const char *orNull(const QByteArray &bytes)
{
    return bytes.isEmpty() ? nullptr : bytes.constData();
}

} // namespace

MqttConnection::MqttConnection(const Settings &settings, QObject *parent)
    : QObject(parent)
    , settings_(settings)
{
    initialiseLibraryOnce();
    const QByteArray id = settings_.clientId.toUtf8();
    // True asks for a clean session. `this` comes back as `self` in the callbacks. A null result
    // is kept and reported by start(), since a constructor has no way to return it.
    client_ = mosquitto_new(orNull(id), true, this);
    if (client_) {
        mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        // Every message is small and wanted at once: without this a result waits for the
        // broker's delayed acknowledgement (some 40 ms, measured in bench/README.md).
        mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect_v5_callback_set(client_, &MqttConnection::onConnect);
        mosquitto_disconnect_v5_callback_set(client_, &MqttConnection::onDisconnect);
        mosquitto_message_v5_callback_set(client_, &MqttConnection::onMessage);
    }
    // With no library thread running, keepalive pings and their timeouts depend on this call; once
    // a second is well inside the 30 s keepalive.
    housekeeping_.setInterval(1000);
    connect(&housekeeping_, &QTimer::timeout, this, [this] {
        if (watchedSocket_ >= 0)
            afterLoopCall(mosquitto_loop_misc(client_));
    });
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &MqttConnection::attempt);
}

MqttConnection::~MqttConnection()
{
    // The notifiers go before the client, because destroying the client closes the descriptor they
    // watch.
    unwatchSocket();
    if (client_)
        mosquitto_destroy(client_);
}

QString MqttConnection::brokerName() const
{
    // An IPv6 address has colons of its own, so it is bracketed to set the port apart: ::1 with
    // port 1883 gives [::1]:1883.
    return settings_.host.contains(u':') ? QStringLiteral("[%1]:%2").arg(settings_.host).arg(settings_.port)
                                         : QStringLiteral("%1:%2").arg(settings_.host).arg(settings_.port);
}

bool MqttConnection::start(QString *error)
{
    const auto refuse = [error](const QString &why) {
        *error = why;
        return false;
    };
    if (!client_)
        return refuse(QStringLiteral("the MQTT client cannot be made (out of memory)"));
    // A password without a user name is not passed on. With a user name, a null password means
    // none was given, which differs from an empty one.
    if (!settings_.user.isEmpty()) {
        const QByteArray user = settings_.user.toUtf8();
        if (mosquitto_username_pw_set(
                client_, user.constData(), settings_.hasPassword ? settings_.password.constData() : nullptr)
            != MOSQ_ERR_SUCCESS)
            return refuse(QStringLiteral("the broker user name is refused"));
    }
    if (!settings_.tlsCa.isEmpty()) {
        const QByteArray ca = pathBytes(settings_.tlsCa);
        const QByteArray cert = pathBytes(settings_.tlsCert);
        const QByteArray key = pathBytes(settings_.tlsKey);
        // The certificate and key are optional: without them the broker is still checked against
        // the CA, but this client presents no certificate.
        const int rc
            = mosquitto_tls_set(client_, ca.constData(), nullptr, orNull(cert), orNull(key), nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return refuse(QStringLiteral("the broker's TLS files cannot be used (%1)")
                              .arg(QString::fromUtf8(mosquitto_strerror(rc))));
    }
    // The will travels in the connect packet, so it must be set before the first attempt. It is
    // sent with QoS 1.
    if (!settings_.willTopic.isEmpty()) {
        const QByteArray topic = settings_.willTopic.toUtf8();
        if (mosquitto_will_set_v5(client_, topic.constData(), int(settings_.willPayload.size()),
                settings_.willPayload.constData(), 1, settings_.willRetained, nullptr)
            != MOSQ_ERR_SUCCESS)
            return refuse(QStringLiteral("the last will is refused"));
    }
    housekeeping_.start();
    // A failed first attempt still leaves start() returning true; disconnected can then be emitted
    // before start() returns, and the retry timer takes over.
    attempt();
    return true;
}

void MqttConnection::attempt()
{
    if (closing_)
        return;
    // An old refusal must not be given as the reason for a new failure.
    refusal_.clear();
    const QByteArray host = settings_.host.toUtf8();
    // A host name is resolved inside this call, which blocks until the lookup ends; an address is
    // not. The TCP connection itself is made without blocking and completes in the socket's events.
    const int rc = attempted_
        ? mosquitto_reconnect_async(client_)
        : mosquitto_connect_async(client_, host.constData(), settings_.port, KeepaliveSeconds);
    attempted_ = true;
    // An error code that leaves a socket open is not treated as a failure here; the attempt then
    // goes on in the socket's events.
    if (rc != MOSQ_ERR_SUCCESS && mosquitto_socket(client_) < 0)
        return dropped(QString::fromUtf8(rc == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(rc)));
    watchSocket();
    // Nothing has failed at this point; the call turns the write watch on if the library already
    // has bytes waiting.
    afterLoopCall(MOSQ_ERR_SUCCESS);
}

void MqttConnection::watchSocket()
{
    // Each attempt can bring a different descriptor, so the old notifiers are replaced and not
    // reused.
    unwatchSocket();
    watchedSocket_ = mosquitto_socket(client_);
    if (watchedSocket_ < 0)
        return;
    readable_ = new QSocketNotifier(watchedSocket_, QSocketNotifier::Read, this);
    connect(readable_, &QSocketNotifier::activated, this,
        [this] { afterLoopCall(mosquitto_loop_read(client_, 1)); });
    writable_ = new QSocketNotifier(watchedSocket_, QSocketNotifier::Write, this);
    // An idle socket is nearly always writable, so an enabled write notifier would fire without
    // pause and keep the event loop busy.
    writable_->setEnabled(false);
    connect(writable_, &QSocketNotifier::activated, this,
        [this] { afterLoopCall(mosquitto_loop_write(client_, 1)); });
}

void MqttConnection::unwatchSocket()
{
    // The library closes its socket itself; the watches go first, so that no event is asked for
    // on a closed descriptor.
    delete readable_;
    // Both pointers are QPointers and become null on deletion, so calling this twice in a row does
    // no harm.
    delete writable_;
    watchedSocket_ = -1;
}

void MqttConnection::afterLoopCall(int rc)
{
    // A nested call, such as a publish from a signal handler, may already have dealt with the
    // loss. Returning here keeps the outer call from reporting it twice and doubling the pause
    // again.
    if (watchedSocket_ < 0)
        return;
    // The library can close its socket and still return success, so the descriptor is compared as
    // well as the code.
    if (mosquitto_socket(client_) != watchedSocket_ || rc != MOSQ_ERR_SUCCESS) {
        // The broker's own reason wins over the general error code. It is copied before the
        // disconnect below, whose callback may write refusal_.
        QString reason = refusal_;
        if (reason.isEmpty())
            reason = rc == MOSQ_ERR_ERRNO ? QString::fromUtf8(strerror(errno))
                : rc == MOSQ_ERR_SUCCESS  ? QStringLiteral("the connection was closed")
                                          : QString::fromUtf8(mosquitto_strerror(rc));
        if (mosquitto_socket(client_) >= 0)
            mosquitto_disconnect(client_);
        return dropped(reason);
    }
    if (writable_)
        writable_->setEnabled(mosquitto_want_write(client_));
}

void MqttConnection::dropped(const QString &reason)
{
    unwatchSocket();
    const bool wasConnected = connected_;
    connected_ = false;
    if (closing_)
        return;
    const int pause = pauseMs_;
    // The pause in use is the value before doubling, so failures in a row wait 1, 2, 4, 8, 16 and
    // then 30 s, as 32 is cut to the limit. An accepted connection resets it; an open socket alone
    // does not.
    pauseMs_ = std::min(pauseMs_ * 2, LongestPauseMs);
    retry_.start(pause);
    Q_UNUSED(wasConnected);
    Q_EMIT disconnected(reason, pause);
}

bool MqttConnection::publish(const QString &topic, const QByteArray &payload, int qos, bool retain,
    const QList<QPair<QString, QString>> &userProperties)
{
    if (!connected_) {
        lastError_ = QStringLiteral("not connected to the broker");
        return false;
    }
    const QByteArray name = topic.toUtf8();
    mosquitto_property *properties = nullptr;
    for (const auto &[key, value] : userProperties) {
        mosquitto_property_add_string_pair(
            &properties, MQTT_PROP_USER_PROPERTY, key.toUtf8().constData(), value.toUtf8().constData());
    }
    const int rc = mosquitto_publish_v5(client_, nullptr, name.constData(), int(payload.size()),
        payload.constData(), qos, retain, properties);
    // The property list stays ours after the call, so it is freed before the result is looked at,
    // on success and failure alike.
    mosquitto_property_free_all(&properties);
    if (rc != MOSQ_ERR_SUCCESS) {
        lastError_ = QString::fromUtf8(mosquitto_strerror(rc));
        // Just these two codes mean the connection is gone. Other errors concern this one message,
        // so they are passed on as success and the connection stays up.
        afterLoopCall(rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST ? rc : MOSQ_ERR_SUCCESS);
        return false;
    }
    afterLoopCall(MOSQ_ERR_SUCCESS);
    return true;
}

bool MqttConnection::subscribe(const QString &filter, int qos, int options)
{
    if (!connected_) {
        lastError_ = QStringLiteral("not connected to the broker");
        return false;
    }
    const QByteArray name = filter.toUtf8();
    const int rc = mosquitto_subscribe_v5(client_, nullptr, name.constData(), qos, options, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        lastError_ = QString::fromUtf8(mosquitto_strerror(rc));
        return false;
    }
    afterLoopCall(MOSQ_ERR_SUCCESS);
    return true;
}

void MqttConnection::close()
{
    // Set first, so that a drop noticed while closing neither arms the retry timer nor emits
    // disconnected.
    closing_ = true;
    retry_.stop();
    housekeeping_.stop();
    if (watchedSocket_ >= 0) {
        mosquitto_disconnect(client_);
        // What the socket takes without waiting; a broker that reads nothing gets the will.
        for (int i = 0; i < 10 && mosquitto_socket(client_) >= 0 && mosquitto_want_write(client_); ++i) {
            // At most ten writes are tried, so a slow broker cannot hold up the shutdown.
            if (mosquitto_loop_write(client_, 1) != MOSQ_ERR_SUCCESS)
                break;
        }
    }
    unwatchSocket();
    connected_ = false;
}

void MqttConnection::onConnect(mosquitto *, void *self, int rc, int, const mosquitto_property *)
{
    auto *connection = static_cast<MqttConnection *>(self);
    // The socket may still be open here. The reason is stored, and afterLoopCall reports it once
    // the library call returns with an error or a closed socket.
    if (rc != 0) {
        connection->refusal_ = QStringLiteral("the broker refused the connection: %1")
                                   .arg(QString::fromUtf8(mosquitto_reason_string(rc)));
        return;
    }
    connection->connected_ = true;
    connection->pauseMs_ = FirstPauseMs;
    Q_EMIT connection->connected();
}

void MqttConnection::onDisconnect(mosquitto *, void *self, int rc, const mosquitto_property *)
{
    auto *connection = static_cast<MqttConnection *>(self);
    // A refusal stored by onConnect is more exact than this general text, so it is kept.
    if (rc != 0 && connection->refusal_.isEmpty())
        connection->refusal_ = QString::fromUtf8(mosquitto_strerror(rc));
}

void MqttConnection::onMessage(
    mosquitto *, void *self, const mosquitto_message *message, const mosquitto_property *properties)
{
    auto *connection = static_cast<MqttConnection *>(self);
    MqttMessage arrived;
    arrived.topic = QString::fromUtf8(message->topic);
    // The library frees the message after the callback, so topic and payload are copied.
    arrived.payload = QByteArray(static_cast<const char *>(message->payload), message->payloadlen);
    arrived.qos = message->qos;
    arrived.retained = message->retain;
    bool skipFirst = false;
    for (const mosquitto_property *at = properties; at;) {
        char *name = nullptr;
        char *value = nullptr;
        // Each search starts at the property found last, so from the second round on that one is
        // skipped; otherwise the same pair would be found for ever. Null ends the loop.
        at = mosquitto_property_read_string_pair(at, MQTT_PROP_USER_PROPERTY, &name, &value, skipFirst);
        if (at)
            arrived.userProperties.append({ QString::fromUtf8(name), QString::fromUtf8(value) });
        // The library allocates both strings for the caller. They are still null when no pair was
        // found, which free accepts.
        std::free(name);
        std::free(value);
        skipFirst = true;
    }
    Q_EMIT connection->messageArrived(arrived);
}
