/*
 * Feeds terminal input to the simulated bus line by line and sends back its replies, either at
 * once or, with baud timing, through a queue that a 2 ms timer drains. The queue, the clock and
 * the byte count belong together: they start afresh when a reply meets an empty queue.
 */
#include "sim/bussimulator.h"

#include "sim/pseudoterminal.h"

#include <cstdio>

void logLine(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

BusSimulator::BusSimulator(
    SimulatedBus bus, PseudoTerminal &terminal, SimulatorOptions options, QObject *parent)
    : QObject(parent)
    , bus(std::move(bus))
    , terminal(terminal)
    , options(options)
{
    connect(&terminal, &PseudoTerminal::received, this, &BusSimulator::bytesReceived);
    connect(&terminal, &PseudoTerminal::note, this, &logLine);
    pacer.setInterval(2);
    pacer.setTimerType(Qt::PreciseTimer);
    connect(&pacer, &QTimer::timeout, this, &BusSimulator::sendDueBytes);
}

void BusSimulator::bytesReceived(const QByteArray &bytes)
{
    const QList<QByteArray> lines = collector.feed(bytes);
    if (const qsizetype discarded = collector.takeDiscarded())
        logLine(QStringLiteral("rx: (%1 bytes without a line end discarded)").arg(discarded));
    for (const QByteArray &line : lines) {
        logLine(QStringLiteral("rx: ") + printable(line));
        const QByteArray reply = bus.answer(line);
        if (reply.isEmpty())
            continue;
        // Each reply has its own timer, so the delays of lines that arrive together overlap and do
        // not add up.
        if (options.replyDelayMs > 0)
            QTimer::singleShot(options.replyDelayMs, Qt::PreciseTimer, this, [this, reply] { send(reply); });
        else
            send(reply);
    }
}

void BusSimulator::send(const QByteArray &reply)
{
    logLine(QStringLiteral("tx: ") + printable(reply));
    if (!options.baudTiming) {
        terminal.write(reply);
        return;
    }
    // The reply is dropped whole, so none goes out cut short.
    if (unpaced.size() + reply.size() > PseudoTerminal::maxPendingOutput) {
        logLine(QStringLiteral("tx: (output backlog full, reply dropped)"));
        return;
    }
    // Only an idle line restarts the clock; otherwise the idle time would count as sending time
    // and the reply would leave in one burst.
    if (unpaced.isEmpty()) {
        lineClock.start();
        bytesOnClock = 0;
        pacer.start();
    }
    unpaced.append(reply);
}

void BusSimulator::sendDueBytes()
{
    // Counted from the clock's start, not per tick, so rounding and late ticks even out: 2 ms
    // allow 3 bytes, 10 ms allow 19.
    const qint64 transmitted = lineClock.elapsed() * lineBytesPerSecond / 1000;
    const qsizetype count = qMin<qint64>(transmitted - bytesOnClock, unpaced.size());
    if (count > 0) {
        terminal.write(unpaced.first(count));
        unpaced.remove(0, count);
        bytesOnClock += count;
    }
    if (unpaced.isEmpty())
        pacer.stop();
}
