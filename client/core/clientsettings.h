#pragma once

#include <QString>

// The client's INI file, section "TCPIP". Every read falls back to the default of its key, so a
// missing file or key needs no special case.
struct ClientSettings {
    static constexpr int DefaultReplyTimeout = 5000; // ms; 0 waits without limit

    QString Address = QStringLiteral("127.0.0.1");
    QString Port = QStringLiteral("2501");
    int ReplyTimeout = DefaultReplyTimeout;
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

// The client's folder, ending with '/', where its INI file, "cmdlog.txt" and "Configurations" are:
// `configDir` when given; else beside the program when its INI file is there; else where the
// installed client keeps them (~/.config/zelmora/ZelControlClient/). The window and zelctl find
// it alike.
QString clientFolder(const QString &configDir = {});
