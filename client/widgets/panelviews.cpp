/*
 * Builds the groups that show one panel at a time, and the system control box whose address
 * selector chooses the panel. The operator's choice comes in through cbAddressChange and a choice
 * from code through showPanel; both end in showChosenPanel, which stores shownAddress_, shows the
 * group of the record's model and fills it. Status replies enter at OppdaterPanel, which compares
 * their address with shownAddress_ before it touches the group. The table models_ links a model
 * name to its group and to the functions that fill it. Clicks on the panel buttons leave as
 * signals; the views read state_ and do not write to it.
 */
#include "client/widgets/panelviews.h"

#include "client/core/clientstate.h"
#include "client/core/panelselection.h"
#include "client/protocol/buscommands.h"
#include "client/uisupport/clientfont.h"
#include "client/uisupport/controlmakers.h"
#include "client/uisupport/dialogs.h"
#include "client/uisupport/groupcaption.h"
#include "client/uisupport/tag.h"
#include "client/widgets/panelbuttons.h"
#include "client/widgets/sevensegment.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {

// The font is made on the first call and then shared. A static at namespace scope would be built
// before the application object exists, which is too early for a QFont. The same holds for the two
// functions below.
const QFont &captionFont()
{
    static const QFont font = clientFont(ComicSans, 19, true);
    return font;
}
const QFont &descriptionFont()
{
    static const QFont font = clientFont(ComicSans, 13, true);
    return font;
}
const QFont &numberFont()
{
    static const QFont font = clientFont(ComicSans, 43, true);
    return font;
}

// Creates a control at a fixed place in its parent's coordinates. The parent owns it and deletes
// it, so the pointers kept by the views need no delete.
template <typename Control> Control *makeControl(QWidget *parent, const QString &name, const QRect &geometry)
{
    auto *control = new Control(parent);
    control->setObjectName(name);
    control->setGeometry(geometry);
    return control;
}

// A label sized to its text in the given face, like the labels of the panel groups.
QLabel *makeFontLabel(
    QWidget *parent, const QString &name, const QString &caption, QPoint place, const QFont &font)
{
    QLabel *label = makeLabel(parent, name, caption, place);
    label->setFont(font);
    label->adjustSize();
    return label;
}

// The labels are in no layout, so a new text does not resize them. Without adjustSize a longer
// text would be cut off at the old width.
void setSizedText(QLabel *label, const QString &text)
{
    label->setText(text);
    label->adjustSize();
}

// The group starts hidden, and showOnly decides later which one is seen. Its font passes on to
// children that set none of their own, so the labels made in it are given their fonts explicitly.
QGroupBox *makeGroup(QWidget *parent, const QString &name, QSize size, const QString &title)
{
    auto *group = makeControl<QGroupBox>(
        parent, name, QRect(QPoint(PanelViews::PanelVenstre, PanelViews::PanelTopp), size));
    group->setTitle(title);
    group->setFont(captionFont());
    putCaptionOnFrame(group);
    group->hide();
    return group;
}

// PanelButton draws its icon alone, so the text set here is not painted; the number label laid
// over the button shows the caption. The icon size must match the 6 pixels that speedButtonPicture
// takes off each dimension, or the picture would be scaled: a 60 by 90 button gets a 54 by 84
// picture.
PanelButton *makeSpeedButton(
    QWidget *group, const QString &name, const QString &caption, const QRect &geometry)
{
    auto *button = makeControl<PanelButton>(group, name, geometry);
    button->setText(caption);
    button->setIcon(speedButtonPicture(geometry.size()));
    button->setIconSize(geometry.size() - QSize(6, 6));
    return button;
}

// The big caption lying over the middle of a speed button.
ClickLabel *makeNumberLabel(
    QWidget *group, const QString &name, const QString &caption, const QRect &geometry)
{
    auto *label = makeControl<ClickLabel>(group, name, geometry);
    label->setText(caption);
    label->setFont(numberFont());
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Makes the title of a captioned group, in the form "Zel15 @ address 0x" followed by the address
// from hex2.
QString groupCaption(const QString &model, int address)
{
    return shownAsWritten(model) + QStringLiteral(" @ address 0x") + hex2(address);
}

} // namespace

