#pragma once

#include <QProcess>
#include <QStringList>
#include <QTest>

#include <csignal>

// The real ZelServer --headless, started from the build's program folder on a port of its own
// choosing; its log is collected line by line.
class HeadlessServer {
public:
    explicit HeadlessServer(const QString &configDir)
        : configDir(configDir)
    {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] { collect(); });
    }
    ~HeadlessServer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    static QString program() { return qEnvironmentVariable("ZEL_BIN_DIR") + QStringLiteral("/ZelServer"); }

    // Starts the server with --port 0 and the given arguments; false when it did not come up.
    bool start(const QStringList &arguments)
    {
        process.start(program(),
            QStringList { QStringLiteral("--headless"), QStringLiteral("--config-dir"), configDir,
                QStringLiteral("--port"), QStringLiteral("0") }
                + arguments);
        if (!process.waitForStarted(10000))
            return false;
        return QTest::qWaitFor(
                   [this] { return listeningPort() != 0 || process.state() == QProcess::NotRunning; }, 20000)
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

    // Stops it as a service manager would; true when it ended cleanly.
    bool stop(int signalNumber = SIGTERM)
    {
        ::kill(pid_t(process.processId()), signalNumber);
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    QProcess process;

private:
    void collect()
    {
        partial += process.readAllStandardOutput();
        qsizetype end;
        while ((end = partial.indexOf('\n')) >= 0) {
            lines.append(QString::fromUtf8(partial.left(end)));
            partial.remove(0, end + 1);
        }
    }

    QString configDir;
    QByteArray partial;
    QStringList lines;
};
