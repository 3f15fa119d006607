#pragma once

#include "client/u_frmMain.h"
#include "client/u_frmTCPIP.h"
#include "tests/support/fakebridgeserver.h"

#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStringList>
#include <QTest>

// What the main-window tests do alike: connect the window to the fake bridge as the operator does,
// and read its log list.

// The fake bridge's port typed into "Remote setup", "Connect the Server" clicked, and the greeting
// waited for.
inline bool connectWindowTo(TfrmMain &main, FakeBridgeServer &server)
{
    main.frmTCPIP->lePort->setText(QString::number(server.port()));
    QTest::mouseClick(main.btnConn_DisConn, Qt::LeftButton);
    return QTest::qWaitFor([&] { return server.hasClient() && main.channel().StrengMottatt; });
}

// The window's INI file when it keeps its files in `folder` (--config-dir).
inline QString clientIniPath(const QString &folder)
{
    return ClientSettings::pathIn(::clientFolder(folder));
}

// A button's text as the window shows it: without its mnemonic marker ("&&" shows one "&").
inline QString shownText(const QAbstractButton *button)
{
    const QString text = button->text();
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        shown += text[i];
    }
    return shown;
}

// The log as its list shows it.
inline QStringList logEntries(const TfrmMain &main)
{
    QStringList entries;
    const QAbstractItemModel *log = main.lbRespons->model();
    for (int row = 0; row < log->rowCount(); ++row)
        entries << log->index(row, 0).data().toString();
    return entries;
}

// Waits until the session has no operation running or queued: what a click started has ended.
inline bool settled(TfrmMain &main, int timeoutMs = 60000)
{
    return QTest::qWaitFor([&main] { return main.session().isIdle(); }, timeoutMs);
}

// A click on a control, then the wait for what it started on the bus to end.
inline void clickAndSettle(TfrmMain &main, QWidget *control)
{
    QTest::mouseClick(control, Qt::LeftButton);
    (void)settled(main);
}
