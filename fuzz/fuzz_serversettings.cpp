// The server's INI reader on any file: it never fails, reads a port number of at least 1, and what
// it read is what it saves: read, saved and read again, the settings are the same.

#include "fuzz/fuzzsupport.h"
#include "server/serversettings.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::ensureApplication();
    const QString path = FuzzSupport::scratchPath(QStringLiteral("ZelServer.INI"));
    FuzzSupport::writeFile(path, FuzzSupport::bytesOf(data, size));

    ServerSettings first(path);
    first.load();
    FUZZ_CHECK(first.portNumber() >= 1);
    FUZZ_CHECK(first.save());

    ServerSettings second(path);
    second.load();
    FUZZ_CHECK(second.portNumber() == first.portNumber());
    FUZZ_CHECK(second.device() == first.device());

    // Saved twice, the file stays as it was after the first save.
    const QByteArray saved = FuzzSupport::readFile(path);
    FUZZ_CHECK(second.save());
    FUZZ_CHECK(FuzzSupport::readFile(path) == saved);
    QFile::remove(path);
    return 0;
}
