#include "client/uisupport/groupcaption.h"

#include <QApplication>
#include <QGroupBox>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>

namespace {

// The classic style frames a group with its caption on the frame line. One instance serves every
// group; the application owns it.
QStyle *classicGroupStyle()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = QStyleFactory::create(QStringLiteral("Windows"));
        if (style)
            style->setParent(qApp);
    }
    return style;
}

} // namespace

void putCaptionOnFrame(QGroupBox *group)
{
    // A style set on one widget is not passed on to its children. A style sheet would do the same
    // job, but it stops the children from inheriting the window's font and palette.
    if (QStyle *style = classicGroupStyle())
        group->setStyle(style);
}
