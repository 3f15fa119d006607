#pragma once

#include "client/core/bridgeoptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// zelmqtt's exit codes, as its manual page lists them (usage errors as zelctl and zelweb give them).
namespace MqttExit {
inline constexpr int Ok = 0;
inline constexpr int Usage = 1; // an unknown option, a refused value or INI key, an unusable password file
inline constexpr int Start = 3; // the broker connection cannot be set up (its TLS files refused)
} // namespace MqttExit

// Where the broker is: a host name or address, and its port.
struct BrokerAddress {
    QString host;
    quint16 port = 0; // 0: not given, the default follows TLS
};

// zelmqtt's command line. Options not given come from the client's INI file in the client's
// folder: the bridge from its "TCPIP" section, as zelctl and zelweb take it, and the broker from
// its "Mqtt" section (keys Broker, Station, User, PasswordFile, TlsCa, TlsCert, TlsKey,
// DiscoveryPrefix, Discovery, ReadOnly).
struct MqttInvocation {
    static constexpr char DefaultBrokerHost[] = "127.0.0.1";
    static constexpr quint16 DefaultPort = 1883;
    static constexpr quint16 DefaultTlsPort = 8883;
    static constexpr char DefaultDiscoveryPrefix[] = "homeassistant";
    static constexpr qint64 MaxPasswordBytes = 1024;

    QString configDir;
    BridgeSettings bridge;
    QString brokerHost = QLatin1String(DefaultBrokerHost);
    quint16 brokerPort = DefaultPort;
    QString station;
    QString user;
    std::optional<QByteArray> password; // from --mqtt-password-file, one trailing newline taken off
    QString tlsCa;
    QString tlsCert;
    QString tlsKey;
    QString discoveryPrefix = QLatin1String(DefaultDiscoveryPrefix);
    bool discovery = true;
    bool readOnly = false;
};

struct MqttArguments {
    bool run = false;
    MqttInvocation invocation;
    int exitCode = MqttExit::Ok; // when not run
    QString output; // help or version text for standard output
    QString error; // one line for standard error, without "zelmqtt: "
};

// `arguments` as QCoreApplication::arguments() gives them, the program's path first; `hostName` is
// the default station ID (this machine's name).
MqttArguments parseMqttArguments(const QStringList &arguments, const QString &hostName);

// A station ID: 1 to 64 letters, digits, '-' and '_'. Anything else could reach into other
// stations' topics ('+', '#', '/') or be no topic level at all.
bool isValidStationId(const QString &id);
// A discovery prefix: 1 to 64 of letters, digits, '-', '_' and '/', not beginning or ending with '/'
// and without an empty level; no wildcard.
bool isValidDiscoveryPrefix(const QString &prefix);
// HOST, HOST:PORT, [IPV6] or [IPV6]:PORT (a bare IPv6 address is taken whole); nullopt when it is
// none of these or the port is not 1 to 65535.
std::optional<BrokerAddress> parseBrokerAddress(const QString &text);
