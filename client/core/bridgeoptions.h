#pragma once

#include "client/core/bridgedefaults.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QCommandLineParser;

// How a front end reaches the bridge server, and the client's folder whose INI file gave what the
// command line did not.
struct BridgeSettings {
    QString host = QLatin1String(BridgeDefaults::Host);
    quint16 port = BridgeDefaults::Port;
    int timeout = BridgeDefaults::ReplyTimeoutMs; // ms; 0 waits without limit
    // PEM files. Without a CA: plain TCP; a certificate without its key, or without a CA, is
    // refused by the connection attempt, which says so in the words the window shows too.
    QString tlsCa;
    QString tlsCert;
    QString tlsKey;
    QString configDir; // as --config-dir gave it; empty: the client's folder is found as usual
};

// The bridge options that every front end takes (--host, --port, --timeout, --tls-ca, --tls-cert,
// --tls-key, --config-dir), with one help text, one set of bounds and one set of messages. An
// option not given comes from the client's INI file (section "TCPIP", as the window reads it),
// else from BridgeDefaults.
namespace BridgeOptions {

// The value the command line gave the option of this name ("port"), nullopt when not given.
using Lookup = std::function<std::optional<QString>(const QString &name)>;

struct Read {
    BridgeSettings settings;
    QString error; // one line saying which option or INI value is refused and why; empty: read

    bool ok() const { return error.isEmpty(); }
};

// Adds the options, with their help texts, to `parser`.
void addTo(QCommandLineParser &parser);
// Looks in the parsers in turn: the first where the option is set gives it. Each parser must have
// had the options added, and must outlive the lookup.
Lookup lookupIn(const QList<const QCommandLineParser *> &parsers);
// --config-dir as given; empty when not.
QString configDir(const Lookup &lookup);
Read read(const Lookup &lookup);

} // namespace BridgeOptions
