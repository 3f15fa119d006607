#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// Reading the PEM files that TLS needs: certificates and a private key. Their paths come from
// options and settings files, so each is read only as a regular file of bounded size: a named
// pipe or device put where a file belongs would block the start or never end. The reader says
// which failure it was; failureText() puts it into the words every program shows.
namespace PemFiles {

// Files larger than this are not certificates or keys.
constexpr qint64 MaxFileBytes = 1024 * 1024;

enum class Failure {
    None,
    Missing,
    NotRegular, // a folder, a named pipe, a device
    Unreadable,
    TooLarge, // larger than MaxFileBytes
    NoCertificate, // holds no PEM certificate
    NoKey, // holds no PEM private key that can be used: RSA, EC or DSA, without a passphrase
};

struct Certificates {
    Failure failure = Failure::None;
    QString reason; // for Unreadable and NotRegular: why, in words for a message
    QList<QSslCertificate> certificates; // in the order of the file

    bool ok() const { return failure == Failure::None; }
};

struct PrivateKey {
    Failure failure = Failure::None;
    QString reason; // for Unreadable and NotRegular: why, in words for a message
    QSslKey key;
    QByteArray pem; // the file as read, for checks Qt does not make

    bool ok() const { return failure == Failure::None; }
};

// Every PEM certificate in the file; NoCertificate when there is none.
Certificates readCertificates(const QString &path);
// The file's private key, never asking for a passphrase (a service has nobody to ask).
PrivateKey readPrivateKey(const QString &path);

// readCertificates() for a program that only needs the certificates or the words of its failure
// (failureText() with `what`).
bool loadCertificates(
    const QString &path, const QString &what, QList<QSslCertificate> *certificates, QString *error);

// A failure to use the file at `path` in words: `what` says how the file was given ("--tls-cert",
// "settings key \"TlsCert\"", "the TLS CA file") and begins the text; `reason` is the read's.
QString failureText(const QString &what, const QString &path, Failure failure, const QString &reason);

} // namespace PemFiles
