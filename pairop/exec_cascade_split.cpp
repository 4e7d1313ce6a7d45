// Cascaded split (types 105, 106, 107, 117, 123, 125; 112 without a Q-marker commission) and
// delete (108 from the P-VOL side, 109 from the S-VOL side): for every entry read the remote
// half under the operation's MU#, check the cascaded pair's state and send SUSPPAIR or
// ERASEPAIR to the remote half through the remote manager. Consistency-group members are
// marked during the walk and handled after it, with the Q-marker commission on the remote
// side where the group runs Q-marker commits; then the steps wait for the new state.
#include "lib/exitcode.h"
#include "lib/qarndg.h"
#include "osd/byteorder.h"
#include "pairop/cmdmsg.h"
#include "pairop/pairexec.h"
#include "pairop/pairreq.h"
#include "pairop/pairstat.h"
#include "pairop/volchk.h"

namespace {


bool no_lu(const uint8_t *ldev) { return get_be16(ldev + parm_getldev::NLDEV) == 0; }

// The preparation that the split and delete share: the remote half of entry i, its MU#
// check, LDEV, status, permission and CTGID.
int remote_prep(grpctx *g, int i)
{
    if (int rc = rdcfg_remote(g, i); rc != 0) return rc;
    px_casc_mu(g, i);
    if (int rc = rcmd_getldev(g, i); rc != 0) return rc;
    if (int rc = chk_rmuno(g, i); rc != 0) return rc;
    const pairvol &e = g->pv[i];
    if (no_lu(e.r.ldev)) {
        qarndg_logf("[%s] local: devname(%s) is not defined any DISKs.\n", g->cmdname, e.devname);
        return EX_ENLDEV;
    }
    if (int rc = rcmd_showpairp(g, i); rc != 0) return rc;
    if (int rc = px_remote_perm(g, i); rc != 0) return rc;
    return chk_rctg(g, i);
}

// The one request for the first marked entry, once the walk has marked instead of sending.
int send_first_marked(grpctx *g, px_req req)
{
    g->planning = 0;
    const int f = g->first_marked;
    if (f < 0 || f >= g->count) return -1;
    return req(g, f);
}

// ---- type 112 ------------------------------------------------------------------------------

// The type-112 planning rule: an in-system copy entry of an asynchronous consistency group.
void plan112(grpctx *g, int i)
{
    const pairvol &e = g->pv[i];
    if (!g->planning && (e.r.mode & 0x80) && (e.xalf & 1) && !(e.r.exclflags & PX_EXCL_SPLIT))
        g->planning = 1;
}

int split112_entry(grpctx *g, int i)
{
    if (int rc = px_casc_remote_read(g, i); rc != 0) return rc;
    if (int rc = px_split_refusals(g, i, SIDE_REMOTE); rc != 0) return rc;
    const pairvol &e = g->pv[i];
    const char *cmd = g->cmdname;
    switch (e.r.stat) {
    case FAM_COPY:
    case FAM_PAIR: plan112(g, i); return rcmd_susppair(g, i);
    case FAM_PSUS:
    case FAM_PSUE: return 0;
    default:
        qarndg_logf("[%s] remote status of %s is not for cascaded duobreak.\n", cmd, e.devname);
        return EX_INVSTP;
    }
}

// ---- the split types -----------------------------------------------------------------------

int split_send(grpctx *g, int i, uint8_t excl)
{
    px_plan(g, i, SIDE_REMOTE, excl);
    return rcmd_susppair(g, i);
}

// Type 123, "-RB -FRQ": an S-VOL in SSWS is split back.
int split_rb(grpctx *g, int i)
{
    const pairvol &e = g->pv[i];
    if (e.r.voltype != VOLTYPE_SVOL) {
        qarndg_logf("[%s] remote volume-type of %s is not for duobreak -RB -FRQ %d.\n", g->cmdname, e.devname,
                    e.r.muno);
        return EX_INVVOL;
    }
    switch (e.r.stat) {
    case FAM_PSUS:
    case FAM_SSUS: return 0;
    case FAM_SSWS: return split_send(g, i, PX_EXCL_SVSPLIT);
    default:
        qarndg_logf("[%s] remote status of %s is not for duobreak -RB -FRQ %d.\n", g->cmdname, e.devname,
                    e.r.muno);
        return EX_INVSTP;
    }
}

// Type 117, "-RS -FRQ": the S-VOL is swap-suspended to SSWS.
int split_rs(grpctx *g, int i)
{
    const pairvol &e = g->pv[i];
    if (e.r.voltype != VOLTYPE_SVOL) {
        qarndg_logf("[%s] remote volume-type of %s is not for duobreak -RS -FRQ %d.\n", g->cmdname, e.devname,
                    e.r.muno);
        return EX_INVVOL;
    }
    switch (e.r.stat) {
    case FAM_PAIR:
    case FAM_PSUS:
    case FAM_PSUE:
    case FAM_PDUB:
    case FAM_SSUS: return split_send(g, i, PX_EXCL_SVSPLIT);
    case FAM_SSWS: return 0;
    default:
        qarndg_logf("[%s] remote status of %s is not for duobreak -RS -FRQ %d.\n", g->cmdname, e.devname,
                    e.r.muno);
        return EX_INVSTP;
    }
}

// Types 105, 106, 107 and 125: the remote P-VOL is split.
int split_pvol(grpctx *g, int i)
{
    const pairop_rec *op = g->op;
    const pairvol &e = g->pv[i];
    const char *cmd = g->cmdname;
    const int s = e.r.stat;
    if (s == FAM_SMPL) {
        qarndg_logf("[%s] remote volume of %s is SIMPLEX though cascaded duobreak is selected.\n", cmd,
                    e.devname);
        return EX_INVVOL;
    }
    if (e.r.voltype == VOLTYPE_SVOL) {
        qarndg_logf("[%s] remote volume of %s is SVOL though cascaded duobreak is selected.\n", cmd,
                    e.devname);
        return EX_INVVOL;
    }
    if ((op->flags & PO_MSCAS) && op->mscas == 2) {
        if (pv_rfence(g, i) != FENCE_ASYNC) {
            qarndg_logf("[%s] cascade volume of %s is not ASYNC volume though cascade -mscas is selected.\n",
                        cmd, e.devname);
            return EX_INVSTP;
        }
        if (s != FAM_PAIR) {
            qarndg_logf("[%s] cascade volume status of %s is not PAIR though cascade -mscas is selected.\n",
                        cmd, e.devname);
            return EX_INVSTP;
        }
    }
    if (s < FAM_COPY || s > FAM_PSUE) {
        qarndg_logf("[%s] remote status of %s is not for cascaded duobreak.\n", cmd, e.devname);
        return EX_INVSTP;
    }
    if ((op->type == PT_CAS_SPLIT_P || op->type == PT_CAS_SPLIT_P25) && s == FAM_COPY) {
        qarndg_logf("[%s] remote volume of %s is COPY though cascaded -P is selected.\n", cmd, e.devname);
        return EX_INVSTP;
    }
    if (s == FAM_COPY || s == FAM_PAIR) return split_send(g, i, PX_EXCL_SPLIT);
    return 0;
}

int split_entry(grpctx *g, int i)
{
    if (int rc = remote_prep(g, i); rc != 0) return rc;
    if (g->pv[i].r.migr & 0x20) return px_migration_refused(g);
    switch (g->op->type) {
    case PT_CAS_SPLIT_RB: return split_rb(g, i);
    case PT_CAS_SWAPSUSP: return split_rs(g, i);
    default: return split_pvol(g, i);
    }
}

// ---- delete --------------------------------------------------------------------------------

int delete_entry(grpctx *g, int i)
{
    if (int rc = remote_prep(g, i); rc != 0) return rc;
    const int type = g->op->type;
    const pairvol &e = g->pv[i];
    const int t = e.r.voltype;
    if (e.r.stat == FAM_SMPL) return 0;
    if ((type == PT_CAS_DELETE_P && t == VOLTYPE_PVOL) || (type == PT_CAS_DELETE_S && t == VOLTYPE_SVOL)) {
        px_plan(g, i, SIDE_REMOTE, PX_EXCL_DELETE);
        return rcmd_erasepair(g, i);
    }
    if (t == VOLTYPE_PVOL || t == VOLTYPE_SVOL)
        qarndg_logf(type == PT_CAS_DELETE_P
                        ? "[%s] pairstatus or voltype is not for duobreak -S -FLQ/-FRQ %d.: "
                          "voltype:%s, status:%s, devname:%s\n"
                        : "[%s] pairstatus or voltype is not for duobreak -R -FLQ/-FRQ %d.: "
                          "voltype:%s, status:%s, devname:%s\n",
                    g->cmdname, e.r.muno, voltype_name(t), px_rstatname(g, i), e.devname);
    else
        qarndg_logf("Invalid voltype: remote:%x\n", t);
    return EX_INVVOL;
}

// The commission runs on the remote side when the walk deferred a group that runs Q-marker
// commits (entry 0 carries remote CTQM bits).
bool remote_commission(const grpctx *g)
{
    return g->planning && !(g->op->flags & PO_BUILDONLY) && g->count > 0 && g->pv[0].r.ctqm != 0;
}

} // namespace

