#pragma once

#include "tooldialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

// "Remote setup": where the server is. The fields are not checked here; the connection reads
// them when it starts an attempt.
class TfrmTCPIP : public ToolDialog {
    Q_OBJECT

public:
    explicit TfrmTCPIP(QWidget *parent = nullptr);

    QLabel *lblIP;
    QLineEdit *leIP;
    QLabel *lblPort;
    QLineEdit *lePort;
    QPushButton *btnClose;
};
