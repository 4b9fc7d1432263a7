#pragma once
// A TCP socket to 127.0.0.1:port from a chosen loopback source address (any 127.x.y.z is loopback
// on Linux), so that tests and benchmarks can stand for many clients of distinct addresses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tetrad::testing {

// The connected socket, or -1. A non-blocking one may still be connecting (EINPROGRESS).
inline int ConnectFromLoopback(std::uint16_t port, const char* source, bool blocking = true) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left to connect(), which picks one free for this destination; bind() would
    // search the whole range for a port free for every destination (slow with many TIME_WAITs).
    int one = 1;
    if (fd >= 0) {
        setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    }
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
         (blocking || errno != EINPROGRESS))) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

}  // namespace tetrad::testing
