#pragma once

#include "client/widgets/tunerwindow.h"

// The preset window of tuner 1.
class TfrmTuner1 : public TfrmTunerBase {
    Q_OBJECT

public:
    explicit TfrmTuner1(ClientState &state, QWidget *parent = nullptr);
};
