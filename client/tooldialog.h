#pragma once

#include <QDialog>

class QPushButton;

// A window of the client that opens over the main window: a small title bar with a close box, a
// fixed client area and the window face, centred over the main window each time it is shown.
class ToolDialog : public QDialog {
    Q_OBJECT

public:
    ToolDialog(const QString &name, const QString &caption, QSize clientArea, QWidget *parent);

protected:
    // The "Close" button that every one of these windows has.
    QPushButton *addCloseButton(const QRect &place);

    void showEvent(QShowEvent *event) override;
};
