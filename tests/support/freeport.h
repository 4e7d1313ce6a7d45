// A UDP port of the loopback address that is free now: the kernel's choice for a socket
// bound to port 0, given back at once. The tests and benchmarks of the transport between
// managers bind their endpoints to such ports, so runs side by side do not collide.
#pragma once
// Header-only, so the benchmarks (which do not link the test support) use it too.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

inline uint16_t free_port(int family = AF_INET)
{
    const int fd = socket(family, SOCK_DGRAM, 0);
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET) {
        auto *a = reinterpret_cast<sockaddr_in *>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
    }
    bind(fd, reinterpret_cast<sockaddr *>(&ss), len);
    getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
    close(fd);
    return ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in *>(&ss)->sin_port
                                   : reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
}
