/*
 * Checks a seven-segment display from two sides. The table-driven test compares the text the
 * display holds with the digits it reports showing, and the picture test grabs the widget and
 * samples single pixels. Together they pin down both the choice of digits and the places where
 * they are painted.
 */
#include "client/widgets/sevensegment.h"

#include <QApplication>
#include <QImage>
#include <QTest>

#include "tests/support/widgetfixture.h"

class TestSevenSegment : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showsTheTextInItsDigits_data();
    void showsTheTextInItsDigits();
    void paintsRedSegmentsOnDarkGreyWithMarginAndSpacing();
};

void TestSevenSegment::showsTheTextInItsDigits_data()
{
    QTest::addColumn<int>("digitCount");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("one digit") << 1 << "3"
                               << "3";
    QTest::newRow("two hex digits") << 2 << "C8"
                                    << "C8";
    QTest::newRow("leading zero kept") << 2 << "0A"
                                       << "0A";
    QTest::newRow("lower-case hex") << 2 << "ab"
                                    << "AB";
    QTest::newRow("all hex letters") << 6 << "ABCDEF"
                                     << "ABCDEF";
    QTest::newRow("short text right-aligned") << 2 << "5"
                                              << " 5";
    // The display has one digit, so the front of the text is dropped: "12" shows "2", while text()
    // must still give "12".
    QTest::newRow("wider value shows its last digits") << 1 << "12"
                                                       << "2";
    QTest::newRow("empty") << 2 << ""
                           << "  ";
    // G is not a hex digit, so its cell stays blank but keeps its place: "G1" shows " 1".
    QTest::newRow("no digit stays dark") << 2 << "G1"
                                         << " 1";
}

void TestSevenSegment::showsTheTextInItsDigits()
{
    QFETCH(int, digitCount);
    QFETCH(QString, text);
    QFETCH(QString, shown);

    SevenSegmentDisplay display(digitCount);
    display.setText(text);
    QCOMPARE(display.digitCount(), digitCount);
    QCOMPARE(display.text(), text);
    QCOMPARE(display.shownDigits(), shown);
}

void TestSevenSegment::paintsRedSegmentsOnDarkGreyWithMarginAndSpacing()
{
    // Two digits in 120 x 90: a 2-pixel frame, 8 pixels of margin, then two cells 2 pixels apart.
    SevenSegmentDisplay display(2);
    display.resize(120, 90);
    display.setText(QStringLiteral("81"));
    const QImage picture = display.grab().toImage();
    picture.save(picturePath(QStringLiteral("sevensegment.png")));

    const QColor background(51, 51, 51);
    // With a frame of 2 the first cell starts at x = 10 and is (120 - 20 - 2) / 2 = 49 wide, so it
    // covers 10 to 58, the gap 59 and 60, and the second cell starts at 61.
    const int inner = display.frameWidth() + 8;
    const int cellWidth = (120 - 2 * inner - 2) / 2;
    const int middle = 90 / 2;
    QCOMPARE(picture.pixelColor(inner - 1, middle), background); // margin left
    QCOMPARE(picture.pixelColor(inner + cellWidth, 20), background); // gap between digits
    QCOMPARE(picture.pixelColor(inner + cellWidth / 2, middle), QColor(Qt::red)); // "8": middle lit
    // "1": its middle segment stays dark, its right side is lit.
    const int secondCell = inner + cellWidth + 2;
    // Compared with red only, since an unlit segment need not have the background colour.
    QVERIFY(picture.pixelColor(secondCell + cellWidth / 2, middle) != QColor(Qt::red));
    QCOMPARE(picture.pixelColor(secondCell + cellWidth - 5, middle - 15), QColor(Qt::red));
}

QTEST_MAIN(TestSevenSegment)
#include "tst_sevensegment.moc"
