// Volume checks: each compares an entry with the operation's options or with the group's
// other entries, writes one log line when it fails and returns the exit code.
#include "pairop/volchk.h"

#include <cstring>

#include "lib/exitcode.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "osd/byteorder.h"
#include "pairop/cmdmsg.h"
#include "pairop/pairstat.h"

namespace {


// Indexed by the copy-kind bit: entry 0 is remote copy, entry 1 the other kind.
const char *const kind_text[2] = {"ASYNC/JV/SYNC-CTG/SYNC(no CTGID)", "with CTGID / with no CTGID"};

const char *kind_of(const pairvol &e) { return kind_text[e.xalf & 1]; }

bool is_create_type(int type) { return type == PT_CREATE_CM1 || type == PT_CREATE || type == PT_CREATE24; }

// Only the local half is compared. A simplex volume passes, whatever fence it holds. The dev
// argument affects only the log line, which lets the cascade form report another device name.
int fence_fails(grpctx *g, int i, const char *dev)
{
    const pairvol &e = g->pv[i];
    if (e.l.stat == FAM_SMPL || e.l.fence == g->op->fence) return 0;
    qarndg_logf("[%s] Inconsist of disk fencelevel and described fencelevel: devname:%s, "
                "fencelevel: %s, other fencelevel:%s\n",
                g->cmdname, dev, fence_name(e.l.fence), fence_name(g->op->fence));
    return EX_INCSTG;
}

// Fails only when neither volume has the expected role. With pside 1, a local P-VOL passes even if
// the remote is not an S-VOL, and the reverse passes as well. A simplex volume on the far side
// also passes.
bool voltype_fails(const grpctx *g, const pairvol &e)
{
    switch (g->op->pside) {
    case 1: return e.r.stat != FAM_SMPL && e.l.voltype != VOLTYPE_PVOL && e.r.voltype != VOLTYPE_SVOL;
    case 2: return e.l.stat != FAM_SMPL && e.l.voltype != VOLTYPE_SVOL && e.r.voltype != VOLTYPE_PVOL;
    default: return false;
    }
}

// Compares the raw size bytes when both halves report a size. If just one of them is all zero, the
// check does not fail at once but falls back to product text and LDEV count.
int volsize_fails(grpctx *g, int i, const char *dev)
{
    const pairvol &e = g->pv[i];
    const uint8_t *ls = e.l.ldev + parm_getldev::SIZE_HI, *rs = e.r.ldev + parm_getldev::SIZE_HI;
    static const uint8_t zero[parm_getldev::SIZE_LEN] = {};
    bool lz = memcmp(ls, zero, sizeof zero) == 0, rz = memcmp(rs, zero, sizeof zero) == 0;
    if (!lz && !rz) {
        if (memcmp(ls, rs, sizeof zero) == 0) return 0;
        // The log splits the size into its upper 16 bits and the 32 bits after them, both
        // big-endian.
        qarndg_logf("[%s] Inconsist of volume size between local and remote: devname:%s, "
                    "localsize(%x:%x), remotesize(%x:%x)\n",
                    g->cmdname, dev, get_be16(ls), get_be32(ls + 2), get_be16(rs), get_be32(rs + 2));
        return EX_ENQSIZ;
    }
    // A volume that reports no size is compared by its product text and LDEV count.
    if (strncmp(e.l.product, e.r.product, 12) == 0 &&
        memcmp(e.l.ldev + parm_getldev::NLDEV, e.r.ldev + parm_getldev::NLDEV, 2) == 0)
        return 0;
    qarndg_logf("[%s] Inconsist of volume size between local and remote: devname:%s, "
                "local:%s*%d, remote:%s*%d\n",
                g->cmdname, dev, e.l.product, get_be16(e.l.ldev + parm_getldev::NLDEV), e.r.product,
                get_be16(e.r.ldev + parm_getldev::NLDEV));
    return EX_ENQSIZ;
}

// The journal rule of a create: a remote-copy MU# other than 0 needs a journal pair (-jp
// and -js, or ASYNC with journals, or NEVER with -jp alone).
bool journal_rule_fails(const grpctx *g, const pairvol &e, int m)
{
    const pairop_rec *op = g->op;
    // The rule does not apply to MU# 0, to entries that are not remote copy or to types outside
    // is_create_type.
    if ((e.xalf & 1) || !is_create_type(op->type) || m == 0) return false;
    switch (op->fence) {
    // ASYNC needs the journal pair on both halves; one side alone still fails.
    case FENCE_ASYNC: return e.l.jnlpair == 0 || e.r.jnlpair == 0;
    // NEVER passes only with PO_JP set and PO_JS clear; giving both fails.
    case FENCE_NEVER: return !((op->flags & PO_JP) && !(op->flags & PO_JS));
    case FENCE_DATA:
    case FENCE_STATUS: return true;
    default: return false;
    }
}

int lmu_fails(grpctx *g, int i, const char *dev)
{
    const pairvol &e = g->pv[i];
    // The limits are the MU counts held in the same half, so that half must have been filled
    // before this check can give a meaningful answer.
    if (muno_valid(e.l.muno, e.xalf, e.l.mumax_r, e.l.mumax_x)) return 0;
    qarndg_logf("[%s] Invalid muno(%d) is used in devname(%s).\n", g->cmdname, e.l.muno, dev);
    return EX_INVMUN;
}

int rmu_fails(grpctx *g, int i, const char *dev)
{
    const pairvol &e = g->pv[i];
    if (muno_valid(e.r.muno, e.xalf, e.r.mumax_r, e.r.mumax_x)) return 0;
    qarndg_logf("[%s] Invalid muno(%d) is used in remote devname(%s).\n", g->cmdname, e.r.muno, dev);
    return EX_INVMUN;
}

// One half as the consistency checks see it.
struct ctg_half {
    int stat;
    uint8_t mode;
    uint8_t ctgid;
    int ctx_ctgid; // the id chosen for the operation, -1 none
    int grp_ctgid; // the group's id found by a whole-group read, -1 none
};

// Compares one half with references kept in the group. The first half that is not simplex sets
// ref_mode and normally ref_ctgid, and later calls are measured against them. Local and remote
// checks share these fields, so entry order matters and a new comparison has to start with both at
// -1.
int ctg_check(grpctx *g, const pairvol &e, const ctg_half &h, bool remote)
{
    const pairop_rec *op = g->op;
    const char *side = remote ? "remote" : "local";
    if (g->ref_ctgid == -1 && h.stat != FAM_SMPL) {
        // The id chosen for the operation comes first, then the volume's own id if it has a
        // consistency mode bit, then the id from the whole-group read. If that last one is -1 too,
        // the reference stays open for a later entry.
        if (h.ctx_ctgid != -1)
            g->ref_ctgid = h.ctx_ctgid;
        else if (h.mode & 0x81)
            g->ref_ctgid = h.ctgid;
        else
            g->ref_ctgid = h.grp_ctgid;
    }
    if (g->ref_mode == -1 && h.stat != FAM_SMPL) g->ref_mode = h.mode & 0x81;

    bool resync = op->type == PT_RESYNC || (remote && op->type == PT_CAS_RESYNC);
    // A resync that changes the fence may mix volumes that differ only in bit 0x01. Modes 0x80 and
    // 0x81 match under mask 0x80 but fail under 0x81.
    int mask = (resync && (op->flags & PO_FENCECHG)) ? 0x80 : 0x81;
    if (h.stat != FAM_SMPL && (h.mode & mask) != (g->ref_mode & mask)) {
        qarndg_logf(remote ? "%s:[%s] Inconsist of volume type (%s) in devname[%s]\n"
                           : "%s:[%s] Inconsist of volume type (%s) of devname[%s]\n",
                    side, g->cmdname, kind_of(e), e.devname);
        return EX_ENQVOL;
    }
    const uint32_t desig = PO_FENCECHG | PO_CTGID | PO_SYNCCTG;
    // Needs all three options together. The volume's id is then compared with the one the user
    // designated, and a match returns without looking at ref_ctgid.
    if (resync && (op->flags & desig) == desig && !(e.xalf & 1) && (h.mode & 0x01)) {
        if (h.ctgid == op->ctgid) return 0;
        qarndg_logf("%s:[%s] Inconsist of CTGID[%d] in devname[%s] with designated CTGID[%d]\n", side,
                    g->cmdname, h.ctgid, e.devname, op->ctgid);
        return EX_ENQCTG;
    }
    // Ids matter only for a paired volume with a consistency mode bit; simplex halves and volumes
    // with neither bit pass.
    if (h.ctgid == g->ref_ctgid || h.stat == FAM_SMPL || !(h.mode & 0x81)) return 0;
    qarndg_logf("%s:[%s] Inconsist of CTGID[%d] in devname[%s] with %d\n", side, g->cmdname, h.ctgid,
                e.devname, g->ref_ctgid);
    return EX_ENQCTG;
}

} // namespace

