// Consistency Q-marker commit of a split or delete over a consistency group that lives on
// several arrays: every CTG/JNLG of the group is stopped, its pairs are split or deleted, and
// the arrays are then ordered to commit up to one common Q-marker, the smallest that every
// S-VOL side has received. The requests themselves are pairop/req_ctqm.cpp's.
//
// The side byte of the context picks the journal list, the half of each entry and the
// request form; nothing here reads the other side.
#include <initializer_list>

#include "lib/exitcode.h"
#include "lib/qarndg.h"
#include "osd/byteorder.h"
#include "osd/sqarnmp.h"
#include "pairop/pairexec.h"
#include "pairop/pairreq.h"
#include "pairop/pairstat.h"

namespace {

constexpr uint32_t CTQM_ALL = 0xFFFFFFFFu;

// One side of the context: its list, its half of the entries and its requests.
struct cside {
    bool local;
    jnlnode *head;
    const char *tag; // "local" / "remote" at the head of the lines
};

cside side_of(grpctx *g)
{
    const bool local = g->last_side == 1;
    return {local, local ? &g->l_jnl : &g->r_jnl, local ? "local" : "remote"};
}

bool is_one_of(int t, std::initializer_list<int> set)
{
    for (int v : set)
        if (t == v) return true;
    return false;
}

// Types whose status and commission status are read from the secondary half of the record.
bool promo_secondary(int t, bool local)
{
    return local ? is_one_of(t, {PT_DELETE_S, PT_SPLIT_SSWS, PT_SWAPSUSP, PT_SPLIT_RB})
                 : is_one_of(t,
                             {PT_DELETE_S, PT_SPLIT_SSWS, PT_SWAPSUSP, PT_SPLIT_RB, PT_CAS_DELETE_S,
                              PT_CAS_SWAPSUSP, PT_CAS_SPLIT_RB});
}
bool commit_secondary(int t, bool local)
{
    return local ? is_one_of(t, {PT_DELETE_S, PT_SPLIT_SSWS, PT_SWAPSUSP})
                 : is_one_of(t, {PT_DELETE_S, PT_SPLIT_SSWS, PT_SWAPSUSP, PT_CAS_DELETE_S, PT_CAS_SWAPSUSP});
}
// The "-P" splits that refuse COPY.
bool kind_p(int t, bool local)
{
    return t == PT_SPLIT_P || t == PT_SPLIT_P25 || (!local && (t == PT_CAS_SPLIT_P || t == PT_CAS_SPLIT_P25));
}

// The entry of a node. The index comes from this context's own group read or marking; one
// outside the table names nothing, and the step fails rather than read past it.
int node_entry(const grpctx *g, const jnlnode *n)
{
    return n->first >= 0 && n->first < g->count ? n->first : -1;
}

template <class Fn> void for_nodes(jnlnode *head, Fn fn)
{
    for (jnlnode *n = head->next; n && n != head; n = n->next)
        if (!fn(n)) return;
}

int getdata(grpctx *g, int i, bool local) { return local ? lcmd_getctqmdata(g, i) : rcmd_getctqmdata(g, i); }

const pv_half &half(const grpctx *g, int i, bool local) { return local ? g->pv[i].l : g->pv[i].r; }

// The stop and pair requests of the procedure leave out a node whose CTG/JNLG is already
// suspending (status copy 2) while its entry's state says there is nothing left to do:
// a split skips a pair still COPY or PAIR, a delete one that is not yet split.
bool skip_node(const grpctx *g, const jnlnode *n, int i, bool local, bool del)
{
    const uint8_t bm = local ? n->l_bmstat : n->r_bmstat;
    if (bm != 2) return false;
    const int s = half(g, i, local).stat;
    if (del) return !(s == FAM_PSUS || s == FAM_SSUS || s == FAM_SSWS);
    return s == FAM_COPY || s == FAM_PAIR;
}

} // namespace

