#pragma once

#include <QString>

// The server's INI file, section "Communication": "Port#" is the number n of the serial port
// ("COM" + n on Windows); "Device" holds a device path and, when present, wins over "Port#".
//
// The file is read and updated line by line instead of through QSettings, which would store the
// key "Port#" as "Port%23" and read a device path with a comma as a list. Other sections and keys
// are kept as they are.
class ServerSettings {
public:
    explicit ServerSettings(const QString &filePath);

    QString filePath() const { return path; }

    int portNumber() const { return port; }
    QString device() const { return devicePath; }
    // The serial device the settings choose: "Device" if set, else the port numbered "Port#".
    QString chosenDevice() const;
    // Remembers a device: its port number when it has one, and its path when it is not plainly
    // the numbered port.
    void choose(const QString &device);

    // "Listen": the one address to listen on; "Allow": the addresses and ranges clients may come
    // from. Both empty unless set; the operator edits them in the file.
    QString listenAddress() const { return listen; }
    QString allowedClients() const { return allow; }
    // "TlsCert", "TlsKey", "TlsClientCa": the files that make the port speak TLS; empty unless
    // set. The operator edits them in the file.
    QString tlsCertificate() const { return tlsCert; }
    QString tlsKey() const { return tlsKeyFile; }
    QString tlsClientCa() const { return tlsClientCaFile; }
    // "LogLevel": how much the headless server logs ("traffic", "connections" or "problems"),
    // as written in the file; empty unless set.
    QString logLevel() const { return logLevelName; }
    // "AuditLog": the file of the audit trail, as written in the file; empty unless set.
    QString auditLog() const { return auditLogFile; }
    // "Metrics": ADDRESS:PORT of the metrics page, as written in the file; empty (no page) unless
    // set.
    QString metrics() const { return metricsAddress; }

    // Reads the file; a missing file or key leaves the defaults (port 1, no device).
    void load();
    // Writes the two keys; false and errorString() when the file cannot be written.
    bool save();
    QString errorString() const { return error; }

private:
    QString path;
    int port = 1;
    QString devicePath;
    QString listen;
    QString allow;
    QString tlsCert;
    QString tlsKeyFile;
    QString tlsClientCaFile;
    QString logLevelName;
    QString auditLogFile;
    QString metricsAddress;
    QString error;
};
