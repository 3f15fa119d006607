#pragma once

#include "client/records/systemrecord.h"

#include "client/tooldialog.h"

class QPlainTextEdit;
class QPushButton;

// "System information": every panel in use as plain text that the operator can copy.
class TfrmShowArray : public ToolDialog {
    Q_OBJECT

public:
    TfrmShowArray(const TSystemArray &records, QWidget *parent = nullptr);

    // The report of the records in use from address 1, five lines each, then one empty line.
    static QString statusReport(const TSystemArray &records);

    QPlainTextEdit *memArray;
    QPushButton *btnToclpbrd;
    QPushButton *btnClose;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormShow();
    void btnToclpbrdClick();

    const TSystemArray &records_;
};
