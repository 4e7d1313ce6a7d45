// Cascaded create (types 101, 102, 124) and resync (103, and 115 with -swaps): through the
// remote manager, create or resync the pair that each entry's remote volume forms under the
// operation's MU#. The create pairs the remote volume of an entry of the primary group with
// the remote volume of the same entry of the secondary group; the resync works on the one
// group. Consistency-group members are marked during the walk and sent after it; neither
// operation waits for the new pair state.
#include <cstring>

#include "lib/exitcode.h"
#include "lib/general.h"
#include "lib/qarndg.h"
#include "osd/byteorder.h"
#include "pairop/cmdmsg.h"
#include "pairop/pairexec.h"
#include "pairop/pairreq.h"
#include "pairop/pairstat.h"
#include "pairop/volchk.h"

namespace {


bool active(int st) { return st == FAM_COPY || st == FAM_PAIR; }
bool no_lu(const uint8_t *ldev) { return get_be16(ldev + parm_getldev::NLDEV) == 0; }
bool ctg_member(const pairvol &e) { return (e.r.mode & 0x81) != 0; }

// The CTGID bitmap kind: asynchronous remote copy, or SYNC-CTG.
bool bitmap_kind(const pairop_rec *op)
{
    return ((op->mode & 1) == 0 && op->fence == FENCE_ASYNC) || (op->flags & PO_SYNCCTG);
}

// The MU# rule where the pass applies it only to a given MU#.
void mu_if_given(grpctx *g, int i)
{
    if (g->op->muno != -1) px_casc_mu(g, i);
}

// Reads the group again for the one pair volume that the caller named.
int reread_volume(px_ctx &ctx, pairop_rec *op, const char *cmdname)
{
    op->target = PO_TGT_VOLUME;
    ctx.reset();
    grpctx *g = nullptr;
    if (int rc = rdcfg_local(&g, op, cmdname); rc != 0) return rc;
    ctx.reset(g);
    return 0;
}

int read_group(px_ctx &ctx, pairop_rec *op, const char *cmdname)
{
    grpctx *g = nullptr;
    if (int rc = rdcfg_local(&g, op, cmdname); rc != 0) return rc;
    ctx.reset(g);
    return 0;
}

// ---- cascaded resync -----------------------------------------------------------------------

// The group CTGID of a SYNC-CTG resync of one volume, read before the walk: the first paired
// consistency-group volume of the whole group gives the group's CTGID, against which the designated
// id is then checked.
int resync_group_ctgid(px_ctx &ctx, pairop_rec *op, const char *cmdname)
{
    op->target = PO_TGT_GROUP;
    if (int rc = read_group(ctx, op, cmdname); rc != 0) return rc;
    grpctx *g = ctx.g;
    int32_t found = -1;
    for (int i = 0; i < g->count; ++i) {
        if (int rc = rdcfg_remote(g, i); rc != 0) return rc;
        mu_if_given(g, i);
        if (int rc = rcmd_getldev(g, i); rc != 0) return rc;
        const pairvol &e = g->pv[i];
        if (no_lu(e.r.ldev)) {
            qarndg_logf("[%s] remote: devname(%s) is not defined any DISKs.\n", cmdname, e.devname);
            return EX_ENLDEV;
        }
        if (int rc = rcmd_showpairp(g, i); rc != 0) return rc;
        if (e.r.stat != FAM_SMPL && ctg_member(e)) {
            found = e.r.ctgid;
            break;
        }
    }
    if (int rc = reread_volume(ctx, op, cmdname); rc != 0) return rc;
    ctx->grp_lctgid = ctx->grp_rctgid = found;
    return 0;
}

int resync_send(grpctx *g, int i, uint8_t excl)
{
    px_plan(g, i, SIDE_REMOTE, excl);
    g->last_side = 0;
    return rcmd_createpair(g, i);
}

// Type 115: the remote S-VOL in SSWS is resynced back by a swap.
int resync_swaps(grpctx *g, int i)
{
    const pairvol &e = g->pv[i];
    const int s = e.r.stat, t = e.r.voltype;
    if (s != FAM_SMPL && t == VOLTYPE_PVOL) return 0;
    if (s == FAM_SMPL) {
        qarndg_logf(
            "[%s] cascade volume of %s:MU#%d is SIMPLEX though 'cascaded resync -swaps' is selected.\n",
            g->cmdname, e.devname, e.r.muno);
        return EX_INVVOL;
    }
    if (active(s)) return 0;
    if (s == FAM_SSWS) return resync_send(g, i, PX_EXCL_SWAP);
    if (t == VOLTYPE_SVOL) {
        qarndg_logf("[%s] cascade status of %s:MU#%d is not for 'cascaded resync -swaps'(%d:%d).\n",
                    g->cmdname, e.devname, e.r.muno, e.r.raw, s);
        return EX_INVSTP;
    }
    return 0;
}

// Type 103: the suspended remote P-VOL is resynced.
int resync_pvol(grpctx *g, int i)
{
    const pairvol &e = g->pv[i];
    const char *cmd = g->cmdname;
    const int s = e.r.stat, t = e.r.voltype;
    if (s == FAM_SMPL) {
        qarndg_logf("[%s] remote volume of %s is SIMPLEX though cascaded resync is selected.\n", cmd,
                    e.devname);
        return EX_INVVOL;
    }
    if (t != VOLTYPE_PVOL) {
        qarndg_logf("[%s] remote volume of %s is SVOL though cascaded resync is selected.\n", cmd, e.devname);
        return EX_INVVOL;
    }
    if (active(s)) return 0;
    if (s == FAM_PSUS || s == FAM_PSUE || s == FAM_PDUB) {
        if (int rc = checkctgid_fg(g, i); rc != 0) return rc;
        return resync_send(g, i, PX_EXCL_RESYNC);
    }
    qarndg_logf("[%s] remote status of %s is not for cascaded resync.\n", cmd, e.devname);
    return EX_INVSTP;
}

int resync_entry(grpctx *g, int i)
{
    if (int rc = px_casc_remote_read(g, i); rc != 0) return rc;
    const pairvol &e = g->pv[i];
    const char *cmd = g->cmdname;
    if (e.r.migr & 0x20) {
        qarndg_logf("[%s] duomend is not allowed in VolumeMigration(Gliding Copy).\n", cmd);
        return EX_UNWCMD;
    }
    return g->op->type == PT_CAS_SWAPRESYNC ? resync_swaps(g, i) : resync_pvol(g, i);
}

// The deferred requests after the walk, per remote journal node or to the first marked entry.
int resync_deferred(grpctx *g)
{
    if (g->count > 0 && px_by_nodes(g)) {
        g->planning = 0;
        for (jnlnode *n = g->r_jnl.next; n && n != &g->r_jnl; n = n->next) {
            if (!n->marked) continue;
            if (n->first < 0 || n->first >= g->count) return -1;
            if (int rc = rcmd_createpair(g, n->first); rc != 0) return rc;
        }
        return 0;
    }
    if (!g->marked) return 0;
    g->planning = 0;
    const int f = g->first_marked;
    if (f < 0 || f >= g->count) return -1;
    return rcmd_createpair(g, f);
}

// ---- cascaded create -----------------------------------------------------------------------

// The group CTGID of the bitmap kind, read before the walk: the first non-SMPL cascaded volume of
// the primary group gives the CTGID that every new pair of the group joins.
int create_group_ctgid(px_ctx &ctx, pairop_rec *op, const char *cmdname)
{
    const int32_t given = op->target;
    op->target = PO_TGT_GROUP;
    if (int rc = read_group(ctx, op, cmdname); rc != 0) return rc;
    grpctx *g = ctx.g;
    int32_t c = g->l_ctgid;
    for (int i = 0; i < g->count; ++i) {
        if (int rc = rdcfg_remote(g, i); rc != 0) return rc;
        mu_if_given(g, i);
        if (int rc = rcmd_getldev(g, i); rc != 0) return rc;
        const pairvol &e = g->pv[i];
        if (no_lu(e.r.ldev)) {
            qarndg_logf("[%s] Cascade: remote device of devname(%s) has no LU.\n", cmdname, e.devname);
            return EX_ENLDEV;
        }
        if (int rc = rcmd_showpair(g, i); rc != 0) return rc;
        if (e.r.stat == FAM_SMPL) continue;
        if (ctg_member(e)) {
            c = e.r.ctgid;
            break;
        }
        if (e.r.cfgdev[0] != '\0')
            qarndg_logf("[%s] : devname(%s) does not have CTGID.\n", cmdname, e.r.cfgdev);
        else
            qarndg_logf("[%s] : cascade vol(MU:%d) of devname(%s) does not have CTGID.\n", cmdname, e.r.muno,
                        e.devname);
        return EX_ENQVOL;
    }
    if (given != PO_TGT_GROUP)
        if (int rc = reread_volume(ctx, op, cmdname); rc != 0) return rc;
    ctx->l_ctgid = ctx->r_ctgid = c;
    return 0;
}

// The remote half of entry i of one group (the remote group read and its check); `cas` selects the
// secondary group's texts and its MU#0 rule for an in-system copy entry.
int create_read_remote(grpctx *g, int i, bool cas)
{
    if (int rc = rdcfg_remote(g, i); rc != 0) return rc;
    if (int rc = rcmd_getldev(g, i); rc != 0) return rc;
    pairvol &e = g->pv[i];
    if (no_lu(e.r.ldev)) {
        qarndg_logf(cas ? "[%s] Cascade remote: remote device of devname(%s) has no LU.\n"
                        : "[%s] Cascade: remote device of devname(%s) has no LU.\n",
                    g->cmdname, e.devname);
        return EX_ENLDEV;
    }
    mu_if_given(g, i);
    if (cas && (e.xalf & 1)) e.r.muno = 0;
    return rcmd_showpair(g, i);
}

// The name check: both cascaded volumes must stand under one group and device name in the remote
// side's configuration.
int create_names(const pairvol &p, const pairvol &s, const char *cmd)
{
    if (p.r.cfggrp[0] == '\0') {
        qarndg_logf("[%s] Cascade-Primary MU(%d) has no VX group in config file of remote side.\n", cmd,
                    p.r.muno);
        return EX_ENOGRP;
    }
    if (s.r.cfggrp[0] == '\0') {
        qarndg_logf("[%s] Cascade-Secondary MU(%d) has no VX group in config file of remote side.\n", cmd,
                    s.r.muno);
        return EX_ENOGRP;
    }
    if (strncmp(p.r.cfggrp, s.r.cfggrp, 32) != 0) {
        qarndg_logf("[%s] Cascade-primary grpname (%s) is different from cascade-secondary grpname (%s).\n",
                    cmd, p.r.cfggrp, s.r.cfggrp);
        return EX_ENOGRP;
    }
    if (p.r.cfgdev[0] == '\0') {
        qarndg_logf("[%s] Cascade-Primary MU(%d) has no VX device(%s) in config file of remote side.\n", cmd,
                    p.r.muno, p.devname);
        return EX_ENODEV;
    }
    if (s.r.cfgdev[0] == '\0') {
        qarndg_logf("[%s] Cascade-Secondary MU(%d) has no VX device in config file of remote side.\n", cmd,
                    s.r.muno);
        return EX_ENODEV;
    }
    if (strncmp(p.r.cfgdev, s.r.cfgdev, 32) != 0) {
        qarndg_logf("[%s] Cascade-primary devname (%s) is different from cascade-secondary devname (%s).\n",
                    cmd, p.r.cfgdev, s.r.cfgdev);
        return EX_ENODEV;
    }
    return 0;
}

int create_perms(const pairvol &p, const pairvol &s, const char *cmd)
{
    if (p.r.noperm) {
        qarndg_logf("[%s] cascade: no remote permission of devname(%s)\n", cmd, p.r.cfgdev);
        return EX_ENPERM;
    }
    if (s.r.noperm) {
        qarndg_logf("[%s] cascade remote: no remote permission of devname(%s)\n", cmd, s.r.cfgdev);
        return EX_ENPERM;
    }
    return 0;
}

// The cascaded states of the two volumes, taken before the halves are merged.
struct casc_states {
    int sP, tP; // the primary group's remote volume
    int sS, tS; // the secondary group's remote volume
};

// The kind checks of an entry: volume migration and the journal kinds.
int create_kinds(grpctx *g, int i, const casc_states &v)
{
    const pairvol &e = g->pv[i];
    const char *cmd = g->cmdname;
    if (g->op->mopt == 3) {
        if ((v.sP != FAM_SMPL && !(e.l.migr & 0x20)) || (v.sS != FAM_SMPL && !(e.r.migr & 0x20))) {
            qarndg_logf("[%s] duoform -m kd is not allowed because XALF volume(%s) exists.\n", cmd,
                        e.l.cfgdev);
            return EX_UNWOPT;
        }
    } else if ((e.l.migr & 0x20) || (e.r.migr & 0x20)) {
        qarndg_logf("[%s] duoform without -m kd is not allowed because VolumeMigration(Glide Control) "
                    "volume(%s) exists.\n",
                    cmd, e.l.cfgdev);
        return EX_UNWOPT;
    }
    if (e.xalf & 1) return 0;
    if (e.l.jnlpair && e.r.jnlpair) {
        if ((v.sP != FAM_SMPL && v.tP == VOLTYPE_PVOL && !(e.l.migr & 0x10)) ||
            (v.sS != FAM_SMPL && v.tS == VOLTYPE_PVOL && !(e.r.migr & 0x10))) {
            qarndg_logf("[%s] JV duoform is not allowed because QARNAsync volume(%s) exists in the group.\n",
                        cmd, e.l.cfgdev);
            return EX_ENQVOL;
        }
    } else if ((v.tP == VOLTYPE_PVOL && (e.l.migr & 0x10)) || (v.tS == VOLTYPE_PVOL && (e.r.migr & 0x10))) {
        qarndg_logf("[%s] duoform for QARNAsync is not allowed because JV volume(%s) exists in the group.\n",
                    cmd, e.l.cfgdev);
        return EX_ENQVOL;
    }
    return 0;
}

// The cascaded pair runs already; only its CTGID is checked.
int create_existing(grpctx *g, int i, const casc_states &v)
{
    const pairvol &e = g->pv[i];
    const char *cmd = g->cmdname;
    const bool by_local = v.tP == VOLTYPE_PVOL;
    if (g->l_ctgid == -1) {
        if (by_local)
            g->l_ctgid = e.l.ctgid;
        else
            g->r_ctgid = e.r.ctgid;
    } else if (by_local ? e.l.ctgid != g->l_ctgid : e.r.ctgid != g->r_ctgid) {
        qarndg_logf("[%s] : CTGID of devname(%s) is different from other volume(s).\n", cmd, e.l.cfgdev);
        return EX_EXTCTG;
    }
    if ((v.tP == VOLTYPE_PVOL && active(v.sP) && v.sS == FAM_SMPL) ||
        (v.tS == VOLTYPE_PVOL && active(v.sS) && v.sP == FAM_SMPL)) {
        qarndg_logf("[%s] : devicename(%s) is PAIR-SMPL or COPY-SMPL, and not for duoform.\n", cmd,
                    e.devname);
        return EX_INVSTP;
    }
    return 0;
}

// The snapshot pool of an in-system copy create, looked up before the pair is created.
int create_pool(grpctx *g, int i)
{
    const pairop_rec *op = g->op;
    pairvol &e = g->pv[i];
    if (op->mode != 1) return 0;
    const bool ls = px_snapshot_vol(e.l.ldev), rs = px_snapshot_vol(e.r.ldev);
    if (!ls && !rs) return 0;
    if (rs) {
        qarndg_logf("[%s] the volume designated for primary is S-VOL for CWX.\n", g->cmdname);
        return EX_INVARG;
    }
    e.r.poolref = op->poolid;
    if (int rc = rcmd_getpoolinfo(g, i); rc != 0) return rc;
    const uint8_t *info = e.r.poolinfo;
    if (info[POOL_KIND] == 1) {
        qarndg_logf("[%s] Cannot execute duoform command for CWX because TPX POOL is designated(PID=%d).\n",
                    g->cmdname, op->poolid);
        return EX_INVARG;
    }
    if (info[POOL_HWM] != 0 && info[POOL_HWM] < info[POOL_USAGE]) {
        qarndg_logf("[%s] CWX POOL is not enough to execute duoform -pid.: Used:%d%% > HWM:%d%%\n",
                    g->cmdname, info[POOL_USAGE], info[POOL_HWM]);
        return EX_ENOPOL;
    }
    return 0;
}

// Both cascaded volumes are SMPL; the new pair is created (or marked).
int create_new(grpctx *g, grpctx *cas, int i)
{
    const pairop_rec *op = g->op;
    pairvol &e = g->pv[i];
    const char *cmd = g->cmdname;
    if (int rc = create_pool(g, i); rc != 0) return rc;
    if (op->mode == 1 ? e.l.muno != 0 : e.l.muno != e.r.muno) {
        qarndg_logf("[%s] : MU#s must be a pair of valid values in the mode.(devname:%s,P-MU#:%d,S-MU#:%d)\n",
                    cmd, e.l.cfgdev, e.r.muno, e.l.muno);
        return EX_INVMUN;
    }
    if (e.l.protflags & 0x08) {
        qarndg_logf("[%s] cascade remote volume of devname(%s) has a S-VOL disable flag.\n", cmd, e.l.cfgdev);
        return EX_ESVOLD;
    }
    if (e.r.ctqm) g->planning = 1;
    const int rc = bitmap_kind(op) ? getctgid_from_casbitmap(g, cas, i) : rcmd_getctgid(g, i);
    if (rc != 0) return rc;
    return rcmd_createpair(g, i);
}

int create_entry(grpctx *g, grpctx *cas, int i)
{
    const char *cmd = g->cmdname;
    if (int rc = create_read_remote(g, i, false); rc != 0) return rc;
    if (int rc = create_read_remote(cas, i, true); rc != 0) return rc;
    casc_states v{g->pv[i].r.stat, g->pv[i].r.voltype, cas->pv[i].r.stat, cas->pv[i].r.voltype};
    if (int rc = create_names(g->pv[i], cas->pv[i], cmd); rc != 0) return rc;
    if (int rc = create_perms(g->pv[i], cas->pv[i], cmd); rc != 0) return rc;
    if (int rc = chk_rmuno_cas(g, i); rc != 0) return rc;
    if (int rc = chk_rmuno_cas(cas, i); rc != 0) return rc;

    // From here the primary entry's local half is the secondary group's remote volume, and
    // its remote half the primary group's remote volume.
    if (int rc = pv_copy_remote_to_local(g, cas, i); rc != 0) return rc;
    if (int rc = chk_voltype_cas(g, i); rc != 0) return rc;
    if (int rc = chk_fence_cas(g, i); rc != 0) return rc;
    if (int rc = chk_lctg_cas(g, i); rc != 0) return rc;
    if (int rc = px_cross_check(g, i); rc != 0) return rc;
    if (int rc = chk_volsize_cas(g, i); rc != 0) return rc;
    if (int rc = create_kinds(g, i, v); rc != 0) return rc;

    if ((v.tP == VOLTYPE_PVOL && active(v.sP)) || (v.tS == VOLTYPE_PVOL && active(v.sS)))
        return create_existing(g, i, v);
    if (v.sP != FAM_SMPL || v.sS != FAM_SMPL) {
        qarndg_logf("[%s] Pairstatus must be SIMPLEX.: local %s, remote %s, devname %s\n", cmd,
                    px_lstatname(g, i), px_rstatname(g, i), g->pv[i].l.cfgdev);
        return EX_INVSTP;
    }
    return create_new(g, cas, i);
}

// The deferred requests after the walk: one CTGID over the remote journals of both groups, then
// every marked entry.
int create_deferred(grpctx *g, grpctx *cas)
{
    g->planning = 0;
    if (int rc = getctgid_cas_allbitmap(g, cas); rc != 0) return rc;
    for (int i = 0; i < g->count; ++i)
        if (g->pv[i].r.crmark)
            if (int rc = rcmd_createpair(g, i); rc != 0) return rc;
    return 0;
}

} // namespace