// The order matters: the geometry is taken from GroupBox2 and the model table copies the group
// pointers, so the build methods must run first. GroupBox2 starts at 320, 257 and measures 267 by
// 82, so its bottom right pixel is 586, 338 and the views become 587 by 339 pixels. A group that
// reached beyond that would be clipped.
PanelViews::PanelViews(QWidget *clientArea, const ClientState &state)
    : QWidget(clientArea)
    , state_(state)
{
    setObjectName(QStringLiteral("panelViews"));
    buildZel0();
    buildZel11();
    buildSelectorGroup(true);
    buildSelectorGroup(false);
    buildSystemControl();
    // The client area's coordinates are the views' own: every control keeps its place on it.
    setGeometry(QRect(QPoint(0, 0), GroupBox2->geometry().bottomRight()));
    // One function serves both as showChosen and as showStatus, because a tuner group shows the
    // same things when it is chosen and when a reply arrives.
    const auto tuner = [this](const TSystemRecord &record) { showTunerStatus(record); };
    // Each row gives the model, its group, whether the title names the panel, what to fill when
    // the operator chooses it, and what to do on a status. The fourth entry may be empty, since
    // showChosenPanel tests it; the last must be set, since OppdaterPanel calls it untested.
    models_ = { {
        { Zel0, gbZel0, false, {}, [this](const TSystemRecord &) { showUnknownPanelMessage(); } },
        { Zel11, gbZel11, true, tuner, tuner },
        { Zel15, gbZel15, true, [this](const TSystemRecord &record) { showSelectorRecord(record, true); },
            [this](const TSystemRecord &record) { updateSelectorGroup(record, true); } },
        { Zel18, gbZel18, true, [this](const TSystemRecord &record) { showSelectorRecord(record, false); },
            [this](const TSystemRecord &record) { updateSelectorGroup(record, false); } },
    } };
    // The views listen to their own right-click signals to open the caption editor, so buttons and
    // number labels need just one connection each for it.
    connect(this, &PanelViews::routerButtonRightClicked, this, &PanelViews::Zel15BtnLblRightClick);
    connect(this, &PanelViews::switchButtonRightClicked, this, &PanelViews::Zel18BtnLblRightClick);
}

// Either display may be null; OppdaterPanel tests the pointer before it uses it.
void PanelViews::setTunerDisplays(SevenSegmentDisplay *tuner1, SevenSegmentDisplay *tuner2)
{
    tuner1Display_ = tuner1;
    tuner2Display_ = tuner2;
}

void PanelViews::buildSystemControl()
{
    GroupBox2 = makeControl<QGroupBox>(this, QStringLiteral("GroupBox2"), QRect(320, 257, 267, 82));
    GroupBox2->setTitle(QStringLiteral("System control"));
    putCaptionOnFrame(GroupBox2);

    Label4 = makeLabel(GroupBox2, QStringLiteral("Label4"), QStringLiteral("Product:"), QPoint(11, 22));

    // Fixed size rather than sized to its text, so that it stays clickable while it is empty.
    lblProdukt = makeControl<ClickLabel>(GroupBox2, QStringLiteral("lblProdukt"), QRect(59, 12, 200, 24));
    lblProdukt->setFont(clientFont(Tahoma, 19, true));
    connect(lblProdukt, &ClickLabel::leftClicked, this, &PanelViews::lblProduktClick);

    Label3 = makeLabel(GroupBox2, QStringLiteral("Label3"), QStringLiteral("Address"), QPoint(11, 39));

    cbAddress = makeControl<QComboBox>(GroupBox2, QStringLiteral("cbAddress"), QRect(11, 52, 50, 21));
    // Must come before setCompleter and lineEdit() below, as a combo box has a line edit only
    // while it is editable.
    cbAddress->setEditable(true);
    cbAddress->setInsertPolicy(QComboBox::NoInsert);
    cbAddress->setCompleter(nullptr); // completion would change the text behind the operator's back
    // Every change of the text, the operator's or a rebuild's, changes the chosen panel.
    connect(cbAddress, &QComboBox::currentTextChanged, this, &PanelViews::selectorTextChanged);
    // Added after the connection above, so this entry already goes through selectorTextChanged:
    // the first item put into an empty combo box becomes the current one. The item data holds the
    // address as an integer, which showPanel searches for.
    cbAddress->addItem(QStringLiteral("0x00"), 0);
    // Only the operator's changes run the handler: typing, or choosing from the list.
    connect(cbAddress->lineEdit(), &QLineEdit::textEdited, this, &PanelViews::cbAddressChange);
    connect(cbAddress, &QComboBox::activated, this, &PanelViews::cbAddressChange);

    edtUserDefName
        = makeControl<QLineEdit>(GroupBox2, QStringLiteral("edtUserDefName"), QRect(67, 52, 185, 21));
    edtUserDefName->setReadOnly(true);
}

