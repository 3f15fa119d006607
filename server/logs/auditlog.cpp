/*
 * Turns what clients do into text lines and appends them to a file that can be moved away while
 * the server runs. The recording calls build whole entries outside the lock; append() then takes
 * the mutex, opens the file if it is closed and writes them in one call, so that entries from
 * several threads do not mix. Nothing is recorded until setPath() has given a path. A failed write
 * closes the file, and the next append() tries to open it again.
 */
#include "server/logs/auditlog.h"

AuditLog::AuditLog(ProblemHandler onProblem)
    : onProblem(std::move(onProblem))
{
}

void AuditLog::setPath(const QString &newPath)
{
    const std::lock_guard lock(mutex);
    file.close();
    path = newPath;
    // A problem with the new file is told even if one with the old file was told already.
    failing = false;
    on = !path.isEmpty();
    if (on)
        openFile();
}

void AuditLog::reopen()
{
    const std::lock_guard lock(mutex);
    if (path.isEmpty())
        return;
    file.close();
    openFile();
}

// With the mutex held. Entries go to the file as they are made: nothing waits in a buffer of ours
// when the program ends.
bool AuditLog::openFile()
{
    file.setFileName(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return true;
    // Only the first failure in a row is told. The handler runs with the mutex held, so it must
    // not call record(), setPath() or reopen() on this object.
    if (!std::exchange(failing, true))
        onProblem(QStringLiteral("Audit trail %1 cannot be opened: %2; relaying goes on without it until "
                                 "it can be written")
                      .arg(path, file.errorString()),
            true);
    return false;
}

QString AuditLog::partyName(const QString &client, const QString &peer, const QString &subject)
{
    QString quoted = QStringLiteral("-");
    if (!subject.isEmpty()) {
        // The subject comes escaped for the log; its quotes must not end the field.
        quoted = QLatin1Char('"') + QString(subject).replace(QLatin1Char('"'), QStringLiteral("\\\""))
            + QLatin1Char('"');
    }
    return (client.isEmpty() ? QStringLiteral("-") : client) + QLatin1Char(' ') + peer + QLatin1Char(' ')
        + quoted;
}

QByteArray AuditLog::entry(const QDateTime &utc, QStringView who, QStringView event, QByteArrayView data)
{
    QByteArray line = utc.toString(Qt::ISODateWithMs).toLatin1();
    line += ' ';
    line += who.toUtf8();
    line += ' ';
    line += event.toUtf8();
    // A null view leaves the field out, as for a disconnection; an empty view that is not null
    // gives a pair of quotes.
    if (!data.isNull()) {
        static const char hex[] = "0123456789ABCDEF";
        line += " \"";
        for (const char c : data) {
            const auto byte = uchar(c);
            if (byte == '\\' || byte == '"') {
                line += '\\';
                line += c;
            } else if (byte == '\r') {
                line += "\\r";
            } else if (byte == '\n') {
                line += "\\n";
            } else if (byte == '\t') {
                line += "\\t";
            } else if (byte < 0x20 || byte >= 0x7F) {
                // Two hex digits, high half first: byte 0xE9 becomes \xE9.
                line += "\\x";
                line += hex[byte >> 4];
                line += hex[byte & 0xF];
            } else {
                line += c;
            }
        }
        line += '"';
    }
    line += '\n';
    return line;
}

void AuditLog::record(QStringView who, QStringView event, QByteArrayView data)
{
    if (on)
        append(entry(QDateTime::currentDateTimeUtc(), who, event, data));
}

void AuditLog::recordCommands(Party &party, QByteArrayView chunk)
{
    if (!on)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QByteArray entries;
    while (!chunk.isEmpty()) {
        // The CR may have ended the previous chunk and its LF begun this one.
        qsizetype end = -1;
        // With "A\r" held and "\nB" arriving, end is 1: the LF completes the held line and B
        // begins the next.
        if (party.unfinished.endsWith('\r') && chunk.front() == '\n')
            end = 1;
        else if (const qsizetype crlf = chunk.indexOf(QByteArrayView("\r\n")); crlf >= 0)
            end = crlf + 2;
        if (end < 0) {
            party.unfinished += chunk;
            chunk = {};
        } else {
            party.unfinished += chunk.first(end);
            chunk = chunk.sliced(end);
            entries += entry(now, party.who, u"command", party.unfinished);
            party.unfinished.clear();
        }
        // A line without end is written in pieces rather than held whole.
        while (party.unfinished.size() > MaxLineBytes) {
            // After 40000 bytes without a CR LF, two parts of 16384 are written and 7232 bytes
            // stay held.
            entries += entry(now, party.who, u"part", QByteArrayView(party.unfinished).first(MaxLineBytes));
            party.unfinished.remove(0, MaxLineBytes);
        }
    }
    if (!entries.isEmpty())
        append(entries);
}

void AuditLog::recordLeaving(Party &party)
{
    if (!on)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QByteArray entries;
    if (!party.unfinished.isEmpty())
        entries += entry(now, party.who, u"unfinished", std::exchange(party.unfinished, {}));
    entries += entry(now, party.who, u"disconnected", {});
    append(entries);
}

void AuditLog::append(const QByteArray &entries)
{
    const std::lock_guard lock(mutex);
    // A file that could not be opened is tried again with every entry, so that the trail resumes as
    // soon as the disk takes it again.
    if (!file.isOpen() && !openFile()) {
        failedWrites.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (file.write(entries) == entries.size()) {
        // A complete write clears the flag, a successful open does not: a full disk can let the
        // file open and still refuse the data, and the problem would be told again with every
        // entry.
        if (std::exchange(failing, false))
            onProblem(QStringLiteral("Audit trail %1 is written again").arg(path), false);
        return;
    }
    failedWrites.fetch_add(1, std::memory_order_relaxed);
    if (!std::exchange(failing, true))
        onProblem(QStringLiteral("Audit trail %1 cannot be written: %2; relaying goes on without it until "
                                 "it can be written")
                      .arg(path, file.errorString()),
            true);
    // Closed only after errorString() has been read; finding it closed, the next append() opens it
    // again by name.
    file.close();
}