// Folds both copy kinds into one number line: values from 64 up are remote copy, lower ones the
// other kind. Remote copy with m = 3 gives v = 67 and tests 3 < rcount. With the copy-kind bit
// set, m = 3 tests 3 < xcount, but m = 66 tests 2 < rcount.
bool muno_valid(int m, uint8_t xalf, int rcount, int xcount)
{
    int v = (xalf & 1) ? m : m + 64;
    // Only the low byte of each count is used, so a count of 0 rejects every number in its range.
    if (v >= 64) return v - 64 < (rcount & 0xFF);
    return v < (xcount & 0xFF);
}

// An unknown status gives "UNDEF" before the table is indexed. An alt of exactly 1 picks the row's
// alternative name; any other value gives the normal display name.
const char *pv_statname(int raw, int alt)
{
    int row = pairstat_bybit(pairstat_tbl, raw);
    if (row < 0) return "UNDEF";
    if (alt == 1) return pairstat_tbl[row].altname;
    return pairstat_dispname(raw);
}

// ---- the checks ----------------------------------------------------------------------------

int chk_fence(grpctx *g, int i) { return fence_fails(g, i, g->pv[i].devname); }
int chk_fence_cas(grpctx *g, int i) { return fence_fails(g, i, g->pv[i].l.cfgdev); }

