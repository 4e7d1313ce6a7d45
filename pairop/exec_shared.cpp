// Steps that every pair-operation executor shares: the preparation of an entry's local and
// remote halves, the cross checks between them, the status names of the messages and the
// deferred sending of a consistency group. The executors' own decisions live in exec_*.cpp.
#include <cstdlib>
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
#include "pairop/pairstat.h"
#include "pairop/volchk.h"

namespace {


bool bad_index(const grpctx *g, int i) { return !g || i < 0 || i >= g->count; }

} // namespace

// ---- volume preparation --------------------------------------------------------------------

int px_local_read(grpctx *g, int i)
{
    if (bad_index(g, i)) return -1;
    pairvol &e = g->pv[i];
    const int32_t muno = g->op->muno;
    if (muno != -1) {
        e.xalf = muno < 64 ? 1 : 0;
        e.l.muno = muno >= 64 ? muno - 64 : muno;
    }
    if (int rc = lcmd_getldev(g, i); rc != 0) return rc;
    if (get_be16(e.l.ldev + parm_getldev::NLDEV) == 0) {
        qarndg_logf("[%s] local: devname(%s) is not defined any DISKs.\n", g->cmdname, e.devname);
        return EX_ENLDEV;
    }
    return lcmd_showpairp(g, i);
}

namespace {

int perm(grpctx *g, int i, int side)
{
    if (bad_index(g, i)) return -1;
    const pairvol &e = g->pv[i];
    const bool local = side == SIDE_LOCAL;
    if ((local ? e.l : e.r).noperm == 0) return 0;
    qarndg_logf("[%s] %s: no permission of devname(%s)\n", g->cmdname, local ? "local" : "remote", e.devname);
    return EX_ENPERM;
}

} // namespace

int px_local_perm(grpctx *g, int i) { return perm(g, i, SIDE_LOCAL); }

int px_local_prep(grpctx *g, int i)
{
    if (int rc = px_local_read(g, i); rc != 0) return rc;
    return px_local_perm(g, i);
}

int px_remote_read(grpctx *g, int i)
{
    if (bad_index(g, i)) return -1;
    if (int rc = rdcfg_remote(g, i); rc != 0) return rc;
    if (int rc = rcmd_getldev(g, i); rc != 0) return rc;
    const pairvol &e = g->pv[i];
    if (get_be16(e.r.ldev + parm_getldev::NLDEV) == 0) {
        qarndg_logf("[%s] remote: %s is not defined any DISKs.\n", g->cmdname, e.devname);
        return EX_ENLDEV;
    }
    return rcmd_showpairp(g, i);
}

int px_remote_perm(grpctx *g, int i) { return perm(g, i, SIDE_REMOTE); }

int px_remote_prep(grpctx *g, int i)
{
    if (int rc = px_remote_read(g, i); rc != 0) return rc;
    return px_remote_perm(g, i);
}

// ---- checks of more than one executor -------------------------------------------------------

namespace {

// Equality of two name fields, each bounded by its own size.
bool name_eq(const char *a, size_t na, const char *b, size_t nb)
{
    const size_t la = strnlen(a, na), lb = strnlen(b, nb);
    return la == lb && std::memcmp(a, b, la) == 0;
}

} // namespace

int px_ldevgrp_designation(grpctx *g)
{
    pairop_rec *op = g->op;
    const bool is_l = name_eq(op->ldevgrp, sizeof op->ldevgrp, g->l_ldevgrp, sizeof g->l_ldevgrp);
    const bool is_r = name_eq(op->ldevgrp, sizeof op->ldevgrp, g->r_ldevgrp, sizeof g->r_ldevgrp);
    if ((op->pside == 1 && is_l) || (op->pside == 2 && is_r)) {
        op->pside = 1;
    } else if ((op->pside == 2 && is_l) || (op->pside == 1 && is_r)) {
        op->pside = 2;
    } else {
        char name[sizeof op->ldevgrp + 1];
        text_copy(name, sizeof name, op->ldevgrp, sizeof op->ldevgrp);
        qarndg_logf("[%s] The designated LDEVGRPNAME(%s) is not found in the COPYGRP(%s).\n", g->cmdname,
                    name, g->grpname);
        return EX_ENOGRP;
    }
    op->ldevgrp[0] = '\0';
    return 0;
}

