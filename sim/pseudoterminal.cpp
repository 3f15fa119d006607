/*
 * Opens a pseudo-terminal pair and moves bytes between its master side and Qt signals on the event
 * loop. open() creates the descriptors and notifiers the rest works with, so it comes first. Input
 * runs from the read notifier through readAvailable() to received(); output runs from write()
 * through pendingOutput to writePending(), which keeps the write notifier on just while the
 * terminal is full. A hang-up turns reading off until hangupRetry turns it on again.
 */
#include "sim/pseudoterminal.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The line as the converter runs it; on a pty the speed is only recorded, but a port that reads
// back its settings finds the expected ones.
bool makeRaw(int fd)
{
    termios settings {};
    if (tcgetattr(fd, &settings) != 0)
        return false;
    cfmakeraw(&settings);
    cfsetispeed(&settings, B19200);
    cfsetospeed(&settings, B19200);
    settings.c_cflag |= CLOCAL | CREAD;
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

// The new flags are added to the ones read back, so flags already set on the descriptor survive.
bool addFlags(int fd, int fdFlags, int statusFlags)
{
    const int oldFd = fcntl(fd, F_GETFD);
    const int oldStatus = fcntl(fd, F_GETFL);
    return oldFd >= 0 && oldStatus >= 0 && fcntl(fd, F_SETFD, oldFd | fdFlags) == 0
        && fcntl(fd, F_SETFL, oldStatus | statusFlags) == 0;
}

// Reads errno, so it has to be called before anything else that may change it.
QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

PseudoTerminal::PseudoTerminal(QObject *parent)
    : QObject(parent)
{
    // While the other side is away the master reports a hang-up on every poll; looking again a
    // little later keeps that from spinning.
    hangupRetry.setInterval(100);
    hangupRetry.setSingleShot(true);
    // If the other side is still away, the next read hangs up again and restarts the timer.
    connect(&hangupRetry, &QTimer::timeout, this, [this] { readNotifier->setEnabled(true); });
}

PseudoTerminal::~PseudoTerminal()
{
    // Deleted here rather than left to QObject, which would delete these children after the
    // descriptors are closed.
    delete readNotifier;
    delete writeNotifier;
    if (master >= 0)
        ::close(master);
    if (slave >= 0)
        ::close(slave);
}

bool PseudoTerminal::open(QString *errorString)
{
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        *errorString = systemError("openpty");
        return false;
    }
    char name[256] = {};
    if (ttyname_r(slave, name, sizeof name) != 0) {
        *errorString = systemError("ttyname");
        return false;
    }
    path = QString::fromLocal8Bit(name);
    if (!makeRaw(master) || !makeRaw(slave)) {
        *errorString = systemError("tcsetattr");
        return false;
    }
    // readAvailable() loops until EAGAIN, so the master must not block. The slave is merely held
    // open here and needs no such flag.
    if (!addFlags(master, FD_CLOEXEC, O_NONBLOCK) || !addFlags(slave, FD_CLOEXEC, 0)) {
        *errorString = systemError("fcntl");
        return false;
    }

    readNotifier = new QSocketNotifier(master, QSocketNotifier::Read, this);
    connect(readNotifier, &QSocketNotifier::activated, this, &PseudoTerminal::readAvailable);
    writeNotifier = new QSocketNotifier(master, QSocketNotifier::Write, this);
    // An idle terminal is writable, so a notifier left on would fire without end.
    writeNotifier->setEnabled(false);
    connect(writeNotifier, &QSocketNotifier::activated, this, &PseudoTerminal::writePending);
    return true;
}

void PseudoTerminal::readAvailable()
{
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(master, buffer, sizeof buffer);
        if (count > 0) {
            // The array copies the bytes, so the buffer can be reused by the next read.
            Q_EMIT received(QByteArray(buffer, count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // End of file or EIO: no slave is open. Wait for the other side to come back.
        pauseAfterHangup();
        return;
    }
}

void PseudoTerminal::pauseAfterHangup()
{
    readNotifier->setEnabled(false);
    if (!hangupRetry.isActive())
        hangupRetry.start();
}

void PseudoTerminal::write(const QByteArray &bytes)
{
    if (master < 0)
        return;
    // An array is taken whole or not at all: with 1048570 bytes pending, 6 more fit and 10 are
    // dropped. The note comes once per run of drops, since the next accepted write resets the
    // flag.
    if (pendingOutput.size() + bytes.size() > maxPendingOutput) {
        if (!droppingOutput)
            Q_EMIT note(QStringLiteral("nobody reads the terminal; dropping output"));
        droppingOutput = true;
        return;
    }
    droppingOutput = false;
    pendingOutput.append(bytes);
    writePending();
}

void PseudoTerminal::writePending()
{
    while (!pendingOutput.isEmpty()) {
        const ssize_t count = ::write(master, pendingOutput.constData(), pendingOutput.size());
        if (count > 0) {
            // A write may take just part of the queue; the rest stays at the front in order.
            pendingOutput.remove(0, count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            writeNotifier->setEnabled(true);
            return;
        }
        // Any other failure gives up the whole queue, which also ends the loop.
        Q_EMIT note(systemError("write to the terminal"));
        pendingOutput.clear();
    }
    writeNotifier->setEnabled(false);
}
