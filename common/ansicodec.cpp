#include "ansicodec.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

#ifdef Q_OS_WIN
constexpr auto codePageName = "System";
#else
constexpr auto codePageName = "windows-1252";
#endif
constexpr char defaultCharacter = '?';

} // namespace

namespace Ansi {

QByteArray encode(const QString &text)
{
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
    QStringDecoder decoder(codePageName);
    return decoder.decode(bytes);
}

} // namespace Ansi
