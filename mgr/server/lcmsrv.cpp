// Local message server: the manager's endpoint, the handler table, the receive loop of the
// receive thread and the dispatch step of the main thread, and the replies.
//
// The receive thread owns the receive buffer from the read until it sets the request
// event; the main thread owns it from there until it sets the response event.
#include "mgr/server/lcmsrv.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "cfg/qarnmcfg.h"
#include "lib/qarndg.h"
#include "lib/qarndg_trc.h"
#include "lib/qarnmdc.h"
#include "mgr/server/remotecmd.h"
#include "osd/byteorder.h"
#include "osd/clockseam.h"
#include "osd/sqarndl.h"

alignas(16) uint8_t cm_rcvbuf[LCM_MSGMAX];

namespace {

constexpr int RSP_STEP_MS = 60000; // the receive thread's wait for the main thread, per step

struct lep_state {
    lcm_hdl ep;
    bool open = false;
    std::atomic<bool> stopping{false};
    bool inproc = false; // a request of this process is being handled
    cm_handler table[CM_NTYPES];
    lep_state()
    {
        scmc_hdlinit(&ep);
        for (auto &f : table) f = cm_lrcvf_noent;
    }
};
lep_state ls;
cm_sinkent sink{};

// Sends reply to the peer named by request's sender record, from the manager's own address,
// as the request's type.
int send_reply(uint8_t *reply, const void *request)
{
    lcm_msghdr rq;
    std::memcpy(&rq, request, sizeof rq);
    if (rq.sender.family == CM_INPROC_FAMILY) {
        // A request of this process: its replies go to the sink, never to a mailslot.
        put_host32(reply, offsetof(lcm_msghdr, type), rq.type);
        if (!sink.fn) return -1;
        sink.fn(sink.ctx, reply, cm_reqlen(reply));
        return 0;
    }
    ls.ep.peer = rq.sender;
    std::memcpy(reply + offsetof(lcm_msghdr, sender), &ls.ep.me, sizeof ls.ep.me);
    put_host32(reply, offsetof(lcm_msghdr, type), rq.type);
    int32_t tmo = 0;
    return scmclio(LCM_SEND, &ls.ep, reply, &tmo);
}

void recv_loop()
{
    while (!ls.stopping.load()) {
        if (ls.ep.valid != LCM_VALID) {
            qarndg_logf("ERROR:cm_recv[Invalid hdl=%x]\n", ls.ep.valid);
            return;
        }
        int32_t tmo = 0;
        const int r = scmclio(LCM_RCVNOW, &ls.ep, cm_rcvbuf, &tmo);
        if (r == -3) return;
        if (r < 0 || ls.stopping.load()) continue;
        scmc_evtset(ls.ep.reqevt);
        for (;;) {
            const int w = scmc_evtwait(ls.ep.rspevt, RSP_STEP_MS);
            if (w == 0) break;
            if (w < 0) return;
            if (ls.stopping.load()) return;
            qarndg_logf("WARNING:cm_recv[Timeout on local message thread]\n");
        }
    }
}

void dispatch()
{
    lcm_msghdr h;
    std::memcpy(&h, cm_rcvbuf, sizeof h);
    // The kernel's name of the sender decides; the header's claim is replaced by it.
    if (!cm_senderok(ls.ep.from)) {
        qarndg_logf("ERROR:cm_recv[Invalid_reqmsg]\n");
        qarndg_dump(1, "cm_msgbuf", cm_rcvbuf, LCM_HDRSZ);
        return;
    }
    std::memcpy(cm_rcvbuf + offsetof(lcm_msghdr, sender), &ls.ep.from, sizeof ls.ep.from);
    if (h.type < 0 || h.type >= CM_NTYPES) {
        qarndg_logf("ERROR:cm_recv[Invalid_msg type=%d]\n", h.type);
        put_host32(cm_rcvbuf, offsetof(lcm_msghdr, result), -1);
        send_reply(cm_rcvbuf, cm_rcvbuf);
        return;
    }
    if (h.type == CM_NOREPLY_TYPE) return;
    uint8_t *reply = ls.table[h.type](cm_rcvbuf, h.value);
    if (reply) send_reply(reply, cm_rcvbuf);
}

} // namespace

int cm_lepcre()
{
    if (scmclepcr(&ls.ep) != 0) {
        qarndg_logf("ERROR:cm_lepcre[scmclepcr() fail]\n");
        return -1;
    }
    for (auto &f : ls.table) f = cm_lrcvf_noent;
    ls.ep.valid = LCM_VALID;
    ls.open = true;
    ls.stopping = false;
    scmc_reqevt[0] = ls.ep.reqevt;
    // Without it a command waits as for a manager of the defaults, which a longer time-out
    // or more addresses outlast.
    if (scmc_waitinfo_publish(ls.ep.me, cm_lepwaitinfo()) != 0)
        qarndg_logf("WARNING:cm_lepcre[the commands are not told the waits of %s]\n", ls.ep.me.name);
    return 0;
}

