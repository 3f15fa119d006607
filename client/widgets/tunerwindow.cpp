/*
 * Builds a fixed-layout tool window for one tuner record and fills it from the shared client
 * state. The constructor makes the controls once; openTuner then loads caption, description and
 * status, sets the shown flag and shows the window, and OppdaterTuner later rewrites the display
 * alone. Closing clears the flag, and the Close button also saves the tuner records first.
 */
#include "tunerwindow.h"

#include "buscommands.h"
#include "clientfont.h"
#include "clientstate.h"
#include "groupcaption.h"
#include "sevensegment.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

namespace {

// A one-line edit for a preset caption with its label above it, both hidden until asked for.
QLineEdit *makeLineEdit(
    QWidget *window, const QString &name, QPoint position, const QString &caption, QLabel *&label)
{
    auto *edit = new QLineEdit(window);
    edit->setObjectName(name);
    edit->setGeometry(QRect(position, QSize(121, 21)));
    // Keep this limit in step with the "max 11 characters" in the captions the constructor passes.
    edit->setMaxLength(11);
    edit->hide();
    label = new QLabel(caption, window);
    label->setObjectName(QStringLiteral("lbl") + name);
    // An edit at y 279 gets its label at 263, just below the group box, which ends at 7 + 254 =
    // 261.
    label->move(position.x(), position.y() - 16);
    label->adjustSize();
    label->setBuddy(edit);
    label->hide();
    return edit;
}

QPushButton *makeButton(QWidget *window, const QString &name, QPoint position, const QString &caption)
{
    auto *button = new QPushButton(caption, window);
    button->setObjectName(name);
    button->setGeometry(QRect(position, QSize(75, 25)));
    return button;
}

} // namespace

TfrmTunerBase::TfrmTunerBase(ClientState &state, int tunerIndex, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint)
    , state_(state)
    , tunerIndex_(tunerIndex)
{
    setWindowTitle(QStringLiteral("Antenna tuner"));
    // The controls sit at fixed coordinates with no layout, so the window must not be resized.
    setFixedSize(480, 310);
    setFont(windowFont());

    gbZel11 = new QGroupBox(this);
    gbZel11->setObjectName(QStringLiteral("gbZel11"));
    gbZel11->setGeometry(8, 7, 467, 254);
    gbZel11->setFont(clientFont(ComicSans, 19, true));
    putCaptionOnFrame(gbZel11);

    lblZel11 = new QLabel(gbZel11);
    lblZel11->setObjectName(QStringLiteral("lblZel11"));
    lblZel11->setFont(clientFont(ComicSans, 13, true));
    lblZel11->move(11, 28);

    ssZel11 = new SevenSegmentDisplay(2, gbZel11);
    ssZel11->setObjectName(QStringLiteral("ssZel11"));
    ssZel11->setGeometry(11, 49, 120, 90);

    ScrollBox1 = new QScrollArea(gbZel11);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setGeometry(137, 49, 319, 198);
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox1->setWidgetResizable(true);
    // The scroll area takes ownership of this empty widget and, being resizable, fits it to the
    // viewport.
    ScrollBox1->setWidget(new QWidget);

    leLine1 = makeLineEdit(this, QStringLiteral("leLine1"), QPoint(8, 279),
        QStringLiteral("Line 1(max 11 characters)"), lblLine1);
    leLine2 = makeLineEdit(this, QStringLiteral("leLine2"), QPoint(145, 279),
        QStringLiteral("Line 2(max 11 characters)"), lblLine2);
    btnSave = makeButton(this, QStringLiteral("btnSave"), QPoint(284, 277), QStringLiteral("Apply text"));
    btnSave->hide();
    btnClose = makeButton(this, QStringLiteral("btnClose"), QPoint(397, 277), QStringLiteral("Close"));
    connect(btnClose, &QPushButton::clicked, this, &TfrmTunerBase::btnCloseClick);
}

// Returns a reference so that openTuner and closeEvent can assign through it. Index 0 selects the
// first flag, any other index the second.
bool &TfrmTunerBase::shownFlag()
{
    return tunerIndex_ == 0 ? state_.Tuner1Shown : state_.Tuner2Shown;
}

void TfrmTunerBase::openTuner()
{
    // Static, so the reference below stays valid; it stands in when the address has no panel
    // record, and the array is then not indexed. The title still shows the address from the tuner
    // record.
    static const TSystemRecord noPanel;
    const int address = state_.TunerArray[tunerIndex_].Adresse;
    // A tuner record read from a file may name an address that has no panel record.
    const TSystemRecord &panel = hasRecord(address) ? state_.SystemArray[address] : noPanel;

    gbZel11->setTitle(panel.Navn.text() + QStringLiteral(" @ 0x") + hex2(address));
    lblZel11->setText(panel.BrukerDef.text());
    lblZel11->adjustSize();
    ssZel11->setText(hex2(panel.Status));
    shownFlag() = true;
    show();
    // For a window that is already open show() changes nothing; these two calls bring it to the
    // front.
    raise();
    activateWindow();
}

void TfrmTunerBase::OppdaterTuner()
{
    // Tuner numbers start at 1 and indexes at 0, so index 0 looks for TunerNr 1. The loop has no
    // break: with matches at addresses 5 and 9, the status of 9 stays. Without a match the display
    // keeps its text.
    const int tunerNumber = tunerIndex_ + 1;
    for (int a = 1; a < SystemRecordCount; ++a) {
        const TSystemRecord &record = state_.SystemArray[a];
        if (record.I_bruk && record.TunerNr == tunerNumber)
            ssZel11->setText(hex2(record.Status));
    }
}

// Centring happens on each showing, so a position the operator dragged the window to is not kept
// after closing and reopening.
void TfrmTunerBase::showEvent(QShowEvent *event)
{
    centreOverParent();
    QWidget::showEvent(event);
}

void TfrmTunerBase::centreOverParent()
{
    // Uses the owner's top-level window, so a nested parent works too. With that window's centre
    // at (600, 400) and this one's own centre at (239, 154), it moves to (361, 246). Without a
    // parent the position is left alone.
    if (QWidget *owner = parentWidget())
        move(owner->window()->frameGeometry().center() - rect().center());
}

void TfrmTunerBase::closeEvent(QCloseEvent *event)
{
    // Every way of closing only hides the window; its state stays for the next opening.
    shownFlag() = false;
    event->accept();
}

// Writes the whole tuner array, not just this window's record, and then goes through closeEvent by
// way of close(). Closing from the title bar reaches closeEvent directly and writes no file.
void TfrmTunerBase::btnCloseClick()
{
    // Errors while saving are not reported; the window closes all the same.
    saveTunerFile(state_.TunerArray, state_.configurationsPath() + QStringLiteral("Tuner.dat"));
    close();
}
