#pragma once

// The end-to-end tests' clients of the headless bridge: plain and TLS, each keeping every byte it
// receives.

#include "tests/support/testcertificates.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

static const QByteArray greeting("Zelmora Control Client Connected");
static constexpr int relayTimeoutMs = 10000;

// A TCP client of the server that keeps every byte it receives.
class TestClient {
public:
    explicit TestClient(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { data += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool waitForGreeting()
    {
        return QTest::qWaitFor([this] { return data.size() >= greeting.size(); }, relayTimeoutMs);
    }
    bool waitForData(qsizetype size, int timeoutMs = relayTimeoutMs)
    {
        return QTest::qWaitFor([this, size] { return data.size() >= size; }, timeoutMs);
    }
    // What arrived after the greeting.
    QByteArray relayed() const { return data.mid(greeting.size()); }

    QTcpSocket socket;
    QByteArray data;
};

using Clients = std::vector<std::unique_ptr<TestClient>>;

// A TLS client of the server that trusts the station CA and shows the given seat's certificate
// (none when the name is empty); it keeps every byte it receives.
class TlsTestClient {
public:
    TlsTestClient(const TestCertificates &certificates, const QString &seat, quint16 port)
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(
            QSslCertificate::fromPath(certificates.path(QStringLiteral("ca.pem"))));
        if (!seat.isEmpty()) {
            configuration.setLocalCertificate(
                QSslCertificate::fromPath(certificates.path(seat + QStringLiteral(".pem"))).value(0));
            QFile key(certificates.path(seat + QStringLiteral(".key")));
            if (key.open(QIODevice::ReadOnly))
                configuration.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
        }
        socket.setSslConfiguration(configuration);
        QObject::connect(&socket, &QSslSocket::readyRead, &socket, [this] { data += socket.readAll(); });
        QObject::connect(&socket, &QSslSocket::disconnected, &socket, [this] { ended = true; });
        QObject::connect(
            &socket, &QSslSocket::connected, &socket, [this] { localPort = socket.localPort(); });
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    }
    bool waitForGreeting()
    {
        return QTest::qWaitFor([this] { return data.size() >= greeting.size(); }, relayTimeoutMs);
    }
    bool waitForData(qsizetype size)
    {
        return QTest::qWaitFor([this, size] { return data.size() >= size; }, relayTimeoutMs);
    }
    bool waitForEnd()
    {
        return QTest::qWaitFor(
            [this] { return ended || socket.state() == QAbstractSocket::UnconnectedState; }, relayTimeoutMs);
    }

    QSslSocket socket;
    QByteArray data;
    bool ended = false;
    quint16 localPort = 0; // kept: the socket forgets it when the connection ends
};
