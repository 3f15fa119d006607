#pragma once

#include "client/core/clientsession.h"

#include <QTest>

#include <optional>

// Tests drive the session's asynchronous operations and waits as a front end does, then wait for
// their end here, where a test may run the event loop.

// The operation's outcome once it has ended (at most `timeoutMs`; a failed outcome with an error
// saying so after that).
inline OperationOutcome outcomeOf(SessionOperation *operation, int timeoutMs = 60000)
{
    if (operation->isFinished())
        return operation->outcome();
    std::optional<OperationOutcome> outcome;
    QObject::connect(operation, &SessionOperation::finished, operation,
        [&outcome](const OperationOutcome &ended) { outcome = ended; });
    if (!QTest::qWaitFor([&outcome] { return outcome.has_value(); }, timeoutMs))
        return OperationOutcome::failed(WaitEnd::Timeout, QStringLiteral("the test's wait ran out"));
    return *outcome;
}

// Whether the operation ended done.
inline bool succeeds(SessionOperation *operation)
{
    return outcomeOf(operation).ok;
}

// The channel's wait for a reply, started and waited for.
inline WaitEnd waitForReply(CommandChannel &channel, int timeoutMs = 60000)
{
    std::optional<WaitEnd> end;
    channel.waitForReply([&end](WaitEnd ended) { end = ended; });
    if (!QTest::qWaitFor([&end] { return end.has_value(); }, timeoutMs))
        return WaitEnd::Elapsed; // no wait of the channel ends so: the test sees a wrong end
    return *end;
}
