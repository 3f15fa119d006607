/*
 * Turns a short text into seven-segment digits and paints them. Text arrives through setText,
 * directly or formatted by showValue, and is only stored there with a repaint requested. When Qt
 * delivers the paint event, shownDigits cuts or pads the text to one character per digit, and
 * paintDigit draws each character in its own cell from the bit mask that segmentsOf returns.
 */
#include "client/widgets/sevensegment.h"

#include "client/protocol/buscommands.h"
#include "client/widgets/devicepixelframe.h"

#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <array>

namespace {

const QColor Background(51, 51, 51);
const QColor LitSegment(Qt::red);
const QColor DarkSegment(75, 40, 40); // unlit segments stay faintly visible, as on the panels
// Both spacings enter sizeHint as well as paintEvent, so the preferred size keeps matching what is
// painted.
constexpr int Margin = 8;
constexpr int DigitSpacing = 2;

// Segment bits: a (top), b (upper right), c (lower right), d (bottom), e (lower left),
// f (upper left), g (middle).
enum Segment { A = 1, B = 2, C = 4, D = 8, E = 16, F = 32, G = 64 };

// A result of 0 doubles as "cannot be shown", which isShownDigit tests. B and D take their
// lower-case shapes, since as capitals they would look like 8 and 0; the top bar on 6 is what
// tells it from B.
int segmentsOf(QChar digit)
{
    switch (digit.toUpper().unicode()) {
    case '0':
        return A | B | C | D | E | F;
    case '1':
        return B | C;
    case '2':
        return A | B | D | E | G;
    case '3':
        return A | B | C | D | G;
    case '4':
        return B | C | F | G;
    case '5':
        return A | C | D | F | G;
    case '6':
        return A | C | D | E | F | G;
    case '7':
        return A | B | C;
    case '8':
        return A | B | C | D | E | F | G;
    case '9':
        return A | B | C | D | F | G;
    case 'A':
        return A | B | C | E | F | G;
    case 'B':
        return C | D | E | F | G;
    case 'C':
        return A | D | E | F;
    case 'D':
        return B | C | D | E | G;
    case 'E':
        return A | D | E | F | G;
    case 'F':
        return A | E | F | G;
    case '-':
        return G;
    default:
        return 0;
    }
}

bool isShownDigit(QChar c)
{
    return segmentsOf(c) != 0;
}

// A segment as a long hexagon from `from` to `to` (horizontal or vertical), `thickness` wide.
QPolygonF segmentShape(QPointF from, QPointF to, qreal thickness)
{
    // With a thickness of 8, half is 4 and gap is 1, so a line from x 0 to 40 has its tips at 1
    // and 39 and its full width from 5 to 35.
    const qreal half = thickness / 2;
    const qreal gap = std::max<qreal>(0.5, thickness / 8); // keeps neighbouring segments apart
    // Exact comparison of the coordinates works because paintDigit builds both ends of a
    // horizontal line from the same y value.
    if (from.y() == to.y()) {
        const qreal left = from.x() + gap, right = to.x() - gap, y = from.y();
        return QPolygonF({ { left, y }, { left + half, y - half }, { right - half, y - half }, { right, y },
            { right - half, y + half }, { left + half, y + half } });
    }
    const qreal top = from.y() + gap, bottom = to.y() - gap, x = from.x();
    return QPolygonF({ { x, top }, { x + half, top + half }, { x + half, bottom - half }, { x, bottom },
        { x - half, bottom - half }, { x - half, top + half } });
}

} // namespace

// A count below 1 becomes 1, because paintEvent divides by digitCount_.
SevenSegmentDisplay::SevenSegmentDisplay(int digitCount, QWidget *parent)
    : QFrame(parent)
    , digitCount_(std::max(1, digitCount))
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Background);
    setPalette(colours);
    // paintEvent draws only the frame and the segments, so the dark background depends on this
    // fill with the palette's Window colour.
    setAutoFillBackground(true);
}

void SevenSegmentDisplay::setText(const QString &text)
{
    // A refresh that repeats the same text causes no repaint.
    if (text == text_)
        return;
    text_ = text;
    update();
}

