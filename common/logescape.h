#pragma once

#include <QString>
#include <QStringView>

// A text from the network or a file made safe for one line of a log or a terminal: nothing in it
// can move the cursor, clear the screen, break the line or forge another entry. The backslash is
// doubled, CR, LF and TAB show as \r, \n and \t, every other control character (C0, DEL, C1) as
// \xNN; everything else is left as it is. Reading left to right gives back the text unambiguously.
//
// A log whose entries carry their own line ends (the client's list of sent and received lines)
// shows them as blanks instead.
enum class LineEnds { Escaped, AsBlanks };
QString escapedForLog(QStringView text, LineEnds lineEnds = LineEnds::Escaped);

// A whole entry whose data was escaped where the entry was made keeps its backslashes as they are;
// only its control characters are escaped.
enum class Backslashes { Doubled, AsTheyAre };

// Whether escapedForLog would change the text: most entries hold nothing to escape and can be taken
// as they are.
bool needsEscapeForLog(QStringView text, Backslashes backslashes = Backslashes::Doubled);

// Appends the text escaped (line ends escaped) to `out`, stopping before `out` would hold more than
// `limit` characters; an escape is never cut in two. False when not all of the text fitted.
bool appendEscapedForLog(
    QString &out, QStringView text, qsizetype limit, Backslashes backslashes = Backslashes::Doubled);
