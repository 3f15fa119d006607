#pragma once

#include "client/core/bridgelink.h"
#include "web/userfile.h"
#include "web/webfront.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

// zelweb's exit codes, as its manual page lists them.
namespace WebExit {
inline constexpr int Ok = 0;
inline constexpr int Usage = 1; // an unknown option, a bad value, --listen off loopback without HTTPS
inline constexpr int Users = 2; // the users file refused, or --add-user, --add-token or --remove failed
inline constexpr int Serve = 3; // the page cannot be served: listening or the HTTPS files failed
} // namespace WebExit

// zelweb's command line (docs/zelweb.md). Options not given come from the client's INI file in the
// client's folder: the bridge from its "TCPIP" section, as zelctl takes it, and the page from its
// "Web" section.
struct WebInvocation {
    QString configDir; // the client's folder as --config-dir gave it (empty: found as usual)
    BridgeLink::Target bridge;
    QString usersFile;
    QHostAddress listen = QHostAddress::LocalHost;
    quint16 webPort = WebFront::DefaultPort;
    QString httpsCert;
    QString httpsKey;
    int idleSeconds = WebFront::DefaultIdleSeconds;
    // Host names the page is also served under (--server-name, INI Web/ServerName).
    QStringList serverNames;
    // --add-user, --add-token (with --role) and --remove: the users file changed, nothing served
    QString addUser;
    QString addToken;
    QString remove;
    WebRole role = WebRole::Operator;

    bool https() const { return !httpsCert.isEmpty(); }
};

struct WebArguments {
    bool run = false;
    WebInvocation invocation;
    int exitCode = WebExit::Ok; // when not run
    QString output; // help or version text for standard output
    QString error; // one line for standard error, without "zelweb: "
};

// `arguments` as QCoreApplication::arguments() gives them, the program's path first.
WebArguments parseWebArguments(const QStringList &arguments);
