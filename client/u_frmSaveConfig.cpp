#include "u_frmSaveConfig.h"

TfrmSaveConfig::TfrmSaveConfig(QWidget *parent)
    : ToolDialog(
        QStringLiteral("frmSaveConfig"), QStringLiteral("Saving configuration"), { 423, 380 }, parent)
{
    btnClose = addCloseButton({ 340, 347, 75, 25 });
}
