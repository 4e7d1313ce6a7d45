// A UDP port of the loopback address that is free now: the kernel's choice for a socket
// bound to port 0, given back at once. The tests and benchmarks of the transport between
// managers bind their endpoints to such ports, so runs side by side do not collide.
#pragma once
// Header-only, so the benchmarks (which do not link the test support) use it too.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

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

// Keeps port for this process until it ends, against the other processes of the tests that
// pick ports by free_fixed_port: an abstract local socket named after the port, which the
// kernel gives to one process at a time and takes back when it ends. False when another
// process (or an earlier pick of this one) holds it.
inline bool reserve_fixed_port(uint16_t port)
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true; // nothing to reserve with: the bind test alone decides
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const int n = snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "duoctl-test-port-%u", unsigned(port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n)) != 0) {
        close(fd);
        return false;
    }
    return true; // the descriptor stays open: the reservation lasts as long as the process
}

// A UDP port of the loopback address that is free now, below the kernel's range of ports
// for sockets bound to port 0, so that no other process takes it by chance before the
// program it is meant for binds it, and outside the managers' default services. Another
// process of the tests that picks ports at the same time never gets it (reserve_fixed_port):
// the pick and the bind of the program it is meant for are apart by a manager's start or a
// whole case, and two processes that found the same port free both bound it then.
inline uint16_t free_fixed_port()
{
    static uint32_t seed = 0;
    if (!seed) seed = uint32_t(getpid()) * 2654435761u ^ uint32_t(time(nullptr));
    for (int tries = 0; tries < 1000; tries++) {
        seed = seed * 1103515245u + 12345u;
        const uint16_t port = uint16_t(20000 + (seed >> 8) % 12000);
        // The managers' default services (31001 + instance), which the examples, the demo
        // and the README's lines bind, stay theirs.
        if (port >= 31000 && port < 31100) continue;
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(fd);
        if (ok && reserve_fixed_port(port)) return port;
    }
    return free_port();
}
