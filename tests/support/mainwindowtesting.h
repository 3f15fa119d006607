#pragma once

#include "client/u_frmMain.h"
#include "client/u_frmTCPIP.h"
#include "tests/support/fakebridgeserver.h"

#include <QLineEdit>
#include <QListWidget>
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

inline QStringList logEntries(const TfrmMain &main)
{
    QStringList entries;
    for (int i = 0; i < main.lbRespons->count(); ++i)
        entries << main.lbRespons->item(i)->text();
    return entries;
}
