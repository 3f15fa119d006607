#pragma once

// What the benchmarks read of a process under test from /proc, and where they run: shared by the
// relay bench and the browser seat's bench.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <optional>
#include <sched.h>

namespace ProcStats {

// VmRSS of a process in KiB, or -1.
inline qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Processor time a process has used so far, all its threads, in nanoseconds; -1 when unknown. Far
// less at the mercy of other work on the machine than the times the clients see.
inline qint64 processorTime(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (threads.isEmpty())
        return -1;
    qint64 total = 0;
    for (const QString &thread : threads) {
        QFile schedstat(tasks.filePath(thread + QStringLiteral("/schedstat")));
        if (!schedstat.open(QIODevice::ReadOnly))
            return -1;
        total += schedstat.readAll().split(' ').value(0).toLongLong();
    }
    return total;
}

// With two processors or more, the bench keeps the first one for itself and the programs under
// test get the others: `others` holds them, and `first` the bench's. Without, nothing is pinned
// and `refusal` says why.
struct Pinning {
    std::optional<cpu_set_t> others;
    int first = 0;
    QString refusal;
};

inline Pinning keepFirstProcessor()
{
    cpu_set_t all;
    if (::sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2)
        return { std::nullopt, 0, QStringLiteral("one processor") };
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t bench;
    CPU_ZERO(&bench);
    CPU_SET(first, &bench);
    if (::sched_setaffinity(0, sizeof bench, &bench) != 0)
        return { std::nullopt, 0, qt_error_string(errno) };
    CPU_CLR(first, &all);
    return { all, first, {} };
}

} // namespace ProcStats
