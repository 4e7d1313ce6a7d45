// The consistency Q-Marker engine: the members of each CTQM group (one device per array and
// journal, the configuration's uid chain), the cycle that reads them, commits and sends
// Q-Markers or orders a suspension, and the engine's start at the monitor's start.
//
// The Q-Markers the group keeps are unknown after the start, after an INC number change and
// after a suspension state, and are learnt again from the members at the next normal cycle.
#include "mgr/monitor/monctqm.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "cfg/qarnmcfg.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarndg_trc.h"
#include "mgr/cmddev/cmdentry.h"
#include "mgr/monitor/monstat.h"
#include "osd/byteorder.h"

// Trace lines of the engine; built only while tracing is on.
#define CTQM_TRACE(...)                                                                                      \
    do {                                                                                                     \
        if (qarndg_trc.ctl.flags & TRC_ON) qarndg_trace(4, 2, TRC_END, __VA_ARGS__);                         \
    } while (0)

namespace {

// Table 0 is the only table whose groups run CTQM: remote copy.
const char *const KIND = "QARN";

// An empty ring points at itself, so a loop over it ends at once. A null next is something else: a
// ring that was not set up yet.
void link_init(mon_link *l) { l->next = l->prev = l; }

// The next link is read after fn returns, so fn must not free or unlink its member; free_members
// has its own loop for that.
template <class Fn> void for_members(mon_grprec *g, Fn fn)
{
    for (mon_link *l = g->members.next; l != &g->members; l = l->next) fn(mon_ctqment(l));
}

const char *mode_name(int mode) { return mode == 1 ? "RUN" : "FRZ/RUN"; }

// mon_ctqmcalc replaces sent and committed only while they are CTQM_UNKNOWN, so this makes it take
// them from the members again. The unknown inc keeps cycle_normal from seeing a mismatch in that
// same cycle.
void forget(mon_grprec *g)
{
    g->sent = g->committed = CTQM_UNKNOWN;
    g->inc = CTQM_INC_UNKNOWN;
}

void exe_timer(void *arg) { mon_ctqmexe(static_cast<mon_grprec *>(arg)); }

void arm(mon_grprec *g) { tm_timeout(g, exe_timer, g->ctqm_interval, &g->ctqmtm); }

// The link is null before mon_ctqminit first handles the group and points at itself once set up
// but not queued; both mean that no cycle is pending.
bool armed(const mon_grprec *g) { return g->ctqmtm.next && g->ctqmtm.next != &g->ctqmtm; }

cmd_req request_of(const ctqm_member *m, uint8_t code)
{
    cmd_req rq = cmd_reqof(m->req);
    rq.code = code;
    return rq;
}

// The multi-byte values are big-endian in the block. The INC number is a single byte, 0 to 255, so
// a value read here cannot equal CTQM_INC_UNKNOWN (-1).
void store_reply(ctqm_member *m, const uint8_t *p)
{
    m->byte0 = p[CQ_BYTE0];
    m->ctgstat = p[CQ_CTGSTAT];
    m->inc = p[CQ_INC];
    m->sent = get_be32(p + CQ_SENT);
    m->committed = get_be32(p + CQ_COMMITTED);
    std::memcpy(m->kept, p + CQ_KEPT, sizeof m->kept);
    m->received = get_be32(p + CQ_RECEIVED);
    m->further = get_be32(p + CQ_FURTHER);
    m->suspend = p[CQ_SUSPEND];
    m->lock = p[CQ_LOCK];
}

// Wipes the values of the previous cycle so that they do not pass for fresh ones. This zeroes
// ctgstat too, so the caller has to set CTG_READFAIL afterwards.
void clear_reply(ctqm_member *m)
{
    m->suspend = m->byte0 = m->ctgstat = m->lock = 0;
    m->inc = 0;
    m->sent = m->committed = m->received = m->further = 0;
    std::memset(m->kept, 0, sizeof m->kept);
}

// Builds the member list of a group; 0, or -1 after logging why.
int add_members(mon_grprec *g)
{
    // The device found last is the cursor for the next search; null starts at the beginning, and a
    // null result ends the list.
    const char *cur = nullptr;
    cfg_group *grp = nullptr;
    for (;;) {
        cmd_req rq{};
        int err = 0;
        const char *dev = mon_gettarg(cfg_nextuiddev, &rq, g->name, "", cur, &grp, 0, &err, CFG_LIST_A);
        if (!dev) return 0;
        if (dev == MON_TARGERR) {
            qarndg_logf("MON(%s): mon_gettarg() failed on mon_ctqminit(). errcd = %d\n", KIND, err);
            return -1;
        }
        auto *m = static_cast<ctqm_member *>(std::calloc(1, sizeof(ctqm_member)));
        if (!m) {
            qarndg_event(2,
                         "[QARNM_006] QARNM memory(CTQM) allocation failed (size is %d). Lookup QARNM "
                         "startup log %s for details.\n",
                         static_cast<int>(sizeof(ctqm_member)), qarndg_dbg.logname);
            qarndg_logf("MON(%s): malloc() failed for mon_ctqminit(). size = %d\n", KIND,
                        static_cast<int>(sizeof(ctqm_member)));
            return -1;
        }
        m->req = cmd_headof(rq);
        m->req.flags = 0; // remote copy
        // Linked before the partition check, so when that check fails the member already belongs
        // to the list and is released by free_members like the others.
        mon_link_append(&g->members, &m->link);
        if (!unit_slprok_u(m->req.slpr, m->req.unit)) {
            qarndg_logf("MON(%s): qarnslprok() failed on mon_ctqminit(), group = %s, unitid = %d, Serial# = "
                        "%d, LDEV# = %d, SLPR# = %d.\n",
                        KIND, g->name, m->req.unit, m->req.serial, m->req.objno, m->req.slpr);
            return -1;
        }
        cur = dev;
    }
}

int member_count(mon_grprec *g)
{
    int n = 0;
    for_members(g, [&](ctqm_member *) { ++n; });
    return n;
}

void free_members(mon_grprec *g)
{
    // A group that was not set up yet has a null ring, which the loop below could not walk.
    if (!g->members.next) return;
    for (mon_link *l = g->members.next; l != &g->members;) {
        mon_link *n = l->next;
        std::free(mon_ctqment(l));
        l = n;
    }
    link_init(&g->members);
}

// A normal cycle: commit what every member received, then send the next Q-Marker.
void cycle_normal(mon_grprec *g, int32_t kept_inc)
{
    // The fold must come first, as it fills g->inc and g->received. If two members received 0x12
    // and 0x10 and 0x0F is committed, g->received is 0x10 and 0x10 is committed below.
    mon_ctqmcalc(g);
    // The members now report another INC number than in the cycle before, so the kept Q-Markers no
    // longer apply. Nothing is written in this cycle; the next normal one learns the values and
    // goes on.
    if (kept_inc != CTQM_INC_UNKNOWN && kept_inc != g->inc) {
        CTQM_TRACE("[MON_CTQMEXE] : Detected unmatched INC number on '%s' group, OLD_INC = %d <-> NEW_INC = "
                   "%d.\n",
                   g->name, kept_inc, g->inc);
        forget(g);
        return;
    }
    if (g->committed < g->received) {
        g->committed = g->received;
        mon_ctqmwrite(g, CTQM_COMMIT, 0, g->committed);
        CTQM_TRACE("[MON_CTQMEXE] : Committed 'Q-Marker = 0x%08x' to '%s' group, CTG status = 0x%02x\n",
                   g->committed, g->name, g->ctgstat);
    }
    g->sent += 1;
    if (g->ctqm_mode == 1) {
        mon_ctqmwrite(g, CTQM_SEND_RUN, 0, g->sent);
    } else {
        // In this mode the freeze order goes to all members before any of them gets the new
        // Q-Marker.
        mon_ctqmwrite(g, CTQM_FREEZE, 0, 0);
        mon_ctqmwrite(g, CTQM_SEND_FRZ, 0, g->sent);
    }
    CTQM_TRACE("[MON_CTQMEXE] : Sent 'Q-Marker = 0x%08x' to '%s' group with '%s', CTG status = 0x%02x\n",
               g->sent, g->name, mode_name(g->ctqm_mode), g->ctgstat);
    // Only a normal cycle that sent its Q-Marker clears this, which lets cycle_suspend give its
    // orders again for a later suspension.
    g->suspended = 0;
}

// A consistency group of the members is suspended: order the others to follow, once.
void cycle_suspend(mon_grprec *g)
{
    // The mixed status can last for many cycles, and the orders must not be repeated in each of
    // them.
    if (g->suspended) return;
    if (g->suspend == 1) {
        // The stop goes only to members whose status is exactly CTG_NORMAL, while the suspension
        // that follows goes to every member.
        mon_ctqmwrite(g, CTQM_STOP, 0, 0);
        mon_ctqmwrite(g, CTQM_SUSPEND_ALL, 8, 0);
    } else {
        mon_ctqmwrite(g, CTQM_SUSPEND, 8, 0);
    }
    CTQM_TRACE("[MON_CTQMEXE] : Invoked to suspend on '%s' group because of CTG status = 0x%02x, QM "
               "info[Sent_QM = 0x%08x, Recv_QM = 0x%08x, CMMT_QM = 0x%08x]\n",
               g->name, g->ctgstat, g->sent, g->received, g->committed);
    g->suspended = 1;
}

} // namespace

