/*
 * Loads certificates and private keys from PEM files and reports what went wrong as a value. Both
 * readers go through one bounded file read, whose outcome is mapped to a Failure, and parse the
 * bytes only when that read succeeded; a parse that finds nothing becomes a failure of its own.
 * failureText() turns the value into a message, for which the caller keeps the path and the
 * reason.
 */
#include "common/pemfiles.h"

#include "common/regularfile.h"

#include <utility>

namespace PemFiles {

namespace {

struct FileRead {
    Failure failure = Failure::None;
    QString reason;
    QByteArray contents;
};

FileRead readSmallFile(const QString &path)
{
    // One byte past the bound is enough to tell a file that is too large.
    RegularFileRead file = readRegularFile(path, MaxFileBytes + 1);
    FileRead read;
    read.reason = file.reason;
    switch (file.outcome) {
    case RegularFileRead::Outcome::Read:
        // A file of exactly 1048576 bytes passes; at 1048577 the extra byte arrives and the file
        // is too large.
        read.failure = file.contents.size() > MaxFileBytes ? Failure::TooLarge : Failure::None;
        break;
    case RegularFileRead::Outcome::Missing:
        read.failure = Failure::Missing;
        break;
    case RegularFileRead::Outcome::NotRegular:
        read.failure = Failure::NotRegular;
        break;
    case RegularFileRead::Outcome::Unreadable:
        read.failure = Failure::Unreadable;
        break;
    }
    // Contents are handed on only after a complete read, so a file cut at the bound is not parsed.
    if (read.failure == Failure::None)
        read.contents = std::move(file.contents);
    return read;
}

} // namespace

Certificates readCertificates(const QString &path)
{
    FileRead file = readSmallFile(path);
    Certificates read { file.failure, file.reason, {} };
    if (!read.ok())
        return read;
    read.certificates = QSslCertificate::fromData(file.contents, QSsl::Pem);
    if (read.certificates.isEmpty())
        read.failure = Failure::NoCertificate;
    return read;
}

PrivateKey readPrivateKey(const QString &path)
{
    FileRead file = readSmallFile(path);
    PrivateKey read { file.failure, file.reason, {}, {} };
    if (!read.ok())
        return read;
    // No passphrase is given, so a key under one reads as no key at all.
    for (const QSsl::KeyAlgorithm algorithm : { QSsl::Rsa, QSsl::Ec, QSsl::Dsa }) {
        // QSslKey must be told the algorithm and is null when the data does not match it, so they
        // are tried in turn.
        read.key = QSslKey(file.contents, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!read.key.isNull()) {
            // The bytes can be moved away only now: a failed try must leave them for the next
            // algorithm.
            read.pem = std::move(file.contents);
            return read;
        }
    }
    read.failure = Failure::NoKey;
    return read;
}

bool loadCertificates(
    const QString &path, const QString &what, QList<QSslCertificate> *certificates, QString *error)
{
    // Only one output is written: on failure `*certificates` keeps its old value, on success
    // `*error` does.
    Certificates read = readCertificates(path);
    if (!read.ok()) {
        *error = failureText(what, path, read.failure, read.reason);
        return false;
    }
    *certificates = std::move(read.certificates);
    return true;
}

QString failureText(const QString &what, const QString &path, Failure failure, const QString &reason)
{
    switch (failure) {
    // Success has no words: it leaves the switch and gives an empty string.
    case Failure::None:
        break;
    case Failure::Missing:
        return QStringLiteral("%1: \"%2\" does not exist").arg(what, path);
    case Failure::NotRegular:
        return QStringLiteral("%1: \"%2\" is not a regular file").arg(what, path);
    case Failure::Unreadable:
        return QStringLiteral("%1: cannot read \"%2\": %3").arg(what, path, reason);
    case Failure::TooLarge:
        return QStringLiteral("%1: \"%2\" is larger than %3 bytes").arg(what, path).arg(MaxFileBytes);
    case Failure::NoCertificate:
        return QStringLiteral("%1: \"%2\" holds no PEM certificate").arg(what, path);
    case Failure::NoKey:
        return QStringLiteral("%1: \"%2\" holds no PEM private key that can be used (RSA, EC or DSA, "
                              "without a passphrase)")
            .arg(what, path);
    }
    return {};
}

} // namespace PemFiles
