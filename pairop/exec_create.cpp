// Create and resync steps (types 1, 2, 24 create; 3 resync; 14 swap resync by the remote
// S-VOL; 15 swap resync of the local S-VOL): for every pair volume of the target decide from
// both halves whether there is anything to do, refuse what the operation does not fit, get
// the consistency-group id where one is needed and send one CREATEPAIR to the side that
// holds, or is to hold, the P-VOL. Members of a Q-marker consistency group are marked during
// the walk and sent together after it. The steps do not wait for the new pair state.
#include <cstring>

#include "lib/auth.h"
#include "lib/exitcode.h"
#include "lib/general.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/wire/text.h"
#include "osd/byteorder.h"
#include "pairop/cmdmsg.h"
#include "pairop/pairexec.h"
#include "pairop/pairreq.h"
#include "pairop/pairstat.h"
#include "pairop/volchk.h"

namespace {


// Reads the local configuration into a grpctx, walks its entries until one fails, and afterwards
// sends what the walk left for a common request. An entry that passes the local checks goes to one
// of three branches: swap resync of the local volume, local-only resync, or the comparison of both
// halves. The entries share state through the grpctx (group ids, planning, marks, last_side), so
// the result for one can depend on those before it. A failure stops the walk, and nothing here
// takes back requests already sent for earlier entries.
bool is_create(int type) { return type == PT_CREATE_CM1 || type == PT_CREATE || type == PT_CREATE24; }
bool is_resync(int type)
{
    return type == PT_RESYNC || type == PT_SWAPRESYNC_REMOTE || type == PT_SWAPRESYNC;
}

// True only for the P-VOL half. An S-VOL in PAIR gives false, so a caller that wants to know
// whether a pair runs has to ask about both halves, as branch_both does.
bool active_pvol(int voltype, int stat)
{
    return voltype == VOLTYPE_PVOL && (stat == FAM_COPY || stat == FAM_PAIR);
}
// SSWS is left out on purpose of the test: resync_new accepts it separately, and only for a remote
// S-VOL.
bool suspended_pvol(int voltype, int stat)
{
    return voltype == VOLTYPE_PVOL && (stat == FAM_PSUS || stat == FAM_PSUE || stat == FAM_PDUB);
}

// ---- the group read ---------------------------------------------------------------------

// The first entry past SMPL decides the group's CTGID. `strict`: an entry without
// consistency-group bits fails (-20) instead of being passed over.
int find_group_ctgid(grpctx *g, bool strict, int32_t *found)
{
    // If no entry supplies an id, *found keeps the value the caller put there, so the caller's
    // start value is the answer for a group that is all SMPL.
    for (int i = 0; i < g->count; ++i) {
        if (int rc = px_local_read(g, i); rc != 0) return rc;
        const pairvol &e = g->pv[i];
        // SMPL entries are passed over in strict mode too; strictness concerns paired entries
        // only.
        if (e.l.stat == FAM_SMPL) continue;
        if (e.l.mode & 0x81) {
            *found = e.l.ctgid;
            return 0;
        }
        // Example: for SMPL, then PAIR without the 0x81 bits, then PAIR with ctgid 5, the lenient
        // search returns 5, while the strict one stops at the second entry with EX_ENQVOL.
        if (!strict) continue;
        qarndg_logf("[%s] : devname(%s) does not have CTGID.\n", g->cmdname, e.devname);
        return EX_ENQVOL;
    }
    return 0;
}

// Reads the whole group to find its CTGID, then (for a one-volume target) the target again.
// `syncresync`: the SYNC-CTG resync form, whose id becomes the group's id for the check of
// a designated id rather than the operation's id.
int read_with_group_ctgid(px_ctx &ctx, const char *cmdname, pairop_rec *op, int32_t saved, bool syncresync)
{
    // The target is widened so that the search also sees members the caller did not select; their
    // id binds the selected volume as well.
    op->target = PO_TGT_GROUP;
    grpctx *g = nullptr;
    if (int rc = rdcfg_local(&g, op, cmdname); rc != 0) return rc;
    ctx.reset(g);
    // -1 stands for no id found. The other form starts from the id that rdcfg_local left in the
    // context.
    int32_t found = syncresync ? -1 : g->l_ctgid;
    if (int rc = find_group_ctgid(g, !syncresync, &found); rc != 0) return rc;
    // The caller's target must be back before the second read, or the walk in pairop_create would
    // work on the whole group instead of the selected volume.
    op->target = saved;
    if (saved != PO_TGT_GROUP) {
        ctx.reset();
        if (int rc = rdcfg_local(&g, op, cmdname); rc != 0) return rc;
        ctx.reset(g);
    }
    // The id is stored only now because the second read may have replaced the context; `found`
    // carries it across.
    if (syncresync)
        ctx->grp_lctgid = ctx->grp_rctgid = found;
    else
        ctx->l_ctgid = ctx->r_ctgid = found;
    return 0;
}

int create_read(px_ctx &ctx, const char *cmdname, pairop_rec *op)
{
    const int32_t saved = op->target;
    // create_new uses the same condition to take the id from the bitmap, so the two have to change
    // together.
    const bool ctg = (op->mode == 0 && op->fence == FENCE_ASYNC) || (op->flags & PO_SYNCCTG);
    if (op->type != PT_RESYNC && ctg) return read_with_group_ctgid(ctx, cmdname, op, saved, false);
    // A resync that already targets the whole group takes the plain read below, and grp_lctgid and
    // grp_rctgid are then not set here.
    if (op->type == PT_RESYNC && (op->flags & PO_SYNCCTG) && saved != PO_TGT_GROUP)
        return read_with_group_ctgid(ctx, cmdname, op, saved, true);
    grpctx *g = nullptr;
    if (int rc = rdcfg_local(&g, op, cmdname); rc != 0) return rc;
    ctx.reset(g);
    return 0;
}

// ---- requests with their planning rule -----------------------------------------------------

int send_local(grpctx *g, int i, uint8_t excl)
{
    // The entry and its side are handed to the planning rule before the request function runs.
    // last_side holds 1 for local and 0 for remote.
    px_plan(g, i, SIDE_LOCAL, excl);
    g->last_side = 1;
    return lcmd_createpair(g, i);
}

int send_remote(grpctx *g, int i, uint8_t excl)
{
    px_plan(g, i, SIDE_REMOTE, excl);
    g->last_side = 0;
    return rcmd_createpair(g, i);
}

// ---- branch A: swap resync of the local S-VOL (type 15) ------------------------------------

int branch_swaps(grpctx *g, int i)
{
    const pairvol &e = g->pv[i];
    if (e.l.stat == FAM_SMPL) {
        qarndg_logf("[%s] local volume of %s is SIMPLEX though -swaps is selected.\n", g->cmdname, e.devname);
        return EX_INVVOL;
    }
    // A local P-VOL already has the role the swap would give it, so it counts as done whatever its
    // status, SMPL excepted.
    if (e.l.voltype == VOLTYPE_PVOL) return 0;
    if (e.l.stat == FAM_COPY || e.l.stat == FAM_PAIR) return 0;
    // SSWS is the one status that leads to a request; a local S-VOL in PSUS, for instance, ends in
    // EX_INVSTP below.
    if (e.l.stat == FAM_SSWS) return send_local(g, i, PX_EXCL_SWAP);
    qarndg_logf("[%s] local status of %s is not for 'resync -swaps'(%d:%d).\n", g->cmdname, e.devname,
                e.l.raw, e.l.stat);
    return EX_INVSTP;
}

// ---- branch B: local resync ----------------------------------------------------------------

int branch_local(grpctx *g, int i)
{
    const pairvol &e = g->pv[i];
    const char *cmd = g->cmdname;
    // Types 14 and 15 do not come here, because create_entry routes them elsewhere; this refuses a
    // create that carries PO_LOCAL.
    if (g->op->type != PT_RESYNC) {
        qarndg_logf("[%s] duoform -l is not allowed.\n", cmd);
        return EX_UNWOPT;
    }
    // Same rule as in migration_rules, but on the local half alone, since this branch does not
    // read the remote one.
    if (e.l.migr & 0x20) {
        qarndg_logf("[%s] duomend is not allowed in VolumeMigration(Gliding Copy).\n", cmd);
        return EX_UNWCMD;
    }
    auto svol = [&] {
        qarndg_logf("[%s] local volume of %s is SVOL though local resync is selected.\n", cmd, e.devname);
        return EX_INVVOL;
    };
    switch (e.l.stat) {
    case FAM_SMPL:
        qarndg_logf("[%s] local volume of %s is SIMPLEX though local resync is selected.\n", cmd, e.devname);
        return EX_INVVOL;
    case FAM_COPY:
    // A P-VOL that is copying or paired needs no resync, so this succeeds without a request.
    case FAM_PAIR: return e.l.voltype == VOLTYPE_PVOL ? 0 : svol();
    case FAM_PSUS:
    case FAM_PSUE:
    case FAM_PDUB:
        if (e.l.voltype != VOLTYPE_PVOL) return svol();
        if (int rc = checkctgid_fg(g, i); rc != 0) return rc;
        return send_local(g, i, PX_EXCL_RESYNC);
    default:
        // The volume type is judged before the status, so an S-VOL in SSWS is reported as
        // EX_INVVOL and not as EX_INVSTP.
        if (e.l.voltype != VOLTYPE_PVOL) return svol();
        qarndg_logf("[%s] local status of %s is not for resync.\n", cmd, e.devname);
        return EX_INVSTP;
    }
}

// ---- branch C: both sides ------------------------------------------------------------------

int migration_rules(grpctx *g, int i)
{
    const pairop_rec *op = g->op;
    const pairvol &e = g->pv[i];
    const char *cmd = g->cmdname;
    if (op->type == PT_RESYNC || op->type == PT_SWAPRESYNC_REMOTE) {
        if ((e.l.migr & 0x20) || (e.r.migr & 0x20)) {
            qarndg_logf("[%s] duomend is not allowed in VolumeMigration(Gliding Copy).\n", cmd);
            return EX_UNWCMD;
        }
        return 0;
    }
    if (!is_create(op->type)) return 0;
    if (op->mopt == 3) {
        // Each half must be SMPL or carry bit 0x20. Example: local PAIR with migr 0x20 and remote
        // SMPL passes; local PAIR with migr 0 is refused.
        if ((e.l.stat != FAM_SMPL && !(e.l.migr & 0x20)) || (e.r.stat != FAM_SMPL && !(e.r.migr & 0x20))) {
            qarndg_logf("[%s] duoform -m kd is not allowed because XALF/CWX volume(%s) exists.\n", cmd,
                        e.devname);
            return EX_UNWOPT;
        }
        return 0;
    }
    // The reverse rule for the other creates: one half with the bit is enough to refuse, and the
    // status is not consulted.
    if ((e.l.migr & 0x20) || (e.r.migr & 0x20)) {
        qarndg_logf("[%s] duoform without -m kd is not allowed because VolumeMigration(Glide Control) "
                    "volume(%s) exists.\n",
                    cmd, e.devname);
        return EX_UNWOPT;
    }
    return 0;
}

int snapshot_pool_check(grpctx *g, int i)
{
    const pairop_rec *op = g->op;
    const pairvol &e = g->pv[i];
    const bool ls = px_snapshot_vol(e.l.ldev), rs = px_snapshot_vol(e.r.ldev);
    if (op->mode != 1 || (!ls && !rs)) return 0;
    // pside 1 makes the local volume the P-VOL and 2 the remote one, so a snapshot volume on that
    // side would become the primary, which is refused.
    if ((ls && op->pside == 1) || (rs && op->pside == 2)) {
        qarndg_logf("[%s] the SMPL volume designated for primary should be used for S-VOL for CWX.\n",
                    g->cmdname);
        return EX_INVARG;
    }
    // The pool query and the LDEV lookup write their answers into this temporary entry, so the
    // group's own entry stays unchanged.
    pairvol scratch;
    memset(&scratch, 0, sizeof scratch);
    scratch.sel_serial = -1;
    // Only a negative result is a failure; positive values go on.
    if (int rc = lcmd_getpoolinfo(&scratch, op->poolid, e.l.unit, g->cmdname); rc < 0) return rc;
    const uint8_t *info = scratch.l.poolinfo;

    if (uint32_t(dbg_mgrinfo) & 0x80000000u) {
        const auth_unit *row = nullptr;
        if (int rc = pairop_auth_row(op, e.l.unit, &row); rc != 0) return rc;
        // The permission check needs a row with a serial and unitkind 0, and a nonzero volume
        // count in the pool. It looks up the resource group of one pool volume and tests that
        // against the row.
        if (row && row->serial != 0 && get_be16(info + POOL_NVOL) != 0 && row->unitkind == 0) {
            scratch.sel_serial = SEL_SERIAL;
            if (int rc = lcmd_ldev_map_dev(&scratch, get_be16(info + POOL_VOLLDEV), e.l.unit, g->cmdname);
                rc < 0)
                return rc;
            if (pairop_rsg_check(row, scratch.map_rsgid) != 0) return EX_EGPERM;
        }
    }
    if (info[POOL_KIND] == 1 && (info[POOL_B36] == 0 || info[POOL_B198] == 0)) {
        qarndg_logf("[%s] Cannot execute duoform command for ZPS because a desinated DPPOOL(PID=%d) "
                    "doesn't support it.\n",
                    g->cmdname, op->poolid);
        return EX_INVARG;
    }
    // A threshold of 0 switches this check off, and reaching the threshold is still allowed: with
    // 80 as the limit, usage 80 passes and 81 fails.
    if (info[POOL_HWM] != 0 && info[POOL_USAGE] > info[POOL_HWM]) {
        qarndg_logf("[%s] Cannot execute duoform command for CWX because the POOL(PID=%d) is not enough.: "
                    "Used:%d%% > HWM:%d%%\n",
                    g->cmdname, op->poolid, info[POOL_USAGE], info[POOL_HWM]);
        return EX_ENOPOL;
    }
    return 0;
}

// C-new for a create: both halves SMPL; the pool; then the request to the P-VOL side.
int create_new(grpctx *g, int i)
{
    const pairop_rec *op = g->op;
    pairvol &e = g->pv[i];
    const char *cmd = g->cmdname;
    // Suspended pairs also arrive here, since branch_both counts only COPY and PAIR as running; a
    // create on a P-VOL in PSUS is therefore refused.
    if (e.l.stat != FAM_SMPL || e.r.stat != FAM_SMPL) {
        qarndg_logf("[%s] Pairstatus must be SIMPLEX.: local %s, remote %s, devname %s\n", cmd,
                    px_lstatname(g, i), px_rstatname(g, i), e.devname);
        return EX_INVSTP;
    }
    if (int rc = snapshot_pool_check(g, i); rc != 0) return rc;

    // Any pside other than 1 makes the remote volume the P-VOL in all the choices below.
    const bool local_p = op->pside == 1;
    const bool xalf = op->mode == 1;
    const int pmu = local_p ? e.l.muno : e.r.muno;
    const int smu = local_p ? e.r.muno : e.l.muno;
    // In mode 1 the S-VOL must have MU# 0 while that of the P-VOL is free here; otherwise both
    // must be equal. P-MU# 2 with S-MU# 0 passes in mode 1 and fails in the other modes.
    if (xalf ? smu != 0 : pmu != smu) {
        qarndg_logf("[%s] : MU#s must be a pair of valid values in the mode.(devname:%s,P-MU#:%d,S-MU#:%d)\n",
                    cmd, e.devname, pmu, smu);
        return EX_INVMUN;
    }
    // The flag is tested on the half that is to become the S-VOL, which is the one opposite the
    // P-VOL.
    if ((local_p ? e.r.protflags : e.l.protflags) & 0x08) {
        qarndg_logf(local_p ? "[%s] remote volume of devname(%s) has a S-VOL disable flag.\n"
                            : "[%s] local volume of devname(%s) has a S-VOL disable flag.\n",
                    cmd, e.devname);
        return EX_ESVOLD;
    }
    // Creates do not go through px_plan, so planning is switched on here, from the P-VOL half. It
    // has to be set before the request below and stays on for later entries until create_deferred
    // clears it.
    if (local_p ? e.l.ctqm : e.r.ctqm) g->planning = 1;
    const bool bitmap = (op->mode == 0 && op->fence == FENCE_ASYNC) || (op->flags & PO_SYNCCTG);
    int rc = bitmap ? getctgid_from_bitmap(g, i, local_p ? 0 : 1)
                    : (local_p ? lcmd_getctgid(g, i) : rcmd_getctgid(g, i));
    if (rc != 0) return rc;
    return local_p ? lcmd_createpair(g, i) : rcmd_createpair(g, i);
}

// C-new for a resync (3) or swap resync by the remote S-VOL (14).
int resync_new(grpctx *g, int i)
{
    const int type = g->op->type;
    const pairvol &e = g->pv[i];
    const char *cmd = g->cmdname;
    const int L = e.l.stat, R = e.r.stat, lt = e.l.voltype, rt = e.r.voltype;
    const bool smpl = L == FAM_SMPL || R == FAM_SMPL;
    auto simplex = [&] {
        qarndg_logf("[%s] %s has a SIMPLEX volume, not for resync.\n", cmd, e.devname);
        return EX_INVSTP;
    };
    // A resync accepts a suspended P-VOL on either side. A type 14 swap looks at the remote half
    // only, which must be a suspended P-VOL or an S-VOL in SSWS.
    const bool can = type == PT_RESYNC ? (suspended_pvol(lt, L) || suspended_pvol(rt, R))
                                       : (suspended_pvol(rt, R) || (rt == VOLTYPE_SVOL && R == FAM_SSWS));
    if (!can) {
        if (smpl) return simplex();
        qarndg_logf(type == PT_SWAPRESYNC_REMOTE
                        ? "[%s] S-VOL status is not for swapresync: local %s, remote %s, devname %s\n"
                        : "[%s] P-VOL status is not for resync: local %s, remote %s, devname %s\n",
                    cmd, px_lstatname(g, i), px_rstatname(g, i), e.devname);
        return EX_INVSTP;
    }
    if (lt == rt) {
        if (smpl) return simplex();
        if ((lt != VOLTYPE_PVOL && lt != VOLTYPE_SVOL) || (rt != VOLTYPE_PVOL && rt != VOLTYPE_SVOL))
            qarndg_logf("Invalid voltype: local:%x remote:%x\n", lt, rt);
        else
            qarndg_logf("[%s] %s has same voltype(%s) between local and remote.\n", cmd, e.devname,
                        voltype_name(lt));
        return EX_INVSTP;
    }
    // The types differ from here on, so with a local P-VOL the suspended P-VOL found above can
    // only be the local half.
    if (type == PT_RESYNC && lt == VOLTYPE_PVOL) {
        if (int rc = checkctgid_fg(g, i); rc != 0) return rc;
        return send_local(g, i, PX_EXCL_RESYNC);
    }
    // The remote volume is already the P-VOL, so there is nothing left to swap.
    if (type == PT_SWAPRESYNC_REMOTE && suspended_pvol(rt, R)) return 0;
    if (int rc = checkctgid_fg(g, i); rc != 0) return rc;
    // What remains is a resync whose P-VOL is remote, or a swap whose remote S-VOL is in SSWS.
    return send_remote(g, i, type == PT_RESYNC ? PX_EXCL_RESYNC : PX_EXCL_SWAP);
}

// C-run: the pair already runs; only checks, nothing is sent.
int create_run(grpctx *g, int i)
{
    const pairop_rec *op = g->op;
    const pairvol &e = g->pv[i];
    const char *cmd = g->cmdname;
    const int L = e.l.stat, R = e.r.stat, lt = e.l.voltype, rt = e.r.voltype;
    if (is_create(op->type) && op->mode == 0) {
        // With jnlpair set on both halves, a running P-VOL must carry migr bit 0x10; otherwise it
        // must not. This keeps the two kinds of pair from mixing in one group.
        if (e.l.jnlpair && e.r.jnlpair) {
            const bool lq = lt == VOLTYPE_PVOL && L != FAM_SMPL && !(e.l.migr & 0x10);
            const bool rq = rt == VOLTYPE_PVOL && R != FAM_SMPL && !(e.r.migr & 0x10);
            if (lq || rq) {
                qarndg_logf(
                    "[%s] JV duoform is not allowed because QARNAsync volume(%s) exists in the group.\n", cmd,
                    e.devname);
                return EX_ENQVOL;
            }
        } else if ((lt == VOLTYPE_PVOL && (e.l.migr & 0x10)) || (rt == VOLTYPE_PVOL && (e.r.migr & 0x10))) {
            qarndg_logf(
                "[%s] duoform for QARNAsync is not allowed because JV volume(%s) exists in the group.\n", cmd,
                e.devname);
            return EX_ENQVOL;
        }
    }
    // For a create, running pairs must agree on the group id. Example: with l_ctgid at -1, a local
    // P-VOL with ctgid 5 sets it to 5, and a later local P-VOL with 7 is refused with EX_EXTCTG.
    if (op->type != PT_RESYNC && op->type != PT_SWAPRESYNC_REMOTE) {
        if (g->l_ctgid == -1) {
            if (lt == VOLTYPE_PVOL)
                g->l_ctgid = e.l.ctgid;
            else
                g->r_ctgid = e.r.ctgid;
        } else if (lt == VOLTYPE_PVOL ? e.l.ctgid != g->l_ctgid : e.r.ctgid != g->r_ctgid) {
            qarndg_logf("[%s] : CTGID of devname(%s) is different from other volume(s).\n", cmd, e.devname);
            return EX_EXTCTG;
        }
    }
    // With PO_CREATE set, a running P-VOL opposite a SMPL volume is only half a pair and is
    // refused; without the flag it passes as running.
    if (op->flags & PO_CREATE) {
        if (active_pvol(lt, L) && R == FAM_SMPL) {
            qarndg_logf("[%s] : devname(%s) is PAIR-SMPL or COPY-SMPL, and not for duoform.\n", cmd,
                        e.devname);
            return EX_INVSTP;
        }
        if (active_pvol(rt, R) && L == FAM_SMPL) {
            qarndg_logf("[%s] : devname(%s) is SMPL-PAIR or SMPL-COPY, and not for duoform.\n", cmd,
                        e.devname);
            return EX_INVSTP;
        }
    }
    return 0;
}

int branch_both(grpctx *g, int i)
{
    pairop_rec *op = g->op;
    // Must come first: the checks and decisions below use the remote half of the entry.
    if (int rc = px_remote_prep(g, i); rc != 0) return rc;
    if (is_create(op->type) && op->ldevgrp[0] != '\0')
        if (int rc = px_ldevgrp_designation(g); rc != 0) return rc;
    if (int rc = chk_muno_create(g, i); rc != 0) return rc;
    if (int rc = chk_rmuno_create(g, i); rc != 0) return rc;
    if (int rc = px_cross_check(g, i); rc != 0) return rc;
    if (!is_resync(op->type)) {
        if (int rc = chk_voltype(g, i); rc != 0) return rc;
        if (int rc = chk_volsize(g, i); rc != 0) return rc;
    }
    if (int rc = migration_rules(g, i); rc != 0) return rc;

    const pairvol &e = g->pv[i];
    // For type 14 a running local P-VOL does not count, because the remote volume is the one to
    // become P-VOL. Local PAIR with a remote S-VOL thus goes on to resync_new, which accepts that
    // S-VOL only in SSWS.
    const bool runs = op->type == PT_SWAPRESYNC_REMOTE
        ? active_pvol(e.r.voltype, e.r.stat)
        : active_pvol(e.l.voltype, e.l.stat) || active_pvol(e.r.voltype, e.r.stat);
    if (runs) return create_run(g, i);
    if (op->type == PT_RESYNC || op->type == PT_SWAPRESYNC_REMOTE) return resync_new(g, i);
    if (is_create(op->type)) return create_new(g, i);
    return 0;
}

// ---- the walk ---------------------------------------------------------------------------

int create_entry(grpctx *g, int i)
{
    const pairop_rec *op = g->op;
    if (int rc = px_local_prep(g, i); rc != 0) return rc;
    if (!is_resync(op->type)) {
        if (int rc = chk_voltype(g, i); rc != 0) return rc;
        if (int rc = chk_fence(g, i); rc != 0) return rc;
    }
    if (int rc = chk_lctg(g, i); rc != 0) return rc;
    // Tested before PO_LOCAL, so that flag has no influence on type 15.
    if (op->type == PT_SWAPRESYNC) return branch_swaps(g, i);
    // Type 14 goes to branch_both even with PO_LOCAL, as its decision rests on the remote status.
    if ((op->flags & PO_LOCAL) && op->type != PT_SWAPRESYNC_REMOTE) return branch_local(g, i);
    return branch_both(g, i);
}

// ---- deferred sending -------------------------------------------------------------------

int create_deferred(grpctx *g)
{
    const int type = g->op->type;
    // Planning must be off before the calls below, which use the same request functions as the
    // walk but are now meant to send.
    g->planning = 0;
    if (is_create(type)) {
        // The group ids are settled before the first create request goes out; if that fails, none
        // of the marked entries is sent.
        if (int rc = getctgid_from_allbitmap(g); rc != 0) return rc;
        return px_send_crmarks(g, lcmd_createpair, rcmd_createpair);
    }
    if (px_by_nodes(g)) return px_send_nodes(g, lcmd_createpair, rcmd_createpair);
    // Planning can be on although no entry was marked, for example when all pairs were already
    // running.
    if (!g->marked) return 0;
    const int f = g->first_marked;
    if (f < 0 || f >= g->count) return -1;
    const bool swap = type == PT_SWAPRESYNC_REMOTE || type == PT_SWAPRESYNC;
    const int lt = g->pv[f].l.voltype;
    // One request, for the first marked entry, goes to the side that holds the P-VOL, or is to
    // hold it after a swap. A local S-VOL gives a local request for a swap and a remote one for a
    // plain resync.
    return ((lt == VOLTYPE_PVOL && !swap) || (lt == VOLTYPE_SVOL && swap)) ? lcmd_createpair(g, f)
                                                                           : rcmd_createpair(g, f);
}

} // namespace

int pairop_create(const char *cmdname, pairop_rec *op)
{
    // The record's target is the caller's: the preparatory read changes it, and every way
    // out, failures included, gives it back.
    px_target_keep keep(op);
    px_ctx ctx;
    if (int rc = create_read(ctx, cmdname, op); rc != 0) return rc;
    grpctx *g = ctx.g;
    int rc = 0;
    for (int i = 0; i < g->count && rc == 0; ++i) rc = create_entry(g, i);
    // Deferred requests go out only after every entry has passed, so a refusal late in the walk
    // keeps the marked members from being sent.
    if (rc == 0 && g->planning) rc = create_deferred(g);
    return rc;
}
