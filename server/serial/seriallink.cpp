#include "server/serial/seriallink.h"

#include "common/ansicodec.h"

#include <QFileInfo>

#include <cstring>
#include <termios.h>

const QByteArray SerialLink::Probe = QByteArrayLiteral("#?\n");
const QByteArray SerialLink::IdentificationMarker = QByteArrayLiteral("#Zelmora");

// The system's error text of a failed read is often a stale errno ("Resource temporarily
// unavailable" for a pty whose other side ended), so the kind of failure is told in our words.
static QString describeFailure(QSerialPort::SerialPortError error, const QString &systemText)
{
    switch (error) {
    case QSerialPort::ResourceError:
        return QStringLiteral("the device is no longer available");
    case QSerialPort::ReadError:
        return QStringLiteral("reading from the device failed");
    case QSerialPort::WriteError:
        return QStringLiteral("writing to the device failed");
    default:
        return systemText;
    }
}

SerialLink::SerialLink(QObject *parent)
    : QObject(parent)
{
    connect(&nrComm, &QSerialPort::readyRead, this, &SerialLink::readFromSerial);
    connect(&nrComm, &QSerialPort::errorOccurred, this, &SerialLink::serialFailed);
    connect(&room, &QSocketNotifier::activated, this, &SerialLink::writeWaiting);
    connect(&writerWakeUp, &ThreadWakeUp::woken, this, &SerialLink::writeWaiting);
    reopenTimer.setInterval(ReopenIntervalMs);
    connect(&reopenTimer, &QTimer::timeout, this, &SerialLink::tryReopen);
    probePause.setSingleShot(true);
    probePause.setInterval(ProbePauseMs);
    connect(&probePause, &QTimer::timeout, this, &SerialLink::probePauseOver);
}

SerialGate::Result SerialLink::write(QByteArrayView bytes)
{
    // Before "Test for system" the gate is closed and the bytes are dropped.
    const SerialGate::Result result = gate.write(bytes);
    if (result.wakeWriter) {
        if (std::this_thread::get_id() == eventLoopThread)
            writeWaiting();
        else
            writerWakeUp.wake();
    }
    return result;
}

// What waits in the gate goes to the driver when it has room; a failed write is the device's
// failure.
void SerialLink::writeWaiting()
{
    if (linkState != State::Open)
        return;
    if (const int error = gate.writeWaiting(); error != 0) {
        serialFailed(QSerialPort::WriteError);
        if (linkState == State::Open) {
            // The device still answers, yet refused these bytes: they are let go, not retried forever.
            report(ServerLog::Kind::Error,
                QStringLiteral("Serial port %1: writing failed (%2); %3 bytes dropped")
                    .arg(devicePath, QString::fromLocal8Bit(std::strerror(error)))
                    .arg(gate.waitingBytes()));
            gate.discardWaiting();
        }
    }
    room.setEnabled(linkState == State::Open && gate.waitingBytes() > 0);
}

void SerialLink::readFromSerial()
{
    const QList<QByteArray> lines = nrDP.feed(nrComm.readAll());
    for (const QByteArray &line : lines) {
        if (isIdentification(line)) {
            probeAnswered = true;
            Q_EMIT identificationReceived(Ansi::decode(line));
        }
    }
    const int dropped = nrDP.takeDroppedCount();
    if (!lines.isEmpty() || dropped > 0)
        Q_EMIT linesReceived(lines, dropped);
}

// The reader threads stop writing to the descriptor before it closes: its number may soon name
// another file.
void SerialLink::closePort()
{
    room.setEnabled(false);
    gate.close();
    probePause.stop();
    if (nrComm.isOpen())
        nrComm.close();
}

void SerialLink::setDevice(const QString &newDevice)
{
    if (newDevice == devicePath)
        return;
    const bool wasOpen = linkState == State::Open;
    closeSerial();
    devicePath = newDevice;
    openedOnce = false;
    nrComm.setPortName(devicePath);
    if (wasOpen && !openSerial()) {
        const QString message
            = QStringLiteral("Serial port %1 could not be opened: %2").arg(devicePath, serialError);
        report(ServerLog::Kind::Error, message);
        Q_EMIT openFailed(message);
    }
}

bool SerialLink::testForSystem()
{
    if (linkState != State::Open) {
        reopenTimer.stop();
        if (!openSerial()) {
            QString message
                = QStringLiteral("Serial port %1 could not be opened: %2").arg(devicePath, serialError);
            if (reopenAutomatically) {
                message += QStringLiteral("; trying again every second");
                linkState = State::Waiting;
                reportedUnavailable = true;
                reopenTimer.start();
            }
            report(ServerLog::Kind::Error, message);
            Q_EMIT openFailed(message);
            return false;
        }
    }
    sendProbe();
    return true;
}