int pairop_casc_split112(const char *cmdname, pairop_rec *op)
{
    px_ctx ctx;
    if (int rc = rdcfg_local(&ctx.g, op, cmdname); rc != 0) return rc;
    grpctx *g = ctx.g;
    for (int i = 0; i < g->count; ++i)
        if (int rc = split112_entry(g, i); rc != 0) return rc;
    if (g->planning && g->marked)
        if (int rc = send_first_marked(g, rcmd_susppair); rc != 0) return rc;
    if (g->marked || g->has_ctg) return pairop_waitstat(g, FAM_PSUS, FAM_COPY);
    return 0;
}

int pairop_casc_split(const char *cmdname, pairop_rec *op)
{
    px_ctx ctx;
    if (int rc = rdcfg_local(&ctx.g, op, cmdname); rc != 0) return rc;
    grpctx *g = ctx.g;
    const int type = op->type;
    for (int i = 0; i < g->count; ++i)
        if (int rc = split_entry(g, i); rc != 0) return rc;

    g->commit = 1;
    int rc = 0;
    if (remote_commission(g)) {
        g->last_side = 0;
        rc = ctqm_commission(g, false, lcmd_susppair, rcmd_susppair);
        if (type == PT_CAS_SWAPSUSP)
            g->commit = 0;
        else if (type == PT_CAS_SPLIT_RB)
            g->commit = 1;
    } else if (g->planning && g->marked) {
        rc = send_first_marked(g, rcmd_susppair);
    }
    if (rc != 0) return rc;

    if ((g->marked || g->has_ctg) && type != PT_CAS_SPLIT_RB)
        if ((rc = pairop_waitstat5(g, type == PT_CAS_SWAPSUSP ? FAM_SSWS : FAM_PSUS)) != 0) return rc;

    if (g->commit == 0 && !(op->flags & PO_BUILDONLY)) {
        if (type == PT_CAS_SWAPSUSP) return ctqm_samedfw(g);
        ctqm_report(g, true);
        return EX_VOLCUR;
    }
    return 0;
}

int pairop_casc_delete(const char *cmdname, pairop_rec *op)
{
    px_ctx ctx;
    if (int rc = rdcfg_local(&ctx.g, op, cmdname); rc != 0) return rc;
    grpctx *g = ctx.g;
    for (int i = 0; i < g->count; ++i)
        if (int rc = delete_entry(g, i); rc != 0) return rc;

    g->commit = 1;
    int rc = 0;
    if (remote_commission(g)) {
        g->last_side = 0;
        rc = ctqm_commission(g, true, lcmd_erasepair, rcmd_erasepair);
    } else if (g->planning && g->marked) {
        rc = send_first_marked(g, rcmd_erasepair);
    }
    if (rc != 0) return rc;
    if (g->marked || g->has_ctg) return pairop_waitstat5(g, FAM_SMPL);
    return 0;
}
