/*
 * Looks up version strings in a resource held once per process. setProgramVersionResource fills
 * that copy and the overloads without a resource argument read it, so they give empty text until
 * it is set. programVersionText passes no error pointers, so a failed lookup there is just empty
 * text.
 */
#include "common/versioninfo.h"

// Indexed by TVerResourceKey, so the order must match the enum.
const char *const KeyWordStr[12] = { "Comments", "CompanyName", "FileDescription", "FileVersion",
    "InternalName", "LegalCopyright", "LegalTrademarks", "OriginalFilename", "ProductName", "ProductVersion",
    "PrivateBuild", "SpecialBuild" };

namespace {

// Built on first use, so a setter running during static initialization finds it constructed.
VersionResource &registeredResource()
{
    static VersionResource resource;
    return resource;
}

} // namespace

const VersionResource &programVersionResource()
{
    return registeredResource();
}

void setProgramVersionResource(const VersionResource &resource)
{
    registeredResource() = resource;
}

QString GetVersionInfo(TVerResourceKey key, const VersionResource &resource, bool *ok, QString *errorString)
{
    if (ok)
        *ok = true;
    // Not an error: *ok stays true.
    if (!resource.present)
        return {};
    if (resource.translations.isEmpty()) {
        if (ok)
            *ok = false;
        if (errorString)
            *errorString = QStringLiteral("????????????");
        return {};
    }
    const auto &first = resource.translations.constFirst();
    // Upper-cased because the map lookup is case-sensitive: language 1033 and code page 1200 give
    // "040904B0".
    const QString translation = QStringLiteral("%1%2")
                                    .arg(first.language, 4, 16, QLatin1Char('0'))
                                    .arg(first.codePage, 4, 16, QLatin1Char('0'))
                                    .toUpper();
    const QString path
        = QStringLiteral("\\StringFileInfo\\%1\\%2").arg(translation, QLatin1String(KeyWordStr[key]));
    // A missing key gives an empty string with *ok still true.
    return resource.strings.value(path);
}

QString GetVersionInfo(TVerResourceKey key, bool *ok, QString *errorString)
{
    return GetVersionInfo(key, programVersionResource(), ok, errorString);
}

QString programVersionText(const VersionResource &resource)
{
    const QString fileVersion = GetVersionInfo(vrFileVersion, resource);
    const QString release = GetVersionInfo(vrProductVersion, resource);
    if (release.isEmpty())
        return fileVersion;
    return QStringLiteral("%1 (zelmora %2)").arg(fileVersion, release);
}

QString programVersionText()
{
    return programVersionText(programVersionResource());
}
