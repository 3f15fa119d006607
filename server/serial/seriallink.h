#pragma once

#include "common/threadwakeup.h"
#include "server/logs/serverlog.h"
#include "server/serial/deviceidentity.h"
#include "server/serial/lineframer.h"
#include "server/serial/serialgate.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <thread>

// The bridge's side of the converter: the serial port and its state, the probe ("Test for
// system"), reopening the same device when it returns, and the gate, the one writer of the device.
// It frames what the converter sends into lines and hands them on; what happens to it is reported
// as log entries.
class SerialLink : public QObject {
    Q_OBJECT

public:
    static constexpr int ProbePauseMs = 400;
    static constexpr int ReopenIntervalMs = 1000;
    static const QByteArray Probe;
    static const QByteArray IdentificationMarker;

    enum class State {
        Closed, // not opened yet, or closed after a failure when nobody reopens it
        Open,
        Waiting, // lost; tried again every ReopenIntervalMs
    };

    explicit SerialLink(QObject *parent = nullptr);

    // Choosing another device while the port is open reopens on the new one.
    void setDevice(const QString &device);
    QString device() const { return devicePath; }
    State state() const { return linkState; }
    // How often a lost port was opened again by itself.
    quint64 reopenings() const { return reopenCount; }
    QString errorString() const { return serialError; }
    // When on, a lost port is opened again every second and probed when it is back.
    void setReopenAutomatically(bool on) { reopenAutomatically = on; }

    // "Test for system": opens the port if needed, discards what the driver holds and sends the
    // probe; the converter has ProbePauseMs to answer, while everything goes on. False when the
    // port cannot be opened.
    bool testForSystem();
    // The probe's pause runs.
    bool isProbing() const { return probePause.isActive(); }

    // On any thread: the bytes go to the device whole, in the order of the calls, or wait in the
    // gate (see SerialGate).
    SerialGate::Result write(QByteArrayView bytes);

    static bool isIdentification(QByteArrayView line) { return line.contains(IdentificationMarker); }

Q_SIGNALS:
    void logEntry(ServerLog::Kind kind, const QString &entry);
    // The lines one read completed, and how many over-long lines it dropped.
    void linesReceived(const QList<QByteArray> &lines, int dropped);
    void identificationReceived(const QString &identification);
    // The port could not be opened on request; the window shows this to the operator.
    void openFailed(const QString &message);

private:
    void readFromSerial();
    void writeWaiting();
    bool openSerial();
    void closeSerial();
    void closePort();
    void serialFailed(QSerialPort::SerialPortError error);
    bool deviceStillResponds();
    void giveUpUnrecognisableDevice();
    void tryReopen();
    void sendProbe();
    void probePauseOver();
    void report(ServerLog::Kind kind, const QString &entry) { Q_EMIT logEntry(kind, entry); }

    QSerialPort nrComm;
    SerialGate gate; // the one writer of nrComm's descriptor
    QSocketNotifier room { QSocketNotifier::Write }; // on while bytes wait in the gate
    ThreadWakeUp writerWakeUp; // a reader thread left bytes waiting in the gate
    const std::thread::id eventLoopThread = std::this_thread::get_id();
    LineFramer nrDP;
    QString devicePath;
    State linkState = State::Closed;
    QString serialError;
    bool reopenAutomatically = false;
    quint64 reopenCount = 0;
    bool reportedUnavailable = false;
    bool openedOnce = false; // this device was open before, so openedIdentity holds
    DeviceIdentity openedIdentity;
    bool reportedOtherDevice = false;
    QTimer reopenTimer;
    QTimer probePause;
    bool probeAnswered = false;
};
