// Pair-status and LDEV requests and the decoding of their replies into an entry half.
#include "pairop/pairstat.h"

#include <cstring>

#include "lib/general.h"
#include "lib/names.h"
#include "pairop/cmdmsg.h"
#include "lib/wire/byteorder.h"
#include "lib/wire/text.h"

// ---- families and names --------------------------------------------------------------------

static const uint8_t family_tbl[2][15] = {
    {0, 1, 2, 3, 3, 7, 4, 3, 4, 4, 6, 1, 2, 3, 15},  // P-VOL
    {0, 1, 2, 3, 3, 7, 4, 3, 4, 4, 6, 1, 2, 7, 15},  // S-VOL
};

int pairstat_family(int voltype, int raw)
{
    if (raw < 0 || raw > 14)
        return FAM_PDUB;
    return family_tbl[voltype == 1 ? 1 : 0][raw];
}

const char *const fence_names[5] = {"NEVER ", "STATUS", "DATA  ", "ERROR ", "ASYNC "};
const char *const voltype_names[21] = {
    "P-VOL", "S-VOL", "SMPL", "SMPL", "PJNN", "PJNF", "PJSN", "PJSF", "PJSE", "PJNS", "PJES",
    "   -", "SMPL", "SJNN", "SJNF", "SJSN", "SJSF", "SJSE", "SJNS", "SJES", "   -",
};

const char *fence_name(int fence)
{
    return fence >= 0 && fence < 5 ? fence_names[fence] : fence_names[FENCE_DATA];
}

const char *voltype_name(int voltype)
{
    return voltype >= 0 && voltype < 21 ? voltype_names[voltype] : voltype_names[2];
}

// ---- one half of an entry, bound by reference ----------------------------------------------

