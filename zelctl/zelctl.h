#pragma once

#include "client/core/clientcore.h"
#include "client/core/clientstate.h"
#include "zelctl/arguments.h"

#include <QHostAddress>
#include <QObject>
#include <QSet>

#include <functional>

// Where zelctl's text goes: one call a line, without its line end. Standard output and standard
// error in the program; buffers in a test.
struct ZelctlOutput {
    std::function<void(const QString &)> out;
    std::function<void(const QString &)> err;
};

// zelctl's commands on the client core: one connection to the bridge server per run, the window's
// command lines and pacing, and an exit code for every outcome (exitcodes.h).
class Zelctl : public QObject {
    Q_OBJECT

public:
    explicit Zelctl(ZelctlOutput output, QObject *parent = nullptr);

    // Runs the command line (the program's path first) to its end and returns the exit code.
    int run(const QStringList &arguments);

    // SIGINT or SIGTERM: the command stops at the next line boundary and leaves.
    void interrupt(int signalNumber);

Q_SIGNALS:
    void interrupted();
    // watch is connected and prints every reply from here on.
    void watchStarted();

private:
    enum class Await { Matched, Timeout, ConnectionEnded, Interrupted, TooLong };

    int execute(const Invocation &invocation);
    QString bridgeName() const;
    int connectToBridge();
    QHostAddress hostAddress() const;
    int openConnection(const QHostAddress &address);
    int awaitGreeting();
    int finish(int exitCode);
    int failure(int exitCode, const QString &message);
    int endedEarly();
    int tlsFailure();

    // A wait for one reply through the channel: arm() with what the reply must be, send, then
    // awaitMatch(), which passes other replies over. The reply that matched is in matchedReply_.
    void arm(const std::function<bool(const QString &)> &matches);
    Await awaitMatch();
    int awaitFailure(Await end, const QString &what);

    int scanCommand();
    int getCommand();
    int setCommand();
    int replayCommand();
    int recordCommand();
    int watchCommand();

    // The scan of the window; false with an exit code when it did not finish.
    bool scanBus(int *exitCode);
    QList<int> panelsInUse() const;
    void printReply(const QString &reply);
    void replyArrived(const QString &reply);

    ZelctlOutput output_;
    Invocation invocation_;
    ClientState state_;
    ClientCore core_;

    QString matchedReply_;
    QSet<int> answered_; // panels whose status reply came during the scan
    bool watching_ = false;
    int interruptSignal_ = 0;
};
