/*
 * Runs the simulator as a command-line program. It checks the options first, then installs the
 * signal pipe, opens the terminal, makes the optional link and prints the terminal's path, and
 * only then enters the event loop. A signal ends that loop instead of the process, so control
 * comes back to main() and the link can be removed. Until the loop starts, any failure prints one
 * message and ends with exit code 1.
 */
#include "common/signalpipe.h"
#include "common/versioninfo.h"
#include "sim/bussimulator.h"
#include "sim/pseudoterminal.h"
#include "sim/simulatedbus.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Also the default value of --panels, so it goes through the same parser as a list typed by the
// user.
constexpr char defaultPanels[] = "0x02:Zel15,0x03:Zel18,0x04:Zel15,0x06:Zel11,0x0A:Zel11,0x10:Zel0";

// Returns the exit code, so that main() can report and leave in one statement.
int fail(const QString &message)
{
    std::fprintf(stderr, "ZelBusSim: %s\n", message.toLocal8Bit().constData());
    return 1;
}

// Made beside the target under a temporary name and renamed over it, so a link left by an earlier
// run is replaced in one step. Anything else at the path is someone's file and stays.
bool linkTo(const QString &target, const QString &linkPath, QString *errorString)
{
    // lstat() looks at the link itself, so a link whose terminal is gone is still seen as a link
    // and may be replaced. Where nothing exists the call fails, and the path is free to use.
    struct stat existing;
    if (::lstat(QFile::encodeName(linkPath).constData(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        *errorString = QStringLiteral("--link: %1 exists and is not a symbolic link; it is left as it is")
                           .arg(linkPath);
        return false;
    }
    // The process id keeps simulators running at the same time apart: process 1234 linking "bus"
    // uses "bus.1234.tmp". Being in the same folder, it can be renamed without crossing file
    // systems.
    const QString temporary = linkPath + QStringLiteral(".%1.tmp").arg(::getpid());
    // A killed run with the same id may have left this name behind, and symlink() does not
    // overwrite.
    QFile::remove(temporary);
    const bool linked
        = ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(temporary).constData()) == 0
        && ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(linkPath).constData()) == 0;
    // The message is made before the temporary link is removed, since that call may change errno.
    if (!linked) {
        *errorString = QStringLiteral("cannot make the link %1: %2")
                           .arg(linkPath, QString::fromLocal8Bit(std::strerror(errno)));
        QFile::remove(temporary);
    }
    return linked;
}