scmc_waitinfo cm_lepwaitinfo()
{
    int32_t addrs = 1;
    cfg_each_group([&](const cfg_group &g) { addrs = std::max(addrs, int32_t{cfg_inst_count(&g)}); });
    return {cmr_rcmdtryticks(), CMR_RCMD_TRIES, addrs, clock_scale()};
}

int cm_entf(int type, cm_handler h)
{
    if (type < 0 || type >= CM_NTYPES) {
        qarndg_logf("ERROR:cm_entf[Invalid type=%d]\n", type);
        return -1;
    }
    ls.table[type] = h ? h : cm_lrcvf_noent;
    return 0;
}

cm_handler cm_lrcvf_get(int type) { return type >= 0 && type < CM_NTYPES ? ls.table[type] : nullptr; }

int cm_recv(int *mode)
{
    if (mode && *mode == 1) {
        recv_loop();
        return 0;
    }
    dispatch();
    scmc_evtset(ls.ep.rspevt);
    return 0;
}

int cm_rspsnd(void *reply, int32_t value, int32_t rc, int32_t total, const void *request)
{
    if (total < LCM_HDRSZ || total > LCM_MSGMAX) return -1;
    auto *r = static_cast<uint8_t *>(reply);
    put_host32(r, offsetof(lcm_msghdr, value), value);
    put_host32(r, offsetof(lcm_msghdr, result), rc);
    put_host32(r, offsetof(lcm_msghdr, length), total - LCM_HDRSZ);
    return send_reply(r, request) == 0 ? 0 : -1;
}

cm_sinkent cm_setsink(cm_sinkent s)
{
    const cm_sinkent old = sink;
    sink = s;
    return old;
}

void cm_serve_inproc(uint8_t *msg)
{
    lcm_addr me{};
    me.family = CM_INPROC_FAMILY;
    std::memcpy(msg + offsetof(lcm_msghdr, sender), &me, sizeof me);
    const int32_t type = get_host32(msg, offsetof(lcm_msghdr, type));
    if (type < 0 || type >= CM_NTYPES || type == CM_NOREPLY_TYPE) {
        put_host32(msg, offsetof(lcm_msghdr, result), -1);
        send_reply(msg, msg);
        return;
    }
    // No credentials come with a request of this process: it may not control the manager.
    ls.inproc = true;
    uint8_t *reply = ls.table[type](msg, get_host32(msg, offsetof(lcm_msghdr, value)));
    ls.inproc = false;
    if (reply) send_reply(reply, msg);
}

void cm_lepstop()
{
    ls.stopping = true;
    if (!ls.open) return;
    scmcepwake(&ls.ep);
    scmc_evtset(ls.ep.rspevt);
}

void cm_lepdel()
{
    if (!ls.open) return;
    if (scmc_reqevt[0] == ls.ep.reqevt) scmc_reqevt[0] = -1;
    scmc_waitinfo_remove(ls.ep.me);
    scmcepclose(&ls.ep);
    ls.ep.valid = 0;
    ls.open = false;
}

uint8_t *cm_lrcvf_noent(uint8_t *msg, int32_t /*value*/)
{
    qarndg_lognf("Assert (%s) failed at line %d in file %s\n", "condition", 774, "qarnmdc");
    qarndg_lognf("NO ENTRY (* cm_lrcvf[])() function\n");
    qarndg_event(2, "[QARNM_004] Fatal QARNM internal error: qarnm assert failure\n");
    // Any client can send such a type: it is answered, and the manager serves on.
    put_host32(msg, offsetof(lcm_msghdr, result), -1);
    return msg;
}

lcm_hdl *cm_lephdl() { return ls.open ? &ls.ep : nullptr; }

int cm_senderadmitted() { return ls.open && !ls.inproc ? scmc_credok(&ls.ep) : 0; }

int32_t cm_reqlen(const void *msg)
{
    // Summed in 64 bits: a length word near the top of its range must not overflow.
    const int64_t n = int64_t{LCM_HDRSZ} + get_host32(msg, offsetof(lcm_msghdr, length));
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

bool cm_lenok(uint8_t *msg, int32_t size)
{
    const int32_t len = cm_reqlen(msg);
    if (len >= size) return true;
    qarndg_logf("ERROR:cm_recv[Short message type=%d, length=%d < %d]\n",
                get_host32(msg, offsetof(lcm_msghdr, type)), len, size);
    put_host32(msg, offsetof(lcm_msghdr, result), -1);
    return false;
}

int cm_senderok(const lcm_addr &from)
{
    const size_t n = strnlen(from.name, sizeof from.name);
    if (from.family != LCM_FAMILY || n == 0 || n == sizeof from.name) return 0;
    for (size_t i = 0; i < n; i++) {
        const auto c = static_cast<unsigned char>(from.name[i]);
        if (c < 0x20 || c == 0x7f || c == '/') return 0;
        if (c == '.' && i + 1 < n && from.name[i + 1] == '.') return 0;
    }
    const size_t pl = std::strlen(lcm_cliprefix.name);
    return pl > 0 && std::strncmp(from.name, lcm_cliprefix.name, pl) == 0;
}
