// IPv4 address records for the tests of the transport between managers: the loopback
// address by default, the port in host order.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

#include "lib/mgraddr.h"

inline mgr_sockaddr v4addr(uint16_t port, uint32_t ip = INADDR_LOOPBACK)
{
    mgr_sockaddr a{};
    mgraddr_setfamily(&a, MGRADDR_AF_INET);
    mgraddr_setport(&a, port);
    const uint32_t n = htonl(ip);
    std::memcpy(mgraddr_v4(&a), &n, 4);
    return a;
}
