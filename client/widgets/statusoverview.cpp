#include "client/widgets/statusoverview.h"

#include "client/core/clientstate.h"
#include "client/protocol/buscommands.h"
#include "client/uisupport/clientfont.h"
#include "client/uisupport/controlmakers.h"
#include "client/uisupport/tag.h"
#include "client/widgets/devicepixelframe.h"
#include "client/widgets/sevensegment.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>

#include <algorithm>

namespace {

// Where the area sits in the client area as designed (938 x 501); it keeps its distance to the
// right and bottom edges when the window is resized.
const QRect DesignedPlace(603, 154, 326, 307);
constexpr int RightMargin = 938 - (603 + 326);
constexpr int BottomMargin = 501 - (154 + 307);

} // namespace

StatusOverview::StatusOverview(QWidget *clientArea, ClientState &state, QObject *parent)
    : QObject(parent)
    , clientArea_(clientArea)
    , state_(state)
{
    scrollStatus = new QScrollArea(clientArea);
    scrollStatus->setObjectName(QStringLiteral("scrollStatus"));
    scrollStatus->setGeometry(DesignedPlace);
    drawFrameOnDevicePixels(scrollStatus);
    scrollStatus->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollStatus->setWidgetResizable(true);
    auto *rows = new QWidget;
    rows->setObjectName(QStringLiteral("scrollStatusRows"));
    scrollStatus->setWidget(rows);
    clientArea->installEventFilter(this);
}

QWidget *StatusOverview::rowsWidget() const
{
    return scrollStatus->widget();
}

bool StatusOverview::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == clientArea_ && event->type() == QEvent::Resize)
        followClientArea(static_cast<QResizeEvent *>(event)->size());
    return QObject::eventFilter(watched, event);
}

void StatusOverview::followClientArea(QSize areaSize)
{
    const int left = areaSize.width() - RightMargin - DesignedPlace.width();
    const int height = std::max(0, areaSize.height() - BottomMargin - DesignedPlace.top());
    scrollStatus->setGeometry(left, DesignedPlace.top(), DesignedPlace.width(), height);
}

void StatusOverview::StatusScroll()
{
    Antall = 0;
    for (int a = 0; a < SystemRecordCount; ++a) {
        const TSystemRecord &record = state_.SystemArray[a];
        if (!record.I_bruk)
            continue;
        const QString model = record.Navn.text();
        if (model == Zel11 || model == Zel15 || model == Zel18) {
            makeRow(a);
            ++Antall;
        }
    }
    // Each display starts 10 px into its row, so the rows reach further down than Antall rows of
    // ssHeight: the area scrolls as far as the lowest control.
    int lowest = 0;
    for (const Row &row : std::as_const(rows_)) {
        for (const QPointer<QWidget> &control : row.controls)
            lowest = std::max(lowest, control->geometry().bottom() + 1);
    }
    rowsWidget()->setMinimumHeight(lowest);
    StatusShown = true;
}

void StatusOverview::makeRow(int address)
{
    const TSystemRecord &record = state_.SystemArray[address];
    const QString model = record.Navn.text();
    const bool tuner = model == Zel11;
    const int top = Antall * ssHeight;
    const int labelLeft = tuner ? 80 : 50;
    QWidget *area = rowsWidget();

    Row row { address, model, nullptr, {} };
    // Each control is named after its kind, model and decimal address, and shown once placed.
    const auto place = [&](QWidget *control, const QString &prefix) {
        control->setObjectName(prefix + model + QLatin1Char('_') + QString::number(address));
        row.controls.append(control);
    };
    const QFont labelFont = clientPointFont(ComicSans, ScrollFontSize);

    QLabel *longName = makeLabel(area, QString(), QString(), QPoint(labelLeft, top + 25));
    place(longName, QStringLiteral("lbl"));
    longName->setFont(labelFont);
    longName->setText(longNameOfModel(model));
    longName->adjustSize();

    QLabel *addressLabel = makeLabel(area, QString(), QString(), QPoint(labelLeft, top + 10));
    place(addressLabel, QStringLiteral("lbl2"));
    addressLabel->setFont(labelFont);
    addressLabel->setText(model + QStringLiteral(" @ address 0x") + hex2(record.Adresse));
    addressLabel->adjustSize();

    auto *display = new SevenSegmentDisplay(tuner ? 2 : 1, area);
    place(display, QStringLiteral("ss"));
    display->setGeometry(10, top + 10, tuner ? 70 : ssWidth, ssHeight);
    display->showValue(state_.panelValue(address), tuner);
    row.display = display;
    const QString panel = model + QStringLiteral(" at 0x") + hex2(record.Adresse);
    display->setAccessibleName(QStringLiteral("Status of ") + panel);

    auto *select = new QPushButton(QStringLiteral("Select panel"), area);
    place(select, QStringLiteral("btn"));
    select->setGeometry(tuner ? 84 : btnLeft, top + btnTop, btnWidth, btnHeight);
    setTag(select, address);
    select->setAccessibleName(QStringLiteral("Select panel ") + panel);
    connect(select, &QPushButton::clicked, this, [this, address] { Q_EMIT panelRequested(address); });

    // With four tuners or more no row gets a tuner button.
    if (tuner && state_.AntallTunere < 4) {
        auto *tunerButton
            = new QPushButton(QStringLiteral("Antenna tuner #") + QString::number(record.TunerNr), area);
        place(tunerButton, QStringLiteral("btn2"));
        tunerButton->setGeometry(167, top + btnTop, 105, btnHeight);
        setTag(tunerButton, record.TunerNr);
        tunerButton->setAccessibleName(tunerButton->text() + QStringLiteral(" at 0x") + hex2(record.Adresse));
        connect(
            tunerButton, &QPushButton::clicked, this, [this, tunerButton] { btnTunerClick(tunerButton); });
    }

    for (QWidget *control : std::as_const(row.controls))
        control->show();
    rows_.append(row);
}

void StatusOverview::RemoveStatus()
{
    StatusShown = false;
    // The rows are removed from the list of what was built, not looked up from the records,
    // which may have been replaced since the build.
    for (const Row &row : std::as_const(rows_)) {
        for (const QPointer<QWidget> &control : row.controls)
            delete control.data();
    }
    rows_.clear();
    Antall = 0;
    rowsWidget()->setMinimumHeight(0);
}

void StatusOverview::OppdaterScrollBox()
{
    // Only rows whose record still names the model they were built for: after the records have
    // been replaced a row may no longer belong to its address.
    for (const Row &row : std::as_const(rows_)) {
        const TSystemRecord &record = state_.SystemArray[row.address];
        if (row.display && record.I_bruk && record.Navn.text() == row.model)
            row.display->showValue(state_.panelValue(row.address), row.model == Zel11);
    }
}

void StatusOverview::btnTunerClick(QObject *sender)
{
    if (!qobject_cast<QPushButton *>(sender))
        return;
    const int tag = tagOf(sender);
    if (tag == 1 || tag == 2)
        Q_EMIT tunerWindowRequested(tag);
}
