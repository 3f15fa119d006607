/*
 * Lets the operator put together a list of command lines and store it under a user button. Each
 * showing runs FormShow, which refills both lists from the session and returns to new-entry mode.
 * Lines then reach memCommands from a stored entry, from the address and position fields, or from
 * the panel records, and can be edited there by hand. Saving takes the lowest free entry in
 * new-entry mode, or the chosen one after Button1Click, and the dialog is accepted only once the
 * entry has been stored.
 */
#include "client/u_frmConfigButtons.h"

#include "client/core/clientsession.h"
#include "client/core/clientstate.h"
#include "client/core/configurations.h"
#include "client/core/panelselection.h"
#include "client/protocol/buscommands.h"
#include "client/uisupport/clientfont.h"
#include "client/uisupport/controlmakers.h"
#include "client/uisupport/dialogs.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextCursor>

namespace {

const QString AllButtonsInUseMessage
    = QStringLiteral("All %1 user buttons are in use. Delete a button before saving a new one.")
          .arg(MaxUsrBtns);
const QString NoEntryChosenMessage = QStringLiteral("Choose the entry to edit in the list before saving it.");

} // namespace

TfrmConfigButtons::TfrmConfigButtons(ClientSession &session, QWidget *parent)
    : ToolDialog(
        QStringLiteral("frmConfigButtons"), QStringLiteral("Add user configuration"), { 392, 336 }, parent)
    , session_(session)
    , state_(session.state())
{
    buildControls();
    btnClose = addCloseButton({ 309, 303, 75, 25 });
}

void TfrmConfigButtons::buildControls()
{
    GroupBox2 = makeGroupBox(
        this, QStringLiteral("GroupBox2"), QStringLiteral("User configuration"), { 8, 8, 377, 289 });

    cbEntries = new QComboBox(GroupBox2);
    cbEntries->setObjectName(QStringLiteral("cbEntries"));
    cbEntries->setEditable(true);
    // Each item carries its entry number as data. An item added by typing would have none, and
    // reading it would give 0, which is a real entry.
    cbEntries->setInsertPolicy(QComboBox::NoInsert);
    cbEntries->setGeometry(6, 18, 366, 21);
    connect(cbEntries, &QComboBox::currentIndexChanged, this, &TfrmConfigButtons::cbEntriesChange);

    leButtonText = makeLabelledEdit(GroupBox2, QStringLiteral("leButtonText"),
        QStringLiteral("Button text (max 15 characters)"), { 6, 57, 249, 21 }, &lblButtonText);
    // The same length as the FixedText<15> that holds the button text in the record.
    leButtonText->setMaxLength(15);

    Button1 = makeButton(
        GroupBox2, QStringLiteral("Button1"), QStringLiteral("Edit this entry"), { 264, 55, 108, 25 });
    connect(Button1, &QPushButton::clicked, this, &TfrmConfigButtons::Button1Click);

    Label1 = makeLabel(GroupBox2, QStringLiteral("Label1"), QStringLiteral("Address"), { 6, 83 });
    cbAddress = new QComboBox(GroupBox2);
    cbAddress->setObjectName(QStringLiteral("cbAddress"));
    cbAddress->setEditable(true);
    cbAddress->setInsertPolicy(QComboBox::NoInsert);
    cbAddress->setGeometry(6, 97, 50, 21);
    // Listens to the text rather than the index, so an address typed by hand updates product and
    // position too.
    connect(cbAddress, &QComboBox::currentTextChanged, this, &TfrmConfigButtons::cbAddressChange);

    Label4 = makeLabel(GroupBox2, QStringLiteral("Label4"), QStringLiteral("Product:"), { 81, 101 });
    lblProdukt = makeLabel(GroupBox2, QStringLiteral("lblProdukt"), QString(), { 125, 91 });
    lblProdukt->setFont(clientFont(QStringLiteral("Comic Sans MS"), 19, true));
    // The label starts empty, so its size is fixed here to leave room for the names shown later.
    lblProdukt->setFixedSize(125, 26);
    Label6 = makeLabel(GroupBox2, QStringLiteral("Label6"), QStringLiteral("Position:"), { 255, 100 });

    edtPos = new QLineEdit(GroupBox2);
    edtPos->setObjectName(QStringLiteral("edtPos"));
    edtPos->setGeometry(302, 97, 47, 21);

    memCommands = new QPlainTextEdit(GroupBox2);
    memCommands->setObjectName(QStringLiteral("memCommands"));
    memCommands->setGeometry(6, 124, 290, 154);
    memCommands->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memCommands->setLineWrapMode(QPlainTextEdit::NoWrap);

    btnCurrConfig = makeButton(
        GroupBox2, QStringLiteral("btnCurrConfig"), QStringLiteral("Use config"), { 302, 124, 70, 25 });
    connect(btnCurrConfig, &QPushButton::clicked, this, &TfrmConfigButtons::btnCurrConfigClick);
    btnNewLine = makeButton(
        GroupBox2, QStringLiteral("btnNewLine"), QStringLiteral("Enter Line"), { 302, 164, 70, 25 });
    connect(btnNewLine, &QPushButton::clicked, this, &TfrmConfigButtons::btnNewLineClick);
    btnClrKey = makeButton(
        GroupBox2, QStringLiteral("btnClrKey"), QStringLiteral("Clear Lines"), { 302, 195, 70, 25 });
    connect(btnClrKey, &QPushButton::clicked, memCommands, &QPlainTextEdit::clear);
    btnSaveCommand = makeButton(
        GroupBox2, QStringLiteral("btnSaveCommand"), QStringLiteral("Save entry"), { 302, 253, 70, 25 });
    connect(btnSaveCommand, &QPushButton::clicked, this, &TfrmConfigButtons::btnSaveCommandClick);
}

