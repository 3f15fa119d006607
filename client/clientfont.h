#pragma once

#include <QFont>
#include <QString>

// A face at a character height in pixels. Where the designed face is missing, a condensed one
// keeps the captions inside their buttons.
inline QFont clientFont(const QString &family, int pixelSize, bool bold = false)
{
    QFont font;
    font.setFamilies({ family, QStringLiteral("DejaVu Sans Condensed") });
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// The face of the client's windows.
inline QFont windowFont()
{
    return clientFont(QStringLiteral("Tahoma"), 11);
}