void SevenSegmentDisplay::showValue(std::optional<int> value, bool hexadecimal)
{
    setAccessibleDescription(value ? QString() : QStringLiteral("unknown: the panel has not answered"));
    // Two digits give "--"; segmentsOf knows the dash, so shownDigits keeps it and only the middle
    // segments light up.
    if (!value)
        return setText(QString(digitCount_, QLatin1Char('-')));
    setText(hexadecimal ? hex2(*value) : QString::number(*value));
}

QString SevenSegmentDisplay::text() const
{
    return text_;
}

int SevenSegmentDisplay::digitCount() const
{
    return digitCount_;
}

QString SevenSegmentDisplay::shownDigits() const
{
    // The result has exactly digitCount_ characters, which paintEvent relies on when it indexes
    // it. On two digits "123" becomes "23" and "5" becomes " 5".
    QString digits = text_.right(digitCount_).rightJustified(digitCount_, QLatin1Char(' '));
    for (QChar &c : digits)
        c = isShownDigit(c) ? c.toUpper() : QLatin1Char(' ');
    return digits;
}

QSize SevenSegmentDisplay::sizeHint() const
{
    // Two digits ask for 16 + 48 + 2 = 66 by 60 pixels, plus the frame on each side.
    return QSize(2 * Margin + digitCount_ * 24 + (digitCount_ - 1) * DigitSpacing + 2 * frameWidth(),
        2 * Margin + 44 + 2 * frameWidth());
}

void SevenSegmentDisplay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The sunken panel as the style draws it, but on whole device pixels at a fractional scale,
    // where the style's lines can fall outside the widget and vanish.
    if (paintsAtFractionalScale(&painter))
        drawFrameOnDevicePixels(
            &painter, rect(), lineWidth(), palette().dark().color(), palette().light().color());
    else
        drawFrame(&painter);

    const QRectF area = QRectF(contentsRect()).adjusted(Margin, Margin, -Margin, -Margin);
    // The gaps between digits come off first: 66 pixels for two digits leave cells of (66 - 2) / 2
    // = 32. A widget too small for its margins shows just the frame.
    const qreal cellWidth = (area.width() - DigitSpacing * (digitCount_ - 1)) / digitCount_;
    if (cellWidth <= 0 || area.height() <= 0)
        return;

    painter.setRenderHint(QPainter::Antialiasing);
    // Without a pen the polygons are filled only; an outline would eat into the gaps between
    // segments.
    painter.setPen(Qt::NoPen);
    const QString digits = shownDigits();
    for (int i = 0; i < digitCount_; ++i) {
        const QRectF cell(area.left() + i * (cellWidth + DigitSpacing), area.top(), cellWidth, area.height());
        paintDigit(painter, cell, digits.at(i));
    }
}

void SevenSegmentDisplay::paintDigit(QPainter &painter, const QRectF &cell, QChar digit) const
{
    // The tighter of width and height sets the thickness, but never below 2. A 24 by 44 cell gives
    // min(4.8, 4.84) = 4.8. The centre lines are then inset by half of that, so the segments stay
    // inside their cell.
    const qreal thickness = std::max<qreal>(2, std::min(cell.width() * 0.2, cell.height() * 0.11));
    const qreal half = thickness / 2;
    const qreal left = cell.left() + half, right = cell.right() - half;
    const qreal top = cell.top() + half, middle = cell.center().y(), bottom = cell.bottom() - half;

    struct Line {
        Segment segment;
        QPointF from, to;
    };
    const std::array<Line, 7> lines { {
        { A, { left, top }, { right, top } },
        { B, { right, top }, { right, middle } },
        { C, { right, middle }, { right, bottom } },
        { D, { left, bottom }, { right, bottom } },
        { E, { left, middle }, { left, bottom } },
        { F, { left, top }, { left, middle } },
        { G, { left, middle }, { right, middle } },
    } };
    const int lit = segmentsOf(digit);
    for (const Line &line : lines) {
        // All seven segments are drawn for every character, so a blank digit appears as seven dark
        // ones.
        painter.setBrush((lit & line.segment) ? LitSegment : DarkSegment);
        painter.drawPolygon(segmentShape(line.from, line.to, thickness));
    }
}
