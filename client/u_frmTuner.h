#pragma once

#include <QByteArray>
#include <QColor>
#include <QWidget>

#include <array>

class QAction;
class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;
class QToolButton;
class SevenSegmentDisplay;
class ClientSession;
struct ClientState;

// A tuner preset window, a top-level window of its own: the main window makes two, frmTuner1 for
// tuner record 0 and frmTuner2 for record 1, once at start and hidden; opening shows, closing
// hides. Its edits of the tuner records and the save of Tuner.dat go through the session.
class TfrmTuner : public QWidget {
    Q_OBJECT

public:
    static constexpr int PresetCount = 48;
    // Font colours of the preset buttons: Nede marks the preset last recalled.
    static QColor Oppe();
    static QColor Nede() { return QColor(255, 0, 0); }

    // tunerIndex 0 serves tuner record 0 (frmTuner1), 1 record 1 (frmTuner2).
    TfrmTuner(ClientSession &session, int tunerIndex, QWidget *parent = nullptr);

    SevenSegmentDisplay *display() const { return ssZel11; }
    int tunerIndex() const { return tunerIndex_; }

    // Opening from the status overview: the caption, description and display of the panel the
    // tuner record serves, the shown flag, and the window shown (or brought to the front).
    void openTuner();
    // Tuner1Shown or Tuner2Shown of the system, for this window: opened and not closed since.
    bool TunerShown = false;
    // The refresh after a status reply while the window is shown: the display takes the status of
    // the panel carrying this window's tuner number (the highest such address, 1 to 127).
    void OppdaterTuner();
    // Each preset button's caption from its record text; a line feed starts the second line.
    void UpDateButtons();

    // Recall of preset t (1 to 48): marks it, shows its value and sends it to the panel.
    void btnxClick(int t);
    // A press of the right mouse button on preset t, mouseY pixels below the button's top edge.
    void btnxMouseDown(int t, int mouseY);
    // Where the preset menu pops up for that press, on the screen.
    QPoint presetMenuPoint(int t, int mouseY) const;
    // "Button text": the two caption edits and "Apply text", emptied.
    void Configbutton1Click();
    // "Set value": preset KnappNr takes the panel's current status.
    void Savenewvalue1Click();
    // "Apply text": preset KnappNr takes the two lines, cut to the record's 11 characters.
    void btnSaveClick();
    // "Close": saves every tuner record to Tuner.dat and closes; a failed save is reported and
    // the window stays open.
    void btnCloseClick();

    QGroupBox *gbZel11;
    QLabel *lblZel11;
    SevenSegmentDisplay *ssZel11;
    QScrollArea *ScrollBox1; // holds the preset buttons
    std::array<QToolButton *, PresetCount> btn {}; // btn1 .. btn48, Tag = number
    QButtonGroup *presetButtons; // one exclusive set
    QLabel *lblLine1;
    QLineEdit *leLine1;
    QLabel *lblLine2;
    QLineEdit *leLine2;
    QPushButton *btnSave;
    QPushButton *btnClose;
    QMenu *pumBtn;
    QAction *Configbutton1; // "Button text"
    QAction *Savenewvalue1; // "Set value"

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildPresetButtons();
    void centreOverParent();
    void setCaptionEditorVisible(bool visible);
    void unmarkRefusedPreset(int t);

    ClientSession &session_;
    const ClientState &state_; // the session's, read to show it
    int tunerIndex_;
    int markedPreset_ = 0; // the preset last recalled, 0 for none
};
