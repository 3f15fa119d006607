// The user button file on any bytes: the whole records it holds are loaded, the other entries keep
// what they had, and the file written again holds the same records byte for byte, apart from the
// in-use Booleans written as 0 or 1.

#include "client/records/usrbuttons.h"
#include "fuzz/fuzzsupport.h"
#include "fuzz/recordimages.h"

#include <QFile>

namespace {

constexpr int InUseAt = 4;

TUsrButtons markedButtons()
{
    TUsrButtons buttons {};
    for (int i = 0; i < int(buttons.size()); ++i) {
        buttons[i].Index = i;
        buttons[i].ButtonText.setText(QStringLiteral("before %1").arg(i));
    }
    return buttons;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::ensureApplication();
    const QByteArray file = FuzzSupport::bytesOf(data, size);

    const QByteArray recordImage = RecordImages::tiled(file, TUsrBtnType::Size);
    FUZZ_CHECK(TUsrBtnType::fromBytes(recordImage).toBytes()
        == RecordImages::normalised(recordImage, TUsrBtnType::Size, { InUseAt }));

    const QString path = FuzzSupport::scratchPath(QStringLiteral("UsrButtonSetup.dat"));
    FuzzSupport::writeFile(path, file);
    static const TUsrButtons marked = markedButtons();
    TUsrButtons buttons = marked;
    loadUsrButtons(buttons, path);
    const qsizetype held = qMin<qsizetype>(file.size(), UsrButtonFileSize) / TUsrBtnType::Size;
    for (qsizetype i = held; i < qsizetype(buttons.size()); ++i)
        FUZZ_CHECK(buttons[i] == marked[i]);

    FUZZ_CHECK(saveUsrButtons(buttons, path));
    const QByteArray saved = FuzzSupport::readFile(path);
    FUZZ_CHECK(saved.size() == UsrButtonFileSize);
    const qsizetype heldBytes = held * TUsrBtnType::Size;
    FUZZ_CHECK(saved.first(heldBytes)
        == RecordImages::normalised(file.first(heldBytes), TUsrBtnType::Size, { InUseAt }));
    QFile::remove(path);
    return 0;
}
