#pragma once

#include <QObject>
#include <QString>

class TfrmMain;

// What the command line asks the client to do by itself: connect at start, scan once connected
// (the session's first scan), and save a picture of the main window once the scan has ended, then
// leave.
struct StartupOptions {
    bool connect = false;
    bool scan = false;
    QString screenshot; // empty: no picture
};

class StartupActions : public QObject {
    Q_OBJECT

public:
    StartupActions(TfrmMain &main, const StartupOptions &options, QObject *parent = nullptr);

    // Call once the main window is shown.
    void start();
    // False when the picture was asked for but the road to it failed (no connection, a scan that
    // ended early, or the picture could not be written).
    bool succeeded() const { return succeeded_; }

private:
    void scanFinished(bool completed);
    void connectionFailed();
    void saveScreenshotAndLeave();

    TfrmMain &main_;
    StartupOptions options_;
    bool scanStarted_ = false;
    bool succeeded_ = true;
    bool left_ = false;
};
