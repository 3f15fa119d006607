/*
 * Cuts a stream of refusals down to a few log lines: note() opens an episode with its first
 * refusal and counts the rest, and poll() has to be called repeatedly to report progress and close
 * the episode.
 */
#include "web/episodelog.h"

std::optional<QString> EpisodeLog::note(qint64 now, const QString &detail)
{
    last_ = now;
    if (count_++ > 0)
        return std::nullopt;
    began_ = now;
    lastReport_ = now;
    reported_ = 1;
    return QStringLiteral("%1 (%2); the next ones are counted").arg(what_, detail);
}

std::optional<QString> EpisodeLog::poll(qint64 now)
{
    if (count_ == 0)
        return std::nullopt;
    if (now - last_ >= QuietMs) {
        const qint64 seconds = (last_ - began_ + 500) / 1000;
        const QString line = QStringLiteral("%1: %2 in all over %3 s, none for %4 s")
                                 .arg(what_)
                                 .arg(count_)
                                 .arg(seconds)
                                 .arg(QuietMs / 1000);
        count_ = 0;
        return line;
    }
    // With no refusal since the last line, count_ equals reported_ and nothing is repeated.
    if (now - lastReport_ >= ReportEveryMs && count_ > reported_) {
        lastReport_ = now;
        reported_ = count_;
        return QStringLiteral("%1: %2 so far over %3 s")
            .arg(what_)
            .arg(count_)
            .arg((now - began_ + 500) / 1000);
    }
    return std::nullopt;
}
