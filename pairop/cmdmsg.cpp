// Command messages: send with the one error line, descriptor of a pair request from an entry,
// the marking pass, the partner address of the pair blocks.
#include "pairop/cmdmsg.h"

#include <cstring>

#include "lib/general.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarnmdc.h"
#include "lib/wire/byteorder.h"
#include "lib/wire/text.h"

int lcmd_exchange(const char *cmdname, lcmd_msg *m, const char *opname)
{
    int rc = cm_sndrcv(m, 0, L_CMD, L_CMD_SZ, m);
    if (rc < 0)
        qarndg_logf("[%s] L_CMD(%s) ERROR :rc = %d\n", cmdname, opname, rc);
    return rc;
}

int rcmd_exchange(const char *cmdname, rcmd_msg *m, const char *opname)
{
    int rc = cm_sndrcv(m, 0, R_CMD, R_CMD_SZ, m);
    if (rc < 0)
        qarndg_logf("[%s] R_CMD(%s) ERROR :rc = %d\n", cmdname, opname, rc);
    return rc;
}

void rcmd_init(rcmd_msg *m, const grpctx *g)
{
    memset(m, 0, sizeof *m);
    text_copy(m->grpname, 32, g->grpname, sizeof g->grpname);
}

static bool use_xalf_form(const grpctx *g, const pairvol &e)
{
    return e.xalf != 0 && g->op && (g->op->muno != -1 || (g->op->flags & PO_LOCAL));
}

void cmd_desc_pair(cmd_desc *d, const grpctx *g, int i, int side, uint8_t subcmd)
{
    const pairvol &e = g->pv[i];
    bool x = use_xalf_form(g, e);
    d->subcmd = subcmd;
    text_set(d->devname, e.devname);
    d->mode = uint8_t(e.xalf | CMD_M_PAIR);
    if (side == SIDE_LOCAL) {
        d->serial = e.l_serial;
        d->p1 = x ? e.l_ps96 : e.l_port;
        d->p2 = x ? e.l_ps97 : e.l_tid;
        d->p3 = x ? e.l_ps98 : e.l_lun;
        d->p4 = e.l_muno;
        d->objno = x ? uint16_t(e.l_ps92) : get_be16(e.l_ldev + 2);
        d->fctbl = x ? FCTBL_NONE : e.l_fctbl;
        d->unit = e.l_unit;
        d->slpr = x ? 0 : uint8_t(e.l_ld382);
        d->dkctype = e.l_dkctype;
    } else {
        d->serial = e.r_serial;
        d->p1 = x ? e.r_ps96 : e.r_port;
        d->p2 = x ? e.r_ps97 : e.r_tid;
        d->p3 = x ? e.r_ps98 : e.r_lun;
        d->p4 = e.r_muno;
        d->objno = x ? uint16_t(e.r_ps92) : get_be16(e.r_ldev + 2);
        d->fctbl = x ? FCTBL_NONE : e.r_fctbl;
        d->unit = e.r_unit;
        d->slpr = uint8_t(e.r_ld382);
        d->dkctype = x ? 0xFF : e.r_dkctype;
    }
}

int cmd_mark(grpctx *g, int i, int side, bool create)
{
    pairvol &e = g->pv[i];
    bool local = side == SIDE_LOCAL;
    if (local ? e.l_ctqm : e.r_ctqm) {
        if (create) {
            (local ? e.l_crmark : e.r_crmark) = 1;
            return 0;
        }
        jnlnode *n = local ? ctqm_find_lreq(g, e.l_serial, e.l_jnlflag, e.l_jnlid)
                           : ctqm_find_rreq(g, e.r_serial, e.r_jnlflag, e.r_jnlid);
        if (!n) {
            // Every key gets a node when its side is read; a missing one means that side
            // was never read, and marking nothing would drop the request.
            qarndg_logf("[%s] %s journal node not found: devname:%s, serial:%d\n", g->cmdname,
                        local ? "local" : "remote", e.devname, local ? e.l_serial : e.r_serial);
            return -9; // EX_ENOENT
        }
        if (!n->marked) {
            n->first = i;
            n->marked = 1;
            g->marked = 1;
            g->first_marked = i;
        }
        return 0;
    }
    if (!g->marked) {
        g->first_marked = i;
        g->marked = 1;
    }
    return 0;
}

cmd_partner cmd_partner_addr(const pairvol &e, int side)
{
    bool local = side == SIDE_LOCAL;
    int port = local ? e.l_port : e.r_port;
    int tid = local ? e.l_tid : e.r_tid;
    int lun = local ? e.l_lun : e.r_lun;
    int tbl = local ? e.l_fctbl : e.r_fctbl;
    int loop = local ? e.l_loopid : e.r_loopid;
    int ld268 = local ? e.l_ld268 : e.r_ld268;

    // A table number that selects no table, a loop id of 0 or 255 (or outside a byte) and
    // a table entry of 256 all keep the configured target ID; an entry for an invalid loop
    // address (negative) is no target either.
    bool conv = fctbl_select(tbl) != FCTBL_NONE && loop > 0 && loop < 255;
    int t = conv ? fctbl_get(tbl, loop).target : FCTBL_NOCONV;
    cmd_partner a{};
    a.port = uint8_t(port % 10000);
    a.tid = uint8_t(conv && t != FCTBL_NOCONV && t >= 0 ? t : tid);
    if (port / 10000 != 0)
        a.lun = uint16_t(ld268);
    else if (conv && t == FCTBL_NOCONV)
        a.lun = uint16_t(lun + 8 * tid);
    else
        a.lun = uint16_t(lun);
    return a;
}

void cmd_put_selector(cmd_desc *d, uint8_t *parm, int32_t sel)
{
    d->mode |= CMD_M_SELECT;
    put_be32(parm + 508, uint32_t(sel));
}

void cmd_put_serial(uint8_t *p, int32_t serial)
{
    if (int2ebcdic_buf(p, serial) != EBCDIC_SERLEN)
        memset(p, 0, EBCDIC_SERLEN);
}

int cmd_run_all(grpctx *g, int (*fn)(grpctx *, int))
{
    for (int i = 0; i < g->count; ++i)
        if (int rc = fn(g, i); rc != 0)
            return rc;
    return 0;
}
