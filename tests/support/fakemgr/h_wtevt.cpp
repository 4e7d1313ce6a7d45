// The stand-in manager's volume check (L_WTEVT, type 11). A check reads the status of every
// device of the group (or the one named) from the array model and reports the first
// device's attribute, fence and details with the status bits of all of them. A wait polls
// until every device is in a wanted status, one is suspended, or the time-out is spent. The
// sub-functions that go through the paired site evaluate the group at the other instance of
// the model that defines it; a `paired` scenario record makes that site silent, lose its
// final answer, or fail.
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "cmd/duoevt.h"
#include "lib/exitcode.h"
#include "lib/qarndg.h"
#include "osd/clockseam.h"
#include "tests/support/fakemgr/h_pairop.h"
#include "tests/support/fakemgr/h_wait.h"

namespace {

// Error codes left in the attribute byte.
constexpr uint8_t E_COMB = 4, E_READ = 5, E_UNMATCH = 6, E_NODEV = 7, E_NOADDR = 10, E_TIMEOUT = 11,
                  E_NOANSWER = 12, E_SUSPEND = 13;
constexpr uint32_t PSUE_MASK = 0x0340;
constexpr int DEFAULT_INTERVAL = 300;
constexpr uint8_t EXPECT_POLL = 0xFF;
const char *const LOG_LRESPW = "EMON [mon_lresptmo] : Timeout on W_LRESPW state \n";
const char *const LOG_LRWAIT = "EMON [mon_lwaittmo] : Timeout on W_LRWAIT state \n";

using msgbuf = std::array<uint8_t, L_WTEVT_SZ>;

int wanted_attr(int mode) { return mode == WTEVT_WAIT_S || mode == WTEVT_LWAIT_S ? 3 : 2; }
bool mun_given(int32_t mun) { return mun >= 0 && mun <= 67; }
// The poll interval of a wait: -1 is the default; anything below one tick polls every tick.
int interval_of(const wtevt_msg &m)
{
    if (m.body.interval == -1) return DEFAULT_INTERVAL;
    return m.body.interval < 1 ? 1 : m.body.interval;
}

// One pass over the group's devices at instance `in`. expected: the attribute the requester
// expects (0 none, 0xFF a poll, which stops at the first device not in a wanted status).
// Returns 0 or a negative exit code; *notwanted tells whether a device is outside the mask.
int32_t waitstat(sim_model &md, sim_instance &in, wtevt_msg &m, int mode, uint8_t expected, bool *notwanted)
{
    *notwanted = false;
    const bool evaluate = mode == WTEVT_RCHECK || expected != wanted_attr(mode);
    if (evaluate) m.body.status = 0;
    sim_group *g = sim_group_get(in, fakemgr_field(m.body.group, sizeof m.body.group));
    const std::string pvol = fakemgr_field(m.body.pvol, sizeof m.body.pvol);
    int seen = 0;
    int fattr = 0, ffence = 0;
    const sim_devsel sel = sim_devs_select(g, pvol);
    for (size_t k = 0; k < sel.size(); k++) {
        const sim_dev &d = sel[k];
        const int mu = mun_given(m.body.mun) ? m.body.mun : d.mu;
        const sim_array *a = sim_array_get(md, d.serial);
        int rc = a && a->dead ? EX_CMDIOE : sim_fault_take(md, "wtevt", d.serial, d.ldev);
        if (rc == 0 && !sim_ldev_get(md, d.serial, d.ldev)) rc = -29;
        if (rc != 0) {
            m.body.attr = E_READ;
            return rc;
        }
        int st = 0, attr = 0, fence = 0;
        sim_status_read(md, d.serial, d.ldev, mu, &st, &attr, &fence);
        if (evaluate) {
            const uint32_t bit = st >= 15 ? 0x80000000u : (1u << st);
            m.body.status |= static_cast<int32_t>(bit);
            if (!(static_cast<uint32_t>(m.body.wanted) & bit)) {
                *notwanted = true;
                if (expected == EXPECT_POLL) {
                    m.body.status = static_cast<int32_t>(bit);
                    return 0;
                }
            }
        }
        if (seen++ == 0) {
            fattr = attr;
            ffence = fence;
            const bool forbidden = (expected == 1 && attr == 3) || (expected == 2 && attr == 2) ||
                (expected == 3 && (attr == 1 || attr == 3));
            if (forbidden) {
                m.body.attr = E_COMB;
                return EX_EVOLCE;
            }
            if (expected == 0 || mode == WTEVT_RCHECK || expected != wanted_attr(mode)) {
                const sim_pairvol *pv = sim_pair_get(md, d.serial, d.ldev, mu);
                const sim_volinfo *vi = sim_volinfo_get(md, d.serial, d.ldev, mu);
                m.body.attr = static_cast<uint8_t>(attr);
                m.body.fence = static_cast<uint8_t>(fence);
                m.body.ctgid = static_cast<uint8_t>(pv && pv->ctgid >= 0 ? pv->ctgid : 0);
                // As the array reports them: the pace of the pair's last create or resync, and
                // no paths (MINAP 0) to a partner on an array that is down.
                m.body.pace = static_cast<uint8_t>(128 + (pv ? pv->pace : vi && vi->pace >= 0 ? vi->pace : 0));
                m.body.minap = static_cast<uint8_t>(pv && sim_array_down(md, pv->peer_serial) ? 1
                                                    : vi && vi->minap >= 0                 ? vi->minap + 1
                                                                                            : 0);
                m.body.blocked = static_cast<uint8_t>(vi ? vi->blocked & 1 : 0);
                m.body.jid = static_cast<uint8_t>(vi ? vi->jid : (pv && pv->jnlid >= 0 ? pv->jnlid : 0));
                m.body.volflags = static_cast<uint8_t>(vi ? vi->flags : 0);
            }
        } else if (expected != EXPECT_POLL && (attr != fattr || fence != ffence)) {
            qarndg_logf("EMON(%s):VOLCHKERR : %s, %s : f_volstat = %d, volstat = %d, f_fence = %d, "
                        "fence = %d\n",
                        g->kind == 1 ? "NEXALF" : "QARN", g->name.c_str(), d.name.c_str(), fattr, attr,
                        ffence, fence);
            m.body.attr = E_UNMATCH;
            return EX_ENQVOL;
        }
    }
    if (seen == 0) {
        m.body.attr = E_NODEV;
        return EX_ENOENT;
    }
    return 0;
}

// A kept wait: polls the group at one instance every interval until it ends, or gives up at
// a deadline when the answer is not coming.
struct waiter {
    msgbuf msg;
    int mode;
    sim_instance *poll_at; // null: only the deadline ends the wait
    int64_t next_poll;
    int64_t deadline; // -1: none
    int32_t deadline_rc;
    uint8_t deadline_code;
    const char *deadline_log;
};

void answer(fakemgr_ctx &ctx, msgbuf &buf, const wtevt_msg &m, int32_t rc)
{
    std::memcpy(buf.data(), &m, sizeof m);
    fakemgr_reply(ctx, buf.data(), 0, rc, L_WTEVT_SZ);
}

// One turn of a kept wait; true when it has been answered. Called with the model locked.
bool wait_turn(fakemgr_ctx &ctx, waiter &w)
{
    wtevt_msg m;
    std::memcpy(&m, w.msg.data(), sizeof m);
    const int64_t now = fakemgr_tick();
    if (w.deadline >= 0 && now >= w.deadline) {
        qarndg_logf("%s", w.deadline_log);
        m.body.attr = w.deadline_code;
        answer(ctx, w.msg, m, w.deadline_rc);
        return true;
    }
    if (!w.poll_at || now < w.next_poll) return false;
    const int iv = interval_of(m);
    w.next_poll += iv;
    bool notwanted = false;
    const uint8_t keep_attr = m.body.attr;
    int32_t rc = waitstat(*ctx.model, *w.poll_at, m, w.mode, EXPECT_POLL, &notwanted);
    if (rc == 0 && notwanted && (static_cast<uint32_t>(m.body.status) & PSUE_MASK)) {
        qarndg_logf("EMON [mon_lwaitsnd] : Pair Suspend(Bitmap status = 0x%08x)\n",
                    static_cast<uint32_t>(m.body.status));
        m.body.attr = E_SUSPEND;
        rc = EX_EWSUSE;
    } else if (rc == 0 && notwanted) {
        m.body.timeout = fakemgr_spend(m.body.timeout, iv);
        if (m.body.timeout >= 1) {
            std::memcpy(w.msg.data(), &m, sizeof m);
            return false;
        }
        qarndg_logf("EMON [mon_lwaitsnd] : Timeout of status changed\n");
        m.body.attr = E_TIMEOUT;
        rc = EX_EWSTOT;
    } else if (rc == 0) {
        m.body.attr = keep_attr;
    }
    answer(ctx, w.msg, m, rc);
    return true;
}

void keep(fakemgr_ctx &ctx, waiter w)
{
    fakemgr_defer(ctx, [w](fakemgr_ctx &c) mutable {
        std::lock_guard<std::mutex> guard(c.model->mu);
        return wait_turn(c, w);
    });
}

waiter make_waiter(const wtevt_msg &m, int mode, sim_instance *poll_at)
{
    waiter w{};
    std::memcpy(w.msg.data(), &m, sizeof m);
    w.mode = mode;
    w.poll_at = poll_at;
    w.next_poll = fakemgr_tick() + interval_of(m);
    w.deadline = -1;
    return w;
}

// A wait that gives up at a deadline with rc, the attribute byte set to code.
waiter silent_waiter(const wtevt_msg &m, int mode, int64_t ticks, int32_t rc)
{
    waiter w = make_waiter(m, mode, nullptr);
    w.deadline = fakemgr_tick() + ticks;
    w.deadline_rc = rc;
    w.deadline_code = E_NOANSWER;
    w.deadline_log = rc == EX_EWSLTO ? LOG_LRWAIT : LOG_LRESPW;
    return w;
}

// Sub-functions 2, 4 and 12: through the manager of the paired site.
void through_paired(fakemgr_ctx &ctx, msgbuf &buf, wtevt_msg &m, sim_group *g)
{
    sim_model &md = *ctx.model;
    const int mode = m.body.subfn;
    if (!g || g->addr.empty()) {
        qarndg_logf("L_WTEVT_FAIL:qarnnxhst() failed\n");
        m.body.attr = E_NOADDR;
        return answer(ctx, buf, m, EX_ENOGRP);
    }
    m.body.attr = 0;
    bool notwanted = false;
    if (!mun_given(m.body.mun)) {
        const int32_t rc = waitstat(md, *ctx.inst, m, mode, 0, &notwanted);
        if (rc != 0) {
            qarndg_logf("L_WTEVT_FAIL:mon_waitstat() error(%d)\n", rc);
            return answer(ctx, buf, m, rc);
        }
    }
    const uint8_t expected = m.body.attr;
    const sim_paired *script = sim_paired_get(md, g->name);
    sim_instance *peer = fakemgr_paired_inst(md, ctx.inst, g->name.c_str());
    if (!peer || (script && script->answer == SIM_PAIRED_NONE)) {
        // Every address is tried once, the first again, and the wait fails at the time-out
        // after that.
        const int64_t tries = 2 + static_cast<int64_t>(g->nextaddrs.size());
        return keep(ctx, silent_waiter(m, mode, tries * md.wait.montmo, EX_ENORMT));
    }
    if (script && script->answer == SIM_PAIRED_RC) return answer(ctx, buf, m, script->rc);
    // The paired site's own check, with the attribute the requester expects.
    wtevt_msg rm = m;
    int32_t rc = waitstat(md, *peer, rm, mode, expected, &notwanted);
    if (rc == 0 && mun_given(m.body.mun) &&
        ((mode == WTEVT_WAIT && rm.body.attr == 3) || (mode == WTEVT_WAIT_S && rm.body.attr == 2)))
        rc = EX_INVVOL;
    if (rc != 0 || m.body.timeout == -1) return answer(ctx, buf, rm, rc);
    if (expected == wanted_attr(mode))
        return keep(ctx, make_waiter(m, mode, ctx.inst)); // the wanted side is here
    const int iv = interval_of(m);
    const int64_t limit = int64_t{iv} + m.body.timeout + m.body.timeout / iv;
    if (script && script->answer == SIM_PAIRED_LOST)
        return keep(ctx, silent_waiter(rm, mode, limit, EX_EWSLTO));
    waiter w = make_waiter(rm, mode, peer);
    w.deadline = fakemgr_tick() + limit;
    w.deadline_rc = EX_EWSLTO;
    w.deadline_code = E_NOANSWER;
    w.deadline_log = LOG_LRWAIT;
    keep(ctx, w);
}

} // namespace

