#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <array>

class ClickLabel;
class PanelSelection;
class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;
class SevenSegmentDisplay;
struct ClientState;

// The panel views of the main window: the "System control" group with the address selector and
// the four control groups (one per model) lying on top of each other, at most one visible.
// All controls are made on clientArea at their places; the groups start hidden.
//
// The speed buttons and their number labels report clicks through the signals below; what a
// click does to the panel is connected by the main window. The selector's text is read once, each
// time it changes, into the core's selection, which the panel commands act on.
class PanelViews : public QObject {
    Q_OBJECT

public:
    static constexpr int PanelVenstre = 8;
    static constexpr int PanelTopp = 8;

    PanelViews(QWidget *clientArea, ClientState &state, PanelSelection &selection, QObject *parent = nullptr);

    // The displays of the tuner windows, which follow tuner 1 and tuner 2 whether or not the
    // windows are open.
    void setTunerDisplays(SevenSegmentDisplay *tuner1, SevenSegmentDisplay *tuner2);

    // Start-up state of these controls: empty product, description and caption labels, the
    // groups placed at PanelVenstre, PanelTopp and hidden.
    void resetForStart();
    void Zel15ClearLabels();
    void Zel18ClearLabels();

    void OppdaterComboBoxer();
    // After a scan or load: the first address of the selector chosen and its group shown; with no
    // panel in use no group is shown.
    void showFirstPanel();
    void cbAddressChange();
    void VisPanel(int a);
    // Puts record a's state into its group only when a is the address the groups show; the tuner
    // windows' displays follow every tuner.
    void OppdaterPanel(int a);
    // After a status reply: OppdaterPanel for each address, in order.
    void showStatusReplies(const QList<int> &addresses);
    void lblProduktClick();
    // "Show this panel": the selector's entry of `address` chosen and its group shown.
    void showPanel(int address);
    // Empties the selector's items and the description.
    void clearSelector();
    void hidePanelGroups();
    // The address whose group was last shown; -1 before any.
    int shownAddress() const { return shownAddress_; }

    // The caption editors: a right click opens the group's editor for the button's number; an
    // applied caption goes into legend line n and closes the editor.
    void Zel15BtnLblRightClick(int tag);
    void Zel18BtnLblRightClick(int tag);
    void showAppliedCaption(bool router, int n, const QString &text);
    // "Apply text" of the router (or switch) group: captionApplied with what its editor holds.
    void applyCaptionClick(bool router);
    int Zel15BtnNr = 0; // the router button whose caption the editor edits
    int Zel18BtnNr = 0;

    // "System control"
    QGroupBox *GroupBox2;
    QLabel *Label4;
    ClickLabel *lblProdukt;
    QLabel *Label3;
    QComboBox *cbAddress;
    QLineEdit *edtUserDefName;

    // The control groups
    QGroupBox *gbZel0;
    QGroupBox *gbZel11;
    QGroupBox *gbZel15;
    QGroupBox *gbZel18;

    QLabel *lblZel11;
    SevenSegmentDisplay *ssZel11;
    QToolButton *sbZel11_1pp; // "++"
    QToolButton *sbZel11_1P; // "+"
    QToolButton *sbZel11_1M; // "-"
    QToolButton *spZel11_1NN; // "--"
    std::array<ClickLabel *, 4> lblZel11Step; // number labels over the four step buttons, same order

    QLabel *lblZel15;
    SevenSegmentDisplay *ssZel15;
    std::array<QToolButton *, 8> sbZel15; // sbZel15_1 .. sbZel15_8, Tags 151 .. 158
    std::array<ClickLabel *, 8> lblZel15Nr; // number labels over them, same Tags
    std::array<QLabel *, 8> lblZel15Legend; // "1:" .. "8:"
    std::array<QLabel *, 8> lblZel15Btn; // lblZel15Btn1 .. lblZel15Btn8
    QLineEdit *edtZel15Text; // the caption editor, hidden until a right click
    QPushButton *btnZel15Text;

    QLabel *lblZel18;
    SevenSegmentDisplay *ssZel18;
    std::array<QToolButton *, 8> sbZel18; // Tags 181 .. 188
    std::array<ClickLabel *, 8> lblZel18Nr;
    std::array<QLabel *, 8> lblZel18Legend;
    std::array<QLabel *, 8> lblZel18Btn;
    QLineEdit *edtZel18Text;
    QPushButton *btnZel18Text;

    QButtonGroup *routerButtons;
    QButtonGroup *switchButtons;
    QButtonGroup *tunerStepButtons;

Q_SIGNALS:
    // A left click on a router or switch button or on its number label, with the control's Tag
    // (151..158 or 181..188). Only a click on the button itself presses it.
    void routerButtonClicked(int tag);
    void switchButtonClicked(int tag);
    // A right press on a router or switch button or on its number label, with the Tag.
    void routerButtonRightClicked(int tag);
    void switchButtonRightClicked(int tag);
    // A click on a tuner step button or its label: +16 ("++"), +1, -1 or -16 ("--").
    void tunerStepClicked(int step);
    // "Apply text" of a router or switch group: caption `text` for button n of the panel the group
    // shows.
    void captionApplied(bool router, int address, int n, const QString &text);

private:
    void buildSystemControl(QWidget *clientArea);
    void buildZel0(QWidget *clientArea);
    void buildZel11(QWidget *clientArea);
    void buildSelectorGroup(QWidget *clientArea, bool router);
    void showOnly(QGroupBox *group);
    void showRecordTexts(int a);
    void updateSelectorGroup(int a, bool router);
    void showUnknownPanelMessage();
    void showChosenPanel(int a);
    void takeSelectorText();

    QWidget *clientArea_;
    ClientState &state_;
    PanelSelection &selection_;
    SevenSegmentDisplay *tuner1Display_ = nullptr;
    SevenSegmentDisplay *tuner2Display_ = nullptr;
    int shownAddress_ = -1; // the address last chosen or shown; -1 before any
};
