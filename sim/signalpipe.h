#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal on the event loop. The handler itself only
// writes the signal number into a pipe; everything else happens on the loop.
class SignalPipe : public QObject {
    Q_OBJECT

public:
    explicit SignalPipe(QObject *parent = nullptr);
    ~SignalPipe() override;

    bool install(QString *errorString);

Q_SIGNALS:
    void signalled(int signalNumber);

private:
    void readSignals();

    QSocketNotifier *notifier = nullptr;
};
