#include "common/earlyoptions.h"
#include "common/settingspath.h"
#include "common/signalpipe.h"
#include "common/versioninfo.h"
#include "server/headless/headless.h"
#include "server/metrics/bridgemetrics.h"
#include "server/relay/clientreading.h"
#include "server/relay/relayserver.h"
#include "server/serveroptions.h"
#include "server/serversettings.h"
#include "server/window/u_frmServer.h"

#include <QApplication>
#include <QIcon>

#include <csignal>
#include <cstdio>
#include <memory>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif
#ifdef Q_OS_LINUX
#include "server/relay/epolldispatcher.h"
#endif

// Every client takes a descriptor; the usual soft limit of 1024 would turn clients away long
// before the system must.
static void raiseOpenFileLimit()
{
#ifdef Q_OS_UNIX
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
}

// Without a window the relay's descriptors are all the main loop waits for: one epoll set holds
// them, so that a line from any client costs one wait, not a poll over every descriptor.
static void useEpollEventDispatcher()
{
#ifdef Q_OS_LINUX
    if (clientReading() == ClientReading::QtEventLoop)
        return;
    auto dispatcher = std::make_unique<EpollEventDispatcher>();
    if (dispatcher->isValid())
        QCoreApplication::setEventDispatcher(dispatcher.release());
#endif
}

int main(int argc, char *argv[])
{
    raiseOpenFileLimit();
    const bool windowless = needsNoWindow(argc, argv);
    // Without a window nothing needs GLib's main loop: where the epoll loop cannot be made, Qt's
    // own Unix event dispatcher stands in, which wakes faster than GLib's.
    if (windowless && !qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication::setApplicationName(QStringLiteral("ZelServer"));
    QCoreApplication::setApplicationVersion(programVersionText());
    std::unique_ptr<QCoreApplication> app;
    if (windowless) {
        useEpollEventDispatcher();
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Read before the window application, which needs a display: a wrong option is answered anywhere.
    const ServerOptions options = parseServerOptions(withoutWindowSystemOptions(arguments));
    if (options.headless)
        return runHeadless(options);
    if (!app)
        app = std::make_unique<QApplication>(argc, argv);

    // The icon the package installs in the icon theme (hicolor).
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("zelmora-server")));
    TfrmMain window(options);
    // The metrics page serves from the start, whether or not the relay listens yet.
    ServerSettings settings(settingsFilePath(options.configDir));
    settings.load();
    std::optional<MetricsEndpoint> metricsAt;
    QString metricsError;
    std::unique_ptr<MetricsServer> metrics;
    if (!resolveMetrics(options, settings, metricsAt, metricsError)
        || (metricsAt && !(metrics = serveBridgeMetrics(window.relay(), *metricsAt, &metricsError)))) {
        std::fprintf(stderr, "ZelServer: %s\n", qPrintable(metricsError));
        return 1;
    }
    if (metrics) {
        std::printf("Metrics at %s\n", qPrintable(metrics->pageUrl()));
        std::fflush(stdout);
    }
    // logrotate's SIGHUP begins the audit file anew, as in the headless mode.
    SignalPipe hangUp;
    QString hangUpError;
    if (hangUp.install({ SIGHUP }, &hangUpError))
        QObject::connect(
            &hangUp, &SignalPipe::signalled, &window, [&window] { window.relay().reopenAuditLog(); });
    window.show();
    if (options.start)
        window.Button1Click();
    if (options.probe)
        window.btnTestComClick();
    return QApplication::exec();
}
