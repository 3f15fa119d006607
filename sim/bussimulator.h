#pragma once

#include "sim/simulatedbus.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class PseudoTerminal;

struct SimulatorOptions {
    bool baudTiming = false; // pace the output as a 19200 baud line would
    int replyDelayMs = 0; // pause before each reply
};

// Joins the terminal to the simulated bus: received bytes become lines, lines become replies,
// and both are logged on standard error.
class BusSimulator : public QObject {
    Q_OBJECT

public:
    // 19200 baud, 10 bits a byte with the start and stop bits.
    static constexpr int lineBytesPerSecond = 1920;

    BusSimulator(
        SimulatedBus bus, PseudoTerminal &terminal, SimulatorOptions options, QObject *parent = nullptr);

private:
    void bytesReceived(const QByteArray &bytes);
    void send(const QByteArray &reply);
    void sendDueBytes();

    SimulatedBus bus;
    PseudoTerminal &terminal;
    SimulatorOptions options;
    LineCollector collector;

    QByteArray unpaced; // replies not yet on the line
    QElapsedTimer lineClock; // since the line last went busy
    qint64 bytesOnClock = 0; // written since then
    QTimer pacer;
};

void logLine(const QString &text);
