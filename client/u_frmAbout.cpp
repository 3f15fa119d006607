/*
 * Shows the program's purpose above a picture that is painted in code, so no image file has to be
 * loaded. The constructor asks drawPicture for a pixmap of the image label's own size, which
 * therefore needs no scaling. drawPicture paints the background and rails first and then calls
 * drawPanel for each front, as later shapes cover earlier ones.
 */
#include "client/u_frmAbout.h"

#include "client/uisupport/clientfont.h"
#include "client/uisupport/controlmakers.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace {

const QColor RackColour(40, 44, 52);
const QColor PanelColour(196, 200, 206);
const QColor DisplayColour(51, 51, 51);
const QColor SegmentColour(Qt::red);

// One panel front: a name plate, a small display and a row of buttons, one of them lit.
void drawPanel(QPainter &painter, const QRectF &front, const QString &model, int buttons, int lit)
{
    painter.setPen(QPen(Qt::black, 1.5));
    painter.setBrush(PanelColour);
    painter.drawRoundedRect(front, 6, 6);

    const QRectF display(front.left() + 12, front.top() + 12, 70, front.height() - 24);
    painter.setBrush(DisplayColour);
    painter.drawRect(display);
    painter.setPen(SegmentColour);
    QFont digitFont(QStringLiteral("Monospace"));
    // The digit follows the display's height: a front 100 high has a display 76 high and a digit
    // of 53 pixels.
    digitFont.setPixelSize(int(display.height() * 0.7));
    digitFont.setBold(true);
    painter.setFont(digitFont);
    painter.drawText(display, Qt::AlignCenter, QString::number(lit));

    painter.setFont(clientFont(ComicSans, 15, true));
    painter.setPen(Qt::black);
    painter.drawText(QRectF(display.right() + 12, front.top() + 6, 200, 22), Qt::AlignLeft | Qt::AlignVCenter,
        QStringLiteral("Zelmora ") + model);

    const qreal size = 30;
    // Buttons stand 35 apart, starting 12 right of the display. With the front at 28 the display
    // ends at 110, so button 1 starts at 122 and button 3 at 192.
    for (int n = 1; n <= buttons; ++n) {
        const QRectF button(
            display.right() + 12 + (n - 1) * (size + 5), front.bottom() - size - 10, size, size);
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(n == lit ? QColor(230, 60, 40) : QColor(120, 126, 136));
        painter.drawRoundedRect(button, 4, 4);
    }
}

} // namespace

TfrmAbout::TfrmAbout(QWidget *parent)
    : ToolDialog(QStringLiteral("frmAbout"), QStringLiteral("About......."), { 505, 514 }, parent)
{
    Label1 = makeLabel(
        this, QStringLiteral("Label1"), QStringLiteral("Control program for Zelmora panels"), { 24, 2 });
    Label1->setFont(clientFont(QStringLiteral("Comic Sans MS"), 21, true));
    // Must follow setFont, because the size is worked out from the font in use.
    Label1->adjustSize();

    Image1 = makeLabel(this, QStringLiteral("Image1"), QString(), QRect(24, 32, 450, 437));
    Image1->setPixmap(drawPicture(Image1->size()));

    btnClose = addCloseButton({ 422, 481, 75, 25 });
}

QPixmap TfrmAbout::drawPicture(QSize size)
{
    QPixmap picture(size);
    picture.fill(RackColour);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);

    // Rack rails with their screw holes.
    painter.setBrush(QColor(90, 96, 108));
    painter.setPen(Qt::NoPen);
    painter.drawRect(QRectF(0, 0, 18, size.height()));
    painter.drawRect(QRectF(size.width() - 18, 0, 18, size.height()));
    // The holes take the background's colour, so the rails look pierced. At a height of 437 they
    // run from y = 20 to y = 420, eleven on each rail.
    painter.setBrush(RackColour);
    for (int y = 20; y < size.height(); y += 40) {
        painter.drawEllipse(QPointF(9, y), 4, 4);
        painter.drawEllipse(QPointF(size.width() - 9, y), 4, 4);
    }

    // Leaves 10 between rail and front on both sides (18 + 10 = 28). The vertical places are
    // fixed, so the picture must be at least 390 high to hold the last front.
    const qreal left = 28;
    const qreal width = size.width() - 56;
    const qreal height = 100;
    drawPanel(painter, QRectF(left, 30, width, height), QStringLiteral("Zel15"), 8, 3);
    drawPanel(painter, QRectF(left, 160, width, height), QStringLiteral("Zel18"), 8, 6);
    drawPanel(painter, QRectF(left, 290, width, height), QStringLiteral("Zel11"), 4, 2);
    return picture;
}
