// The world of the wait requests: the monitor's world over the simulated arrays, the
// manager's local endpoint with a client mailslot of the test that receives the late
// answers, the manager's remote endpoint on a free loopback port with a plain socket of the
// test as the paired manager, and the timer queue run tick by tick on the fake clock.
#pragma once
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "lib/timerq.h"
#include "mgr/server/lcmsrv.h"
#include "mgr/server/peerlink.h"
#include "osd/clockseam.h"
#include "osd/sqarnmc.h"
#include "tests/mgr/monitor/monworld.h"
#include "tests/support/freeport.h"
#include "tests/support/loopaddr.h"
#include "tests/support/mgrfix.h"
#include "tests/support/udppeer.h"

inline int32_t msg_word(const uint8_t *m, size_t off)
{
    int32_t v;
    std::memcpy(&v, m + off, 4);
    return v;
}
inline void msg_setword(uint8_t *m, size_t off, int32_t v) { std::memcpy(m + off, &v, 4); }

class wait_world : public mon_world {
  protected:
    static constexpr const char *CLIENT = "\\\\.\\mailslot\\lcmcl_1_41";
    lcm_hdl client{};
    mgr_sockaddr own{};
    bool remote = false;

    void SetUp() override
    {
        mon_world::SetUp();
        mgrlink_reset();
        ASSERT_EQ(cm_lepcre(), 0);
        scmc_hdlinit(&client);
        client.own = scmc_mailslot_create(CLIENT, 0600);
        ASSERT_GE(client.own, 0);
        tm_init();
    }
    void TearDown() override
    {
        if (remote) cmr_repdel();
        scmcepclose(&client);
        cm_lepdel();
        tm_init();
        mon_world::TearDown();
    }
    // The configuration (QARNM_DEV lines and any further sections) with the manager's own
    // address on a free port and polling off, the tables built and the remote endpoint made.
    void setup(const std::string &devs, const std::string &more = "", const std::string &extra = "")
    {
        own = v4addr(free_port());
        conf(devs, more, extra, "127.0.0.1 " + std::to_string(mgraddr_port(&own)) + " -1 3000");
        *mgr_addr() = own;
        ASSERT_EQ(cmr_repcre(), 0) << sqw_log();
        remote = true;
    }
    // A request of the client: the header names the client mailslot as its sender.
    template <typename M> M request(int32_t type, int32_t size, int32_t value = 7)
    {
        M m{};
        m.hdr.sender.family = LCM_FAMILY;
        std::snprintf(m.hdr.sender.name, sizeof m.hdr.sender.name, "%s", CLIENT);
        m.hdr.type = type;
        m.hdr.value = value;
        m.hdr.result = -1;
        m.hdr.length = size - LCM_HDRSZ;
        return m;
    }
    // A late answer waiting for the client: its byte count, or -1 when none is there (the
    // manager's sends are done when the handler or timer returns).
    int answer(void *buf)
    {
        const ssize_t n = recv(client.own, buf, LCM_MSGMAX, MSG_DONTWAIT);
        return n > 0 ? static_cast<int>(n) : -1;
    }
    // A handler on a copy of the message: true with the answer given now in m, false when
    // it keeps the request.
    template <typename M> bool handle(M &m, uint8_t *(*handler)(uint8_t *, int32_t))
    {
        alignas(16) uint8_t buf[LCM_MSGMAX] = {};
        std::memcpy(buf, &m, sizeof m);
        const uint8_t *r = handler(buf, m.hdr.value);
        if (r) std::memcpy(&m, r, sizeof m);
        return r != nullptr;
    }
    // The late answer waiting for the client into m, if any; it must be whole.
    template <typename M> bool late(M &m)
    {
        alignas(16) uint8_t buf[LCM_MSGMAX];
        const int n = answer(buf);
        if (n < 0) return false;
        EXPECT_EQ(n, int(sizeof m));
        std::memcpy(&m, buf, sizeof m);
        return true;
    }
    // Runs the timer queue for that many ticks of the fake clock, one tick at a time.
    void run(int ticks)
    {
        for (int i = 0; i < ticks; i++) {
            clk.advance_ms(10);
            for (int k = 0; k < 8 && tm_dispatch() == TM_DUE_TICKS; k++) {}
        }
    }
    // Receives the datagram waiting for the manager's remote endpoint and dispatches it;
    // false when none came.
    bool rstep()
    {
        int32_t t = 20;
        if (scmcrio(RCM_RCVTMO, cmr_gethdl(), cmr_rcvbuf, &t) != 0) return false;
        cmr_recv(0);
        return true;
    }
    void set_status(uint32_t serial, int ldev, int mu, int status)
    {
        std::lock_guard<std::mutex> g(model.mu);
        ASSERT_EQ(sim_set_status(model, serial, ldev, mu, status), 0);
    }
};
