#pragma once

#include "client/core/commandchannel.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

// How a session operation ended: done, or not, and then always with the operator's words (the
// session's, made once for every front end; a front end that has said the end of the connection
// already may leave those out), and the last wait's end and reply for whoever needs them.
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
    // Failed before any wait went wrong: refused with its reason (nothing was sent), or a file
    // that could not be read.
    bool refused() const { return !ok && end == WaitEnd::Reply; }
};

// Why a wait for `who`'s answer ended, in the operator's words: `who` as it begins a sentence
// ("Panel 0x05", "The bus"), `query` what was asked when that needs saying ("the name query"), and
// the reply timeout it ran against. Empty for an end that is no failure (a reply, a pause).
QString waitEndText(WaitEnd end, const QString &who, int replyTimeoutMs, const QString &query = {});
// `who` for panel `address`, or for the bus when the operation has no panel (a negative address).
QString awaitedFrom(int address);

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
    // The panel the operation commands or asks (-1: none, the bus, or not known yet), and the value
    // it sends.
    int address() const { return address_; }
    int value() const { return value_; }
    bool isFinished() const { return finished_; }
    OperationOutcome outcome() const { return outcome_; }

Q_SIGNALS:
    void finished(const OperationOutcome &outcome);

private:
    friend class ClientSession;
    Step start_;
    std::function<void(const OperationOutcome &)> announce_; // the session's own word on the end
    QPointer<const QObject> context_; // the caller's object; the operation is dropped when it goes
    int address_ = -1; // the panel whose answer the operation awaits; -1: the bus's
    int value_ = 0;
    bool waits_ = false;
    bool running_ = false;
    bool finished_ = false;
    OperationOutcome outcome_;
};
