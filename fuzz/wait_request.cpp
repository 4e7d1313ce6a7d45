// Fuzz target: the monitor's wait requests over arbitrary bytes. The first byte chooses the
// request: a client's volume check or event wait (type 11) or sync wait (type 12), a paired
// manager's R_WTEVT, or an acknowledgement of a forwarded wait (its handle, handle number
// and sender taken from the wait or from the input). The rest is the message, of any length,
// names without terminators, any mode, MU#, mask, time-out and interval. The waits it leaves
// are then turned through each of their timers a few times and dropped. Two simulated
// arrays serve their command devices on a thread of the process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <ftw.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cfg/qarnmcfg.h"
#include "fuzz/mgr_scenario.h"
#include "lib/names.h"
#include "lib/timerq.h"
#include "mgr/cmddev/cmddev.h"
#include "mgr/cmddev/cmdrot.h"
#include "mgr/monitor/monsync.h"
#include "mgr/monitor/monwait.h"
#include "mgr/server/lcmsrv.h"
#include "mgr/server/peerlink.h"
#include "osd/hostroot.h"
#include "standin/disksim/disksim.h"
#include "standin/scenario.h"
#include "tests/support/conftext.h"
#include "tests/support/freeport.h"
#include "tests/support/loopaddr.h"

namespace {

const char *const ARRAYS = R"(
array serial=64015 cmddev=\\.\CMD-64015-0 mver=3 rmu=4 imu=8 maxldev=4096 maxctg=256
ldev serial=64015 ldev=0 port=CL1-A cmddev=1
ldev serial=64015 ldev=0x10 port=CL1-A lun=1
ldev serial=64015 ldev=0x11 port=CL1-A lun=2
array serial=64016 cmddev=\\.\CMD-64016-0 mver=3 rmu=4 imu=8 maxldev=4096
ldev serial=64016 ldev=0 port=CL1-A cmddev=1
ldev serial=64016 ldev=0x10 port=CL1-A lun=1
pair pserial=64015 pldev=0x10 sserial=64016 sldev=0x10 mu=h0 status=copy copyreads=3 fence=async ctgid=3
pair pserial=64015 pldev=0x11 sserial=64015 sldev=0x10 mu=1 status=pair suspend=2
qmarker serial=64015 ctgid=3 qm=0xfffffff0 pseq=0x10 step=3 incafter=5
qmarker serial=64015 ctgid=200 state=0
instance units=64015,64016
disk drive=1 family=S3 serial=64015 ldev=0 cmddev=1
disk drive=2 family=S3 serial=64016 ldev=0 cmddev=1
)";

struct world;
world *serving = nullptr; // the world whose disks are served

struct world {
    std::string root;
    sim_model model;
    disksim sim;
    mgr_sockaddr own{}, paired{};
    bool ok = false;

    world()
    {
        qarndg_setlogout(fuzz_quiet, fuzz_quiet);
        char tmpl[] = "/tmp/fzwaitXXXXXX";
        if (!::mkdtemp(tmpl)) return;
        root = tmpl;
        ::setenv("DUO_SYSROOT", tmpl, 1);
        ::unsetenv("QARNMINST");
        hostroot_reset();
        scenario s;
        if (scn_parse(ARRAYS, s) != 0 || dsk_load(s, sim, nullptr) != 0 ||
            sim_load_text(model, ARRAYS, nullptr) != 0)
            return;
        if (dsk_attach_model(sim, &model) <= 0 || dsk_publish(sim) != 0 || dsk_serve_start(sim) != 0) return;
        own = v4addr(free_port());
        paired = v4addr(free_port());
        const std::string conf = "QARNM_MON\n127.0.0.1 " + std::to_string(mgraddr_port(&own)) +
            " -1 3000\nQARNM_CMD\n\\\\.\\PhysicalDrive1\n\\\\.\\PhysicalDrive2\nQARNM_DEV\n"
            "G1 d1 CL1-A 0 1\nG1 d2 CL1-A 0 2\nG2 s1 CL1-A 0 1\nG3 x1 CL1-A 0 2 1\n"
            "QARNM_INST\nG1 127.0.0.1 " +
            std::to_string(mgraddr_port(&paired)) + "\nG2 127.0.0.1 " +
            std::to_string(mgraddr_port(&paired)) + "\n";
        cfg_reset();
        cfg_clear();
        if (conf_read_text(conf) != CFG_ST_OK) return;
        qarnm_conf.phys_units = cfg_nunits();
        for (const cfg_cmddev *c = qarnm_conf.cmd_head.next; c != &qarnm_conf.cmd_head; c = c->next)
            if (qarnread(c->name) != 0) return;
        ldev("d1", 0x10, 0);
        ldev("d2", 0x11, 0);
        ldev("s1", 0x10, 1);
        ldev("x1", 0x11, 0);
        if (mon_init() < 0) return;
        tm_init();
        if (cm_lepcre() != 0) return;
        *mgr_addr() = own;
        ok = cmr_repcre() == 0;
        // Registered last, so that it runs before the tables it releases are destroyed.
        serving = this;
        std::atexit([] {
            mon_waitdrop();
            mon_syncdrop();
            cmr_repdel();
            cm_lepdel();
            mon_reset();
            qarnrelallba();
            cmddev_reset();
            cfg_reset();
            dsk_serve_stop(serving->sim);
            ::nftw(
                serving->root.c_str(),
                [](const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); }, 16,
                FTW_DEPTH | FTW_PHYS);
        });
    }
    static void ldev(const char *dev, int ldev_no, int unit)
    {
        cfg_dev *d = cfg_finddev_a(dev);
        if (!d) return;
        d->unit = unit;
        d->info[0] = 0;
        d->info[1] = 1;
        d->info[2] = uint8_t(ldev_no >> 8);
        d->info[3] = uint8_t(ldev_no);
    }
};

