#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringView>

#include <atomic>
#include <functional>
#include <mutex>

// Who commanded what: one line for every command line a client sends and for every connection,
// refusal and disconnection, appended to a file of its own. Unlike the traffic log it is never
// rate-limited and never drops an entry while the disk takes it: each entry is written before the
// same client's next chunk is relayed. A line reads
//
//   2026-12-16T18:03:12.345Z Client7 192.0.2.10:51234 "CN=seat 1,O=Station" command "#0x06 Set X:1=2\r\n"
//
// with the time in UTC to the millisecond, the client's number ("-" before it has one), its address
// and port, its certificate subject ("-" without one), what happened, and the data in quotes:
// printable ASCII as it is, the backslash and the quote escaped, every other byte as \r, \n, \t or
// \xNN, so an entry is one line and the file is plain ASCII for grep.
//
// Events: connected, refused, handshake-failed, command (a line up to its CR LF, as the converter
// got it), unfinished (what the client sent after its last CR LF, written when it leaves), part (a
// line longer than MaxLineBytes, written in pieces so that memory stays bounded; the next entry of
// the client continues it) and disconnected.
class AuditLog {
public:
    static constexpr qsizetype MaxLineBytes = 16384;

    // One client's side of the trail: how its entries name it, and the bytes of its line not ended
    // yet. Used by the thread that reads the client, and by the event loop once it no longer reads.
    struct Party {
        QString who; // client number, address and port, subject
        QByteArray unfinished;
    };

    // Problems (the file cannot be opened or written) are told through this, once until the file
    // is written again; it may be called on any thread.
    using ProblemHandler = std::function<void(const QString &problem, bool isError)>;
    explicit AuditLog(ProblemHandler onProblem);

    // Appends to this file from now on; an empty path turns the trail off.
    void setPath(const QString &path);
    bool isOn() const { return on; }
    // Writes of entries that failed (the file could not be opened or written), on any thread.
    quint64 writeFailures() const { return failedWrites.load(std::memory_order_relaxed); }
    // Opens the file again by its name, so that a file moved away (logrotate) is left complete and
    // a new one is begun.
    void reopen();

    // The `who` of a client's entries.
    static QString partyName(const QString &client, const QString &peer, const QString &subject);

    // Any thread. Each call is one write of whole entries.
    void record(QStringView who, QStringView event, QByteArrayView data = {});
    void recordCommands(Party &party, QByteArrayView chunk);
    // The client left: its unfinished line, then the disconnection.
    void recordLeaving(Party &party);

    // One entry as it goes into the file, its line end included.
    static QByteArray entry(const QDateTime &utc, QStringView who, QStringView event, QByteArrayView data);

private:
    void append(const QByteArray &entries);
    bool openFile();

    ProblemHandler onProblem;
    std::atomic<bool> on = false;
    std::atomic<quint64> failedWrites = 0;
    std::mutex mutex; // guards everything below
    QString path;
    QFile file;
    bool failing = false; // a problem was told and the file has not been written since
};