// Only our own link goes: if someone has since put something else there, it stays.
void removeLink(const QString &linkPath, const QString &target)
{
    // The target is compared as well, because a later run may have pointed the same path at its
    // own terminal.
    if (QFileInfo(linkPath).isSymLink() && QFileInfo(linkPath).symLinkTarget() == target)
        QFile::remove(linkPath);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Name and version must be set before the parser runs, as --version prints them.
    QCoreApplication::setApplicationName(QStringLiteral("ZelBusSim"));
    QCoreApplication::setApplicationVersion(programVersionText());

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A simulated converter with Zelmora panels behind it, on a pseudo-terminal.\n"
                       "It answers the probe \"#?\", the name query to 0xFF, and the status queries and\n"
                       "set commands of its panels; any other line gets no answer.\n"
                       "\n"
                       "The first line on standard output names the terminal to open, in the form\n"
                       "  ZelBusSim: <path of the terminal>\n"
                       "Open it at 19200 baud, 8N1. Every line received and sent is logged on standard\n"
                       "error, prefixed \"rx: \" or \"tx: \", with CR and LF shown as \\r and \\n.\n"
                       "SIGINT, SIGTERM or SIGHUP ends the simulator and removes its link."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption panelsOption(QStringLiteral("panels"),
        QStringLiteral(
            "The panels on the bus, comma-separated, each address:model or address:model:value, "
            "e.g. 0x02:Zel15:3. Addresses 0x01 to 0x7F; models Zel0, Zel11, Zel15, Zel18; values 1 "
            "to 8 for Zel15 and Zel18 (initially 1), 0 to 255 for Zel11 (initially 0); a Zel0 "
            "takes no value, is named in the name reply and never answers. An empty list is an empty bus. "
            "Default: %1.")
            .arg(QLatin1String(defaultPanels)),
        QStringLiteral("list"), QLatin1String(defaultPanels));
    const QCommandLineOption linkOption(QStringLiteral("link"),
        QStringLiteral("Make a symbolic link to the terminal at <path>, replacing a link "
                       "that is there, and remove it on exit. Anything else at <path> is refused."),
        QStringLiteral("path"));
    const QCommandLineOption baudTimingOption(
        QStringLiteral("baud-timing"), QStringLiteral("Send replies at the pace of a 19200 baud line."));
    const QCommandLineOption replyDelayOption(QStringLiteral("reply-delay"),
        QStringLiteral("Wait <ms> milliseconds before each reply."), QStringLiteral("ms"),
        QStringLiteral("0"));
    const QCommandLineOption silentOption(QStringLiteral("silent"),
        QStringLiteral("Panels of the list, by address (e.g. 0x02,0x04), that are named in the name "
                       "reply but never answer, like a panel powered down after a scan."),
        QStringLiteral("addresses"));
    parser.addOptions({ panelsOption, linkOption, baudTimingOption, replyDelayOption, silentOption });
    // Ends the program itself for --help, --version and unknown options, so the code below deals
    // with well-formed options only.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    PanelListParse panels = parsePanelList(parser.value(panelsOption));
    if (!panels.error.isEmpty())
        return fail(QStringLiteral("--panels: %1").arg(panels.error));
    // Needs the parsed list, so it follows the panel check. As there, an empty error text means
    // success.
    if (const QString error = silencePanels(panels.panels, parser.value(silentOption)); !error.isEmpty())
        return fail(QStringLiteral("--silent: %1").arg(error));

    SimulatorOptions options;
    options.baudTiming = parser.isSet(baudTimingOption);
    bool delayOk = false;
    options.replyDelayMs = parser.value(replyDelayOption).toInt(&delayOk);
    // The flag is needed because toInt() gives 0 for text such as "abc", which would pass as no
    // delay. "-5" does parse and is refused by the second test.
    if (!delayOk || options.replyDelayMs < 0)
        return fail(QStringLiteral("--reply-delay: '%1' is not a number of milliseconds")
                        .arg(parser.value(replyDelayOption)));

    QString errorString;
    // Installed before the link is made, so a signal that arrives once the link exists cannot end
    // the process and leave it behind.
    SignalPipe signalPipe;
    if (!signalPipe.install({ SIGINT, SIGTERM, SIGHUP }, &errorString))
        return fail(errorString);
    // Declared before the simulator, which holds a reference to it, and therefore destroyed after
    // it.
    PseudoTerminal terminal;
    if (!terminal.open(&errorString))
        return fail(errorString);

    const QString linkPath = parser.value(linkOption);
    // The link can only be made now, as the terminal's path is not known until it is open.
    if (!linkPath.isEmpty() && !linkTo(terminal.slavePath(), linkPath, &errorString))
        return fail(errorString);

    std::printf("ZelBusSim: %s\n", QFile::encodeName(terminal.slavePath()).constData());
    // Output to a pipe is buffered in blocks, so without the flush a program waiting for this line
    // could wait until the simulator exits. By now the link is in place too.
    std::fflush(stdout);
    if (!linkPath.isEmpty())
        logLine(QStringLiteral("linked at %1").arg(linkPath));

    BusSimulator simulator(SimulatedBus(panels.panels), terminal, options);
    // quit() makes exec() return 0, so a stop by signal counts as success.
    QObject::connect(&signalPipe, &SignalPipe::signalled, &app, [](int signalNumber) {
        logLine(QStringLiteral("signal %1, leaving").arg(signalNumber));
        QCoreApplication::quit();
    });

    const int exitCode = app.exec();
    // Done while the terminal is still open, so its path still names the link's target.
    if (!linkPath.isEmpty())
        removeLink(linkPath, terminal.slavePath());
    return exitCode;
}
