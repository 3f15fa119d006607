#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// "Remote setup": where the server is. The fields are not checked here; the connection reads
// them when it starts an attempt.
class TfrmTCPIP : public QDialog {
    Q_OBJECT

public:
    explicit TfrmTCPIP(QWidget *parent = nullptr);

    QLabel *lblIP;
    QLineEdit *leIP;
    QLabel *lblPort;
    QLineEdit *lePort;
    QPushButton *btnClose;

protected:
    void showEvent(QShowEvent *event) override;
};