namespace {

struct ps_half {
    int32_t &stat, &raw, &fence, &voltype, &ownserial, &pairserial, &ps18, &ps32;
    uint8_t &ps40, &ps41, &mode, &ctgid, &ps50;
    char *product;
    int32_t &ps92, &ps94, &ps96, &ps97, &ps98, &ps100, &ps101, &ps102;
    uint8_t &ps104, &ps105, &ps120, &ps121, &ps122, &ps123, &ps160, &ps161, &ps163;
    int32_t &poolref;
    uint32_t &ps164;
    char *ps168;
    uint8_t &ps214;
    uint8_t *vldev, *vldev2;
    int32_t &ps246, &ps247, &ps250;
    uint8_t &ps251, &ps296;
    char *cfggrp, *cfgdev, *cfgtext;
    uint8_t *ps425;
    uint16_t &ps434;
    uint8_t &noperm;
    int32_t &muno, &muno_cfg;
};

ps_half local_ps(pairvol &e)
{
    return {e.l_stat, e.l_raw, e.l_fence, e.l_voltype, e.l_ownserial, e.l_pairserial, e.l_ps18,
            e.l_ps32, e.l_ps40, e.l_ps41, e.l_mode, e.l_ctgid, e.l_ps50, e.l_product, e.l_ps92,
            e.l_ps94, e.l_ps96, e.l_ps97, e.l_ps98, e.l_ps100, e.l_ps101, e.l_ps102, e.l_ps104,
            e.l_ps105, e.l_ps120, e.l_ps121, e.l_ps122, e.l_ps123, e.l_ps160, e.l_ps161,
            e.l_ps163, e.l_poolref, e.l_ps164, e.l_ps168, e.l_ps214, e.l_vldev, e.l_vldev2,
            e.l_ps246, e.l_ps247, e.l_ps250, e.l_ps251, e.l_ps296, e.l_cfggrp, e.l_cfgdev,
            e.l_cfgtext, e.l_ps425, e.l_ps434, e.l_noperm, e.l_muno, e.l_muno_cfg};
}

ps_half remote_ps(pairvol &e)
{
    return {e.r_stat, e.r_raw, e.r_fence, e.r_voltype, e.r_ownserial, e.r_pairserial, e.r_ps18,
            e.r_ps32, e.r_ps40, e.r_ps41, e.r_mode, e.r_ctgid, e.r_ps50, e.r_product, e.r_ps92,
            e.r_ps94, e.r_ps96, e.r_ps97, e.r_ps98, e.r_ps100, e.r_ps101, e.r_ps102, e.r_ps104,
            e.r_ps105, e.r_ps120, e.r_ps121, e.r_ps122, e.r_ps123, e.r_ps160, e.r_ps161,
            e.r_ps163, e.r_poolref, e.r_ps164, e.r_ps168, e.r_ps214, e.r_vldev, e.r_vldev2,
            e.r_ps246, e.r_ps247, e.r_ps250, e.r_ps251, e.r_ps296, e.r_cfggrp, e.r_cfgdev,
            e.r_cfgtext, e.r_ps425, e.r_ps434, e.r_noperm, e.r_muno, e.r_muno_cfg};
}

enum ps_form {
    PSF_PAIRP,       // SHOWPAIRP: every field, MU# replaced for in-system copy
    PSF_LPAIR,       // local SHOWPAIR: without bytes 18-19 and 96-99, MU# kept
    PSF_RPAIR,       // remote SHOWPAIR: every field, MU# kept
};

// Decodes a pair-status reply (parameter area p, reply descriptor d) into a half.
void ps_decode(ps_half h, const uint8_t *p, const cmd_desc &d, ps_form form)
{
    h.ownserial = ebcdic2int(p + 6);
    h.pairserial = ebcdic2int(p + 20);
    uint8_t b46 = p[46];
    h.fence = (b46 & 0x40) ? FENCE_DATA : (b46 & 0x04) ? FENCE_STATUS : FENCE_NEVER;
    h.voltype = (p[1] & 0x80) ? 1 : 0;
    h.raw = p[0];
    h.stat = pairstat_family(h.voltype, h.raw);
    h.ps104 = p[104];
    h.ps105 = p[105];
    if (p[104] & 0xC0) {
        h.raw = 10;
        h.stat = FAM_PDUB;
    }
    if (form != PSF_LPAIR) {
        h.ps18 = get_be16(p + 18);
        h.ps96 = p[96];
        h.ps97 = p[97];
        h.ps98 = get_le16(p + 98);
    }
    h.ps32 = get_be16(p + 32);
    h.ps40 = p[40];
    h.ps41 = p[41];
    h.mode = p[42];
    h.ctgid = p[43];
    h.ps50 = p[50];
    text_copy(h.product, 13, p + 60, 12);
    h.ps92 = get_be16(p + 92);
    h.ps94 = get_be16(p + 94);
    h.ps100 = p[100];
    h.ps101 = p[101];
    h.ps102 = get_le16(p + 102);
    h.ps120 = p[120];
    h.ps121 = p[121];
    h.ps122 = p[122];
    h.ps123 = p[123];
    h.ps160 = p[160];
    h.ps161 = p[161];
    h.poolref = p[162];
    h.ps163 = p[163];
    h.ps164 = get_be32(p + 164);
    memcpy(h.ps168, p + 168, 32);
    h.ps168[31] = '\0';
    h.ps214 = p[214];
    memcpy(h.vldev, p + 216, 14);
    if (get_be32(p + 220) == 0)
        h.vldev[0] = 0;
    memcpy(h.vldev2, p + 232, 14);
    h.ps246 = p[246];
    h.ps247 = p[247];
    h.ps250 = p[250];
    h.ps251 = p[251];
    h.ps296 = p[296];
    text_copy(h.cfggrp, 32, p + 297, 32);
    text_copy(h.cfgdev, 32, p + 329, 32);
    text_copy(h.cfgtext, 64, p + 361, 64);
    memcpy(h.ps425, p + 425, 9);
    h.ps434 = get_be16(p + 434);
    h.noperm = d.noperm;
}

bool gives_mu(const grpctx *g, const pairvol &e)
{
    return e.xalf != 0 && g->op && (g->op->muno != -1 || (g->op->flags & PO_LOCAL));
}

// Replaces the defined MU# by the one the array answered, keeping the first defined one.
void take_mu(ps_half h, const cmd_desc &d)
{
    if (h.muno_cfg == -1)
        h.muno_cfg = h.muno;
    h.muno = d.p4;
}

void async_fence(ps_half h, uint8_t xalf)
{
    if ((h.mode & 0x80) && !(xalf & 1))
        h.fence = FENCE_ASYNC;
}

void ps_desc(cmd_desc *d, const grpctx *g, const pairvol &e, bool local, uint8_t sc)
{
    d->subcmd = sc;
    text_set(d->devname, e.devname);
    d->mode = uint8_t(e.xalf | CMD_M_PAIR);
    if (local) {
        d->serial = e.l_serial;
        d->p1 = e.l_port, d->p2 = e.l_tid, d->p3 = e.l_lun, d->p4 = e.l_muno;
        d->objno = get_be16(e.l_ldev + 2);
        d->slpr = uint8_t(e.l_ld382);
        d->fctbl = e.l_fctbl;
        d->unit = e.l_unit;
        d->dkctype = e.l_dkctype;
    } else {
        d->serial = e.r_serial;
        d->p1 = e.r_port, d->p2 = e.r_tid, d->p3 = e.r_lun, d->p4 = e.r_muno;
        d->objno = get_be16(e.r_ldev + 2);
        d->slpr = uint8_t(e.r_ld382);
        d->fctbl = e.r_fctbl;
        d->unit = e.r_unit;
        d->dkctype = e.r_dkctype;
    }
    (void)g;
}

int showpair_local(grpctx *g, int i, bool full)
{
    pairvol &e = g->pv[i];
    bool mu = gives_mu(g, e);
    lcmd_msg m{};
    ps_desc(&m.desc, g, e, true, full && mu ? SC_SHOWPAIRP : SC_SHOWPAIR);
    int rc = lcmd_exchange(g->cmdname, &m, full ? "SHOWPAIRP" : "SHOWPAIR");
    if (rc < 0)
        return rc;
    ps_half h = local_ps(e);
    ps_decode(h, m.parm, m.desc, full ? PSF_PAIRP : PSF_LPAIR);
    async_fence(h, e.xalf);
    if (full && mu)
        take_mu(h, m.desc);
    return 0;
}

int showpair_remote(grpctx *g, int i, bool full)
{
    pairvol &e = g->pv[i];
    bool mu = gives_mu(g, e);
    rcmd_msg m;
    rcmd_init(&m, g);
    ps_desc(&m.desc, g, e, false, full && mu ? SC_SHOWPAIRP : SC_SHOWPAIR);
    int rc = rcmd_exchange(g->cmdname, &m, full ? "SHOWPAIRP" : "SHOWPAIR");
    if (rc < 0)
        return rc;
    ps_half h = remote_ps(e);
    ps_decode(h, m.parm, m.desc, full ? PSF_PAIRP : PSF_RPAIR);
    async_fence(h, e.xalf);
    if (full && mu)
        take_mu(h, m.desc);
    return 0;
}

// ---- LDEV ----------------------------------------------------------------------------------

struct ld_half {
    uint8_t *ldev;
    int32_t &loopid;
    uint16_t &ld268;
    uint8_t &mumax_r, &mumax_x, &dkctype;
    int32_t &ld382, &ld434, &ld436, &rsgid;
    uint8_t *vldev;
};

void ld_decode(ld_half h, const uint8_t *p, const cmd_desc &d)
{
    memcpy(h.ldev, p, 466);
    h.loopid = p[258];
    h.ld268 = get_be16(p + 268);
    h.mumax_r = d.mu_qarn;
    h.mumax_x = d.mu_xalf;
    h.dkctype = d.dkctype;
    h.ld382 = get_be16(p + 382);
    h.ld434 = get_be16(p + 434);
    h.ld436 = get_be16(p + 436);
    h.rsgid = get_be16(p + 438);
    if (p[452] != 0)
        memcpy(h.vldev, p + 452, 14);
}

ld_half local_ld(pairvol &e)
{
    return {e.l_ldev, e.l_loopid, e.l_ld268, e.l_mumax_r, e.l_mumax_x, e.l_dkctype,
            e.l_ld382, e.l_ld434, e.l_ld436, e.l_rsgid, e.l_vldev};
}

ld_half remote_ld(pairvol &e)
{
    return {e.r_ldev, e.r_loopid, e.r_ld268, e.r_mumax_r, e.r_mumax_x, e.r_dkctype,
            e.r_ld382, e.r_ld434, e.r_ld436, e.r_rsgid, e.r_vldev};
}

void ld_local_caps(pairvol &e, const uint8_t *p)
{
    e.l_cap = get_be48_split(p + 406, p + 356);
    e.l_cap2 = get_be48_split(p + 402, p + 352);
}

} // namespace