void TfrmConfigButtons::showEvent(QShowEvent *event)
{
    // Fills the controls before the base class places the window, so it appears with current data.
    FormShow();
    ToolDialog::showEvent(event);
}

void TfrmConfigButtons::FormShow()
{
    ny = true;
    {
        // Without the blocker, clearing the list and choosing items in the loop would run
        // cbEntriesChange and read sequence files again and again. The call at the end of FormShow
        // does that work once.
        const QSignalBlocker blocker(cbEntries);
        cbEntries->clear();
        for (int i = 0; i < MaxUsrBtns; ++i) {
            const TUsrBtnType &entry = state_.UsrButtons[i];
            if (!entry.InUse)
                continue;
            // The entry number goes along as data because positions differ once there are gaps:
            // entries 0, 2 and 5 in use become items 0, 1 and 2.
            cbEntries->addItem(entry.ButtonText.text(), i);
            // Moves on with every item added, so the last entry in use ends up chosen, with its
            // text in leButtonText.
            cbEntries->setCurrentIndex(cbEntries->count() - 1);
            leButtonText->setText(entry.ButtonText.text());
        }
        if (cbEntries->count() == 0)
            cbEntries->setCurrentIndex(-1);
    }

    {
        const QSignalBlocker blocker(cbAddress);
        cbAddress->clear();
        const QList<int> panels = session_.panelsInUse();
        for (const int address : panels)
            cbAddress->addItem(hexAddress(address));
        // A text on the main selector that names no panel of the list leaves the first chosen.
        const int chosen = panels.indexOf(session_.selection().panel());
        // indexOf gives -1 for a panel that is not listed. With panels 5 and 9 listed, a selection
        // of 9 chooses item 1 and a selection of 7 falls back to item 0; an empty list keeps -1.
        cbAddress->setCurrentIndex(chosen >= 0 || panels.isEmpty() ? chosen : 0);
    }
    // The blocked signals have not updated the fields that depend on the two lists, so both
    // updates are called directly.
    showPanelOf(cbAddress->currentText());
    cbEntriesChange();
}

