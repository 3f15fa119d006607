#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QString>

// The controls of the client's windows, made at their places and named for tests and look-ups.
// Every maker takes (parent, name, caption, place): the caption is the control's text, the place
// its geometry, or its top-left corner for a label sized to its text.

// Every label shows its text as it is. Captions, model names and descriptions come from files,
// the bridge and the operator; read as markup, "<img src=...>" would open a file and "<font>"
// would restyle the window.
QLabel *keepPlainText(QLabel *label);

// A button's or group's text that comes from a file, the bridge or the operator, shown as it is
// written: an "&" in it is shown, not taken as a keyboard shortcut that would steal a key of the
// window's own buttons and menus.
QString shownAsWritten(const QString &text);

// A label sized to its text.
QLabel *makeLabel(QWidget *parent, const QString &name, const QString &caption, QPoint place);
// A label of a fixed size.
QLabel *makeLabel(QWidget *parent, const QString &name, const QString &caption, const QRect &place);

// A group box with its caption on the frame line.
QGroupBox *makeGroupBox(QWidget *parent, const QString &name, const QString &caption, const QRect &place);

QPushButton *makeButton(QWidget *parent, const QString &name, const QString &caption, const QRect &place);

// An edit with its caption just above it, as one labelled field. The label is named "lbl" + name.
QLineEdit *makeLabelledEdit(QWidget *parent, const QString &name, const QString &caption, const QRect &place,
    QLabel **label = nullptr);
