#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

// Plays the bridge server on 127.0.0.1 for one client: greets it, records every line it sends
// (with the time it arrived) and answers the lines it has a scripted reply for. A line without a
// reply stays unanswered, like a silent panel.
class FakeBridgeServer : public QObject {
public:
    struct Line {
        QString text; // without its CR LF
        qint64 arrivedMs;
    };

    FakeBridgeServer()
    {
        clock.start();
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] { accept(); });
    }

    quint16 port() const { return server.serverPort(); }
    // Now, on the clock of the lines' arrival times.
    qint64 elapsedMs() const { return clock.elapsed(); }
    bool hasClient() const { return client && client->state() == QAbstractSocket::ConnectedState; }

    void send(const QByteArray &bytes)
    {
        if (client) {
            client->write(bytes);
            client->flush();
        }
    }
    void dropClient()
    {
        if (client)
            client->disconnectFromHost();
    }
    // The client is dropped when `line` arrives, instead of being answered.
    void dropClientOn(const QString &line)
    {
        replies.remove(line);
        onLine = [this, line](const QString &received) {
            if (received == line)
                dropClient();
        };
    }

    // `line` is answered with `reply` from now on; an empty reply leaves it unanswered.
    void answer(const QString &line, const QByteArray &reply)
    {
        replies.remove(line);
        if (!reply.isEmpty())
            replies.insert(line, reply);
    }

    QStringList lineTexts() const
    {
        QStringList texts;
        for (const Line &line : received)
            texts << line.text;
        return texts;
    }

    QHash<QString, QByteArray> replies; // line -> what is sent back
    std::function<void(const QString &line)> onLine; // runs after the reply, if set
    bool greet = true;
    QList<Line> received;
    QPointer<QTcpSocket> client;

private:
    void accept()
    {
        client = server.nextPendingConnection();
        connect(client, &QTcpSocket::readyRead, this, [this] { readLines(); });
        if (greet)
            send("Zelmora Control Client Connected");
    }

    void readLines()
    {
        buffer += client->readAll();
        qsizetype end;
        while ((end = buffer.indexOf("\r\n")) >= 0) {
            const QString line = QString::fromLatin1(buffer.left(end));
            buffer.remove(0, end + 2);
            received.append({ line, clock.elapsed() });
            if (replies.contains(line))
                send(replies.value(line));
            if (onLine)
                onLine(line);
        }
    }

    QTcpServer server;
    QElapsedTimer clock;
    QByteArray buffer;
};

// The bus most client tests scan: routers at 0x02 and 0x04, a switch at 0x03, a tuner at 0x06.
inline const QString FourPanelNames
    = QStringLiteral("#0xFF Ret 0x02:Name:Zel15 0x03:Name:Zel18 0x04:Name:Zel15 0x06:Name:Zel11\r\n");

inline void scriptFourPanels(FakeBridgeServer &server)
{
    server.replies = {
        { QStringLiteral("#0xFF Get Name"), FourPanelNames.toLatin1() },
        { QStringLiteral("#0x02 Get X"), "#0x02 Ret X:1=3\r\n" },
        { QStringLiteral("#0x03 Get X"), "#0x03 Ret X:1=5\r\n" },
        { QStringLiteral("#0x04 Get X"), "#0x04 Ret X:1=1\r\n" },
        { QStringLiteral("#0x06 Get X"), "#0x06 Ret X:1=39\r\n" },
    };
}
