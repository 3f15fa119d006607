#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>

class ClickLabel;
class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class SevenSegmentDisplay;
struct ClientState;
struct TSystemRecord;

// The panel views of the main window: the "System control" group with the address selector and
// the four control groups (one per model) lying on top of each other, at most one visible.
//
// A transparent widget over the top left of the client area, from its corner to the bottom right
// of the "System control" group, so that every control keeps its place on the client area. It is
// the client area's first child: the controls the window makes afterwards lie on top of it.
//
// The views read the records to show them and write nothing of the core's: what the operator did
// and what the views show that the core keeps (the selector's text, the shown tuner's setting)
// leave through the signals below, which the main window forwards to the session.
class PanelViews : public QWidget {
    Q_OBJECT

public:
    static constexpr int PanelVenstre = 8;
    static constexpr int PanelTopp = 8;

    PanelViews(QWidget *clientArea, const ClientState &state);

    // The displays of the tuner windows, which follow tuner 1 and tuner 2 whether or not the
    // windows are open.
    void setTunerDisplays(SevenSegmentDisplay *tuner1, SevenSegmentDisplay *tuner2);

    // Start-up state of these controls: empty product, description and caption labels, the
    // groups placed at PanelVenstre, PanelTopp and hidden.
    void resetForStart();
    void Zel15ClearLabels();
    void Zel18ClearLabels();

    // The selector's entries: the panels in use, by address, in the order given; the first chosen.
    void OppdaterComboBoxer(const QList<int> &addresses);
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
    // "Disconnect the Server" hides the groups that command a panel; the Zel0 group, which
    // commands nothing, stays as it was.
    void hideCommandGroups();
    // While an operation waits, the groups that command a panel take no clicks.
    void setCommandGroupsEnabled(bool enabled);
    // The address whose group was last shown; -1 before any.
    int shownAddress() const { return shownAddress_; }

    // The caption editors: a right click opens the group's editor for the button's number; an
    // applied caption goes into legend line n and closes the editor.
    void Zel15BtnLblRightClick(int n);
    void Zel18BtnLblRightClick(int n);
    void showAppliedCaption(bool router, int n, const QString &text);
    // "Apply text" of the router (or switch) group: captionApplied with what its editor holds.
    void applyCaptionClick(bool router);

Q_SIGNALS:
    // A left click on router or switch button n (1..8) or on its number label. Only a click on
    // the button itself presses it.
    void routerButtonClicked(int n);
    void switchButtonClicked(int n);
    // A right press on router or switch button n or on its number label.
    void routerButtonRightClicked(int n);
    void switchButtonRightClicked(int n);
    // A click on a tuner step button or its label: +16 ("++"), +1, -1 or -16 ("--").
    void tunerStepClicked(int step);
    // "Apply text" of a router or switch group: caption `text` for button n of the panel the group
    // shows.
    void captionApplied(bool router, int address, int n, const QString &text);
    // Every change of the selector's text, the operator's or a rebuild's: the panel commands act
    // on the panel it names.
    void selectorTextChanged(const QString &text);
    // The shown tuner's setting as its group now shows it: the tuner steps start from it.
    void tunerStatusShown(int status);
    // The panel whose group is shown changed (-1: none).
    void shownPanelChanged(int address);

private:
    // How the views show one panel model: its group, and how a record's state goes into it.
    struct ModelView {
        using ShowRecord = std::function<void(const TSystemRecord &record)>;
        QString model;
        QGroupBox *group;
        bool captioned; // the group's caption names the model and the address
        ShowRecord showChosen; // what choosing the panel shows at once, in use or not; may be empty
        ShowRecord showStatus; // what a status of the shown panel, in use, changes
    };

    void buildSystemControl();
    void buildZel0();
    void buildZel11();
    void buildSelectorGroup(bool router);
    const ModelView *viewOf(const QString &model) const;
    void showGroupOf(const ModelView *view, int captionAddress);
    void showOnly(QGroupBox *group);
    void showRecordTexts(int a);
    void showTunerStatus(const TSystemRecord &record);
    void showSelectorRecord(const TSystemRecord &record, bool router);
    void updateSelectorGroup(const TSystemRecord &record, bool router);
    void showUnknownPanelMessage();
    void showChosenPanel(int a);
    int panelOfSelector() const;

    const ClientState &state_;
    SevenSegmentDisplay *tuner1Display_ = nullptr;
    SevenSegmentDisplay *tuner2Display_ = nullptr;
    int shownAddress_ = -1; // the address last chosen or shown; -1 before any
    int Zel15BtnNr = 0; // the router button whose caption the editor edits
    int Zel18BtnNr = 0;
    std::array<ModelView, 4> models_ {};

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
    std::array<ClickLabel *, 4> lblZel11Step; // number labels over the four step buttons

    QLabel *lblZel15;
    SevenSegmentDisplay *ssZel15;
    std::array<QToolButton *, 8> sbZel15; // sbZel15_1 .. sbZel15_8, Tags 151 .. 158
    std::array<QLabel *, 8> lblZel15Btn; // lblZel15Btn1 .. lblZel15Btn8
    QLineEdit *edtZel15Text; // the caption editor, hidden until a right click
    QPushButton *btnZel15Text;

    QLabel *lblZel18;
    SevenSegmentDisplay *ssZel18;
    std::array<QToolButton *, 8> sbZel18; // Tags 181 .. 188
    std::array<QLabel *, 8> lblZel18Btn;
    QLineEdit *edtZel18Text;
    QPushButton *btnZel18Text;
};
