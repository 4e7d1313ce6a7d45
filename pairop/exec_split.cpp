// Split steps (types 5 and 25 "-P", 6 and 7, 13 the local P-VOL split that accepts PSUE, 16
// to SSWS with both sides examined, 17 swap suspend of the local S-VOL, 23 from the S-VOL
// side): for every pair volume decide whether and on which side it is split, send SUSPPAIR or
// defer it for a consistency group, commit the group at one Q-marker where it runs Q-marker
// commits, wait for the split state and report a group whose data was not committed.
#include "lib/qarndg.h"
#include "lib/exitcode.h"
#include "pairop/cmdmsg.h"
#include "pairop/pairexec.h"
#include "pairop/pairreq.h"
#include "pairop/pairstat.h"
#include "pairop/volchk.h"

namespace {


// Walks the entries once: each one is already in its end state and returns 0, fails the whole
// operation with its code, or reaches send_local or send_remote. The context carries the shared
// state: px_plan may latch planning, and send_local alone sets last_side, which later picks the
// half that px_by_nodes looks at and the sending side of type 23. After a walk without error,
// pairop_split sends a planned group by ctqm_commission or by one request for the first marked
// entry, then waits and turns commit into the result.
bool p_type(int t) { return t == PT_SPLIT_P || t == PT_SPLIT_P25; }
bool split_state(int st) { return st == FAM_PSUS || st == FAM_PSUE; }
// The status is tested beside the voltype because a simplex half has no volume attribute to rely
// on.
bool pvol_in(int vt, int st, bool (*pred)(int)) { return vt == VOLTYPE_PVOL && st != FAM_SMPL && pred(st); }

int send_local(grpctx *g, int i, uint8_t excl)
{
    // Runs before the request, so that the request already sees the planning flag this entry may
    // set. An entry whose exclflags hold the excl bit does not set it, but a plan started by an
    // earlier entry stays on.
    px_plan(g, i, SIDE_LOCAL, excl);
    g->last_side = 1;
    return lcmd_susppair(g, i);
}

// The remote request leaves the last side as it is.
int send_remote(grpctx *g, int i, uint8_t excl)
{
    px_plan(g, i, SIDE_REMOTE, excl);
    return rcmd_susppair(g, i);
}

// Type 23 (duobreak -RB) on a local S-VOL: an SSWS volume is split back from the local side.
int split_rb_local(grpctx *g, int i)
{
    const pairvol &e = g->pv[i];
    switch (e.l.stat) {
    // Already split back, so the entry returns before px_plan and cannot start a group plan.
    case FAM_PSUS:
    case FAM_PSUE:
    case FAM_SSUS: return 0;
    case FAM_SSWS: return send_local(g, i, PX_EXCL_SVSPLIT);
    default:
        qarndg_logf("[%s] local status of %s is not for duobreak -RB.\n", g->cmdname, e.devname);
        return EX_INVSTP;
    }
}

// Type 17, the swap suspend of the local S-VOL.
int split_rs(grpctx *g, int i)
{
    const pairvol &e = g->pv[i];
    // A paired local P-VOL is passed over as success, not refused; a simplex volume falls through
    // to the switch and fails there.
    if (e.l.voltype == VOLTYPE_PVOL && e.l.stat != FAM_SMPL) return 0;
    switch (e.l.stat) {
    case FAM_SMPL:
        qarndg_logf("[%s] local volume of %s is SIMPLEX though local swapsuspend is selected.\n", g->cmdname,
                    e.devname);
        return EX_INVVOL;
    case FAM_PAIR:
    case FAM_PSUS:
    case FAM_PSUE:
    case FAM_PDUB:
    case FAM_SSUS: return send_local(g, i, PX_EXCL_SVSPLIT);
    // SSWS is the state that split_wait expects for this type, so no request is needed.
    case FAM_SSWS: return 0;
    default:
        qarndg_logf("[%s] local status of %s is not for duobreak -RS.\n", g->cmdname, e.devname);
        return EX_INVSTP;
    }
}

// The split of the local side only (flag 0x200, and type 13).
int split_local(grpctx *g, int i)
{
    const pairop_rec *op = g->op;
    const pairvol &e = g->pv[i];
    const char *cmd = g->cmdname;
    // Turns away simplex volumes and S-VOLs first, so the status switch below never meets
    // FAM_SMPL.
    if (int rc = px_split_refusals(g, i, SIDE_LOCAL); rc != 0) return rc;
    // Type 13 passes over a copying volume and sends for each other status, PSUS and PSUE
    // included. It returns here, so neither the mscas test nor the switch below applies to it.
    if (op->type == PT_SPLIT_PSUE) return e.l.stat == FAM_COPY ? 0 : send_local(g, i, PX_EXCL_SPLIT);
    if ((op->flags & PO_MSCAS) && op->mscas == 2) {
        // Both conditions are tested before returning, so a volume that is neither ASYNC nor in
        // PAIR gets both messages. Whatever passes is in PAIR and is sent by the switch below.
        bool bad = false;
        if (pv_lfence(g, i) != FENCE_ASYNC) {
            qarndg_logf("[%s] local volume of %s is not ASYNC volume though duobreak -mscas is selected.\n",
                        cmd, e.devname);
            bad = true;
        }
        if (e.l.stat != FAM_PAIR) {
            qarndg_logf("[%s] local volume status of %s is not PAIR though duobreak -mscas is selected.\n",
                        cmd, e.devname);
            bad = true;
        }
        if (bad) return EX_INVSTP;
    }
    switch (e.l.stat) {
    case FAM_COPY:
        if (p_type(op->type)) {
            qarndg_logf("[%s] local volume of %s is COPY though local -P is selected.\n", cmd, e.devname);
            return EX_INVSTP;
        }
        return send_local(g, i, PX_EXCL_SPLIT);
    case FAM_PAIR: return send_local(g, i, PX_EXCL_SPLIT);
    case FAM_PSUS:
    case FAM_PSUE: return 0;
    default: qarndg_logf("[%s] local status of %s is not for duobreak.\n", cmd, e.devname); return EX_INVSTP;
    }
}

// Type 23 (duobreak -RB) with the local volume not an S-VOL: the remote S-VOL is split back.
int split_rb_remote(grpctx *g, int i)
{
    const pairvol &e = g->pv[i];
    // The local half was found not to be an S-VOL in split_entry, so the remote one must be, and
    // must be paired.
    if (e.r.voltype != VOLTYPE_SVOL || e.r.stat == FAM_SMPL) {
        qarndg_logf("[%s] local & remote volume-type of %s is not for duobreak -RB.\n", g->cmdname,
                    e.devname);
        return EX_INVSTP;
    }
    switch (e.r.stat) {
    case FAM_PSUS:
    case FAM_PSUE:
    case FAM_SSUS: return 0;
    case FAM_SSWS: return send_remote(g, i, PX_EXCL_SVSPLIT);
    default:
        qarndg_logf("[%s] remote status of %s is not for duobreak -RB.\n", g->cmdname, e.devname);
        return EX_INVSTP;
    }
}

bool in_ssws_psue_pdub(int st) { return st == FAM_SSWS || st == FAM_PSUE || st == FAM_PDUB; }

// The combinations of volume attributes and status that a split refuses.
bool refused(grpctx *g, int i)
{
    const int type = g->op->type;
    const pairvol &e = g->pv[i];
    const int L = e.l.stat, R = e.r.stat, lt = e.l.voltype, rt = e.r.voltype;
    // Two halves with the same attribute do not form a P-VOL and S-VOL pair.
    if (lt == rt) return true;
    if (type == PT_SPLIT_SSWS) {
        if (L == FAM_COPY || R == FAM_COPY) return true;
        return !(rt == VOLTYPE_SVOL && (R == FAM_SSUS || R == FAM_PAIR || R == FAM_PSUE || R == FAM_PDUB));
    }
    if (in_ssws_psue_pdub(L) || in_ssws_psue_pdub(R)) return true;
    // One half must be a P-VOL that is in PAIR, or in COPY for the types without -P. A local P-VOL
    // in COPY with a remote S-VOL in COPY passes for type 6 and is refused for type 5.
    const bool ok = (lt == VOLTYPE_PVOL && L == FAM_PAIR) || (rt == VOLTYPE_PVOL && R == FAM_PAIR) ||
        (!p_type(type) && ((lt == VOLTYPE_PVOL && L == FAM_COPY) || (rt == VOLTYPE_PVOL && R == FAM_COPY)));
    return !ok;
}

// The split of a pair whose both sides are read: the kinds of split by volume attribute.
int split_both(grpctx *g, int i)
{
    const pairop_rec *op = g->op;
    const char *cmd = g->cmdname;
    const int type = op->type;
    if (int rc = px_remote_prep(g, i); rc != 0) return rc;
    if (int rc = chk_rmuno(g, i); rc != 0) return rc;
    if (int rc = px_cross_check(g, i); rc != 0) return rc;
    const pairvol &e = g->pv[i];
    if ((e.l.migr & 0x20) || (e.r.migr & 0x20)) return px_migration_refused(g);
    if (type == PT_SPLIT_RB) return split_rb_remote(g, i);

    const int L = e.l.stat, R = e.r.stat, lt = e.l.voltype, rt = e.r.voltype;
    const bool mscas2 = (op->flags & PO_MSCAS) && op->mscas == 2 && type != PT_SPLIT_SSWS;
    // Tested ahead of the simplex checks, so a local P-VOL in PSUS whose remote half is SMPL still
    // counts as split and returns 0. Type 16 looks at the remote half only: an S-VOL in SSWS, or
    // any paired P-VOL, needs no request.
    const bool already = type == PT_SPLIT_SSWS
        ? ((rt == VOLTYPE_SVOL && R == FAM_SSWS) || (rt == VOLTYPE_PVOL && R != FAM_SMPL))
        : (pvol_in(lt, L, split_state) || pvol_in(rt, R, split_state));
    if (already) {
        if (!mscas2) return 0;
        qarndg_logf("[%s] Primary volume status of %s is PSUS/PSUE though duobreak -mscas is selected.\n",
                    cmd, e.devname);
        return EX_INVSTP;
    }
    if (L == FAM_SMPL) {
        qarndg_logf("[%s] local voltype is SIMPLEX: devname %s\n", cmd, e.devname);
        return EX_INVSTP;
    }
    if (R == FAM_SMPL) {
        qarndg_logf("[%s] remote voltype is SIMPLEX: devname %s\n", cmd, e.devname);
        return EX_INVSTP;
    }
    if (refused(g, i)) {
        px_split_report(g, i);
        return EX_INVSTP;
    }
    if (mscas2) {
        // refused() has let through only pairs with exactly one P-VOL, so if the local half is not
        // it, the remote half is. A P-VOL in COPY may have passed refused() and is stopped here.
        const bool lp = lt == VOLTYPE_PVOL;
        const int pst = lp ? L : R;
        const int pfence = lp ? pv_lfence(g, i) : pv_rfence(g, i);
        bool bad = false;
        if (pst != FAM_PAIR) {
            qarndg_logf("[%s] Primary volume status of %s is not PAIR though duobreak -mscas is selected.\n",
                        cmd, e.devname);
            bad = true;
        }
        if (pfence != FENCE_ASYNC) {
            qarndg_logf("[%s] Primary volume of %s is not ASYNC though duobreak -mscas is selected.\n", cmd,
                        e.devname);
            bad = true;
        }
        if (bad) return EX_INVSTP;
    }
    // Type 16 addresses the S-VOL and the other types the P-VOL; the exclusion bit follows the
    // same division.
    const bool local = type == PT_SPLIT_SSWS ? lt == VOLTYPE_SVOL : lt == VOLTYPE_PVOL;
    const uint8_t excl = type == PT_SPLIT_SSWS ? PX_EXCL_SVSPLIT : PX_EXCL_SPLIT;
    return local ? send_local(g, i, excl) : send_remote(g, i, excl);
}

// Prepares the local half first, because the choice of path depends on its voltype. The remote
// half is read only when split_both is reached.
int split_entry(grpctx *g, int i)
{
    pairop_rec *op = g->op;
    const int type = op->type;
    if (int rc = px_local_prep(g, i); rc != 0) return rc;
    if (int rc = chk_muno(g, i); rc != 0) return rc;
    if (int rc = chk_lctg(g, i); rc != 0) return rc;
    // Written into the operation record, so it holds for later entries too, and it leads type 13
    // to split_local without reading the remote half.
    if (type == PT_SPLIT_PSUE) op->flags |= PO_LOCAL;
    const pairvol &e = g->pv[i];
    if (type == PT_SPLIT_RB && e.l.voltype == VOLTYPE_SVOL) return split_rb_local(g, i);
    if (type == PT_SWAPSUSP) return split_rs(g, i);
    if ((op->flags & PO_LOCAL) && type != PT_SPLIT_RB) return split_local(g, i);
    return split_both(g, i);
}

// A group request: the one request that carries the operation for the first marked entry.
int send_first_marked(grpctx *g)
{
    const int type = g->op->type;
    // Cleared first, because the same request functions ran during the walk with the flag set and
    // this call has to carry the operation.
    g->planning = 0;
    const int f = g->first_marked;
    if (f < 0 || f >= g->count) return -1;
    const int lt = g->pv[f].l.voltype;
    // Type 6 with a local P-VOL goes local, type 17 with a local S-VOL goes local, and type 16
    // goes remote. Type 23 follows last_side, since its S-VOL may be on either side.
    const bool local = (lt == VOLTYPE_PVOL && type != PT_SPLIT_SSWS && type != PT_SPLIT_RB) ||
        (lt == VOLTYPE_SVOL && type == PT_SWAPSUSP) || (g->last_side == 1 && type == PT_SPLIT_RB);
    return local ? lcmd_susppair(g, f) : rcmd_susppair(g, f);
}

int split_wait(grpctx *g)
{
    switch (g->op->type) {
    case PT_SPLIT_SSWS:
    case PT_SWAPSUSP: return pairop_waitstat5(g, FAM_SSWS);
    case PT_SPLIT_PSUE: return pairop_waitstat(g, FAM_PSUS, FAM_PSUE);
    default: return pairop_waitstat5(g, FAM_PSUS);
    }
}

} // namespace

