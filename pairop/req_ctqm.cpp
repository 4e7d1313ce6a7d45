// Consistency Q-marker requests of one journal node's first entry: the stop, promote and
// commit orders (SETCTQMORDER), the CTQM data (GETCTQMDATA) and the commit query
// (GETCTQMDATA/LK), each as an L_CMD through the local half or an R_CMD through the remote.
#include <cstring>

#include "lib/exitcode.h"
#include "lib/wire/text.h"
#include "osd/byteorder.h"
#include "pairop/cmdmsg.h"
#include "pairop/pairreq.h"

namespace at = parm_ctqmorder; // offsets in the parameter area

namespace {


// The descriptor in its normal form whatever the copy kind: these requests name the
// consistency group through the volume's own path and LDEV.
uint8_t *ctqm_build(cmd_msg *u, const grpctx *g, int i, bool local, uint8_t subcmd)
{
    memset(u, 0, sizeof *u);
    if (!local) rcmd_init(&u->rm, g);
    const pairvol &e = g->pv[i];
    cmd_desc *d = local ? &u->l.desc : &u->rm.desc;
    cmd_desc_half(d, e, local ? e.l : e.r, subcmd);
    return local ? u->l.parm : u->rm.parm;
}

int ctqm_send(cmd_msg *u, const grpctx *g, bool local, const char *opname)
{
    int rc = local ? lcmd_exchange(g->cmdname, &u->l, opname) : rcmd_exchange(g->cmdname, &u->rm, opname);
    return rc < 0 ? rc : 0;
}

int setorder(grpctx *g, int i, bool local, uint8_t mode, uint8_t arg, uint32_t value)
{
    cmd_msg u;
    uint8_t *p = ctqm_build(&u, g, i, local, SC_SETCTQMORDER);
    p[at::MODE] = mode;
    p[at::ARG] = arg;
    put_be32(p + at::VALUE, value);
    if (cmd_buildonly(g)) return 0;
    return ctqm_send(&u, g, local, "SETCTQMORDER");
}

int getdata(grpctx *g, int i, bool local)
{
    cmd_msg u;
    const uint8_t *p = ctqm_build(&u, g, i, local, SC_GETCTQMDATA);
    if (int rc = ctqm_send(&u, g, local, "GETCTQMDATA"); rc < 0) return rc;
    pairvol &e = g->pv[i];
    memcpy(local ? e.l.ctqmdata : e.r.ctqmdata, p, CTQM_DATASZ);
    return 0;
}

int getdata_lk(grpctx *g, int i, bool local)
{
    cmd_msg u;
    const uint8_t *p = ctqm_build(&u, g, i, local, SC_GETCTQMDATA_LK);
    if (int rc = ctqm_send(&u, g, local, "GETCTQMDATA/LK"); rc < 0) return rc;
    return p[CTQM_LKREFUSE] == 1 ? EX_INVVOL : 0;
}

} // namespace

int lcmd_setctqmorder(grpctx *g, int i) { return setorder(g, i, true, CTQM_ORD_STOP, 0, 0); }
int rcmd_setctqmorder(grpctx *g, int i) { return setorder(g, i, false, CTQM_ORD_STOP, 0, 0); }

int lcmd_setctqmorder_promo(grpctx *g, int i) { return setorder(g, i, true, CTQM_ORD_PROMO, 2, 0xFFFFFFFFu); }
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
