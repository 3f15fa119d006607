#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QList>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// A pseudo-terminal that the test drives as the converter: the server opens slavePath(), the test
// writes the converter's bytes to the master side and records what the server wrote, read by read.
class TestPty {
public:
    TestPty()
    {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return;
        termios raw {};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        char name[128] = {};
        ttyname_r(slave, name, sizeof name);
        path = QString::fromLocal8Bit(name);
        reader = new QSocketNotifier(master, QSocketNotifier::Read);
        QObject::connect(reader, &QSocketNotifier::activated, reader, [this] { readAvailable(); });
        writer = new QSocketNotifier(master, QSocketNotifier::Write);
        writer->setEnabled(false);
    }
    ~TestPty() { close(); }
    static constexpr int WriteTimeoutMs = 30000;
    TestPty(const TestPty &) = delete;
    TestPty &operator=(const TestPty &) = delete;

    bool isOpen() const { return master >= 0; }
    QString slavePath() const { return path; }

    // Everything the server wrote so far, and the same bytes as the reads that delivered them.
    QByteArray received() const { return reads.join(); }
    QList<QByteArray> receivedReads() const { return reads; }
    void clearReceived() { reads.clear(); }

    // While paused, what the server writes stays in the terminal and then in the server's queue.
    void pauseReading(bool paused) { reader->setEnabled(!paused); }

    // Writes all of data, serving the event loop while the terminal is full; false when the
    // terminal stays full for WriteTimeoutMs.
    bool write(QByteArrayView data)
    {
        while (!data.isEmpty() && master >= 0) {
            const ssize_t written = ::write(master, data.data(), size_t(data.size()));
            if (written > 0) {
                data = data.sliced(written);
                continue;
            }
            if (written < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            // A server that stopped reading must fail the test, not hang it.
            QEventLoop loop;
            QTimer::singleShot(WriteTimeoutMs, &loop, [&loop] { loop.exit(1); });
            writer->setEnabled(true);
            const QMetaObject::Connection resume
                = QObject::connect(writer, &QSocketNotifier::activated, &loop, [&loop] { loop.quit(); });
            const bool timedOut = loop.exec() != 0;
            QObject::disconnect(resume);
            writer->setEnabled(false);
            if (timedOut)
                return false;
        }
        return data.isEmpty();
    }

    // Ends the converter side: the server sees its device fail.
    void close()
    {
        delete reader;
        delete writer;
        reader = writer = nullptr;
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
        master = slave = -1;
    }

    // Bytes written to the terminal that the server has not read yet.
    int unreadByServer() const
    {
        int count = 0;
        return ::ioctl(slave, FIONREAD, &count) == 0 ? count : -1;
    }

    // Takes what the server wrote and the event loop has not delivered yet.
    void readPending() { readAvailable(); }

private:
    void readAvailable()
    {
        char buffer[65536];
        const ssize_t count = ::read(master, buffer, sizeof buffer);
        if (count > 0)
            reads.append(QByteArray(buffer, count));
    }

    int master = -1;
    int slave = -1; // kept open so that the master never reports a hang-up while the server reopens
    QString path;
    QSocketNotifier *reader = nullptr;
    QSocketNotifier *writer = nullptr;
    QList<QByteArray> reads;
};
