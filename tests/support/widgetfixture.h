#pragma once

#include "client/core/clientsession.h"
#include "client/u_frmTuner.h"
#include "client/uisupport/clientfont.h"
#include "client/uisupport/dialogs.h"
#include "client/widgets/panelviews.h"
#include "client/widgets/statusoverview.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QImage>
#include <QPalette>
#include <QStringList>
#include <QWidget>

#include <memory>

// The main window's client area: its size, and a window font of its own, which every control
// without a font of its own must take over.
struct ClientArea : QWidget {
    ClientArea()
    {
        resize(938, 501);
        setFont(windowFont());
    }
};

// A client area with a fresh session, the panel views, the overview and the two tuner windows on
// it. Message boxes are recorded instead of shown.
struct WidgetFixture {
    WidgetFixture()
    {
        // As the main window wires them.
        views.setTunerDisplays(tuner1.display(), tuner2.display());
        QObject::connect(&views, &PanelViews::selectorTextChanged, &views,
            [this](const QString &text) { selection.takeSelectorText(text); });
        QObject::connect(&views, &PanelViews::tunerStatusShown, &views,
            [this](int status) { selection.setZel11APos(status); });
        QObject::connect(&views, &PanelViews::shownPanelChanged, &views,
            [this](int address) { selection.setShownPanel(address); });
        QObject::connect(&overview, &StatusOverview::tunerWindowRequested, &overview,
            [this](int tunerNr) { (tunerNr == 1 ? tuner1 : tuner2).openTuner(); });
        // The window asks the session, which tells the views: here the request goes straight on.
        QObject::connect(&overview, &StatusOverview::panelRequested, &views, &PanelViews::showPanel);
        Dialogs::setMessageFunction([this](QWidget *, const QString &text) { messages.append(text); });
    }
    ~WidgetFixture() { Dialogs::setMessageFunction({}); }

    // Puts a panel of the given model into use at the address, as a scan would; `answered`: the
    // panel answered its status query with `status` (otherwise its value is unknown).
    TSystemRecord &setPanel(
        int address, const QString &model, int status = 0, int tunerNr = 0, bool answered = true)
    {
        state->Heard[address] = { answered ? QDateTime::currentDateTimeUtc() : QDateTime(), !answered };
        TSystemRecord &record = state->SystemArray[address];
        record.I_bruk = true;
        record.Adresse = address;
        record.Navn.setText(model);
        record.BrukerDef.setText(longNameOfModel(model));
        record.Status = status;
        record.TunerNr = tunerNr;
        return record;
    }

    // The selector's entries as the main window gives them when the panels in use change.
    void listPanels() { views.OppdaterComboBoxer(session.panelsInUse()); }

    QStringList messages;
    ClientSession session;
    ClientState *state = &session.state();
    PanelSelection &selection = session.selection(); // what the views report, kept by the core
    ClientArea clientArea;
    PanelViews views { &clientArea, *state };
    StatusOverview overview { &clientArea, *state };
    TfrmTuner tuner1 { session, 0, &clientArea };
    TfrmTuner tuner2 { session, 1, &clientArea };
};

// How many pixels of the widget's picture have the palette's highlight colour: the focus frame the
// panel buttons draw over their picture.
inline int highlightPixels(QWidget *widget)
{
    const QImage picture = widget->grab().toImage();
    const QRgb highlight = widget->palette().color(QPalette::Highlight).rgb();
    int count = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            count += picture.pixel(x, y) == highlight ? 1 : 0;
    }
    return count;
}

// Where pictures of the widgets go for a look by eye: the test program's folder.
inline QString picturePath(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}
