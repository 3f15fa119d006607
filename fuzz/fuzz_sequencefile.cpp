// The sequence file reader on any bytes: lines never hold a line end, and lines that the code page
// can hold, written as a sequence file and read again, come back the same.

#include "client/records/usrbuttons.h"
#include "common/ansicodec.h"
#include "fuzz/fuzzsupport.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::ensureApplication();
    const QString path = FuzzSupport::scratchPath(QStringLiteral("1_UserConfig.txt"));
    FuzzSupport::writeFile(path, FuzzSupport::bytesOf(data, size));

    QStringList lines;
    FUZZ_CHECK(readSequenceFile(path, &lines));
    for (const QString &line : std::as_const(lines))
        FUZZ_CHECK(!line.contains(u'\r') && !line.contains(u'\n'));

    bool ansiText = !lines.isEmpty();
    for (const QString &line : std::as_const(lines))
        ansiText = ansiText && Ansi::decode(Ansi::encode(line)) == line;
    if (ansiText) {
        FUZZ_CHECK(writeSequenceFile(path, lines.first(), lines.mid(1)));
        QStringList again;
        FUZZ_CHECK(readSequenceFile(path, &again));
        FUZZ_CHECK(again == lines);
    }
    QFile::remove(path);
    return 0;
}
