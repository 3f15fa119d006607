/*
 * Turns zelweb's command line into a WebArguments: what to run, or the text and exit code to leave
 * with. Help and version are answered first; then the configuration folder is found, since the INI
 * file read from it fills in options not given. From there control splits: a change to the users
 * file returns early with just a name and perhaps a role, while serving the page goes on through
 * the bridge, HTTPS, address, port, idle time and host names. The first bad value ends the parse.
 * Nothing is printed or started here; the caller acts on `run`, `output`, `error` and `exitCode`.
 */
#include "web/webarguments.h"

#include "client/core/bridgeoptions.h"
#include "client/core/clientsettings.h"
#include "common/versioninfo.h"

#include <QCommandLineParser>
#include <QUrl>

#include <algorithm>

namespace {

// Builds a fresh result, so settings gathered before the error are dropped and `run` keeps its
// default of false.
WebArguments usageError(const QString &error)
{
    WebArguments parsed;
    parsed.exitCode = WebExit::Usage;
    parsed.error = error;
    return parsed;
}

// The option's value, else the INI file's key in section "Web", else `fallback`.
QString valueOf(const QCommandLineParser &parser, const QString &option, const ClientIniSection &ini,
    const QString &key, const QString &fallback = {})
{
    // isSet() decides, not the text: an option given with an empty value still overrides the INI
    // file.
    return parser.isSet(option) ? parser.value(option) : ini.text(key, fallback);
}

// A relative path from the INI file is taken from the INI file's folder, as the client's TLS keys are.
QString pathFromIni(
    const QCommandLineParser &parser, const QString &option, const ClientIniSection &ini, const QString &key)
{
    // A path from the command line is passed on as typed; just the INI file's path goes through
    // filePath().
    return parser.isSet(option) ? parser.value(option) : ini.filePath(key);
}

// Both bounds are inclusive. toInt() reads base 10 and clears `ok` for empty text, trailing
// letters ("80x") and numbers too large for an int, so these give none rather than 0.
std::optional<int> numberIn(const QString &text, int low, int high)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    if (!ok || number < low || number > high)
        return std::nullopt;
    return number;
}

} // namespace