ctqm_member *mon_ctqment(mon_link *l)
{
    return reinterpret_cast<ctqm_member *>(reinterpret_cast<char *>(l) - offsetof(ctqm_member, link));
}

int mon_ctqminit(mon_table *t)
{
    // The null test covers a table whose group ring is not set up. The cast below needs the link
    // to be at the start of the group record.
    for (mon_link *l = t->groups.next; l && l != &t->groups; l = l->next) {
        auto *g = reinterpret_cast<mon_grprec *>(l);
        // A repeated start drops the old member list before it builds a new one.
        free_members(g);
        link_init(&g->members);
        // Done only for a null link: resetting an entry that is still queued would break the timer
        // queue's chain.
        if (!g->ctqmtm.next) g->ctqmtm.next = g->ctqmtm.prev = &g->ctqmtm;
        const int mode = cfg_ctqmmode(g->name);
        g->ctqm_mode = mode > 0 ? mode : 0;
        if (g->ctqm_mode == 0) continue;
        g->ctqm_interval = cfg_ctqminterval(g->name);
        if (add_members(g) < 0) return -1;
        const int n = member_count(g);
        // One member alone has no other to be kept consistent with. Such a group is only switched
        // off, and the setup goes on with the next one.
        if (n < 2 || g->ctqm_interval < 1) {
            qarndg_logf("MON(%s):WARNING : This group(%s) is ignored for QARNM_CTQM because of 'unit = %d OR "
                        "interval = %d'.\n",
                        KIND, g->name, n, g->ctqm_interval);
            g->ctqm_mode = 0;
            continue;
        }
        // The level is the part of version above its low byte: 0x0F02 gives 0x0F and passes,
        // 0x0E05 gives 0x0E. Unlike the case above, a level too low ends the whole setup with -1.
        const int level = g->version >> 8;
        if (level < 0x0F) {
            qarndg_logf(
                "MON(%s): This group(%s) for QARNM_CTQM should not be used on this RAID(type = %d,mver "
                "= %d).\n",
                KIND, g->name, g->type, level);
            return -1;
        }
        forget(g);
        g->suspended = 0;
        // A cycle left from an earlier start is taken out first, so that the group's single timer
        // entry is not queued twice.
        if (armed(g)) tm_untimeout(g);
        arm(g);
        CTQM_TRACE("[MON_CTQMINI(%s)] : Started '%s' group with '%s' as thread for CTQM at %d(ms).\n", KIND,
                   g->name, mode_name(g->ctqm_mode), g->ctqm_interval * 10);
    }
    return 0;
}