void pairstat_decode(pairvol *e, int side, const uint8_t *parm, const cmd_desc *d, bool full)
{
    ps_decode(side == SIDE_LOCAL ? local_ps(*e) : remote_ps(*e), parm, *d,
              full ? PSF_PAIRP : PSF_LPAIR);
}

void ldev_decode(pairvol *e, int side, const uint8_t *parm, const cmd_desc *d)
{
    ld_decode(side == SIDE_LOCAL ? local_ld(*e) : remote_ld(*e), parm, *d);
    if (side == SIDE_LOCAL)
        ld_local_caps(*e, parm);
}

// ---- group forms ---------------------------------------------------------------------------

static bool bad_index(const grpctx *g, int i) { return i < 0 || i >= g->count; }

int lcmd_showpairp(grpctx *g, int i) { return bad_index(g, i) ? -1 : showpair_local(g, i, true); }
int rcmd_showpairp(grpctx *g, int i) { return bad_index(g, i) ? -1 : showpair_remote(g, i, true); }
int lcmd_showpair(grpctx *g, int i) { return bad_index(g, i) ? -1 : showpair_local(g, i, false); }
int rcmd_showpair(grpctx *g, int i) { return bad_index(g, i) ? -1 : showpair_remote(g, i, false); }

int lcmd_getldev(grpctx *g, int i)
{
    if (bad_index(g, i))
        return -1;
    pairvol &e = g->pv[i];
    lcmd_msg m{};
    m.desc.subcmd = SC_GETLDEV;
    text_set(m.desc.devname, e.devname);
    m.desc.serial = e.l_serial;
    m.desc.p1 = e.l_port, m.desc.p2 = e.l_tid, m.desc.p3 = e.l_lun, m.desc.p4 = e.l_muno;
    m.desc.mode = uint8_t(e.xalf | CMD_M_PAIR);
    m.desc.fctbl = e.l_fctbl;
    m.desc.unit = e.l_unit;
    m.desc.dkctype = 0xFF;
    int rc = lcmd_exchange(g->cmdname, &m, "GETLDEV");
    if (rc < 0)
        return rc;
    ld_decode(local_ld(e), m.parm, m.desc);
    ld_local_caps(e, m.parm);
    return 0;
}

