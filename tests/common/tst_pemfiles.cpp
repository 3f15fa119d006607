#include "tests/support/testcertificates.h"

#include "client/core/commandchannel.h"
#include "common/pemfiles.h"
#include "server/doors/servertls.h"

#include <QDir>
#include <QHostAddress>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// The PEM reader that the bridge and the clients share, and what each program makes of each file:
// the bridge at start (ServerTls::configure), a client at its connection attempt (CommandChannel).
class tst_PemFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(certificates.make(), qPrintable(certificates.error()));
        QVERIFY2(certificates.lockKey(QStringLiteral("bridge")), qPrintable(certificates.error()));
    }

    // `file` takes the place of the certificate or of the key (`slot`) beside good other files.
    // Both programs put a failure in the same words after their own name of the file; `words`
    // holds %1 for its path and is empty when the programs take the files.
    void files_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("slot");
        QTest::addColumn<PemFiles::Failure>("failure");
        QTest::addColumn<QString>("words");

        using Failure = PemFiles::Failure;
        QTest::newRow("regular certificate") << "bridge.pem"
                                             << "certificate" << Failure::None << QString();
        QTest::newRow("regular key") << "bridge.key"
                                     << "key" << Failure::None << QString();
        QTest::newRow("missing") << "missing.pem"
                                 << "certificate" << Failure::Missing << "\"%1\" does not exist";
        QTest::newRow("folder") << "folder"
                                << "key" << Failure::NotRegular << "\"%1\" is not a regular file";
        // Opening a named pipe for reading waits for a writer unless it is refused first.
        QTest::newRow("named pipe") << "pipe"
                                    << "certificate" << Failure::NotRegular << "\"%1\" is not a regular file";
        QTest::newRow("too large") << "large.pem"
                                   << "key" << Failure::TooLarge << "\"%1\" is larger than 1048576 bytes";
        QTest::newRow("no certificate")
            << "bridge.key"
            << "certificate" << Failure::NoCertificate << "\"%1\" holds no PEM certificate";
        QTest::newRow("key with passphrase")
            << "bridge-locked.key"
            << "key" << Failure::NoKey
            << "\"%1\" holds no PEM private key that can be used (RSA, EC or DSA, without a passphrase)";
    }

    void files()
    {
        QFETCH(QString, file);
        QFETCH(QString, slot);
        QFETCH(PemFiles::Failure, failure);
        QFETCH(QString, words);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = makeFile(folder, file);
        QVERIFY(!path.isEmpty());
        const bool isKey = slot == QLatin1String("key");
        const QString certificate = isKey ? certificates.path(QStringLiteral("bridge.pem")) : path;
        const QString key = isKey ? path : certificates.path(QStringLiteral("bridge.key"));

        if (isKey) {
            const PemFiles::PrivateKey read = PemFiles::readPrivateKey(path);
            QCOMPARE(read.failure, failure);
            QCOMPARE(read.key.isNull(), !read.ok());
        } else {
            const PemFiles::Certificates read = PemFiles::readCertificates(path);
            QCOMPARE(read.failure, failure);
            QCOMPARE(read.certificates.isEmpty(), !read.ok());
        }

        // The client reads its files when it starts an attempt; a refusal leaves before connecting.
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        CommandChannel channel;
        channel.setTls(certificates.path(QStringLiteral("ca.pem")), certificate, key);
        QVERIFY(channel.connectToServer(QStringLiteral("127.0.0.1"), QString::number(listener.serverPort())));
        if (words.isEmpty()) {
            QCOMPARE(channel.failureDetail(), QString());
            QVERIFY(!static_cast<QSslSocket *>(channel.socket())->sslConfiguration().privateKey().isNull());
        } else {
            QCOMPARE(channel.failureKind(), ConnectionFailure::Tls);
            QCOMPARE(
                channel.failureDetail(), QStringLiteral("the TLS %1 file: ").arg(slot) + words.arg(path));
        }

        TlsFiles files;
        files.certificate = certificate;
        files.key = key;
        QSslConfiguration configuration;
        QString error;
        QCOMPARE(ServerTls::configure(files, configuration, error), words.isEmpty());
        QCOMPARE(error,
            words.isEmpty()
                ? QString()
                : (isKey ? QStringLiteral("--tls-key: ") : QStringLiteral("--tls-cert: ")) + words.arg(path));
    }

private:
    // The file of a row: one of the test certificates and keys, or something else in `folder`.
    QString makeFile(const QTemporaryDir &folder, const QString &name) const
    {
        if (QFile::exists(certificates.path(name)))
            return certificates.path(name);
        const QString path = folder.filePath(name);
        if (name == QLatin1String("folder"))
            return QDir(folder.path()).mkdir(name) ? path : QString();
        if (name == QLatin1String("pipe"))
            return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? path : QString();
        if (name == QLatin1String("large.pem")) {
            // A good key first: only the size may refuse it.
            QFile key(certificates.path(QStringLiteral("bridge.key")));
            QFile file(path);
            if (!key.open(QIODevice::ReadOnly) || !file.open(QIODevice::WriteOnly))
                return {};
            const QByteArray contents = key.readAll();
            file.write(contents + QByteArray(PemFiles::MaxFileBytes + 1 - contents.size(), '\n'));
            return path;
        }
        return path; // missing
    }

    TestCertificates certificates;
};

QTEST_GUILESS_MAIN(tst_PemFiles)
#include "tst_pemfiles.moc"