int ctqm_pause(int32_t timeout)
{
    osd_sleep(timeout < 300 ? 1 : 10);
    return 0;
}

int ctqm_promostat(grpctx *g)
{
    const cside sd = side_of(g);
    const int type = g->op->type;
    const bool sec = promo_secondary(type, sd.local);
    uint8_t S = 0, C = 0;
    bool all_one = true;
    int rc = 0;
    for_nodes(sd.head, [&](jnlnode *n) {
        if (!n->marked) {
            g->commit = 0;
            g->commission = CTQM_CS_UNMARKED;
        }
        const int i = node_entry(g, n);
        if (i < 0) {
            rc = -1;
            return false;
        }
        if ((rc = getdata(g, i, sd.local)) != 0) return false;
        const uint8_t *d = half(g, i, sd.local).ctqmdata;
        const uint8_t s = d[sec ? CTQM_SSTAT : CTQM_PSTAT];
        const uint8_t c = d[sec ? CTQM_SPROMO : CTQM_PPROMO];
        (sd.local ? n->l_bmstat : n->r_bmstat) = s;
        (sd.local ? n->l_promostat : n->r_promostat) = c;
        S |= s;
        C |= c;
        all_one = all_one && c == 1;
        if (c == 0)
            qarndg_logf(sd.local ? "local:PROMOSTAT[Ser#:%d/CTG#:%d/JNLG#:%d] = %08x\n"
                                 : "remote:PROMOSTAT[Ser#:%d/CTG#:%d:JNLG#:%d] = %08x\n",
                        n->serial, half(g, i, sd.local).ctgid, half(g, i, sd.local).jnlgno, c);
        if (s == 0)
            qarndg_logf("%s:BITMAPSTAT[Ser#:%d/CTG#:%d/JNLG#:%d] = %08x\n", sd.tag, n->serial,
                        half(g, i, sd.local).ctgid, half(g, i, sd.local).jnlgno, s);
        return true;
    });

    // The OR alone would let one committable CTG/JNLG hide another that cannot be committed.
    if (C != 1 || !all_one) {
        g->commit = 0;
        g->commission = CTQM_CS_NOCOMMIT;
    } else if (S == 1) {
        // A "-P" split of an asynchronous group that is still normal: nothing is suspending
        // yet, so no Q-marker will be committed (state 1); other cases keep the state.
        const jnlnode *first = sd.head->next;
        if (kind_p(type, sd.local) && g->commission == CTQM_CS_UNKNOWN && first && first != sd.head) {
            const int i = node_entry(g, first);
            if (i >= 0 && !(g->pv[i].xalf & 1) && (half(g, i, sd.local).mode & 0x80))
                g->commission = CTQM_CS_SUSPENDING;
        }
    } else {
        g->commission = (S & 0xFC) ? CTQM_CS_ESUS : CTQM_CS_SUSPENDING;
    }
    return rc;
}

int ctqm_lock(grpctx *g)
{
    if (!is_one_of(g->op->type,
                   {PT_SPLIT_P, PT_SPLIT, PT_SPLIT7, PT_DELETE_P, PT_SPLIT_PSUE, PT_SPLIT_P25, PT_CAS_SPLIT_P,
                    PT_CAS_SPLIT, PT_CAS_SPLIT7, PT_CAS_DELETE_P, PT_CAS_SPLIT_P25}) ||
        g->count <= 0)
        return 0;
    return g->last_side == 1 ? lcmd_getctqmdata_lk(g, 0) : rcmd_getctqmdata_lk(g, 0);
}

