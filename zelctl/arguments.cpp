/*
 * Turns zelctl's command line into a checked Invocation, or into a text and an exit code when
 * there is nothing to run. Parsing takes two passes: the first parser reads the options up to the
 * command word, the second reads the rest with the options of the command found. The table of
 * commands feeds the lookup, the argument check and both kinds of help. The checks run one after
 * another, and the first that fails decides the message and the exit code, before any connection
 * to the bridge is made.
 */
#include "zelctl/arguments.h"

#include "client/core/bridgeoptions.h"
#include "common/versioninfo.h"
#include "zelctl/exitcodes.h"

#include <QCommandLineParser>

#include <algorithm>

namespace {

// One row per command. The arguments list gives the help its placeholders and parseArguments its
// exact count, while options is text only: an option that a command accepts must also be declared
// to its parser in parseArguments.
struct CommandSpec {
    Command command;
    QString name;
    QStringList arguments; // shown in the usage line, in this order
    QString options; // the command's own options, for the program's help
    QString summary; // one line, for the program's help
    QString description; // for the command's own help
};

// Names other than ADDR and VALUE fall through to the file text, so a new kind of argument needs a
// branch of its own.
QString argumentDescription(const QString &argument)
{
    if (argument == QLatin1String("ADDR"))
        return QStringLiteral("The panel's bus address, 0x00 to 0x7F.");
    if (argument == QLatin1String("VALUE"))
        return QStringLiteral(
            "The value, 0 to 255: router input and switch port 1 to 8, tuner setting 0 to 255.");
    return QStringLiteral("The sequence file.");
}

const QList<CommandSpec> &commandSpecs()
{
    // Built at the first call and kept until the program ends, so the pointers findCommand returns
    // stay valid. The help lists the commands in this order.
    static const QList<CommandSpec> specs = {
        { Command::Scan, QStringLiteral("scan"), {}, QStringLiteral("[--json]"),
            QStringLiteral("list the panels with their status"),
            QStringLiteral("Asks the bus for its panels' names, then polls each panel's status in turn,\n"
                           "100 ms apart, as the control client's scan does. Prints one tab-separated row\n"
                           "per panel: address, model, description, status (\"-\" when the panel did not\n"
                           "answer) and, for a tuner, its tuner number. Exits 4 when a panel did not\n"
                           "answer its status query (a Zel0 never does).") },
        { Command::Get, QStringLiteral("get"), { QStringLiteral("ADDR") }, {},
            QStringLiteral("print a panel's status"),
            QStringLiteral("Asks the bus for its panels' names and the panel at ADDR for its status, and\n"
                           "prints the value in decimal; a tuner's also in hexadecimal (\"39 0x27\").") },
        { Command::Set, QStringLiteral("set"), { QStringLiteral("ADDR"), QStringLiteral("VALUE") }, {},
            QStringLiteral("set a panel and check its reply"),
            QStringLiteral("Sends the set command the control client's buttons send, and waits for the\n"
                           "panel's status reply. Exits 0 when the reply carries VALUE, 3 when it carries\n"
                           "another value (the panel refused it), 4 when no reply came in time.") },
        { Command::Replay, QStringLiteral("replay"), { QStringLiteral("FILE") }, {},
            QStringLiteral("send a user-button sequence file"),
            QStringLiteral("Sends every line of FILE after the first (the button text), each followed by\n"
                           "a 100 ms pause, as a user button of the control client does. Replies are\n"
                           "not waited for.") },
        { Command::Record, QStringLiteral("record"), { QStringLiteral("FILE") },
            QStringLiteral("[--text TEXT]"), QStringLiteral("save every panel's state as a sequence file"),
            QStringLiteral("Scans the bus and writes FILE as a user-button sequence file: the button text,\n"
                           "then one set command per panel with its current status, like the editor's\n"
                           "\"Use config\". Ready for replay or for a user button. Panels of model Zel0\n"
                           "are left out; any other panel that does not answer stops the command with\n"
                           "exit code 4 and FILE is not written.") },
        { Command::Watch, QStringLiteral("watch"), {}, QStringLiteral("[--json]"),
            QStringLiteral("print every reply as it arrives, until stopped"),
            QStringLiteral("Stays connected and prints every reply line the bridge relays, whoever caused\n"
                           "it, with control characters escaped. Ends with exit code 0 on SIGINT or\n"
                           "SIGTERM and with 7 when the bridge ends the connection.") },
    };
    return specs;
}

const CommandSpec *findCommand(const QString &name)
{
    for (const CommandSpec &spec : commandSpecs()) {
        if (spec.name == name)
            return &spec;
    }
    return nullptr;
}

const QCommandLineOption Verbose { QStringLiteral("verbose"),
    QStringLiteral("Show the command log on standard error: every line sent, and every reply received "
                   "after \"Rx from server: \", as the window's log list shows them.") };

// The bridge options and --verbose, taken before the command and after it.
void addConnectionOptions(QCommandLineParser &parser)
{
    BridgeOptions::addTo(parser);
    parser.addOption(Verbose);
}

// The numbers are written out by hand and must be kept equal to those in zelctl/exitcodes.h.
const QString ExitCodeHelp
    = QStringLiteral("Exit codes:\n"
                     "  0    done (watch: stopped by SIGINT or SIGTERM)\n"
                     "  1    unknown command or option, missing or extra argument\n"
                     "  2    ADDR is no number from 0x00 to 0x7F\n"
                     "  3    set: the panel answered with another value\n"
                     "  4    a panel, or the bus, did not answer within the timeout, or its\n"
                     "       reply was too long (over 4096 bytes) to use\n"
                     "  5    VALUE is no number from 0 to 255\n"
                     "  6    no bridge server could be reached\n"
                     "  7    the bridge server ended the connection\n"
                     "  8    a sequence file cannot be read or written\n"
                     "  9    TLS failed: a certificate, key or CA file cannot be used, the bridge's\n"
                     "       certificate is not trusted, or the bridge refused this client's\n"
                     "       certificate\n"
                     "  130  stopped by SIGINT, 143 by SIGTERM (128 + the signal number)\n");

const QString NumberHelp
    = QStringLiteral("ADDR and VALUE are written as the bus writes them, 0x and hexadecimal digits\n"
                     "(0x0A), or in decimal (10).\n");

// The parser's help names the program as it was called (a path, perhaps); the help names it zelctl.
QString helpOf(const QCommandLineParser &parser)
{
    QString help = parser.helpText();
    const QString usage = QStringLiteral("Usage: ");
    // Finds the blank that ends the program's name: in "Usage: ./zelctl [options]" the name starts
    // at 7 and the blank is at 15, so 8 characters are replaced. Without a blank indexOf gives -1
    // and the text stays as it is.
    const qsizetype programEnd = help.indexOf(QLatin1Char(' '), usage.size());
    if (help.startsWith(usage) && programEnd > 0)
        help.replace(usage.size(), programEnd - usage.size(), QStringLiteral("zelctl"));
    return help;
}

QString programHelp(const QCommandLineParser &parser)
{
    QString help = helpOf(parser);
    help += QStringLiteral("\nCommands:\n");
    for (const CommandSpec &spec : commandSpecs()) {
        QStringList usage = QStringList { spec.name } + spec.arguments;
        if (!spec.options.isEmpty())
            usage.append(spec.options);
        // The longest entry, "record FILE [--text TEXT]", takes 25 of the 26 columns. A longer one
        // would not be cut, only push its summary to the right.
        help
            += QStringLiteral("  %1  %2\n").arg(usage.join(QLatin1Char(' ')).leftJustified(26), spec.summary);
    }
    help += QStringLiteral("\n'zelctl COMMAND --help' describes a command.\n\n") + NumberHelp
        + QStringLiteral("\n") + ExitCodeHelp;
    return help;
}

// run stays false here, which tells Zelctl::start to print the texts and finish with this code
// instead of executing the invocation.
ParsedArguments leave(int exitCode, const QString &output, const QString &error = {})
{
    ParsedArguments parsed;
    parsed.exitCode = exitCode;
    parsed.output = output;
    parsed.error = error;
    return parsed;
}

ParsedArguments usageError(const QString &message)
{
    return leave(ExitCode::Usage, {}, message + QStringLiteral(" (see 'zelctl --help')"));
}

} // namespace

