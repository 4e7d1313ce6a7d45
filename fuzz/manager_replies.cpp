// Fuzz target: the manager's replies as the commands decode them: the debug reply, the
// type-9 queries (the unit, group and device-file queries, the group walk, the resource-group
// check of a group's devices, duowatch's event stream and duofresh's volume walk), the local
// and remote group reads, the volume-check and Q-Marker replies, and the login sequence.
//
// The command's link is real: a manager mailslot of the target's own in a private emulation
// root. The mailslot calls are replaced: every request is taken, and every reply comes from
// the input, sent (as the kernel would tell) from the manager's socket by the manager's user.
// Input: a selector byte, then replies, each a flag byte, a byte count (16 bits, little
// endian) and the bytes, laid over the start of a zeroed reply of the request's size. The
// header is made right for the request (type, length, sender, result word) unless the flag
// asks for the bytes as they are. When the replies run out the manager falls silent, and the
// command gives up at once on the fake clock.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "cmd/duoctl.h"
#include "cmd/duoctl_auth.h"
#include "lib/auth.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarnmdc.h"
#include "lib/query.h"
#include "lib/usermsg.h"
#include "osd/clockseam.h"
#include "osd/hostroot.h"
#include "osd/sqarnmc.h"
#include "pairop/grpctx.h"

namespace {

int32_t quiet(const char *) { return 1; }

struct feed {
    const uint8_t *p = nullptr;
    size_t left = 0;
    int32_t type = 0; // of the last request
    int32_t total = 0;
} in;

std::string rootdir; // the private emulation root, removed at exit
std::string mgrpath; // host path of the manager's socket

// The clock: sleeps and waits cost nothing; a wait finds the own socket readable while
// replies are left, and times out at once when none are.
int64_t now_us = 1000000;
int64_t s_mono(void *) { return now_us; }
int64_t s_real(void *) { return 1797336000LL * 1000000 + now_us; }
void s_sleep(void *, int64_t us) { now_us += us > 0 ? us : 0; }
int s_poll(void *, pollfd *fds, unsigned n, int timeout_ms)
{
    for (unsigned i = 0; i < n; i++) fds[i].revents = in.left ? POLLIN : 0;
    if (in.left) return static_cast<int>(n);
    now_us += (timeout_ms > 0 ? timeout_ms : 1) * 1000LL;
    return 0;
}
const clock_seam fuzz_clock{s_mono, s_real, s_sleep, s_poll, nullptr};

long take_request(int, const void *buf, size_t len, const void *, unsigned)
{
    if (len >= LCM_HDRSZ) {
        const lcm_msghdr h = lcm_gethdr(buf);
        in.type = h.type;
        in.total = static_cast<int32_t>(len);
    }
    return static_cast<long>(len);
}

long give_reply(int, void *buf, size_t len, char *from, size_t fromsz, long *uid, long *pid, long *gid)
{
    if (in.left < 3) {
        in.left = 0;
        errno = EAGAIN;
        return -1;
    }
    const uint8_t flag = in.p[0];
    size_t n = static_cast<size_t>(in.p[1] | in.p[2] << 8);
    in.p += 3;
    in.left -= 3;
    if (n > in.left) n = in.left;
    const size_t size = (flag & 1) ? n : static_cast<size_t>(in.total);
    std::memset(buf, 0, len);
    std::memcpy(buf, in.p, n < len ? n : len);
    in.p += n;
    in.left -= n;
    if (!(flag & 1) && size >= LCM_HDRSZ) {
        lcm_msghdr h = lcm_gethdr(buf);
        h.type = in.type;
        h.length = static_cast<int32_t>(size) - LCM_HDRSZ;
        h.sender = lcm_mgraddr;
        // A result word from the input only when the flag says so: else 0 or 1.
        if (!(flag & 2)) h.result = flag >> 7;
        lcm_puthdr(buf, h);
    }
    std::snprintf(from, fromsz, "%s", mgrpath.c_str());
    *uid = static_cast<long>(::geteuid());
    *pid = 1;
    *gid = static_cast<long>(::getegid());
    return static_cast<long>(size);
}

void open_world()
{
    char tmpl[] = "/tmp/duofuzz.XXXXXX";
    const char *d = ::mkdtemp(tmpl);
    if (!d) std::abort();
    rootdir = d;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(rootdir, ec);
    });
    ::setenv("DUO_SYSROOT", d, 1);
    ::unsetenv("QARNMINST");
    ::unsetenv("QARNMDOM");
    hostroot_reset();
    qarndg_setlogout(quiet, quiet);
    ctl_msgon = 0;
    clock_install(&fuzz_clock);
    // The manager's socket: bound and alive for the whole run, never read.
    char name[LCM_NAMESZ];
    scmc_mgrname(0, -1, name);
    if (scmc_mailslot_create(name, 0600) < 0) std::abort();
    hostroot_map(name, mgrpath);
    if (cm_opennosig() != 0) std::abort();
    scmc_ms = {take_request, give_reply};
}