namespace {

// What the commit loop remembers of the last node whose status it does not accept.
struct badstat {
    int s = 0, serial = 0, ctg = 0, jnlg = 0;
};

void timeout_listing(grpctx *g, const cside &sd, uint32_t d, uint32_t D)
{
    qarndg_logf("smallestrcvctqm = %08x, designatedctqm = %08x\n", d, D);
    for_nodes(sd.head, [&](jnlnode *n) {
        const int i = node_entry(g, n);
        if (i < 0) return true;
        const uint8_t *r = half(g, i, sd.local).ctqmdata;
        qarndg_logf(sd.local ? "[Ser#:%d/CTG#:%d/JNLG#:%d] SVOLRCVCTQM = %08x, SVOLDFWCTQM = %08x / "
                               "COMMITTEDCTQM = %08x, LATESTCTQM = %08x\n"
                             : "[Ser#:%d/CTG#:%d/JNLG#:%d] SVOLRCVCTQM = %08x, SVOLDFWCTQM = %08x /  "
                               "COMMITTEDCTQM = %08x, LATESTCTQM = %08x\n",
                    n->serial, half(g, i, sd.local).ctgid, half(g, i, sd.local).jnlgno,
                    get_be32(r + CTQM_SVOLRCV), get_be32(r + CTQM_SVOLDFW), get_be32(r + CTQM_COMMITTED),
                    get_be32(r + CTQM_LATEST));
        return true;
    });
}

// Commit orders up to d to the first entry of every node, in list order.
int send_commit(grpctx *g, const cside &sd, uint32_t d)
{
    int rc = 0;
    for_nodes(sd.head, [&](jnlnode *n) {
        const int i = node_entry(g, n);
        if (i < 0) {
            rc = -1;
            return false;
        }
        rc = sd.local ? lcmd_setctqmorder_des(g, i, d) : rcmd_setctqmorder_des(g, i, d);
        return rc == 0;
    });
    return rc;
}

int commit_loop(grpctx *g)
{
    const cside sd = side_of(g);
    const int type = g->op->type;
    const int32_t T = g->op->timeout;
    const bool sec = commit_secondary(type, sd.local);
    osd_tstamp start;
    osd_gettime(&start);

    uint32_t d = 0, D = 0;
    badstat bad;
    int rc = 0;     // a failed request
    int result = 0; // the loop's result: a request's failure or the time-out
    for (;;) {
        uint8_t C = 0;
        bool all_one = true;
        bool stop = false;
        d = CTQM_ALL;
        for_nodes(sd.head, [&](jnlnode *n) {
            const int i = node_entry(g, n);
            if (i < 0) {
                rc = -1;
                return false;
            }
            if ((rc = getdata(g, i, sd.local)) != 0) return false;
            const uint8_t *r = half(g, i, sd.local).ctqmdata;
            const uint8_t s = r[sec ? CTQM_SSTAT : CTQM_PSTAT];
            const uint8_t c = r[sec ? CTQM_SPROMO : CTQM_PPROMO];
            C |= c;
            all_one = all_one && c == 1;
            const bool accepted =
                s == CTQM_NSUS || (s == CTQM_NML && sec) || ((s == 8 || s == 10) && type == PT_SPLIT_PSUE);
            if (!accepted) {
                bad = {s, n->serial, half(g, i, sd.local).ctgid, half(g, i, sd.local).jnlgno};
                g->commission = CTQM_CS_BADSTAT;
            }
            const uint32_t rcv = get_be32(r + CTQM_SVOLRCV);
            if (rcv < d) d = rcv;
            if (rcv == CTQM_ALL && g->commission >= CTQM_CS_ESUS) stop = true;
            return true;
        });
        if (g->commission == CTQM_CS_SUSPENDING && kind_p(type, sd.local)) d = CTQM_ALL;
        if (stop || (d == CTQM_ALL && g->commission == CTQM_CS_SUSPENDING) || rc != 0) break;
        if (C != 1 || !all_one) {
            if (!is_one_of(type, {PT_DELETE_P, PT_DELETE_S}) &&
                !(!sd.local && is_one_of(type, {PT_CAS_DELETE_P, PT_CAS_DELETE_S})))
                qarndg_logf("%s: a CTG/JNLG which cannot commit CTQM exists. : commissionstat=%x\n", sd.tag,
                            C);
            g->commission = CTQM_CS_BADPROMO;
            break;
        }
        if (d > D) {
            rc = send_commit(g, sd, d);
            D = d;
        }
        if (d == CTQM_ALL || rc != 0) break;
        ctqm_pause(T);
        if (T > 0 && osd_elapsed(&start) >= T) {
            result = EX_EWSTOT;
            timeout_listing(g, sd, d, D);
            break;
        }
    }
    if (rc != 0) result = rc;

    if (g->commission == CTQM_CS_BADSTAT)
        qarndg_logf(
            "%s:Found a status except for NSUS(or NML for RVOL suspend/delete)[0x0%x] on SEQ#:%d CTG#:%d "
            "JNLG#:%d\n",
            sd.tag, bad.s, bad.serial, bad.ctg, bad.jnlg);
    if (rc == 0 && D == 0) {
        g->commit = 0;
        const bool quiet =
            is_one_of(type,
                      {PT_DELETE_P, PT_DELETE_S, PT_SPLIT_PSUE, PT_SPLIT_SSWS, PT_SWAPSUSP, PT_SPLIT_RB}) ||
            (!sd.local &&
             is_one_of(type, {PT_CAS_DELETE_P, PT_CAS_DELETE_S, PT_CAS_SWAPSUSP, PT_CAS_SPLIT_RB}));
        if (!quiet)
            qarndg_logf("%s:no commissions. EX_VOLCUR will occur.: purgeflag = %d\n", sd.tag, g->commission);
    }
    return result;
}

} // namespace

