/*
 * Checks the client's record files down to the byte: how fixed-size records turn into images and
 * back, what the file readers do with files of the wrong size, and how the text sequence files are
 * written and split into lines. Helpers build sample records with known fields and random records
 * from fixed seeds, and their toBytes() images serve as the expected file contents. A typical test
 * writes such an image into the temporary folder, calls a reader on an array that already holds
 * other random data, and compares each record with either the stored or the earlier one. init()
 * supplies a new folder each time, so tests share no files.
 */
#include "client/records/recordfile.h"
#include "client/records/systemfiles.h"
#include "client/records/tunerrecords.h"
#include "client/records/usrbuttons.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

#include <sys/stat.h>

namespace {

// The generator is passed by reference, so successive calls carry on its sequence and give
// different bytes, while the same seed repeats the whole series.
QByteArray randomBytes(QRandomGenerator &random, qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

// A random record image whose Boolean bytes are 0 or 1, the only values that are written back as read.
template <typename Record>
QByteArray randomImage(QRandomGenerator &random, std::initializer_list<int> booleanOffsets)
{
    QByteArray image = randomBytes(random, Record::Size);
    // Each offset must lie below Record::Size. A byte such as 7 left there would be read as true
    // and written back as 1, and the byte comparisons would fail.
    for (int offset : booleanOffsets)
        image[offset] = char(random.bounded(2));
    return image;
}

// Offset 260 is I_bruk: it follows the 256 bytes of Comment and the four of Id.
QByteArray randomSystemImage(QRandomGenerator &random)
{
    return randomImage<TSystemRecord>(random, { 260 });
}

// Offset 4 is InUse, directly after the four bytes of Index.
QByteArray randomUsrButtonImage(QRandomGenerator &random)
{
    return randomImage<TUsrBtnType>(random, { 4 });
}

// The arrays are large: keep them off the stack.
std::unique_ptr<TSystemArray> randomSystemArray(quint32 seed)
{
    // Equal seeds give equal arrays. A test that needs both stored and earlier contents must use
    // two seeds, or a record that was replaced would look like one left alone.
    QRandomGenerator random(seed);
    auto records = std::make_unique<TSystemArray>();
    for (TSystemRecord &record : *records)
        record = TSystemRecord::fromBytes(randomSystemImage(random));
    return records;
}

// A tuner record has no Boolean, so random bytes come back unchanged and need no correction.
TTunerArray randomTuners(quint32 seed)
{
    QRandomGenerator random(seed);
    TTunerArray tuners;
    for (TTunerRecord &tuner : tuners)
        tuner = TTunerRecord::fromBytes(randomBytes(random, TTunerRecord::Size));
    return tuners;
}

// The loop also fills the extra entry at index MaxUsrBtns, which saveUsrButtons() does not store.
TUsrButtons randomUsrButtons(quint32 seed)
{
    QRandomGenerator random(seed);
    TUsrButtons buttons;
    for (TUsrBtnType &entry : buttons)
        entry = TUsrBtnType::fromBytes(randomUsrButtonImage(random));
    return buttons;
}

// A file that cannot be opened gives the same empty result as an empty file. The callers compare
// with contents that are not empty, so the difference cannot hide a failure.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// By default a failed QVERIFY or QCOMPARE leaves just this helper: the failure is recorded, but
// the calling test goes on. The file is closed on return, so its bytes are on disk before a reader
// opens it.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The count is passed separately because a file can hold fewer records than its array, as with 20
// of the 21 user buttons.
template <typename Array> QByteArray imageOf(const Array &records, int count)
{
    QByteArray image;
    for (int i = 0; i < count; ++i)
        image += records[i].toBytes();
    return image;
}

// The fields get different values, so one written in another's place shows up. Id has four
// different bytes and reveals the byte order; Status is negative to check the two's complement
// form, FE FF FF FF.
TSystemRecord samplePanel()
{
    TSystemRecord panel;
    panel.Comment.setText(QStringLiteral("keywords"));
    panel.Id = 0x01020304;
    panel.I_bruk = true;
    panel.gap = { 'a', 'b', 'c' };
    panel.Adresse = 0x7F;
    panel.Navn.setText(QStringLiteral("Zel15"));
    panel.BrukerDef.setText(Zel15Navn);
    for (int i = 0; i < 8; ++i)
        panel.BtnTxt[i].setText(QStringLiteral("Btn%1").arg(i + 1));
    panel.Status = -2;
    panel.Status7seg.setText(QStringLiteral("7seg"));
    panel.TunerNr = 3;
    return panel;
}

// Setting the first and the last of the 48 presets is enough to pin both where the list starts and
// how far apart its entries are: 12 + 47 * 16 = 764.
TTunerRecord sampleTuner()
{
    TTunerRecord tuner;
    tuner.TunerNr = 1;
    tuner.Adresse = 6;
    tuner.Status = 9;
    tuner.Buttons[0].Tekst.setText(QStringLiteral("ab"));
    tuner.Buttons[0].Verdi = 200;
    tuner.Buttons[47].Tekst.setText(QStringLiteral("40m\nlong"));
    tuner.Buttons[47].Verdi = 0x0A0B0C0D;
    return tuner;
}

// The padding gets visible bytes because it has to be carried through a record and not zeroed.
TUsrBtnType sampleUsrButton()
{
    TUsrBtnType entry;
    entry.Index = 7;
    entry.InUse = true;
    entry.FileName.setText(QStringLiteral("C:/Zel/Configurations/7_UserConfig.txt"));
    entry.ButtonText.setText(QStringLiteral("Antenna A"));
    entry.padding = { 'x', 'y', 'z' };
    return entry;
}

// Builds the stored form of a short text, a length byte followed by the characters: abc becomes 03
// 61 62 63. The unused rest of a field is not included, so a comparison covers just the part in
// use. The length must fit in one byte.
QByteArray text(const char *characters)
{
    const QByteArray bytes(characters);
    return char(bytes.size()) + bytes;
}

// A whole 16-byte preset: length 0B for 11 characters, which fills the text exactly, then a
// four-byte value of 0. tunerDefaults() checks the same text in readable form.
const QByteArray defaultPresetBytes = QByteArray::fromHex("0B4E6F200A20636F6E66696700000000");

} // namespace

class TestRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    void fixedTextKeepsTail_data();
    void fixedTextKeepsTail();
    void fixedTextReading();

