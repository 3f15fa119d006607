#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

// How data from outside (a client's chunk, a converter line) appears in a log entry. A peer
// decides what it sends, never what the log holds: the data is shown escaped, so every entry stays
// one line and a client cannot forge another entry or drive the operator's terminal, and only a
// bounded prefix of it is shown.
namespace LogText {

// At most this many characters of data are shown; the name reply of a full bus (127 panels,
// about 2,050 bytes) still shows whole.
constexpr qsizetype MaxShownChars = 2560;

// The data decoded from the ANSI code page and escaped. When it does not fit in MaxShownChars,
// the shown prefix is followed by "\..." and the total length, as in "abc\... (70000 bytes)".
QString shownData(QByteArrayView data);

// One entry as one line: control characters escaped, everything else, backslashes included,
// left as it is (data inside the entry was escaped where the entry was made).
QString oneLine(QStringView entry);

} // namespace LogText
