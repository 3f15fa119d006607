/*
 * Decides which peers are let in from a list of IP addresses and CIDR ranges. parse() fills the
 * ranges that allows() and describe() read, and with no ranges each peer is allowed. Listed
 * addresses and peers both pass through plain(), so an IPv4 client is compared as IPv4 even when
 * it arrives in mapped form.
 */
#include "clientfilter.h"

#include <QRegularExpression>
#include <QStringList>

// An IPv4 peer of a socket that listens on both protocols shows as an IPv4-mapped IPv6 address.
static QHostAddress plain(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : address;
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
            // A bare address becomes a range of one host, with the full prefix length of its
            // protocol.
            range = { address, address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128 };
        }
        if (range.first.isNull() || range.second < 0) {
            error = QStringLiteral("\"%1\" is not an IP address or CIDR range").arg(entry);
            return false;
        }
        range.first = plain(range.first);
        parsed.append(range);
    }
    // Replaced only once the whole list has parsed, so a bad entry leaves the earlier ranges in
    // force.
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
