#pragma once

// What the benches of a chain of programs share (the browser seat's and the MQTT gateway's: a pty
// pair, ZelServer and the front end under test, with a hundred receivers on the bench's side): the
// percentiles, the machine's description, and where the bench and the chain run.

#include "bench/procstats.h"

#include <QByteArrayView>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QSysInfo>

#include <algorithm>
#include <csignal>
#include <optional>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace ChainBench {

// The p-th percentile of sorted samples in milliseconds.
inline double percentileMs(const std::vector<qint64> &sorted, int p)
{
    if (sorted.empty())
        return 0.0;
    return sorted[std::min(sorted.size() - 1, sorted.size() * size_t(p) / 100)] / 1e6;
}

// The first line of a file that starts with prefix, without the prefix; empty when there is none.
inline QString lineAfter(const QString &path, QByteArrayView prefix)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return QString::fromUtf8(line.mid(prefix.size()).trimmed());
    }
    return {};
}

inline QString machineText()
{
    QString model;
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : cpuinfo.readAll().split('\n')) {
            if (line.startsWith("model name")) {
                model = QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
                break;
            }
        }
    }
    const qint64 memoryKiB
        = lineAfter(QStringLiteral("/proc/meminfo"), "MemTotal:").split(' ').value(0).toLongLong();
    return QStringLiteral("%1 processors (%2), %3 GiB, %4")
        .arg(::sysconf(_SC_NPROCESSORS_ONLN))
        .arg(model.isEmpty() ? QStringLiteral("unknown model") : model)
        .arg(memoryKiB / 1024.0 / 1024.0, 0, 'f', 1)
        .arg(QSysInfo::prettyProductName());
}

// The processors the programs under test run on, when the bench keeps one to itself.
inline std::optional<cpu_set_t> chainProcessors;

// With two processors or more, the bench (the receivers' side) keeps the first one and the chain it
// measures (socat, ZelServer, the seat or the gateway, a broker) gets the others: a hundred receivers
// on the bench's side would otherwise take processor time from the chain they measure, at moments
// the scheduler picks.
inline QString pinBenchAway()
{
    const ProcStats::Pinning pinning = ProcStats::keepFirstProcessor();
    if (!pinning.others)
        return QStringLiteral("not pinned (%1)").arg(pinning.refusal);
    chainProcessors = pinning.others;
    return QStringLiteral("the bench on processor %1, the chain on the %2 other")
        .arg(pinning.first)
        .arg(CPU_COUNT(&*pinning.others));
}

// Every program the bench starts ends with it, also when the bench is killed outright.
inline void startTiedToBench(QProcess &process)
{
    process.setChildProcessModifier([bench = ::getpid(), processors = chainProcessors] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != bench)
            ::_exit(1);
        if (processors)
            ::sched_setaffinity(0, sizeof *processors, &*processors);
    });
    process.start();
}

} // namespace ChainBench
