#include "web/passwordprompt.h"

#include "common/logescape.h"

#include <QFile>
#include <QStringDecoder>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace {

bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

// While the echo is off, a signal that ends the program first gives the terminal back its echo,
// then ends the program as it would have. Signals that stop the program are ignored meanwhile: a
// stopped prompt would leave the shell a terminal without echo. Kept in static storage for the
// handler, which may use only async-signal-safe calls.
constexpr std::array EndingSignals { SIGINT, SIGTERM, SIGHUP, SIGQUIT };
constexpr std::array StoppingSignals { SIGTSTP, SIGTTIN, SIGTTOU };
int echoFd = -1;
termios echoSettings {};

extern "C" void restoreEchoAndEnd(int number)
{
    ::tcsetattr(echoFd, TCSANOW, &echoSettings);
    std::signal(number, SIG_DFL);
    ::raise(number);
}

class EchoOff {
public:
    explicit EchoOff(int fd)
        : fd(fd)
    {
        if (::tcgetattr(fd, &saved) != 0) {
            failure = errno;
            return;
        }
        echoFd = fd;
        echoSettings = saved;
        struct sigaction ending { };
        ending.sa_handler = restoreEchoAndEnd;
        sigemptyset(&ending.sa_mask);
        struct sigaction ignored { };
        ignored.sa_handler = SIG_IGN;
        sigemptyset(&ignored.sa_mask);
        for (std::size_t i = 0; i < EndingSignals.size(); ++i)
            ::sigaction(EndingSignals[i], &ending, &previousEnding[i]);
        for (std::size_t i = 0; i < StoppingSignals.size(); ++i)
            ::sigaction(StoppingSignals[i], &ignored, &previousStopping[i]);
        termios quiet = saved;
        // ECHONL still shows the Enter, so the next prompt starts on a line of its own.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        // Discarding what was typed ahead: it was shown.
        if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
            failure = errno;
            restore();
        }
    }
    ~EchoOff()
    {
        if (failure == 0)
            restore();
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

    int error() const { return failure; }

private:
    void restore()
    {
        ::tcsetattr(fd, TCSANOW, &saved);
        for (std::size_t i = 0; i < EndingSignals.size(); ++i)
            ::sigaction(EndingSignals[i], &previousEnding[i], nullptr);
        for (std::size_t i = 0; i < StoppingSignals.size(); ++i)
            ::sigaction(StoppingSignals[i], &previousStopping[i], nullptr);
    }

    int fd;
    int failure = 0;
    termios saved {};
    std::array<struct sigaction, EndingSignals.size()> previousEnding {};
    std::array<struct sigaction, StoppingSignals.size()> previousStopping {};
};

} // namespace

bool readPasswordLine(QIODevice *input, QString *password, QString *error)
{
    // Room for the longest password, a CR LF and one byte more to tell a longer line.
    QByteArray line = input->readLine(MaxPasswordLineBytes + 3);
    if (line.endsWith('\n')) {
        line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
    }
    if (line.size() > MaxPasswordLineBytes)
        return fail(error, QStringLiteral("The password is longer than %1 bytes.").arg(MaxPasswordLineBytes));
    if (line.isEmpty())
        return fail(error, QStringLiteral("No password was given."));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(line);
    if (utf8.hasError())
        return fail(error, QStringLiteral("The password is not valid UTF-8 text."));
    *password = text;
    return true;
}

bool readPasswordFromTerminal(
    int terminalFd, int promptFd, const QString &name, QString *password, QString *error)
{
    QFile terminal;
    QFile prompts;
    if (!terminal.open(terminalFd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)
        || !prompts.open(
            promptFd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        return fail(error, QStringLiteral("The terminal cannot be used: %1.").arg(terminal.errorString()));
    const EchoOff echoOff(terminalFd);
    if (echoOff.error() != 0)
        return fail(error,
            QStringLiteral("The terminal's echo cannot be turned off: %1.")
                .arg(QString::fromLocal8Bit(std::strerror(echoOff.error()))));
    QString first;
    QString second;
    prompts.write(QStringLiteral("Password for %1: ").arg(escapedForLog(name)).toUtf8());
    if (!readPasswordLine(&terminal, &first, error))
        return false;
    prompts.write("Again: ");
    if (!readPasswordLine(&terminal, &second, error))
        return false;
    if (first != second)
        return fail(error, QStringLiteral("The two passwords differ."));
    *password = first;
    return true;
}

bool readNewPassword(const QString &name, QString *password, QString *error)
{
    if (::isatty(STDIN_FILENO))
        return readPasswordFromTerminal(STDIN_FILENO, STDERR_FILENO, name, password, error);
    QFile input;
    if (!input.open(STDIN_FILENO, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        return fail(error, QStringLiteral("Standard input cannot be read: %1.").arg(input.errorString()));
    return readPasswordLine(&input, password, error);
}