int TfrmConfigButtons::chosenEntry() const
{
    const int item = cbEntries->currentIndex();
    // A text typed over the list stands for no entry.
    if (item < 0 || cbEntries->currentText() != cbEntries->itemText(item))
        return -1;
    return cbEntries->itemData(item).toInt();
}

void TfrmConfigButtons::cbEntriesChange()
{
    // Clearing comes first, so lines of the previous entry never stay under another one; lines not
    // yet saved are dropped as well.
    memCommands->clear();
    const int entry = chosenEntry();
    if (entry < 0)
        return;
    QStringList lines;
    const FileOutcome read = state_.files().readSequence(entry, &lines);
    if (!read.ok) {
        // A failed read without an error text leaves the editor empty and says nothing.
        if (!read.error.isEmpty())
            Dialogs::showMessage(this, read.error);
        return;
    }
    leButtonText->setText(state_.UsrButtons[entry].ButtonText.text());
    appendLines(lines);
}

void TfrmConfigButtons::cbAddressChange()
{
    showPanelOf(cbAddress->currentText());
}

// An address that has no record (typed by hand, or above 127) shows no product and no position.
void TfrmConfigButtons::showPanelOf(const QString &addressText)
{
    const int address = PanelSelection::read(addressText).panel;
    // Has to come before the lookup below, since NoPanel is no index into SystemArray.
    if (address == PanelSelection::NoPanel) {
        lblProdukt->clear();
        edtPos->clear();
        return;
    }
    const TSystemRecord &record = state_.SystemArray[address];
    lblProdukt->setText(record.Navn.text());
    edtPos->setText(Configurations::positionText(record));
}

void TfrmConfigButtons::Button1Click()
{
    // From now on saving overwrites the chosen entry, until FormShow sets new-entry mode again.
    ny = false;
}

void TfrmConfigButtons::btnNewLineClick()
{
    const Configurations::Line line = Configurations::enterLine(cbAddress->currentText(), edtPos->text());
    if (!line.ok) {
        Dialogs::showMessage(this, line.error);
        return;
    }
    appendLines({ line.text });
}

void TfrmConfigButtons::btnCurrConfigClick()
{
    // Adds to the lines already in the editor instead of replacing them.
    appendLines(Configurations::currentConfigurationLines(state_.SystemArray));
}

// The new lines go after the lines the operator sees, never after an empty line that a last line
// break seems to open; the whole text is set, so that leading empty lines stand as well.
void TfrmConfigButtons::appendLines(const QStringList &lines)
{
    memCommands->setPlainText(
        Configurations::editorText(Configurations::editorLines(memCommands->toPlainText()) + lines));
    // setPlainText puts the cursor back at the start; moving it to the end brings the newest line
    // into view.
    memCommands->moveCursor(QTextCursor::End);
}

void TfrmConfigButtons::btnSaveCommandClick()
{
    // Either way a negative index means there is nowhere to save, and the mode decides which
    // message explains it.
    const int index = ny ? Configurations::lowestFreeEntry(state_.UsrButtons) : chosenEntry();
    if (index < 0) {
        Dialogs::showMessage(this, ny ? AllButtonsInUseMessage : NoEntryChosenMessage);
        return;
    }
    const QStringList lines = Configurations::editorLines(memCommands->toPlainText());
    const FileOutcome saved = state_.files().saveEntry(state_.UsrButtons, index, leButtonText->text(), lines);
    // On failure the dialog stays open with text and lines untouched, so the operator can try
    // again.
    if (!saved.ok) {
        Dialogs::showMessage(this, saved.error);
        return;
    }
    memCommands->clear();
    leButtonText->clear();
    // Closes the dialog and ends exec(), after which the main window refreshes its user buttons.
    accept();
}
