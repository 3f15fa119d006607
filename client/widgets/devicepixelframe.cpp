#include "client/widgets/devicepixelframe.h"

#include <QApplication>
#include <QColor>
#include <QFrame>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

namespace {

// The application style, except that a plain frame (a scroll area's) is drawn on whole device
// pixels at fractional scales, in the colour the common styles give it.
class DevicePixelFrameStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget) const override
    {
        if (element == PE_Frame && option && paintsAtFractionalScale(painter)) {
            const QColor line = option->palette.window().color().darker(140).lighter(108);
            drawFrameOnDevicePixels(painter, option->rect, 1, line, line);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

QStyle *devicePixelFrameStyle()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = new DevicePixelFrameStyle;
        style->setParent(qApp);
    }
    return style;
}

} // namespace

bool paintsAtFractionalScale(const QPainter *painter)
{
    const qreal scale = painter->deviceTransform().m11();
    return std::abs(scale - std::round(scale)) > 0.01;
}

void drawFrameOnDevicePixels(
    QPainter *painter, const QRect &rect, int width, const QColor &topLeft, const QColor &bottomRight)
{
    const QTransform toDevice = painter->deviceTransform();
    // Rounded as a widget's clip is: position and size each to the nearest device pixel.
    const QRectF exact = toDevice.mapRect(QRectF(rect));
    const QRect device(qRound(exact.x()), qRound(exact.y()), qRound(exact.width()), qRound(exact.height()));
    const int lineWidth = std::max(1, qRound(width * toDevice.m11()));

    painter->save();
    // From here on one unit is one device pixel, with the device's own origin.
    painter->setWorldTransform(toDevice.inverted() * painter->worldTransform());
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->fillRect(QRect(device.left(), device.top(), device.width(), lineWidth), topLeft);
    painter->fillRect(QRect(device.left(), device.top(), lineWidth, device.height()), topLeft);
    painter->fillRect(
        QRect(device.left(), device.bottom() - lineWidth + 1, device.width(), lineWidth), bottomRight);
    painter->fillRect(QRect(device.right() - lineWidth + 1, device.top() + lineWidth, lineWidth,
                          device.height() - lineWidth),
        bottomRight);
    painter->restore();
}

void drawFrameOnDevicePixels(QFrame *frame)
{
    frame->setStyle(devicePixelFrameStyle());
}
