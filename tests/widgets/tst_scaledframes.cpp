#include "client/widgets/panelviews.h"
#include "client/widgets/sevensegment.h"
#include "client/widgets/statusoverview.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScrollArea>
#include <QTest>
#include <QtMath>

#include "tests/support/findcontrol.h"
#include "tests/support/widgetfixture.h"

// The client area at the scale CTest gives (QT_SCALE_FACTOR 1, 1.5 and 2, one run each): every
// frame shows all four of its lines, each on whole device pixels. At 1.5 a widget at an odd
// logical position starts half-way through a device pixel, where a style's one-pixel line can
// land outside the widget and vanish.
class TestScaledFrames : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void framesShowEveryLine();
};

namespace {

// The device pixels of a child's rectangle in a picture of `top`, rounded as the child's clip is.
QRect deviceRectOf(const QWidget *child, const QWidget *top, qreal scale)
{
    const QRectF exact(QRectF(child->mapTo(top, QPoint(0, 0)), QSizeF(child->size())));
    return QRect(qRound(exact.x() * scale), qRound(exact.y() * scale), qRound(exact.width() * scale),
        qRound(exact.height() * scale));
}

// A line of pixels from `from` in steps of `step`, `count` long.
QList<QRgb> pixelLine(const QImage &picture, QPoint from, QPoint step, int count)
{
    QList<QRgb> line;
    for (int i = 0; i < count; ++i)
        line.append(picture.pixel(from + i * step));
    return line;
}

// Why the frame's line along one edge is missing or broken; empty when it is whole: one of the
// outermost device-pixel lines inside the edge (a style may draw its line one pixel in) is all one
// colour, and differs from the line just outside the frame all along.
QString edgeFault(const QImage &picture, const QRect &frame, const QString &edge, int depths)
{
    // The corners are left out: the lines of two edges meet there.
    const int inset = 4;
    QPoint start, step, inward;
    int count = 0;
    if (edge == QLatin1String("left") || edge == QLatin1String("right")) {
        const bool left = edge == QLatin1String("left");
        start = QPoint(left ? frame.left() : frame.right(), frame.top() + inset);
        step = QPoint(0, 1);
        inward = QPoint(left ? 1 : -1, 0);
        count = frame.height() - 2 * inset;
    } else {
        const bool top = edge == QLatin1String("top");
        start = QPoint(frame.left() + inset, top ? frame.top() : frame.bottom());
        step = QPoint(1, 0);
        inward = QPoint(0, top ? 1 : -1);
        count = frame.width() - 2 * inset;
    }
    const QList<QRgb> outside = pixelLine(picture, start - inward, step, count);
    QString fault;
    for (int depth = 0; depth < depths; ++depth) {
        const QList<QRgb> inside = pixelLine(picture, start + depth * inward, step, count);
        int i = 0;
        while (i < count && inside.at(i) == inside.first() && inside.at(i) != outside.at(i))
            ++i;
        if (i == count)
            return {};
        if (fault.isEmpty())
            fault = QStringLiteral("no whole %1 line: %2 pixels along, %3 inside and %4 outside")
                        .arg(edge)
                        .arg(i)
                        .arg(QColor(inside.at(i)).name(), QColor(outside.at(i)).name());
    }
    return fault;
}

} // namespace

void TestScaledFrames::framesShowEveryLine()
{
    WidgetFixture f;
    f.setPanel(2, Zel15, 3);
    f.setPanel(3, Zel18, 8);
    f.setPanel(6, Zel11, 200, 1);
    f.state->AntallTunere = 1;
    f.state->TunerArray[0].Adresse = 6;
    f.listPanels();
    f.views.VisPanel(6);
    f.views.OppdaterPanel(6);
    f.overview.StatusScroll();
    f.clientArea.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.clientArea));

    const qreal scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble();
    const QPixmap grabbed = f.clientArea.grab();
    QCOMPARE(grabbed.devicePixelRatio(), scale);
    const QImage picture = grabbed.toImage();
    QVERIFY(picture.save(picturePath(QStringLiteral("scaledframes-%1.png").arg(scale))));

    const QList<const QWidget *> frames { f.overview.scrollStatus,
        control<SevenSegmentDisplay>(&f.views, "ssZel11") };
    for (const QWidget *frame : frames) {
        QVERIFY2(frame->isVisible(), qPrintable(frame->objectName()));
        const QRect device = deviceRectOf(frame, &f.clientArea, scale);
        for (const QString edge : { "left", "top", "right", "bottom" }) {
            const QString fault = edgeFault(picture, device, edge, qCeil(scale));
            QVERIFY2(fault.isEmpty(),
                qPrintable(QStringLiteral("%1 at %2, device pixels %3,%4 %5x%6: %7")
                               .arg(frame->objectName())
                               .arg(scale)
                               .arg(device.x())
                               .arg(device.y())
                               .arg(device.width())
                               .arg(device.height())
                               .arg(fault)));
        }
    }
}

QTEST_MAIN(TestScaledFrames)
#include "tst_scaledframes.moc"