    void fieldOffsets_data();
    void fieldOffsets();
    void booleansReadNonZeroAsTrue();
    void anyByteStringMakesARecord();

    void filesRoundTripByteForByte();
    void writersReportFailure();

    void systemFileRefusesWrongSize_data();
    void systemFileRefusesWrongSize();
    void restoreCaptions_data();
    void restoreCaptions();
    void restoreCaptionsMissingFile();

    void tunerDefaults();
    void tunerFileSizes_data();
    void tunerFileSizes();
    void numberTuner();

    void usrButtonFileSizes_data();
    void usrButtonFileSizes();

    void sequenceFileWritten();
    void sequenceFileRead_data();
    void sequenceFileRead();
    void sequenceFileMissing();
    void sequenceFileBound();
    void readersTakeOnlyRegularFiles_data();
    void readersTakeOnlyRegularFiles();

private:
    // Assigning a new folder destroys the old QTemporaryDir, which removes its directory with
    // everything in it.
    std::unique_ptr<QTemporaryDir> dir;
    QString pathOf(const QString &name) const { return dir->filePath(name); }
};

// Qt Test calls this before each test function and again before each data row. The rows for a
// missing file depend on it, since a file left by the row before would be found. If a check here
// fails, the test itself is skipped.
void TestRecords::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

// The field first gets the image in before, then the text in stored is written over it. Writing
// changes the length byte and the characters it covers: xy over ABCDEFGHIJK gives length 2 and
// leaves C to K in place. The tail therefore has to survive for a file to come back byte for byte.
void TestRecords::fixedTextKeepsTail_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QByteArray>("image");

    QTest::newRow("shorter text keeps the tail")
        << text("ABCDEFGHIJK") << QStringLiteral("xy") << QByteArray("\x02xyCDEFGHIJK");
    // The literal is split because a hex escape takes in every hex digit that follows, and A to F
    // are hex digits. The length 12 is given because the bytes begin with a zero, at which a plain
    // C string would end.
    QTest::newRow("empty text keeps the tail") << text("ABCDEFGHIJK") << QString()
                                               << QByteArray("\x00"
                                                             "ABCDEFGHIJK",
                                                      12);
    QTest::newRow("cut to the capacity") << QByteArray() << QStringLiteral("123456789012345")
                                         << QByteArray("\x0B"
                                                       "12345678901");
    // The length counts bytes after conversion. The last two characters become the single bytes E5
    // and 80, which makes four in all.
    QTest::newRow("ANSI bytes") << QByteArray() << QStringLiteral("Bl\u00e5\u20ac")
                                << QByteArray("\x04"
                                              "Bl\xe5\x80\0\0\0\0\0\0\0",
                                       12);
    // A character the ANSI code page lacks turns into one question mark and still counts, so the
    // length is 2.
    QTest::newRow("unmappable becomes ?")
        << QByteArray() << QStringLiteral("\u4e2d1") << QByteArray("\x02?1\0\0\0\0\0\0\0\0\0", 12);
}

