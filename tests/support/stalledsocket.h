#pragma once

#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A TCP client of a server on 127.0.0.1 that connects and then never reads. Its receive buffer is
// kept small, so that the server's queue for it fills after a few kilobytes.
class StalledSocket {
public:
    enum class Ending {
        None, // still connected as far as can be seen
        Closed, // the server closed the connection
        Reset, // the server reset the connection
    };

    explicit StalledSocket(std::uint16_t port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~StalledSocket() { ::close(fd); }
    StalledSocket(const StalledSocket &) = delete;
    StalledSocket &operator=(const StalledSocket &) = delete;

    bool isConnected() const { return connected; }

    // How the server ended the connection, if it has. What is queued for the socket is read and
    // dropped to find out; once seen, the ending is kept (after a reset the socket reads as closed).
    Ending ending()
    {
        char buffer[65536];
        while (seen == Ending::None) {
            const ssize_t count = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (count > 0)
                continue;
            if (count == 0)
                seen = Ending::Closed;
            else if (errno == ECONNRESET)
                seen = Ending::Reset;
            else if (errno != EINTR)
                break;
        }
        return seen;
    }

private:
    int fd = -1;
    bool connected = false;
    Ending seen = Ending::None;
};