int chk_voltype(grpctx *g, int i)
{
    const pairvol &e = g->pv[i];
    if (!voltype_fails(g, e)) return 0;
    qarndg_logf("[%s] Inconsist of volume type and descibed option: devname:%s, local:%s, remote:%s\n",
                g->cmdname, e.devname, voltype_name(e.l.voltype), voltype_name(e.r.voltype));
    return EX_INCSTG;
}

// The cascade form ignores the pside option and always expects a local S-VOL or a remote P-VOL. As
// in chk_voltype, one matching side is enough, and a simplex local volume passes.
int chk_voltype_cas(grpctx *g, int i)
{
    const pairvol &e = g->pv[i];
    if (e.l.stat == FAM_SMPL || e.l.voltype == VOLTYPE_SVOL || e.r.voltype == VOLTYPE_PVOL) return 0;
    qarndg_logf("[%s] Inconsist of volume type and descibed option: devname:%s, local(remote2) "
                "voltype :%s, remote voltype :%s\n",
                g->cmdname, e.l.cfgdev, voltype_name(e.l.voltype), voltype_name(e.r.voltype));
    return EX_INCSTG;
}

int chk_volsize(grpctx *g, int i) { return volsize_fails(g, i, g->pv[i].devname); }
int chk_volsize_cas(grpctx *g, int i) { return volsize_fails(g, i, g->pv[i].l.cfgdev); }

int chk_muno(grpctx *g, int i) { return lmu_fails(g, i, g->pv[i].devname); }
int chk_rmuno(grpctx *g, int i) { return rmu_fails(g, i, g->pv[i].devname); }

// The journal rule runs before the range check, so a number that breaks both is reported with the
// options it lacks. Both failures return the same EX_INVMUN.
int chk_muno_create(grpctx *g, int i)
{
    const pairvol &e = g->pv[i];
    if (journal_rule_fails(g, e, e.l.muno)) {
        qarndg_logf("[%s] Muno(%d) is used without -jp/-js/-f ASYNC or -jp/-f[g] NEVER options in "
                    "devname(%s).\n",
                    g->cmdname, e.l.muno, e.devname);
        return EX_INVMUN;
    }
    return lmu_fails(g, i, e.devname);
}

