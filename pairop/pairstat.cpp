// Pair-status and LDEV requests and the decoding of their replies into an entry half.
#include "pairop/pairstat.h"

#include <cstring>

#include "lib/general.h"
#include "lib/names.h"
#include "lib/wire/text.h"
#include "lib/wire/volrep.h"
#include "osd/byteorder.h"
#include "pairop/cmdmsg.h"

// ---- families and names --------------------------------------------------------------------

// The family code of a raw pair status 0 to 14, row 0 seen from the primary side, row 1 from
// the secondary side; the snapshot entries of the array configuration read it too.
static const uint8_t stat_family_tbl[2][15] = {
    {0, 1, 2, 3, 3, 7, 4, 3, 4, 4, 6, 1, 2, 3, 15}, // P-VOL
    {0, 1, 2, 3, 3, 7, 4, 3, 4, 4, 6, 1, 2, 7, 15}, // S-VOL
};

// Only VOLTYPE_SVOL reads row 1; every other volume type reads row 0. The rows differ in one
// column alone: raw status 13 gives 3 (FAM_PSUS) from the primary side and 7 (FAM_SSUS) from the
// secondary.
int pairstat_family(int voltype, int raw)
{
    if (raw < 0 || raw > 14) return FAM_PDUB;
    return stat_family_tbl[voltype == VOLTYPE_SVOL ? 1 : 0][raw];
}

const char *const fence_names[5] = {"NEVER ", "STATUS", "DATA  ", "ERROR ", "ASYNC "};
const char *const voltype_names[21] = {
    "P-VOL", "S-VOL", "SMPL", "SMPL", "PJNN", "PJNF", "PJSN", "PJSF", "PJSE", "PJNS", "PJES",
    "   -",  "SMPL",  "SJNN", "SJNF", "SJSN", "SJSF", "SJSE", "SJNS", "SJES", "   -",
};

const char *fence_name(int fence)
{
    return fence >= 0 && fence < 5 ? fence_names[fence] : fence_names[FENCE_DATA];
}

const char *voltype_name(int voltype)
{
    return voltype >= 0 && voltype < 21 ? voltype_names[voltype] : voltype_names[2];
}

// ---- pair status --------------------------------------------------------------------------

