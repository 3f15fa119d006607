#pragma once

#include <QString>

// What the operator has chosen on the main window, kept by the core: the panel that the address
// selector names, and the tuner setting from which the step buttons start. The views tell it what
// the operator chose; the panel commands act on it.
class PanelSelection {
public:
    static constexpr int NoPanel = -1;

    // What a selector's text names. An empty text, or one without "0x", names record 0, as it
    // always has; a text that is no hexadecimal number, or a number above 127, names no panel.
    struct Reading {
        int panel = NoPanel; // the address of a panel record, or NoPanel
        QString conversionError; // the conversion's words when the text is no number
    };
    static Reading read(const QString &selectorText);

    // The main selector's text each time it changes: typed, chosen from the list, or set by a
    // rebuild of the list.
    void takeSelectorText(const QString &text);
    int panel() const { return reading_.panel; }
    QString text() const { return text_; }
    QString conversionError() const { return reading_.conversionError; }

    // The panel whose group the main window shows (NoPanel before any): a tuner preset recalled
    // for it moves Zel11APos.
    void setShownPanel(int address) { shownPanel_ = address; }
    int shownPanel() const { return shownPanel_; }

    // Zel11APos: the setting of the tuner being operated, from which the steps start.
    int Zel11APos() const { return Zel11APos_; }
    void setZel11APos(int position) { Zel11APos_ = position; }
    // A step (+16, +1, -1, -16) from Zel11APos, kept within 0..255; the new position.
    int stepZel11APos(int step);

private:
    QString text_;
    Reading reading_ { 0, {} }; // the selector starts empty: record 0
    int Zel11APos_ = 0;
    int shownPanel_ = NoPanel;
};
