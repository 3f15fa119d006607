// The client's reply assembly on whatever a server sends, in whatever pieces TCP delivers it:
// a loopback server writes the input in the pieces it chooses, then closes the connection. Every
// byte is handed on once and in order, no reply is longer than the limit, and every reply but the
// text held at the close is a whole line, the greeting, or a piece of an overlong line.

#include "client/core/commandchannel.h"
#include "fuzz/fuzzsupport.h"

#include "common/ansicodec.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {

// Runs the events until `done` holds; a run that does not end in time is a hang.
template <typename Condition> void runUntil(Condition done)
{
    QEventLoop loop;
    QTimer tick;
    tick.start(1);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    limit.start(10000);
    if (!done())
        loop.exec();
    FUZZ_CHECK(!timedOut);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::ensureApplication();
    const QList<QByteArray> pieces = FuzzSupport::piecesOf(QByteArrayView(data, qsizetype(size)));
    QByteArray sent;
    for (const QByteArray &piece : pieces)
        sent += piece;

    QTcpServer server;
    FUZZ_CHECK(server.listen(QHostAddress::LocalHost, 0));
    CommandChannel channel;
    channel.setQuietRelease(60000); // held text goes on at the close, not on a timer
    QStringList replies;
    bool ended = false;
    QObject::connect(&channel, &CommandChannel::replyReceived, &channel,
        [&](const QString &reply) { replies.append(reply); });
    QObject::connect(&channel, &CommandChannel::connectionEnded, &channel, [&] { ended = true; });
    qint64 droppedBytes = 0; // replies too long to use are dropped whole, and only counted
    QObject::connect(
        &channel, &CommandChannel::replyTooLong, &channel, [&](qint64 bytes) { droppedBytes += bytes; });
    channel.connectToServer(QStringLiteral("127.0.0.1"), QString::number(server.serverPort()));
    runUntil([&] { return server.hasPendingConnections() && channel.isConnected(); });
    const std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());

    for (const QByteArray &piece : pieces) {
        peer->write(piece);
        peer->flush();
        runUntil([&] { return peer->bytesToWrite() == 0; });
    }
    peer->disconnectFromHost();
    runUntil([&] { return ended; });

    // Every byte is either passed on, in order, or counted in a dropped reply too long.
    const QString passedOn = replies.join(QString());
    FUZZ_CHECK(passedOn.size() + droppedBytes == sent.size());
    if (droppedBytes == 0)
        FUZZ_CHECK(passedOn == Ansi::decode(sent));
    const QString greeting = QString::fromLatin1(CommandChannel::Greeting);
    for (qsizetype i = 0; i < replies.size(); ++i) {
        const QString &reply = replies[i];
        FUZZ_CHECK(!reply.isEmpty() && reply.size() <= CommandChannel::MaxReplyBytes);
        if (i + 1 < replies.size())
            FUZZ_CHECK(reply.endsWith(QStringLiteral("\r\n")) || reply == greeting
                || reply.size() == CommandChannel::MaxReplyBytes);
    }
    FUZZ_CHECK(replies.isEmpty() ? channel.RxStr.isEmpty() : channel.RxStr == replies.last());
    FUZZ_CHECK(channel.StrengMottatt == (!replies.isEmpty() || droppedBytes > 0));
    return 0;
}
