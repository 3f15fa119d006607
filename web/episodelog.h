#pragma once

#include <QString>

#include <optional>

// Refusals of one kind, logged by the episode rather than one line each: a line when the first one
// comes, and one with the count when none has come for QuietMs. A crowd of a million connections
// writes two lines. Times are milliseconds of a monotonic clock the owner passes in.
class EpisodeLog {
public:
    static constexpr qint64 QuietMs = 10'000;
    // A long episode also reports its count so far this often.
    static constexpr qint64 ReportEveryMs = 600'000;

    // `what` names the refusal as the line starts it, e.g. "connections refused".
    explicit EpisodeLog(QString what)
        : what_(std::move(what))
    {
    }

    // A refusal now, `detail` saying whom it hit; the line to log when it begins an episode.
    std::optional<QString> note(qint64 now, const QString &detail);
    // The line to log when the episode has ended (or has gone on for ReportEveryMs more).
    std::optional<QString> poll(qint64 now);
    bool inEpisode() const { return count_ > 0; }

private:
    QString what_;
    qint64 count_ = 0; // in this episode; 0: none under way
    qint64 reported_ = 0; // of count_, already in a line
    qint64 began_ = 0;
    qint64 last_ = 0;
    qint64 lastReport_ = 0;
};