void TestRecords::fixedTextKeepsTail()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, stored);
    QFETCH(QByteArray, image);
    FixedText<11> field;
    field.setImage(before);
    field.setText(stored);
    QCOMPARE(field.image().toHex(' '), image.toHex(' '));
}

// The length byte may claim more than there is. FF in a field for 11 characters reads as 11, yet
// stays FF in the image, so the record is written back as it was; the twelfth character is
// dropped.
void TestRecords::fixedTextReading()
{
    FixedText<11> overlong;
    overlong.setImage(QByteArray("\xFF"
                                 "ABCDEFGHIJKL"));
    QCOMPARE(overlong.text(), QStringLiteral("ABCDEFGHIJK")); // length byte past the capacity
    QCOMPARE(overlong.image(),
        QByteArray("\xFF"
                   "ABCDEFGHIJK"));

    // The length says 3 but two characters are given. The image is filled up with zeros to 16
    // bytes, so the third character reads as NUL.
    FixedText<15> shortImage;
    shortImage.setImage(QByteArray("\x03"
                                   "ab"));
    QCOMPARE(shortImage.text(), QStringLiteral("ab") + QChar(u'\0'));
    QCOMPARE(shortImage.image(),
        QByteArray("\x03"
                   "ab\0\0\0\0\0\0\0\0\0\0\0\0\0",
            16));

    FixedText<255> caption;
    // 255 is the most a length byte can count. 300 characters must be cut to 255 and not leave a
    // length of 300 - 256 = 44.
    caption.setText(QString(300, u'x'));
    QCOMPARE(caption.text(), QString(255, u'x'));
    // Where char is signed the byte 255 would read as -1, hence the cast.
    QCOMPARE(quint8(caption.image().at(0)), quint8(255));
}

// Integers take four bytes, lowest first, and a text of up to 255 characters takes 256 with its
// length byte. Caption n of a panel thus starts at 780 + 256 * (n - 1): Btn5 at 1804, and Btn8 at
// 2572, ending at 2828 where Status begins. These offsets are the file format, so a change that
// moves one makes existing files unreadable.
void TestRecords::fieldOffsets_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray panel = samplePanel().toBytes();
    QTest::newRow("panel Comment") << panel << 3092 << 0 << text("keywords");
    QTest::newRow("panel Id") << panel << 3092 << 256 << QByteArray::fromHex("04030201");
    QTest::newRow("panel I_bruk") << panel << 3092 << 260 << QByteArray("\x01");
    QTest::newRow("panel gap") << panel << 3092 << 261 << QByteArray("abc");
    QTest::newRow("panel Adresse") << panel << 3092 << 264 << QByteArray::fromHex("7F000000");
    QTest::newRow("panel Navn") << panel << 3092 << 268 << text("Zel15");
    // samplePanel() stores the constant Zel15Navn, so this row pins the wording of that constant
    // as well as the offset.
    QTest::newRow("panel BrukerDef") << panel << 3092 << 524 << text("Zelmora Radio Router");
    QTest::newRow("panel Btn1Txt") << panel << 3092 << 780 << text("Btn1");
    QTest::newRow("panel Btn2Txt") << panel << 3092 << 1036 << text("Btn2");
    QTest::newRow("panel Btn5Txt") << panel << 3092 << 1804 << text("Btn5");
    QTest::newRow("panel Btn8Txt") << panel << 3092 << 2572 << text("Btn8");
    QTest::newRow("panel Status") << panel << 3092 << 2828 << QByteArray::fromHex("FEFFFFFF");
    QTest::newRow("panel Status7seg") << panel << 3092 << 2832 << text("7seg");
    QTest::newRow("panel TunerNr") << panel << 3092 << 3088 << QByteArray::fromHex("03000000");

    const QByteArray tuner = sampleTuner().toBytes();
    QTest::newRow("tuner TunerNr") << tuner << 780 << 0 << QByteArray::fromHex("01000000");
    QTest::newRow("tuner Adresse") << tuner << 780 << 4 << QByteArray::fromHex("06000000");
    QTest::newRow("tuner Status") << tuner << 780 << 8 << QByteArray::fromHex("09000000");
    // A preset takes 16 bytes: the length, room for 11 characters, and a four-byte value, here 200
    // as C8 00 00 00.
    QTest::newRow("tuner preset 1") << tuner << 780 << 12
                                    << QByteArray::fromHex("026162000000000000000000"
                                                           "C8000000");
    QTest::newRow("tuner preset 48") << tuner << 780 << 764
                                     << QByteArray::fromHex("0834306D0A6C6F6E67000000"
                                                            "0D0C0B0A");
    QTest::newRow("default preset") << defaultTunerPreset().toBytes() << 16 << 0 << defaultPresetBytes;

    // The fields are packed without alignment: FileName starts at the odd offset 5, right after
    // the single byte of InUse. ButtonText takes 16 bytes from 261, and the three padding bytes
    // from 277 bring the record to 280.
    const QByteArray entry = sampleUsrButton().toBytes();
    QTest::newRow("entry Index") << entry << 280 << 0 << QByteArray::fromHex("07000000");
    QTest::newRow("entry InUse") << entry << 280 << 4 << QByteArray("\x01");
    QTest::newRow("entry FileName") << entry << 280 << 5 << text("C:/Zel/Configurations/7_UserConfig.txt");
    QTest::newRow("entry ButtonText") << entry << 280 << 261 << text("Antenna A");
    QTest::newRow("entry padding") << entry << 280 << 277 << QByteArray("xyz");
}

