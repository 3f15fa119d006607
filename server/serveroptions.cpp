/*
 * Turns the command line into ServerOptions and later merges those with the settings file into the
 * values the server runs with. parseServerOptions() tries the given values against a
 * ServerSettings made without a file, so a mistyped option ends the process at once with status 2.
 * The resolve functions then share one rule: a non-empty option wins over its settings key. Those
 * that can fail return false with a message that says which of the two sources was wrong.
 */
#include "server/serveroptions.h"

#include "server/doors/servertls.h"
#include "server/serversettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static TlsFiles chooseTlsFiles(const ServerOptions &options, const ServerSettings &settings);

// Works on the raw arguments, so it can be asked before any application object exists. Only whole
// arguments match, and their position does not matter: a listed word given as another option's
// value counts too. The help and version names have to agree with those that addHelpOption() and
// addVersionOption() register below.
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

// Returns only when the arguments hold up; a bad one ends the process here, so callers have no
// error to handle.
ServerOptions parseServerOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Zelmora Control Server: relays TCP clients to the panel bus converter"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("TCP port to listen on (default %1).").arg(BridgeDefaults::Port), QStringLiteral("N"));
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
    const QCommandLineOption listenOption(QStringLiteral("listen"),
        QStringLiteral("Listen on this one address only, e.g. 127.0.0.1 or 192.168.1.20 (default: all "
                       "interfaces; settings key \"Listen\")."),
        QStringLiteral("ADDRESS"));
    const QCommandLineOption allowOption(QStringLiteral("allow"),
        QStringLiteral("Accept clients only from these addresses or CIDR ranges, IPv4 or IPv6, separated by "
                       "commas, e.g. 192.168.1.0/24,::1; others are disconnected before the greeting and "
                       "logged (default: anyone; settings key \"Allow\")."),
        QStringLiteral("LIST"));
    const QCommandLineOption tlsCertOption(QStringLiteral("tls-cert"),
        QStringLiteral("Speak TLS only (1.2 or later), with this PEM certificate of the bridge, optionally "
                       "followed by its chain; needs --tls-key (settings key \"TlsCert\")."),
        QStringLiteral("FILE"));
    const QCommandLineOption tlsKeyOption(QStringLiteral("tls-key"),
        QStringLiteral("The PEM private key of the --tls-cert certificate, without a passphrase (settings "
                       "key \"TlsKey\")."),
        QStringLiteral("FILE"));
    const QCommandLineOption tlsClientCaOption(QStringLiteral("tls-client-ca"),
        QStringLiteral("With TLS, accept only clients whose certificate this PEM CA signed; others are "
                       "disconnected before the greeting and logged (settings key \"TlsClientCa\")."),
        QStringLiteral("FILE"));
    const QCommandLineOption logOption(QStringLiteral("log"),
        QStringLiteral("How much the headless log writes: traffic (every chunk, connections and problems; "
                       "the default), connections (connections and problems) or problems (settings key "
                       "\"LogLevel\")."),
        QStringLiteral("traffic|connections|problems"));
    const QCommandLineOption auditOption(QStringLiteral("audit"),
        QStringLiteral("Append the audit trail to this file: every client's command lines, connections, "
                       "refusals and disconnections, with the time in UTC, the client's address and "
                       "certificate subject; never rate-limited, reopened on SIGHUP (settings key "
                       "\"AuditLog\")."),
        QStringLiteral("FILE"));
    const QCommandLineOption metricsOption(QStringLiteral("metrics"),
        QStringLiteral(
            "Serve the bridge's metrics in Prometheus' text format at http://ADDRESS:PORT/metrics, "
            "e.g. 127.0.0.1:9250 or [::1]:9250 (default: off; settings key \"Metrics\")."),
        QStringLiteral("ADDRESS:PORT"));
    // An option missing from this list would be refused by process() as unknown, even though its
    // object exists above.
    parser.addOptions({ portOption, deviceOption, startOption, probeOption, headlessOption, configDirOption,
        listenOption, allowOption, tlsCertOption, tlsKeyOption, tlsClientCaOption, logOption, auditOption,
        metricsOption });
    // process() ends the program itself after --help, --version or an unknown option, so what
    // follows sees only arguments the parser accepted.
    parser.process(arguments);

    ServerOptions options;
    if (parser.isSet(portOption)) {
        bool ok = false;
        const uint port = parser.value(portOption).toUInt(&ok);
        // toUInt() already fails for text and negative numbers. The upper bound has to be tested
        // before the cast to quint16, which would turn 70000 into 4464. Port 0 passes.
        if (!ok || port > 65535) {
            std::fprintf(stderr, "%s: invalid port: %s\n", qPrintable(QCoreApplication::applicationName()),
                qPrintable(parser.value(portOption)));
            std::exit(2);
        }
        // Kept apart from the number so that a port given here can be told from one that was left
        // out.
        options.portGiven = true;
        options.port = quint16(port);
    }
    // value() gives an empty string for an option that was not used, and the resolve functions
    // read empty as "not given". An option passed with an empty value therefore falls back to its
    // settings key.
    options.device = parser.value(deviceOption);
    options.start = parser.isSet(startOption);
    options.probe = parser.isSet(probeOption);
    options.headless = parser.isSet(headlessOption);
    options.configDir = parser.value(configDirOption);
    options.listen = parser.value(listenOption);
    options.allow = parser.value(allowOption);
    options.tlsCert = parser.value(tlsCertOption);
    options.tlsKey = parser.value(tlsKeyOption);
    options.tlsClientCa = parser.value(tlsClientCaOption);
    options.log = parser.value(logOption);
    options.audit = parser.value(auditOption);
    options.metrics = parser.value(metricsOption);
    // The TLS files are checked at the start, together with the settings file's: a client CA on the
    // command line may go with a certificate and key named there.
    ServerOptions withoutTls = options;
    // With these three cleared, no certificate, key or CA from the command line reaches
    // ServerTls::configure() during this check.
    withoutTls.tlsCert = withoutTls.tlsKey = withoutTls.tlsClientCa = QString();
    QString error;
    ClientAccess access;
    ServerLog::Level level;
    std::optional<MetricsEndpoint> metrics;
    // Only success or failure counts here: access, level and metrics are thrown away. The first
    // failure stops the chain, so error holds that one message. The audit file is absent because
    // resolveAuditLog() has no failing case.
    if (!resolveClientAccess(withoutTls, ServerSettings(QString()), access, error)
        || !resolveLogLevel(options, ServerSettings(QString()), level, error)
        || !resolveMetrics(options, ServerSettings(QString()), metrics, error)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(error));
        std::exit(2);
    }
    return options;
}

