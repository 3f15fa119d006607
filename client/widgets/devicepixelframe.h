#pragma once

class QColor;
class QFrame;
class QPainter;
class QRect;

// Frames at fractional scales (QT_SCALE_FACTOR=1.5): a widget at logical x = 603 starts at device
// pixel 904.5, its clip at the rounded 905, and a one-pixel line drawn at its left edge falls on
// pixel 904, outside the clip: the line disappears. These helpers draw frame lines on whole device
// pixels inside the device rectangle the widget's clip covers, each line round(width × scale)
// device pixels wide (at least one). At whole scales the styles' own drawing is left as it is.

// Draws `rect` (in the painter's logical coordinates) as a frame `width` logical pixels wide: the
// top and left lines in `topLeft`, the bottom and right lines in `bottomRight`.
void drawFrameOnDevicePixels(
    QPainter *painter, const QRect &rect, int width, const QColor &topLeft, const QColor &bottomRight);

// True when the painter paints at a fractional scale, where frame lines need the helper above.
bool paintsAtFractionalScale(const QPainter *painter);

// Gives the frame of `frame` (a scroll area, say) to a style that draws its plain frame through
// drawFrameOnDevicePixels. Only the frame itself changes: its children keep their style.
void drawFrameOnDevicePixels(QFrame *frame);
