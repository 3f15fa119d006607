#include "u_frmConfigButtons.h"

#include <QComboBox>
#include <QGroupBox>

TfrmConfigButtons::TfrmConfigButtons(QWidget *parent)
    : ToolDialog(
        QStringLiteral("frmConfigButtons"), QStringLiteral("Add user configuration"), { 392, 336 }, parent)
{

    GroupBox2 = new QGroupBox(QStringLiteral("User configuration"), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(8, 8, 377, 289);

    cbAddress = new QComboBox(GroupBox2);
    cbAddress->setObjectName(QStringLiteral("cbAddress"));
    cbAddress->setEditable(true);
    cbAddress->setGeometry(6, 97, 50, 21);

    btnClose = addCloseButton({ 309, 303, 75, 25 });
}
