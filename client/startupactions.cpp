#include "startupactions.h"

#include "u_frmMain.h"

#include <QTcpSocket>

StartupActions::StartupActions(TfrmMain &main, const StartupOptions &options, QObject *parent)
    : QObject(parent)
    , main_(main)
    , options_(options)
{
    greetingTimeout_.setSingleShot(true);
    connect(&greetingTimeout_, &QTimer::timeout, this, &StartupActions::startScan);
}

void StartupActions::start()
{
    if (options_.scan) {
        connect(main_.ClientSocket1, &QTcpSocket::connected, this, &StartupActions::connectionEstablished);
        connect(&main_, &TfrmMain::chunkReceived, this, &StartupActions::chunkArrived);
    }
    if (!options_.screenshot.isEmpty()) {
        connect(&main_, &TfrmMain::scanFinished, this, &StartupActions::scanFinished);
        connect(main_.ClientSocket1, &QTcpSocket::errorOccurred, this, &StartupActions::connectionFailed);
    }
    if (options_.connect)
        QTimer::singleShot(0, &main_, &TfrmMain::btnConn_DisConnClick);
}

// A scan sent before the greeting would take the greeting for its answer: wait for it.
void StartupActions::connectionEstablished()
{
    if (scanStarted_)
        return;
    awaitingGreeting_ = true;
    greetingTimeout_.start(main_.replyTimeout() > 0 ? main_.replyTimeout() : 5000);
}

void StartupActions::chunkArrived()
{
    if (!awaitingGreeting_)
        return;
    // Not from inside the receive handler: the scan waits for replies of its own.
    QTimer::singleShot(0, this, &StartupActions::startScan);
}

void StartupActions::startScan()
{
    if (scanStarted_)
        return;
    scanStarted_ = true;
    awaitingGreeting_ = false;
    greetingTimeout_.stop();
    main_.btnScanClick();
}

void StartupActions::scanFinished()
{
    saveScreenshotAndLeave();
}

void StartupActions::connectionFailed(QAbstractSocket::SocketError error)
{
    if (scanStarted_ || error == QAbstractSocket::RemoteHostClosedError)
        return;
    succeeded_ = false;
    QTimer::singleShot(0, this, &StartupActions::saveScreenshotAndLeave);
}

void StartupActions::saveScreenshotAndLeave()
{
    if (left_)
        return;
    left_ = true;
    if (!main_.grab().save(options_.screenshot))
        succeeded_ = false;
    main_.close();
}