void PanelViews::buildZel0()
{
    // This title stays as it is, because the Zel0 row of the model table is not captioned and
    // showGroupOf leaves such titles alone.
    gbZel0 = makeGroup(this, QStringLiteral("gbZel0"), QSize(165, 242), QStringLiteral(" Zel0"));
    makeFontLabel(gbZel0, QStringLiteral("lblZel0Line1"), QStringLiteral("External panel did"),
        QPoint(19, 92), descriptionFont());
    makeFontLabel(gbZel0, QStringLiteral("lblZel0Line2"), QStringLiteral("not repond properly"),
        QPoint(27, 117), descriptionFont());
}

void PanelViews::buildZel11()
{
    gbZel11 = makeGroup(this, QStringLiteral("gbZel11"), QSize(526, 242), QString());
    lblZel11
        = makeFontLabel(gbZel11, QStringLiteral("lblZel11"), QString(), QPoint(11, 28), descriptionFont());
    ssZel11 = new SevenSegmentDisplay(2, gbZel11);
    ssZel11->setObjectName(QStringLiteral("ssZel11"));
    ssZel11->setAccessibleName(QStringLiteral("Tuner display"));
    ssZel11->setGeometry(11, 49, 120, 90);

    struct Step {
        const char *name;
        int left;
        const char *caption;
        int step;
    };
    // The steps are added to the tuner's value: ++ and -- move it by 16, + and - by 1.
    static constexpr Step steps[] = {
        { "sbZel11_1pp", 11, "++", 16 },
        { "sbZel11_1P", 76, "+", 1 },
        { "sbZel11_1M", 140, "-", -1 },
        { "spZel11_1NN", 206, "--", -16 },
    };
    auto *tunerStepButtons = new QButtonGroup(this);
    tunerStepButtons->setExclusive(true);
    for (int i = 0; i < 4; ++i) {
        const Step &step = steps[i];
        const QString caption = QString::fromLatin1(step.caption);
        auto *button = makeSpeedButton(
            gbZel11, QString::fromLatin1(step.name), caption, QRect(step.left, 142, 60, 90));
        tunerStepButtons->addButton(button);
        setSpokenName(button, QStringLiteral("Tuner step ") + caption);
        // Copied into the lambdas by value, so that each button and its label keep their own step
        // after the loop has moved on.
        const int delta = step.step;
        connect(button, &QToolButton::clicked, this, [this, delta] { Q_EMIT tunerStepClicked(delta); });

        // Made after its button, so it lies on top of it, and it takes the clicks that land on it.
        // That is why it emits the same signal itself. It ends at 157 + 60 = 217, above the
        // button's lamp, which starts near 142 + 3 + 75 = 220.
        lblZel11Step[i] = makeNumberLabel(
            gbZel11, QStringLiteral("lblZel11Step%1").arg(i + 1), caption, QRect(step.left + 2, 157, 56, 60));
        connect(lblZel11Step[i], &ClickLabel::leftClicked, this,
            [this, delta] { Q_EMIT tunerStepClicked(delta); });
    }
}