int px_migration_refused(const grpctx *g)
{
    qarndg_logf("[%s] duobreak (except for duobreak -S) is not allowed in VolumeMigration(Gliding Copy).\n",
                g->cmdname);
    return EX_UNWOPT;
}

int px_split_refusals(grpctx *g, int i, int side)
{
    if (bad_index(g, i)) return -1;
    const pairvol &e = g->pv[i];
    const bool local = side == SIDE_LOCAL;
    const pv_half &h = local ? e.l : e.r;
    const char *vol = local ? "local" : "remote";
    const char *split = local ? "local" : "cascaded";
    if (h.migr & 0x20) return px_migration_refused(g);
    if (h.stat == FAM_SMPL || h.voltype == VOLTYPE_SVOL) {
        qarndg_logf("[%s] %s volume of %s is %s though %s duobreak is selected.\n", g->cmdname, vol,
                    e.devname, h.stat == FAM_SMPL ? "SIMPLEX" : "SVOL", split);
        return EX_INVVOL;
    }
    return 0;
}

bool px_snapshot_vol(const uint8_t *ldev)
{
    int32_t serial = 0, ld = 0;
    const char *port = nullptr, *extra = nullptr;
    return ldev[parm_getldev::SNAPMARK] == 1 &&
        inqtoserial(ldev + parm_getldev::SNAPIDENT, &serial, &ld, &port, &extra) == -1;
}

// ---- cross checks --------------------------------------------------------------------------

namespace {

// The remote volume's resource group against the login of the entry's unit, made only when
// the manager applies resource-group checks, the operation carries logins, the unit has
// one and NEXALF_CHECK_RSGID exists.
int xalf_rsg_check(grpctx *g, int i)
{
    const pairvol &e = g->pv[i];
    if (!(uint32_t(dbg_mgrinfo) & 0x80000000u) || !g->op->auth) return 0;
    const auth_unit *row = nullptr;
    if (int rc = pairop_auth_row(g->op, e.l.unit, &row); rc != 0) return rc;
    if (!row || row->serial == 0 || !getenv("NEXALF_CHECK_RSGID")) return 0;
    // A group number outside the map has no bit and so is not permitted.
    if (pairop_rsg_check(row, e.r.rsgid) == 0) return 0;
    qarndg_logf("[%s] XALF: do not have a permittion of resource on remote-VOL(LDEV#:%d,RSGID:%d)\n",
                g->cmdname, get_be16(e.r.ldev + parm_getldev::LDEVS), e.r.rsgid);
    return EX_EGPERM;
}

} // namespace

int px_cross_check(grpctx *g, int i)
{
    if (bad_index(g, i)) return -1;
    const pairvol &e = g->pv[i];
    if (e.l.dkctype != e.r.dkctype) {
        qarndg_logf("[%s] :not matched DKC types between local and remote.(local:%d,remote:%d)\n", g->cmdname,
                    e.l.dkctype, e.r.dkctype);
        return EX_INVVOL;
    }
    if (g->op->mode != 1) return 0;
    if (e.l.serial != e.r.serial) {
        qarndg_logf("[%s] XALF: cannot copy between local and remote across DKCs. local:%d, remote:%d\n",
                    g->cmdname, e.l.serial, e.r.serial);
        return EX_ENQSER;
    }
    if (e.l.muno != 0 && e.r.muno != 0) {
        qarndg_logf("[%s] XALF: not used MU#0 for S-VOL\n", g->cmdname);
        return EX_INVMUN;
    }
    return xalf_rsg_check(g, i);
}

// ---- status names --------------------------------------------------------------------------

const char *px_statname(const grpctx *g, int i, int side)
{
    if (bad_index(g, i)) return "UNDEF";
    const pairvol &e = g->pv[i];
    return side == SIDE_LOCAL ? pv_statname(e.l.raw, e.l.altname) : pv_statname(e.r.raw, e.r.altname);
}

