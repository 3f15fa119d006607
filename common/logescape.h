#pragma once

#include <QString>
#include <QStringView>

// A text from the network or a file made safe for one line of a log or a terminal: nothing in it
// can move the cursor, clear the screen, break the line or forge another entry. The backslash is
// doubled, CR, LF and TAB show as \r, \n and \t, every other control character (C0, DEL, C1) as
// \xNN; everything else is left as it is.
//
// A log whose entries carry their own line ends (the client's list of sent and received lines)
// shows them as blanks instead.
enum class LineEnds { Escaped, AsBlanks };
QString escapedForLog(QStringView text, LineEnds lineEnds = LineEnds::Escaped);
