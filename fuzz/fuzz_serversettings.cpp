// The server's INI reader on any file: it never fails, reads a port number of at least 1, and what
// it read is what it saves: read, saved and read again, the settings are the same. A metrics
// address it holds is parsed or refused, and one that parses reads the same once written out.

#include "fuzz/fuzzsupport.h"
#include "server/serveroptions.h"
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
    FUZZ_CHECK(second.metrics() == first.metrics());
    if (const std::optional<MetricsEndpoint> endpoint = parseMetricsEndpoint(first.metrics())) {
        const QString host = endpoint->address.protocol() == QAbstractSocket::IPv6Protocol
            ? QLatin1Char('[') + endpoint->address.toString() + QLatin1Char(']')
            : endpoint->address.toString();
        const std::optional<MetricsEndpoint> again
            = parseMetricsEndpoint(host + QLatin1Char(':') + QString::number(endpoint->port));
        FUZZ_CHECK(again && again->address == endpoint->address && again->port == endpoint->port);
    }

    // Saved twice, the file stays as it was after the first save.
    const QByteArray saved = FuzzSupport::readFile(path);
    FUZZ_CHECK(second.save());
    FUZZ_CHECK(FuzzSupport::readFile(path) == saved);
    QFile::remove(path);
    return 0;
}
