#include "serveroptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool needsNoWindow(int argc, char **argv)
{
    static const char *const windowless[] = { "--headless", "--help", "-h", "--help-all", "--version", "-v" };
    for (int i = 1; i < argc; ++i) {
        for (const char *option : windowless) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

ServerOptions parseServerOptions(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Zelmora Control Server: relays TCP clients to the panel bus converter"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"), QStringLiteral("TCP port to listen on (default 2501)."), QStringLiteral("N"));
    const QCommandLineOption deviceOption(QStringLiteral("device"),
        QStringLiteral("Serial device of the converter for this run."), QStringLiteral("PATH"));
    const QCommandLineOption startOption(
        QStringLiteral("start"), QStringLiteral("Start listening at launch."));
    const QCommandLineOption probeOption(
        QStringLiteral("probe"), QStringLiteral("Run \"Test for system\" at launch."));
    const QCommandLineOption headlessOption(QStringLiteral("headless"),
        QStringLiteral("Run without a window, listening at once, and write the log to standard output."));
    const QCommandLineOption configDirOption(QStringLiteral("config-dir"),
        QStringLiteral("Folder of the settings file (default: the program's folder)."),
        QStringLiteral("DIR"));
    parser.addOptions(
        { portOption, deviceOption, startOption, probeOption, headlessOption, configDirOption });
    parser.process(app);

    ServerOptions options;
    if (parser.isSet(portOption)) {
        bool ok = false;
        const uint port = parser.value(portOption).toUInt(&ok);
        if (!ok || port > 65535) {
            std::fprintf(stderr, "%s: invalid port: %s\n", qPrintable(QCoreApplication::applicationName()),
                qPrintable(parser.value(portOption)));
            std::exit(2);
        }
        options.portGiven = true;
        options.port = quint16(port);
    }
    options.device = parser.value(deviceOption);
    options.start = parser.isSet(startOption);
    options.probe = parser.isSet(probeOption);
    options.headless = parser.isSet(headlessOption);
    options.configDir = parser.value(configDirOption);
    return options;
}
