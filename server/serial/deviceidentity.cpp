/*
 * Reads a serial device's identity from its path, and compares two such readings to decide on
 * reopening.
 */
#include "server/serial/deviceidentity.h"

#include <QFileInfo>
#include <QSerialPortInfo>

static QString hex(bool present, quint16 value)
{
    // Zero-padded, so 0x403 gives "0403"; an absent id stays empty, distinct from "0000".
    return present ? QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')) : QString();
}

DeviceIdentity DeviceIdentity::of(const QString &path)
{
    DeviceIdentity identity;
    const QFileInfo file(path);
    identity.viaLink = file.isSymLink();
    const QString canonical = file.canonicalFilePath();
    // The path is missing or its link dangles; viaLink, set above, is still returned.
    if (canonical.isEmpty())
        return identity;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        if (QFileInfo(info.systemLocation()).canonicalFilePath() != canonical)
            continue;
        identity.vendor = hex(info.hasVendorIdentifier(), info.vendorIdentifier());
        identity.product = hex(info.hasProductIdentifier(), info.productIdentifier());
        identity.serialNumber = info.serialNumber();
        break;
    }
    return identity;
}

bool maySafelyReopen(const DeviceIdentity &atFirstOpen, const DeviceIdentity &now)
{
    if (atFirstOpen.viaLink)
        return now.viaLink;
    // Two empty identities compare equal, so equality alone would admit a node that reported
    // nothing.
    return atFirstOpen.reportsIdentity() && atFirstOpen == now;
}
