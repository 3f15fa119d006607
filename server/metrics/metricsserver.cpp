#include "server/metrics/metricsserver.h"

#include "common/prometheustext.h"

#include <QHash>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>

// Holds at most MaxConnections; each is cut once it has sent more than MaxRequestBytes or lived
// ConnectionLifetimeMs, whatever Qt HttpServer is doing with it. A connection beyond the bound is
// let in, and the oldest connection of the address that holds the most gives way: a crowd of idle
// connections from one address cannot keep another's scrape out (nor its own newest).
class MetricsListener : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        if (open_.size() >= MetricsServer::MaxConnections)
            giveWay();
        open_.append(socket);
        connect(socket, &QObject::destroyed, this, [this, socket] { open_.removeOne(socket); });
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        // Connected before Qt HttpServer's own reader: the bytes are counted before it takes them.
        auto received = std::make_shared<qint64>(0);
        connect(socket, &QIODevice::readyRead, socket, [socket, received] {
            *received += socket->bytesAvailable();
            if (*received > MetricsServer::MaxRequestBytes)
                cutLater(socket);
        });
        QTimer::singleShot(MetricsServer::ConnectionLifetimeMs, socket, [socket] { cutLater(socket); });
        addPendingConnection(socket);
    }

private:
    void giveWay()
    {
        QHash<QHostAddress, int> held;
        for (const QTcpSocket *socket : std::as_const(open_))
            ++held[socket->peerAddress()];
        const auto most = std::max_element(held.cbegin(), held.cend());
        const auto oldest = std::find_if(open_.cbegin(), open_.cend(),
            [&](const QTcpSocket *socket) { return socket->peerAddress() == most.key(); });
        QTcpSocket *leaving = *oldest;
        open_.removeOne(leaving);
        cutLater(leaving);
    }

    // Cut from outside the socket's own signals: Qt HttpServer may be about to read it in the same
    // emission.
    static void cutLater(QTcpSocket *socket)
    {
        QTimer::singleShot(0, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    }

    QList<QTcpSocket *> open_; // oldest first
};

namespace {

// One answer per connection, closed after it.
void answer(QHttpServerResponder &&responder, QHttpServerResponse &&response)
{
    QTcpSocket *socket = responder.socket();
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    response.setHeader("Connection", "close");
    response.setHeader("Cache-Control", "no-store");
    response.write(std::move(responder));
    socket->disconnectFromHost();
}

} // namespace

MetricsServer::MetricsServer(Page page, QObject *parent)
    : QObject(parent)
    , page_(std::move(page))
    , server_(std::make_unique<QHttpServer>())
{
    server_->route(QStringLiteral("/metrics"), QHttpServerRequest::Method::Get,
        [this](const QHttpServerRequest &, QHttpServerResponder &&responder) {
            answer(std::move(responder), QHttpServerResponse(PrometheusText::ContentType, page_()));
        });
    server_->setMissingHandler([](const QHttpServerRequest &, QHttpServerResponder &&responder) {
        answer(std::move(responder),
            QHttpServerResponse(QByteArrayLiteral("text/plain; charset=utf-8"),
                QByteArrayLiteral("Not found.\n"), QHttpServerResponder::StatusCode::NotFound));
    });
}

MetricsServer::~MetricsServer() = default;

bool MetricsServer::listen(const QHostAddress &address, quint16 port, QString *errorString)
{
    auto *listener = new MetricsListener(server_.get());
    if (!listener->listen(address, port)) {
        *errorString = QStringLiteral("metrics page: cannot listen on %1 port %2: %3")
                           .arg(address.toString())
                           .arg(port)
                           .arg(listener->errorString());
        delete listener;
        return false;
    }
    listener_ = listener;
    address_ = address;
    server_->bind(listener_);
    return true;
}

quint16 MetricsServer::serverPort() const
{
    return listener_ ? listener_->serverPort() : 0;
}

QString MetricsServer::pageUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(address_.toString());
    url.setPort(serverPort());
    url.setPath(QStringLiteral("/metrics"));
    return url.toString();
}
