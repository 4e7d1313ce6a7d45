// The sync wait: the table read in its four parts, the set-up of a wait, the checks of the
// kept waits against their unit's table and the shared 10-tick timer.
#include "mgr/monitor/monsync.h"

#include <cstdlib>
#include <cstring>

#include "cfg/qarnmcfg.h"
#include "lib/exitcode.h"
#include "lib/qarndg.h"
#include "lib/qarndg_trc.h"
#include "lib/wire/text.h"
#include "mgr/cmddev/cmdentry.h"
#include "mgr/monitor/monstat.h"
#include "mgr/server/lcmsrv.h"
#include "osd/byteorder.h"

namespace {

// Turns an L_WTSYN request into an immediate answer or a kept wait. The handler has mon_wtsyn_auto
// read the unit's consistency-group table, which also refreshes that unit's record in table 0; a
// wait is then queued on the sync-waiter list and checked at once against the fresh entries. Later
// timer passes repeat the read from the kept request head and check the list again. The list, the
// waiter counts per unit and per entry, and the timer must stay in step: whoever queues or
// completes a wait changes them together.
mon_table &tbl0() { return mon_tbl[0]; }


// The message is the wait's own copy inside the waiter, so the pointer dies with the waiter.
wtsyn_msg *msg_of(mon_syncwaiter *w) { return reinterpret_cast<wtsyn_msg *>(w->msg); }

// The internal index of a user unit id whose CTG record the table has, or -1.
int ctg_unit(const mon_table &t, int32_t uid)
{
    // The range is checked before unit_index sees the id. A table without CTG records, as before
    // the start, gives -1 too.
    if (uid < 0 || uid >= unit_count_user()) return -1;
    const int idx = unit_index(uid);
    return idx >= 0 && idx < t.units && t.unitctg ? idx : -1;
}

// The request head of a request, as the CTG record keeps it.
void keep_head(cmd_reqhead *h, const cmd_req &rq) { *h = cmd_headof(rq); }
// A refresh begins with the first part of the table, whatever code the kept head carries.
cmd_req from_head(const cmd_reqhead &h)
{
    cmd_req rq = cmd_reqof(h);
    rq.code = MON_GETSEQ;
    return rq;
}

// The waiter counts in the entries are left alone, since kept waits still rely on them. The bytes
// 01 02 00 00 01 00 give state 1, inc 2 and Q-Marker 256.
void take_entries(mon_unitctg &u, const uint8_t (&tbl)[MON_CTGTBLSZ])
{
    for (int i = 0; i < MON_CTGS; i++) {
        const uint8_t *p = tbl + i * MON_CTGENTSZ;
        u.ent[i].state = p[0];
        u.ent[i].inc = p[1];
        u.ent[i].qm = get_be32(p + 2);
    }
}

void log_raidfail(const cmd_req &rq, const char *group)
{
    qarndg_logf("MON(%s):RAID access failed :%s, %s, ldev#%d,mu#%d,opcode(0x%x)\n", mon_kindname(rq), group,
                rq.devname, rq.objno, rq.p4, MON_GETSEQ);
}

// Answers a kept wait with its outcome and lets it go.
void complete(mon_table *t, mon_syncwaiter *w, uint8_t outcome)
{
    // The message lies inside the waiter, so the free comes last. Both counts drop before the
    // answer is filled in: with three waits on the entry, the answer reports the two that remain.
    wtsyn_msg *m = msg_of(w);
    mon_unitctg &u = t->unitctg[w->unit];
    mon_ctgent &e = u.ent[m->ctgid];
    m->outcome = outcome;
    u.waiters--;
    e.waiters--;
    m->qnum = e.waiters;
    m->refseq = e.qm;
    cm_rspsnd(w->msg, m->hdr.value, 0, L_WTSYN_SZ, w->msg);
    mon_link_remove(&w->link);
    std::free(w);
}

void arm_poll(mon_table *t)
{
    // An entry linked to itself is idle. A wait that arrives while the timer runs joins the
    // current period instead of arming a second one.
    if (t->synctm.next == &t->synctm) tm_timeout(t, mon_wtsyn_poll, MON_SYNCTICKS, &t->synctm);
}

} // namespace

int mon_synccount()
{
    int n = 0;
    // The link is null while the table is still zeroed, before the monitor has started.
    for (mon_link *l = tbl0().syncwaiters.next; l && l != &tbl0().syncwaiters; l = l->next) n++;
    return n;
}

void mon_syncdrop()
{
    mon_table &t = tbl0();
    mon_link *head = &t.syncwaiters;
    while (head->next && head->next != head) {
        auto *w = reinterpret_cast<mon_syncwaiter *>(head->next);
        // Taking the waiter off its list is also what moves the loop on, as head->next is read
        // afresh.
        mon_link_remove(&w->link);
        std::free(w);
    }
    for (int u = 0; t.unitctg && u < t.units; u++) {
        t.unitctg[u].waiters = 0;
        for (mon_ctgent &e : t.unitctg[u].ent) e.waiters = 0;
    }
    // Unlinked in place: the polling's timer has the same argument.
    tm_entry &e = t.synctm;
    if (e.next && e.next != &e) {
        e.prev->next = e.next;
        e.next->prev = e.prev;
        // Linked to itself again, the entry looks idle to arm_poll, so the next wait can arm it.
        e.next = e.prev = &e;
    }
}