namespace {

// PSF_PAIRP and PSF_RPAIR take the same path through ps_decode, which tests for PSF_LPAIR alone.
// The MU# is handled outside it, by take_mu in showpair.
enum ps_form {
    PSF_PAIRP, // SHOWPAIRP: every field, MU# replaced for in-system copy
    PSF_LPAIR, // local SHOWPAIR: without bytes 18-19 and 96-99, MU# kept
    PSF_RPAIR, // remote SHOWPAIR: every field, MU# kept
};

// Decodes a pair-status reply (parameter area p, reply descriptor d) into a half.
void ps_decode(pv_half &h, const uint8_t *p, const cmd_desc &d, ps_form form)
{
    using namespace parm_showpair;
    h.ownserial = ebcdic2int(p + OWNSERIAL);
    h.pairserial = ebcdic2int(p + PAIRSERIAL);
    uint8_t fb = p[FENCE];
    // With both bits set the data bit wins, and with neither the level is NEVER. ASYNC can't come
    // out of this line; async_fence sets it later from the mode byte.
    h.fence = (fb & FENCE_DATABIT) ? FENCE_DATA : (fb & FENCE_STATUSBIT) ? FENCE_STATUS : FENCE_NEVER;
    h.voltype = (p[VOLTYPE] & VOLTYPE_SVOLBIT) ? VOLTYPE_SVOL : VOLTYPE_PVOL;
    h.raw = p[RAW];
    h.stat = pairstat_family(h.voltype, h.raw);
    h.dubflags = p[DUB];
    h.migr = p[FLAGS];
    // A DUB bit overrides the raw status just decoded. Raw 10 maps to 6, which is FAM_PDUB, in
    // both table rows, so raw and stat still agree; the byte itself stays readable in dubflags.
    if (p[DUB] & DUB_BITS) {
        h.raw = 10;
        h.stat = FAM_PDUB;
    }
    // The reduced form leaves own_ldevid and the P-VOL address as they were, so after a local
    // SHOWPAIR they hold values from an earlier reply or from the setup of the entry.
    if (form != PSF_LPAIR) {
        h.own_ldevid = get_be16(p + PS18);
        h.pvol_port = p[PVOL_ADDR + ADDR_PORT];
        h.pvol_tid = p[PVOL_ADDR + ADDR_TID];
        h.pvol_lun = get_le16(p + PVOL_ADDR + ADDR_LUN);
    }
    h.pair_ldevid = get_be16(p + PS32);
    h.pace = p[PACE];
    h.exclflags = p[EXCL];
    h.mode = p[MODE];
    h.ctgid = p[CTGID];
    h.carried.b50 = p[PS50];
    text_copy(h.product, 13, p + PRODUCT, PRODUCT_LEN);
    h.pvol_ldev = get_be16(p + PVOL_LDEV);
    h.svol_ldev = get_be16(p + SVOL_LDEV);
    h.svol_port = p[SVOL_ADDR + ADDR_PORT];
    h.svol_tid = p[SVOL_ADDR + ADDR_TID];
    h.svol_lun = get_le16(p + SVOL_ADDR + ADDR_LUN);
    h.altname = p[ALTNAME];
    h.carried.b121 = p[PS121];
    h.carried.b122 = p[PS122];
    h.protflags = p[PROT];
    h.jnlgno = p[JNLGID];
    h.carried.b161 = p[PATH];
    h.poolref = p[POOLREF];
    h.carried.b163 = p[PS163];
    h.carried.w164 = get_be32(p + PS164);
    memcpy(h.carried.t168, p + PS168, PS168_LEN);
    // The last byte copied is given up for a terminator, so the text ends within its buffer
    // whatever the array sent.
    h.carried.t168[PS168_LEN - 1] = '\0';
    h.argflag = p[PS214];
    memcpy(h.vldev, p + VLDEV, VLDEV_LEN);
    // A zero word in the reply means no virtual LDEV, and a zero first byte is how that is kept:
    // createpair tests S.vldev[0] before it applies its function-level check.
    if (get_be32(p + VLDEV_WORD) == 0) h.vldev[0] = 0;
    memcpy(h.vldev2, p + VLDEV2, VLDEV_LEN);
    h.carried.b246 = p[PS246];
    h.carried.b247 = p[PS247];
    h.ctgflags = p[PS250];
    h.carried.b251 = p[PS251];
    h.carried.b296 = p[PS296];
    text_copy(h.cfggrp, 32, p + CFGGRP, NAME_LEN);
    text_copy(h.cfgdev, 32, p + CFGDEV, NAME_LEN);
    text_copy(h.cfgtext, 64, p + CFGTEXT, TEXT_LEN);
    memcpy(h.carried.b425, p + MUBITMAP, MUBITMAP_LEN);
    h.micro = get_be16(p + LEVEL);
    h.noperm = d.noperm;
}

// True when the MU# the array answers is to replace the defined one: xalf is non-zero and the
// operation either names an MU# (muno not -1) or has PO_LOCAL set. Without an operation it is
// false.
bool gives_mu(const grpctx *g, const pairvol &e)
{
    return e.xalf != 0 && g->op && (g->op->muno != -1 || (g->op->flags & PO_LOCAL));
}

// Replaces the defined MU# by the one the array answered, keeping the first defined one.
void take_mu(pv_half &h, const cmd_desc &d)
{
    // A muno_cfg of -1 means nothing is saved yet. With MU# 0 defined, an answer of 2 gives
    // muno_cfg 0 and muno 2; a later answer of 1 changes muno alone.
    if (h.muno_cfg == -1) h.muno_cfg = h.muno;
    h.muno = d.p4;
}

void async_fence(pv_half &h, uint8_t xalf)
{
    // Works on the mode byte that ps_decode stored, so it has to run after it, and replaces the
    // level decoded from the fence bits. An xalf with bit 0 set keeps the decoded level.
    if ((h.mode & 0x80) && !(xalf & 1)) h.fence = FENCE_ASYNC;
}

// The pair status of one half of entry i: SHOWPAIRP when `full`, else SHOWPAIR.
int showpair(grpctx *g, int i, int side, bool full)
{
    pairvol &e = g->pv[i];
    const bool local = side == SIDE_LOCAL;
    pv_half &h = local ? e.l : e.r;
    bool mu = gives_mu(g, e);
    cmd_msg u;
    if (local)
        u.l = lcmd_msg{};
    else
        rcmd_init(&u.rm, g);
    cmd_desc &desc = local ? u.l.desc : u.rm.desc;
    // SC_SHOWPAIRP goes out only when its MU# will be taken; a full request without one uses
    // SC_SHOWPAIR but is still decoded in every field.
    cmd_desc_half(&desc, e, h, full && mu ? SC_SHOWPAIRP : SC_SHOWPAIR);
    const char *opname = full ? "SHOWPAIRP" : "SHOWPAIR";
    int rc = local ? lcmd_exchange(g->cmdname, &u.l, opname) : rcmd_exchange(g->cmdname, &u.rm, opname);
    if (rc < 0) return rc;
    ps_decode(h, local ? u.l.parm : u.rm.parm, desc, full ? PSF_PAIRP : local ? PSF_LPAIR : PSF_RPAIR);
    async_fence(h, e.xalf);
    if (full && mu) take_mu(h, desc);
    return 0;
}

// ---- LDEV ----------------------------------------------------------------------------------

void ld_decode(pv_half &h, const uint8_t *p, const cmd_desc &d)
{
    using namespace parm_getldev;
    // The start of the reply is kept raw because later requests read single bytes from it, such as
    // the LDEV number that rcmd_getldev and createpair fetch at LDEVS.
    memcpy(h.ldev, p, KEPT);
    h.loopid = p[LOOPID];
    h.ldev_lun = get_be16(p + LD268);
    h.mumax_r = d.mu_qarn;
    h.mumax_x = d.mu_xalf;
    h.dkctype = d.dkctype;
    h.slpr = get_be16(p + SLPR);
    h.ld_w434 = get_be16(p + PORT_RSG);
    h.ld_w436 = get_be16(p + INFO2);
    h.rsgid = get_be16(p + LDEV_RSG);
    // An LDEV reply with no virtual LDEV doesn't clear the field, so one stored by an earlier
    // pair-status reply survives.
    if (p[VLDEV] != 0) memcpy(h.vldev, p + VLDEV, VLDEV_LEN);
}

// These two words belong to the whole entry, not to a half, so only local replies fill them; each
// is joined from two separate places in the reply.
void ld_local_caps(pairvol &e, const uint8_t *p)
{
    using namespace parm_getldev;
    e.cap = get_be48_split(p + CAP_HI, p + CAP_LO);
    e.cap2 = get_be48_split(p + CAP2_HI, p + CAP2_LO);
}

} // namespace

