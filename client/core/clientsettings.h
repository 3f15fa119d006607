#pragma once

#include "client/core/bridgedefaults.h"

#include <QString>
#include <QStringList>
#include <QVariantHash>

// The client's INI file, section "TCPIP". Every read falls back to the default of its key, so a
// missing file or key needs no special case.
struct ClientSettings {
    QString Address = QLatin1String(BridgeDefaults::Host);
    QString Port = QString::number(BridgeDefaults::Port);
    // ms; 0 waits without limit. A value that is no number from 0 to BridgeDefaults::MaxReplyTimeoutMs
    // reads as the default.
    int ReplyTimeout = BridgeDefaults::ReplyTimeoutMs;
    // TLS to the bridge: "TlsCa" (when set, the bridge's certificate must be signed by it and name
    // the address), "TlsCert" and "TlsKey" (this seat's certificate, for a bridge that asks for
    // one). PEM files; a relative path is taken from the INI file's folder. Empty: plain TCP.
    QString TlsCa;
    QString TlsCert;
    QString TlsKey;

    static ClientSettings read(const QString &iniPath);
    // The INI file in the client's folder.
    static QString pathIn(const QString &folder);
    // Writes the address and the port as they stand; other keys of the file are kept.
    static bool writeConnection(const QString &iniPath, const QString &address, const QString &port);
};

// A front end's own section of the client's INI file (zelweb's "Web"), read as the "TCPIP" keys
// are: a missing file or key reads as its fallback, and a relative file path is taken from the INI
// file's folder.
class ClientIniSection {
public:
    static ClientIniSection read(const QString &iniPath, const QString &section);

    bool contains(const QString &key) const { return values_.contains(key); }
    QString text(const QString &key, const QString &fallback = {}) const;
    // A comma list in the file ("a, b") reads as its items.
    QStringList list(const QString &key) const;
    QString filePath(const QString &key) const;

private:
    QString folder_;
    QVariantHash values_;
};

// The client's folder, ending with '/', where its INI file, "cmdlog.txt" and "Configurations" are:
// `configDir` when given; else beside the program when its INI file is there; else where the
// installed client keeps them (~/.config/zelmora/ZelControlClient/). The window and zelctl find
// it alike.
QString clientFolder(const QString &configDir = {});