// Applies the same rule to the remote half's MU#. The rule still reads the journal pair of both
// halves for ASYNC, so both must be filled.
int chk_rmuno_create(grpctx *g, int i)
{
    const pairvol &e = g->pv[i];
    if (journal_rule_fails(g, e, e.r.muno)) {
        qarndg_logf("[%s] Muno(%d) is used without -jp/-js options in devname(%s).\n", g->cmdname, e.r.muno,
                    e.devname);
        return EX_INVMUN;
    }
    return rmu_fails(g, i, e.devname);
}

// Stricter than the create check: it looks at neither operation type nor fence, so a remote-copy
// entry with a nonzero MU# always needs a journal pair on its remote half.
int chk_rmuno_cas(grpctx *g, int i)
{
    const pairvol &e = g->pv[i];
    if (e.r.jnlpair == 0 && !(e.xalf & 1) && e.r.muno != 0) {
        qarndg_logf("[%s] Muno(%d) is used without -jp/-js options in devname(%s).\n", g->cmdname, e.r.muno,
                    e.r.cfgdev);
        return EX_INVMUN;
    }
    return rmu_fails(g, i, e.r.cfgdev);
}

// Packs the local half and the group's local ids for ctg_check; chk_rctg does the same for the
// remote side.
int chk_lctg(grpctx *g, int i)
{
    const pairvol &e = g->pv[i];
    return ctg_check(g, e, {e.l.stat, e.l.mode, e.l.ctgid, g->l_ctgid, g->grp_lctgid}, false);
}

int chk_rctg(grpctx *g, int i)
{
    const pairvol &e = g->pv[i];
    return ctg_check(g, e, {e.r.stat, e.r.mode, e.r.ctgid, g->r_ctgid, g->grp_rctgid}, true);
}

// The cascade variant looks at mode bit 0x80 alone and has no exception for a resync. Every volume
// that is not simplex has its CTGID compared, even one with no consistency mode bit.
int chk_lctg_cas(grpctx *g, int i)
{
    const pairvol &e = g->pv[i];
    if (g->ref_ctgid == -1 && e.l.stat != FAM_SMPL) g->ref_ctgid = g->l_ctgid != -1 ? g->l_ctgid : e.l.ctgid;
    // Here ref_mode holds only bit 0x80 and is compared below without a mask, so a 0x81 left by
    // ctg_check would match no entry. It has to be -1 when this check starts.
    if (g->ref_mode == -1 && e.l.stat != FAM_SMPL) g->ref_mode = e.l.mode & 0x80;
    if (e.l.stat == FAM_SMPL) return 0;
    if ((e.l.mode & 0x80) != g->ref_mode) {
        qarndg_logf("local:[%s] Inconsist of volume type (%s)in devname[%s]\n", g->cmdname, kind_of(e),
                    e.l.cfgdev);
        return EX_ENQVOL;
    }
    if (e.l.ctgid != g->ref_ctgid) {
        qarndg_logf("local:[%s] Inconsist of CTGID[%d] in devname[%s] with %d\n", g->cmdname, e.l.ctgid,
                    e.l.cfgdev, g->ref_ctgid);
        return EX_ENQCTG;
    }
    return 0;
}

// ---- list forms ----------------------------------------------------------------------------

int chk_fence_list(grpctx *g) { return cmd_run_all(g, chk_fence); }
int chk_voltype_list(grpctx *g) { return cmd_run_all(g, chk_voltype); }

// Returns the common status itself when all entries agree and EX_INCSTG when one differs, so the
// caller must tell the two apart. An empty group gives 0.
static int stat_same(grpctx *g, bool remote)
{
    if (g->count <= 0) return 0;
    int first = remote ? g->pv[0].r.stat : g->pv[0].l.stat;
    for (int i = 1; i < g->count; ++i) {
        if ((remote ? g->pv[i].r.stat : g->pv[i].l.stat) != first) {
            qarndg_logf(remote ? "[%s] Inconsist remote pair status\n" : "[%s] Inconsist local pair status\n",
                        g->cmdname);
            return EX_INCSTG;
        }
    }
    return first;
}

int chk_lstat_same(grpctx *g) { return stat_same(g, false); }
int chk_rstat_same(grpctx *g) { return stat_same(g, true); }

