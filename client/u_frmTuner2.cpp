/*
 * Passes index 1 to the shared tuner window base and names the object frmTuner2.
 */
#include "client/u_frmTuner2.h"

TfrmTuner2::TfrmTuner2(ClientState &state, QWidget *parent)
    : TfrmTunerBase(state, 1, parent)
{
    setObjectName(QStringLiteral("frmTuner2"));
}