// ---- deferred sending ----------------------------------------------------------------------

void px_plan(grpctx *g, int i, int side, uint8_t excl)
{
    if (bad_index(g, i) || g->planning) return;
    const pairvol &e = g->pv[i];
    if (e.xalf & 1) return;
    bool local = side == SIDE_LOCAL;
    uint8_t mode = local ? e.l.mode : e.r.mode;
    uint8_t flags = local ? e.l.exclflags : e.r.exclflags;
    if ((mode & 0x81) && !(flags & excl)) g->planning = 1;
}

int px_send_crmarks(grpctx *g, px_req lfn, px_req rfn)
{
    for (int i = 0; i < g->count; ++i) {
        const pairvol &e = g->pv[i];
        if (e.l.crmark)
            if (int rc = lfn(g, i); rc != 0) return rc;
        if (e.r.crmark)
            if (int rc = rfn(g, i); rc != 0) return rc;
    }
    return 0;
}

bool px_by_nodes(const grpctx *g)
{
    if (g->count <= 0) return false;
    const pairvol &e0 = g->pv[0];
    return g->last_side == 1 ? e0.l.ctqm != 0 : e0.r.ctqm != 0;
}

namespace {

int send_list(grpctx *g, jnlnode *head, px_req fn)
{
    for (jnlnode *n = head->next; n && n != head; n = n->next) {
        if (!n->marked) continue;
        // The node's entry comes from a group read of this context; an index outside the
        // table would name no entry.
        if (n->first < 0 || n->first >= g->count) return -1;
        if (int rc = fn(g, n->first); rc != 0) return rc;
    }
    return 0;
}

} // namespace

int px_send_nodes(grpctx *g, px_req lfn, px_req rfn)
{
    if (int rc = send_list(g, &g->l_jnl, lfn); rc != 0) return rc;
    return send_list(g, &g->r_jnl, rfn);
}

// ---- a pair request whose answer was lost --------------------------------------------------

bool pairop_answer_lost(int rc)
{
    return rc == EX_COMERR || rc == EX_OPTINV || rc == EX_ENORMT || rc == EX_CMDIOE || rc == EX_CMDRJE;
}

