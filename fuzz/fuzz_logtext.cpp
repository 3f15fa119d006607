// The server's log text: whatever a peer sends, an entry stays one line of printable text, the
// shown data is bounded, and the escaping reads back to the data it came from.

#include "common/ansicodec.h"
#include "common/logescape.h"
#include "fuzz/fuzzsupport.h"
#include "server/logs/logtext.h"

namespace {

bool holdsControl(QStringView text)
{
    for (QChar c : text) {
        const char16_t code = c.unicode();
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
            return true;
    }
    return false;
}

// Reads escaped text back: \\ \r \n \t \xHH. Returns false on a form the escaping never makes.
bool unescape(QStringView text, QString *out)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\') {
            out->append(text[i]);
            continue;
        }
        if (++i >= text.size())
            return false;
        if (text[i] == u'\\')
            out->append(u'\\');
        else if (text[i] == u'r')
            out->append(u'\r');
        else if (text[i] == u'n')
            out->append(u'\n');
        else if (text[i] == u't')
            out->append(u'\t');
        else if (text[i] == u'x' && i + 2 < text.size()) {
            bool ok = false;
            const ushort code = text.sliced(i + 1, 2).toUShort(&ok, 16);
            if (!ok)
                return false;
            out->append(QChar(code));
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(data, qsizetype(size));

    // The whole data escaped is what the entry shows when it fits; otherwise the entry shows the
    // longest prefix of it that fits, ending between two escapes, then the cut mark with the length.
    const QString decoded = Ansi::decode(bytes);
    const QString whole = escapedForLog(decoded);
    const QString shown = LogText::shownData(bytes);
    FUZZ_CHECK(!holdsControl(shown));
    if (bytes.size() <= LogText::MaxShownChars && whole.size() <= LogText::MaxShownChars) {
        FUZZ_CHECK(shown == whole);
    } else {
        const QString mark = QStringLiteral("\\... (%1 bytes)").arg(bytes.size());
        FUZZ_CHECK(shown.endsWith(mark));
        const QString prefix = shown.chopped(mark.size());
        FUZZ_CHECK(prefix.size() <= LogText::MaxShownChars && whole.startsWith(prefix));
        QString readBack;
        FUZZ_CHECK(unescape(prefix, &readBack));
        FUZZ_CHECK(decoded.startsWith(readBack));
        // Nothing that would have fitted is left out.
        if (readBack.size() < decoded.size())
            FUZZ_CHECK(prefix.size() + escapedForLog(decoded.sliced(readBack.size(), 1)).size()
                > LogText::MaxShownChars);
    }
    QString readBack;
    FUZZ_CHECK(unescape(whole, &readBack));
    FUZZ_CHECK(readBack == decoded);

    const QString text = QString::fromUtf8(bytes);
    const QString escaped = escapedForLog(text);
    FUZZ_CHECK(!holdsControl(escaped));
    QString escapedBack;
    FUZZ_CHECK(unescape(escaped, &escapedBack));
    FUZZ_CHECK(escapedBack == text);

    const QString line = LogText::oneLine(text);
    FUZZ_CHECK(!holdsControl(line));
    return 0;
}