// Builds the router group (Zel15) or the switch group (Zel18), which differ in names, tags,
// signals and the place of the caption editor. The references below are bound to the members of
// the chosen set, so an assignment to one of them fills the member itself; as plain copies they
// would leave the members unset.
void PanelViews::buildSelectorGroup(bool router)
{
    const QString model = router ? Zel15 : Zel18;
    // With the button number added, the router's tags run from 151 to 158 and the switch's from
    // 181 to 188.
    const int tagBase = router ? 150 : 180;
    QGroupBox *&group = router ? gbZel15 : gbZel18;
    QLabel *&description = router ? lblZel15 : lblZel18;
    SevenSegmentDisplay *&display = router ? ssZel15 : ssZel18;
    std::array<QToolButton *, 8> &buttons = router ? sbZel15 : sbZel18;
    std::array<QLabel *, 8> &captions = router ? lblZel15Btn : lblZel18Btn;
    // Pointers to the chosen signals. The lambdas emit through them, so they need not test router
    // again.
    const auto clicked = router ? &PanelViews::routerButtonClicked : &PanelViews::switchButtonClicked;
    const auto rightClicked
        = router ? &PanelViews::routerButtonRightClicked : &PanelViews::switchButtonRightClicked;

    group = makeGroup(this, QStringLiteral("gb") + model, QSize(526, 242), QString());
    description
        = makeFontLabel(group, QStringLiteral("lbl") + model, QString(), QPoint(11, 28), descriptionFont());
    display = new SevenSegmentDisplay(1, group);
    display->setObjectName(QStringLiteral("ss") + model);
    display->setAccessibleName(router ? QStringLiteral("Router display") : QStringLiteral("Switch display"));
    display->setGeometry(11, 49, 60, 90);

    const QFont legendNumberFont = clientFont(ComicSans, 16, true);
    const QFont legendFont = clientFont(ComicSans, 16);
    auto *exclusive = new QButtonGroup(this);
    exclusive->setExclusive(true);
    // The legend stands in two columns of four lines, the buttons in one row. For i = 5, button 6,
    // the legend line is at 283, 49 + 23 * 1 = 72 and the button at 11 + 63 * 5 = 326. The last
    // button ends at 452 + 60 = 512, inside the group's width of 526.
    for (int i = 0; i < 8; ++i) {
        const int n = i + 1;
        const int lineLeft = i < 4 ? 91 : 283;
        const int lineTop = 49 + 23 * (i % 4);
        makeFontLabel(group, QStringLiteral("lbl%1Line%2").arg(model).arg(n), QStringLiteral("%1:").arg(n),
            QPoint(lineLeft, lineTop), legendNumberFont);
        // Empty until a record or an applied caption fills it. The index is the button number less
        // one, as in the buttons array.
        captions[i] = makeFontLabel(group, QStringLiteral("lbl%1Btn%2").arg(model).arg(n), QString(),
            QPoint(lineLeft + 18, lineTop), legendFont);

        auto *button = makeSpeedButton(group, QStringLiteral("sb%1_%2").arg(model).arg(n), QString::number(n),
            QRect(11 + 63 * i, 142, 60, 90));
        setTag(button, tagBase + n);
        setSpokenName(button, QStringLiteral("%1 button %2").arg(router ? u"Router" : u"Switch").arg(n));
        exclusive->addButton(button, n);
        buttons[i] = button;
        connect(button, &QToolButton::clicked, this, [this, clicked, n] { Q_EMIT(this->*clicked)(n); });
        connect(button, &PanelButton::rightPressed, this, [this, rightClicked, n] {
            Q_EMIT(this->*rightClicked)(n);
        });

        // Covers just the middle 26 pixels of the 60 pixel button, so a click can land on either.
        // Both therefore emit the same signals.
        ClickLabel *number = makeNumberLabel(group, QStringLiteral("lbl%1Nr%2").arg(model).arg(n),
            QString::number(n), QRect(30 + 63 * i, 157, 26, 60));
        setTag(number, tagBase + n);
        // A click here does not press the button beneath. That button goes down when
        // updateSelectorGroup shows the panel's status.
        connect(number, &ClickLabel::leftClicked, this, [this, clicked, n] { Q_EMIT(this->*clicked)(n); });
        connect(number, &ClickLabel::rightPressed, this, [this, rightClicked, n] {
            Q_EMIT(this->*rightClicked)(n);
        });
    }

    // The caption editor, opened by a right click on a button.
    const QFont editorFont = clientFont(ComicSans, 13);
    // References again, so that the editor and its button end up in the members that the
    // right-click handlers and showAppliedCaption use.
    QLineEdit *&captionEdit = router ? edtZel15Text : edtZel18Text;
    QPushButton *&applyCaption = router ? btnZel15Text : btnZel18Text;
    captionEdit = makeControl<QLineEdit>(group, QStringLiteral("edt%1Text").arg(model),
        router ? QRect(269, 23, 166, 26) : QRect(265, 24, 166, 26));
    captionEdit->setFont(editorFont);
    captionEdit->hide();
    applyCaption = makeControl<QPushButton>(group, QStringLiteral("btn%1Text").arg(model),
        router ? QRect(441, 24, 75, 24) : QRect(437, 24, 75, 24));
    applyCaption->setText(QStringLiteral("Apply text"));
    applyCaption->setFont(editorFont);
    applyCaption->hide();
    connect(applyCaption, &QPushButton::clicked, this, [this, router] { applyCaptionClick(router); });
}

