#pragma once

// Starting the system's real programs from a test. The programs are taken from the build's program
// folder, which CTest passes as ZEL_BIN_DIR.
//
//   HeadlessServer server(tempDir.path());
//   server.start({ "--device", ptyPath, "--probe" });   // listens on a port of its own choosing
//   server.listeningPort(); server.log(); server.waitForLog(QRegularExpression("^Client\\d+ connected"));
//   server.stop();                                      // SIGTERM; true when it ended cleanly
//
//   SimulatorProcess simulator;
//   simulator.start({ "--link", linkPath });            // waits for the terminal's path
//   simulator.terminalPath(); simulator.stop();

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include <csignal>

namespace ProgramLauncher {

constexpr int StartTimeoutMs = 20000;

inline QString path(const QString &program)
{
    return qEnvironmentVariable("ZEL_BIN_DIR") + QLatin1Char('/') + program;
}

} // namespace ProgramLauncher

// The real ZelServer --headless on a port of its own choosing, with its settings in configDir; its
// log is collected line by line.
class HeadlessServer {
public:
    explicit HeadlessServer(const QString &configDir)
        : configDir(configDir)
    {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
            [this] { collect(process.readAllStandardOutput(), partial, lines); });
        QObject::connect(&process, &QProcess::readyReadStandardError, &process,
            [this] { collect(process.readAllStandardError(), partialProblem, problemLines); });
    }
    ~HeadlessServer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    HeadlessServer(const HeadlessServer &) = delete;
    HeadlessServer &operator=(const HeadlessServer &) = delete;

    static QString program() { return ProgramLauncher::path(QStringLiteral("ZelServer")); }

    // The arguments every start passes before the test's own.
    QStringList baseArguments() const
    {
        return { QStringLiteral("--headless"), QStringLiteral("--config-dir"), configDir,
            QStringLiteral("--port"), QStringLiteral("0") };
    }

    // Starts the server with the given arguments; false when it did not come up listening.
    bool start(const QStringList &arguments = {})
    {
        process.start(program(), baseArguments() + arguments);
        if (!process.waitForStarted(ProgramLauncher::StartTimeoutMs))
            return false;
        return QTest::qWaitFor(
                   [this] { return listeningPort() != 0 || process.state() == QProcess::NotRunning; },
                   ProgramLauncher::StartTimeoutMs)
            && listeningPort() != 0;
    }

    quint16 listeningPort() const
    {
        static const QString prefix = QStringLiteral("Listening on port ");
        for (const QString &line : lines) {
            if (line.startsWith(prefix))
                return quint16(line.mid(prefix.size()).toUInt());
        }
        return 0;
    }

    QStringList log() const { return lines; }
    bool logged(const QString &line) const { return lines.contains(line); }
    qsizetype count(const QString &line) const { return lines.count(line); }
    qsizetype count(const QRegularExpression &pattern) const { return lines.filter(pattern).size(); }
    // Waits until a log line matches; true when one did.
    bool waitForLog(const QRegularExpression &pattern, int timeoutMs = ProgramLauncher::StartTimeoutMs)
    {
        return QTest::qWaitFor([&] { return count(pattern) > 0; }, timeoutMs);
    }

    // The problems it reported on standard error, each line with its journal priority prefix.
    QStringList problems() const { return problemLines; }
    bool waitForProblem(const QRegularExpression &pattern, int timeoutMs = ProgramLauncher::StartTimeoutMs)
    {
        return QTest::qWaitFor([&] { return !problemLines.filter(pattern).isEmpty(); }, timeoutMs);
    }

    // Stops it as a service manager would; true when it ended cleanly.
    bool stop(int signalNumber = SIGTERM)
    {
        ::kill(pid_t(process.processId()), signalNumber);
        return process.waitForFinished(ProgramLauncher::StartTimeoutMs)
            && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QProcess process;

private:
    static void collect(const QByteArray &data, QByteArray &partial, QStringList &into)
    {
        partial += data;
        qsizetype end;
        while ((end = partial.indexOf('\n')) >= 0) {
            into.append(QString::fromUtf8(partial.left(end)));
            partial.remove(0, end + 1);
        }
    }

    QString configDir;
    QByteArray partial;
    QStringList lines;
    QByteArray partialProblem;
    QStringList problemLines;
};

// The real ZelBusSim. Its log (standard error) is dropped unless the test asks for it.
class SimulatorProcess {
public:
    SimulatorProcess() { process.setStandardErrorFile(QProcess::nullDevice()); }
    ~SimulatorProcess() { stop(); }
    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;

    static QString program() { return ProgramLauncher::path(QStringLiteral("ZelBusSim")); }

    // Starts it and waits for the first line, which names its terminal; false when none came.
    bool start(const QStringList &arguments = {})
    {
        path.clear();
        process.start(program(), arguments);
        if (!process.waitForStarted(ProgramLauncher::StartTimeoutMs))
            return false;
        if (!QTest::qWaitFor(
                [this] { return process.canReadLine() || process.state() == QProcess::NotRunning; },
                ProgramLauncher::StartTimeoutMs))
            return false;
        static const QString prefix = QStringLiteral("ZelBusSim: ");
        const QString firstLine = QString::fromLocal8Bit(process.readLine()).trimmed();
        if (!firstLine.startsWith(prefix))
            return false;
        path = firstLine.mid(prefix.size());
        return true;
    }

    QString terminalPath() const { return path; }

    // Ends it with SIGTERM (it removes its link); true when it ended cleanly.
    bool stop()
    {
        if (process.state() == QProcess::NotRunning)
            return true;
        process.terminate();
        return process.waitForFinished(ProgramLauncher::StartTimeoutMs)
            && process.exitStatus() == QProcess::NormalExit;
    }

    QProcess process;

private:
    QString path;
};