int rcmd_getldev(grpctx *g, int i)
{
    if (bad_index(g, i))
        return -1;
    pairvol &e = g->pv[i];
    rcmd_msg m;
    rcmd_init(&m, g);
    m.desc.subcmd = SC_GETLDEV;
    text_set(m.desc.devname, e.devname);
    m.desc.serial = e.r_serial;
    m.desc.p1 = e.r_port, m.desc.p2 = e.r_tid, m.desc.p3 = e.r_lun, m.desc.p4 = e.r_muno;
    m.desc.objno = get_be16(e.r_ldev + 2);
    m.desc.mode = uint8_t(e.xalf | CMD_M_PAIR);
    m.desc.slpr = uint8_t(e.r_ld382);
    m.desc.fctbl = e.r_fctbl;
    m.desc.unit = e.r_unit;
    m.desc.dkctype = e.r_dkctype;
    int rc = rcmd_exchange(g->cmdname, &m, "GETLDEV");
    if (rc < 0)
        return rc;
    ld_decode(remote_ld(e), m.parm, m.desc);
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
    if (rec->sel_serial != -1) {
        cmd_put_selector(&m->desc, m->parm, rec->sel_serial);
        rec->sel_serial = 0;
    }
}

int lcmd_showpair_rec(pairvol *rec, int port, int tid, int lun, int muno, uint8_t mode, int ldev,
                      int unit, const char *cmdname)
{
    lcmd_msg m{};
    m.desc.subcmd = SC_SHOWPAIR;
    single_desc(&m.desc, port, tid, lun, muno, mode, unit);
    m.desc.objno = uint16_t(ldev);
    m.desc.slpr = uint8_t(rec->l_ld382);
    single_selector(rec, &m);
    int rc = lcmd_exchange(cmdname, &m, "SHOWPAIR");
    if (rc < 0)
        return rc;
    ps_decode(local_ps(*rec), m.parm, m.desc, PSF_LPAIR);
    rec->l_unit = unit;
    return 0;
}

static int getldev_single(pairvol *rec, int port, int tid, int lun, int muno, uint8_t mode,
                          int unit, const char *cmdname, bool second)
{
    lcmd_msg m{};
    m.desc.subcmd = SC_GETLDEV;
    single_desc(&m.desc, port, tid, lun, muno, mode, unit);
    if (second)
        m.desc.fctbl = FCTBL_NONE;
    else
        single_selector(rec, &m);
    int rc = lcmd_exchange(cmdname, &m, "GETLDEV");
    if (rc < 0)
        return rc;
    ld_decode(local_ld(*rec), m.parm, m.desc);
    ld_local_caps(*rec, m.parm);
    rec->l_unit = unit;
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