// The caption goes to the panel the group shows.
void PanelViews::applyCaptionClick(bool router)
{
    // The address is read at the click, not when the editor was opened, while the button number is
    // the one stored by the last right click. This only sends the request: the label changes and
    // the editor closes in showAppliedCaption.
    Q_EMIT captionApplied(router, shownAddress_, router ? Zel15BtnNr : Zel18BtnNr,
        (router ? edtZel15Text : edtZel18Text)->text());
}

// Empties the views for a fresh start. The entries of the address selector are left alone;
// clearSelector and OppdaterComboBoxer deal with those.
void PanelViews::resetForStart()
{
    lblProdukt->clear();
    edtUserDefName->clear();
    for (QGroupBox *group : { gbZel0, gbZel11, gbZel15, gbZel18 }) {
        group->move(PanelVenstre, PanelTopp);
        group->hide();
    }
    // No panel has the address -1, so status replies leave the groups alone until a panel is shown
    // again.
    shownAddress_ = -1;
    Q_EMIT shownPanelChanged(shownAddress_);
    Zel18ClearLabels();
    Zel15ClearLabels();
}

void PanelViews::Zel15ClearLabels()
{
    for (QLabel *caption : lblZel15Btn)
        setSizedText(caption, QString());
}

void PanelViews::Zel18ClearLabels()
{
    for (QLabel *caption : lblZel18Btn)
        setSizedText(caption, QString());
}

// A right click on a router or switch button or its number label opens the group's caption
// editor for that button, emptied and with the keyboard focus; a second right click moves it to
// another button.
void PanelViews::Zel15BtnLblRightClick(int n)
{
    // Kept until the text is applied; applyCaptionClick sends it along with the caption.
    Zel15BtnNr = n;
    edtZel15Text->clear();
    edtZel15Text->show();
    btnZel15Text->show();
    edtZel15Text->setFocus(Qt::OtherFocusReason); // the operator types at once
}

void PanelViews::Zel18BtnLblRightClick(int n)
{
    Zel18BtnNr = n;
    edtZel18Text->clear();
    edtZel18Text->show();
    btnZel18Text->show();
    edtZel18Text->setFocus(Qt::OtherFocusReason); // the operator types at once
}

// Shows a caption that has been applied and closes the editor. Buttons count from 1 and the array
// from 0, so n = 8 writes element 7. A number outside 1 to 8 changes no caption but still closes
// the editor.
void PanelViews::showAppliedCaption(bool router, int n, const QString &text)
{
    if (n >= 1 && n <= 8)
        setSizedText((router ? lblZel15Btn : lblZel18Btn)[n - 1], text);
    (router ? edtZel15Text : edtZel18Text)->hide();
    (router ? btnZel15Text : btnZel18Text)->hide();
}

// Removing the entries also empties the selector's text, which runs selectorTextChanged. The shown
// group and shownAddress_ stay as they are.
void PanelViews::clearSelector()
{
    cbAddress->clear();
    edtUserDefName->clear();
}

void PanelViews::hidePanelGroups()
{
    // Null matches none of the groups, so they are all hidden.
    showOnly(nullptr);
}

// Unlike hidePanelGroups, this leaves the Zel0 group as it is.
void PanelViews::hideCommandGroups()
{
    for (QGroupBox *group : { gbZel11, gbZel15, gbZel18 })
        group->hide();
}

// Disabling a group disables the controls in it, and the speed buttons change to their disabled
// picture. Zel0 is left out, as it holds nothing but text.
void PanelViews::setCommandGroupsEnabled(bool enabled)
{
    for (QGroupBox *group : { gbZel11, gbZel15, gbZel18 })
        group->setEnabled(enabled);
}

// Indexes the array without a check, so callers must pass the address of a panel, as they do after
// testing for NoPanel.
void PanelViews::showRecordTexts(int a)
{
    lblProdukt->setText(state_.SystemArray[a].Navn.text());
    edtUserDefName->setText(state_.SystemArray[a].BrukerDef.text());
}

