#pragma once

#include <QSslConfiguration>
#include <QString>

// The files that make the listening port speak TLS: the bridge's certificate (optionally followed
// by the certificates that chain it to its CA), its private key, and the CA whose certificates
// clients must present. Each is a PEM file; empty means not given.
struct TlsFiles {
    QString certificate;
    QString key;
    QString clientCa;
    // How each file was given, for messages: "--tls-cert" or "settings key \"TlsCert\"".
    QString certificateSource = QStringLiteral("--tls-cert");
    QString keySource = QStringLiteral("--tls-key");
    QString clientCaSource = QStringLiteral("--tls-client-ca");

    bool isEmpty() const { return certificate.isEmpty() && key.isEmpty() && clientCa.isEmpty(); }
};

namespace ServerTls {

// Reads the files into the configuration of the server's side of a TLS connection: TLS 1.2 or
// later, Qt's default ciphers and, with a client CA, a client certificate signed by it required
// (the system's CAs are not trusted for clients). False, with a message naming the file and what
// is wrong with it, when a file is missing, unreadable, holds no certificate or key, or the key
// does not belong to the certificate, or when only some of the files needed are given.
bool configure(const TlsFiles &files, QSslConfiguration &configuration, QString &error);

// A certificate's subject as the log shows it, e.g. "CN=seat 1,O=Station": its attributes in the
// order of their names (as Qt hands them), escaped and bounded, as it is the peer's text.
QString describeSubject(const QSslCertificate &certificate);

} // namespace ServerTls
