#pragma once

#include <QObject>

#include <initializer_list>

class QSocketNotifier;

// Turns POSIX signals (SIGINT, SIGTERM...) into a Qt signal on the event loop, so that a program
// stops cleanly instead of dying in the middle of a write. The handler itself only writes the
// signal number into a pipe, keeping errno as the interrupted code had it; everything else happens
// on the loop. One instance per program.
class SignalPipe : public QObject {
    Q_OBJECT

public:
    explicit SignalPipe(QObject *parent = nullptr);
    // Puts the default handlers back.
    ~SignalPipe() override;

    // Handles the given signals from now on; false, with a message, when that cannot be set up.
    bool install(std::initializer_list<int> signalNumbers, QString *errorString);

Q_SIGNALS:
    void signalled(int signalNumber);

private:
    void readSignals();

    QSocketNotifier *notifier = nullptr;
    QList<int> handled;
};
