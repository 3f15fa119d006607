/*
 * Words the end of a wait for the operator; awaitedFrom() supplies the subject that waitEndText()
 * puts at the head of its timeout sentence.
 */
#include "client/core/sessionoperation.h"

#include "client/protocol/buscommands.h"

QString awaitedFrom(int address)
{
    // Address 0 still counts as a panel.
    return address >= 0 ? QStringLiteral("Panel %1").arg(hexAddress(address)) : QStringLiteral("The bus");
}

QString waitEndText(WaitEnd end, const QString &who, int replyTimeoutMs, const QString &query)
{
    switch (end) {
    case WaitEnd::Timeout:
        // The blank comes with the query, so an empty query leaves no double space before
        // "within".
        return QStringLiteral("%1 did not answer%2 within %3 ms.")
            .arg(who, query.isEmpty() ? QString() : QLatin1Char(' ') + query)
            .arg(replyTimeoutMs);
    case WaitEnd::ReplyTooLong:
        return QStringLiteral("The answer%1 was longer than %2 bytes and was not used.")
            .arg(query.isEmpty() ? QString() : QStringLiteral(" to ") + query)
            .arg(CommandChannel::MaxReplyBytes);
    case WaitEnd::ConnectionEnded:
        return QStringLiteral("The connection to the bridge server ended before the answer came.");
    case WaitEnd::Closing:
        return QStringLiteral("The client is stopping: the operation was ended.");
    case WaitEnd::Stopped:
        return QStringLiteral("The wait for the answer was stopped.");
    // Neither is a failure, so the text is empty. With no default label, compilers can warn when
    // WaitEnd gains a value not handled here.
    case WaitEnd::Reply:
    case WaitEnd::Elapsed:
        break;
    }
    return {};
}
