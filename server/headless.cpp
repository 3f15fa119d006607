#include "headless.h"

#include "relayserver.h"
#include "serveroptions.h"
#include "serversettings.h"
#include "settingspath.h"
#include "signalwatcher.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

QString logLine(const QString &entry)
{
    QString line = entry;
    line.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    line.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return line;
}

static void writeLogLine(const QString &entry)
{
    const QByteArray line = logLine(entry).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

int runHeadless(const ServerOptions &options)
{
    // A log reader that went away must not end the server.
    std::signal(SIGPIPE, SIG_IGN);

    QString device = options.device;
    if (device.isEmpty()) {
        ServerSettings settings(settingsFilePath(options.configDir));
        settings.load();
        device = settings.chosenDevice();
    }

    RelayServer relay;
    QObject::connect(&relay, &RelayServer::logEntry, &relay, &writeLogLine);
    relay.setReopenAutomatically(true);
    relay.setSerialDevice(device);

    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::stopRequested, &relay, [&relay](int signalNumber) {
        writeLogLine(QStringLiteral("Signal %1 received; stopping").arg(signalNumber));
        relay.stopListening();
        QCoreApplication::exit(0);
    });

    // Without a window there is nobody to press "Start": listening begins at once.
    if (!relay.startListening(options.port)) {
        std::fprintf(stderr, "ZelServer: cannot listen on port %u: %s\n", unsigned(options.port),
            qPrintable(relay.listenErrorString()));
        return 1;
    }
    writeLogLine(QStringLiteral("Listening on port %1").arg(relay.listeningPort()));
    if (options.probe)
        relay.testForSystem();
    return QCoreApplication::exec();
}
