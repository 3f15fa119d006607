#include "client/core/clientsettings.h"

#include "common/settingspath.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {
const QString ClientProgram = QStringLiteral("ZelControlClient");
const QString AddressKey = QStringLiteral("TCPIP/Address");
const QString PortKey = QStringLiteral("TCPIP/Port");
const QString ReplyTimeoutKey = QStringLiteral("TCPIP/ReplyTimeout");
const QString TlsCaKey = QStringLiteral("TCPIP/TlsCa");
const QString TlsCertKey = QStringLiteral("TCPIP/TlsCert");
const QString TlsKeyKey = QStringLiteral("TCPIP/TlsKey");

QString filePathOf(const QSettings &ini, const QString &key, const QString &iniPath)
{
    const QString path = ini.value(key).toString().trimmed();
    return path.isEmpty() ? path : QFileInfo(iniPath).dir().filePath(path);
}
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
    settings.TlsCa = filePathOf(ini, TlsCaKey, iniPath);
    settings.TlsCert = filePathOf(ini, TlsCertKey, iniPath);
    settings.TlsKey = filePathOf(ini, TlsKeyKey, iniPath);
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

QString ClientSettings::pathIn(const QString &folder)
{
    return folder + settingsFileNameFor(ClientProgram);
}

QString clientFolder(const QString &configDir)
{
    if (!configDir.isEmpty())
        return programFolder(configDir);
    if (QFileInfo::exists(ClientSettings::pathIn(programFolder())))
        return programFolder();
    // The installed client keeps its files in the user's own folder (its launcher says where),
    // since the program folder is not writable there.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/zelmora/") + ClientProgram + QLatin1Char('/');
}
