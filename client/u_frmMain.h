#pragma once

#include "client/core/clientsession.h"
#include "client/core/clientstate.h"

#include <QMainWindow>

#include <array>
#include <memory>

class PanelViews;
class QAction;
class QFrame;
class QLabel;
class QListView;
class QMenu;
class QPushButton;
class QScrollArea;
class QTcpSocket;
class StatusOverview;
class TfrmAbout;
class TfrmConfigButtons;
class TfrmSaveConfig;
class TfrmShowArray;
class TfrmTCPIP;
class TfrmTuner;

// The operator's main window. It owns the client's session, creates every other window of the
// client once, and wires them: its handlers forward to the session, and the session's signals
// reach the panel views, the status overview, the tuner windows and the log list directly.
class TfrmMain : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int ClientWidth = 938;
    static constexpr int ClientHeight = 501;
    static constexpr int Delay = ClientSession::Delay;
    static constexpr int MaxLogEntries = CommandLog::MaxEntries; // the log drops its oldest beyond this

    // configDir moves the INI file, "cmdlog.txt" and "Configurations" (empty: the program folder).
    explicit TfrmMain(const QString &configDir = {}, QWidget *parent = nullptr);
    ~TfrmMain() override;

    ClientSession &session() { return *session_; }
    ClientState &state() { return session_->state(); }
    CommandChannel &channel() { return session_->channel(); }
    QString iniFilePath() const { return session_->iniFilePath(); }
    int replyTimeout() const { return session_->channel().replyTimeout(); }

    // Command channel
    void SendCommand(const QString &Streng);
    void btnConn_DisConnClick();
    void btnStopWaitingClick();
    void Button3Click();
    void Button9Click();

    // Bus scan
    void btnScanClick();

    // Panel commands and button captions
    void SettZel18Knapp(int n, bool router);
    void tunerStepClick(int step);
    void applyButtonCaption(bool router, int address, int n, const QString &text);

    // User buttons
    void UpdateUsrButtons();
    void btnUsrConfClick(QObject *sender);
    void delBtnClick();

    // Frame and menu
    void btnCloseClick();
    void Exit1Click();
    void Remotesetup1Click();
    void About2Click();
    void Systeminformation1Click();
    void Saveconfiguration1Click();
    void Loadconfiguration1Click();
    void Saveprogrammedfunctionkeys1Click();
    void Factorydefaults1Click();
    void Configusernamesandbuttons1Click();

    QString FileName;
    QWidget *clientArea;
    QTcpSocket *ClientSocket1; // owned by the command channel

    PanelViews *views;
    StatusOverview *overview;

    QPushButton *btnConn_DisConn;
    QPushButton *btnStopWaiting;
    QPushButton *btnScan;
    QFrame *Panel2;
    QLabel *lblCommands;
    QListView *lbRespons; // a view of the session's command log
    QPushButton *Button3; // "Clear"
    QPushButton *Button9; // "Save log"
    QScrollArea *sbKnapper;
    std::array<QPushButton *, MaxUsrBtns> btnUsrConf; // btnUsrConf0 .. btnUsrConf19, Tag = index
    QMenu *puUsrBtns;
    QAction *delBtn;
    QPushButton *btnClose; // "Exit"

    QMenu *File1;
    QAction *Loadconfiguration1;
    QAction *Saveconfiguration1;
    QAction *Loadprogrammedfunctionkeys1;
    QAction *Saveprogrammedfunctionkeys1;
    QAction *Exit1;
    QMenu *Configuration1;
    QAction *Factorydefaults1;
    QAction *Remotesetup1;
    QAction *Configusernamesandbuttons1;
    QMenu *About1;
    QAction *About2;
    QAction *Systeminformation1;

    TfrmConfigButtons *frmConfigButtons;
    TfrmSaveConfig *frmSaveConfig;
    TfrmShowArray *frmShowArray;
    TfrmAbout *frmAbout;
    TfrmTuner *frmTuner1; // tuner record 0
    TfrmTuner *frmTuner2; // tuner record 1
    TfrmTCPIP *frmTCPIP;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    void createWindows();
    void connectPanelControls();
    void connectCoreToViews();

    void buildMenu();
    void buildConnectionControls();
    void buildLogPanel();
    void buildUserButtons();
    void buildExitButton();
    void followClientAreaResize();

    void ClientSocket1Disconnect();
    void ClientSocket1Error(const QString &message);
    void showWaiting(bool waiting);

    void hideUserButtons();
    void fitUserButtonArea();
    void showUserButtonMenu(QPushButton *button, const QPoint &position);
    bool refuseBeforeFirstScan();
    int chosenPanel();
    void showFailure(const OperationOutcome &outcome);

    std::unique_ptr<ClientSession> session_;
    QPushButton *menuButton_ = nullptr; // the user button whose context menu is open
};
