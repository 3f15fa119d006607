#pragma once

#include "client/tooldialog.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class ClientSession;
struct ClientState;

// "Add user configuration": records a command sequence for a user button, names the button and
// stores both. Opened modally; each opening starts in new-entry mode.
class TfrmConfigButtons : public ToolDialog {
    Q_OBJECT

public:
    // Each opening lists the session's panels in use and starts at the panel chosen on the main
    // window.
    explicit TfrmConfigButtons(ClientSession &session, QWidget *parent = nullptr);

    bool newEntryMode() const { return ny; }

    QGroupBox *GroupBox2;
    QComboBox *cbEntries;
    QLabel *lblButtonText;
    QLineEdit *leButtonText;
    QPushButton *Button1; // "Edit this entry"
    QLabel *Label1;
    QComboBox *cbAddress;
    QLabel *Label4;
    QLabel *lblProdukt;
    QLabel *Label6;
    QLineEdit *edtPos;
    QPlainTextEdit *memCommands;
    QPushButton *btnCurrConfig;
    QPushButton *btnNewLine;
    QPushButton *btnClrKey;
    QPushButton *btnSaveCommand;
    QPushButton *btnClose;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildControls();
    void FormShow();
    void cbEntriesChange();
    void cbAddressChange();
    void Button1Click();
    void btnNewLineClick();
    void btnCurrConfigClick();
    void btnSaveCommandClick();

    // The entry a list item stands for, or -1 when nothing is chosen.
    int chosenEntry() const;
    void showPanelOf(const QString &addressText);
    void appendLines(const QStringList &lines);

    ClientSession &session_;
    ClientState &state_;
    bool ny = true; // new-entry mode
};