void debug_replies()
{
    char text[256];
    trcctl ctl;
    trcring ring;
    dbgopt o{};
    char service[32];
    cmc_debugf(DBG_GETCMDTRC, text, sizeof text, &ctl, &ring);
    cmc_debugf(DBG_CMDDEV, text, sizeof text, nullptr, &o);
    cmc_debugf(DBG_INSTADDR, text, sizeof text, service, &o);
    cmc_debugf(DBG_GETMGRTRC, text, sizeof text, &ctl, nullptr);
}

void query_replies()
{
    char group[32], pvol[32];
    const uint8_t mumap[sizeof(rdevt_msg::mumap)] = {1};
    unit_info ui{};
    grp_info gi{};
    cm_getgrpdev(mumap, 0, 64015, 256, group, pvol);
    cm_getunitid(64015, 256, &ui);
    cm_getunitinfo(0, 0, 0, &ui);
    cm_getgrpinfo("G1", &gi);
    int32_t cursor = 0;
    for (int i = 0; i < 64 && cm_nextgrp(&cursor, group, &gi) >= 0 && cursor != 0; i++) {}
    char path[64] = "";
    const uint8_t *rec = nullptr, *map = nullptr;
    cm_getgrpfile(0, path, 0, 64015, 256, group, &rec, &map);
    auth_unit units[2] = {};
    units[1].serial = 64015;
    cm_chkgrpdev_n(units, 2, 1, "G1", "");
}

void event_replies(uint8_t sel)
{
    evt_cmdrec r{};
    r.tkind = (sel & 0x10) ? EVT_TK_GROUP : EVT_TK_PAIRVOL;
    r.flags = (sel & 0x20) ? EVT_F_FQ | EVT_F_QMARKER : 0;
    r.copymode = (sel >> 6) & 1;
    std::snprintf(r.group, sizeof r.group, "G1");
    std::snprintf(r.pairvol, sizeof r.pairvol, "d1");
    r.timeout = (sel & 0x80) ? 300 : -1;
    r.interval = -1;
    r.mun = -1;
    r.unitid = -1;
    r.wstatus = 0xFFFFFFFF;
    switch ((sel >> 2) & 3) {
    case 0:
        r.command = EVT_DUOEXPECT;
        evt_volreq("duoexpect", &r);
        break;
    case 1:
        r.command = EVT_DUOPROBE;
        evt_volreq("duoprobe", &r);
        break;
    case 2:
        r.command = EVT_DUODRAIN;
        evt_syncwait("duodrain", &r);
        break;
    default:
        // A waiting duowatch waits for its first reply without limit, by design: asked
        // with -nowait, it ends at the link's bound once the replies run out.
        r.command = EVT_DUOWATCH;
        r.flags |= EVT_F_NOWAIT;
        evt_monitor("duowatch", &r);
        r.flags &= ~EVT_F_NOWAIT;
        r.command = EVT_DUOFRESH;
        evt_curchk("duofresh", &r, 0);
        break;
    }
}

void group_reads(uint8_t sel)
{
    pairop_rec op{};
    op.target = (sel & 0x10) ? 2 : 1;
    op.mode = (sel >> 5) & 1;
    op.muno = (sel & 0x40) ? 0 : -1;
    op.timeout = -1;
    std::snprintf(op.group, sizeof op.group, "G1");
    std::snprintf(op.volume, sizeof op.volume, "d1");
    grpctx *g = nullptr;
    if (rdcfg_local(&g, &op, "fuzz") == 0 && g) rdcfg_remote_all(g);
    pairlist_free(g);
}

void logins(uint8_t sel)
{
    auth_unit *table = nullptr;
    const int nunits = 1 + (sel >> 4) % 3;
    const int unit = (sel & 0x40) ? 0 : -1;
    cmddev_auth("fuzz", &table, AUTH_OPT_NOFILE, nunits, "user", "secret", unit, 100);
    auth_reset();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = (open_world(), true);
    (void)ready;
    if (size < 1 || size > 16384) return 0;
    in.p = data + 1;
    in.left = size - 1;
    in.type = 0;
    in.total = 0;
    qarndg_dbg_reset();
    cm_setsilence(1);
    const uint8_t sel = data[0];
    switch (sel % 5) {
    case 0: debug_replies(); break;
    case 1: query_replies(); break;
    case 2: event_replies(sel); break;
    case 3: group_reads(sel); break;
    default: logins(sel); break;
    }
    return 0;
}