int mon_getctgtbl(cmd_req &rq, int len, uint8_t (&tbl)[MON_CTGTBLSZ])
{
    // The first reply lands in the request's block, so the further reads are built from this copy.
    const cmd_req head = rq;
    const int maxctg = unit_maxctg_u(rq.unit);
    constexpr int PART = MON_CTGPART * MON_CTGENTSZ;
    rq.code = MON_GETSEQ;
    int r = qarnwrrd_chk(rq, len);
    if (r != 0) return r;
    std::memcpy(tbl, rq.parm + MON_SEQENT, PART);
    // With a limit of 128, the parts at 0 and 64 are read with codes 0x22 and 0x23, and those at
    // 128 and 192 are zeroed. The first part is read whatever the limit.
    for (int base = MON_CTGPART; base < MON_CTGS; base += MON_CTGPART) {
        uint8_t *to = tbl + base * MON_CTGENTSZ;
        if (base >= maxctg) {
            std::memset(to, 0, PART);
            continue;
        }
        cmd_req part = cmd_reqof(cmd_headof(head));
        part.code = static_cast<uint8_t>(MON_GETSEQ + base / MON_CTGPART);
        r = qarnwrrd_chk(part, MON_SEQLEN);
        // The table may be half filled here, so callers take entries from it only after a result
        // of 0.
        if (r != 0) return r;
        std::memcpy(to, part.parm + MON_SEQENT, PART);
    }
    return 0;
}

int mon_wtsyn_auto(wtsyn_msg *m, int *unit_out)
{
    *unit_out = -1;
    char group[CFG_NAMESZ + 1], dev[CFG_NAMESZ + 1];
    text_copy(group, sizeof group, m->group, sizeof m->group);
    text_copy(dev, sizeof dev, m->pvol, sizeof m->pvol);
    cmd_req rq{};
    cfg_group *g = nullptr;
    int err = 0;
    const char *d = mon_gettarg(cfg_nextdev, &rq, group, dev, nullptr, &g, 0, &err, CFG_LIST_A);
    if (d == MON_TARGERR) return err;
    if (!d) return EX_ENOENT;
    // Set before mon_permchk, whose table search picks the copy kind by bit 0.
    rq.flags = static_cast<uint8_t>(MON_REQFLAG | (m->copymode & 0x01));
    rq.code = MON_GETSEQ;
    if (const int r = mon_permchk(&rq)) return r;
    if (!unit_slprok_u(rq.slpr, rq.unit)) return EX_ESPERM;
    const int32_t uid = rq.unit;
    const int idx = ctg_unit(tbl0(), uid);
    if (idx < 0) return EX_ENOUNT;
    // Taken before the read so that the log lines and the kept head describe the request as it was
    // sent.
    const cmd_req head = rq;
    uint8_t tbl[MON_CTGTBLSZ];
    if (const int r = mon_getctgtbl(rq, MON_SEQLEN, tbl)) {
        log_raidfail(head, group);
        return r;
    }
    *unit_out = idx;
    m->unitid = uid;
    m->ctgid = rq.parm[0];
    int rc = 0;
    // Without a given Q-Marker, the first reply supplies the state and the marker, and the table
    // supplies the inc byte: for CTGID 5 that is byte 5 * 6 + 1 = 31.
    if (m->given == 0) {
        m->outcome = rq.parm[1];
        if (m->outcome == 0) {
            qarndg_logf("MON(%s):Get_pvol_seqn failed on WTSYN_AUTO:%s, %s, ldev#%d,mu#%d,opcode(0x%x) -> "
                        "CTGID#%d,STATUS(0x%02x)\n",
                        mon_kindname(head), group, head.devname, head.objno, head.p4, MON_GETSEQ, m->ctgid,
                        rq.parm[1]);
            rc = EX_INVVOL;
        } else {
            m->seq = get_be32(rq.parm + 3);
            m->inc = tbl[m->ctgid * MON_CTGENTSZ + 1];
        }
    } else {
        m->outcome = WTSYN_DONE;
        m->seq = m->qm_seq;
        m->inc = m->qm_inc;
    }
    // The record is refreshed even when the result is EX_INVVOL, so the unit's older waits are
    // judged by the new entries. The head replaces the earlier one: timer passes read the unit
    // through the device asked for last.
    mon_unitctg &u = tbl0().unitctg[idx];
    text_copy(u.group, sizeof u.group, group, sizeof u.group);
    keep_head(&u.req, head);
    take_entries(u, tbl);
    return rc;
}

