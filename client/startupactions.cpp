#include "client/startupactions.h"

#include "client/u_frmMain.h"
#include "client/u_frmTCPIP.h"
#include "common/logescape.h"

#include <QTimer>

#include <cstdio>

StartupActions::StartupActions(TfrmMain &main, const StartupOptions &options, QObject *parent)
    : QObject(parent)
    , main_(main)
    , options_(options)
{
}

void StartupActions::start()
{
    CommandChannel &channel = main_.channel();
    main_.session().setScanWhenConnected(options_.scan);
    if (!options_.screenshot.isEmpty()) {
        connect(&main_.session(), &ClientSession::scanStarted, this, [this] { scanStarted_ = true; });
        connect(&main_.session(), &ClientSession::scanFinished, this, &StartupActions::scanFinished);
        connect(&channel, &CommandChannel::connectionFailed, this, &StartupActions::connectionFailed);
    }
    if (options_.connect)
        QTimer::singleShot(0, &main_, &TfrmMain::btnConn_DisConnClick);
}

void StartupActions::scanFinished(bool completed)
{
    if (!completed) {
        // A failure the window said while still connected has gone to standard error already.
        if (!main_.channel().canAnswer())
            std::fprintf(
                stderr, "ZelControlClient: the scan failed: %s\n", qPrintable(main_.session().scanFailure()));
        succeeded_ = false;
    }
    saveScreenshotAndLeave();
}

// Whatever refused the attempt (an address or port from the INI file that cannot be used, or no
// server answering), nobody is there to try again: say why and leave.
void StartupActions::connectionFailed()
{
    if (scanStarted_)
        return;
    const ServerAddress server = main_.frmTCPIP->serverAddress();
    std::fprintf(stderr, "ZelControlClient: cannot connect to the server at address \"%s\" port \"%s\": %s\n",
        qPrintable(escapedForLog(server.address)), qPrintable(escapedForLog(server.port)),
        qPrintable(escapedForLog(main_.channel().failureDetail())));
    succeeded_ = false;
    QTimer::singleShot(0, this, &StartupActions::saveScreenshotAndLeave);
}

void StartupActions::saveScreenshotAndLeave()
{
    if (left_)
        return;
    left_ = true;
    if (!main_.grab().save(options_.screenshot)) {
        std::fprintf(stderr, "ZelControlClient: cannot save the picture \"%s\"\n",
            qPrintable(escapedForLog(options_.screenshot)));
        succeeded_ = false;
    }
    main_.close();
}