int64_t fakemgr_tick() { return clock_mono_us() / 10000; }

int32_t fakemgr_spend(int32_t timeout, int32_t ticks)
{
    const int64_t left = int64_t{timeout} - ticks;
    return left < INT32_MIN ? INT32_MIN : left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left);
}

void fakemgr_h_wtevt(fakemgr_ctx &ctx, uint8_t *msg, int len)
{
    msgbuf buf{};
    std::memcpy(buf.data(), msg, len < L_WTEVT_SZ ? static_cast<size_t>(len) : buf.size());
    wtevt_msg m;
    std::memcpy(&m, buf.data(), sizeof m);
    std::lock_guard<std::mutex> lk(ctx.model->mu);
    sim_group *g = sim_group_get(*ctx.inst, fakemgr_field(m.body.group, sizeof m.body.group));
    const int mode = m.body.subfn;
    bool notwanted = false;
    switch (mode) {
    case WTEVT_CHECK: {
        m.body.attr = 0;
        const int32_t rc = waitstat(*ctx.model, *ctx.inst, m, mode, 0, &notwanted);
        return answer(ctx, buf, m, rc);
    }
    case WTEVT_LWAIT:
    case WTEVT_LWAIT_S: {
        m.body.attr = 0;
        int32_t rc = waitstat(*ctx.model, *ctx.inst, m, mode, 0, &notwanted);
        if (rc == 0 && m.body.attr == (mode == WTEVT_LWAIT ? 3 : 2)) rc = EX_INVVOL;
        if (rc != 0 || m.body.timeout == -1) return answer(ctx, buf, m, rc);
        return keep(ctx, make_waiter(m, mode, ctx.inst));
    }
    case WTEVT_WAIT:
    case WTEVT_RCHECK:
    case WTEVT_WAIT_S: return through_paired(ctx, buf, m, g);
    default: return answer(ctx, buf, m, -1);
    }
}
