// Fuzz target: the manager link's reply check over arbitrary datagrams; the same bytes as a
// request: a query (type 9) to the monitor's request handling over simulated arrays
// (sub-requests with any opcode, cursor, name, unit, LDEV# and MU slot, registrations with
// any flags, followed by a poll step and a delivery pass), a debug request (any
// sub-function, unit index, group name and trace control) to the manager's debug handler
// from a sender the kernel names as the manager's own user or as a stranger.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

#include "fuzz/mgr_scenario.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarndg_trc.h"
#include "lib/qarnmdc.h"
#include "lib/wire/debug.h"
#include "mgr/cmddev/scsiio.h"
#include "mgr/monitor/monevt.h"
#include "mgr/server/debugsrv.h"
#include "mgr/server/lcmsrv.h"
#include "osd/sqarnmc.h"
#include "osd/sqarnmp.h"
#include "tests/support/fakemgr/fakemgr.h"
#include "tests/support/monhost.h"

namespace {

const char *const ARRAYS = R"(
array serial=64015 cmddev=\\.\CMD-64015-0 mver=3 rmu=4 imu=8 maxldev=4096 cap=0x80
ldev serial=64015 ldev=0 port=CL1-A cmddev=1
ldev serial=64015 ldev=16 port=CL1-A lun=1
ldev serial=64015 ldev=17 port=CL1-A lun=2
ldev serial=64015 ldev=18 port=CL1-A lun=3
pair pserial=64015 pldev=16 sserial=64015 sldev=17 mu=0 status=pair
pair pserial=64015 pldev=16 sserial=64015 sldev=18 mu=h0 status=copy copyreads=3 suspend=5
instance units=64015
disk drive=1 family=S3 serial=64015 ldev=0 cmddev=1
)";

const char *const CONF = "QARNM_MON\n127.0.0.1 31000 1000 3000\nQARNM_CMD\n\\\\.\\PhysicalDrive1\nQARNM_DEV\n"
                         "G1 d1 CL1-A 0 1\nG1 d2 CL1-A 0 2 0\nG2 e1 CL1-A 0 3 h0\nG3 n1 CL1-A 0 4\n";

// The monitor over the arrays, built once per process, and the client whose mailslot every
// request comes from (the server names the sender as the kernel tells it).
struct monitor {
    mon_host host{ARRAYS};
    lcm_addr client{};
    int fd = -1;
    bool ok = false;
    monitor()
    {
        client.family = LCM_FAMILY;
        std::snprintf(client.name, sizeof client.name, "\\\\.\\mailslot\\lcmcl_1_%d", 1);
        if (!host.ok || !mon_host::conf(CONF) || cm_lepcre() != 0) return;
        fd = scmc_mailslot_create(client.name, 0600);
        for (auto [dev, ldev] : {std::pair{"d1", 16}, {"d2", 17}, {"e1", 18}})
            mon_host::ldev(cfg_finddev_a(dev), 0, ldev);
        cfg_finddev_a("n1")->unit = 0; // a device without an LDEV
        ok = fd >= 0 && mon_init() >= 0;
    }
    // Reads whatever the monitor sent the client.
    void drain() const
    {
        uint8_t b[LCM_MSGMAX];
        while (::recv(fd, b, sizeof b, MSG_DONTWAIT) > 0) {}
    }
};

// The one world of both requests: a second monitor would make a second root and endpoint.
monitor &world()
{
    static monitor mon;
    if (!mon.ok) __builtin_trap();
    return mon;
}

