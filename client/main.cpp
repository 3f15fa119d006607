/*
 * Starts the client from the command line: requests that need no window are answered first,
 * otherwise the main window is built, shown and run until the event loop ends. One parser serves
 * both halves. main itself never parses, so the isSet and value calls further down rely on
 * answerWithoutWindow having parsed the arguments.
 */
#include "client/startupactions.h"
#include "client/u_frmMain.h"
#include "client/uisupport/dialogs.h"
#include "common/earlyoptions.h"
#include "common/versioninfo.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include <cstdio>
#include <optional>

int main(int argc, char *argv[])
{
    const QString programName = QStringLiteral("ZelControlClient");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Zelmora Control Client: operates the panels of the bus "
                                                    "through a bridge server."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption configDir(QStringLiteral("config-dir"),
        QStringLiteral(
            "Keep the INI file, cmdlog.txt and Configurations in <dir> instead of the program folder."),
        QStringLiteral("dir"));
    const QCommandLineOption connectAtStart(
        QStringLiteral("connect"), QStringLiteral("Connect to the configured server at start."));
    const QCommandLineOption scanWhenConnected(
        QStringLiteral("scan"), QStringLiteral("Scan the bus once the connection is made."));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
        QStringLiteral("Save a picture of the main window to <file> once the scan has ended, then leave "
                       "without saving (for unattended runs; message boxes go to standard error)."),
        QStringLiteral("file"));
    parser.addOptions({ configDir, connectAtStart, scanWhenConnected, screenshot });
    // Decoded by hand, because QCoreApplication::arguments() needs an application object and none
    // exists yet.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Before the QApplication, which needs a display.
    if (const std::optional<int> exitCode
        = answerWithoutWindow(parser, arguments, programName, programVersionText()))
        return *exitCode;

    QApplication app(argc, argv);
    QApplication::setApplicationName(programName);
    QApplication::setApplicationVersion(programVersionText());
    // The icon the package installs in the icon theme (hicolor).
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("zelmora-controlclient")));

    StartupOptions options;
    options.connect = parser.isSet(connectAtStart);
    options.scan = parser.isSet(scanWhenConnected);
    options.screenshot = parser.value(screenshot);
    // Must come before the main window is constructed, so that a message raised while it is being
    // built is already written out and cannot wait for a click.
    if (!options.screenshot.isEmpty()) {
        // Nobody is there to close a box: the messages are written out instead.
        Dialogs::setMessageFunction([](QWidget *, const QString &text) {
            std::fprintf(stderr, "ZelControlClient: %s\n", qPrintable(text));
        });
    }

    TfrmMain frmMain(parser.value(configDir));
    // Declared after frmMain and therefore destroyed before it, so the window outlives the object
    // that was given it.
    StartupActions startup(frmMain, options);
    frmMain.show();
    startup.start();
    const int exitCode = app.exec();
    // Failed start actions give exit code 1 even when the event loop ended with 0; otherwise the
    // loop's own code is passed on.
    return startup.succeeded() ? exitCode : 1;
}
