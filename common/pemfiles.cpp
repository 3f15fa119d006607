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
        read.key = QSslKey(file.contents, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!read.key.isNull()) {
            read.pem = std::move(file.contents);
            return read;
        }
    }
    read.failure = Failure::NoKey;
    return read;
}

} // namespace PemFiles
