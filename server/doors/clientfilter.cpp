#include "server/doors/clientfilter.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

// An IPv4 peer of a socket that listens on both protocols shows as an IPv4-mapped IPv6 address
// (::ffff:a.b.c.d). Only those are IPv4: toIPv4Address() would also take "::" and "::1" and every
// other address of ::/96 for IPv4, which makes "::/0" the IPv4 range 0.0.0.0/0.
static QHostAddress plain(const QHostAddress &address)
{
    const QHostAddress mappedRange(QStringLiteral("::ffff:0:0"));
    if (address.protocol() != QAbstractSocket::IPv6Protocol || !address.isInSubnet(mappedRange, 96))
        return address;
    return QHostAddress(address.toIPv4Address());
}

bool ClientFilter::parse(const QString &list)
{
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    QList<QPair<QHostAddress, int>> parsed;
    for (const QString &entry : list.split(separators, Qt::SkipEmptyParts)) {
        QPair<QHostAddress, int> range;
        if (entry.contains(QLatin1Char('/'))) {
            range = QHostAddress::parseSubnet(entry);
        } else if (QHostAddress address; address.setAddress(entry)) {
            range = { address, address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128 };
        }
        // Qt's address parser stops at a NUL and takes what came before it.
        if (range.first.isNull() || range.second < 0 || entry.contains(QChar::Null)) {
            error = QStringLiteral("\"%1\" is not an IP address or CIDR range").arg(entry);
            return false;
        }
        // An IPv4-mapped range is the IPv4 range of its last 32 bits, as peers are judged.
        const QHostAddress ipv4 = plain(range.first);
        if (ipv4.protocol() != range.first.protocol())
            range = { ipv4, std::max(0, range.second - 96) };
        parsed.append(range);
    }
    ranges = parsed;
    error.clear();
    return true;
}

bool ClientFilter::allows(const QHostAddress &peer) const
{
    if (ranges.isEmpty())
        return true;
    const QHostAddress address = plain(peer);
    for (const auto &range : ranges) {
        if (address.isInSubnet(range))
            return true;
    }
    return false;
}

QString ClientFilter::describe() const
{
    if (ranges.isEmpty())
        return QStringLiteral("any address");
    QStringList shown;
    for (const auto &[address, prefix] : ranges)
        shown.append(address.toString() + QLatin1Char('/') + QString::number(prefix));
    return shown.join(QStringLiteral(", "));
}
