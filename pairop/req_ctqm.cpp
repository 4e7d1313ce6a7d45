// Consistency Q-marker requests of one journal node's first entry: the stop, promote and
// commit orders (SETCTQMORDER), the CTQM data (GETCTQMDATA) and the commit query
// (GETCTQMDATA/LK), each as an L_CMD through the local half or an R_CMD through the remote.
#include <cstring>

#include "pairop/cmdmsg.h"
#include "pairop/pairreq.h"
#include "lib/wire/byteorder.h"
#include "lib/wire/text.h"

namespace {

constexpr int EX_INVVOL = -34;

union ctqm_msg {
    lcmd_msg l;
    rcmd_msg rm;
};

// The descriptor in its normal form whatever the copy kind: these requests name the
// consistency group through the volume's own path and LDEV.
uint8_t *ctqm_build(ctqm_msg *u, const grpctx *g, int i, bool local, uint8_t subcmd)
{
    memset(u, 0, sizeof *u);
    if (!local)
        rcmd_init(&u->rm, g);
    const pairvol &e = g->pv[i];
    cmd_desc *d = local ? &u->l.desc : &u->rm.desc;
    d->subcmd = subcmd;
    text_set(d->devname, e.devname);
    d->mode = uint8_t(e.xalf | CMD_M_PAIR);
    d->serial = local ? e.l_serial : e.r_serial;
    d->p1 = local ? e.l_port : e.r_port;
    d->p2 = local ? e.l_tid : e.r_tid;
    d->p3 = local ? e.l_lun : e.r_lun;
    d->p4 = local ? e.l_muno : e.r_muno;
    d->objno = get_be16((local ? e.l_ldev : e.r_ldev) + 2);
    d->fctbl = local ? e.l_fctbl : e.r_fctbl;
    d->unit = local ? e.l_unit : e.r_unit;
    d->slpr = uint8_t(local ? e.l_ld382 : e.r_ld382);
    d->dkctype = local ? e.l_dkctype : e.r_dkctype;
    return local ? u->l.parm : u->rm.parm;
}

int ctqm_send(ctqm_msg *u, const grpctx *g, bool local, const char *opname)
{
    int rc = local ? lcmd_exchange(g->cmdname, &u->l, opname)
                   : rcmd_exchange(g->cmdname, &u->rm, opname);
    return rc < 0 ? rc : 0;
}

int setorder(grpctx *g, int i, bool local, uint8_t mode, uint8_t arg, uint32_t value)
{
    ctqm_msg u;
    uint8_t *p = ctqm_build(&u, g, i, local, SC_SETCTQMORDER);
    p[1] = mode;
    p[4] = arg;
    put_be32(p + 5, value);
    if (cmd_buildonly(g))
        return 0;
    return ctqm_send(&u, g, local, "SETCTQMORDER");
}

int getdata(grpctx *g, int i, bool local)
{
    ctqm_msg u;
    const uint8_t *p = ctqm_build(&u, g, i, local, SC_GETCTQMDATA);
    if (int rc = ctqm_send(&u, g, local, "GETCTQMDATA"); rc < 0)
        return rc;
    pairvol &e = g->pv[i];
    memcpy(local ? e.l_ctqmdata : e.r_ctqmdata, p, CTQM_DATASZ);
    return 0;
}

int getdata_lk(grpctx *g, int i, bool local)
{
    ctqm_msg u;
    const uint8_t *p = ctqm_build(&u, g, i, local, SC_GETCTQMDATA_LK);
    if (int rc = ctqm_send(&u, g, local, "GETCTQMDATA/LK"); rc < 0)
        return rc;
    return p[CTQM_LKREFUSE] == 1 ? EX_INVVOL : 0;
}

} // namespace

int lcmd_setctqmorder(grpctx *g, int i) { return setorder(g, i, true, CTQM_ORD_STOP, 0, 0); }
int rcmd_setctqmorder(grpctx *g, int i) { return setorder(g, i, false, CTQM_ORD_STOP, 0, 0); }

int lcmd_setctqmorder_promo(grpctx *g, int i)
{
    return setorder(g, i, true, CTQM_ORD_PROMO, 2, 0xFFFFFFFFu);
}
int rcmd_setctqmorder_promo(grpctx *g, int i)
{
    return setorder(g, i, false, CTQM_ORD_PROMO, 2, 0xFFFFFFFFu);
}

int lcmd_setctqmorder_des(grpctx *g, int i, uint32_t ctqm)
{
    return setorder(g, i, true, CTQM_ORD_DES, 0, ctqm);
}
int rcmd_setctqmorder_des(grpctx *g, int i, uint32_t ctqm)
{
    return setorder(g, i, false, CTQM_ORD_DES, 0, ctqm);
}

int lcmd_getctqmdata(grpctx *g, int i) { return getdata(g, i, true); }
int rcmd_getctqmdata(grpctx *g, int i) { return getdata(g, i, false); }
int lcmd_getctqmdata_lk(grpctx *g, int i) { return getdata_lk(g, i, true); }
int rcmd_getctqmdata_lk(grpctx *g, int i) { return getdata_lk(g, i, false); }
