/*
 * Turns the command line and the client's INI file into one BridgeSettings, or into a message
 * saying why not. A front end has addTo() declare the options before it parses, then wraps its
 * parsers with lookupIn() and passes the result to read(). read() settles the folder first,
 * because that decides which INI file supplies the values the command line left out. It stops at
 * the first refused value, so the error names a single one.
 */
#include "client/core/bridgeoptions.h"

#include "client/core/clientsettings.h"

#include <QCommandLineParser>

namespace BridgeOptions {

namespace {

// The names are shared by the declarations, the lookups and the messages, which must agree on the
// spelling.
const QString Host = QStringLiteral("host");
const QString Port = QStringLiteral("port");
const QString Timeout = QStringLiteral("timeout");
const QString TlsCa = QStringLiteral("tls-ca");
const QString TlsCert = QStringLiteral("tls-cert");
const QString TlsKey = QStringLiteral("tls-key");
const QString ConfigDir = QStringLiteral("config-dir");

constexpr int LowestPort = 1;
constexpr int HighestPort = 65535;

// Where a refused value came from, as a message begins: the option, else the INI file.
QString sourceOf(const std::optional<QString> &given, const QString &option)
{
    // What counts is whether the option was given, not whether its value is empty.
    return given ? QStringLiteral("--%1: ").arg(option) : QStringLiteral("the client's INI file: ");
}

// The settings stay at their defaults here, so a caller must check ok() before using them.
Read refused(const QString &error)
{
    Read read;
    read.error = error;
    return read;
}

} // namespace

void addTo(QCommandLineParser &parser)
{
    // Each option has a value name ("H", "P"), which is what makes QCommandLineParser expect a
    // value after it. Bounds and defaults come from constants, those of the port and timeout being
    // the same ones read() checks against.
    parser.addOptions({
        { Host,
            QStringLiteral("The bridge server's address or host name (INI TCPIP/Address; default %1).")
                .arg(QLatin1String(BridgeDefaults::Host)),
            QStringLiteral("H") },
        { Port,
            QStringLiteral("The bridge server's TCP port, %1 to %2 (INI TCPIP/Port; default %3).")
                .arg(LowestPort)
                .arg(HighestPort)
                .arg(BridgeDefaults::Port),
            QStringLiteral("P") },
        { Timeout,
            QStringLiteral("How long to wait for the bridge and for each reply, in milliseconds, at most "
                           "%1; 0 waits without limit (INI TCPIP/ReplyTimeout; default %2).")
                .arg(BridgeDefaults::MaxReplyTimeoutMs)
                .arg(BridgeDefaults::ReplyTimeoutMs),
            QStringLiteral("MS") },
        { TlsCa,
            QStringLiteral("Speak TLS and trust only a bridge whose certificate this PEM CA signed for "
                           "the host given (INI TCPIP/TlsCa; default plain TCP)."),
            QStringLiteral("FILE") },
        { TlsCert,
            QStringLiteral("This client's PEM certificate, for a bridge that asks for one (INI "
                           "TCPIP/TlsCert)."),
            QStringLiteral("FILE") },
        { TlsKey,
            QStringLiteral("The PEM private key of --tls-cert, without a passphrase (INI TCPIP/TlsKey)."),
            QStringLiteral("FILE") },
        { ConfigDir,
            QStringLiteral("The control client's folder: its INI file and records (default: the program "
                           "folder if the INI file is there, else the installed client's "
                           "~/.config/zelmora/ZelControlClient)."),
            QStringLiteral("DIR") },
    });
}

Lookup lookupIn(const QList<const QCommandLineParser *> &parsers)
{
    return [parsers](const QString &name) -> std::optional<QString> {
        for (const QCommandLineParser *parser : parsers) {
            // isSet() is also true for an option given an empty value, so that empty value wins
            // over later parsers and over the INI file.
            if (parser->isSet(name))
                return parser->value(name);
        }
        return std::nullopt;
    };
}

QString configDir(const Lookup &lookup)
{
    return lookup(ConfigDir).value_or(QString());
}

Read read(const Lookup &lookup)
{
    BridgeSettings bridge;
    bridge.configDir = configDir(lookup);
    const ClientSettings ini = ClientSettings::read(ClientSettings::pathIn(clientFolder(bridge.configDir)));

    const std::optional<QString> host = lookup(Host);
    // With --host "" the INI address is not consulted; the empty host is refused below, in the
    // option's name.
    bridge.host = host.value_or(ini.Address);
    if (bridge.host.isEmpty())
        return refused(sourceOf(host, Host) + QStringLiteral("the host is empty"));

    const std::optional<QString> port = lookup(Port);
    const QString portText = port.value_or(ini.Port);
    bool ok = false;
    // Parsed as an int so that 70000 is still a number here and fails the range check, instead of
    // wrapping in 16 bits. Text such as "abc", or nothing at all, leaves ok false.
    const int portNumber = portText.toInt(&ok);
    if (!ok || portNumber < LowestPort || portNumber > HighestPort) {
        return refused(sourceOf(port, Port)
            + QStringLiteral("'%1' is not a port from %2 to %3")
                  .arg(portText)
                  .arg(LowestPort)
                  .arg(HighestPort));
    }
    // The range check above makes this narrowing lossless.
    bridge.port = quint16(portNumber);

    // The INI file's value is bounded as it is read (a refused one reads as the default).
    bridge.timeout = ini.ReplyTimeout;
    if (const std::optional<QString> timeout = lookup(Timeout)) {
        // toInt() sets ok afresh, so the port's result does not carry over. 0 and 3600000 pass,
        // while -1 and 3600001 are refused, each with its own message.
        const int milliseconds = timeout->toInt(&ok);
        if (!ok || milliseconds < 0)
            return refused(QStringLiteral("--timeout: '%1' is not a number of milliseconds").arg(*timeout));
        if (milliseconds > BridgeDefaults::MaxReplyTimeoutMs) {
            return refused(QStringLiteral("--timeout: '%1' is more than %2 milliseconds (0 waits without "
                                          "limit)")
                               .arg(*timeout)
                               .arg(BridgeDefaults::MaxReplyTimeoutMs));
        }
        bridge.timeout = milliseconds;
    }

    // Each file falls back on its own, so a CA from the command line can go with a certificate
    // from the INI file. An option given as empty clears the INI value: --tls-ca "" means no CA.
    // The paths are not checked here.
    bridge.tlsCa = lookup(TlsCa).value_or(ini.TlsCa);
    bridge.tlsCert = lookup(TlsCert).value_or(ini.TlsCert);
    bridge.tlsKey = lookup(TlsKey).value_or(ini.TlsKey);
    // error is left empty, which is what makes ok() true.
    Read read;
    read.settings = bridge;
    return read;
}

} // namespace BridgeOptions
