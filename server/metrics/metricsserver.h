#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QHttpServer;
class MetricsListener;

// The bridge's metrics page on a listener of its own, apart from the relay's port: GET /metrics
// answers the page, everything else 404. A scraper needs one small request at a time, so the
// listener holds few connections, each for one bounded request and a short while.
class MetricsServer : public QObject {
    Q_OBJECT

public:
    static constexpr int MaxConnections = 16;
    static constexpr qint64 MaxRequestBytes = 8 * 1024;
    static constexpr int ConnectionLifetimeMs = 10'000;

    using Page = std::function<QByteArray()>;

    explicit MetricsServer(Page page, QObject *parent = nullptr);
    ~MetricsServer() override;

    // False with the reason when the address and port cannot be had.
    bool listen(const QHostAddress &address, quint16 port, QString *errorString);
    quint16 serverPort() const;
    // Where a scraper finds the page, with the port actually listened on.
    QString pageUrl() const;

private:
    Page page_;
    std::unique_ptr<QHttpServer> server_;
    MetricsListener *listener_ = nullptr;
    QHostAddress address_;
};
