// The client's INI reader on any file: a reply timeout is never negative, and the connection
// settings it writes read back as written, the other keys as they were.

#include "client/core/clientsettings.h"
#include "fuzz/fuzzsupport.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::ensureApplication();
    // A new name for every input: QSettings keeps files it has read in a cache of its own.
    static int runs = 0;
    const QString path = FuzzSupport::scratchPath(QStringLiteral("ZelControlClient-%1.INI").arg(++runs));
    FuzzSupport::writeFile(path, FuzzSupport::bytesOf(data, size));

    const ClientSettings read = ClientSettings::read(path);
    FUZZ_CHECK(read.ReplyTimeout >= 0);
    if (ClientSettings::writeConnection(path, read.Address, read.Port)) {
        const ClientSettings again = ClientSettings::read(path);
        FUZZ_CHECK(again.Address == read.Address);
        FUZZ_CHECK(again.Port == read.Port);
        FUZZ_CHECK(again.ReplyTimeout == read.ReplyTimeout);
    }
    QFile::remove(path);
    return 0;
}
