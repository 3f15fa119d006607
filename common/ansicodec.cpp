#include "common/ansicodec.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>

namespace {

#ifdef Q_OS_WIN
constexpr auto codePageName = "System";
#else
constexpr auto codePageName = "windows-1252";
#endif
constexpr char defaultCharacter = '?';

// Bus traffic is almost always plain ASCII, which every ANSI code page holds unchanged; only other
// text needs the code-page converter, whose set-up is costly.
bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<uchar>(c) < 0x80; });
}

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

} // namespace

namespace Ansi {

QByteArray encode(const QString &text)
{
    if (isAscii(QStringView(text)))
        return text.toLatin1();
    QStringEncoder encoder(codePageName);
    QByteArray whole = encoder.encode(text);
    if (!encoder.hasError())
        return whole;

    QByteArray bytes;
    bytes.reserve(text.size());
    // Encode one code point at a time: the encoder marks an unmappable character with a
    // substitute byte that cannot be told apart from a real 0x1A, so only the error flag
    // says which characters need the default character.
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        QStringEncoder single(codePageName); // a fresh one: the error flag does not reset
        const QByteArray encoded = single.encode(QStringView(text).mid(i, length));
        if (single.hasError() || encoded.isEmpty())
            bytes.append(defaultCharacter);
        else
            bytes.append(encoded);
        i += length;
    }
    return bytes;
}

QString decode(QByteArrayView bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    QStringDecoder decoder(codePageName);
    return decoder.decode(bytes);
}

} // namespace Ansi
