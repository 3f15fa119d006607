#pragma once

#include "clientstate.h"

#include <QAbstractSocket>
#include <QMainWindow>

#include <array>
#include <memory>

class PanelViews;
class QAction;
class QFrame;
class QLabel;
class QListWidget;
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
class TfrmTuner1;
class TfrmTuner2;

// The operator's main window. It owns the client's state and the connection to the bridge
// server, creates every other window of the client once, runs the bus scan and hands replies
// to the panel views and the status overview.
class TfrmMain : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int ClientWidth = 938;
    static constexpr int ClientHeight = 501;
    static constexpr int Delay = 100; // ms after each status query and each replayed line

    // configDir moves the INI file, "cmdlog.txt" and "Configurations" (empty: the program folder).
    explicit TfrmMain(const QString &configDir = {}, QWidget *parent = nullptr);
    ~TfrmMain() override;

    ClientState &state() { return *state_; }
    QString iniFilePath() const;
    int replyTimeout() const { return replyTimeout_; }

    // Command channel
    void SendCommand(const QString &Streng);
    void btnConn_DisConnClick();
    void btnStopWaitingClick();
    void Button3Click();
    void Button9Click();
    // Runs the window's events until a chunk arrives, "Stop waiting!" is pressed, the connection
    // ends, the reply timeout passes or the window closes. Sleeps while nothing happens.
    void WaitForReply();

    // Bus scan
    void btnScanClick();
    void GetNames(const QString &S);
    void GetStatus(const QString &s);
    void OppdaterStatus();
    void RensSkjerm();
    void OppdaterTuner1();
    void OppdaterTuner2();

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
    QTcpSocket *ClientSocket1;

    PanelViews *views;
    StatusOverview *overview;

    QPushButton *btnConn_DisConn;
    QPushButton *btnStopWaiting;
    QPushButton *btnScan;
    QFrame *Panel2;
    QLabel *lblCommands;
    QListWidget *lbRespons;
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
    TfrmTuner1 *frmTuner1;
    TfrmTuner2 *frmTuner2;
    TfrmTCPIP *frmTCPIP;

Q_SIGNALS:
    // Every chunk from the server, after the receive handler has dealt with it.
    void chunkReceived();
    // The end of every scan, with the views built.
    void scanFinished();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    void createWindows();

    void buildMenu();
    void buildConnectionControls();
    void buildLogPanel();
    void buildUserButtons();
    void buildExitButton();
    void followClientAreaResize();

    void ClientSocket1Read();
    void ClientSocket1Disconnect();
    void ClientSocket1Error(QAbstractSocket::SocketError error);
    void reportConnectionFailure();
    void closeConnection();
    bool connectionCanAnswer() const;

    void addLogEntry(const QString &entry);
    void pause(int milliseconds);
    void showFirstPanel();
    void hideAllPanelGroups();
    void hideUserButtons();
    void fitUserButtonArea();
    void showUserButtonMenu(QPushButton *button, const QPoint &position);
    bool refuseBeforeFirstScan();

    std::unique_ptr<ClientState> state_;
    QString configDir_;
    int replyTimeout_;
    bool closing_ = false;
    QPushButton *menuButton_ = nullptr; // the user button whose context menu is open
};