WebArguments parseWebArguments(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The browser seat: serves a page and a WebSocket from which any number of browsers\n"
                       "operate the Zelmora panels through one connection to a bridge server."));
    const QString users = QStringLiteral("users");
    const QString listen = QStringLiteral("listen");
    const QString webPort = QStringLiteral("web-port");
    const QString httpsCert = QStringLiteral("https-cert");
    const QString httpsKey = QStringLiteral("https-key");
    const QString idleSeconds = QStringLiteral("idle-seconds");
    const QString addUser = QStringLiteral("add-user");
    const QString role = QStringLiteral("role");
    const QString addToken = QStringLiteral("add-token");
    const QString remove = QStringLiteral("remove");
    const QString serverName = QStringLiteral("server-name");
    // A default-built invocation supplies the defaults for both the help text and the fallbacks
    // further down, so the two cannot drift apart.
    const WebInvocation defaults;
    BridgeOptions::addTo(parser);
    // Value names as the manual page writes them, and as the bridge options have them.
    parser.addOptions({
        { users, QStringLiteral("The users file (INI Web/Users)."), QStringLiteral("FILE") },
        { listen,
            QStringLiteral("The address the page is served on (INI Web/Listen; default %1; another "
                           "than loopback needs HTTPS).")
                .arg(defaults.listen.toString()),
            QStringLiteral("ADDRESS") },
        { webPort,
            QStringLiteral("The page's port (INI Web/WebPort; default %1; 0: any free port).")
                .arg(defaults.webPort),
            QStringLiteral("N") },
        { httpsCert, QStringLiteral("Serve the page over HTTPS with this certificate (INI Web/HttpsCert)."),
            QStringLiteral("FILE") },
        { httpsKey, QStringLiteral("The HTTPS certificate's private key (INI Web/HttpsKey)."),
            QStringLiteral("FILE") },
        { idleSeconds,
            QStringLiteral("A login ends after this many seconds without use (INI Web/IdleSeconds; "
                           "default %1).")
                .arg(defaults.idleSeconds),
            QStringLiteral("N") },
        { addUser,
            QStringLiteral("Add the user to the users file, or replace its line, and leave; the password "
                           "is read from the terminal, or from standard input."),
            QStringLiteral("NAME") },
        { addToken,
            QStringLiteral(
                "Make a token for a script, add its hash to the users file and leave; the token is "
                "printed once on standard output. Scripts send it as \"Authorization: Bearer "
                "TOKEN\" to /api/."),
            QStringLiteral("NAME") },
        { role, QStringLiteral("The added user's or token's role: operator or viewer."),
            QStringLiteral("ROLE") },
        { remove,
            QStringLiteral("Remove the user or the token from the users file and leave; a running zelweb "
                           "forgets it at SIGHUP."),
            QStringLiteral("NAME") },
        { serverName,
            QStringLiteral(
                "A host name the page is served under, beside the listening address, localhost and "
                "this machine's names (INI Web/ServerName; repeat it or give a comma list). Requests "
                "for any other name get 421."),
            QStringLiteral("NAME") },
    });
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // parse() reports back, where process() would print and exit by itself. An unknown option
    // fails here, even beside --help.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        // `run` stays false and the exit code stays Ok: the caller has text to print and nothing
        // to start.
        WebArguments parsed;
        parsed.output = parser.helpText();
        return parsed;
    }
    if (parser.isSet(version)) {
        WebArguments parsed;
        parsed.output = QStringLiteral("zelweb %1\n").arg(programVersionText());
        return parsed;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst()));

    WebArguments parsed;
    WebInvocation &invocation = parsed.invocation;
    const BridgeOptions::Lookup bridgeOption = BridgeOptions::lookupIn({ &parser });
    // The folder has to be settled before the INI file is read, as the file is looked for inside
    // it.
    invocation.configDir = BridgeOptions::configDir(bridgeOption);
    const ClientIniSection ini = ClientIniSection::read(
        ClientSettings::pathIn(clientFolder(invocation.configDir)), QStringLiteral("Web"));

    // Resolved before the split below because both ways need it: serving reads the users file, and
    // --add-user, --add-token and --remove change it.
    invocation.usersFile = pathFromIni(parser, users, ini, QStringLiteral("Users"));
    if (invocation.usersFile.isEmpty())
        return usageError(QStringLiteral("no users file: give --users FILE"));

    // Counts different options, not repeats: "--add-user a --add-user b" counts as 1, and value()
    // then gives the last, b.
    const int changes = int(parser.isSet(addUser)) + int(parser.isSet(addToken)) + int(parser.isSet(remove));
    if (changes > 1)
        return usageError(QStringLiteral("give one of --add-user, --add-token and --remove"));
    if (changes == 1) {
        const QString &option = parser.isSet(addUser) ? addUser : parser.isSet(addToken) ? addToken : remove;
        const QString name = parser.value(option);
        if (!isValidUserName(name)) {
            // Not usageError(): a bad name leaves with WebExit::Users instead of WebExit::Usage.
            WebArguments refused;
            refused.exitCode = WebExit::Users;
            const QString whose = option == addUser ? QStringLiteral("a user's name")
                : option == addToken                ? QStringLiteral("a token's name")
                                                    : QStringLiteral("a name");
            // The three-argument arg() fills all places in one pass, so a "%3" typed inside the
            // name is not itself replaced. The echoed name is cut to 64 characters.
            refused.error = QStringLiteral("--%1 '%2': %3 is 1 to 32 of the characters A-Z a-z 0-9 . _ -")
                                .arg(option, name.left(64), whose);
            return refused;
        }
        (option == addUser           ? invocation.addUser
                : option == addToken ? invocation.addToken
                                     : invocation.remove)
            = name;
        if (option == remove) {
            if (parser.isSet(role))
                return usageError(QStringLiteral("--role goes with --add-user or --add-token"));
        } else {
            // The role comes from the option's text alone; WebInvocation's default role is not a
            // fallback here.
            const std::optional<WebRole> roleOf = roleFromName(parser.value(role));
            if (!roleOf)
                return usageError(QStringLiteral("--role: give operator or viewer"));
            invocation.role = *roleOf;
        }
        // Returns before the bridge and page settings are read, so a mistake in those does not
        // stop a change to the users file. Their fields keep their defaults.
        parsed.run = true;
        return parsed;
    }
    if (parser.isSet(role))
        return usageError(QStringLiteral("--role goes with --add-user or --add-token"));

    const BridgeOptions::Read bridge = BridgeOptions::read(bridgeOption);
    if (!bridge.ok())
        return usageError(bridge.error);
    invocation.bridge = bridge.settings;

    invocation.httpsCert = pathFromIni(parser, httpsCert, ini, QStringLiteral("HttpsCert"));
    invocation.httpsKey = pathFromIni(parser, httpsKey, ini, QStringLiteral("HttpsKey"));
    // Refuses exactly one of the two being set. Each is resolved separately, so the certificate
    // may come from the command line and its key from the INI file.
    if (invocation.httpsCert.isEmpty() != invocation.httpsKey.isEmpty())
        return usageError(QStringLiteral("HTTPS needs both --https-cert and --https-key"));

    const QString listenText
        = valueOf(parser, listen, ini, QStringLiteral("Listen"), defaults.listen.toString());
    // setAddress() parses a numeric address and looks up no names, so "localhost" is refused here.
    if (!invocation.listen.setAddress(listenText))
        return usageError(QStringLiteral("--listen: '%1' is not an IP address").arg(listenText));
    // https() looks at httpsCert, so the certificate must be resolved before this test. Listening
    // on every interface counts as off loopback too.
    if (!invocation.https() && !invocation.listen.isLoopback()) {
        return usageError(
            QStringLiteral("--listen %1: without --https-cert and --https-key the page is served on a "
                           "loopback address only (passwords and cookies would cross the network in "
                           "the clear)")
                .arg(listenText));
    }
    const QString webPortText
        = valueOf(parser, webPort, ini, QStringLiteral("WebPort"), QString::number(defaults.webPort));
    const std::optional<int> pagePort = numberIn(webPortText, 0, 65535);
    if (!pagePort)
        return usageError(QStringLiteral("--web-port: '%1' is not a port from 0 to 65535").arg(webPortText));
    // The range check above makes this narrowing lossless: 65535 is the largest quint16.
    invocation.webPort = quint16(*pagePort);
    const QString idleText = valueOf(
        parser, idleSeconds, ini, QStringLiteral("IdleSeconds"), QString::number(defaults.idleSeconds));
    // The upper limit is one week, 604800 seconds; 0 is refused.
    const std::optional<int> idle = numberIn(idleText, 1, 7 * 24 * 3600);
    if (!idle)
        return usageError(QStringLiteral("--idle-seconds: '%1' is not a number of seconds").arg(idleText));
    invocation.idleSeconds = *idle;
    // Names on the command line replace the INI file's list rather than add to it. The INI list is
    // joined with commas so that both sources go through the same loop.
    const QStringList names = parser.isSet(serverName)
        ? parser.values(serverName)
        : QStringList { ini.list(QStringLiteral("ServerName")).join(u',') };
    for (const QString &listed : names) {
        // "a,,b" gives two names, but in "a, ,b" the middle part is a space: it is not skipped,
        // becomes empty when trimmed, and is refused below.
        for (const QString &part : listed.split(u',', Qt::SkipEmptyParts)) {
            const QString name = part.trimmed();
            // The emptiness test is needed because all_of() is true for an empty name.
            // isLetterOrNumber() also accepts letters beyond ASCII; an underscore fails.
            const bool plain = !name.isEmpty() && name.size() <= 253
                && std::all_of(name.cbegin(), name.cend(), [](QChar c) {
                       return c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'[' || c == u']'
                           || c == u':';
                   });
            const bool bracketed = name.startsWith(u'[') && name.endsWith(u']');
            // A colon is allowed just within brackets: "[::1]" passes, "host:8080" does not.
            // WebFront::servesHost() strips the port from a request's Host before comparing, so a
            // name listed with a port would not match.
            if (!plain || (name.contains(u':') && !bracketed)
                || !QUrl(QStringLiteral("http://") + name).isValid())
                return usageError(
                    QStringLiteral("--server-name: '%1' is not a host name").arg(name.left(64)));
            // Kept in the case it was typed; WebFront lower-cases it for comparing.
            invocation.serverNames.append(name);
        }
    }
    // Set last, once every check above has passed.
    parsed.run = true;
    return parsed;
}