void pairstat_decode(pairvol *e, int side, const uint8_t *parm, const cmd_desc *d, bool full)
{
    ps_decode(side == SIDE_LOCAL ? e->l : e->r, parm, *d, full ? PSF_PAIRP : PSF_LPAIR);
}

void ldev_decode(pairvol *e, int side, const uint8_t *parm, const cmd_desc *d)
{
    ld_decode(side == SIDE_LOCAL ? e->l : e->r, parm, *d);
    if (side == SIDE_LOCAL) ld_local_caps(*e, parm);
}

// ---- group forms ---------------------------------------------------------------------------

static bool bad_index(const grpctx *g, int i) { return i < 0 || i >= g->count; }

int lcmd_showpairp(grpctx *g, int i) { return bad_index(g, i) ? -1 : showpair(g, i, SIDE_LOCAL, true); }
int rcmd_showpairp(grpctx *g, int i) { return bad_index(g, i) ? -1 : showpair(g, i, SIDE_REMOTE, true); }
int lcmd_showpair(grpctx *g, int i) { return bad_index(g, i) ? -1 : showpair(g, i, SIDE_LOCAL, false); }
int rcmd_showpair(grpctx *g, int i) { return bad_index(g, i) ? -1 : showpair(g, i, SIDE_REMOTE, false); }

int lcmd_getldev(grpctx *g, int i)
{
    if (bad_index(g, i)) return -1;
    pairvol &e = g->pv[i];
    lcmd_msg m{};
    m.desc.subcmd = SC_GETLDEV;
    text_set(m.desc.devname, e.devname);
    m.desc.serial = e.l.serial;
    m.desc.p1 = e.l.port, m.desc.p2 = e.l.tid, m.desc.p3 = e.l.lun, m.desc.p4 = e.l.muno;
    m.desc.mode = uint8_t(e.xalf | CMD_M_PAIR);
    m.desc.fctbl = e.l.fctbl;
    m.desc.unit = e.l.unit;
    m.desc.dkctype = 0xFF;
    int rc = lcmd_exchange(g->cmdname, &m, "GETLDEV");
    if (rc < 0) return rc;
    ld_decode(e.l, m.parm, m.desc);
    ld_local_caps(e, m.parm);
    return 0;
}

