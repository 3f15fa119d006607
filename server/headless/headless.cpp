#include "server/headless/headless.h"

#include "common/settingspath.h"
#include "common/signalpipe.h"
#include "server/headless/systemdnotify.h"
#include "server/logs/logtext.h"
#include "server/logs/logwriter.h"
#include "server/metrics/bridgemetrics.h"
#include "server/relay/relayserver.h"
#include "server/serveroptions.h"
#include "server/serversettings.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <unistd.h>

// A headless server's traffic entries: at most this many a second reach the log, the rest are
// counted. Enough to follow a real bus at 19200 baud line by line.
static constexpr int TrafficEntriesPerSecond = 200;

// The log goes out from a thread of its own: a reader that does not keep up costs log lines, never
// the relay's time.
static void printTo(LogWriter &writer, const QString &entry)
{
    writer.write(LogText::oneLine(entry));
}

// Problems go to standard error with the journal's priority in front, so that the journal can
// tell an error from a notice; traffic and connections go to standard output.
static void printEntry(LogWriter &output, LogWriter &errors, const QString &entry, ServerLog::Kind kind)
{
    if (ServerLog::isProblem(kind))
        errors.write(ServerLog::journalPrefix(kind) + LogText::oneLine(entry));
    else
        printTo(output, entry);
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
    ServerLog::Level logLevel;
    std::optional<MetricsEndpoint> metricsAt;
    if (!resolveClientAccess(options, settings, access, accessError)
        || !resolveLogLevel(options, settings, logLevel, accessError)
        || !resolveMetrics(options, settings, metricsAt, accessError)) {
        std::fprintf(stderr, "ZelServer: %s\n", qPrintable(accessError));
        return 1;
    }

    LogWriter printer(STDOUT_FILENO);
    LogWriter errorPrinter(STDERR_FILENO);
    RelayServer relay;
    // Direct, also from the clients' reader threads: the writers take lines from any thread, and a
    // client's entry then costs the event loop no wake-up.
    QObject::connect(
        &relay, &RelayServer::logEntry, &relay,
        [&printer, &errorPrinter](
            const QString &entry, ServerLog::Kind kind) { printEntry(printer, errorPrinter, entry, kind); },
        Qt::DirectConnection);
    relay.setLogLevel(logLevel);
    relay.setTrafficRateLimit(TrafficEntriesPerSecond);
    relay.setReopenAutomatically(true);
    relay.setListenAddress(access.listenAddress);
    relay.setAllowedClients(access.allowed);
    relay.setTls(access.tls);
    relay.setSerialDevice(device);
    relay.setAuditLog(resolveAuditLog(options, settings));

    SignalPipe signalPipe;
    QString signalError;
    if (!signalPipe.install({ SIGINT, SIGTERM, SIGHUP }, &signalError)) {
        std::fprintf(stderr, "ZelServer: %s\n", qPrintable(signalError));
        return 1;
    }
    QObject::connect(&signalPipe, &SignalPipe::signalled, &relay, [&relay, &printer](int signalNumber) {
        // logrotate has moved the audit file away: a new one begins under its name.
        if (signalNumber == SIGHUP) {
            relay.reopenAuditLog();
            return;
        }
        printTo(printer, QStringLiteral("Signal %1 received; stopping").arg(signalNumber));
        relay.stopListening();
        QCoreApplication::exit(0);
    });

    std::unique_ptr<MetricsServer> metrics;
    if (metricsAt) {
        QString metricsError;
        metrics = serveBridgeMetrics(relay, *metricsAt, &metricsError);
        if (!metrics) {
            std::fprintf(stderr, "ZelServer: %s\n", qPrintable(metricsError));
            return 1;
        }
        printTo(printer, QStringLiteral("Metrics at %1").arg(metrics->pageUrl()));
    }

    // Without a window there is nobody to press "Start": listening begins at once.
    if (!relay.startListening(options.port)) {
        std::fprintf(stderr, "ZelServer: cannot listen on port %u: %s\n", unsigned(options.port),
            qPrintable(relay.listenErrorString()));
        return 1;
    }
    printTo(printer, QStringLiteral("Listening on port %1").arg(relay.listeningPort()));
    SystemdNotifier systemd;
    systemd.notifyReady();
    // Without a window nobody can press "Test for system": a device named on the command line is
    // opened and probed now (or, while it cannot be, tried again every second), so that clients'
    // lines never go into a closed port unnoticed.
    if (options.probe || !options.device.isEmpty())
        relay.testForSystem();
    else
        printEntry(printer, errorPrinter,
            QStringLiteral("Serial port %1 is not opened: clients' lines are dropped. Give --device PATH "
                           "(or --probe) to open it at start")
                .arg(device),
            ServerLog::Kind::Warning);
    return QCoreApplication::exec();
}
