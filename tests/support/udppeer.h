// A plain UDP socket of a test on its own free loopback port (or a loopback address and port
// of its choice), standing for another manager: it sends any bytes to an address and takes
// the datagrams that came for it.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "lib/wire/rcm.h"
#include "tests/support/freeport.h"
#include "tests/support/loopaddr.h"

struct udp_peer {
    int fd;
    mgr_sockaddr addr;
    udp_peer() : udp_peer(INADDR_LOOPBACK, free_port()) {}
    // On another loopback address (127.0.0.2, say: a second address of one host) and a port
    // of the test's choice, host order both.
    udp_peer(uint32_t ip, uint16_t port) : fd(socket(AF_INET, SOCK_DGRAM, 0)), addr(v4addr(port, ip))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(ip);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    }
    ~udp_peer() { close(fd); }
    udp_peer(const udp_peer &) = delete;
    udp_peer &operator=(const udp_peer &) = delete;
    uint16_t port() const { return mgraddr_port(&addr); }
    void send_to(const mgr_sockaddr &to, const std::vector<uint8_t> &m) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        std::memcpy(&a.sin_port, to.b + 2, 2);
        std::memcpy(&a.sin_addr, mgraddr_v4(&to), 4);
        ASSERT_EQ(sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a),
                  static_cast<ssize_t>(m.size()));
    }
    // The next datagram waiting (loopback delivers at once), or an empty vector.
    std::vector<uint8_t> take() const
    {
        std::vector<uint8_t> m(RCM_MSGMAX);
        const ssize_t n = recv(fd, m.data(), m.size(), MSG_DONTWAIT);
        m.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return m;
    }
};