// Settles the listen address, then the allowed clients, then TLS, and stops at the first failure.
// Since access is filled along the way, it may be half done when this returns false and must not
// be used then.
bool resolveClientAccess(
    const ServerOptions &options, const ServerSettings &settings, ClientAccess &access, QString &error)
{
    // Tested before trimming: a --listen of only spaces still counts as given, hides the settings
    // key and leaves the address at Any.
    const bool listenGiven = !options.listen.isEmpty();
    const QString listen = listenGiven ? options.listen : settings.listenAddress();
    const QString where
        = listenGiven ? QStringLiteral("--listen") : QStringLiteral("settings key \"Listen\"");
    // The default has to stand before the test below, because a blank text skips setAddress()
    // altogether.
    access.listenAddress = QHostAddress::Any;
    if (!listen.trimmed().isEmpty() && !access.listenAddress.setAddress(listen.trimmed())) {
        error = QStringLiteral("%1: \"%2\" is not an IP address").arg(where, listen);
        return false;
    }
    const bool allowGiven = !options.allow.isEmpty();
    const QString allow = allowGiven ? options.allow : settings.allowedClients();
    // Parsed even when neither source names a list, so that access.allowed does not depend on what
    // the caller passed in.
    if (!access.allowed.parse(allow)) {
        error = QStringLiteral("%1: %2").arg(
            allowGiven ? QStringLiteral("--allow") : QStringLiteral("settings key \"Allow\""),
            access.allowed.errorString());
        return false;
    }
    const TlsFiles files = chooseTlsFiles(options, settings);
    // Clears what an earlier call may have left in access; tls stays unset when no TLS file is
    // chosen.
    access.tls.reset();
    if (files.isEmpty())
        return true;
    // configure() writes into the object, so it has to exist first. If configure() fails, tls
    // remains set but unfinished, and only the return value tells.
    access.tls.emplace();
    return ServerTls::configure(files, *access.tls, error);
}