void put32(uint8_t *p, int32_t v) { std::memcpy(p, &v, 4); }

// A client's message of the type from the input, its length word as the receive left it.
void local_msg(uint8_t *buf, int32_t type, const uint8_t *data, size_t n)
{
    std::memcpy(buf, data, n);
    lcm_msghdr h{};
    h.sender.family = LCM_FAMILY;
    std::snprintf(h.sender.name, sizeof h.sender.name, "\\\\.\\mailslot\\lcmcl_1_1");
    h.type = type;
    h.result = -1;
    h.length = n > LCM_HDRSZ ? static_cast<int32_t>(n) - LCM_HDRSZ : 0;
    lcm_puthdr(buf, h);
}

// A datagram of the type as the dispatch step hands it over: whole, from the sender.
int32_t remote_msg(uint8_t *buf, int32_t type, const uint8_t *data, size_t n, const mgr_sockaddr &from)
{
    std::memcpy(buf, data, n);
    if (n < RCM_HDRSZ) n = RCM_HDRSZ;
    std::memcpy(buf, &from, sizeof from);
    put32(buf + offsetof(rcm_msghdr, type), type);
    put32(buf + offsetof(rcm_msghdr, len), static_cast<int32_t>(n) - RCM_HDRSZ);
    int32_t handle;
    std::memcpy(&handle, buf + offsetof(rcm_msghdr, handle), 4);
    return handle;
}

// An answer given now is whole: a reply of the request's size (or the short request itself,
// refused with -1).
void check_reply(const uint8_t *r, int32_t size, int32_t off, int32_t hdr)
{
    if (!r) return;
    int32_t len, rc;
    std::memcpy(&len, r + off, 4);
    std::memcpy(&rc, r + (hdr == LCM_HDRSZ ? offsetof(lcm_msghdr, result) : offsetof(rcm_msghdr, result)), 4);
    if (len != size - hdr && rc != -1) std::abort();
}
void check_local(const uint8_t *r, int32_t size)
{
    check_reply(r, size, offsetof(lcm_msghdr, length), LCM_HDRSZ);
}

// Every timer of every wait left, as if it had come due; then the shared sync timer.
void turn_all()
{
    std::vector<mon_waiter *> ws;
    for (mon_link *l = mon_tbl[0].waiters.next; l != &mon_tbl[0].waiters; l = l->next)
        ws.push_back(reinterpret_cast<mon_waiter *>(l));
    for (mon_waiter *w : ws) {
        tm_untimeout(w);
        switch (w->state) {
        case W_LRESPW: mon_lresptmo(w); break;
        case W_RWAITSND: mon_rwaitsnd(w); break;
        case W_LWAITSND: mon_lwaitsnd(w); break;
        case W_LRWAIT: mon_lwaittmo(w); break;
        default: std::abort();
        }
    }
    if (mon_synccount() > 0) mon_wtsyn_poll(&mon_tbl[0]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Made once and never destroyed: the disk thread serves until the process ends, when
    // its root is removed.
    static world &w = *new world;
    if (!w.ok || size < 1) return 0;
    const uint8_t pick = data[0];
    data++;
    size--;
    alignas(16) uint8_t buf[RCM_MSGMAX] = {};
    const size_t n = size < LCM_MSGMAX ? size : LCM_MSGMAX;
    switch (pick % 4) {
    case 0:
        local_msg(buf, L_WTEVT, data, n);
        check_local(ymon_l_wtevt(buf, 7), L_WTEVT_SZ);
        break;
    case 1:
        local_msg(buf, L_WTSYN, data, n);
        check_local(ymon_l_wtsyn(buf, 7), L_WTSYN_SZ);
        break;
    case 2: {
        const size_t m = size < R_WTEVT_SZ + 64 ? size : R_WTEVT_SZ + 64;
        const int32_t handle = remote_msg(buf, R_WTEVT, data, m, w.paired);
        check_reply(ymon_r_wtevt(buf, handle, 0, pick >> 7), R_WTEVT_SZ, offsetof(rcm_msghdr, len),
                    RCM_HDRSZ);
        break;
    }
    default: {
        // A wait forwarded to the paired manager first, then the input as its answer.
        alignas(16) uint8_t req[LCM_MSGMAX] = {};
        wtevt_msg m{};
        m.body.subfn = (pick & 0x10) ? WTEVT_WAIT_S : WTEVT_WAIT;
        std::snprintf(m.body.group, sizeof m.body.group, (pick & 0x20) ? "G2" : "G1");
        m.body.wanted = 1 << 2;
        m.body.timeout = (pick & 0x40) ? -1 : 3000;
        m.body.interval = 300;
        m.body.mun = -1;
        local_msg(req, L_WTEVT, reinterpret_cast<const uint8_t *>(&m), sizeof m);
        check_local(ymon_l_wtevt(req, 7), L_WTEVT_SZ);
        mon_waiter *q = mon_waitfirst();
        const size_t k = size < R_WTEVT_SZ ? size : R_WTEVT_SZ;
        int32_t handle = remote_msg(buf, R_WTEVT_ACK, data, k, (pick & 0x80) ? w.own : w.paired);
        if (q && (pick & 0x08)) {
            handle = static_cast<int32_t>(q->id);
            if (k >= R_WTEVT_SZ) put32(buf + RW_HDLNO, q->hdlno);
        }
        ymon_r_wtevt_ack(buf, handle, 0, 0);
        break;
    }
    }
    for (int round = 0; round < 3; round++) turn_all();
    mon_waitdrop();
    mon_syncdrop();
    tm_init();
    return 0;
}
