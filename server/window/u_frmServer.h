#pragma once

#include "server/serveroptions.h"
#include "server/serversettings.h"

#include <QStringList>
#include <QTimer>
#include <QWidget>

class QComboBox;
class QHostInfo;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class RelayServer;

// The server window: start and stop, the serial port picker, "Test for system" and the log. The
// relaying itself is done by RelayServer; the handlers here only pass the operator's choices on.
class TfrmMain : public QWidget {
    Q_OBJECT

public:
    static constexpr int MaxLogLines = 10000;

    explicit TfrmMain(const ServerOptions &options = {}, QWidget *parent = nullptr);
    ~TfrmMain() override;

    RelayServer &relay() { return *server; }

    QPushButton *Button1;
    QLabel *Label1;
    QPushButton *Button2;
    QLabel *lePortLabel;
    QLineEdit *lePort;
    QLabel *Label2;
    QComboBox *nrDeviceBox1;
    QPushButton *btnTestCom;
    QLabel *Label3;
    QLabel *Label4;
    QPushButton *Button3;
    QPlainTextEdit *Memo1;

public Q_SLOTS:
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void btnTestComClick();
    void nrDeviceBox1Change();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createControls();
    void FormCreate(const ServerOptions &options);
    void FormShow();
    void FormClose();
    void fillDeviceBox(const QString &selected);
    void useShownDevice();
    void saveSettings();
    void showHostAddress(const QHostInfo &info);
    void showIdentification(const QString &identification);
    void appendLog(const QString &entry);
    void flushLog();

    RelayServer *server;
    ServerSettings settings;
    QString runDevice; // --device: used and offered for this run only
    ServerOptions commandLine;
    bool shownOnce = false;
    QStringList pendingLog;
    QTimer logFlushTimer;
};
