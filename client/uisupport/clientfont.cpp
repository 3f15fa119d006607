#include "client/uisupport/clientfont.h"

#include <QStringList>

const QString ComicSans = QStringLiteral("Comic Sans MS");
const QString Tahoma = QStringLiteral("Tahoma");

namespace {

const QString PlainSans = QStringLiteral("DejaVu Sans");

// The families asked for, in order; any other family gets the plain sans after it.
QStringList familiesFor(const QString &family)
{
    if (family == ComicSans)
        return { ComicSans, QStringLiteral("Comic Neue"), PlainSans };
    if (family == Tahoma)
        return { Tahoma, QStringLiteral("DejaVu Sans Condensed"), PlainSans };
    return { family, PlainSans };
}

QFont faceOf(const QString &family, bool bold)
{
    QFont font;
    font.setFamilies(familiesFor(family));
    // Where none of the families is installed, the font system's choice is at least a sans.
    font.setStyleHint(QFont::SansSerif);
    font.setBold(bold);
    return font;
}

} // namespace

QFont clientFont(const QString &family, int pixelSize, bool bold)
{
    QFont font = faceOf(family, bold);
    font.setPixelSize(pixelSize);
    return font;
}

QFont clientPointFont(const QString &family, int pointSize, bool bold)
{
    QFont font = faceOf(family, bold);
    font.setPointSize(pointSize);
    return font;
}

QFont windowFont()
{
    return clientFont(Tahoma, 11);
}
