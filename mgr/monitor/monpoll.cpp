// Status polling and event delivery: the poll timer, the poll step of one entry, the
// registration of monitor clients and the delivery passes that answer them.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cfg/qarnmcfg.h"
#include "lib/exitcode.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarndg_trc.h"
#include "lib/wire/text.h"
#include "mgr/cmddev/cmddev.h"
#include "mgr/monitor/monevt.h"
#include "mgr/monitor/monstat.h"
#include "mgr/server/lcmsrv.h"
#include "osd/sqarnmc.h"
#include "osd/sqarnmp.h"

namespace {

// Shared by both tables: a successful read of any entry sets it back to 0.
int failcount = 0;

// A registration kept until its delivery: the message as received.
struct mon_client {
    // Must stay first, because client_of casts the link straight to the record.
    mon_link link;
    rdevt_msg msg;
};

const char *kname(const mon_table *t) { return t->kind == 0 ? "QARN" : "NEXALF"; }

// Relies on an entry's event link pointing at itself while it is off the queue.
bool queued(const mon_link *l) { return l->next != l; }

// An entry sits in the poll ring and the event queue through separate links, so the offset of evq
// has to be subtracted.
mon_entry *evq_entry(mon_link *l)
{
    return reinterpret_cast<mon_entry *>(reinterpret_cast<char *>(l) - offsetof(mon_entry, evq));
}
mon_client *client_of(mon_link *l) { return reinterpret_cast<mon_client *>(l); }

int fctbl_no() { return dbg_fctbl == -1 ? 1 : dbg_fctbl; }

// Statuses whose arrival is reported as a suspension: those of the PSUE row.
uint32_t psue_mask()
{
    for (const pairstat_ent &r : pairstat_tbl)
        if (std::strcmp(r.keyword, "psue") == 0) return r.mask;
    // With no such row the mask is 0 and no status is reported as a suspension.
    return 0;
}

void lost_contact(const mon_entry *e)
{
    const char *dev = unit_curdev_u(e->req.unit);
    qarndg_event(2,
                 "[QARNM_101] Could not communicate with these devices.(Device: %s) Lookup QARNM log %s for "
                 "details.\n",
                 dev ? dev : "...", qarndg_dbg.logname);
}

void count_failure(const mon_entry *e)
{
    // The test for equality makes the stop happen once, at the 1000th failure in a row; the 1001st
    // does not raise the signal again.
    if (++failcount != MON_FAILMAX) return;
    const char *dev = unit_curdev_u(e->req.unit);
    qarnrelallba();
    qarndg_logf("Going shutdown for could not continually communicate with these devices.(Device: %s)\n",
                dev ? dev : "...");
    osd_raise(SIGTERM);
}

// Has to run before poll_entry stores the new status, since the old one is read from e->laststat.
void status_changed(mon_entry *e, const mon_statrec *st)
{
    const cmd_reqhead &r = e->req;
    qarndg_trcf("MON(Volume(%s)):Detected a changed status : %s, %s, unit#%d,ldev#%d, mu#%d, "
                "status(0x%02x->0x%02x)\n",
                mon_volkind((r.flags & 1) != 0, st->flags), e->group, r.devname, r.unit, r.objno, r.p4,
                e->laststat, st->status);
    if (psue_mask() & mon_statbit(st->status))
        qarndg_event(2,
                     "[QARNM_102] Detected a suspending status on this paired volume(Volume(%s):%s, %s, "
                     "unit#%d,ldev#%d,mu#%d, code:0x%02x)\n",
                     mon_volkind((r.flags & 1) != 0, st->flags), e->group, r.devname, r.unit, r.objno, r.p4,
                     st->status);
}

void check_counters(const mon_entry *e, const mon_statrec *st)
{
    uint32_t d[4];
    bool grew = false;
    for (int i = 0; i < 4; i++) {
        // A counter below its last value is taken to have restarted, so its whole value counts as
        // growth: 10 to 12 gives 2, 10 to 3 gives 3.
        d[i] = st->vc[i] >= e->vc[i] ? st->vc[i] - e->vc[i] : st->vc[i];
        if (d[i]) grew = true;
    }
    if (grew)
        qarndg_event(
            2,
            "[QARNM_103] Detected a validation check error on this volume(%s, %s, unit#%d,ldev#%d) : "
            "CfEC=%d, MNEC=%d, SCEC=%d, BNEC=%d\n",
            e->group, e->req.devname, e->req.unit, e->req.objno, int(d[0]), int(d[1]), int(d[2]), int(d[3]));
}

void poll_entry(mon_table *t, mon_entry *e)
{
    const mon_statrec *st = mon_getstat(e);
    const bool ok = st->result == 1;
    if (ok)
        failcount = 0;
    else
        count_failure(e);
    // The first read only sets the values to compare with; it raises no event, even when it fails.
    if (!(e->state & MON_ST_READ)) {
        e->state |= MON_ST_READ;
    } else {
        if (!ok) lost_contact(e);
        int32_t ev = MON_EV_NONE;
        // Only the step from a good read to a failed one is an event, while lost_contact reports
        // each failed read. A good read after a failed one raises none, even if the status
        // differs.
        if (!ok && e->lastres == 1) {
            ev = MON_EV_LOST;
            e->evold = e->laststat;
        } else if (ok && e->lastres == 1 && st->status != e->laststat &&
                   (st->attr == VATTR_PVOL || e->lastattr == VATTR_PVOL)) {
            ev = MON_EV_CHANGED;
            status_changed(e, st);
            e->evold = e->laststat;
            e->evnew = st->status;
            e->evflags = st->flags;
        }
        if (ev != MON_EV_NONE) {
            e->evres = ev;
            // An entry is queued once and keeps its place; a newer event overwrites the older one
            // in it. A change from A to B and then to C before a delivery is seen only as B to C.
            if (!queued(&e->evq)) mon_link_append(&t->events, &e->evq);
        }
        // MON_ST_VCVALID says that e->vc comes from a good read; without it the full counter
        // values would look like new errors.
        if (t->kind == 0 && e->req.p4 == 0 && ok && (e->state & MON_ST_VCVALID)) check_counters(e, st);
    }
    // Stored last, because all comparisons above need the values of the previous read.
    e->lastres = st->result;
    e->laststat = st->status;
    e->lastattr = st->attr;
    e->lastflags = st->flags;
    // A failed read leaves the counters alone, so growth during an outage is still found at the
    // next good read.
    if (ok) {
        e->state |= MON_ST_VCVALID;
        std::memcpy(e->vc, st->vc, sizeof e->vc);
    }
}

// The process id at the end of a client's mailslot name.
int client_pid(const lcm_addr &a)
{
    // Searches back from the end for the last underscore: a name ending in _1234 gives 1234, and a
    // name without one gives 0.
    const size_t n = strnlen(a.name, sizeof a.name);
    size_t at = n;
    while (at > 0 && a.name[at - 1] != '_') --at;
    return at > 0 ? std::atoi(a.name + at) : 0;
}

// The reply to a client: its message with the header as received. False when it could not
// be sent (the client is dropped all the same; the queue is not trimmed for it).
bool answer(mon_client *c, const lcm_msghdr &hdr)
{
    // The send gets a copy, so the caller's header stays as received for further events to the
    // same client.
    lcm_msghdr req = hdr;
    return cm_rspsnd(&c->msg, hdr.value, 0, L_RDEVT_SZ, &req) == 0;
}

void put_event(rdevt_msg &m, const mon_entry *e)
{
    text_copy(m.group, sizeof m.group, e->group, sizeof m.group);
    std::memcpy(m.r168, &e->evres, 4);
    m.fence = e->evold;
    m.status = e->evnew;
    m.attr = 0;
    m.statbyte = e->evflags;
    std::memset(m.r176, 0, sizeof m.r176);
    // Copies the whole request head over opcode and the fields behind it, so the caller must read
    // the registration flags before this call and write the reply code after it.
    std::memcpy(&m.opcode, &e->req, sizeof e->req);
}

} // namespace

