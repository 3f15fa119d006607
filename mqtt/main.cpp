/*
 * Runs a command-line service that joins a client session, its bridge link and an MQTT broker on
 * one Qt event loop. The arguments are parsed first and can end the program before anything
 * connects. The settings are then copied into the broker connection and the gateway, which is
 * built over the session, bridge and broker. Signal handling is installed next, then the broker is
 * started, and the bridge last.
 */
#include "client/core/bridgelink.h"
#include "client/core/clientsession.h"
#include "common/logescape.h"
#include "common/programoutput.h"
#include "common/signalpipe.h"
#include "common/versioninfo.h"
#include "mqtt/mqttconnection.h"
#include "mqtt/mqttgateway.h"
#include "mqtt/mqttoptions.h"
#include "mqtt/mqtttopics.h"

#include <QCoreApplication>
#include <QHostInfo>

#include <csignal>
#include <cstdio>

namespace {

const ProgramLog programLog(QStringLiteral("zelmqtt"));

int fail(int exitCode, const QString &message)
{
    return programLog.fail(exitCode, message);
}

void logEntry(const QString &entry, bool problem)
{
    programLog.entry(entry, problem);
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt picks its event dispatcher while the application object is built, so this has to be set
    // before that.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelmqtt"));
    QCoreApplication::setApplicationVersion(programVersionText());

    const MqttArguments parsed
        = parseMqttArguments(QCoreApplication::arguments(), QHostInfo::localHostName());
    // Output and error are both optional here, so the exit code is returned separately from either
    // text.
    if (!parsed.run) {
        if (!parsed.output.isEmpty())
            std::fputs(parsed.output.toLocal8Bit().constData(), stdout);
        if (!parsed.error.isEmpty())
            fail(parsed.exitCode, escapedForLog(parsed.error));
        return parsed.exitCode;
    }
    const MqttInvocation &invocation = parsed.invocation;

    ClientSession session(invocation.configDir);
    prepareUnattendedSession(session, invocation.bridge);
    // A panel the bus no longer names leaves the broker's topics and Home Assistant.
    session.setNameReplyReplacesPanels(true);

    MqttConnection::Settings brokerSettings;
    brokerSettings.host = invocation.brokerHost;
    brokerSettings.port = invocation.brokerPort;
    // A broker drops an existing connection when another arrives with the same client ID, so two
    // running copies need different station names.
    brokerSettings.clientId = QStringLiteral("zelmqtt-") + invocation.station;
    brokerSettings.user = invocation.user;
    brokerSettings.hasPassword = invocation.password.has_value();
    brokerSettings.password = invocation.password.value_or(QByteArray());
    brokerSettings.tlsCa = invocation.tlsCa;
    brokerSettings.tlsCert = invocation.tlsCert;
    brokerSettings.tlsKey = invocation.tlsKey;
    // The will stays retained by default, so clients that subscribe after a crash still read
    // "offline".
    brokerSettings.willTopic = MqttTopics::availability(invocation.station);
    brokerSettings.willPayload = "offline";
    MqttConnection broker(brokerSettings);

    BridgeLink bridge(session.channel(), invocation.bridge);
    MqttGateway::Settings gatewaySettings;
    gatewaySettings.station = invocation.station;
    gatewaySettings.discoveryPrefix = invocation.discoveryPrefix;
    gatewaySettings.discovery = invocation.discovery;
    gatewaySettings.readOnly = invocation.readOnly;
    MqttGateway gateway(session, bridge, broker, gatewaySettings);
    QObject::connect(&gateway, &MqttGateway::logEntry, &gateway, &logEntry);

    SignalPipe signalPipe;
    QString error;
    if (!signalPipe.install({ SIGINT, SIGTERM, SIGHUP }, &error))
        return fail(MqttExit::Start, error);
    QObject::connect(
        &signalPipe, &SignalPipe::signalled, &app, [&session, &gateway, &broker](int signalNumber) {
            // SIGHUP is caught just to be dropped; its default action would end the process.
            if (signalNumber == SIGHUP)
                return;
            // The order matters: close() clears the connected flag, after which publish() refuses,
            // so the gateway goes offline first.
            session.setClosing(true);
            gateway.goOffline();
            broker.close();
            QCoreApplication::quit();
        });

    // An unreachable broker is no error here: start() refuses bad settings, while failed attempts
    // are retried.
    if (!broker.start(&error))
        return fail(MqttExit::Start, error);
    logEntry(QStringLiteral("station %1 on the broker at %2%3")
                 .arg(invocation.station, broker.brokerName(),
                     invocation.readOnly ? QStringLiteral(", read-only") : QString()),
        false);
    bridge.start();
    return app.exec();
}
