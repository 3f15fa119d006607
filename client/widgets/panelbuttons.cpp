#include "panelbuttons.h"

#include "controlmakers.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

PanelButton::PanelButton(QWidget *parent)
    : QToolButton(parent)
{
    setCheckable(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void PanelButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        event->accept();
        Q_EMIT rightPressed();
        Q_EMIT rightPressedAt(event->position().toPoint());
        return;
    }
    QToolButton::mousePressEvent(event);
}

ClickLabel::ClickLabel(QWidget *parent)
    : QLabel(parent)
{
    keepPlainText(this);
}

void ClickLabel::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() == Qt::RightButton)
        Q_EMIT rightPressed();
}

void ClickLabel::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT leftClicked();
}

namespace {

enum class Look { Up, Down, Disabled };

// A plain face with a lamp along the bottom edge that is lit while the button is down.
QPixmap paintSpeedButton(QSize size, Look look)
{
    QPixmap picture(size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);

    const QColor face = look == Look::Down ? QColor(200, 200, 200) : QColor(225, 225, 225);
    painter.setPen(QColor(150, 150, 150));
    painter.setBrush(face);
    painter.drawRoundedRect(QRectF(picture.rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);

    QColor lamp = QColor(90, 30, 30);
    if (look == Look::Down)
        lamp = QColor(255, 40, 40);
    else if (look == Look::Disabled)
        lamp = QColor(160, 160, 160);
    const QRectF lampArea(size.width() * 0.2, size.height() - 9, size.width() * 0.6, 5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(lamp);
    painter.drawRoundedRect(lampArea, 2, 2);
    return picture;
}

} // namespace

QIcon speedButtonPicture(QSize buttonSize)
{
    const QSize size = buttonSize - QSize(6, 6);
    QIcon icon;
    icon.addPixmap(paintSpeedButton(size, Look::Up), QIcon::Normal, QIcon::Off);
    icon.addPixmap(paintSpeedButton(size, Look::Down), QIcon::Normal, QIcon::On);
    icon.addPixmap(paintSpeedButton(size, Look::Disabled), QIcon::Disabled, QIcon::Off);
    icon.addPixmap(paintSpeedButton(size, Look::Disabled), QIcon::Disabled, QIcon::On);
    return icon;
}
