#pragma once

#include <QHostAddress>

// An IPv4 peer of a socket that listens on both protocols shows as an IPv4-mapped IPv6 address;
// logs, allowed lists and per-address counts speak of the IPv4 address.
inline QHostAddress plainAddress(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : address;
}
