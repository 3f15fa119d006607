#pragma once

#include "client/tooldialog.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
struct ClientState;

// "Add user configuration": records a command sequence for a user button, names the button and
// stores both. Opened modally; each opening starts in new-entry mode.
class TfrmConfigButtons : public ToolDialog {
    Q_OBJECT

public:
    explicit TfrmConfigButtons(ClientState &state, QWidget *parent = nullptr);

    // The main window's address selector, whose items and choice each opening copies.
    void setAddressSelector(const QComboBox *selector) { mainSelector_ = selector; }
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

    ClientState &state_;
    const QComboBox *mainSelector_ = nullptr;
    bool ny = true; // new-entry mode
};