// The failure of an earlier member does not show in the result, which the next read overwrites; it
// shows as CTG_READFAIL in g->ctgstat, which is what mon_ctqmexe tests.
int mon_ctqmread(mon_grprec *g)
{
    g->ctgstat = 0;
    int rc = 0;
    for_members(g, [&](ctqm_member *m) {
        // g->ctgstat is still 0 for the first member, which is therefore read with CC_GETCTQMLK.
        // The others use CC_GETCTQM as soon as one member has reported a nonzero status.
        const uint8_t code = g->ctgstat == 0 ? CC_GETCTQMLK : CC_GETCTQM;
        cmd_req rq = request_of(m, code);
        rc = qarnwrrd_chk(rq, CTQM_READLEN);
        if (rc == 0) {
            store_reply(m, rq.parm);
        } else {
            qarndg_logf("MON(%s): CTQM Read failed :%s, %s, Serial#%d,ldev#%d,mu#%d,opcode(0x%x)\n", KIND,
                        g->name, m->req.devname, m->req.serial, m->req.objno, m->req.p4, code);
            clear_reply(m);
            m->ctgstat = CTG_READFAIL;
        }
        // Tested before this member's status is merged, so suspend and lock come from a member
        // read with CC_GETCTQMLK and are not overwritten by later ones.
        if (g->ctgstat == 0) {
            g->suspend = m->suspend;
            g->lock = m->lock;
        }
        // The OR shows mixed states to mon_ctqmexe: 0x01 and 0x04 give 5, a partial suspension,
        // and 0x01 with a failed read gives 0x81, which ends in the default case.
        g->ctgstat |= m->ctgstat;
    });
    return rc;
}

