#pragma once

#include <QString>

// Where a program keeps its files: beside the program file, or in the folder given by
// --config-dir. Both end with a '/'.
QString programFolder(const QString &configDirOverride = {});

// The settings file: the program file with its extension replaced by ".INI" (appended when it has
// none), in programFolder(configDirOverride).
QString settingsFilePath(const QString &configDirOverride = {});

// The rule itself, for a given program file path.
QString settingsFileNameFor(const QString &programFilePath);
