#pragma once

#include <QList>
#include <QMap>
#include <QString>

// The standard string keys of a program's version information, in their standard order.
enum TVerResourceKey {
    vrComments,
    vrCompanyName,
    vrFileDescription,
    vrFileVersion,
    vrInternalName,
    vrLegalCopyright,
    vrLegalTrademarks,
    vrOriginalFilename,
    vrProductName,
    vrProductVersion,
    vrPrivateBuild,
    vrSpecialBuild,
};

extern const char *const KeyWordStr[12];

// A program's version information as the build carries it: a translation table and the string
// values under "\StringFileInfo\<language><code page>\<key>".
struct VersionResource {
    struct Translation {
        quint16 language = 0;
        quint16 codePage = 0;
    };
    bool present = false;
    QList<Translation> translations;
    QMap<QString, QString> strings; // full path -> value
};

// The version information of the running program: what the build compiled into it (see
// zel_add_version_resource in CMake), or none (present false) for a program built without.
const VersionResource &programVersionResource();
// Called once, before main(), by the program's generated version resource.
void setProgramVersionResource(const VersionResource &resource);

// The value of KeyWordStr[key] under the first translation; empty when the program carries no
// version information or the key has no value. A resource without a translation table is an
// error: *ok becomes false and *errorString "????????????".
QString GetVersionInfo(
    TVerResourceKey key, const VersionResource &resource, bool *ok = nullptr, QString *errorString = nullptr);
QString GetVersionInfo(TVerResourceKey key, bool *ok = nullptr, QString *errorString = nullptr);

// What --version prints after the program's name: its file version and the release of the system
// it came with, e.g. "0.1.0.21 (zelmora 0.20.0)". The file version alone when the release is not
// known; empty for a program without version information.
QString programVersionText(const VersionResource &resource);
QString programVersionText();