void TestRecords::fieldOffsets()
{
    QFETCH(QByteArray, image);
    QFETCH(int, size);
    QFETCH(int, offset);
    QFETCH(QByteArray, bytes);
    // The size is checked on its own because mid() cuts silently at the end of the image, so the
    // comparison of one field would not notice a wrong total.
    QCOMPARE(image.size(), size);
    QCOMPARE(image.mid(offset, bytes.size()).toHex(' '), bytes.toHex(' '));
}

// Whatever is not zero reads as true, and true is written as 1, so the original byte is lost. 0x80
// is negative as a signed char and would be missed by a test for greater than zero.
void TestRecords::booleansReadNonZeroAsTrue()
{
    QByteArray panelImage(TSystemRecord::Size, '\0');
    panelImage[260] = 7;
    const TSystemRecord panel = TSystemRecord::fromBytes(panelImage);
    QVERIFY(panel.I_bruk);
    QCOMPARE(panel.toBytes().at(260), char(1));

    QByteArray entryImage(TUsrBtnType::Size, '\0');
    entryImage[4] = char(0x80);
    const TUsrBtnType entry = TUsrBtnType::fromBytes(entryImage);
    QVERIFY(entry.InUse);
    QCOMPARE(entry.toBytes().at(4), char(1));
}

// Whatever bytes a record is read from, short or long, it reads and writes a whole image; the
// bytes it was given come back (past the Booleans), the missing ones as zeros.
void TestRecords::anyByteStringMakesARecord()
{
    QRandomGenerator random(99);
    for (int round = 0; round < 300; ++round) {
        // Lengths run from 0 to 19 bytes past the largest record, so each of the four types meets
        // input that is too short as well as too long.
        const QByteArray bytes = randomBytes(random, random.bounded(TSystemRecord::Size + 20));
        auto expected = [&bytes](int size, std::initializer_list<int> booleans) {
            QByteArray image = bytes.left(size);
            // The zeros have to be added before the loop below, because with short input the
            // Boolean's offset would not exist yet.
            image.resize(size, '\0');
            for (int offset : booleans)
                image[offset] = image.at(offset) != 0 ? 1 : 0;
            return image;
        };
        QCOMPARE(TSystemRecord::fromBytes(bytes).toBytes(), expected(TSystemRecord::Size, { 260 }));
        QCOMPARE(TTunerRecord::fromBytes(bytes).toBytes(), expected(TTunerRecord::Size, {}));
        QCOMPARE(TKnapperRecord::fromBytes(bytes).toBytes(), expected(TKnapperRecord::Size, {}));
        QCOMPARE(TUsrBtnType::fromBytes(bytes).toBytes(), expected(TUsrBtnType::Size, { 4 }));
    }
}

// The bytes on disk are compared before the file is read back, since a mistake shared by writer
// and reader, such as a wrong record order, would cancel out in a round trip. The sizes are 128 *
// 3092 = 395776, 4 * 780 = 3120 and 20 * 280 = 5600.
void TestRecords::filesRoundTripByteForByte()
{
    const auto panels = randomSystemArray(1);
    QString error;
    QVERIFY2(StoreCurrentSetup(*panels, pathOf("CurrentSetup.dat"), &error), qPrintable(error));
    QCOMPARE(fileBytes(pathOf("CurrentSetup.dat")).size(), 395776);
    QCOMPARE(fileBytes(pathOf("CurrentSetup.dat")), imageOf(*panels, SystemRecordCount));
    auto panelsRead = std::make_unique<TSystemArray>();
    QVERIFY2(readSystemFile(*panelsRead, pathOf("CurrentSetup.dat"), &error), qPrintable(error));
    QVERIFY(*panelsRead == *panels);

    const TTunerArray tuners = randomTuners(2);
    QVERIFY2(saveTunerFile(tuners, pathOf("Tuner.dat"), &error), qPrintable(error));
    QCOMPARE(fileBytes(pathOf("Tuner.dat")).size(), 3120);
    QCOMPARE(fileBytes(pathOf("Tuner.dat")), imageOf(tuners, TunerRecordCount));
    TTunerArray tunersRead;
    loadTunerFile(tunersRead, pathOf("Tuner.dat"));
    QCOMPARE(tunersRead, tuners);

    const TUsrButtons buttons = randomUsrButtons(3);
    QVERIFY2(saveUsrButtons(buttons, pathOf("UsrButtonSetup.dat"), &error), qPrintable(error));
    QCOMPARE(fileBytes(pathOf("UsrButtonSetup.dat")).size(), 5600);
    QCOMPARE(fileBytes(pathOf("UsrButtonSetup.dat")), imageOf(buttons, MaxUsrBtns));
    TUsrButtons buttonsRead;
    loadUsrButtons(buttonsRead, pathOf("UsrButtonSetup.dat"));
    QCOMPARE(buttonsRead[MaxUsrBtns], TUsrBtnType()); // entry 20 is never stored
    // The file cannot give this entry back, so it is filled in by hand to let the arrays be
    // compared as a whole.
    buttonsRead[MaxUsrBtns] = buttons[MaxUsrBtns];
    QCOMPARE(buttonsRead, buttons);
}

