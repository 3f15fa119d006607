#pragma once

#include "client/core/clientsession.h"
#include "zelctl/arguments.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <functional>

// Where zelctl's text goes: one call a line, without its line end. Standard output and standard
// error in the program; buffers in a test.
struct ZelctlOutput {
    std::function<void(const QString &)> out;
    std::function<void(const QString &)> err;
};

// zelctl's commands on the client session: one connection to the bridge server per run, the
// window's command lines and pacing, and an exit code for every outcome (exitcodes.h). A run is
// asynchronous: start() begins it, and finished() tells its exit code once it has ended and the
// connection is closed.
class Zelctl : public QObject {
    Q_OBJECT

public:
    explicit Zelctl(ZelctlOutput output, QObject *parent = nullptr);

    // Starts the command line (the program's path first). finished() follows from the event loop,
    // never from inside this call.
    void start(const QStringList &arguments);

    // SIGINT or SIGTERM: the command stops at the next line boundary and leaves.
    void interrupt(int signalNumber);

Q_SIGNALS:
    void finished(int exitCode);
    // watch is connected and prints every reply from here on.
    void watchStarted();

private:
    enum class Await { Matched, Timeout, ConnectionEnded, Interrupted, TooLong };
    enum class Phase { Idle, Connecting, Greeting, Command, Watching, Finishing, Done };

    void execute();
    QString bridgeName() const;
    void connectToBridge();
    QHostAddress hostAddress() const;
    void connectionOpened();
    void connectionRefused();
    void greetingAnswered(WaitEnd end);
    void runCommand();
    void finish(int exitCode);
    void closeWhenSent();
    void failure(int exitCode, const QString &message);
    void endedEarly();
    void tlsFailure();

    Await awaitOf(WaitEnd end) const;
    // A session operation that failed: its words with the exit code of its end.
    void operationFailure(const OperationOutcome &outcome);

    void scanCommand();
    void getCommand();
    void getStatusOf(const QString &model);
    void setCommand();
    void replayCommand();
    void recordCommand();
    void watchCommand();
    void watchEnded();

    // The scan of the window, then `next` when it finished with an answer to its name query.
    void scanBus(std::function<void()> next);
    QList<int> panelsInUse() const;
    void printReply(const QString &reply);
    void replyArrived(const QString &reply);

    ZelctlOutput output_;
    Invocation invocation_;
    ClientSession session_;
    Phase phase_ = Phase::Idle;
    QTimer connectLimit_;
    QTimer flushLimit_;
    QStringList sequence_;

    bool watching_ = false;
    int interruptSignal_ = 0;
    int exitCode_ = 0;
};
