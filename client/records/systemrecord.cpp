/*
 * Translates a panel record to and from its 3,092-byte file image and classifies panels by model
 * name. toBytes and fromBytes share one table of offsets, so a field moved in the table moves for
 * both. The fields cover the image without a hole, so an image survives reading and writing
 * unchanged, except that a non-zero I_bruk byte becomes 1.
 */
#include "client/records/systemrecord.h"

#include "client/records/recordbytes.h"

using namespace RecordBytes;

namespace {

// Field offsets of the panel record in the files.
constexpr int CommentAt = 0;
// Comment takes 256 bytes, its length byte and 255 of text, so Id follows at 256.
constexpr int IdAt = 256;
constexpr int I_brukAt = 260;
// Three bytes, 261 to 263, bring Adresse to a multiple of four.
constexpr int GapAt = 261;
constexpr int AdresseAt = 264;
constexpr int NavnAt = 268;
constexpr int BrukerDefAt = 524;
constexpr int BtnTxtAt = 780;
constexpr int TextSize = FixedText<255>::Size;
// 780 + 8 * 256 = 2828.
constexpr int StatusAt = BtnTxtAt + 8 * TextSize;
constexpr int Status7segAt = 2832;
constexpr int TunerNrAt = 3088;

// These checks tie the written offsets to the field sizes: a changed text capacity or a shifted
// offset stops the build before it can misplace data in existing files.
static_assert(StatusAt == 2828);
static_assert(Status7segAt == StatusAt + 4);
static_assert(TunerNrAt == Status7segAt + TextSize);
static_assert(TunerNrAt + 4 == TSystemRecord::Size);

} // namespace

QString longNameOfModel(const QString &model)
{
    if (model == Zel0)
        return Zel0Navn;
    if (model == Zel11)
        return Zel11Navn;
    if (model == Zel15)
        return Zel15Navn;
    if (model == Zel18)
        return Zel18Navn;
    return {};
}

PanelKind kindOfModel(const QString &model)
{
    if (model == Zel15)
        return PanelKind::Router;
    if (model == Zel18)
        return PanelKind::Switch;
    if (model == Zel11)
        return PanelKind::Tuner;
    if (model == Zel0)
        return PanelKind::Silent;
    return PanelKind::Unknown;
}

bool statusFitsModel(const QString &model, int value)
{
    const PanelKind kind = kindOfModel(model);
    // Silent and unknown models share the tuner's range: 9 is refused for a Zel15 but accepted for
    // a Zel11, and 256 is refused for every model.
    const int highest = (kind == PanelKind::Router || kind == PanelKind::Switch) ? 8 : 255;
    return value >= 0 && value <= highest;
}

QByteArray TSystemRecord::toBytes() const
{
    QByteArray image(Size, '\0');
    putText(image, CommentAt, Comment);
    putInt32(image, IdAt, Id);
    putBool(image, I_brukAt, I_bruk);
    putRaw(image, GapAt, gap);
    putInt32(image, AdresseAt, Adresse);
    putText(image, NavnAt, Navn);
    putText(image, BrukerDefAt, BrukerDef);
    for (int i = 0; i < int(BtnTxt.size()); ++i)
        putText(image, BtnTxtAt + i * TextSize, BtnTxt[i]);
    putInt32(image, StatusAt, Status);
    putText(image, Status7segAt, Status7seg);
    putInt32(image, TunerNrAt, TunerNr);
    return image;
}

TSystemRecord TSystemRecord::fromBytes(QByteArrayView bytes)
{
    // Short input is filled with zeros here, which keeps all the offsets below inside the image.
    const QByteArray image = exactly(bytes, Size);
    TSystemRecord record;
    record.Comment = textAt<255>(image, CommentAt);
    record.Id = int32At(image, IdAt);
    record.I_bruk = boolAt(image, I_brukAt);
    record.gap = rawAt<3>(image, GapAt);
    record.Adresse = int32At(image, AdresseAt);
    record.Navn = textAt<255>(image, NavnAt);
    record.BrukerDef = textAt<255>(image, BrukerDefAt);
    for (int i = 0; i < int(record.BtnTxt.size()); ++i)
        record.BtnTxt[i] = textAt<255>(image, BtnTxtAt + i * TextSize);
    record.Status = int32At(image, StatusAt);
    record.Status7seg = textAt<255>(image, Status7segAt);
    record.TunerNr = int32At(image, TunerNrAt);
    return record;
}

QDebug operator<<(QDebug debug, const TSystemRecord &record)
{
    // Restores the caller's spacing setting on return, since nospace() changes the stream itself.
    const QDebugStateSaver saver(debug);
    debug.nospace() << "TSystemRecord(Adresse " << record.Adresse << ", I_bruk " << record.I_bruk << ", Id "
                    << record.Id << ", Navn " << record.Navn.text() << ", BrukerDef "
                    << record.BrukerDef.text() << ", Status " << record.Status << ", TunerNr "
                    << record.TunerNr << ", BtnTxt [";
    // The last caption is recognised by its address; comparing contents would close the bracket
    // early at an equal caption.
    for (const FixedText<255> &caption : record.BtnTxt)
        debug << caption.text() << (&caption == &record.BtnTxt.back() ? "]" : ", ");
    // Texts show only their leading bytes; the checksum tells records apart that differ elsewhere.
    debug << ", Comment " << record.Comment.text() << ", Status7seg " << record.Status7seg.text()
          << ", image checksum " << qChecksum(record.toBytes()) << ')';
    return debug;
}