// A looser test than stat_same: raw states may differ as long as they fall in one family. On
// success it returns the raw status of the first entry, which need not be the status of the
// others. An empty group gives 0.
static int stat_family(grpctx *g, bool remote)
{
    if (g->count <= 0) return 0;
    const pairvol &e0 = g->pv[0];
    int raw0 = remote ? e0.r.raw : e0.l.raw;
    for (int i = 0; i < g->count; ++i) {
        const pairvol &e = g->pv[i];
        int vt = remote ? e.r.voltype : e.l.voltype;
        int raw = remote ? e.r.raw : e.l.raw;
        // Both raw values are classified with the current entry's volume type, so a difference in
        // volume type between the entries does not fail by itself.
        if (pairstat_family(vt, raw) == pairstat_family(vt, raw0)) continue;
        qarndg_logf(remote ? "[%s] Inconsist remote pair status: devname:%s, status:%s, other status %s\n"
                           : "[%s] Inconsist local pair status: devname:%s, status:%s, other status %s\n",
                    g->cmdname, e.devname, pv_statname(raw, remote ? e.r.altname : e.l.altname),
                    pv_statname(raw0, remote ? e0.r.altname : e0.l.altname));
        return EX_INCSTG;
    }
    return raw0;
}

int chk_lstat_family(grpctx *g) { return stat_family(g, false); }
int chk_rstat_family(grpctx *g) { return stat_family(g, true); }

// Looks up each entry by local status (row) and fence (column) and returns the highest value.
// Entries at status 2, fence 1 (value 0) and status 3, fence 0 (value 2) give 2. An empty group
// gives 0.
int calc_currency(grpctx *g)
{
    static const int currency[6][4] = {
        {3, 3, 3, 5}, {4, 4, 4, 5}, {1, 0, 0, 5}, {2, 2, 0, 5}, {4, 4, 4, 5}, {2, 2, 0, 5},
    };
    int worst = 0;
    for (int i = 0; i < g->count; ++i) {
        const pairvol &e = g->pv[i];
        // A family outside the table, or the ASYNC fence that has no column, is unknown (5).
        int v = (e.l.stat < 0 || e.l.stat > 5 || e.l.fence < 0 || e.l.fence > 3)
            ? 5
            : currency[e.l.stat][e.l.fence];
        if (v > worst) worst = v;
    }
    return worst;
}

// ---- accessors -----------------------------------------------------------------------------

int pv_lstat(const grpctx *g, int i) { return g->pv[i].l.stat; }
int pv_rstat(const grpctx *g, int i) { return g->pv[i].r.stat; }
int pv_lraw(const grpctx *g, int i) { return g->pv[i].l.raw; }
int pv_rraw(const grpctx *g, int i) { return g->pv[i].r.raw; }
int pv_lvoltype(const grpctx *g, int i) { return g->pv[i].l.voltype; }
int pv_rvoltype(const grpctx *g, int i) { return g->pv[i].r.voltype; }

// Not a plain read: a remote-copy volume with mode bit 0x80 gets its stored fence changed to
// FENCE_ASYNC, hence the non-const group. Since chk_fence and calc_currency read the stored field
// directly, calling this before them can change their result.
int pv_lfence(grpctx *g, int i)
{
    pairvol &e = g->pv[i];
    if ((e.l.mode & 0x80) && !(e.xalf & 1)) e.l.fence = FENCE_ASYNC;
    return e.l.fence;
}

// Does the same for the remote half, and likewise stores the result in the entry.
int pv_rfence(grpctx *g, int i)
{
    pairvol &e = g->pv[i];
    if ((e.r.mode & 0x80) && !(e.xalf & 1)) e.r.fence = FENCE_ASYNC;
    return e.r.fence;
}

// The LDEV count is read straight from the half's raw LDEV bytes, where it is a big-endian 16-bit
// value.
int pv_lluse(const grpctx *g, int i) { return get_be16(g->pv[i].l.ldev + parm_getldev::NLDEV); }
int pv_rluse(const grpctx *g, int i) { return get_be16(g->pv[i].r.ldev + parm_getldev::NLDEV); }
// The port number is resolved together with the unit of the same half, so the two must not be
// mixed between sides.
const char *pv_lportname(const grpctx *g, int i) { return port_name(g->pv[i].l.port, g->pv[i].l.unit); }
const char *pv_rportname(const grpctx *g, int i) { return port_name(g->pv[i].r.port, g->pv[i].r.unit); }