void PanelViews::showOnly(QGroupBox *shown)
{
    for (QGroupBox *group : { gbZel0, gbZel11, gbZel15, gbZel18 })
        group->setVisible(group == shown);
}

// The result points into models_, which is filled once in the constructor. A model without a row
// gives null, and callers must test for it.
const PanelViews::ModelView *PanelViews::viewOf(const QString &model) const
{
    for (const ModelView &view : models_) {
        if (view.model == model)
            return &view;
    }
    return nullptr;
}

// The model's group alone shown, its caption naming the panel at captionAddress; an unknown model
// shows no group.
void PanelViews::showGroupOf(const ModelView *view, int captionAddress)
{
    showOnly(view ? view->group : nullptr);
    if (view && view->captioned)
        view->group->setTitle(groupCaption(view->model, captionAddress));
}

// The panel the selector's text names, read as the core reads it.
int PanelViews::panelOfSelector() const
{
    // The text is read rather than the current item's data, because the operator may have typed an
    // address that is not in the list.
    return PanelSelection::read(cbAddress->currentText()).panel;
}

// Rebuilds the selector and shows the product and user name of its first panel. It neither shows a
// group nor changes shownAddress_; showFirstPanel does that. Changing the entries from code does
// not emit activated, so cbAddressChange does not run.
void PanelViews::OppdaterComboBoxer(const QList<int> &addresses)
{
    cbAddress->clear();
    lblProdukt->clear();
    for (const int address : addresses)
        cbAddress->addItem(hexAddress(address), address);
    if (cbAddress->count() > 0)
        cbAddress->setCurrentIndex(0);

    const int a = panelOfSelector();
    if (a != PanelSelection::NoPanel)
        showRecordTexts(a);
}

void PanelViews::showFirstPanel()
{
    if (cbAddress->count() == 0) {
        hidePanelGroups();
        return;
    }
    cbAddress->setCurrentIndex(0);
    const int a = panelOfSelector();
    if (a == PanelSelection::NoPanel)
        return;
    // VisPanel must come first: it sets shownAddress_, without which OppdaterPanel would return
    // before filling the group.
    VisPanel(a);
    OppdaterPanel(a);
}

// Runs on each edit of the text and on each choice from the list. A text that names no panel
// brings up a message and leaves the shown panel as it was.
void PanelViews::cbAddressChange()
{
    const QString text = cbAddress->currentText();
    const PanelSelection::Reading reading = PanelSelection::read(text);
    if (reading.panel == PanelSelection::NoPanel) {
        // A conversion that failed supplies its own message; otherwise the text was readable but
        // named no panel, and the message gives the valid range.
        const QString problem = reading.conversionError.isEmpty()
            ? QStringLiteral("'%1' is no panel address: panels have the addresses 0x00 to 0x7F.").arg(text)
            : reading.conversionError;
        Dialogs::showMessage(window(), problem);
        return;
    }
    showChosenPanel(reading.panel);
}

// "Show this panel" by address: the selector shows its entry, which makes the panel the chosen one.
void PanelViews::showPanel(int address)
{
    // Searches by the integer stored with each entry, not by its text. An address that is not in
    // the list changes nothing.
    const int item = cbAddress->findData(address);
    if (item < 0)
        return;
    // Setting the index from code changes the text but does not emit activated, so the panel has
    // to be shown by the explicit call that follows.
    cbAddress->setCurrentIndex(item);
    showChosenPanel(address);
}

// Expects a valid address, which both callers have checked. shownAddress_ is set before
// OppdaterPanel runs, as that compares against it. showChosen fills the group even when the record
// is not in use, a case in which OppdaterPanel returns early.
void PanelViews::showChosenPanel(int a)
{
    showRecordTexts(a);
    shownAddress_ = a;
    Q_EMIT shownPanelChanged(shownAddress_);
    const TSystemRecord &record = state_.SystemArray[a];
    const ModelView *view = viewOf(record.Navn.text());
    showGroupOf(view, a);
    if (view && view->showChosen)
        view->showChosen(record);
    OppdaterPanel(a);
}

// Shows the group and caption for an address but does not fill the group; follow it with
// OppdaterPanel. The groups are hidden first, so an address without a record leaves none on
// screen, and shownAddress_ then keeps its earlier value.
void PanelViews::VisPanel(int a)
{
    showOnly(nullptr);
    if (!hasRecord(a))
        return;
    shownAddress_ = a;
    Q_EMIT shownPanelChanged(shownAddress_);
    const TSystemRecord &record = state_.SystemArray[a];
    showGroupOf(viewOf(record.Navn.text()), record.Adresse);
}

