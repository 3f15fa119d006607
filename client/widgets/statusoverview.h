#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QPushButton;
class QScrollArea;
class QWidget;
class SevenSegmentDisplay;
struct ClientState;

// The status overview at the right edge of the main window: one row per router, switch and
// tuner, built at run time from the panel records, refreshed by every status reply.
class StatusOverview : public QObject {
    Q_OBJECT

public:
    static constexpr int ssHeight = 60;
    static constexpr int ssWidth = 40;
    static constexpr int btnLeft = 54;
    static constexpr int btnTop = 42;
    static constexpr int btnHeight = 25;
    static constexpr int btnWidth = 75;
    static constexpr int ScrollFontSize = 10;

    // Builds scrollStatus on clientArea; it follows clientArea's resizes (anchored to the top,
    // right and bottom edges).
    StatusOverview(QWidget *clientArea, ClientState &state, QObject *parent = nullptr);

    void StatusScroll();
    bool StatusShown = false; // the rows are built
    // Removes every row that was built, whatever the records hold by now.
    void RemoveStatus();
    void OppdaterScrollBox();
    // Tag 1 asks for the first tuner window, Tag 2 for the second; anything else does nothing.
    void btnTunerClick(QObject *sender);

    QScrollArea *scrollStatus;
    int Antall = 0;

Q_SIGNALS:
    // "Select panel" of a row: the operator asks to see the panel at `address`.
    void panelRequested(int address);
    // A row's tuner button asks for the window of tuner 1 or 2, which the main window opens.
    void tunerWindowRequested(int tunerNr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Row {
        int address;
        QString model;
        QPointer<SevenSegmentDisplay> display;
        QList<QPointer<QWidget>> controls; // in the order they were made
    };

    void makeRow(int address);
    void followClientArea(QSize areaSize);
    QWidget *rowsWidget() const;

    QWidget *clientArea_;
    ClientState &state_;
    QList<Row> rows_;
};