namespace {

constexpr uint32_t fam(int st) { return 1u << st; }
constexpr int ANY_VOLTYPE = -1;

// What the half that receives an operation's pair request shows once the array has carried
// it out; for a cascaded type the remote half under the operation's MU#, the cascaded pair
// that its request acts on. A type without a row (the split that skips PSUE volumes, the
// create in split state, the splits from the S-VOL side and the cascaded split on the remote
// side, whose end states a status read cannot tell from where they started) is never read
// again: its failure stands.
struct done_row {
    int32_t type;
    int32_t voltype; // ANY_VOLTYPE: a simplex half has none
    uint32_t stats;  // fam() of each family status that shows it done
};

const done_row DONE_ROWS[] = {
    {PT_DELETE_P, ANY_VOLTYPE, fam(FAM_SMPL)},
    {PT_DELETE_S, ANY_VOLTYPE, fam(FAM_SMPL)},
    // The P-VOL side of a create or resync copies or is paired.
    {PT_CREATE_CM1, VOLTYPE_PVOL, fam(FAM_COPY) | fam(FAM_PAIR)},
    {PT_CREATE, VOLTYPE_PVOL, fam(FAM_COPY) | fam(FAM_PAIR)},
    {PT_CREATE24, VOLTYPE_PVOL, fam(FAM_COPY) | fam(FAM_PAIR)},
    {PT_RESYNC, VOLTYPE_PVOL, fam(FAM_COPY) | fam(FAM_PAIR)},
    // The S-VOL that a swap resync is sent to has become the P-VOL.
    {PT_SWAPRESYNC_REMOTE, VOLTYPE_PVOL, fam(FAM_COPY) | fam(FAM_PAIR)},
    {PT_SWAPRESYNC, VOLTYPE_PVOL, fam(FAM_COPY) | fam(FAM_PAIR)},
    {PT_SPLIT_P, VOLTYPE_PVOL, fam(FAM_PSUS)},
    {PT_SPLIT, VOLTYPE_PVOL, fam(FAM_PSUS)},
    {PT_SPLIT7, VOLTYPE_PVOL, fam(FAM_PSUS)},
    {PT_SPLIT_P25, VOLTYPE_PVOL, fam(FAM_PSUS)},
    // The end states that its status wait accepts.
    {PT_SPLIT_PSUE, VOLTYPE_PVOL, fam(FAM_PSUS) | fam(FAM_PSUE)},
    {PT_SPLIT_SSWS, VOLTYPE_SVOL, fam(FAM_SSWS)},
    {PT_SWAPSUSP, VOLTYPE_SVOL, fam(FAM_SSWS)},
    {PT_CAS_DELETE_P, ANY_VOLTYPE, fam(FAM_SMPL)},
    {PT_CAS_DELETE_S, ANY_VOLTYPE, fam(FAM_SMPL)},
    {PT_CAS_CREATE_CM1, VOLTYPE_PVOL, fam(FAM_COPY) | fam(FAM_PAIR)},
    {PT_CAS_CREATE, VOLTYPE_PVOL, fam(FAM_COPY) | fam(FAM_PAIR)},
    {PT_CAS_CREATE24, VOLTYPE_PVOL, fam(FAM_COPY) | fam(FAM_PAIR)},
    {PT_CAS_RESYNC, VOLTYPE_PVOL, fam(FAM_COPY) | fam(FAM_PAIR)},
    {PT_CAS_SWAPRESYNC, VOLTYPE_PVOL, fam(FAM_COPY) | fam(FAM_PAIR)},
    {PT_CAS_SPLIT_P, VOLTYPE_PVOL, fam(FAM_PSUS)},
    {PT_CAS_SPLIT, VOLTYPE_PVOL, fam(FAM_PSUS)},
    {PT_CAS_SPLIT7, VOLTYPE_PVOL, fam(FAM_PSUS)},
    {PT_CAS_SPLIT_P25, VOLTYPE_PVOL, fam(FAM_PSUS)},
    {PT_CAS_SWAPSUSP, VOLTYPE_SVOL, fam(FAM_SSWS)},
};

const done_row *done_row_of(int32_t type)
{
    for (const done_row &r : DONE_ROWS)
        if (r.type == type) return &r;
    return nullptr;
}

bool shows_done(const done_row &r, int32_t voltype, int32_t stat)
{
    if (stat < 0 || stat >= 32 || !(r.stats & fam(stat))) return false;
    return r.voltype == ANY_VOLTYPE || r.voltype == voltype;
}

} // namespace

int px_after_lost(grpctx *g, int i, int side, int rc, px_before before, const char *opname)
{
    if (rc >= 0 || !pairop_answer_lost(rc) || bad_index(g, i) || !g->op) return rc;
    const done_row *row = done_row_of(g->op->type);
    // A half that showed the end state already cannot tell whether this request acted.
    if (!row || shows_done(*row, before.voltype, before.stat)) return rc;
    const pairvol &e = g->pv[i];
    const char *cmd = g->cmdname;
    const bool local = side == SIDE_LOCAL;
    if (int rd = local ? lcmd_showpairp(g, i) : rcmd_showpairp(g, i); rd != 0) {
        qarndg_logf("[%s] The answer of %s for %s was lost(rc = %d), and the volume state cannot be "
                    "read(rc = %d).\n",
                    cmd, opname, e.devname, rc, rd);
        return rc;
    }
    const pv_half &h = local ? e.l : e.r;
    if (!shows_done(*row, h.voltype, h.stat)) {
        qarndg_logf("[%s] The answer of %s for %s was lost(rc = %d), and the volume state(%s) shows it "
                    "not done.\n",
                    cmd, opname, e.devname, rc, px_statname(g, i, side));
        return rc;
    }
    qarndg_logf("[%s] The answer of %s for %s was lost(rc = %d), but the volume state shows it done.\n", cmd,
                opname, e.devname, rc);
    return 0;
}
