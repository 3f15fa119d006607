#include "headless.h"

#include "logtext.h"
#include "logwriter.h"
#include "relayserver.h"
#include "serveroptions.h"
#include "serversettings.h"
#include "settingspath.h"
#include "signalpipe.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <unistd.h>

// The log goes out from a thread of its own: a reader that does not keep up costs log lines, never
// the relay's time.
static void printTo(LogWriter &writer, const QString &entry)
{
    writer.write(LogText::oneLine(entry));
}

int runHeadless(const ServerOptions &options)
{
    // A log reader that went away must not end the server.
    std::signal(SIGPIPE, SIG_IGN);

    ServerSettings settings(settingsFilePath(options.configDir));
    settings.load();
    const QString device = options.device.isEmpty() ? settings.chosenDevice() : options.device;
    ClientAccess access;
    QString accessError;
    if (!resolveClientAccess(options, settings, access, accessError)) {
        std::fprintf(stderr, "ZelServer: %s\n", qPrintable(accessError));
        return 1;
    }

    LogWriter printer(STDOUT_FILENO);
    RelayServer relay;
    QObject::connect(&relay, &RelayServer::logEntry, &relay,
        [&printer](const QString &entry) { printTo(printer, entry); });
    relay.setReopenAutomatically(true);
    relay.setListenAddress(access.listenAddress);
    relay.setAllowedClients(access.allowed);
    relay.setTls(access.tls, access.tlsConfiguration);
    relay.setSerialDevice(device);

    SignalPipe signalPipe;
    QString signalError;
    if (!signalPipe.install({ SIGINT, SIGTERM }, &signalError)) {
        std::fprintf(stderr, "ZelServer: %s\n", qPrintable(signalError));
        return 1;
    }
    QObject::connect(&signalPipe, &SignalPipe::signalled, &relay, [&relay, &printer](int signalNumber) {
        printTo(printer, QStringLiteral("Signal %1 received; stopping").arg(signalNumber));
        relay.stopListening();
        QCoreApplication::exit(0);
    });

    // Without a window there is nobody to press "Start": listening begins at once.
    if (!relay.startListening(options.port)) {
        std::fprintf(stderr, "ZelServer: cannot listen on port %u: %s\n", unsigned(options.port),
            qPrintable(relay.listenErrorString()));
        return 1;
    }
    printTo(printer, QStringLiteral("Listening on port %1").arg(relay.listeningPort()));
    if (options.probe)
        relay.testForSystem();
    return QCoreApplication::exec();
}
