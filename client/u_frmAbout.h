#pragma once

#include "client/tooldialog.h"

class QLabel;
class QPushButton;

// "Program info": the program's picture and purpose.
class TfrmAbout : public ToolDialog {
    Q_OBJECT

public:
    explicit TfrmAbout(QWidget *parent = nullptr);

    QLabel *Image1;
    QLabel *Label1;
    QPushButton *btnClose;

    // The picture of the box: a rack of three panels of the system, drawn at the given size.
    static QPixmap drawPicture(QSize size);
};
