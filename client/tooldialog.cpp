/*
 * Gives the client's tool windows their common name, title, font and fixed size, and places each
 * over its parent's window when it is shown.
 */
#include "client/tooldialog.h"

#include "client/uisupport/clientfont.h"

#include <QPushButton>

ToolDialog::ToolDialog(const QString &name, const QString &caption, QSize clientArea, QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(name);
    setWindowTitle(caption);
    setFont(windowFont()); // a window does not take its parent's font by itself
    setFixedSize(clientArea);
}

QPushButton *ToolDialog::addCloseButton(const QRect &place)
{
    auto *button = new QPushButton(QStringLiteral("Close"), this);
    button->setObjectName(QStringLiteral("btnClose"));
    button->setGeometry(place);
    // Ends a modal exec() with Rejected, so a caller can tell it from accept().
    connect(button, &QPushButton::clicked, this, &QDialog::reject);
    return button;
}

void ToolDialog::showEvent(QShowEvent *event)
{
    // The parent may itself be a child widget, so its top-level window supplies the centre;
    // without a parent the position is left alone.
    if (const QWidget *parent = parentWidget()) {
        QRect frame = frameGeometry();
        frame.moveCenter(parent->window()->frameGeometry().center());
        move(frame.topLeft());
    }
    QDialog::showEvent(event);
}
