#pragma once

#include <QWidget>

// The client's dialogs and tool windows open centred over the main window.
inline void centreOverParentWindow(QWidget *window)
{
    const QWidget *parent = window->parentWidget();
    if (!parent)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(parent->window()->frameGeometry().center());
    window->move(frame.topLeft());
}
