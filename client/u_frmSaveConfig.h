#pragma once

#include "tooldialog.h"

class QPushButton;

// The window that saves all panel records to a system configuration file, opened modally from
// "Save all panels configuration". Its keyword fields and the save itself come with the
// system configuration work.
class TfrmSaveConfig : public ToolDialog {
    Q_OBJECT

public:
    explicit TfrmSaveConfig(QWidget *parent = nullptr);

    QPushButton *btnClose;
};