int mon_failcount() { return failcount; }
void mon_setfailcount(int n) { failcount = n; }

void mon_polltimer(void *table)
{
    auto *t = static_cast<mon_table *>(table);
    mon_polling(t);
    mon_table *next = t;
    int32_t ivl = t->interval;
    // With both tables in use the timer alternates between them, each step waiting half the
    // interval of the table that is next. Two intervals of 100 give a step every 50, so each table
    // is still polled once per 100.
    if (mon_xalf) {
        next = &mon_tbl[t == &mon_tbl[0] ? 1 : 0];
        ivl = next->interval / 2;
        if (ivl < 1) ivl = 1;
    }
    // A negative interval means no scanning, and no further timer is set.
    if (next->interval < 0) return;
    tm_timeout(next, mon_polltimer, ivl, &next->polltm);
}

void mon_polling(mon_table *t)
{
    if (mon_entry *e = t->cursor) {
        poll_entry(t, e);
        // The ring head is not an entry, so the cursor steps over it from the last entry to the
        // first.
        mon_link *n = e->poll.next == &t->polls ? t->polls.next : e->poll.next;
        t->cursor = n == &t->polls ? nullptr : mon_pollent(n);
    }
    // Runs even when there is no entry to poll; a null link means that the client ring is not set
    // up.
    if (t->clients.next && t->clients.next != &t->clients) mon_sendevent(t);
}

