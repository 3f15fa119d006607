/*
 * Carries POSIX signals from the handler to the event loop through a pipe. install() creates the
 * pipe and its notifier once, then sets the handlers; a signal writes its number, the notifier
 * wakes the loop, and the number is emitted there. The pipe belongs to the whole process, yet the
 * destructor closes it.
 */
#include "common/signalpipe.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Outside the class because the handler gets only the signal number; -1 marks a closed end.
int pipeEnds[2] = { -1, -1 };

void onSignal(int signalNumber)
{
    // The interrupted code may be about to read errno; write() must not change it under it.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // write() may be called in a signal handler, and as the end does not block, a full pipe cannot
    // hang the program.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = savedErrno;
}

QString systemError(const char *call)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(call), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

SignalPipe::SignalPipe(QObject *parent)
    : QObject(parent)
{
}

SignalPipe::~SignalPipe()
{
    // The handlers go first, so that no signal writes to a closed descriptor, then the notifier,
    // before the pipe end it watches.
    for (int signalNumber : std::as_const(handled))
        std::signal(signalNumber, SIG_DFL);
    delete notifier;
    for (int &end : pipeEnds) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

bool SignalPipe::install(std::initializer_list<int> signalNumbers, QString *errorString)
{
    if (pipeEnds[0] < 0 && ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        *errorString = systemError("pipe");
        return false;
    }
    if (!notifier) {
        notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &SignalPipe::readSignals);
    }
    struct sigaction action { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : signalNumbers) {
        // Signals set before a failure stay handled and listed, so the destructor still resets
        // them.
        if (sigaction(signalNumber, &action, nullptr) != 0) {
            *errorString = systemError("sigaction");
            return false;
        }
        handled.append(signalNumber);
    }
    return true;
}

void SignalPipe::readSignals()
{
    unsigned char byte = 0;
    // Reads until the non-blocking pipe is empty; each byte gives one emission.
    while (::read(pipeEnds[0], &byte, 1) == 1)
        Q_EMIT signalled(byte);
}
