/*
 * Decides which entries a level writes and holds traffic entries to an allowance per window.
 * admit() and takeHidden() share roll(), which closes an ended window and moves its hidden count
 * to hiddenInEnded, where takeHidden() collects it. The class takes no lock and reads no clock:
 * callers pass nowMs and must serialize their calls.
 */
#include "server/logs/serverlog.h"

#include <utility>

namespace ServerLog {

bool isProblem(Kind kind)
{
    return kind == Kind::Error || kind == Kind::Warning || kind == Kind::Info;
}

bool isWritten(Level level, Kind kind)
{
    switch (kind) {
    case Kind::Traffic:
        return level == Level::Traffic;
    case Kind::Connection:
        return level != Level::Problems;
    default:
        return true;
    }
}

std::optional<Level> parseLevel(QStringView text)
{
    const QStringView name = text.trimmed();
    const auto is
        = [name](const char *word) { return name.compare(QLatin1String(word), Qt::CaseInsensitive) == 0; };
    if (is("traffic"))
        return Level::Traffic;
    if (is("connections"))
        return Level::Connections;
    if (is("problems"))
        return Level::Problems;
    return std::nullopt;
}

QString journalPrefix(Kind kind)
{
    switch (kind) {
    case Kind::Error:
        return QStringLiteral("<3>");
    case Kind::Warning:
        return QStringLiteral("<4>");
    case Kind::Info:
        return QStringLiteral("<6>");
    default:
        return QString();
    }
}

TrafficLimit::TrafficLimit(int perSecond)
    : perSecond(perSecond)
{
}

void TrafficLimit::roll(qint64 nowMs)
{
    if (started && nowMs - windowStart < WindowMs)
        return;
    started = true;
    windowStart = nowMs;
    shown = 0;
    // Added, not assigned, so counts from several ended windows survive until takeHidden() fetches
    // them.
    hiddenInEnded += std::exchange(hidden, 0);
}

bool TrafficLimit::admit(qint64 nowMs)
{
    roll(nowMs);
    if (shown < perSecond) {
        ++shown;
        return true;
    }
    ++hidden;
    return false;
}

qint64 TrafficLimit::takeHidden(qint64 nowMs)
{
    // With perSecond 2 and entries at 0, 10 and 20 ms, takeHidden(999) gives 0 and
    // takeHidden(1000) gives 1.
    if (hidden > 0)
        roll(nowMs);
    return std::exchange(hiddenInEnded, 0);
}

} // namespace ServerLog
