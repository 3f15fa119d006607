/*
 * Turns the TLS file settings into a QSslConfiguration and renders certificate subjects for the
 * log. The checks run from cheap to costly: first which files were given, then whether they load,
 * then whether key and certificate match. The first failure ends the run with its message in
 * `error`. OpenSSL is used directly only for the match; the rest goes through Qt and PemFiles.
 */
#include "server/doors/servertls.h"

#include "common/logescape.h"
#include "common/pemfiles.h"
#include "server/logs/logtext.h"

#include <QSslCertificate>
#include <QSslKey>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <utility>

namespace {

constexpr qsizetype MaxSubjectChars = 256;

// The never-prompting answer to a key's passphrase question: a service has nobody to ask.
int noPassphrase(char *, int, int, void *)
{
    // A negative length makes OpenSSL fail the read, so an encrypted key yields null. Without a
    // callback, OpenSSL's default one would prompt on the terminal.
    return -1;
}

// Whether the private key is the one whose public half the certificate carries. Qt tells this
// only at the first handshake, too late for a refusal at start.
bool keyBelongsToCertificate(const QByteArray &certificatePem, const QByteArray &keyPem)
{
    const auto readOnly = [](const QByteArray &bytes) {
        // The BIO reads the bytes in place without copying them, so the array must outlive it.
        return std::unique_ptr<BIO, decltype(&BIO_free)>(
            BIO_new_mem_buf(bytes.constData(), int(bytes.size())), &BIO_free);
    };
    const auto certificateBio = readOnly(certificatePem);
    const auto keyBio = readOnly(keyPem);
    if (!certificateBio || !keyBio)
        return false;
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(certificateBio.get(), nullptr, noPassphrase, nullptr), &X509_free);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, noPassphrase, nullptr), &EVP_PKEY_free);
    return certificate && key && X509_check_private_key(certificate.get(), key.get()) == 1;
}

bool readKey(const QString &path, const QString &source, QSslKey &key, QByteArray &pem, QString &error)
{
    PemFiles::PrivateKey read = PemFiles::readPrivateKey(path);
    if (!read.ok()) {
        error = PemFiles::failureText(source, path, read.failure, read.reason);
        return false;
    }
    key = read.key;
    pem = std::move(read.pem);
    return true;
}

} // namespace

namespace ServerTls {

bool configure(const TlsFiles &files, QSslConfiguration &configuration, QString &error)
{
    // True when exactly one of the two is given.
    if (files.certificate.isEmpty() != files.key.isEmpty()) {
        error = QStringLiteral("%1 and %2 go together: TLS needs both the certificate and its key")
                    .arg(files.certificateSource, files.keySource);
        return false;
    }
    // Both are empty or both given by now, so testing one is enough.
    if (files.certificate.isEmpty()) {
        error = QStringLiteral("%1 needs %2 and %3: clients are asked for certificates only over TLS")
                    .arg(files.clientCaSource, files.certificateSource, files.keySource);
        return false;
    }
    QList<QSslCertificate> chain;
    QSslKey key;
    QByteArray keyPem;
    if (!PemFiles::loadCertificates(files.certificate, files.certificateSource, &chain, &error)
        || !readKey(files.key, files.keySource, key, keyPem, error))
        return false;
    // Only the first certificate is compared: it is the bridge's own, and those after it belong to
    // its issuers.
    if (!keyBelongsToCertificate(chain.constFirst().toPem(), keyPem)) {
        error = QStringLiteral("%1: the key in \"%2\" does not belong to the certificate in \"%3\"")
                    .arg(files.keySource, files.key, files.certificate);
        return false;
    }
    // From here the caller's configuration is overwritten, and a client CA that fails to load
    // still returns false: use the result only on true.
    configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    if (files.clientCa.isEmpty()) {
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        return true;
    }
    QList<QSslCertificate> authorities;
    if (!PemFiles::loadCertificates(files.clientCa, files.clientCaSource, &authorities, &error))
        return false;
    // Replaces the CA list rather than adding to it, which keeps the system's CAs out.
    configuration.setCaCertificates(authorities);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return true;
}

QString describeSubject(const QSslCertificate &certificate)
{
    QStringList parts;
    for (const QByteArray &attribute : certificate.subjectInfoAttributes()) {
        // An attribute may occur more than once: two OU values A and B give "OU=A,OU=B".
        for (const QString &value : certificate.subjectInfo(attribute))
            parts.append(QString::fromLatin1(attribute) + QLatin1Char('=') + value);
    }
    // Escaping can lengthen the text, so it comes before the cut: 300 escaped characters become
    // 256 plus the four of the marker.
    QString shown = escapedForLog(parts.join(QLatin1Char(',')));
    if (shown.size() > MaxSubjectChars)
        shown = shown.left(MaxSubjectChars) + QStringLiteral("\\...");
    return shown;
}

} // namespace ServerTls
