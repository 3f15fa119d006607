#pragma once

// How the headless bridge reads its plain clients. Only the relay bench chooses (ZelRelayBench
// --read-by, through ZELSERVER_READ_BY in the bridge's environment), to weigh one way against the
// others in the same table; a station leaves it unset and gets the default.
enum class ClientReading {
    Thread, // a reader thread per client, on the epoll event loop (the default)
    EventLoop, // the epoll event loop reads each client through notifiers of its own
    QtEventLoop, // Qt's event loop and Qt's socket (as the window reads its clients)
    QtSocket, // Qt's socket on the epoll event loop (as TLS clients are read)
};

// Read once, from ZELSERVER_READ_BY: thread, event-loop, qt-event-loop or qt-socket.
ClientReading clientReading();
