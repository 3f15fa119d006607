#pragma once

#include <QObject>
#include <QVariant>

// Families of like controls share one handler and are told apart by their Tag, an integer kept
// as the "Tag" property of the control.
inline void setTag(QObject *control, int tag)
{
    control->setProperty("Tag", tag);
}
inline int tagOf(const QObject *control)
{
    return control ? control->property("Tag").toInt() : 0;
}