// Gives 0 and false for a text it refuses. An accepted value is never negative, so callers test
// only the upper bound. "0x0A" and "10" both give 10, and so does "010", because a leading zero
// does not change the base.
NumberText readNumber(const QString &text)
{
    // The prefix is matched in lower case only: "0X0A" is taken as decimal and refused at the X.
    const bool hex = text.startsWith(QLatin1String("0x"));
    const QString digits = hex ? text.mid(2) : text;
    // Eight digits hold every value of int; longer texts are no value anyone means.
    if (digits.isEmpty() || digits.size() > 8)
        return {};
    // toInt alone would let signs and surrounding blanks through, so each character is checked
    // first. In "0A", without the prefix, the A is refused.
    for (const QChar c : digits) {
        const bool digit
            = (c >= u'0' && c <= u'9') || (hex && ((c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')));
        if (!digit)
            return {};
    }
    bool ok = false;
    // Eight hexadecimal digits can still exceed int: "0x80000000" passes the loop, and toInt then
    // reports it as not ok.
    const int value = digits.toInt(&ok, hex ? 16 : 10);
    return { value, ok };
}

ParsedArguments parseArguments(const QStringList &arguments)
{
    QCommandLineParser programParser;
    programParser.setApplicationDescription(
        QStringLiteral("Operates the Zelmora panels through a bridge server from the command line,\n"
                       "with the command lines the control client sends."));
    // Option parsing stops at the command word, so what follows is kept as plain text: "--verbose
    // scan --json" sets verbose and gives the positionals "scan" and "--json". Otherwise this
    // parser would refuse --json, which it does not know.
    programParser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption help = programParser.addHelpOption();
    const QCommandLineOption version = programParser.addVersionOption();
    addConnectionOptions(programParser);
    programParser.addPositionalArgument(
        QStringLiteral("command"), QStringLiteral("What to do (below)."), QStringLiteral("COMMAND [ARGS]"));

    // parse only records what it finds; process would print and exit by itself on an error, --help
    // or --version.
    if (!programParser.parse(arguments))
        return usageError(programParser.errorText());
    const QStringList positional = programParser.positionalArguments();
    // Asked before the command is looked for, so --help and --version work without one; given
    // together, --help wins.
    if (programParser.isSet(help))
        return leave(ExitCode::Ok, programHelp(programParser));
    if (programParser.isSet(version)) {
        return leave(ExitCode::Ok, QStringLiteral("zelctl %1\n").arg(programVersionText()));
    }
    if (positional.isEmpty())
        return usageError(QStringLiteral("no command given"));
    const CommandSpec *spec = findCommand(positional.first());
    if (!spec)
        return usageError(QStringLiteral("'%1' is no command").arg(positional.first()));

    QCommandLineParser commandParser;
    commandParser.setApplicationDescription(spec->description);
    const QCommandLineOption commandHelp = commandParser.addHelpOption();
    addConnectionOptions(commandParser);
    const QCommandLineOption json(QStringLiteral("json"),
        spec->command == Command::Watch ? QStringLiteral("Print each reply as one JSON object a line.")
                                        : QStringLiteral("Print the panels as a JSON array."));
    const QCommandLineOption text(QStringLiteral("text"),
        QStringLiteral("The sequence file's first line, the button text (at most 15 characters; default "
                       "\"zelctl record\")."),
        QStringLiteral("TEXT"), QStringLiteral("zelctl record"));
    if (spec->command == Command::Scan || spec->command == Command::Watch)
        commandParser.addOption(json);
    if (spec->command == Command::Record)
        commandParser.addOption(text);
    // Here for the usage line alone: the command word is not among the arguments parsed below, so
    // it does not count in values.
    commandParser.addPositionalArgument(spec->name, spec->summary);
    for (const QString &argument : spec->arguments)
        commandParser.addPositionalArgument(argument, argumentDescription(argument));

    // The parser skips the first element as the program's name, so the path is put back in front
    // of the words after the command.
    if (!commandParser.parse(QStringList { arguments.value(0) } + positional.mid(1)))
        return usageError(QStringLiteral("%1: %2").arg(spec->name, commandParser.errorText()));
    // Comes before the count check, so that "set --help" works without ADDR and VALUE.
    if (commandParser.isSet(commandHelp))
        return leave(ExitCode::Ok, helpOf(commandParser) + QStringLiteral("\n") + NumberHelp);
    const QStringList values = commandParser.positionalArguments();
    // The parser does not compare positional arguments with those declared, so the count is
    // checked here. "set 0x0A" gives one value for two arguments, and arguments.at(1) names VALUE
    // as missing; in "get 1 2" values.at(1) is the one too many.
    if (values.size() < spec->arguments.size())
        return usageError(
            QStringLiteral("%1: %2 is missing").arg(spec->name, spec->arguments.at(values.size())));
    if (values.size() > spec->arguments.size())
        return usageError(QStringLiteral("%1: unexpected argument '%2'")
                              .arg(spec->name, values.at(spec->arguments.size())));

    ParsedArguments parsed;
    Invocation &invocation = parsed.invocation;
    invocation.command = spec->command;
    invocation.json
        = (spec->command == Command::Scan || spec->command == Command::Watch) && commandParser.isSet(json);
    if (spec->command == Command::Get || spec->command == Command::Set) {
        const NumberText address = readNumber(values.at(0));
        // 0x7F (127) passes and 0x80 (128) ends with exit code 2. As the address is checked first,
        // a bad one hides a bad value in the same call.
        if (!address.ok || address.value > 0x7F) {
            return leave(ExitCode::BadAddress, {},
                QStringLiteral("'%1' is no panel address from 0x00 to 0x7F").arg(values.at(0)));
        }
        invocation.address = address.value;
    }
    if (spec->command == Command::Set) {
        const NumberText value = readNumber(values.at(1));
        // The narrower range of 1 to 8 depends on the kind of panel, which the command line does
        // not tell, so "set 0x0A 9" passes here.
        if (!value.ok || value.value > 255)
            return leave(
                ExitCode::BadValue, {}, QStringLiteral("'%1' is no value from 0 to 255").arg(values.at(1)));
        invocation.value = value.value;
    }
    if (spec->command == Command::Replay || spec->command == Command::Record)
        invocation.file = values.at(0);
    if (spec->command == Command::Record) {
        invocation.text = commandParser.value(text);
        // The text becomes the first line of the sequence file, and replay sends everything after
        // that line. A line break inside the text would turn its rest into a line to be sent.
        const bool controlCharacter
            = std::any_of(invocation.text.cbegin(), invocation.text.cend(), [](QChar c) { return c < u' '; });
        if (controlCharacter)
            return usageError(QStringLiteral("record: --text holds a control character"));
        if (invocation.text.size() > MaxButtonText) {
            return usageError(QStringLiteral("record: --text '%1' is longer than %2 characters")
                                  .arg(invocation.text)
                                  .arg(MaxButtonText));
        }
    }
    // An option after the command wins over the same option before it.
    const BridgeOptions::Read bridge
        = BridgeOptions::read(BridgeOptions::lookupIn({ &commandParser, &programParser }));
    if (!bridge.ok())
        return usageError(bridge.error);
    // Assigns only the BridgeSettings part, so the command, address and other fields set above
    // stay as they are.
    static_cast<BridgeSettings &>(invocation) = bridge.settings;
    invocation.verbose = commandParser.isSet(Verbose) || programParser.isSet(Verbose);
    // Set last: each return above leaves run false, so a half-filled invocation is not executed.
    parsed.run = true;
    return parsed;
}
