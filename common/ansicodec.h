#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The one place where the system's 8-bit text is converted. Lines on the wire and texts in
// every file are in the ANSI code page: the system's own on Windows, Windows-1252 elsewhere.
namespace Ansi {

// Characters the code page cannot hold become its default character '?'.
QByteArray encode(const QString &text);
QString decode(QByteArrayView bytes);

} // namespace Ansi
