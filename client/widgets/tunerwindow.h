#pragma once

#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class SevenSegmentDisplay;
struct ClientState;

// What the two tuner preset windows share: window 1 serves tuner record 0, window 2 record 1.
// The windows are made once at start and hidden; opening shows, closing hides.
class TfrmTunerBase : public QWidget {
    Q_OBJECT

public:
    // tunerIndex 0 serves tuner record 0 (window 1), 1 record 1 (window 2).
    TfrmTunerBase(ClientState &state, int tunerIndex, QWidget *parent);

    SevenSegmentDisplay *display() const { return ssZel11; }
    int tunerIndex() const { return tunerIndex_; }

    // Opening from the status overview: the caption, description and display of the panel the
    // tuner record serves, the shown flag, and the window shown (or brought to the front).
    void openTuner();
    // The refresh after a status reply while the window is shown: the display takes the status of
    // the panel carrying this window's tuner number (the highest such address, 1 to 127).
    void OppdaterTuner();

    QGroupBox *gbZel11;
    QLabel *lblZel11;
    SevenSegmentDisplay *ssZel11;
    QScrollArea *ScrollBox1; // holds the preset buttons
    QLabel *lblLine1;
    QLineEdit *leLine1;
    QLabel *lblLine2;
    QLineEdit *leLine2;
    QPushButton *btnSave;
    QPushButton *btnClose;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

    void btnCloseClick();

    ClientState &state_;

private:
    bool &shownFlag();
    void centreOverParent();

    int tunerIndex_;
};
