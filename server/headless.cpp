#include "headless.h"

#include "logtext.h"
#include "relayserver.h"
#include "serveroptions.h"
#include "serversettings.h"
#include "settingspath.h"
#include "signalwatcher.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

namespace {

// Writes log lines to standard output. The lines of one turn of the event loop (a serial read
// can complete many packets) go out together at the end of that turn, in one write rather than
// one per line; nothing waits longer than that.
class LogPrinter : public QObject {
public:
    void print(const QString &entry)
    {
        pending += LogText::oneLine(entry).toUtf8();
        pending += '\n';
        if (!flushQueued) {
            flushQueued = true;
            QMetaObject::invokeMethod(this, &LogPrinter::flush, Qt::QueuedConnection);
        }
    }
    void flush()
    {
        flushQueued = false;
        if (pending.isEmpty())
            return;
        std::fwrite(pending.constData(), 1, size_t(pending.size()), stdout);
        std::fflush(stdout);
        pending.clear();
    }
    ~LogPrinter() override { flush(); }

private:
    QByteArray pending;
    bool flushQueued = false;
};

} // namespace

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

    LogPrinter printer;
    RelayServer relay;
    QObject::connect(&relay, &RelayServer::logEntry, &printer, &LogPrinter::print);
    relay.setReopenAutomatically(true);
    relay.setSerialDevice(device);

    SignalWatcher signalWatcher;
    QObject::connect(
        &signalWatcher, &SignalWatcher::stopRequested, &relay, [&relay, &printer](int signalNumber) {
            printer.print(QStringLiteral("Signal %1 received; stopping").arg(signalNumber));
            relay.stopListening();
            QCoreApplication::exit(0);
        });

    // Without a window there is nobody to press "Start": listening begins at once.
    if (!relay.startListening(options.port)) {
        std::fprintf(stderr, "ZelServer: cannot listen on port %u: %s\n", unsigned(options.port),
            qPrintable(relay.listenErrorString()));
        return 1;
    }
    printer.print(QStringLiteral("Listening on port %1").arg(relay.listeningPort()));
    printer.flush();
    if (options.probe)
        relay.testForSystem();
    return QCoreApplication::exec();
}