// Each file from the command line when given there, else from the settings file; a relative path
// in the settings file is taken from the settings file's folder.
static TlsFiles chooseTlsFiles(const ServerOptions &options, const ServerSettings &settings)
{
    // Meaningful only when the settings have a file path; choose() tests that before using the
    // folder.
    const QDir settingsFolder = QFileInfo(settings.filePath()).dir();
    const auto choose = [&](const QString &given, const QString &fromSettings, const char *key, QString &path,
                            QString &source) {
        // A path from the command line stays as typed, so a relative one starts at the working
        // directory. Its source keeps the initial value from TlsFiles.
        if (!given.isEmpty()) {
            path = given;
            return;
        }
        if (fromSettings.isEmpty())
            return;
        // filePath() leaves an absolute path alone. With settings in /etc/bridge/server.ini,
        // "tls/cert.pem" becomes /etc/bridge/tls/cert.pem.
        path = settings.filePath().isEmpty() ? fromSettings : settingsFolder.filePath(fromSettings);
        source = QStringLiteral("settings key \"%1\"").arg(QLatin1String(key));
    };
    TlsFiles files;
    // Each file is chosen on its own, so a certificate from the command line can be paired with a
    // key from the settings.
    choose(options.tlsCert, settings.tlsCertificate(), "TlsCert", files.certificate, files.certificateSource);
    choose(options.tlsKey, settings.tlsKey(), "TlsKey", files.key, files.keySource);
    choose(options.tlsClientCa, settings.tlsClientCa(), "TlsClientCa", files.clientCa, files.clientCaSource);
    return files;
}

// Gives an empty string when neither source names a file. As with the TLS files, a relative path
// from the settings starts at the settings file's folder and one from the command line at the
// working directory. Only the settings value is trimmed.
QString resolveAuditLog(const ServerOptions &options, const ServerSettings &settings)
{
    if (!options.audit.isEmpty())
        return options.audit;
    const QString fromSettings = settings.auditLog().trimmed();
    if (fromSettings.isEmpty() || settings.filePath().isEmpty())
        return fromSettings;
    return QFileInfo(settings.filePath()).dir().filePath(fromSettings);
}

bool resolveLogLevel(
    const ServerOptions &options, const ServerSettings &settings, ServerLog::Level &level, QString &error)
{
    const bool given = !options.log.isEmpty();
    const QString name = given ? options.log : settings.logLevel();
    // Set before any return, so level is defined even when the name is blank or refused.
    level = ServerLog::Level::Traffic;
    if (name.trimmed().isEmpty())
        return true;
    const std::optional<ServerLog::Level> parsed = ServerLog::parseLevel(name);
    if (!parsed) {
        error = QStringLiteral("%1: \"%2\" is not a log level (traffic, connections or problems)")
                    .arg(given ? QStringLiteral("--log") : QStringLiteral("settings key \"LogLevel\""), name);
        return false;
    }
    level = *parsed;
    return true;
}

std::optional<MetricsEndpoint> parseMetricsEndpoint(const QString &text)
{
    const QString trimmed = text.trimmed();
    // The last colon, since an IPv6 address has its own: "[::1]:9250" splits at index 5 into
    // "[::1]" and "9250". The test below refuses both a missing colon (-1) and an empty host (0).
    const qsizetype colon = trimmed.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    QString host = trimmed.left(colon);
    const QString portText = trimmed.mid(colon + 1);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        return std::nullopt; // an IPv6 address without brackets: where its port begins is a guess
    bool numeric = false;
    const uint port = portText.toUInt(&numeric);
    // Digits only: toUInt() would take a sign or spaces.
    if (!numeric || port > 65535 || portText.isEmpty()
        || !std::all_of(portText.cbegin(), portText.cend(), [](QChar c) { return c.isDigit(); }))
        return std::nullopt;
    MetricsEndpoint endpoint;
    // setAddress() takes numeric addresses only and looks up no host names. It would accept an
    // IPv6 scope such as fe80::1%eth0, hence the separate test for the percent sign.
    if (!endpoint.address.setAddress(host) || host.contains(QLatin1Char('%')))
        return std::nullopt;
    endpoint.port = quint16(port);
    return endpoint;
}

// True has two meanings: with endpoint set, metrics are served there; with endpoint empty, neither
// source asked for them. False means that the text was given but could not be read.
bool resolveMetrics(const ServerOptions &options, const ServerSettings &settings,
    std::optional<MetricsEndpoint> &endpoint, QString &error)
{
    const bool given = !options.metrics.isEmpty();
    const QString text = given ? options.metrics : settings.metrics();
    // Cleared first, so a blank text cannot leave an endpoint from an earlier call in place.
    endpoint.reset();
    if (text.trimmed().isEmpty())
        return true;
    endpoint = parseMetricsEndpoint(text);
    if (endpoint)
        return true;
    error = QStringLiteral("%1: \"%2\" is not ADDRESS:PORT (an IPv6 address in brackets, e.g. [::1]:9250)")
                .arg(given ? QStringLiteral("--metrics") : QStringLiteral("settings key \"Metrics\""), text);
    return false;
}
