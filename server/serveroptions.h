#pragma once

#include "common/bridgeport.h"
#include "server/doors/clientfilter.h"
#include "server/logs/serverlog.h"

#include <QHostAddress>
#include <QSslConfiguration>

#include <QString>
#include <QStringList>
#include <optional>

class QCoreApplication;
class ServerSettings;

// What the command line asks of the server.
struct ServerOptions {
    bool portGiven = false;
    quint16 port = BridgeDefaults::Port;
    QString device; // empty: the device the settings choose
    bool start = false;
    bool probe = false;
    bool headless = false;
    QString configDir;
    QString listen; // empty: the settings file's, else all interfaces
    QString allow; // empty: the settings file's, else anyone
    // Each empty: the settings file's, else none (plain TCP).
    QString tlsCert;
    QString tlsKey;
    QString tlsClientCa;
    QString log; // empty: the settings file's, else traffic
    QString audit; // empty: the settings file's, else no audit trail
    QString metrics; // empty: the settings file's, else no metrics page
};

// Where the metrics page listens.
struct MetricsEndpoint {
    QHostAddress address;
    quint16 port = 0;
};

// "ADDRESS:PORT", an IPv6 address in brackets ("[::1]:9250"); port 0 takes any free port.
// Nothing for anything else.
std::optional<MetricsEndpoint> parseMetricsEndpoint(const QString &text);
// The command line's metrics address where it gives one, else the settings file's, else none (the
// page is off). False, with a message naming the value, when it is malformed.
bool resolveMetrics(const ServerOptions &options, const ServerSettings &settings,
    std::optional<MetricsEndpoint> &endpoint, QString &error);

// Where the server listens and whom it lets in.
struct ClientAccess {
    QHostAddress listenAddress = QHostAddress::Any;
    ClientFilter allowed;
    // Set when the port speaks TLS only. Made only then: a configuration loads Qt's TLS backend,
    // which the command line's early check (before the application object exists) must not do.
    std::optional<QSslConfiguration> tls;
};

// The command line's choice where it makes one, else the settings file's. False, with a message
// naming the value, when a value is malformed or a TLS file is missing, unreadable or does not fit
// the others: the server then must not start.
bool resolveClientAccess(
    const ServerOptions &options, const ServerSettings &settings, ClientAccess &access, QString &error);

// How much the log writes: the command line's level where it gives one, else the settings
// file's, else everything. False, with a message naming the value, for an unknown level.
bool resolveLogLevel(
    const ServerOptions &options, const ServerSettings &settings, ServerLog::Level &level, QString &error);

// The audit trail's file: the command line's where it gives one, else the settings file's (a
// relative path there is taken from the settings file's folder), else none (empty).
QString resolveAuditLog(const ServerOptions &options, const ServerSettings &settings);

// True when the arguments ask for no window (--headless, or only --help or --version); read before
// the application object exists, since that decides which kind of application to make.
bool needsNoWindow(int argc, char **argv);

// Parses the application's arguments. --help, --version and errors print their text and end the
// program, as command-line programs do.
// The arguments (the program's path first) are read before a window application exists, so that
// a wrong option is answered without a display.
ServerOptions parseServerOptions(const QStringList &arguments);