int ctqm_commit_local(grpctx *g)
{
    const uint8_t keep = g->last_side;
    g->last_side = 1;
    int rc = commit_loop(g);
    g->last_side = keep;
    return rc;
}

int ctqm_commit_remote(grpctx *g)
{
    const uint8_t keep = g->last_side;
    g->last_side = 0;
    int rc = commit_loop(g);
    g->last_side = keep;
    return rc;
}

// One order, through the side's twin, to the first entry of every marked node that wanted
// accepts, in list order; stops at the first failure (-1 for a node without an entry).
template <class Wanted> int order_marked(grpctx *g, const cside &sd, Wanted wanted, px_req lfn, px_req rfn)
{
    int rc = 0;
    for_nodes(sd.head, [&](jnlnode *n) {
        if (!n->marked || !wanted(n)) return true;
        const int i = node_entry(g, n);
        if (i < 0) {
            rc = -1;
            return false;
        }
        rc = sd.local ? lfn(g, i) : rfn(g, i);
        return rc == 0;
    });
    return rc;
}

int ctqm_order_promo(grpctx *g)
{
    const cside sd = side_of(g);
    return order_marked(
        g, sd, [&](const jnlnode *n) { return (sd.local ? n->l_promostat : n->r_promostat) == 1; },
        lcmd_setctqmorder_promo, rcmd_setctqmorder_promo);
}

int ctqm_order_all(grpctx *g)
{
    return order_marked(
        g, side_of(g), [](const jnlnode *) { return true; }, lcmd_setctqmorder, rcmd_setctqmorder);
}

int ctqm_samedfw(grpctx *g)
{
    const cside sd = side_of(g);
    int rc = 0;
    bool have_ref = false, differ = false;
    uint32_t ref = 0;
    for_nodes(sd.head, [&](jnlnode *n) {
        const int i = node_entry(g, n);
        if (i < 0) {
            rc = -1;
            return false;
        }
        if ((rc = getdata(g, i, sd.local)) != 0) return false;
        const uint32_t dfw = get_be32(half(g, i, sd.local).ctqmdata + CTQM_SVOLDFW);
        if (!have_ref) {
            ref = dfw;
            have_ref = true;
        } else if (dfw != ref) {
            differ = true;
        }
        return true;
    });
    if (rc != 0 || !differ) return rc;
    qarndg_logf("%s:Currency Error about CTQM occurs among the following RAIDs.\n", sd.tag);
    for_nodes(sd.head, [&](jnlnode *n) {
        const int i = node_entry(g, n);
        qarndg_logf("SVOLDFWCTQM[Ser#:%d/CTG#:%d/JNLG#:%d] = %08x\n", n->serial, half(g, i, sd.local).ctgid,
                    half(g, i, sd.local).jnlgno, get_be32(half(g, i, sd.local).ctqmdata + CTQM_SVOLDFW));
        return true;
    });
    return EX_VOLCUR;
}

