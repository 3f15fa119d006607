#include "client/widgets/panelbuttons.h"

#include "client/uisupport/controlmakers.h"

#include <QButtonGroup>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

PanelButton::PanelButton(QWidget *parent)
    : QToolButton(parent)
{
    setCheckable(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setFocusPolicy(Qt::TabFocus);
}

void PanelButton::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        moveFocusAlongGroup(-1);
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        moveFocusAlongGroup(1);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!event->isAutoRepeat())
            click();
        break;
    default:
        QToolButton::keyPressEvent(event); // Space: commands when it is let go
        return;
    }
    event->accept();
}

// The button base would click the next button of an exclusive group as the focus moves there.
void PanelButton::moveFocusAlongGroup(int step)
{
    if (!group())
        return;
    const QList<QAbstractButton *> buttons = group()->buttons();
    const qsizetype next = buttons.indexOf(this) + step;
    if (next >= 0 && next < buttons.size())
        buttons[next]->setFocus(step < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason);
}

// The button base takes every unchecked button of its group out of the Tab order when one gets
// the focus; each panel button is a control of its own and stays in it.
void PanelButton::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event); // NOLINT(bugprone-parent-virtual-call)
}

void PanelButton::paintEvent(QPaintEvent *event)
{
    QToolButton::paintEvent(event);
    if (!hasFocus())
        return;
    // The picture fills the button, so the style's own focus mark would not show.
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2, Qt::DashLine));
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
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

void setSpokenName(QAbstractButton *button, const QString &name)
{
    const auto speak = [button, name](bool selected) {
        button->setAccessibleName(selected ? name + QStringLiteral(", selected") : name);
    };
    speak(button->isChecked());
    QObject::connect(button, &QAbstractButton::toggled, button, speak);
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
