#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// What the server's log entries are about, how much of it is written, and how a flood of traffic
// entries is kept to a rate an operator's disk and journal can take.
namespace ServerLog {

// What an entry tells. Error, Warning and Info are the problems: things a person may need to see,
// with the weight the journal gives them.
enum class Kind {
    Traffic, // every chunk in both directions
    Connection, // listening, connects, disconnects, refusals, cut-offs
    Error,
    Warning,
    Info,
};

// How much is written; each level writes its own kind and everything below it.
enum class Level {
    Problems,
    Connections,
    Traffic,
};

bool isProblem(Kind kind);
bool isWritten(Level level, Kind kind);

// "traffic", "connections" or "problems", in any case; nothing for another text.
std::optional<Level> parseLevel(QStringView text);

// The priority prefix the journal reads at the start of a line: "<3>" error, "<4>" warning,
// "<6>" info; empty for kinds that are not problems.
QString journalPrefix(Kind kind);

// Lets at most a given number of traffic entries through in each second and counts the rest, so
// that a converter or client far faster than any real line cannot fill the disk. A second starts
// with the first entry after the previous one ended.
class TrafficLimit {
public:
    static constexpr qint64 WindowMs = 1000;

    explicit TrafficLimit(int perSecond);

    // Counts an entry made at nowMs; true when it is shown.
    bool admit(qint64 nowMs);
    // The entries hidden in seconds that have ended by nowMs, each counted once.
    qint64 takeHidden(qint64 nowMs);
    // True while entries of the running second are hidden and not yet taken.
    bool isHiding() const { return hidden > 0; }
    // When the running second ends.
    qint64 windowEnd() const { return windowStart + WindowMs; }

private:
    void roll(qint64 nowMs);

    int perSecond;
    qint64 windowStart = 0;
    bool started = false;
    int shown = 0;
    qint64 hidden = 0;
    qint64 hiddenInEnded = 0;
};

} // namespace ServerLog
