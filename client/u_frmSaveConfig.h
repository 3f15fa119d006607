#pragma once

#include "client/records/systemrecord.h"

#include "client/tooldialog.h"

#include <QDateTime>

#include <functional>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
struct ClientState;

// "Saving configuration": lists the panels about to be saved, warns about reusing the file on
// changed hardware, and writes all 128 panel records with the keywords to a file of the
// operator's choice. Opened modally from "Save all panels configuration".
class TfrmSaveConfig : public ToolDialog {
    Q_OBJECT

public:
    explicit TfrmSaveConfig(ClientState &state, QWidget *parent = nullptr);

    // For tests: the moment the proposed file name is made from.
    void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

    static const QString WarningText;
    static const QString FileFilter;

    QGroupBox *GroupBox1;
    QComboBox *cbFKey;
    QLabel *lblUserConfigName;
    QLineEdit *leUserConfigName;
    QPushButton *btnSaveFKeys;
    QGroupBox *GroupBox3;
    QLabel *lblComment;
    QLineEdit *leComment;
    QGroupBox *GroupBox2;
    QPlainTextEdit *memArray;
    QPushButton *btnSave;
    QLabel *Label4;
    QLabel *Label5;
    QPushButton *btnClose;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildFunctionKeyGroup();
    void buildSystemGroup();
    void FormShow();
    void btnSaveFKeysClick();
    void btnSaveClick();

    ClientState &state_;
    std::function<QDateTime()> clock_ = [] { return QDateTime::currentDateTime(); };
};
