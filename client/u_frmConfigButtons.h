#pragma once

#include "tooldialog.h"

class QComboBox;
class QGroupBox;
class QPushButton;

// The user configuration editor, opened modally from "Add user configuration". Its editing
// controls are added with the user configuration work; the address list exists already because
// the main window empties it whenever it is shown.
class TfrmConfigButtons : public ToolDialog {
    Q_OBJECT

public:
    explicit TfrmConfigButtons(QWidget *parent = nullptr);

    QGroupBox *GroupBox2;
    QComboBox *cbAddress;
    QPushButton *btnClose;
};
