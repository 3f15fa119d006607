#pragma once

#include "client/core/commandchannel.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

// How a session operation ended: done, or not, with the operator's words when there is something
// to say (a connection that ended has been said by the disconnect already), and the last wait's
// end and reply for whoever needs them.
struct OperationOutcome {
    bool ok = false;
    QString error;
    WaitEnd end = WaitEnd::Reply;
    QString reply; // the reply that ended the operation's last wait for one
    int value = 0; // the value sent or the status answered, where the operation has one

    static OperationOutcome done() { return { true, {}, WaitEnd::Reply, {}, 0 }; }
    static OperationOutcome failed(WaitEnd end, const QString &error = {})
    {
        return { false, error, end, {}, 0 };
    }
};

// One operation of the session's queue: started when its turn comes, ended once with its outcome.
// The session owns it and deletes it after `finished`; a caller hands its handler to the call that
// queues it, so that even an operation that ends at once is heard.
class SessionOperation : public QObject {
    Q_OBJECT

public:
    using Step = std::function<void(SessionOperation &)>;

    // `waits`: the operation waits for replies or pauses, and the session counts as busy while it
    // runs; one that only sends does not.
    SessionOperation(const QString &name, bool waits, Step start, QObject *parent = nullptr)
        : QObject(parent)
        , start_(std::move(start))
        , waits_(waits)
    {
        setObjectName(name);
    }

    bool waits() const { return waits_; }
    bool isFinished() const { return finished_; }
    OperationOutcome outcome() const { return outcome_; }

Q_SIGNALS:
    void finished(const OperationOutcome &outcome);

private:
    friend class ClientSession;
    Step start_;
    std::function<void(const OperationOutcome &)> announce_; // the session's own word on the end
    QPointer<const QObject> context_; // the caller's object; the operation is dropped when it goes
    bool waits_ = false;
    bool running_ = false;
    bool finished_ = false;
    OperationOutcome outcome_;
};
