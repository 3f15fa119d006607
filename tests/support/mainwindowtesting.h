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

inline QStringList logEntries(const TfrmMain &main)
{
    QStringList entries;
    for (int i = 0; i < main.lbRespons->count(); ++i)
        entries << main.lbRespons->item(i)->text();
    return entries;
}