int rcmd_getldev(grpctx *g, int i)
{
    if (bad_index(g, i)) return -1;
    pairvol &e = g->pv[i];
    rcmd_msg m;
    rcmd_init(&m, g);
    m.desc.subcmd = SC_GETLDEV;
    text_set(m.desc.devname, e.devname);
    m.desc.serial = e.r.serial;
    m.desc.p1 = e.r.port, m.desc.p2 = e.r.tid, m.desc.p3 = e.r.lun, m.desc.p4 = e.r.muno;
    // The remote request names the LDEV from the raw bytes of an earlier reply, and slpr and
    // dkctype below also come from the stored half, so what is sent depends on what was decoded
    // before.
    m.desc.objno = get_be16(e.r.ldev + parm_getldev::LDEVS);
    m.desc.mode = uint8_t(e.xalf | CMD_M_PAIR);
    m.desc.slpr = uint8_t(e.r.slpr);
    m.desc.fctbl = e.r.fctbl;
    m.desc.unit = e.r.unit;
    m.desc.dkctype = e.r.dkctype;
    int rc = rcmd_exchange(g->cmdname, &m, "GETLDEV");
    if (rc < 0) return rc;
    ld_decode(e.r, m.parm, m.desc);
    return 0;
}

int lcmd_showpair_all(grpctx *g) { return cmd_run_all(g, lcmd_showpair); }
int rcmd_showpair_all(grpctx *g) { return cmd_run_all(g, rcmd_showpair); }
int lcmd_getldev_all(grpctx *g) { return cmd_run_all(g, lcmd_getldev); }
int rcmd_getldev_all(grpctx *g) { return cmd_run_all(g, rcmd_getldev); }

// ---- single-volume forms -------------------------------------------------------------------

static void single_desc(cmd_desc *d, int port, int tid, int lun, int muno, uint8_t mode, int unit)
{
    d->serial = -1;
    d->p1 = port, d->p2 = tid, d->p3 = lun, d->p4 = muno;
    d->mode = uint8_t(mode | CMD_M_PAIR);
    d->fctbl = -1;
    d->unit = unit;
    d->dkctype = 0xFF;
}

static void single_selector(pairvol *rec, lcmd_msg *m)
{
    // The selector is used up when the request is built, even if the exchange then fails, so a
    // caller that retries has to set it again. Since only -1 leaves it out, the 0 stored here
    // makes the next such request carry selector 0.
    if (rec->sel_serial != -1) {
        cmd_put_selector(&m->desc, m->parm, rec->sel_serial);
        rec->sel_serial = 0;
    }
}

int lcmd_showpair_rec(pairvol *rec, int port, int tid, int lun, int muno, uint8_t mode, int ldev, int unit,
                      const char *cmdname)
{
    lcmd_msg m{};
    m.desc.subcmd = SC_SHOWPAIR;
    single_desc(&m.desc, port, tid, lun, muno, mode, unit);
    m.desc.objno = uint16_t(ldev);
    m.desc.slpr = uint8_t(rec->l.slpr);
    single_selector(rec, &m);
    int rc = lcmd_exchange(cmdname, &m, "SHOWPAIR");
    if (rc < 0) return rc;
    ps_decode(rec->l, m.parm, m.desc, PSF_LPAIR);
    rec->l.unit = unit;
    return 0;
}

static int getldev_single(pairvol *rec, int port, int tid, int lun, int muno, uint8_t mode, int unit,
                          const char *cmdname, bool second)
{
    lcmd_msg m{};
    m.desc.subcmd = SC_GETLDEV;
    single_desc(&m.desc, port, tid, lun, muno, mode, unit);
    // Has to follow single_desc, which sets fctbl to -1. This form also leaves rec->sel_serial
    // alone, so a pending selector waits for a later request.
    if (second)
        m.desc.fctbl = FCTBL_NONE;
    else
        single_selector(rec, &m);
    int rc = lcmd_exchange(cmdname, &m, "GETLDEV");
    if (rc < 0) return rc;
    ld_decode(rec->l, m.parm, m.desc);
    ld_local_caps(*rec, m.parm);
    rec->l.unit = unit;
    return 0;
}

int lcmd_getldev_at(pairvol *rec, int port, int tid, int lun, int muno, uint8_t mode, int unit,
                    const char *cmdname)
{
    return getldev_single(rec, port, tid, lun, muno, mode, unit, cmdname, false);
}

int lcmd_getldev_at2(pairvol *rec, int port, int tid, int lun, int muno, uint8_t mode, int unit,
                     const char *cmdname)
{
    return getldev_single(rec, port, tid, lun, muno, mode, unit, cmdname, true);
}