// A write that cannot be done says so, and the file that was there stays whole.
void TestRecords::writersReportFailure()
{
    const auto panels = std::make_unique<TSystemArray>();
    // The lambdas bring the four writers to one signature, path and error text in, success out, so
    // that a single loop can test them all. A new writer needs just one more row here.
    const QList<std::pair<const char *, std::function<bool(const QString &, QString *)>>> writers {
        { "system file",
            [&](const QString &path, QString *error) { return writeSystemFile(*panels, path, error); } },
        { "tuners", [](const QString &path, QString *error) { return saveTunerFile({}, path, error); } },
        { "user buttons",
            [](const QString &path, QString *error) { return saveUsrButtons({}, path, error); } },
        { "sequence",
            [](const QString &path, QString *error) {
                return writeSequenceFile(path, "A", { "B" }, error);
            } },
    };
    for (const auto &[name, write] : writers) {
        QString error;
        // The parent folder does not exist, and a writer has to fail rather than create it. The
        // name tells which of the writers broke the rule.
        QVERIFY2(!write(pathOf("missing folder/file.dat"), &error), name);
        QVERIFY2(!error.isEmpty(), name);
    }

    // A folder in the way of the file: nothing is written over it.
    QVERIFY(QDir(dir->path()).mkdir("taken.dat"));
    QString error;
    QVERIFY(!saveTunerFile({}, pathOf("taken.dat"), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(QFileInfo(pathOf("taken.dat")).isDir());
}

// The one accepted size is 128 * 3092 = 395776 bytes. Being a multiple of the record size is not
// enough, so 127 and 129 whole records are refused too. A size of -1 means that no file is
// written.
void TestRecords::systemFileRefusesWrongSize_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("empty") << qsizetype(0);
    QTest::newRow("one record") << qsizetype(3092);
    QTest::newRow("127 records") << qsizetype(127 * 3092);
    QTest::newRow("one byte short") << qsizetype(395775);
    QTest::newRow("one byte over") << qsizetype(395777);
    QTest::newRow("129 records") << qsizetype(129 * 3092);
    QTest::newRow("missing file") << qsizetype(-1);
}

void TestRecords::systemFileRefusesWrongSize()
{
    QFETCH(qsizetype, size);
    if (size >= 0) {
        QRandomGenerator random(5);
        writeBytes(pathOf("config.dat"), randomBytes(random, size));
    }
    const auto before = randomSystemArray(6);
    // The array starts as a copy of before and must still equal it afterwards: a refused file may
    // not leave some records replaced.
    auto records = std::make_unique<TSystemArray>(*before);
    QString error;
    QVERIFY(!readSystemFile(*records, pathOf("config.dat"), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(*records == *before);
}

// Unlike readSystemFile(), RestoreCaptions() accepts a file of another size and uses the records
// it holds whole. At 395775 bytes the last record lacks one byte, so 127 count; bytes beyond the
// 128th record are ignored.
void TestRecords::restoreCaptions_data()
{
    QTest::addColumn<qsizetype>("fileSize");
    QTest::addColumn<int>("recordsRestored");
    QTest::newRow("whole file") << qsizetype(395776) << 128;
    QTest::newRow("empty file") << qsizetype(0) << 0;
    QTest::newRow("three and a half records") << qsizetype(3 * 3092 + 1546) << 3;
    QTest::newRow("one byte short") << qsizetype(395775) << 127;
    QTest::newRow("oversized") << qsizetype(395776 + 5000) << 128;
}

// Captions come back only from whole records that were in use; nothing else of the file is taken.
void TestRecords::restoreCaptions()
{
    QFETCH(qsizetype, fileSize);
    QFETCH(int, recordsRestored);

    const auto stored = randomSystemArray(7);
    QByteArray image = imageOf(*stored, SystemRecordCount);
    QRandomGenerator random(8);
    image.resize(fileSize);
    // Growing the image with resize() leaves the added bytes undefined, so they are replaced by
    // random ones that the reader must not take.
    if (fileSize > SystemFileSize)
        image.replace(
            SystemFileSize, fileSize - SystemFileSize, randomBytes(random, fileSize - SystemFileSize));
    writeBytes(pathOf("CurrentSetup.dat"), image);

    const auto before = randomSystemArray(9);
    auto records = std::make_unique<TSystemArray>(*before);
    RestoreCaptions(*records, pathOf("CurrentSetup.dat"));

    for (int i = 0; i < SystemRecordCount; ++i) {
        // The expected record starts from the earlier contents and takes over the captions alone.
        // The stored I_bruk bytes are random, so records in use and records not in use both occur.
        TSystemRecord expected = (*before)[i];
        if (i < recordsRestored && (*stored)[i].I_bruk)
            expected.BtnTxt = (*stored)[i].BtnTxt;
        QVERIFY2((*records)[i] == expected, qPrintable(QString::number(i)));
    }
}

// A missing file must have the same effect as an empty one: no record changes.
void TestRecords::restoreCaptionsMissingFile()
{
    const auto before = randomSystemArray(10);
    auto records = std::make_unique<TSystemArray>(*before);
    RestoreCaptions(*records, pathOf("CurrentSetup.dat"));
    QVERIFY(*records == *before);
}

// The array starts with random contents, so the defaults must really be written and cannot be
// there by chance. No Tuner.dat exists in the new folder.
void TestRecords::tunerDefaults()
{
    TTunerArray tuners = randomTuners(11);
    loadTunerFile(tuners, pathOf("Tuner.dat"));
    for (const TTunerRecord &tuner : tuners) {
        QCOMPARE(tuner.TunerNr, 0);
        QCOMPARE(tuner.Adresse, 0);
        QCOMPARE(tuner.Status, 0);
        for (const TKnapperRecord &preset : tuner.Buttons)
            QCOMPARE(preset.toBytes().toHex(' '), defaultPresetBytes.toHex(' '));
    }
    QCOMPARE(defaultTunerPreset().Tekst.text(), QStringLiteral("No \n config"));
}

// The expected count is the file size divided by 780, rounded down and limited to 4: 1600 bytes
// hold two records and 40 bytes over, 3119 bytes hold three. A size of -1 puts a folder where the
// file belongs.
void TestRecords::tunerFileSizes_data()
{
    QTest::addColumn<qsizetype>("fileSize");
    QTest::addColumn<int>("recordsRead");
    QTest::newRow("empty") << qsizetype(0) << 0;
    QTest::newRow("one byte short of a record") << qsizetype(779) << 0;
    QTest::newRow("one record") << qsizetype(780) << 1;
    QTest::newRow("two and a bit") << qsizetype(1600) << 2;
    QTest::newRow("one byte short") << qsizetype(3119) << 3;
    QTest::newRow("whole") << qsizetype(3120) << 4;
    QTest::newRow("oversized") << qsizetype(5000) << 4;
    QTest::newRow("folder in its place") << qsizetype(-1) << 0;
}

// A short file never leaves zeroed presets: the records it does not hold whole get the defaults.
void TestRecords::tunerFileSizes()
{
    QFETCH(qsizetype, fileSize);
    QFETCH(int, recordsRead);

    const TTunerArray stored = randomTuners(12);
    QByteArray image = imageOf(stored, TunerRecordCount);
    // The oversized row is filled up with a fixed byte beyond the four records. For the folder row
    // the image is not used, and the negative size is replaced by 0.
    image.resize(fileSize < 0 ? 0 : fileSize, '\x55');
    if (fileSize < 0)
        QVERIFY(QDir(dir->path()).mkdir("Tuner.dat"));
    else
        writeBytes(pathOf("Tuner.dat"), image);

    TTunerArray tuners = randomTuners(13);
    loadTunerFile(tuners, pathOf("Tuner.dat"));

    // Defaults are zero in the three numbers and the default preset in each button. Records the
    // file does not hold whole must equal this, not the random contents they had before the call.
    TTunerRecord defaults;
    defaults.Buttons.fill(defaultTunerPreset());
    for (int i = 0; i < TunerRecordCount; ++i)
        QCOMPARE(tuners[i], i < recordsRead ? stored[i] : defaults);
}

// The first four tuners of a scan are numbered and tied to their records; a fifth and later one
// gets no number and leaves every tuner record as it was.
void TestRecords::numberTuner()
{
    TTunerArray tuners = randomTuners(14);
    TTunerArray expected = tuners;
    int antallTunere = 0;
    const QList<int> addresses { 6, 10, 20, 30, 40, 50 };
    for (int i = 0; i < addresses.size(); ++i) {
        TSystemRecord panel;
        // A value no tuner can get here, so the 0 expected for the fifth and sixth panel must have
        // been written by the call.
        panel.TunerNr = 77;
        const int number = ::numberTuner(panel, tuners, antallTunere, addresses[i]);
        const int expectedNumber = i < TunerRecordCount ? i + 1 : 0;
        QCOMPARE(number, expectedNumber);
        QCOMPARE(panel.TunerNr, expectedNumber);
        // The counter goes on past the four records, to 6 in this test, so it must not be used as
        // an index without a check.
        QCOMPARE(antallTunere, i + 1);
        // The number is one more than the index: address 6 gets number 1 and is stored in
        // tuners[0].
        if (expectedNumber > 0)
            expected[i].Adresse = addresses[i];
        QCOMPARE(tuners, expected); // presets and the other numbers untouched
    }
}

// Again whole records count, here of 280 bytes: 5599 bytes hold 19. The limit is 20 although the
// array has 21 entries.
void TestRecords::usrButtonFileSizes_data()
{
    QTest::addColumn<qsizetype>("fileSize");
    QTest::addColumn<int>("recordsRead");
    QTest::newRow("empty") << qsizetype(0) << 0;
    QTest::newRow("one byte short of a record") << qsizetype(279) << 0;
    QTest::newRow("three and a bit") << qsizetype(3 * 280 + 100) << 3;
    QTest::newRow("one byte short") << qsizetype(5599) << 19;
    QTest::newRow("whole") << qsizetype(5600) << 20;
    QTest::newRow("21 records: entry 20 is not read") << qsizetype(21 * 280) << 20;
    QTest::newRow("missing file") << qsizetype(-1) << 0;
}

void TestRecords::usrButtonFileSizes()
{
    QFETCH(qsizetype, fileSize);
    QFETCH(int, recordsRead);

    const TUsrButtons stored = randomUsrButtons(15);
    // The image is built from all 21 entries, so the longest row offers real bytes for entry 20,
    // which the loader must leave alone.
    if (fileSize >= 0)
        writeBytes(pathOf("UsrButtonSetup.dat"), imageOf(stored, MaxUsrBtns + 1).left(fileSize));

    TUsrButtons buttons = randomUsrButtons(16);
    const TUsrButtons before = buttons;
    loadUsrButtons(buttons, pathOf("UsrButtonSetup.dat"));
    // The loop includes entry 20. Entries the file does not hold keep what they had, whereas
    // loadTunerFile() gives such records defaults.
    for (int i = 0; i <= MaxUsrBtns; ++i)
        QCOMPARE(buttons[i], i < recordsRead ? stored[i] : before[i]);
}

// The button text comes first, then the commands, each line ended by CR LF and written in ANSI, so
// the accented letter is the single byte E5. An empty command keeps its place as an empty line and
// comes back as one.
void TestRecords::sequenceFileWritten()
{
    const QString path = pathOf(sequenceFileName(3));
    QVERIFY(path.endsWith("/3_UserConfig.txt"));
    QString error;
    QVERIFY2(writeSequenceFile(
                 path, QStringLiteral("B\u00e5nd 1"), { "#0x02 Set X:1=3", "", "#0x06 Set X:1=200" }, &error),
        qPrintable(error));
    QCOMPARE(fileBytes(path), QByteArray("B\xe5nd 1\r\n#0x02 Set X:1=3\r\n\r\n#0x06 Set X:1=200\r\n"));

    QStringList lines;
    QVERIFY(readSequenceFile(path, &lines));
    QCOMPARE(
        lines, QStringList({ QStringLiteral("B\u00e5nd 1"), "#0x02 Set X:1=3", "", "#0x06 Set X:1=200" }));

    // Even without text or commands the file holds one line end, so the line for the text is
    // there. Nothing of the longer file written before may remain.
    QVERIFY(writeSequenceFile(path, QString(), {}, &error));
    QCOMPARE(fileBytes(path), QByteArray("\r\n"));
}

// CR LF, LF and a lone CR each end a line, and CR LF counts once. In the reverse order LF CR
// counts twice and leaves an empty line between. A line end at the very end adds no further line.
void TestRecords::sequenceFileRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("CR LF") << QByteArray("A\r\nB\r\n") << QStringList { "A", "B" };
    QTest::newRow("LF") << QByteArray("A\nB\n") << QStringList { "A", "B" };
    QTest::newRow("lone CR") << QByteArray("A\rB\r") << QStringList { "A", "B" };
    QTest::newRow("mixed, empty lines kept")
        << QByteArray("A\r\n\nB\r\rC") << QStringList { "A", "", "B", "", "C" };
    QTest::newRow("no final line end") << QByteArray("A\r\nB") << QStringList { "A", "B" };
    QTest::newRow("LF CR is two line ends") << QByteArray("A\n\rB") << QStringList { "A", "", "B" };
    QTest::newRow("empty file") << QByteArray() << QStringList {};
    QTest::newRow("one empty line") << QByteArray("\r\n") << QStringList { "" };
    QTest::newRow("ANSI") << QByteArray("\xe6\xf8\xe5\x80\r\n")
                          << QStringList { QStringLiteral("\u00e6\u00f8\u00e5\u20ac") };
    // A byte order mark selects the encoding and is not part of the text. Without it the bytes
    // would be read as ANSI, and C3 A5 would give two characters instead of one.
    QTest::newRow("UTF-8 mark") << QByteArray("\xEF\xBB\xBF\xC3\xA5\r\nB")
                                << QStringList { QStringLiteral("\u00e5"), "B" };
    // The length is given because the text contains zero bytes, and B stands in a literal of its
    // own so that the hex escape before it does not take it in as a digit.
    QTest::newRow("UTF-16 LE mark") << QByteArray("\xFF\xFE\xE5\x00\r\x00\n\x00"
                                                  "B\x00",
        10) << QStringList { QStringLiteral("\u00e5"), "B" };
    QTest::newRow("UTF-16 BE mark") << QByteArray("\xFE\xFF\x00\xE5\x00\r\x00\n\x00"
                                                  "B",
        10) << QStringList { QStringLiteral("\u00e5"), "B" };
}

void TestRecords::sequenceFileRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    writeBytes(pathOf("0_UserConfig.txt"), bytes);
    // The list is not empty beforehand, to show that a successful read replaces it and does not
    // append, even when the file is empty.
    QStringList read { "left over" };
    QVERIFY(readSequenceFile(pathOf("0_UserConfig.txt"), &read));
    QCOMPARE(read, lines);
}

void TestRecords::sequenceFileMissing()
{
    QStringList lines;
    QVERIFY(!readSequenceFile(pathOf("19_UserConfig.txt"), &lines));
    QVERIFY(lines.isEmpty());
}

// Exactly the bound is still a sequence file; one byte more is refused unread.
void TestRecords::sequenceFileBound()
{
    const QString path = pathOf("5_UserConfig.txt");
    // The first line takes 6 bytes and the last LF one, so MaxSequenceFileBytes - 7 filler
    // characters bring the file exactly to the bound. The second file below has one more.
    writeBytes(path, "Text\r\n" + QByteArray(MaxSequenceFileBytes - 7, '#') + "\n");
    QStringList lines;
    QString error;
    QVERIFY2(readSequenceFile(path, &lines, &error), qPrintable(error));
    QCOMPARE(lines.size(), 2);

    writeBytes(path, "Text\r\n" + QByteArray(MaxSequenceFileBytes - 6, '#') + "\n");
    // On refusal the caller's list must stay as it was, in contrast to a successful read.
    QStringList kept { "kept" };
    QVERIFY(!readSequenceFile(path, &kept, &error));
    QCOMPARE(kept, QStringList { "kept" });
    QCOMPARE(error, path + ": larger than 1048576 bytes, too large for a sequence file");
}

// A pipe or a device where a record file belongs is refused at once, never waited on.
void TestRecords::readersTakeOnlyRegularFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::newRow("named pipe") << QStringLiteral("pipe") << QStringLiteral("it is a named pipe, not a file");
    QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("it is a folder, not a file");
    // This path is used as it stands, while the two names above are replaced by paths in the
    // temporary folder. Read like a file, the device would simply appear empty, so a reader has to
    // check the kind of file to refuse it.
    QTest::newRow("character device")
        << QStringLiteral("/dev/null") << QStringLiteral("it is a character device, not a file");
}

void TestRecords::readersTakeOnlyRegularFiles()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    if (path == "pipe") {
        path = pathOf("pipe");
        // Nothing opens the writing end of this pipe, so a reader that opened it in the usual
        // blocking way would hang the test instead of failing it.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (path == "folder") {
        path = pathOf("folder");
        QVERIFY(QDir().mkpath(path));
    }
    QByteArray contents;
    QString error;
    QVERIFY(!RecordFile::read(path, SystemFileSize, &contents, &error));
    QCOMPARE(error, path + ": " + reason);
    QStringList lines;
    // The sequence reader must give the same message as RecordFile::read(), the path followed by
    // the reason.
    QVERIFY(!readSequenceFile(path, &lines, &error));
    QCOMPARE(error, path + ": " + reason);
}

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
