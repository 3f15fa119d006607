#pragma once

#include <QObject>

class QSocketNotifier;

// SIGINT and SIGTERM as a Qt signal on the event loop (the self-pipe way): the handler only writes
// the signal number into a pipe, so a command stops between two lines, never inside one.
class StopSignals : public QObject {
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    bool install(QString *errorString);

Q_SIGNALS:
    void stopRequested(int signalNumber);

private:
    void readSignals();

    QSocketNotifier *notifier = nullptr;
};