int ctqm_commission(grpctx *g, bool del, px_req lreq, px_req rreq)
{
    const cside sd = side_of(g);
    g->commission = CTQM_CS_UNKNOWN;
    int rc = ctqm_promostat(g);
    if (rc == 0 && g->commit == 1) rc = ctqm_lock(g);

    // Stop orders. A one-volume target in an asynchronous or SYNC-CTG group stops no group:
    // the other volumes of that group go on.
    const bool one_volume = g->op->target == PO_TGT_VOLUME;
    if (rc == 0)
        for_nodes(sd.head, [&](jnlnode *n) {
            const int i = node_entry(g, n);
            if (i < 0) {
                rc = -1;
                return false;
            }
            if (one_volume && !(g->pv[i].xalf & 1) && (half(g, i, sd.local).mode & 0x81)) return false;
            if (n->marked && !skip_node(g, n, i, sd.local, del))
                rc = sd.local ? lcmd_setctqmorder(g, i) : rcmd_setctqmorder(g, i);
            return rc == 0;
        });
    g->planning = 0;
    if (rc == 0)
        for_nodes(sd.head, [&](jnlnode *n) {
            const int i = node_entry(g, n);
            if (i < 0) {
                rc = -1;
                return false;
            }
            if (n->marked && !skip_node(g, n, i, sd.local, del)) rc = sd.local ? lreq(g, i) : rreq(g, i);
            return rc == 0;
        });
    if (rc == 0 && g->commit == 1) rc = sd.local ? ctqm_commit_local(g) : ctqm_commit_remote(g);
    if (rc == 0) rc = ctqm_order_promo(g);
    return rc;
}

void ctqm_report(const grpctx *g, bool cascade)
{
    const int t = g->op->type;
    switch (g->commission) {
    case CTQM_CS_SUSPENDING:
        if (t == PT_SPLIT_P || t == PT_SPLIT_P25 ||
            (cascade && (t == PT_CAS_SPLIT_P || t == PT_CAS_SPLIT_P25)))
            qarndg_logf("EX_VOLCUR occurs from no commissions on duobreak -P.\n");
        else
            qarndg_logf(
                "Stop-commission without waiting EOM happens because CTG/JNLG was already SUSPENDING in the "
                "beginning, and EX_VOLCUR occurs from no-commission after that.\n");
        break;
    case CTQM_CS_ESUS:
        if (cascade)
            qarndg_logf(
                "Stop-commission with finding first EOM happens because CTG/JNLG was ESUS/FSUS in the "
                "beginning, and EX_VOLCUR occurs from no-commission after that.\n");
        else
            qarndg_logf(
                "Stop-commission with finding first EOM happens because CTG/JNLG was ESUS or FSUS in the "
                "beginning, and EX_VOLCUR occurs from no-commission after that.\n");
        break;
    case CTQM_CS_NOCOMMIT:
        qarndg_logf("No-commission happens because CTG/JNLG could not be committed in the beginning, and "
                    "EX_VOLCUR occurs from no-commission.\n");
        break;
    case CTQM_CS_UNMARKED:
        qarndg_logf("No-commission happens because CTG/JNLG was already PSUS in the beginning, and EX_VOLCUR "
                    "occurs from no-commission.\n");
        break;
    default: break;
    }
}
