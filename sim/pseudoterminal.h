#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QSocketNotifier;

// A raw pseudo-terminal that a serial port class opens like a real device at its slave path.
// The simulator keeps the slave open itself, so the terminal outlives every close and reopen by
// the other side; it reads and writes the master side without blocking.
class PseudoTerminal : public QObject {
    Q_OBJECT

public:
    explicit PseudoTerminal(QObject *parent = nullptr);
    ~PseudoTerminal() override;

    bool open(QString *errorString);
    QString slavePath() const { return path; }

    // Queued and written as the terminal takes it; what the other side never reads stays in the
    // terminal's buffer, and beyond maxPendingOutput further output is dropped.
    void write(const QByteArray &bytes);

    static constexpr qsizetype maxPendingOutput = 1024 * 1024;

Q_SIGNALS:
    void received(const QByteArray &bytes);
    void note(const QString &text); // something worth a line in the log

private:
    void readAvailable();
    void writePending();
    void pauseAfterHangup();

    int master = -1;
    int slave = -1;
    QString path;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    QTimer hangupRetry;
    QByteArray pendingOutput;
    bool droppingOutput = false;
};
