#pragma once

#include "client/widgets/tunerwindow.h"

// The preset window of tuner 2.
class TfrmTuner2 : public TfrmTunerBase {
    Q_OBJECT

public:
    explicit TfrmTuner2(ClientState &state, QWidget *parent = nullptr);
};
