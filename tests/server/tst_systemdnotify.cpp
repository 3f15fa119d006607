/*
 * Checks the messages a headless server sends to the socket named in NOTIFY_SOCKET. The test binds
 * that socket first, since the server learns its path from the environment it is started with.
 * Datagrams then arrive through the event loop, so the message list grows only while the test
 * waits in a call that processes events. Messages are kept in order of arrival, which the test
 * uses to see what came first.
 */
#include "tests/support/programlauncher.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The headless server as a Type=notify service: the test plays systemd's notification socket and
// collects what the server tells it.
class NotificationSocket {
public:
    explicit NotificationSocket(const QString &path)
        : path(path)
    {
        descriptor = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        // A path that would fill sun_path is refused too, because one byte must stay for the
        // terminating zero that the cleared address supplies.
        if (descriptor < 0 || size_t(encoded.size()) >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
        if (::bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return;
        notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] { receive(); });
    }
    ~NotificationSocket()
    {
        // The notifier must go before the descriptor it watches is closed.
        notifier.reset();
        if (descriptor >= 0)
            ::close(descriptor);
    }
    bool isListening() const { return notifier != nullptr; }

    const QString path;
    QList<QByteArray> messages;

private:
    void receive()
    {
        char buffer[4096];
        ssize_t size;
        // Each recv takes one whole datagram; the loop ends when the non-blocking socket has no
        // more, or on an empty datagram.
        while ((size = ::recv(descriptor, buffer, sizeof buffer, 0)) > 0)
            messages.append(QByteArray(buffer, size).trimmed());
    }

    int descriptor = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};

class tst_SystemdNotify : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tellsReadyWhenListeningThenKeepsTheWatchdogFed()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        NotificationSocket systemd(dir.filePath(QStringLiteral("notify")));
        QVERIFY(systemd.isListening());

        HeadlessServer server(dir.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("NOTIFY_SOCKET"), systemd.path);
        // 200000 microseconds make a watchdog period of 200 ms, short enough to wait for several
        // keep-alives.
        environment.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("200000"));
        server.process.setProcessEnvironment(environment);
        QVERIFY(server.start());

        QTRY_VERIFY_WITH_TIMEOUT(systemd.messages.contains("READY=1"), ProgramLauncher::StartTimeoutMs);
        // Ready means clients are taken.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.listeningPort());
        QVERIFY(client.waitForConnected(ProgramLauncher::StartTimeoutMs));
        // The keep-alive repeats while the event loop turns, not only once at start.
        QTRY_VERIFY_WITH_TIMEOUT(systemd.messages.count("WATCHDOG=1") >= 3, ProgramLauncher::StartTimeoutMs);
        // Index 0 means that no keep-alive or other message came before the ready message.
        QCOMPARE(systemd.messages.indexOf("READY=1"), 0);
        QVERIFY(server.stop());
    }
};

QTEST_GUILESS_MAIN(tst_SystemdNotify)
#include "tst_systemdnotify.moc"
