#include "clientsettings.h"

#include <QSettings>

namespace {
const QString AddressKey = QStringLiteral("TCPIP/Address");
const QString PortKey = QStringLiteral("TCPIP/Port");
const QString ReplyTimeoutKey = QStringLiteral("TCPIP/ReplyTimeout");
} // namespace

ClientSettings ClientSettings::read(const QString &iniPath)
{
    const QSettings ini(iniPath, QSettings::IniFormat);
    ClientSettings settings;
    settings.Address = ini.value(AddressKey, settings.Address).toString();
    settings.Port = ini.value(PortKey, settings.Port).toString();
    bool ok = false;
    const int timeout = ini.value(ReplyTimeoutKey).toInt(&ok);
    if (ok && timeout >= 0)
        settings.ReplyTimeout = timeout;
    return settings;
}

bool ClientSettings::writeConnection(const QString &iniPath, const QString &address, const QString &port)
{
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.setValue(AddressKey, address);
    ini.setValue(PortKey, port);
    ini.sync();
    return ini.status() == QSettings::NoError;
}
