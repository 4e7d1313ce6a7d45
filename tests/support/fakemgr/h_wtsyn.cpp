// The stand-in manager's Q-Marker wait (L_WTSYN, type 12), answered from the consistency-
// group table of the array that holds the group's first device (or the one named): at once
// with -1 as time-out, else when the CTG's Q-Marker reaches the wait's (DONE), the CTG breaks
// (BROKEN) or changes its Inc# (CHANGED), or the time-out runs out (TIMEOUT). The table is
// refreshed every 10 ticks while waits are kept.
#include <array>
#include <cstring>
#include <mutex>
#include <string>

#include "cmd/duoevt.h"
#include "lib/exitcode.h"
#include "lib/qarndg.h"
#include "tests/support/fakemgr/h_wait.h"

namespace {

constexpr int REFRESH_TICKS = 10;

using msgbuf = std::array<uint8_t, L_WTSYN_SZ>;

struct syncwait {
    msgbuf msg;
    uint32_t serial;
    int ctgid;
    int64_t next;
};

sim_qment *entry_of(sim_model &md, const syncwait &w) { return sim_qm_get(md, w.serial, w.ctgid); }

// Brings the entry up to date: one refresh per 10 ticks passed since the last.
void refresh(sim_model &md, sim_qment &e, int64_t now)
{
    if (e.refreshed < 0) e.refreshed = now;
    while (now - e.refreshed >= REFRESH_TICKS) {
        sim_qm_refresh(md, e);
        e.refreshed += REFRESH_TICKS;
    }
}

void complete(fakemgr_ctx &ctx, syncwait &w, wtsyn_msg &m, sim_qment *e, uint8_t outcome)
{
    m.outcome = outcome;
    if (e) {
        e->waiters--;
        m.qnum = e->waiters;
        m.refseq = e->qm;
    }
    std::memcpy(w.msg.data(), &m, sizeof m);
    fakemgr_reply(ctx, w.msg.data(), 0, 0, L_WTSYN_SZ);
}

// One check of a kept wait; true when it has been answered. timer: a 10-tick pass, which
// spends the time-out. Called with the model locked.
bool check(fakemgr_ctx &ctx, syncwait &w, bool timer)
{
    wtsyn_msg m;
    std::memcpy(&m, w.msg.data(), sizeof m);
    sim_qment *e = entry_of(*ctx.model, w);
    if (!e || e->state != 1) {
        complete(ctx, w, m, e, WTSYN_BROKEN);
        return true;
    }
    if (e->inc != m.inc) {
        complete(ctx, w, m, e, WTSYN_CHANGED);
        return true;
    }
    const bool behind = e->qm != m.seq && static_cast<int32_t>(m.seq - e->qm) >= 0;
    if (!behind) {
        complete(ctx, w, m, e, WTSYN_DONE);
        return true;
    }
    if (timer) {
        m.timeout = fakemgr_spend(m.timeout, REFRESH_TICKS);
        std::memcpy(w.msg.data(), &m, sizeof m);
        if (m.timeout < 1) {
            complete(ctx, w, m, e, WTSYN_TIMEOUT);
            return true;
        }
    }
    return false;
}

bool turn(fakemgr_ctx &ctx, syncwait &w)
{
    const int64_t now = fakemgr_tick();
    if (now < w.next) return false;
    w.next += REFRESH_TICKS;
    if (sim_qment *e = entry_of(*ctx.model, w)) refresh(*ctx.model, *e, now);
    return check(ctx, w, true);
}

} // namespace

void fakemgr_h_wtsyn(fakemgr_ctx &ctx, uint8_t *msg, int len)
{
    syncwait w{};
    std::memcpy(w.msg.data(), msg, len < L_WTSYN_SZ ? static_cast<size_t>(len) : w.msg.size());
    wtsyn_msg m;
    std::memcpy(&m, w.msg.data(), sizeof m);
    std::lock_guard<std::mutex> lk(ctx.model->mu);
    sim_model &md = *ctx.model;
    sim_group *g = sim_group_get(*ctx.inst, fakemgr_field(m.group, sizeof m.group));
    const std::string pvol = fakemgr_field(m.pvol, sizeof m.pvol);
    const sim_devsel sel = sim_devs_select(g, pvol);
    const sim_dev *dev = sel.size() ? &sel[0] : nullptr;
    int32_t rc = dev ? sim_fault_take(md, "wtsyn", dev->serial, dev->ldev) : EX_ENOENT;
    if (rc != 0) {
        fakemgr_reply(ctx, w.msg.data(), 0, rc, L_WTSYN_SZ);
        return;
    }
    const sim_pairvol *pv = sim_pair_get(md, dev->serial, dev->ldev, dev->mu);
    w.serial = dev->serial;
    w.ctgid = pv ? pv->ctgid : -1;
    m.unitid = sim_unit_of(*ctx.inst, dev->serial);
    m.ctgid = static_cast<uint8_t>(w.ctgid < 0 ? 0 : w.ctgid);
    sim_qment *e = entry_of(md, w);
    if (e) refresh(*ctx.model, *e, fakemgr_tick());
    if (m.given == 0) {
        if (!e || e->state == 0) {
            qarndg_logf("MON(QARN):Get_pvol_seqn failed on WTSYN_AUTO:%s, %s, ldev#%d,mu#%d,"
                        "opcode(0x%x) -> CTGID#%d,STATUS(0x%02x)\n",
                        g->name.c_str(), dev->name.c_str(), dev->ldev, dev->mu & 63, 0x22, w.ctgid & 0xff,
                        e ? e->state : 0);
            std::memcpy(w.msg.data(), &m, sizeof m);
            fakemgr_reply(ctx, w.msg.data(), 0, EX_INVVOL, L_WTSYN_SZ);
            return;
        }
        m.outcome = static_cast<uint8_t>(e->state);
        m.seq = e->pseq;
        m.inc = static_cast<uint8_t>(e->inc);
    } else {
        m.outcome = WTSYN_DONE;
        m.seq = m.qm_seq;
        m.inc = m.qm_inc;
    }
    if (m.timeout == -1) {
        if (e) {
            m.qnum = e->waiters;
            m.refseq = e->qm;
            if (e->state == 1 && e->inc != m.inc)
                m.outcome = WTSYN_CHANGED;
            else if (e->state != 1)
                m.outcome = WTSYN_BROKEN;
        } else {
            m.outcome = WTSYN_BROKEN;
        }
        std::memcpy(w.msg.data(), &m, sizeof m);
        fakemgr_reply(ctx, w.msg.data(), 0, 0, L_WTSYN_SZ);
        return;
    }
    if (e) e->waiters++;
    std::memcpy(w.msg.data(), &m, sizeof m);
    if (check(ctx, w, false)) return;
    w.next = fakemgr_tick() + REFRESH_TICKS;
    fakemgr_defer(ctx, [w](fakemgr_ctx &c) mutable {
        std::lock_guard<std::mutex> guard(c.model->mu);
        return turn(c, w);
    });
}

void fakemgr_reg_wait()
{
    fakemgr_register(L_WTEVT, fakemgr_h_wtevt);
    fakemgr_register(L_WTSYN, fakemgr_h_wtsyn);
}
