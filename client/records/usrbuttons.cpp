/*
 * Turns user button entries into fixed 280-byte images and back, and moves both the button file
 * and the text files holding a button's sequence to and from disk. toBytes and fromBytes share one
 * table of offsets, so the two must change together. loadUsrButtons and saveUsrButtons pass those
 * images through RecordFile, while writeSequenceFile and readSequenceFile deal in plain lines.
 * Sequences are written as ANSI, but reading also takes UTF-8 or UTF-16 when a byte-order mark
 * announces it.
 */
#include "client/records/usrbuttons.h"

#include "client/records/recordbytes.h"
#include "client/records/recordfile.h"
#include "common/ansicodec.h"

#include <QStringDecoder>

#include <algorithm>
#include <span>

using namespace RecordBytes;

namespace {

// Byte offsets in one image: 4 bytes of Index, 1 of InUse, texts of 256 and 16 bytes (5 + 256 =
// 261, 261 + 16 = 277), then 3 bytes of padding up to 280. The assertions stop the build when a
// field's size and the next offset disagree.
constexpr int IndexAt = 0;
constexpr int InUseAt = 4;
constexpr int FileNameAt = 5;
constexpr int ButtonTextAt = 261;
constexpr int PaddingAt = 277;
static_assert(ButtonTextAt == FileNameAt + FixedText<255>::Size);
static_assert(PaddingAt == ButtonTextAt + FixedText<15>::Size);
static_assert(PaddingAt + 3 == TUsrBtnType::Size);

const QByteArray CRLF = QByteArrayLiteral("\r\n");

// Text of a sequence file: a byte-order mark chooses UTF-8 or UTF-16, anything else is ANSI.
QString decodeSequenceText(const QByteArray &bytes)
{
    struct Mark {
        QByteArrayView bytes;
        QStringConverter::Encoding encoding;
    };
    static const Mark marks[] = {
        { "\xEF\xBB\xBF", QStringConverter::Utf8 },
        { "\xFF\xFE", QStringConverter::Utf16LE },
        { "\xFE\xFF", QStringConverter::Utf16BE },
    };
    // No mark is the beginning of another, so the order of the table does not matter.
    for (const Mark &mark : marks) {
        if (bytes.startsWith(mark.bytes)) {
            // The mark is already cut off: a second one belongs to the text.
            QStringDecoder decoder(
                mark.encoding, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
            return decoder.decode(QByteArrayView(bytes).sliced(mark.bytes.size()));
        }
    }
    return Ansi::decode(bytes);
}

// Lines end at CR LF, LF or a lone CR; a line end after the last line adds no empty line.
QStringList splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.sliced(start, i - start));
        // CR LF is one line end: in "a\r\nb" the CR at 1 closes "a", the LF is skipped and the
        // next line starts at 3. Without the skip the LF would add an empty line.
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    // Keeps a last line that has no line end; after "a\n" start equals the size and nothing is
    // added.
    if (start < text.size())
        lines.append(text.sliced(start));
    return lines;
}

} // namespace

QByteArray TUsrBtnType::toBytes() const
{
    QByteArray image(Size, '\0');
    putInt32(image, IndexAt, Index);
    putBool(image, InUseAt, InUse);
    putText(image, FileNameAt, FileName);
    putText(image, ButtonTextAt, ButtonText);
    putRaw(image, PaddingAt, padding);
    return image;
}

TUsrBtnType TUsrBtnType::fromBytes(QByteArrayView bytes)
{
    const QByteArray image = exactly(bytes, Size);
    TUsrBtnType entry;
    entry.Index = int32At(image, IndexAt);
    entry.InUse = boolAt(image, InUseAt);
    entry.FileName = textAt<255>(image, FileNameAt);
    entry.ButtonText = textAt<15>(image, ButtonTextAt);
    entry.padding = rawAt<3>(image, PaddingAt);
    return entry;
}

QDebug operator<<(QDebug debug, const TUsrBtnType &entry)
{
    const QDebugStateSaver saver(debug);
    // The checksum covers the whole image, so it can reveal a difference in bytes that are not
    // printed, such as the padding.
    debug.nospace() << "TUsrBtnType(Index " << entry.Index << ", InUse " << entry.InUse << ", FileName "
                    << entry.FileName.text() << ", ButtonText " << entry.ButtonText.text()
                    << ", image checksum " << qChecksum(entry.toBytes()) << ')';
    return debug;
}

void loadUsrButtons(TUsrButtons &buttons, const QString &path)
{
    QByteArray image;
    if (!RecordFile::read(path, UsrButtonFileSize, &image))
        return;
    const QList<TUsrBtnType> read = RecordFile::wholeRecords<TUsrBtnType>(image);
    // The size limit above allows at most 20 records, which fit the 21 entries; entries without a
    // record keep their values.
    std::copy(read.begin(), read.end(), buttons.begin());
}

bool saveUsrButtons(const TUsrButtons &buttons, const QString &path, QString *errorString)
{
    // Entry 20 has no button and is never stored.
    return RecordFile::write(
        path, RecordFile::imageOf<TUsrBtnType>(std::span(buttons).first(MaxUsrBtns)), errorString);
}

QString sequenceFileName(int index)
{
    return QString::number(index) + QStringLiteral("_UserConfig.txt");
}

bool writeSequenceFile(
    const QString &path, const QString &buttonText, const QStringList &lines, QString *errorString)
{
    QByteArray contents = Ansi::encode(buttonText) + CRLF;
    for (const QString &line : lines)
        contents += Ansi::encode(line) + CRLF;
    return RecordFile::write(path, contents, errorString);
}

bool readSequenceFile(const QString &path, QStringList *lines, QString *errorString)
{
    QByteArray bytes;
    // One byte past the bound is enough to tell a file that is too large.
    if (!RecordFile::read(path, MaxSequenceFileBytes + 1, &bytes, errorString))
        return false;
    // Exactly 1,048,576 bytes still pass, one more is refused. *lines is assigned only after this
    // check.
    if (bytes.size() > MaxSequenceFileBytes) {
        if (errorString) {
            *errorString = QStringLiteral("%1: larger than %2 bytes, too large for a sequence file")
                               .arg(path)
                               .arg(MaxSequenceFileBytes);
        }
        return false;
    }
    *lines = splitLines(decodeSequenceText(bytes));
    return true;
}
