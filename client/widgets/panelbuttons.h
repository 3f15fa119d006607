#pragma once

#include <QIcon>
#include <QLabel>
#include <QToolButton>

// A speed button of the panel groups: checkable, drawn with a picture of our own, and telling
// its right-button press apart (a right press never clicks it).
//
// Keys never command a panel by moving: an arrow key moves the keyboard focus along the button's
// group, Space or Enter clicks the focused button. Every button of a group stays in the Tab order
// and shows a focus frame.
class PanelButton : public QToolButton {
    Q_OBJECT

public:
    explicit PanelButton(QWidget *parent = nullptr);

Q_SIGNALS:
    void rightPressed();
    // The same press, with the mouse position inside the button.
    void rightPressedAt(QPoint position);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void moveFocusAlongGroup(int step);
};

// A label that reacts to the mouse: the number labels over the speed buttons and the product
// label. A left click emits leftClicked, a right press rightPressed.
class ClickLabel : public QLabel {
    Q_OBJECT

public:
    explicit ClickLabel(QWidget *parent = nullptr);

Q_SIGNALS:
    void leftClicked();
    void rightPressed();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// Gives the button its accessible name (for screen readers and automated tests), followed by
// ", selected" while it is down: "Router button 3, selected".
void setSpokenName(QAbstractButton *button, const QString &name);

// The picture of the speed buttons (up, disabled and down; the pressed look comes from the
// button's own sunken frame), sized for a button of the given size.
QIcon speedButtonPicture(QSize buttonSize);
