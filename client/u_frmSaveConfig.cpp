/*
 * Builds a fixed-layout dialog for saving the system configuration and runs the save. The
 * constructor creates the controls once, while each show refills the warning and the panel listing
 * from the client state. Saving goes the other way: the typed texts are put into record 0 of
 * SystemArray, and the whole array is then handed to the file layer with the chosen path. The
 * dialog accepts itself only after a successful write.
 */
#include "client/u_frmSaveConfig.h"

#include "client/core/clientstate.h"
#include "client/core/configurations.h"
#include "client/records/systemfiles.h"
#include "client/uisupport/controlmakers.h"
#include "client/uisupport/dialogs.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

const QString TfrmSaveConfig::WarningText
    = QStringLiteral("If the current system hardware is changed after saving (other panels,\r\n"
                     "different addresses etc.), the system will be messed up!\r\n\r\n"
                     "This may cause serious damage to equipment connected and the\r\n"
                     "system will have odd behaviour!");
const QString TfrmSaveConfig::FileFilter
    = QStringLiteral("Zelmora Control system config files (*.dat);;All files (*)");

namespace {

const QString NotWorkingYetMessage = QStringLiteral("Virker ikke ennå!");

QLabel *makeBoldLabel(QWidget *parent, const QString &name, const QString &caption, const QRect &place)
{
    // QLabel::font() gives read-only access, so the bold flag is set on a copy, which has to be
    // put back with setFont to take effect.
    QLabel *label = makeLabel(parent, name, caption, place);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

TfrmSaveConfig::TfrmSaveConfig(ClientState &state, QWidget *parent)
    : ToolDialog(
        QStringLiteral("frmSaveConfig"), QStringLiteral("Saving configuration"), { 423, 380 }, parent)
    , state_(state)
{
    // Qt's default tab order follows creation order, so rearranging these calls also changes how
    // the keyboard moves through the dialog.
    buildFunctionKeyGroup();
    buildSystemGroup();
    Label4 = makeBoldLabel(this, QStringLiteral("Label4"),
        QStringLiteral("Please be aware of the following:"), { 8, 262, 399, 15 });
    // Starts empty because FormShow supplies the text. Top alignment replaces QLabel's vertical
    // centring, so the warning begins directly under its heading.
    Label5 = makeBoldLabel(this, QStringLiteral("Label5"), QString(), { 8, 281, 399, 66 });
    Label5->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    btnClose = addCloseButton({ 340, 347, 75, 25 });
}

void TfrmSaveConfig::buildFunctionKeyGroup()
{
    GroupBox1
        = makeGroupBox(this, QStringLiteral("GroupBox1"), QStringLiteral("Function Key"), { 8, 8, 407, 85 });

    cbFKey = new QComboBox(GroupBox1);
    cbFKey->setObjectName(QStringLiteral("cbFKey"));
    cbFKey->setGeometry(7, 25, 73, 21);
    // Indexes 0 to 11 are Alt+F1 to Alt+F12 and 12 to 23 are Ctrl+F1 to Ctrl+F12; Ctrl+F3, for
    // example, is 12 + 2 = 14.
    for (const char *modifier : { "Alt", "Ctrl" }) {
        for (int key = 1; key <= 12; ++key)
            cbFKey->addItem(QStringLiteral("%1+F%2").arg(modifier).arg(key));
    }
    cbFKey->setCurrentIndex(0);

    leUserConfigName = makeLabelledEdit(GroupBox1, QStringLiteral("leUserConfigName"),
        QStringLiteral("Description"), { 86, 25, 308, 21 }, &lblUserConfigName);

    btnSaveFKeys
        = makeButton(GroupBox1, QStringLiteral("btnSaveFKeys"), QStringLiteral("Save"), { 321, 52, 75, 25 });
    connect(btnSaveFKeys, &QPushButton::clicked, this, &TfrmSaveConfig::btnSaveFKeysClick);
}

void TfrmSaveConfig::buildSystemGroup()
{
    GroupBox3 = makeGroupBox(
        this, QStringLiteral("GroupBox3"), QStringLiteral("System configuration"), { 8, 97, 407, 157 });

    leComment = makeLabelledEdit(GroupBox3, QStringLiteral("leComment"),
        QStringLiteral("Keywords describing the System Configuration"), { 9, 32, 387, 21 }, &lblComment);

    // The parent is GroupBox3, so this position counts from that box's corner and the group moves
    // with it.
    GroupBox2 = makeGroupBox(
        GroupBox3, QStringLiteral("GroupBox2"), QStringLiteral("Panels configurations"), { 7, 59, 224, 88 });

    memArray = new QPlainTextEdit(GroupBox2);
    memArray->setObjectName(QStringLiteral("memArray"));
    memArray->setGeometry(4, 17, 216, 65);
    memArray->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    btnSave = makeButton(GroupBox3, QStringLiteral("btnSave"), QStringLiteral("Save"), { 319, 122, 75, 25 });
    connect(btnSave, &QPushButton::clicked, this, &TfrmSaveConfig::btnSaveClick);
}

void TfrmSaveConfig::showEvent(QShowEvent *event)
{
    // Runs before the base class handles the event, so the texts are already current by then.
    FormShow();
    ToolDialog::showEvent(event);
}

// Rebuilds the listing from SystemArray, replacing whatever memArray held. Neither edit field is
// touched, so typed text survives a repeated show.
void TfrmSaveConfig::FormShow()
{
    Label5->setText(WarningText);
    memArray->setPlainText(Configurations::panelListing(state_.SystemArray));
}

void TfrmSaveConfig::btnSaveFKeysClick()
{
    Dialogs::showMessage(this, NotWorkingYetMessage);
}

// The keywords go into record 0 before the dialog, so a cancelled dialog keeps them there; the
// description only once a file has been chosen.
void TfrmSaveConfig::btnSaveClick()
{
    TSystemRecord &record0 = state_.SystemArray[0];
    record0.Comment.setText(leComment->text());

    const QString folder = state_.configurationsPath();
    const QString proposal = QDir(folder).filePath(Configurations::proposedFileName(clock_()));
    // The dialog adds ".dat" itself, so that its overwrite question names the file written.
    const QString path
        = Dialogs::chooseFileToSave(this, QString(), proposal, FileFilter, QStringLiteral("dat"));
    // An empty path means the file dialog was cancelled: nothing is written and this dialog stays
    // open.
    if (path.isEmpty())
        return;

    record0.BrukerDef.setText(leUserConfigName->text());
    const FileOutcome saved = state_.files().saveSystemConfiguration(state_.SystemArray, path);
    // On failure the dialog stays open for another attempt, and both texts remain in record 0.
    if (!saved.ok) {
        Dialogs::showMessage(this, saved.error);
        return;
    }
    accept();
}
