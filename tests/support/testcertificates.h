#pragma once

// Certificates and keys for TLS tests, made at test time with the openssl command in a temporary
// folder, so that no key is ever part of the tree.
//
//   TestCertificates certificates;
//   QVERIFY2(certificates.make(), qPrintable(certificates.error()));
//   certificates.path("bridge.pem");   // signed by the station CA, names 127.0.0.1 and localhost
//
// What make() leaves in the folder (each NAME.pem with its key NAME.key):
//   ca              the station's CA
//   other-ca        a CA nobody trusts
//   bridge          the bridge, signed by ca, for IP 127.0.0.1 and DNS localhost
//   bridge-elsewhere   signed by ca, but for DNS elsewhere.invalid only
//   bridge-other-ca    for 127.0.0.1 and localhost, but signed by other-ca
//   seat            an operator seat (CN=seat 1,O=Station), signed by ca
//   seat-other-ca   an operator seat signed by other-ca

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TestCertificates {
public:
    // False, with error(), when openssl is missing or failed.
    bool make()
    {
        if (!folder.isValid())
            return fail(QStringLiteral("no temporary folder"));
        return makeCa(QStringLiteral("ca"), QStringLiteral("/CN=Station CA"))
            && makeCa(QStringLiteral("other-ca"), QStringLiteral("/CN=Other CA"))
            && makeSigned(QStringLiteral("bridge"), QStringLiteral("ca"), QStringLiteral("/CN=bridge"),
                QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth"))
            && makeSigned(QStringLiteral("bridge-elsewhere"), QStringLiteral("ca"),
                QStringLiteral("/CN=elsewhere"),
                QStringLiteral("subjectAltName=DNS:elsewhere.invalid\nextendedKeyUsage=serverAuth"))
            && makeSigned(QStringLiteral("bridge-other-ca"), QStringLiteral("other-ca"),
                QStringLiteral("/CN=bridge"),
                QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth"))
            && makeSigned(QStringLiteral("seat"), QStringLiteral("ca"),
                QStringLiteral("/O=Station/CN=seat 1"), QStringLiteral("extendedKeyUsage=clientAuth"))
            && makeSigned(QStringLiteral("seat-other-ca"), QStringLiteral("other-ca"),
                QStringLiteral("/O=Elsewhere/CN=intruder"), QStringLiteral("extendedKeyUsage=clientAuth"));
    }

    // NAME-locked.key: the key of NAME under the passphrase "secret", after make().
    bool lockKey(const QString &name)
    {
        return run({ QStringLiteral("pkey"), QStringLiteral("-in"), name + QStringLiteral(".key"),
            QStringLiteral("-aes256"), QStringLiteral("-passout"), QStringLiteral("pass:secret"),
            QStringLiteral("-out"), name + QStringLiteral("-locked.key") });
    }

    QString path(const QString &name) const { return folder.filePath(name); }
    QString folderPath() const { return folder.path(); }
    QString error() const { return lastError; }

private:
    bool makeCa(const QString &name, const QString &subject)
    {
        return run({ QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
            QStringLiteral("ec"), QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
            QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
            subject, QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
            name + QStringLiteral(".pem") });
    }

    bool makeSigned(const QString &name, const QString &ca, const QString &subject, const QString &extensions)
    {
        const QString extensionFile = name + QStringLiteral(".ext");
        QFile file(path(extensionFile));
        if (!file.open(QIODevice::WriteOnly) || file.write(extensions.toUtf8() + '\n') < 0)
            return fail(QStringLiteral("cannot write %1").arg(file.fileName()));
        file.close();
        return run({ QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-subj"), subject, QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                   QStringLiteral("-out"), name + QStringLiteral(".csr") })
            && run({ QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                name + QStringLiteral(".csr"), QStringLiteral("-CA"), ca + QStringLiteral(".pem"),
                QStringLiteral("-CAkey"), ca + QStringLiteral(".key"), QStringLiteral("-CAcreateserial"),
                QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), extensionFile,
                QStringLiteral("-out"), name + QStringLiteral(".pem") });
    }

    bool run(const QStringList &arguments)
    {
        QProcess openssl;
        openssl.setWorkingDirectory(folder.path());
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"), arguments);
        if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit
            || openssl.exitCode() != 0) {
            return fail(QStringLiteral("openssl %1: %2 %3")
                            .arg(arguments.join(QLatin1Char(' ')), openssl.errorString(),
                                QString::fromLocal8Bit(openssl.readAll())));
        }
        return true;
    }

    bool fail(const QString &message)
    {
        lastError = message;
        return false;
    }

    QTemporaryDir folder;
    QString lastError;
};
