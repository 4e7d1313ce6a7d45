// Delete steps: type 8 dissolves pairs from the P-VOL side, type 9 from the S-VOL side. For
// every pair volume choose the side that receives ERASEPAIR, defer the request for a
// consistency group, commit such a group at one Q-marker where it runs Q-marker commits, and
// wait until the volumes are SMPL. A delete gives no commit verdict of its own.
#include "lib/qarndg.h"
#include "lib/exitcode.h"
#include "pairop/cmdmsg.h"
#include "pairop/pairexec.h"
#include "pairop/pairreq.h"
#include "pairop/pairstat.h"
#include "pairop/volchk.h"

namespace {


bool bad_voltype(int vt) { return vt != VOLTYPE_PVOL && vt != VOLTYPE_SVOL; }

// The volume type that the operation names: P-VOL for type 8, S-VOL for type 9.
int named_voltype(int type) { return type == PT_DELETE_P ? VOLTYPE_PVOL : VOLTYPE_SVOL; }

int send_local(grpctx *g, int i)
{
    px_plan(g, i, SIDE_LOCAL, PX_EXCL_DELETE);
    g->last_side = 1;
    return lcmd_erasepair(g, i);
}

int send_remote(grpctx *g, int i)
{
    px_plan(g, i, SIDE_REMOTE, PX_EXCL_DELETE);
    g->last_side = 0;
    return rcmd_erasepair(g, i);
}

// The delete of the local side only. The record keeps flag 0x200 for what the caller does next.
int delete_local(grpctx *g, int i)
{
    pairop_rec *op = g->op;
    const pairvol &e = g->pv[i];
    const int L = e.l.stat, lt = e.l.voltype;
    if (L == FAM_SMPL) return 0;
    if ((lt == VOLTYPE_PVOL && op->type == PT_DELETE_P) || (lt == VOLTYPE_SVOL && op->type == PT_DELETE_S)) {
        op->flags |= PO_LOCAL;
        return send_local(g, i);
    }
    if (bad_voltype(lt))
        qarndg_logf("Invalid voltype: local:%x\n", lt);
    else
        qarndg_logf("[%s] pairstatus or voltype is not for duobreak -l.: voltype:%s, status:%s, devname:%s\n",
                    g->cmdname, voltype_name(lt), px_lstatname(g, i), e.devname);
    return EX_INVVOL;
}

// The delete of a pair whose both sides are read.
int delete_both(grpctx *g, int i)
{
    const int type = g->op->type;
    if (int rc = px_remote_prep(g, i); rc != 0) return rc;
    if (int rc = chk_rmuno(g, i); rc != 0) return rc;
    if (int rc = px_cross_check(g, i); rc != 0) return rc;
    const pairvol &e = g->pv[i];
    const int L = e.l.stat, R = e.r.stat, lt = e.l.voltype, rt = e.r.voltype;
    const bool lp = L != FAM_SMPL, rp = R != FAM_SMPL;
    if (lp && rp && lt == rt) {
        if (bad_voltype(lt) || bad_voltype(rt))
            qarndg_logf("Invalid voltype: local:%x remote:%x\n", lt, rt);
        else
            qarndg_logf("[%s] %s has same voltype(%s) between local and remote.\n", g->cmdname, e.devname,
                        voltype_name(lt));
        return EX_INVSTP;
    }
    if (!lp && !rp && type == PT_DELETE_P) return 0;
    if (type == PT_DELETE_S && !(lp && lt == VOLTYPE_SVOL) && !(rp && rt == VOLTYPE_SVOL)) return 0;
    if (type == PT_DELETE_P && !(lp && lt == VOLTYPE_PVOL) && !(rp && rt == VOLTYPE_PVOL)) {
        qarndg_logf(
            "[%s]  ERROR : PVOL doesn't exist but SVOL does in %s although duobreak -S is selected.\n",
            g->cmdname, e.devname);
        return EX_INVSTP;
    }
    const int want = named_voltype(type);
    if (lp && (!rp || lt == want)) return send_local(g, i);
    if (rp && (!lp || rt == want)) return send_remote(g, i);
    qarndg_logf("No action in this command\n");
    return 0;
}

int delete_entry(grpctx *g, int i)
{
    const pairop_rec *op = g->op;
    if (int rc = px_local_prep(g, i); rc != 0) return rc;
    if (int rc = chk_muno(g, i); rc != 0) return rc;
    if (int rc = chk_lctg(g, i); rc != 0) return rc;
    if ((op->flags & PO_LOCAL) || (op->type == PT_DELETE_S && g->pv[i].l.voltype == VOLTYPE_SVOL))
        return delete_local(g, i);
    return delete_both(g, i);
}

// A group request: the one request that carries the operation for the first marked entry.
int send_first_marked(grpctx *g)
{
    g->planning = 0;
    const int f = g->first_marked;
    if (f < 0 || f >= g->count) return -1;
    const pairvol &e = g->pv[f];
    if (e.l.stat != FAM_SMPL && e.l.voltype == named_voltype(g->op->type)) {
        g->last_side = 1;
        return lcmd_erasepair(g, f);
    }
    g->last_side = 0;
    return rcmd_erasepair(g, f);
}

} // namespace

int pairop_delete(const char *cmdname, pairop_rec *op)
{
    px_ctx ctx;
    if (int rc = rdcfg_local(&ctx.g, op, cmdname); rc != 0) return rc;
    grpctx *g = ctx.g;
    int rc = 0;
    for (int i = 0; i < g->count && rc == 0; ++i) rc = delete_entry(g, i);
    if (rc != 0) return rc;

    g->commit = 1;
    if (g->planning && !(op->flags & PO_BUILDONLY) && px_by_nodes(g))
        rc = ctqm_commission(g, true, lcmd_erasepair, rcmd_erasepair);
    else if (g->planning && g->marked)
        rc = send_first_marked(g);
    if (rc != 0) return rc;

    if (g->marked || g->has_ctg) return pairop_waitstat5(g, FAM_SMPL);
    return 0;
}