void px_casc_mu(grpctx *g, int i)
{
    if (i < 0 || i >= g->count) return;
    pairvol &e = g->pv[i];
    const int32_t muno = g->op->muno;
    e.xalf = muno < 64 ? 1 : 0;
    e.r.muno = muno >= 64 ? muno - 64 : muno;
}

int px_casc_remote_read(grpctx *g, int i)
{
    if (int rc = rdcfg_remote(g, i); rc != 0) return rc;
    px_casc_mu(g, i);
    if (int rc = rcmd_getldev(g, i); rc != 0) return rc;
    const pairvol &e = g->pv[i];
    if (no_lu(e.r.ldev)) {
        qarndg_logf("[%s] remote: %s is not defined any DISKs.\n", g->cmdname, e.devname);
        return EX_ENLDEV;
    }
    if (int rc = rcmd_showpairp(g, i); rc != 0) return rc;
    if (int rc = chk_rmuno(g, i); rc != 0) return rc;
    if (int rc = chk_rctg(g, i); rc != 0) return rc;
    return px_remote_perm(g, i);
}

int pairop_casc_resync(const char *cmdname, pairop_rec *op)
{
    // The group-CTGID pass changes the caller's target; every way out gives it back.
    px_target_keep keep(op);
    px_ctx ctx;
    const bool group_first =
        op->type == PT_CAS_RESYNC && (op->flags & PO_SYNCCTG) && op->target != PO_TGT_GROUP;
    if (int rc = group_first ? resync_group_ctgid(ctx, op, cmdname) : read_group(ctx, op, cmdname); rc != 0)
        return rc;
    grpctx *g = ctx.g;
    for (int i = 0; i < g->count; ++i)
        if (int rc = resync_entry(g, i); rc != 0) return rc;
    if (!g->planning) return 0;
    return resync_deferred(g);
}

int pairop_casc_create(const char *cmdname, pairop_rec *op)
{
    // As with the resync: the CTGID pass reads the whole group, and the caller's target
    // comes back on every path, failures included.
    px_target_keep keep(op);
    px_ctx ctx, cas;
    if (int rc = bitmap_kind(op) ? create_group_ctgid(ctx, op, cmdname) : read_group(ctx, op, cmdname);
        rc != 0)
        return rc;
    grpctx *g = ctx.g;
    if (int rc = rdcfg_local_cascade(&cas.g, op, cmdname); rc != 0) return rc;
    if (g->count != cas->count) {
        qarndg_logf(
            "[%s] Cascade: number of remote device of grpname(%s) is different from one of grpname(%s).\n",
            cmdname, g->grpname, cas->grpname);
        return EX_ENODEV;
    }
    for (int i = 0; i < g->count; ++i)
        if (int rc = create_entry(g, cas.g, i); rc != 0) return rc;
    if (!g->planning) return 0;
    return create_deferred(g, cas.g);
}
