// Two further split executors. Type 11 splits every pair volume of the target at once,
// passing over volumes whose P-VOL is already PSUE, with no deferred sending and no wait.
// Type 12 splits running pairs and, as a create command ("duoform -split"), creates SMPL
// volumes directly in the split state (SUSPPAIR as the create); it defers consistency-group
// members and waits for PSUS or COPY.
#include <cstring>

#include "lib/general.h"
#include "lib/exitcode.h"
#include "lib/qarndg.h"
#include "pairop/cmdmsg.h"
#include "pairop/pairexec.h"
#include "pairop/pairreq.h"
#include "pairop/pairstat.h"
#include "pairop/volchk.h"
#include "lib/wire/text.h"

namespace {


// Runs two executors whose walks have the same shape: side_prep readies the local half, PO_LOCAL
// settles the entry on that half alone, and otherwise the remote half is readied and cross-checked
// before a side is chosen. Either walk stops at the first entry that fails. Type 11 ends with its
// walk. In type 12 the walk leaves results behind: plan12 may latch planning, which leads to
// createsplit_deferred, and create_split may report a remote create, which leads to the status
// wait even if nothing is marked.
bool pvol_half(int vt, int st) { return vt == VOLTYPE_PVOL && st != FAM_SMPL; }

int not_for_duobreak(grpctx *g, int i)
{
    qarndg_logf("[%s] local status of %s is not for duobreak.\n", g->cmdname, g->pv[i].devname);
    return EX_INVSTP;
}

// The preparation of one half for both executors: the checks come before the permission test.
int side_prep(grpctx *g, int i, int side)
{
    const bool local = side == SIDE_LOCAL;
    if (int rc = local ? px_local_read(g, i) : px_remote_read(g, i); rc != 0) return rc;
    if (int rc = local ? chk_muno(g, i) : chk_rmuno(g, i); rc != 0) return rc;
    if (int rc = local ? chk_lctg(g, i) : chk_rctg(g, i); rc != 0) return rc;
    // An entry that fails both a check and the permission test therefore returns the code of the
    // check, whereas px_local_prep tests the permission as soon as the volume is read.
    return local ? px_local_perm(g, i) : px_remote_perm(g, i);
}

// ---- type 11 -------------------------------------------------------------------------------

int split11_entry(grpctx *g, int i)
{
    const pairop_rec *op = g->op;
    const char *cmd = g->cmdname;
    if (int rc = side_prep(g, i, SIDE_LOCAL); rc != 0) return rc;
    if (op->flags & PO_LOCAL) {
        if (int rc = px_split_refusals(g, i, SIDE_LOCAL); rc != 0) return rc;
        switch (g->pv[i].l.stat) {
        case FAM_COPY:
        case FAM_PAIR:
        // A volume already in PSUS is sent the request again here; only PSUE is passed over.
        case FAM_PSUS: return lcmd_susppair(g, i);
        case FAM_PSUE: return 0;
        default: return not_for_duobreak(g, i);
        }
    }
    if (int rc = side_prep(g, i, SIDE_REMOTE); rc != 0) return rc;
    if (int rc = px_cross_check(g, i); rc != 0) return rc;
    const pairvol &e = g->pv[i];
    if ((e.l.migr & 0x20) || (e.r.migr & 0x20)) {
        qarndg_logf(
            "[%s] duobreak (except for duobreak -S) is not allowed in VolumeMigration(Gliding Copy).\n", cmd);
        return EX_UNWOPT;
    }
    const int L = e.l.stat, R = e.r.stat, lt = e.l.voltype, rt = e.r.voltype;
    // Comes before the simplex tests, so a P-VOL in PSUE whose other half is SMPL is passed over
    // with 0 and not reported as an error.
    if ((pvol_half(lt, L) && L == FAM_PSUE) || (pvol_half(rt, R) && R == FAM_PSUE)) return 0;
    if (L == FAM_SMPL) {
        qarndg_logf("[%s] local voltype is SIMPLEX: devname %s\n", cmd, e.devname);
        return EX_INVSTP;
    }
    if (R == FAM_SMPL) {
        qarndg_logf("[%s] remote voltype is SIMPLEX: devname %s\n", cmd, e.devname);
        return EX_INVSTP;
    }
    auto runs = [](int st) { return st == FAM_COPY || st == FAM_PAIR || st == FAM_PSUS; };
    // With different attributes at most one half is the P-VOL, so the two sends below cannot
    // compete. A PSUE or PDUB on the S-VOL half blocks the split even when the P-VOL is in PAIR.
    if (lt != rt && L != FAM_PSUE && L != FAM_PDUB && R != FAM_PSUE && R != FAM_PDUB) {
        if (lt == VOLTYPE_PVOL && runs(L)) return lcmd_susppair(g, i);
        if (rt == VOLTYPE_PVOL && runs(R)) return rcmd_susppair(g, i);
    }
    px_split_report(g, i);
    return EX_INVSTP;
}

// ---- type 12 -------------------------------------------------------------------------------

// The type-12 planning rule: only in-system copy entries of a consistency group plan.
void plan12(grpctx *g, int i, int side)
{
    // Differs from px_plan, which skips entries with the low xalf bit and also accepts mode bit
    // 0x01. px_local_read derives that bit from the operation's MU#: 5 sets it and stays 5, while
    // 70 clears it and becomes MU# 6, so such an entry does not plan here.
    const pairvol &e = g->pv[i];
    const bool local = side == SIDE_LOCAL;
    if (!g->planning && ((local ? e.l.mode : e.r.mode) & 0x80) && (e.xalf & 1) &&
        !((local ? e.l.exclflags : e.r.exclflags) & PX_EXCL_SPLIT))
        g->planning = 1;
}

// Plans before the request so that the request sees the flag. Only a local send sets last_side,
// which px_by_nodes reads later.
int send12(grpctx *g, int i, int side)
{
    plan12(g, i, side);
    if (side == SIDE_REMOTE) return rcmd_susppair(g, i);
    g->last_side = 1;
    return lcmd_susppair(g, i);
}

// Applies only when either half is a snapshot volume; other creates pass without a pool query.
int pool_check(grpctx *g, int i)
{
    const pairvol &e = g->pv[i];
    if (!px_snapshot_vol(e.l.ldev) && !px_snapshot_vol(e.r.ldev)) return 0;
    pairvol scratch;
    // The query gets a zeroed entry of its own, so the group's entry stays untouched and a
    // threshold that is not filled in reads as 0.
    memset(&scratch, 0, sizeof scratch);
    scratch.sel_serial = -1;
    if (int rc = lcmd_getpoolinfo(&scratch, g->op->poolid, e.l.unit, g->cmdname); rc < 0) return rc;
    const uint8_t hwm = scratch.l.poolinfo[POOL_HWM], usage = scratch.l.poolinfo[POOL_USAGE];
    // A threshold of 0 means no limit. With a threshold of 80, a usage of 80 passes and 81 is
    // refused.
    if (hwm != 0 && usage > hwm) {
        qarndg_logf("[%s] CWX POOL is not enough to execute duoform -pid.: Used:%d%% > HWM:%d%%\n",
                    g->cmdname, usage, hwm);
        return EX_ENOPOL;
    }
    return 0;
}

// The create in split state of a volume that no P-VOL pairs yet. remote_sent is
// set when the create went to the remote side, whose new pair is then waited for.
int create_split(grpctx *g, int i, bool &remote_sent)
{
    pairop_rec *op = g->op;
    const pairvol &e = g->pv[i];
    const char *cmd = g->cmdname;
    const bool create = (op->flags & PO_CREATE) != 0;
    // Only the half that pside picks, 1 for local and 2 for remote, has to be SMPL, since it
    // becomes the P-VOL and receives the create. A split command without PO_CREATE ends here with
    // the report.
    if (!create || !((e.l.stat == FAM_SMPL && op->pside == 1) || (e.r.stat == FAM_SMPL && op->pside == 2))) {
        px_split_report(g, i);
        return EX_INVSTP;
    }
    if (int rc = pool_check(g, i); rc != 0) return rc;
    if (int rc = chk_volsize(g, i); rc != 0) return rc;
    // Set in the shared operation record, so it stays on for the entries that follow.
    op->flags |= PO_PACE;
    const bool xalf = op->mode == 1;
    if (op->pside == 1) {
        // In mode 1 the S-VOL must use MU# 0 and the P-VOL may use another; in the other modes
        // both must be equal. Local 2 with remote 0 passes in mode 1 only, and 2 with 2 passes in
        // the others only.
        if (xalf ? e.r.muno != 0 : e.l.muno != e.r.muno) {
            qarndg_logf(
                "[%s] : MU#s must be a pair of valid values in the mode.(devname:%s,P-MU#:%d,S-MU#:%d)\n",
                cmd, e.devname, e.l.muno, e.r.muno);
            return EX_INVMUN;
        }
        return lcmd_susppair(g, i);
    }
    // The same rule with the sides exchanged: the local half is now the S-VOL.
    if (xalf ? e.l.muno != 0 : e.l.muno != e.r.muno) {
        qarndg_logf("[%s] : MU#s must be a pair of vaild values in the mode.(devname:%s,P-MU#:%d,S-MU#:%d)\n",
                    cmd, e.devname, e.r.muno, e.l.muno);
        return EX_INVMUN;
    }
    // A local create leaves this unset, so by itself it does not cause the final wait.
    remote_sent = true;
    return rcmd_susppair(g, i);
}

int createsplit_entry(grpctx *g, int i, bool &remote_sent)
{
    pairop_rec *op = g->op;
    const char *cmd = g->cmdname;
    if (int rc = side_prep(g, i, SIDE_LOCAL); rc != 0) return rc;
    if (op->flags & PO_LOCAL) {
        // Refuses simplex volumes, so a create is not possible on the local-only path.
        if (int rc = px_split_refusals(g, i, SIDE_LOCAL); rc != 0) return rc;
        switch (g->pv[i].l.stat) {
        case FAM_COPY:
        case FAM_PAIR: return send12(g, i, SIDE_LOCAL);
        case FAM_PSUS:
        case FAM_PSUE: return 0;
        default: return not_for_duobreak(g, i);
        }
    }
    if (int rc = side_prep(g, i, SIDE_REMOTE); rc != 0) return rc;
    // Must run before create_split reads pside. The call empties the name once it is resolved, so
    // it acts for one entry only; a second pass over a name that matches the remote group would
    // turn pside from 2 back to 1.
    if ((op->flags & PO_CREATE) && op->ldevgrp[0] != '\0')
        if (int rc = px_ldevgrp_designation(g); rc != 0) return rc;
    if (int rc = px_cross_check(g, i); rc != 0) return rc;
    const pairvol &e = g->pv[i];
    if ((e.l.migr & 0x20) || (e.r.migr & 0x20)) {
        qarndg_logf("[%s] duobreak (except for duobreak -S) and duoform -split are not allowed in "
                    "VolumeMigration(Gliding Copy).\n",
                    cmd);
        return EX_UNWOPT;
    }
    const int L = e.l.stat, R = e.r.stat, lt = e.l.voltype, rt = e.r.voltype;
    auto split = [](int st) { return st == FAM_PSUS || st == FAM_PSUE; };
    const bool lsplit = pvol_half(lt, L) && split(L), rsplit = pvol_half(rt, R) && split(R);
    if (lsplit || rsplit) {
        // A split command accepts a split P-VOL whatever its partner shows. A create command
        // accepts it only when the partner is not SMPL, because a P-VOL without its partner is not
        // the pair that was asked for.
        if (op->flags & PO_CREATE) {
            if (lsplit && R == FAM_SMPL) {
                qarndg_logf("[%s] : devname(%s) is PSUS-SMPL, and not for duoform -split.\n", cmd, e.devname);
                return EX_INVSTP;
            }
            if (rsplit && L == FAM_SMPL) {
                qarndg_logf("[%s] : devname(%s) is SMPL-PSUS, and not for duoform -split.\n", cmd, e.devname);
                return EX_INVSTP;
            }
        }
        return 0;
    }
    // A P-VOL in PSUE has already returned above, so a PSUE seen here belongs to a half that is
    // not the P-VOL.
    if (L == FAM_PSUE || L == FAM_PDUB || R == FAM_PSUE || R == FAM_PDUB) {
        px_split_report(g, i);
        return EX_INVSTP;
    }
    auto runs = [](int st) { return st == FAM_COPY || st == FAM_PAIR; };
    const bool lrun = pvol_half(lt, L) && runs(L), rrun = pvol_half(rt, R) && runs(R);
    // A running pair is split even under a create command; only entries without a running P-VOL go
    // on to create_split.
    if (lrun || rrun) {
        if (lt == rt) {
            if ((lt != VOLTYPE_PVOL && lt != VOLTYPE_SVOL) || (rt != VOLTYPE_PVOL && rt != VOLTYPE_SVOL))
                qarndg_logf("Invalid voltype: local:%x remote:%x\n", lt, rt);
            else
                qarndg_logf("[%s] %s has same voltype(%s) between local and remote.\n", cmd, e.devname,
                            voltype_name(lt));
            return EX_INVSTP;
        }
        // The attributes differ at this point, so just one half can be the running P-VOL.
        return send12(g, i, lrun ? SIDE_LOCAL : SIDE_REMOTE);
    }
    return create_split(g, i, remote_sent);
}

// The deferred requests of a consistency group, sent once the walk has marked its entries.
int createsplit_deferred(grpctx *g)
{
    // Cleared before sending, as the same request functions were called with it set during the
    // walk.
    g->planning = 0;
    // When the first entry's half on the last side has a ctqm, one request goes out for each
    // marked node, the local list before the remote one. Otherwise a single request for the first
    // marked entry serves the group.
    if (px_by_nodes(g)) return px_send_nodes(g, lcmd_susppair, rcmd_susppair);
    if (!g->marked) return 0;
    const int f = g->first_marked;
    if (f < 0 || f >= g->count) return -1;
    return g->pv[f].l.voltype != VOLTYPE_PVOL ? rcmd_susppair(g, f) : lcmd_susppair(g, f);
}

} // namespace

int pairop_split11(const char *cmdname, pairop_rec *op)
{
    px_ctx ctx;
    if (int rc = rdcfg_local(&ctx.g, op, cmdname); rc != 0) return rc;
    grpctx *g = ctx.g;
    int rc = 0;
    // The first failure ends the walk and is returned; requests already sent for earlier entries
    // stand.
    for (int i = 0; i < g->count && rc == 0; ++i) rc = split11_entry(g, i);
    return rc;
}

int pairop_createsplit(const char *cmdname, pairop_rec *op)
{
    px_ctx ctx;
    if (int rc = rdcfg_local(&ctx.g, op, cmdname); rc != 0) return rc;
    grpctx *g = ctx.g;
    int rc = 0;
    bool remote_created = false;
    for (int i = 0; i < g->count && rc == 0; ++i) rc = createsplit_entry(g, i, remote_created);
    if (rc == 0 && g->planning) rc = createsplit_deferred(g);
    // Either PSUS or COPY satisfies the wait. It is skipped after a failure, and when nothing is
    // marked, no group is present and no create went to the remote side.
    if (rc == 0 && (g->marked || g->has_ctg || remote_created)) rc = pairop_waitstat(g, FAM_PSUS, FAM_COPY);
    return rc;
}