void mon_sendevent(mon_table *t)
{
    bool clear_all = false, remove_first = false;
    for (mon_link *l = t->clients.next; l != &t->clients;) {
        // Taken now, because the record may be freed before the loop moves on.
        mon_link *following = l->next;
        mon_client *c = client_of(l);
        // A copy, because the message itself is changed and sent again for each event.
        const lcm_msghdr hdr = c->msg.hdr;
        const int pid = client_pid(hdr.sender);
        if (scmcprobe(&hdr.sender, 0, nullptr) != 0) {
            qarndg_logf("MON(%s):process death detected pid(%d)\n", kname(t), pid);
            mon_link_remove(l);
            std::free(c);
            l = following;
            continue;
        }
        // Read before put_event overwrites this word.
        const int32_t flags = c->msg.opcode;
        const bool one = !(flags & MON_REG_ALL);
        bool sent = false;
        if (t->events.next == &t->events) {
            // The client stays registered and waits for a later pass.
            if (!(flags & MON_REG_NOWAIT)) {
                l = following;
                continue;
            }
            const int32_t none = MON_EV_NONE;
            std::memcpy(c->msg.r168, &none, 4);
            c->msg.opcode = MON_EVT_LAST;
            answer(c, hdr);
            qarndg_trcf("[YMON(%s)][send no event][pid=%d]\n", kname(t), pid);
        } else {
            // The queue is not trimmed inside the loops, so each client of this pass sees the same
            // events.
            for (mon_link *q = t->events.next; q != &t->events; q = q->next) {
                put_event(c->msg, evq_entry(q));
                // Must follow put_event, which overwrites opcode. With three events queued, a
                // client that asked for all gets MORE, MORE, LAST.
                c->msg.opcode = one || q->next == &t->events ? MON_EVT_LAST : MON_EVT_MORE;
                if (!answer(c, hdr)) break; // the client is gone: the others still get theirs
                sent = true;
                qarndg_trcf("[YMON(%s)][send event][pid=%d]\n", kname(t), pid);
                if (one) break;
            }
            if (sent) {
                if (flags & MON_REG_CLEAR) clear_all = true;
                if (one) remove_first = true;
            }
        }
        // A registration is good for one delivery; a client that wants more has to register again.
        mon_link_remove(l);
        std::free(c);
        l = following;
    }
    // Trimmed only after all clients were served, and clearing wins over removing one. However
    // many clients took the first event, it is removed once. Removing only unlinks, as the events
    // live in the poll entries.
    if (clear_all) {
        while (t->events.next != &t->events) mon_link_remove(t->events.next);
    } else if (remove_first && t->events.next != &t->events) {
        mon_link_remove(t->events.next);
    }
}

int mon_clientcount(const mon_table *t)
{
    int n = 0;
    for (const mon_link *l = t->clients.next; l && l != &t->clients; l = l->next) n++;
    return n;
}

int mon_eventcount(const mon_table *t)
{
    int n = 0;
    for (const mon_link *l = t->events.next; l && l != &t->events; l = l->next) n++;
    return n;
}

uint8_t *mon_register(rdevt_msg *m, int32_t value)
{
    qarndg_trcf("[YMON][L_RDEVT]\n");
    // Bit 0 of copykind picks the table.
    mon_table *t = &mon_tbl[(m->copykind & 1) ? 1 : 0];
    // Clearing the field first leaves a terminator behind the four letters copied next.
    std::memset(m->group, 0, sizeof m->group);
    std::memcpy(m->group, "null", 4);
    std::memset(m->pvol, 0, sizeof m->pvol);
    std::memcpy(m->pvol, "null", 4);
    m->unitid = 0;
    m->fctbl = fctbl_no();
    m->port = m->tid = m->lun = m->mu = 0;
    m->ldev = 0;
    m->rsgid = 0;
    m->fence = m->status = 0;
    int32_t ev = 0, rc = 0;
    if (t->interval < 0) {
        ev = MON_EV_NOSCAN;
        rc = EX_ESTMON;
        qarndg_logf("L_RDEVT_WARNING:No scan event_queue\n");
    } else if (t->count <= 0 || !t->clients.next) {
        ev = MON_EV_NOENTRY;
        rc = EX_ENOENT;
        qarndg_logf("L_RDEVT_FAIL:No entry queue\n");
    } else if (auto *c = static_cast<mon_client *>(std::calloc(1, sizeof(mon_client)))) {
        // Keeps the header and the flags as received, which mon_sendevent needs later. The null
        // returned means that no answer goes out yet.
        std::memcpy(&c->msg, m, sizeof c->msg);
        mon_link_append(&t->clients, &c->link);
        return nullptr;
    } else {
        ev = MON_EV_NOMEM;
        rc = EX_ENOMEM;
        qarndg_logf("L_RDEVT_FAIL:malloc() failed\n");
    }
    // Reached only by the refusals, which are answered at once; ev tells the client why, and rc
    // becomes the result in the header.
    m->opcode = MON_EVT_LAST;
    std::memcpy(m->r168, &ev, 4);
    m->hdr.value = value;
    m->hdr.result = rc;
    m->hdr.length = L_RDEVT_SZ - LCM_HDRSZ;
    return reinterpret_cast<uint8_t *>(m);
}

// The clients get no answer. The ring is left empty and ready for new registrations.
void mon_dropclients(mon_table *t)
{
    if (!t->clients.next) return;
    for (mon_link *l = t->clients.next; l != &t->clients;) {
        mon_link *n = l->next;
        std::free(client_of(l));
        l = n;
    }
    t->clients.next = t->clients.prev = &t->clients;
}
