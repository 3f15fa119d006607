#pragma once

// A program's metrics page as a test reads it: its address from the program's log line
// "Metrics at URL", its body over one plain HTTP request, its samples by name and labels as written
// (`name{label="value"}`).

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

namespace MetricsPage {

inline QString urlIn(const QStringList &log)
{
    static const QRegularExpression line(QStringLiteral("Metrics at (\\S+)$"));
    for (const QString &entry : log) {
        if (const QRegularExpressionMatch match = line.match(entry); match.hasMatch())
            return match.captured(1);
    }
    return {};
}

// The body of GET `url`; empty when no whole answer came.
inline QByteArray fetch(const QString &url, int timeoutMs = 20000)
{
    const QUrl parsed(url);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(parsed.host()), quint16(parsed.port()));
    socket.write("GET " + parsed.path().toUtf8() + " HTTP/1.1\r\nHost: " + parsed.authority().toUtf8()
        + "\r\nConnection: close\r\n\r\n");
    QByteArray received;
    (void)QTest::qWaitFor(
        [&] {
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    received += socket.readAll();
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    if (!received.startsWith("HTTP/1.1 200") || headEnd < 0)
        return {};
    return received.mid(headEnd + 4);
}

inline QHash<QString, double> samplesOf(const QByteArray &page)
{
    QHash<QString, double> samples;
    for (const QByteArray &line : page.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype space = line.lastIndexOf(' ');
        samples.insert(QString::fromUtf8(line.left(space)), line.mid(space + 1).toDouble());
    }
    return samples;
}

inline QHash<QString, double> scrape(const QStringList &log)
{
    return samplesOf(fetch(urlIn(log)));
}

} // namespace MetricsPage
