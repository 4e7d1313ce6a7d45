// The world of the manager's own request handlers: a fresh emulation root on the fake clock,
// the manager's local endpoint (received and dispatched on the test's thread) and its remote
// endpoint on a free loopback port, two units filled by hand as a read of their command
// devices would fill them, and a client socket under the client prefix that sends requests
// and reads the replies.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "cfg/qarnmcfg.h"
#include "lib/general.h"
#include "lib/qarnmdc.h"
#include "lib/timerq.h"
#include "mgr/server/lcmsrv.h"
#include "mgr/server/peerlink.h"
#include "osd/clockseam.h"
#include "osd/sqarnmc.h"
#include "osd/sqarnmc_udp.h"
#include "tests/support/freeport.h"
#include "tests/support/loopaddr.h"
#include "tests/support/mgrfix.h"

// A command's socket under the client prefix, sending whole messages and reading replies.
struct hw_client {
    lcm_hdl ep;
    explicit hw_client(const char *name = "\\\\.\\mailslot\\lcmcl_1_41")
    {
        scmc_hdlinit(&ep);
        ep.own = scmc_mailslot_create(name, 0600);
        ep.me.family = LCM_FAMILY;
        std::snprintf(ep.me.name, sizeof ep.me.name, "%s", name);
    }
    ~hw_client() { scmcepclose(&ep); }
    hw_client(const hw_client &) = delete;
    hw_client &operator=(const hw_client &) = delete;
    // A request of the type and total size, its payload from body (zeros after it).
    std::vector<uint8_t> request(int32_t type, int32_t total, const void *body = nullptr, size_t n = 0,
                                 int32_t value = 7) const
    {
        std::vector<uint8_t> m(LCM_MSGMAX);
        if (body) std::memcpy(m.data(), body, n);
        lcm_msghdr h{};
        h.sender = ep.me;
        h.type = type;
        h.value = value;
        h.result = -1;
        h.length = total - LCM_HDRSZ;
        lcm_puthdr(m.data(), h);
        return m;
    }
    void send(const std::vector<uint8_t> &m)
    {
        ep.peer = lcm_mgraddr;
        int32_t tmo = 0;
        ASSERT_EQ(scmclio(LCM_SEND, &ep, const_cast<uint8_t *>(m.data()), &tmo), 0);
    }
    // The next reply, or an empty vector when none is waiting.
    std::vector<uint8_t> take()
    {
        std::vector<uint8_t> m(LCM_MSGMAX);
        int32_t tmo = 0;
        if (scmcrdpipe(LCM_RCVTMO, &ep, m.data(), &tmo) != 0) return {};
        m.resize(size_t(ep.rcvcount));
        return m;
    }
};

class handler_world : public ::testing::Test {
  protected:
    temp_root root;
    fake_clock clk;
    log_capture logs;
    mgr_sockaddr own{};

    void SetUp() override
    {
        mgrlink_reset();
        cfg_reset();
        cfg_clear();
        tm_init();
        ASSERT_EQ(cm_lepcre(), 0) << logs.text();
        own = v4addr(free_port());
        *mgr_addr() = own;
        ASSERT_EQ(cmr_repcre(), 0) << logs.text();
        std::snprintf(qarnm_conf.mon_ip, sizeof qarnm_conf.mon_ip, "%s", "127.0.0.1");
        units(2);
    }
    void TearDown() override
    {
        cmr_repdel();
        cm_lepstop();
        cm_lepdel();
        scmc_ms = scmc_ms_host;
        cfg_reset();
    }
    // n physical units with serials 64001.., distinct identity bytes, levels 0x50 + u.
    void units(int n)
    {
        cfg_nunits() = n;
        qarnm_conf.phys_units = n;
        ASSERT_EQ(cfg_unittab_alloc(), 0);
        for (int u = 0; u < n; u++) {
            cfg_unit *r = unit_rec(u);
            int2ebcdic_buf(r->serial, 64001 + u);
            for (int i = 0; i < 4; i++) r->sdata4[i] = uint8_t(0xA0 + u * 4 + i);
            r->sdata_word = 0x1000 + u;
            r->level = uint8_t(0x50 + u);
            r->version = uint8_t(0x10 + u);
            for (int i = 0; i < 12; i++) r->ident[i] = char('a' + u + i);
        }
    }
    // A group with paired-instance addresses, in order.
    void group(const char *name, const std::vector<mgr_sockaddr> &addrs)
    {
        int st = 0;
        ASSERT_NE(cfg_getgrp(name, &st), nullptr);
        for (const mgr_sockaddr &a : addrs) {
            cfg_inst *e = cfg_newinst();
            e->addr = a;
            e->state = INST_USABLE;
            ASSERT_EQ(cfg_addinst(name, e, &st), 0);
        }
    }
    // Receives the client's message on the manager's endpoint (through the mailslot calls,
    // so the kernel's credentials come with it) and runs the dispatch step.
    bool local_step()
    {
        int32_t tmo = 0;
        if (scmclio(LCM_RCVNOW, cm_lephdl(), cm_rcvbuf, &tmo) != 0) return false;
        int mode = 0;
        cm_recv(&mode);
        return true;
    }
    // Receives one datagram on the remote endpoint and runs its dispatch step.
    bool remote_step()
    {
        int32_t t = 20;
        if (scmcrio(RCM_RCVTMO, cmr_gethdl(), cmr_rcvbuf, &t) != 0) return false;
        cmr_recv(0);
        return true;
    }
};

inline int32_t hw_word(const std::vector<uint8_t> &m, size_t off)
{
    int32_t v = 0;
    if (m.size() >= off + 4) std::memcpy(&v, m.data() + off, 4);
    return v;
}