void px_split_report(grpctx *g, int i)
{
    const pairvol &e = g->pv[i];
    const int lt = e.l.voltype, rt = e.r.voltype;
    // A half with neither attribute has no name to print, so both values are logged in hex and the
    // report ends.
    if ((lt != VOLTYPE_PVOL && lt != VOLTYPE_SVOL) || (rt != VOLTYPE_PVOL && rt != VOLTYPE_SVOL)) {
        qarndg_logf("[%s] Invalid voltype: local:%x remote:%x\n", g->cmdname, lt, rt);
        return;
    }
    qarndg_logf("[%s] %s :", g->cmdname, "pairstatus or voltype is not for duobreak.");
    if (e.l.raw == 0)
        qarndg_lognf("local(voltype:SMPL) ");
    else
        qarndg_lognf("local(voltype:%s,status:%s) ", voltype_name(lt), px_lstatname(g, i));
    // Each branch supplies the newline that ends the message begun above.
    if (e.r.raw == 0)
        qarndg_lognf("remote(voltype:SMPL)\n");
    else
        qarndg_lognf("remote(voltype:%s,status:%s), devname:%s\n", voltype_name(rt), px_rstatname(g, i),
                     e.devname);
}

int pairop_split(const char *cmdname, pairop_rec *op)
{
    px_ctx ctx;
    if (int rc = rdcfg_local(&ctx.g, op, cmdname); rc != 0) return rc;
    grpctx *g = ctx.g;
    const int type = op->type;
    int rc = 0;
    // Stops at the first failing entry. Requests made for earlier entries are not taken back here,
    // and the group sending and the wait are skipped.
    for (int i = 0; i < g->count && rc == 0; ++i) rc = split_entry(g, i);
    if (rc != 0) return rc;

    // Starts from 1, the value with which the function ends in success; only 0 leads to the report
    // at the end.
    g->commit = 1;
    // With PO_BUILDONLY a planned group does not take this path, even if its first entry has a
    // ctqm, and goes to the single request below when something is marked.
    if (g->planning && !(op->flags & PO_BUILDONLY) && px_by_nodes(g)) {
        rc = ctqm_commission(g, false, lcmd_susppair, rcmd_susppair);
        // Types 16 and 17 are forced to 0 so that they finish in ctqm_samedfw after the wait, and
        // types 13 and 23 to 1 so that they are not reported. The plain splits, 5, 6, 7 and 25,
        // keep the value found in the context after the commission.
        if (type == PT_SPLIT_SSWS || type == PT_SWAPSUSP)
            g->commit = 0;
        else if (type == PT_SPLIT_PSUE || type == PT_SPLIT_RB)
            g->commit = 1;
    } else if (g->planning && g->marked) {
        rc = send_first_marked(g);
    }
    if (rc != 0) return rc;

    if ((g->marked || g->has_ctg) && type != PT_SPLIT_RB)
        if ((rc = split_wait(g)) != 0) return rc;

    // The wait has succeeded by now, so a plain split that arrives here did reach its state, yet
    // still returns EX_VOLCUR after the report.
    if (g->commit == 0) {
        if (type == PT_SPLIT_SSWS || type == PT_SWAPSUSP) return ctqm_samedfw(g);
        ctqm_report(g, false);
        return EX_VOLCUR;
    }
    return 0;
}
