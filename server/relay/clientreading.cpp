/*
 * Maps an environment variable to a reading mode, fixed at the first call.
 */
#include "server/relay/clientreading.h"

#include <QByteArray>
#include <QtGlobal>

static ClientReading readingNamed(const QByteArray &name)
{
    if (name == "event-loop")
        return ClientReading::EventLoop;
    if (name == "qt-event-loop")
        return ClientReading::QtEventLoop;
    if (name == "qt-socket")
        return ClientReading::QtSocket;
    // An unset variable, "thread" and any misspelt or differently cased name all end here,
    // silently.
    return ClientReading::Thread;
}

ClientReading clientReading()
{
    static const ClientReading chosen = readingNamed(qgetenv("ZELSERVER_READ_BY"));
    return chosen;
}
