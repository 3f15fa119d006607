/*
 * Turns the command line, the INI file's Mqtt section and the host name into one checked set of
 * settings for the program, or into a text to print or a usage error. parseMqttArguments does this
 * from top to bottom and returns at the first problem, so later steps can rely on earlier ones:
 * the configuration folder is known before the INI file is read, and the TLS files before the
 * default port is chosen. For each setting the command line goes before the INI file, and the INI
 * file before the default. The small helpers each judge one kind of text and leave the wording of
 * the error to their caller.
 */
#include "mqtt/mqttoptions.h"

#include "client/core/clientsettings.h"
#include "common/regularfile.h"
#include "common/versioninfo.h"

#include <QCommandLineParser>
#include <QHostAddress>

#include <algorithm>

namespace {

MqttArguments usageError(const QString &error)
{
    // run is not set here, so the caller sees from it that there is nothing to start.
    MqttArguments parsed;
    parsed.exitCode = MqttExit::Usage;
    parsed.error = error;
    return parsed;
}

bool isIdCharacter(QChar c)
{
    // Plain ASCII ranges, so accented letters and other scripts' digits do not pass. Leaving out
    // +, # and / keeps a checked name within one topic level and free of MQTT wildcards.
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-'
        || c == u'_';
}

bool isHostName(const QString &host)
{
    // A dotted IPv4 address passes as well, being digits and dots. An empty host, as in ":1883",
    // is refused here.
    return !host.isEmpty() && host.size() <= 253 && !host.startsWith(u'-')
        && std::all_of(host.cbegin(), host.cend(), [](QChar c) { return isIdCharacter(c) || c == u'.'; });
}

std::optional<quint16> portIn(const QString &text)
{
    // The digits are checked first because toInt would also take a sign or surrounding spaces.
    // Five digits at most keep the number within an int: "65535" passes, "65536" fails the range
    // below, and "0" is refused, which leaves 0 free to mean that no port was named.
    if (text.isEmpty() || text.size() > 5
        || !std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const int port = text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

std::optional<bool> switchIn(const QString &text)
{
    // Case and surrounding spaces do not matter, so " On" is true. Any other word, or none, gives
    // no value, and the caller reports it instead of falling back to a default.
    const QString word = text.trimmed().toLower();
    if (word == u"true" || word == u"1" || word == u"yes" || word == u"on")
        return true;
    if (word == u"false" || word == u"0" || word == u"no" || word == u"off")
        return false;
    return std::nullopt;
}

// A PEM file for the broker's TLS: a regular file that can be read, so that a pipe or a folder
// named by mistake is said at start rather than by the first connection attempt.
QString pemFileProblem(const QString &option, const QString &path)
{
    // One byte is enough to show that the file opens and reads. Whether it holds a certificate or
    // key is not looked at here.
    const RegularFileRead file = readRegularFile(path, 1);
    if (file.ok())
        return {};
    return QStringLiteral("%1 %2: %3").arg(option, path, file.reason);
}

} // namespace

bool isValidStationId(const QString &id)
{
    // Also decides whether the host name can serve as the default ID. "hall-2" can, while
    // "hall.lan" cannot because of its dot.
    return !id.isEmpty() && id.size() <= 64 && std::all_of(id.cbegin(), id.cend(), isIdCharacter);
}

bool isValidDiscoveryPrefix(const QString &prefix)
{
    if (prefix.isEmpty() || prefix.size() > 64)
        return false;
    // split keeps empty parts, so a slash at either end or two in a row gives an empty level and
    // is refused: "ha/zel" passes, "ha/", "/ha" and "ha//zel" do not.
    const QStringList levels = prefix.split(u'/');
    return std::all_of(levels.cbegin(), levels.cend(), [](const QString &level) {
        return !level.isEmpty() && std::all_of(level.cbegin(), level.cend(), isIdCharacter);
    });
}

std::optional<BrokerAddress> parseBrokerAddress(const QString &text)
{
    // Takes three forms, told apart by a leading bracket and the number of colons. The port is
    // only collected as text in the branches and checked once at the end.
    BrokerAddress address;
    QString portText;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        address.host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        // After the bracket there may be nothing, or a colon with a port. A bare colon or any
        // other text is refused rather than ignored.
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                return std::nullopt;
            portText = rest.mid(1);
            if (portText.isEmpty())
                return std::nullopt;
        }
        // Brackets are for IPv6 only; a host name or an IPv4 address inside them is refused.
        if (QHostAddress(address.host).protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
    } else if (text.count(u':') > 1) {
        // Several colons without brackets can only be an IPv6 address, and the whole text is read
        // as one. A port cannot be given this way, since it would look like the address's last
        // group.
        if (QHostAddress(text).protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
        address.host = text;
    } else {
        // At most one colon is left here. In "broker:1884" it is at index 6, giving host "broker"
        // and port text "1884"; "broker:" is refused for its empty port.
        const qsizetype colon = text.indexOf(u':');
        address.host = colon < 0 ? text : text.left(colon);
        if (colon >= 0) {
            portText = text.mid(colon + 1);
            if (portText.isEmpty())
                return std::nullopt;
        }
        if (!isHostName(address.host))
            return std::nullopt;
    }
    // With no port text the address keeps its initial port, and the caller fills in a default if
    // that is 0.
    if (!portText.isEmpty()) {
        const std::optional<quint16> port = portIn(portText);
        if (!port)
            return std::nullopt;
        address.port = *port;
    }
    return address;
}

MqttArguments parseMqttArguments(const QStringList &arguments, const QString &hostName)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The Zelmora panels on an MQTT broker: their state retained under\n"
                       "zelmora/<station>/, commands taken from it, and Home Assistant's discovery,\n"
                       "through one connection to a bridge server."));
    const QString broker = QStringLiteral("broker");
    const QString station = QStringLiteral("station");
    const QString user = QStringLiteral("mqtt-user");
    const QString passwordFile = QStringLiteral("mqtt-password-file");
    const QString tlsCa = QStringLiteral("mqtt-tls-ca");
    const QString tlsCert = QStringLiteral("mqtt-tls-cert");
    const QString tlsKey = QStringLiteral("mqtt-tls-key");
    const QString discoveryPrefix = QStringLiteral("discovery-prefix");
    const QString noDiscovery = QStringLiteral("no-discovery");
    const QString readOnly = QStringLiteral("read-only");
    // The bridge options share this parser, so one parse covers both groups and an unknown option
    // is told from either.
    BridgeOptions::addTo(parser);
    parser.addOptions({
        { broker,
            QStringLiteral("The MQTT broker: HOST, HOST:PORT or [IPV6]:PORT (INI Mqtt/Broker; default %1, "
                           "port %2, or %3 with --mqtt-tls-ca). A host name is looked up while "
                           "connecting, which holds the program: give an address where that matters.")
                .arg(QLatin1String(MqttInvocation::DefaultBrokerHost))
                .arg(MqttInvocation::DefaultPort)
                .arg(MqttInvocation::DefaultTlsPort),
            QStringLiteral("HOST[:PORT]") },
        { station,
            QStringLiteral("This station's ID in the topics, zelmora/<station>/... (INI Mqtt/Station; "
                           "letters, digits, - and _; default the host name)."),
            QStringLiteral("ID") },
        { user, QStringLiteral("The user name at the broker (INI Mqtt/User)."), QStringLiteral("NAME") },
        { passwordFile,
            QStringLiteral("A file holding the broker password, one line (INI Mqtt/PasswordFile). A "
                           "password is never taken on the command line."),
            QStringLiteral("FILE") },
        { tlsCa, QStringLiteral("TLS to the broker, trusting this CA certificate (INI Mqtt/TlsCa)."),
            QStringLiteral("FILE") },
        { tlsCert, QStringLiteral("A client certificate for the broker (INI Mqtt/TlsCert)."),
            QStringLiteral("FILE") },
        { tlsKey, QStringLiteral("The client certificate's private key (INI Mqtt/TlsKey)."),
            QStringLiteral("FILE") },
        { discoveryPrefix,
            QStringLiteral("The Home Assistant discovery prefix (INI Mqtt/DiscoveryPrefix; default %1).")
                .arg(QLatin1String(MqttInvocation::DefaultDiscoveryPrefix)),
            QStringLiteral("P") },
        { noDiscovery, QStringLiteral("Publish no discovery configurations (INI Mqtt/Discovery=false).") },
        { readOnly,
            QStringLiteral("Publish the panels' state, take no commands: subscribe to nothing (INI "
                           "Mqtt/ReadOnly=true).") },
    });
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // parse only reports, whereas QCommandLineParser's process would print and end the program
    // itself. Errors, help and version all go back to the caller in MqttArguments instead.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    // Help and version are answered before any file is read, so they work with a broken
    // configuration too.
    if (parser.isSet(help)) {
        MqttArguments parsed;
        parsed.output = parser.helpText();
        return parsed;
    }
    if (parser.isSet(version)) {
        MqttArguments parsed;
        parsed.output = QStringLiteral("zelmqtt %1\n").arg(programVersionText());
        return parsed;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument '%1'")
                              .arg(parser.positionalArguments().constFirst().left(64)));

    MqttArguments parsed;
    MqttInvocation &invocation = parsed.invocation;
    const BridgeOptions::Lookup bridgeOption = BridgeOptions::lookupIn({ &parser });
    // Needed before the INI file can be found, as its path is built from this folder.
    invocation.configDir = BridgeOptions::configDir(bridgeOption);
    const BridgeOptions::Read bridge = BridgeOptions::read(bridgeOption);
    if (!bridge.ok())
        return usageError(bridge.error);
    invocation.bridge = bridge.settings;
    const ClientIniSection ini = ClientIniSection::read(
        ClientSettings::pathIn(clientFolder(invocation.configDir)), QStringLiteral("Mqtt"));
    // No value means the setting was given in neither place. An empty one that was given still
    // counts, so --broker "" is reported as a bad address and does not quietly become the default.
    const auto valueOf = [&](const QString &option, const QString &key) {
        return parser.isSet(option) ? std::optional<QString>(parser.value(option))
            : ini.contains(key)     ? std::optional<QString>(ini.text(key))
                                    : std::nullopt;
    };
    // A relative path from the INI file is taken from the INI file's folder.
    const auto pathOf = [&](const QString &option, const QString &key) {
        // A path from the command line is used as it was typed, so a relative one is taken from
        // the working directory.
        return parser.isSet(option) ? parser.value(option) : ini.filePath(key);
    };

    invocation.tlsCa = pathOf(tlsCa, QStringLiteral("TlsCa"));
    invocation.tlsCert = pathOf(tlsCert, QStringLiteral("TlsCert"));
    invocation.tlsKey = pathOf(tlsKey, QStringLiteral("TlsKey"));
    // True when exactly one of the two is given; both or neither passes.
    if (invocation.tlsCert.isEmpty() != invocation.tlsKey.isEmpty())
        return usageError(
            QStringLiteral("a client certificate needs both --mqtt-tls-cert and --mqtt-tls-key"));
    if (!invocation.tlsCert.isEmpty() && invocation.tlsCa.isEmpty())
        return usageError(
            QStringLiteral("--mqtt-tls-cert needs --mqtt-tls-ca: TLS to the broker trusts that CA"));
    // The files are checked whichever place named them, and the problem text uses the option's
    // name even for a path from the INI file. Those left empty are skipped.
    for (const auto &[option, path] : { std::pair { tlsCa, invocation.tlsCa },
             std::pair { tlsCert, invocation.tlsCert }, std::pair { tlsKey, invocation.tlsKey } }) {
        if (!path.isEmpty()) {
            if (const QString problem = pemFileProblem(QStringLiteral("--") + option, path);
                !problem.isEmpty())
                return usageError(problem);
        }
    }

    if (const std::optional<QString> brokerText = valueOf(broker, QStringLiteral("Broker"))) {
        const std::optional<BrokerAddress> address = parseBrokerAddress(*brokerText);
        if (!address)
            return usageError(QStringLiteral("--broker: '%1' is not HOST, HOST:PORT or [IPV6]:PORT")
                                  .arg(brokerText->left(64)));
        invocation.brokerHost = address->host;
        invocation.brokerPort = address->port;
    } else {
        // 0 marks that no port was named. It cannot clash with a given port, since portIn accepts
        // 1 to 65535 only.
        invocation.brokerPort = 0;
    }
    // The default depends on whether a CA file is set, so this must come after the TLS paths have
    // been read.
    if (invocation.brokerPort == 0)
        invocation.brokerPort
            = invocation.tlsCa.isEmpty() ? MqttInvocation::DefaultPort : MqttInvocation::DefaultTlsPort;

    // An ID that was given but is not valid is an error; the host name is tried only when none was
    // given, so a typing mistake cannot put the station under another name.
    if (const std::optional<QString> id = valueOf(station, QStringLiteral("Station"))) {
        if (!isValidStationId(*id))
            return usageError(QStringLiteral("--station: '%1' is not a station ID: 1 to 64 letters, digits, "
                                             "- and _ (a +, # or / would reach other stations' topics)")
                                  .arg(id->left(64)));
        invocation.station = *id;
    } else if (isValidStationId(hostName)) {
        invocation.station = hostName;
    } else {
        return usageError(QStringLiteral("the host name '%1' is not a station ID (letters, digits, - and _ "
                                         "only): give --station ID")
                              .arg(hostName.left(64)));
    }

    invocation.user = valueOf(user, QStringLiteral("User")).value_or(QString());
    const QString passwordPath = pathOf(passwordFile, QStringLiteral("PasswordFile"));
    if (!passwordPath.isEmpty()) {
        // A password without a user name is refused before its file is opened.
        if (invocation.user.isEmpty())
            return usageError(QStringLiteral("--mqtt-password-file goes with --mqtt-user"));
        // One byte more than the limit is asked for, so that a file that is too long shows as such
        // and is not cut to a password that looks complete. The limit counts the final line feed
        // too.
        const RegularFileRead file = readRegularFile(passwordPath, MqttInvocation::MaxPasswordBytes + 1);
        if (!file.ok())
            return usageError(QStringLiteral("--mqtt-password-file %1: %2").arg(passwordPath, file.reason));
        if (file.contents.size() > MqttInvocation::MaxPasswordBytes)
            return usageError(QStringLiteral("--mqtt-password-file %1: longer than %2 bytes")
                                  .arg(passwordPath)
                                  .arg(MqttInvocation::MaxPasswordBytes));
        QByteArray password = file.contents;
        // Only one line feed is taken off, the one editors add at the end: "abc" with one gives
        // "abc", with two it still contains one and is refused below. Spaces are kept as part of
        // the password.
        if (password.endsWith('\n'))
            password.chop(1);
        if (password.contains('\n') || password.contains('\0'))
            return usageError(
                QStringLiteral("--mqtt-password-file %1: the password must be one line").arg(passwordPath));
        invocation.password = password;
    }

    if (const std::optional<QString> prefix = valueOf(discoveryPrefix, QStringLiteral("DiscoveryPrefix"))) {
        if (!isValidDiscoveryPrefix(*prefix))
            return usageError(
                QStringLiteral("--discovery-prefix: '%1' is not a topic prefix: 1 to 64 letters, "
                               "digits, -, _ and / between levels, no + or #")
                    .arg(prefix->left(64)));
        invocation.discoveryPrefix = *prefix;
    }
    // The option can only turn discovery off; it wins over Discovery=true in the INI file, which
    // is then not even read. With neither, the setting keeps its default.
    if (parser.isSet(noDiscovery)) {
        invocation.discovery = false;
    } else if (ini.contains(QStringLiteral("Discovery"))) {
        const std::optional<bool> on = switchIn(ini.text(QStringLiteral("Discovery")));
        if (!on)
            return usageError(QStringLiteral("INI Mqtt/Discovery: give true or false"));
        invocation.discovery = *on;
    }
    // Works the same way round: --read-only turns the mode on, and no option turns it off again
    // when the INI file has ReadOnly=true.
    if (parser.isSet(readOnly)) {
        invocation.readOnly = true;
    } else if (ini.contains(QStringLiteral("ReadOnly"))) {
        const std::optional<bool> on = switchIn(ini.text(QStringLiteral("ReadOnly")));
        if (!on)
            return usageError(QStringLiteral("INI Mqtt/ReadOnly: give true or false"));
        invocation.readOnly = *on;
    }
    // Set only here, after every check has passed. Errors, help and version have all returned
    // earlier without it.
    parsed.run = true;
    return parsed;
}