void mon_ctgrefresh(mon_unitctg *u)
{
    cmd_req rq = from_head(u->req);
    const cmd_req head = rq;
    uint8_t tbl[MON_CTGTBLSZ];
    // After a failed read the waits are checked against the old entries and their time-outs still
    // run.
    if (mon_getctgtbl(rq, MON_SEQLEN, tbl) != 0) {
        log_raidfail(head, u->group);
        return;
    }
    take_entries(*u, tbl);
}

void mon_wtsyn_check(mon_table *t, int unit)
{
    mon_link *head = &t->syncwaiters;
    for (mon_link *l = head->next; l != head;) {
        // Fetched first because complete frees the waiter.
        mon_link *next = l->next;
        auto *w = reinterpret_cast<mon_syncwaiter *>(l);
        l = next;
        if (unit != -1 && w->unit != unit) continue;
        wtsyn_msg *m = msg_of(w);
        const mon_ctgent &e = t->unitctg[w->unit].ent[m->ctgid];
        if (e.state == 1 && e.inc == m->inc) {
            // Still behind while the wait's Q-Marker is ahead of the table's, modulo 2^32.
            const bool behind = e.qm != m->seq && static_cast<int32_t>(m->seq - e.qm) >= 0;
            // The signed difference handles the wrap: a wait for 2 with the table at 0xFFFFFFFE
            // differs by 4 and is behind, while a wait for 5 with the table at 7 differs by -2 and
            // is done.
            if (!behind) {
                complete(t, w, WTSYN_DONE);
            } else if (unit == -1) {
                // The time left by the clock: each pass reads the tables of every unit with
                // waiters, and that time counts as well as the timer's period.
                const int64_t left = int64_t{w->tmo} - osd_elapsed(&w->since);
                // The remaining time goes into the message, so the answer carries it. It is
                // counted from the original time-out, not from the last pass: 30 with 12 elapsed
                // leaves 18.
                m->timeout = left < INT32_MIN ? INT32_MIN : static_cast<int32_t>(left);
                if (m->timeout < 1) complete(t, w, WTSYN_TIMEOUT);
            }
        } else {
            // With another inc the Q-Markers cannot be compared, so the wait ends as changed; a
            // state other than 1 ends it as broken.
            complete(t, w, e.state == 1 ? WTSYN_CHANGED : WTSYN_BROKEN);
        }
    }
}

void mon_wtsyn_poll(void *arg)
{
    auto *t = static_cast<mon_table *>(arg);
    for (int u = 0; u < t->units; u++)
        if (t->unitctg[u].waiters > 0) mon_ctgrefresh(&t->unitctg[u]);
    mon_wtsyn_check(t, -1);
    // The timer runs on only while waits remain.
    if (t->syncwaiters.next != &t->syncwaiters) arm_poll(t);
}

uint8_t *ymon_l_wtsyn(uint8_t *msg, int32_t value)
{
    if (!cm_lenok(msg, L_WTSYN_SZ)) return msg;
    auto *m = reinterpret_cast<wtsyn_msg *>(msg);
    if (!tbl0().syncwaiters.next) { // the monitor has not started
        m->hdr.result = -1;
        return msg;
    }
    qarndg_trace(4, 2, TRC_END, "[YMON][L_WTSYN][mode = %d]\n", m->given);
    // Stored before the message is copied into a waiter, because complete answers with this value.
    m->hdr.value = value;
    m->hdr.length = L_WTSYN_SZ - LCM_HDRSZ;
    int unit = -1;
    int32_t rc = mon_wtsyn_auto(m, &unit);
    bool queued = false;
    mon_table &t = tbl0();
    // A time-out of -1 asks for the present state without waiting.
    if (rc == 0 && m->timeout != -1) {
        auto *w = static_cast<mon_syncwaiter *>(std::calloc(1, sizeof(mon_syncwaiter)));
        if (!w) {
            qarndg_logf("L_WTSYN_FAIL:malloc() failed\n");
            rc = EX_ENOMEM;
        } else {
            w->unit = unit;
            // Copied after mon_wtsyn_auto has filled in the CTGID, sequence and inc that the
            // checks compare.
            std::memcpy(w->msg, msg, L_WTSYN_SZ);
            osd_gettime(&w->since);
            w->tmo = m->timeout;
            mon_link_append(&t.syncwaiters, &w->link);
            t.unitctg[unit].waiters++;
            t.unitctg[unit].ent[m->ctgid].waiters++;
            arm_poll(&t);
            queued = true;
        }
    }
    // This may complete and free the waiter queued just above, its answer then being sent from
    // there. The handler returns null in either case and must not touch the waiter afterwards.
    if (unit >= 0 && (rc == 0 || rc == EX_INVVOL)) mon_wtsyn_check(&t, unit);
    if (queued) return nullptr;
    if (rc == 0) {
        const mon_ctgent &e = t.unitctg[unit].ent[m->ctgid];
        m->qnum = e.waiters;
        m->refseq = e.qm;
        if (e.state != 1)
            m->outcome = WTSYN_BROKEN;
        else if (e.inc != m->inc)
            m->outcome = WTSYN_CHANGED;
    }
    m->hdr.result = rc;
    return msg;
}
