#include "groupcaption.h"

#include <QFontMetrics>
#include <QGroupBox>

void putCaptionOnFrame(QGroupBox *group)
{
    // The frame starts half a caption line down; the caption's own background hides the frame
    // line behind its text.
    const int frameTop = QFontMetrics(group->font()).height() / 2;
    group->setStyleSheet(QStringLiteral("QGroupBox { border: 1px solid palette(mid); border-radius: 3px; "
                                        "margin-top: %1px; }"
                                        "QGroupBox::title { subcontrol-origin: margin; left: 7px; "
                                        "padding: 0 2px; background-color: palette(window); }")
                             .arg(frameTop));
}
