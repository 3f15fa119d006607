// The client's INI reader on any file: a reply timeout is within its bounds, the connection
// settings it writes read back as written, the other keys as they were, and the bridge options
// read over it are either refused with a message or usable.

#include "client/core/bridgeoptions.h"
#include "client/core/clientsettings.h"
#include "fuzz/fuzzsupport.h"

#include <QDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::ensureApplication();
    // A new folder for every input: QSettings keeps files it has read in a cache of its own.
    static int runs = 0;
    const QString folder = FuzzSupport::scratchPath(QStringLiteral("client-%1").arg(++runs));
    FUZZ_CHECK(QDir().mkpath(folder));
    const QString path = ClientSettings::pathIn(clientFolder(folder));
    FuzzSupport::writeFile(path, FuzzSupport::bytesOf(data, size));

    const ClientSettings read = ClientSettings::read(path);
    FUZZ_CHECK(read.ReplyTimeout >= 0 && read.ReplyTimeout <= BridgeDefaults::MaxReplyTimeoutMs);

    const BridgeOptions::Read bridge = BridgeOptions::read([&folder](const QString &name) {
        return name == QLatin1String("config-dir") ? std::optional<QString>(folder) : std::nullopt;
    });
    if (bridge.ok()) {
        FUZZ_CHECK(!bridge.settings.host.isEmpty());
        FUZZ_CHECK(bridge.settings.port >= 1);
        FUZZ_CHECK(bridge.settings.timeout == read.ReplyTimeout);
    }

    if (ClientSettings::writeConnection(path, read.Address, read.Port)) {
        const ClientSettings again = ClientSettings::read(path);
        FUZZ_CHECK(again.Address == read.Address);
        FUZZ_CHECK(again.Port == read.Port);
        FUZZ_CHECK(again.ReplyTimeout == read.ReplyTimeout);
    }
    QDir(folder).removeRecursively();
    return 0;
}
