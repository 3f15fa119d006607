#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

// Which peers may connect: addresses and CIDR ranges, IPv4 and IPv6. An empty filter lets
// everyone in, as the server always has.
class ClientFilter {
public:
    // Parses a list such as "192.168.1.0/24, 10.0.0.7 ::1 fd00::/8" (separated by commas or
    // spaces). False, with errorString() naming the entry, when an entry is not an address or range.
    bool parse(const QString &list);
    QString errorString() const { return error; }

    bool allowsEveryone() const { return ranges.isEmpty(); }
    bool allows(const QHostAddress &peer) const;
    // For the log: the ranges as given, or "any address".
    QString describe() const;

private:
    QList<QPair<QHostAddress, int>> ranges;
    QString error;
};
