#pragma once

#include <QObject>
#include <QString>
#include <QWidget>
#include <QtGlobal>

// A control of a window or view found by its objectName, as the operator's tests address it
// rather than through a view's members. A missing control stops the test program with its name:
// every use below would fail anyway, and this way the report says which control it was.
template <typename Control = QWidget> Control *control(const QObject *parent, const QString &name)
{
    auto *found = parent->findChild<Control *>(name);
    if (!found)
        qFatal("No control named %s under %s", qPrintable(name), qPrintable(parent->objectName()));
    return found;
}

// The objectName of the button of a set (sbZel15_1 .. sbZel15_8) that is down: empty when none
// is, "several" when more than one is.
template <typename Button> QString checkedOf(const QObject *parent, const QString &prefix, int count)
{
    QString checked;
    for (int n = 1; n <= count; ++n) {
        const auto *button = control<Button>(parent, prefix + QString::number(n));
        if (!button->isChecked())
            continue;
        if (!checked.isEmpty())
            return QStringLiteral("several");
        checked = button->objectName();
    }
    return checked;
}
