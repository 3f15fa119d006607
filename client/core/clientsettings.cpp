/*
 * Reads the client's INI file into value objects and writes the connection's address and port
 * back. The objects hold copies, so a later change to the file shows only after another read. Both
 * readers resolve file paths through the same two helpers, and clientFolder uses pathIn to test
 * whether an INI file lies beside the program.
 */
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

// A relative path in the INI file is taken from the INI file's folder.
QString pathFromFolder(const QString &folder, const QString &text)
{
    const QString path = text.trimmed();
    // An unset path must stay empty, since empty means plain TCP; QDir::filePath would turn it
    // into the folder itself. An absolute path comes back unchanged.
    return path.isEmpty() ? path : QDir(folder).filePath(path);
}

QString folderOf(const QString &iniPath)
{
    return QFileInfo(iniPath).absolutePath();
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
    // `ok` tells a written 0, which is valid, from a missing or non-numeric value, which toInt
    // also returns as 0.
    if (ok && timeout >= 0 && timeout <= BridgeDefaults::MaxReplyTimeoutMs)
        settings.ReplyTimeout = timeout;
    const QString folder = folderOf(iniPath);
    settings.TlsCa = pathFromFolder(folder, ini.value(TlsCaKey).toString());
    settings.TlsCert = pathFromFolder(folder, ini.value(TlsCertKey).toString());
    settings.TlsKey = pathFromFolder(folder, ini.value(TlsKeyKey).toString());
    return settings;
}

ClientIniSection ClientIniSection::read(const QString &iniPath, const QString &section)
{
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.beginGroup(section);
    ClientIniSection read;
    read.folder_ = folderOf(iniPath);
    // childKeys lists only keys directly in the section, not those in nested groups.
    for (const QString &key : ini.childKeys())
        read.values_.insert(key, ini.value(key));
    return read;
}

QString ClientIniSection::text(const QString &key, const QString &fallback) const
{
    // The fallback covers a missing key only; a key present but empty reads as empty. An unquoted
    // comma makes the value a list, and a list of several items reads as empty text here.
    return values_.value(key, fallback).toString();
}

QStringList ClientIniSection::list(const QString &key) const
{
    return values_.value(key).toStringList();
}

QString ClientIniSection::filePath(const QString &key) const
{
    return pathFromFolder(folder_, text(key));
}

bool ClientSettings::writeConnection(const QString &iniPath, const QString &address, const QString &port)
{
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.setValue(AddressKey, address);
    ini.setValue(PortKey, port);
    // Writes now, so that the status below covers the write itself; otherwise it would happen
    // later, unreported.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

QString ClientSettings::pathIn(const QString &folder)
{
    // Joined as plain text, so `folder` must already end with '/'.
    return folder + settingsFileNameFor(ClientProgram);
}

QString clientFolder(const QString &configDir)
{
    // A given folder wins even when it holds no INI file.
    if (!configDir.isEmpty())
        return programFolder(configDir);
    if (QFileInfo::exists(ClientSettings::pathIn(programFolder())))
        return programFolder();
    // The installed client keeps its files in the user's own folder (its launcher says where),
    // since the program folder is not writable there.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/zelmora/") + ClientProgram + QLatin1Char('/');
}