// The TERM that a shutdown request raises, counted instead of taken.
int raised = 0;
void count_raise(int, void *) { raised++; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool init = [] {
        qarndg_setlogout(fuzz_quiet, fuzz_quiet);
        return true;
    }();
    (void)init;
    static const char mgr[] = "\\\\.\\mailslot\\lcmep";
    uint8_t buf[LCM_MSGMAX] = {};
    const size_t n = size < sizeof buf ? size : sizeof buf;
    std::memcpy(buf, data, n);
    const int32_t type = n > 0 ? data[0] % 16 : 0;
    const int rc = cm_replycheck(buf, static_cast<int>(size), n > 1 && (data[1] & 1) ? mgr : "", type, mgr);
    if (rc == 0 && (size < LCM_HDRSZ || size > LCM_MSGMAX)) __builtin_trap();

    const int32_t rtype = lcm_gethdr(buf).type;
    if (n >= LCM_HDRSZ && rtype == L_RDEVT) {
        monitor &mon = world();
        // The receive buffer holds what arrived; the rest of it is zero.
        std::memcpy(buf + offsetof(lcm_msghdr, sender), &mon.client, sizeof mon.client);
        const int32_t value = lcm_gethdr(buf).value;
        uint8_t *reply = ymon_l_rdevt(buf, value);
        if (reply && reply != buf) __builtin_trap();
        // A registration is answered by the delivery pass after the next poll; one that
        // still waits is dropped, so that no input leaks into the next.
        for (mon_table &t : mon_tbl)
            if (t.polls.next) mon_polling(&t);
        mon.drain();
        for (mon_table &t : mon_tbl) mon_dropclients(&t);
    } else if (n >= LCM_HDRSZ && rtype == L_DEBUG) {
        monitor &mon = world();
        osd_raise_hook(count_raise, nullptr);
        // What the receive and the dispatch step guarantee: the length word is the bytes
        // after the header, the sender is the client; the kernel's credentials from the input
        // (the manager's own user, or a stranger whom no group admits).
        lcm_msghdr h = lcm_gethdr(buf);
        h.length = static_cast<int32_t>(n) - LCM_HDRSZ;
        h.sender = mon.client;
        lcm_puthdr(buf, h);
        lcm_hdl *ep = cm_lephdl();
        const bool own = n > 1 && (data[1] & 2);
        ep->fromuid = own ? static_cast<int32_t>(::geteuid()) : 0x7ffffff0;
        ep->fromgid = own ? -1 : 0x7ffffff0;
        dbgmsg in{};
        std::memcpy(&in, buf, sizeof in);
        const trcctl cmdtrc = qarndg_dbg.cmdtrc, mgrtrc = qarndg_trc.ctl;
        const trcring cmdring = qarndg_dbg.cmdring;
        raised = 0;
        uint8_t *r = cmc_debugsrv(buf, h.value);
        dbgmsg out{};
        if (r) std::memcpy(&out, r, sizeof out);
        const bool whole = static_cast<int>(n) >= L_DEBUG_SZ;
        // Only a whole shutdown request from the manager's user stops it, and it is answered
        // first; every other request is answered now, a whole one with its full length, the
        // texts terminated in their fields.
        const bool stop = whole && own && in.sub == DBG_SHUTDOWN;
        if ((r == nullptr) != stop || raised != (stop ? 1 : 0)) __builtin_trap();
        if (r && r != buf) __builtin_trap();
        if (r && whole) {
            if (out.hdr.length != L_DEBUG_SZ - LCM_HDRSZ || (out.hdr.result != 0 && out.hdr.result != -1))
                __builtin_trap();
            const bool dev = in.sub == DBG_CMDDEV || (own && in.sub == DBG_NEXTCMDDEV);
            const bool addr = in.sub == DBG_INSTADDR || (own && in.sub == DBG_NEXTINSTADDR);
            if (!std::memchr(out.logdir, 0, sizeof out.logdir) ||
                (dev && !std::memchr(out.cmddev, 0, sizeof out.cmddev)) ||
                (addr &&
                 (!std::memchr(out.addr, 0, sizeof out.addr) ||
                  !std::memchr(out.service, 0, sizeof out.service))))
                __builtin_trap();
        }
        if (r && !whole && out.hdr.result != -1) __builtin_trap();
        // A stranger changes no trace setting.
        if (!own &&
            (std::memcmp(&cmdtrc, &qarndg_dbg.cmdtrc, sizeof cmdtrc) != 0 ||
             std::memcmp(&mgrtrc, &qarndg_trc.ctl, sizeof mgrtrc) != 0))
            __builtin_trap();
        // Back to the start for the next input: the trace settings, the command-device I/O.
        qarndg_dbg.cmdtrc = cmdtrc;
        qarndg_dbg.cmdring = cmdring;
        qarndg_trc.ctl = mgrtrc;
        sctl_setstop(0);
        osd_raise_hook(nullptr, nullptr);
        mon.drain();
    }
    return 0;
}
