/*
 * Joins the program's folder, or a given one, with a file name derived from the program file; the
 * application object that supplies these paths must exist first.
 */
#include "common/settingspath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString programFolder(const QString &configDirOverride)
{
    const QString folder = configDirOverride.isEmpty() ? QCoreApplication::applicationDirPath()
                                                       : QDir(configDirOverride).absolutePath();
    // The root folder already ends with a slash.
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

QString settingsFileNameFor(const QString &programFilePath)
{
    const QFileInfo program(programFilePath);
    const QString name = program.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "server.exe" gives "server.INI" and "a.b.c" gives "a.b.INI"; a leading dot starts no
    // extension, so ".tool" gives ".tool.INI".
    const QString base = dot > 0 ? name.left(dot) : name;
    return base + QStringLiteral(".INI");
}

QString settingsFilePath(const QString &configDirOverride)
{
    return programFolder(configDirOverride) + settingsFileNameFor(QCoreApplication::applicationFilePath());
}
