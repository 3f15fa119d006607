#pragma once

#include "client/tooldialog.h"

#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

// Where the bridge server is, as the operator typed it: checked when a connection is attempted.
struct ServerAddress {
    QString address;
    QString port;
};

// "Remote setup": where the server is. It hands the window a value; the fields are not checked
// here.
class TfrmTCPIP : public ToolDialog {
    Q_OBJECT

public:
    explicit TfrmTCPIP(QWidget *parent = nullptr);

    ServerAddress serverAddress() const;
    void setServerAddress(const ServerAddress &server);

    QLabel *lblIP;
    QLineEdit *leIP;
    QLabel *lblPort;
    QLineEdit *lePort;
    QPushButton *btnClose;
};
