/*
 * Holds the server address and port as two text fields, filled with the bridge defaults until
 * setServerAddress replaces them. Both accessors pass the text through unconverted, so an empty or
 * non-numeric port reaches the caller as typed.
 */
#include "client/u_frmTCPIP.h"

#include "client/core/bridgedefaults.h"
#include "client/uisupport/controlmakers.h"

#include <QLineEdit>

TfrmTCPIP::TfrmTCPIP(QWidget *parent)
    : ToolDialog(
        QStringLiteral("frmTCPIP"), QStringLiteral("Configuring TCPIP connection"), { 203, 75 }, parent)
{
    leIP = makeLabelledEdit(
        this, QStringLiteral("leIP"), QStringLiteral("IP-address"), { 8, 15, 97, 21 }, &lblIP);
    leIP->setText(QString::fromLatin1(BridgeDefaults::Host));
    lePort = makeLabelledEdit(
        this, QStringLiteral("lePort"), QStringLiteral("Port"), { 116, 15, 49, 21 }, &lblPort);
    // The field holds text, so the numeric default is converted.
    lePort->setText(QString::number(BridgeDefaults::Port));

    btnClose = addCloseButton({ 120, 42, 75, 25 });
}

ServerAddress TfrmTCPIP::serverAddress() const
{
    return { leIP->text(), lePort->text() };
}

void TfrmTCPIP::setServerAddress(const ServerAddress &server)
{
    leIP->setText(server.address);
    lePort->setText(server.port);
}