// Takes the highest sent, committed and INC values but the lowest received one, over the members
// in normal status. If the first member is not normal, received stays 0 and cycle_normal commits
// nothing.
int mon_ctqmcalc(mon_grprec *g)
{
    uint32_t sent = 0, committed = 0, received = 0, inc = 0;
    bool first = true;
    for_members(g, [&](ctqm_member *m) {
        const bool normal = (m->ctgstat & CTG_NORMAL) != 0;
        if (first) {
            first = false;
            if (!normal) return;
            sent = m->sent;
            committed = m->committed;
            inc = static_cast<uint32_t>(m->inc);
            received = m->received;
            return;
        }
        if (!normal) return;
        if (m->sent > sent) sent = m->sent;
        if (m->committed > committed) committed = m->committed;
        if (static_cast<uint32_t>(m->inc) > inc) inc = static_cast<uint32_t>(m->inc);
        if (m->received < received) received = m->received;
    });
    // Known values are kept, as the engine counts them on itself; inc and received are taken anew
    // in each cycle.
    if (g->sent == CTQM_UNKNOWN) g->sent = sent;
    if (g->committed == CTQM_UNKNOWN) g->committed = committed;
    g->inc = static_cast<int32_t>(inc);
    g->received = received;
    return 0;
}

void mon_ctqmexe(mon_grprec *g)
{
    // Saved before mon_ctqmcalc overwrites g->inc, for the comparison in cycle_normal.
    const int32_t kept_inc = g->inc;
    mon_ctqmread(g);
    // After a failed read the lock value may be one that clear_reply zeroed, so it is looked at
    // only when all reads succeeded.
    if (!(g->ctgstat & CTG_READFAIL) && g->lock != 0) {
        CTQM_TRACE("[MON_CTQMEXE] : '%s' group is being LOCKed from an instance of another HOST\n", g->name);
    } else {
        switch (g->ctgstat) {
        case 1: cycle_normal(g, kept_inc); break;
        case 4:
        case 8:
        case 12:
            // No member is normal any more, so there is none left to order. Setting suspended also
            // holds back cycle_suspend until a normal cycle has run.
            forget(g);
            g->suspended = 1;
            break;
        case 5:
        case 9:
        case 13: cycle_suspend(g); break;
        default: forget(g); break;
        }
    }
    // Reached on every path, so a locked group or a failed read only delays the work to the next
    // interval.
    arm(g);
}

int mon_ctqmwrite(mon_grprec *g, uint8_t subop, uint8_t arg, uint32_t value)
{
    int rc = 0;
    const bool to_normal_only = subop == 6 || subop == 7 || subop == 8;
    for_members(g, [&](ctqm_member *m) {
        // The test uses the status of the last mon_ctqmread, so a read must come before these
        // orders. CTQM_SUSPEND_ALL (0x6A) is not in the set, which is how it reaches every member
        // although it is written as 6.
        if (to_normal_only && m->ctgstat != CTG_NORMAL) return;
        cmd_req rq = request_of(m, CC_SETCTQMORDER);
        rq.parm[CO_SUBOP] = subop == CTQM_SUSPEND_ALL ? uint8_t(CTQM_SUSPEND) : subop;
        rq.parm[CO_ARG] = arg;
        put_be32(rq.parm + CO_VALUE, value);
        const int r = qarnwrt_chk(rq, CTQM_WRITELEN);
        if (r != 0) {
            qarndg_logf("MON(%s): CTQM Write failed :%s, %s, Serial#%d,ldev#%d,mu#%d,opcode(0x%x)\n", KIND,
                        g->name, m->req.devname, m->req.serial, m->req.objno, m->req.p4, CC_SETCTQMORDER);
            // A failed member does not stop the loop; the others still get the order.
            rc = r;
        }
    });
    return rc;
}

void mon_ctqmfree(mon_grprec *g)
{
    // The timer holds a pointer to the group, so it is taken out before the members go.
    if (armed(g)) tm_untimeout(g);
    free_members(g);
}