void PanelViews::OppdaterPanel(int a)
{
    // hasRecord is tested first, so the array is not indexed for an address without a record.
    if (!hasRecord(a) || !state_.SystemArray[a].I_bruk)
        return;
    const TSystemRecord &record = state_.SystemArray[a];
    const QString model = record.Navn.text();
    // The tuner windows' displays follow their panel whether or not the windows are open.
    if (model == Zel11 && record.TunerNr == 1 && tuner1Display_)
        tuner1Display_->showValue(state_.panelValue(a), true);
    else if (model == Zel11 && record.TunerNr == 2 && tuner2Display_)
        tuner2Display_->showValue(state_.panelValue(a), true);

    // Every status reply comes here, also those of panels the operator is not looking at: their
    // state must not appear under the caption of the shown panel, and a tuner step must start
    // from the shown tuner's setting, not from another tuner's.
    if (a != shownAddress_)
        return;
    if (const ModelView *view = viewOf(model))
        view->showStatus(record);
}

void PanelViews::showStatusReplies(const QList<int> &addresses)
{
    for (const int a : addresses)
        OppdaterPanel(a);
}

void PanelViews::showTunerStatus(const TSystemRecord &record)
{
    // The display takes the optional value, which is empty while the panel's value is unknown. The
    // signal below always carries a number, the record's Status.
    ssZel11->showValue(state_.panelValue(record.Adresse), true);
    // The steps start from the record's value, the panel's last answer when it has given one.
    Q_EMIT tunerStatusShown(record.Status);
    setSizedText(lblZel11, record.BrukerDef.text());
}

// Fills what can be shown as soon as the panel is chosen. The buttons and their captions follow in
// updateSelectorGroup.
void PanelViews::showSelectorRecord(const TSystemRecord &record, bool router)
{
    setSizedText(router ? lblZel15 : lblZel18, record.BrukerDef.text());
    (router ? ssZel15 : ssZel18)->showValue(state_.panelValue(record.Adresse), false);
}

// Brings the whole group in line with the record. A value of 3 presses button 3, a value of 0 or 9
// leaves the buttons alone, and an empty value releases the one that is down. The display and the
// texts are updated in each case.
void PanelViews::updateSelectorGroup(const TSystemRecord &record, bool router)
{
    const std::optional<int> s = state_.panelValue(record.Adresse);
    const std::array<QToolButton *, 8> &buttons = router ? sbZel15 : sbZel18;
    // Checking from code brings the others of the set up and sends nothing. A status of no button
    // leaves the set as it was; while the panel's position is unknown no button is down (the set
    // lets go of the last one only while it is not exclusive).
    if (s && *s >= 1 && *s <= 8) {
        // This emits toggled but not clicked: the spoken names follow the change, yet no command
        // signal goes out.
        buttons[*s - 1]->setChecked(true);
    } else if (QButtonGroup *set = buttons[0]->group(); !s && set && set->checkedButton()) {
        set->setExclusive(false);
        set->checkedButton()->setChecked(false);
        // Restored at once, so that the next button to go down brings the others up again.
        set->setExclusive(true);
    }
    (router ? ssZel15 : ssZel18)->showValue(s, false);
    setSizedText(router ? lblZel15 : lblZel18, record.BrukerDef.text());
    const std::array<QLabel *, 8> &captions = router ? lblZel15Btn : lblZel18Btn;
    for (int i = 0; i < 8; ++i)
        setSizedText(captions[i], record.BtnTxt[i].text());
}

void PanelViews::showUnknownPanelMessage()
{
    // This may run inside the socket's receive handler, where a modal box must not open.
    QTimer::singleShot(0, this, [this] {
        // The zero timer runs this after control is back in the event loop. With the views as its
        // context object, it is dropped if they are destroyed first.
        Dialogs::showMessage(
            window(), QStringLiteral("Unknown panel, possible due to a communication problem."));
    });
}

void PanelViews::lblProduktClick()
{
    // The model is taken from the label itself, so the message matches what the operator sees,
    // even when the selector has moved on.
    Dialogs::showMessage(window(), longNameOfModel(lblProdukt->text()));
}
