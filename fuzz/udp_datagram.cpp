// Datagram validation and dispatch of the messages between managers: any bytes, of any
// length, as one received datagram. A datagram is accepted only when it holds a whole header
// and exactly the body its (corrected) length word announces; an accepted one then goes
// through the dispatch step, whose answers may only go back to the kernel's source address,
// whole and of a reply type or the refusal type -1. The IP command device's server takes
// type 6 and its answers, over a configuration of one unit whose command device cannot be
// opened, so its checks of unit, length, allow list and handles see every input; the
// remote command and group read take types 4 and 3 and their answers, for a group G1 whose
// paired manager is the loopback sender on port 514.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg/qarnmcfg.h"
#include "lib/names.h"
#include "mgr/cmddev/ipcmd.h"
#include "mgr/server/peerlink.h"
#include "mgr/server/remotecmd.h"
#include "osd/sqarnmc_udp.h"
#include "tests/support/freeport.h"

namespace {

mgr_sockaddr source; // the sender the kernel names for the datagram

long check_send(int, const void *buf, size_t len, int, const void *to, unsigned tolen)
{
    if (len < RCM_HDRSZ || len > RCM_MSGMAX || tolen != sizeof(sockaddr_in)) std::abort();
    sockaddr_in a;
    std::memcpy(&a, to, sizeof a);
    if (a.sin_family != AF_INET || std::memcmp(&a.sin_port, source.b + 2, 2) != 0 ||
        std::memcmp(&a.sin_addr, mgraddr_v4(&source), 4) != 0)
        std::abort();
    int32_t type;
    std::memcpy(&type, static_cast<const uint8_t *>(buf) + 32, 4);
    if (type != -1 && (type < 9 || type > 14)) std::abort();
    return static_cast<long>(len);
}

// Answers with a body of the length the datagram names, as the real handlers read it.
uint8_t *answer(uint8_t *msg, int32_t, int32_t, int)
{
    int32_t len;
    std::memcpy(&len, msg + 48, 4);
    volatile uint8_t sum = 0;
    for (int32_t i = RCM_HDRSZ; i < RCM_HDRSZ + len; i++) sum = static_cast<uint8_t>(sum + msg[i]);
    std::memset(msg + 44, 0, 4);
    return msg;
}

uint8_t *reply(uint8_t *, int32_t, int32_t, int) { return nullptr; }

bool endpoint()
{
    static const bool ok = [] {
        mgr_sockaddr own{};
        mgraddr_setfamily(&own, MGRADDR_AF_INET);
        mgraddr_setport(&own, free_port());
        const uint32_t lo = htonl(INADDR_LOOPBACK);
        std::memcpy(mgraddr_v4(&own), &lo, 4);
        *mgr_addr() = own;
        cfg_clear();
        cfg_cmddev *c = cfg_newcmddev();
        if (!c) return false;
        std::snprintf(c->name, sizeof c->name, "%s", "\\\\.\\PhysicalDrive99");
        c->unit = 0;
        cfg_append_cmddev(c);
        cfg_nunits() = 1;
        qarnm_conf.phys_units = 1;
        qarnm_conf.cmd_count = 1;
        if (cfg_unittab_alloc() != 0) return false;
        if (cmr_repcre() != 0) return false;
        for (int t = 0; t < 8; t++) cmr_entf(t, answer, reply);
        cmdr_rscregister();
        int st = 0;
        cfg_group *g = cfg_getgrp("G1", &st);
        cfg_inst *e = g ? cfg_newinst() : nullptr;
        if (!e) return false;
        mgraddr_setfamily(&e->addr, MGRADDR_AF_INET);
        mgraddr_setport(&e->addr, 514);
        std::memcpy(mgraddr_v4(&e->addr), &lo, 4);
        cfg_append_inst(&g->inst_head, e);
        cmr_rcmdregister();
        scmc_udp.sendto = check_send;
        return true;
    }();
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The receive reads at most RCM_MSGMAX bytes and learns the real size.
    uint8_t msg[RCM_MSGMAX];
    const size_t kept = size < sizeof msg ? size : sizeof msg;
    std::memcpy(msg, data, kept);
    const long n = static_cast<long>(size);
    if (rcm_checkmsg(msg, n) != 0) return 0;

    if (n < RCM_HDRSZ || n > RCM_MSGMAX) std::abort();
    rcm_msghdr h;
    rcm_gethdr(msg, &h);
    if (h.len < 0 || static_cast<long>(h.len) + RCM_HDRSZ != n) std::abort();
    // The body is untouched, and a corrected header stays accepted.
    if (std::memcmp(msg + RCM_HDRSZ, data + RCM_HDRSZ, size - RCM_HDRSZ) != 0) std::abort();
    const uint16_t tag = mgraddr_family(&h.addr);
    if (tag != 0x0200 && tag != 0x0600 && rcm_checkmsg(msg, n) != 0) std::abort();

    // The dispatch step, from a loopback sender whose port the header names, so that the
    // header's claim matches the source in some inputs and not in others.
    if (!endpoint()) return 0;
    std::memset(&source, 0, sizeof source);
    mgraddr_setfamily(&source, MGRADDR_AF_INET);
    std::memcpy(source.b + 2, msg + 2, 2);
    const uint32_t lo = htonl(INADDR_LOOPBACK);
    std::memcpy(mgraddr_v4(&source), &lo, 4);
    cmr_gethdl()->peer = source;
    std::memcpy(cmr_rcvbuf, msg, static_cast<size_t>(n));
    cmr_recv(0);
    return 0;
}
