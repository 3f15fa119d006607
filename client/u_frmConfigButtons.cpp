#include "u_frmConfigButtons.h"

#include "windowplacement.h"

#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>

TfrmConfigButtons::TfrmConfigButtons(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmConfigButtons"));
    setWindowTitle(QStringLiteral("Add user configuration"));
    setFixedSize(392, 336);

    GroupBox2 = new QGroupBox(QStringLiteral("User configuration"), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(8, 8, 377, 289);

    cbAddress = new QComboBox(GroupBox2);
    cbAddress->setObjectName(QStringLiteral("cbAddress"));
    cbAddress->setEditable(true);
    cbAddress->setGeometry(6, 97, 50, 21);

    btnClose = new QPushButton(QStringLiteral("Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setGeometry(309, 303, 75, 25);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmConfigButtons::showEvent(QShowEvent *event)
{
    centreOverParentWindow(this);
    QDialog::showEvent(event);
}
