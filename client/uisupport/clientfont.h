#pragma once

#include <QFont>
#include <QString>

// The client's two faces are asked for by name, each with its stand-ins in order, and never left
// to the font system's own substitution: fontconfig takes a missing "Comic Sans MS" for a cursive
// face, which on many desktops (the URW fonts) is a calligraphic script.
//
//   "Comic Sans MS": then "Comic Neue", a close match, then a plain sans.
//   "Tahoma": then a condensed sans, which keeps captions inside their buttons, then a plain sans.
extern const QString ComicSans;
extern const QString Tahoma;

// A face at a character height in pixels.
QFont clientFont(const QString &family, int pixelSize, bool bold = false);
// A face at a size in points.
QFont clientPointFont(const QString &family, int pointSize, bool bold = false);

// The face of the client's windows: Tahoma 8 pt, 11 pixels on the screens it was made for.
QFont windowFont();
