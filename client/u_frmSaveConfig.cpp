#include "u_frmSaveConfig.h"

#include "windowplacement.h"

#include <QPushButton>

TfrmSaveConfig::TfrmSaveConfig(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmSaveConfig"));
    setWindowTitle(QStringLiteral("Saving configuration"));
    setFixedSize(423, 380);

    btnClose = new QPushButton(QStringLiteral("Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setGeometry(340, 347, 75, 25);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmSaveConfig::showEvent(QShowEvent *event)
{
    centreOverParentWindow(this);
    QDialog::showEvent(event);
}