bool SerialLink::openSerial()
{
    closePort();
    nrComm.setPortName(devicePath);
    nrComm.setBaudRate(QSerialPort::Baud19200);
    nrComm.setDataBits(QSerialPort::Data8);
    nrComm.setParity(QSerialPort::NoParity);
    nrComm.setStopBits(QSerialPort::OneStop);
    nrComm.setFlowControl(QSerialPort::NoFlowControl);
    nrDP.reset();
    if (devicePath.isEmpty() || !nrComm.open(QIODevice::ReadWrite)) {
        serialError = devicePath.isEmpty() ? QStringLiteral("no serial device chosen") : nrComm.errorString();
        nrComm.clearError();
        return false;
    }
    serialError.clear();
    linkState = State::Open;
    gate.open(int(nrComm.handle()));
    room.setSocket(nrComm.handle());
    if (!std::exchange(openedOnce, true))
        openedIdentity = DeviceIdentity::of(devicePath);
    reportedOtherDevice = false;
    report(ServerLog::Kind::Info, QStringLiteral("Serial port %1 opened").arg(devicePath));
    return true;
}

void SerialLink::closeSerial()
{
    reopenTimer.stop();
    closePort();
    linkState = State::Closed;
}

void SerialLink::serialFailed(QSerialPort::SerialPortError error)
{
    // Errors of a failed open are reported by openSerial(); timeouts only concern blocking calls.
    if (linkState != State::Open || error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return;
    if (deviceStillResponds()) {
        // A passing failure of a device that still answers: the port goes on.
        nrComm.clearError();
        return;
    }
    serialError = describeFailure(error, nrComm.errorString());
    report(ServerLog::Kind::Error,
        QStringLiteral("Serial port %1 failed: %2; port closed").arg(devicePath, serialError));
    const bool reopen = reopenAutomatically && (openedIdentity.viaLink || openedIdentity.reportsIdentity());
    linkState = reopen ? State::Waiting : State::Closed;
    // Clients' chunks are dropped from now on, as the event loop drops them.
    gate.close();
    probePause.stop();
    reportedUnavailable = false;
    // Closed from the event loop: the port is still inside its own notification here.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (linkState != State::Open && nrComm.isOpen()) {
                closePort();
                nrComm.clearError();
            }
        },
        Qt::QueuedConnection);
    if (reopen)
        reopenTimer.start();
    else if (reopenAutomatically)
        giveUpUnrecognisableDevice();
}

// Another terminal or adapter may get this name later; opening it would send the clients'
// commands to it and its bytes to every client.
void SerialLink::giveUpUnrecognisableDevice()
{
    report(ServerLog::Kind::Warning,
        QStringLiteral("Serial port %1 is not reopened by itself: it reports no identity to "
                       "recognise it by when it returns. Give a stable link to it (such as "
                       "/dev/serial/by-id/...), or open it by hand with \"Test for system\" "
                       "or a restart")
            .arg(devicePath));
}

// A device that was pulled or whose other side ended (a pty) fails every terminal call.
bool SerialLink::deviceStillResponds()
{
    termios settings {};
    return ::tcgetattr(nrComm.handle(), &settings) == 0;
}

void SerialLink::tryReopen()
{
    if (linkState != State::Waiting) {
        reopenTimer.stop();
        return;
    }
    // A missing device is tried as before (the attempt fails and is reported once); one that is
    // there is opened only when it is the one that was lost.
    if (openedOnce && QFileInfo::exists(devicePath)
        && !maySafelyReopen(openedIdentity, DeviceIdentity::of(devicePath))) {
        if (!std::exchange(reportedOtherDevice, true)) {
            report(ServerLog::Kind::Warning,
                QStringLiteral("Serial port %1 is back but is not the device that was lost; "
                               "it is not opened")
                    .arg(devicePath));
        }
        return;
    }
    if (openSerial()) {
        ++reopenCount;
        reopenTimer.stop();
        sendProbe();
        return;
    }
    linkState = State::Waiting;
    if (!reportedUnavailable) {
        reportedUnavailable = true;
        report(ServerLog::Kind::Error,
            QStringLiteral("Serial port %1 could not be opened: %2; trying again every second")
                .arg(devicePath, serialError));
    }
}

// The converter's answer comes as a line like any other. The pause is a timer, not a sleep: the
// clients' lines go on meanwhile.
void SerialLink::sendProbe()
{
    nrComm.clear(QSerialPort::AllDirections);
    gate.discardWaiting();
    probeAnswered = false;
    write(Probe);
    probePause.start();
}

// A port that opens but says nothing may be the wrong device, or a converter without power; the
// clients' lines still go to it.
void SerialLink::probePauseOver()
{
    if (!probeAnswered)
        report(ServerLog::Kind::Warning,
            QStringLiteral("Serial port %1: no converter answered the probe within %2 ms")
                .arg(devicePath)
                .arg(ProbePauseMs));
}
