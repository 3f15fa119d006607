/*
 * Passes index 0 to the shared tuner window base and names the object frmTuner1.
 */
#include "client/u_frmTuner1.h"

TfrmTuner1::TfrmTuner1(ClientState &state, QWidget *parent)
    : TfrmTunerBase(state, 0, parent)
{
    setObjectName(QStringLiteral("frmTuner1"));
}
