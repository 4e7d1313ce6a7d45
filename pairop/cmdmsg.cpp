// Command messages: send with the one error line, descriptor of a pair request from an entry,
// the marking pass, the partner address of the pair blocks.
#include "pairop/cmdmsg.h"

#include <cstring>

#include "lib/exitcode.h"
#include "lib/general.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarnmdc.h"
#include "lib/wire/text.h"
#include "osd/byteorder.h"

int lcmd_exchange(const char *cmdname, lcmd_msg *m, const char *opname)
{
    int rc = cm_sndrcv(m, 0, L_CMD, L_CMD_SZ, m);
    if (rc < 0) qarndg_logf("[%s] L_CMD(%s) ERROR :rc = %d\n", cmdname, opname, rc);
    return rc;
}

int rcmd_exchange(const char *cmdname, rcmd_msg *m, const char *opname)
{
    int rc = cm_sndrcv(m, 0, R_CMD, R_CMD_SZ, m);
    if (rc < 0) qarndg_logf("[%s] R_CMD(%s) ERROR :rc = %d\n", cmdname, opname, rc);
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

void cmd_desc_half(cmd_desc *d, const pairvol &e, const pv_half &h, uint8_t subcmd)
{
    d->subcmd = subcmd;
    text_set(d->devname, e.devname);
    d->serial = h.serial;
    d->p1 = h.port, d->p2 = h.tid, d->p3 = h.lun, d->p4 = h.muno;
    d->objno = get_be16(h.ldev + parm_getldev::LDEVS);
    d->mode = uint8_t(e.xalf | CMD_M_PAIR);
    d->slpr = uint8_t(h.slpr);
    d->fctbl = h.fctbl;
    d->unit = h.unit;
    d->dkctype = h.dkctype;
}

void cmd_desc_pair(cmd_desc *d, const grpctx *g, int i, int side, uint8_t subcmd)
{
    const pairvol &e = g->pv[i];
    bool x = use_xalf_form(g, e);
    d->subcmd = subcmd;
    text_set(d->devname, e.devname);
    d->mode = uint8_t(e.xalf | CMD_M_PAIR);
    const bool local = side == SIDE_LOCAL;
    const pv_half &h = local ? e.l : e.r;
    d->serial = h.serial;
    d->p1 = x ? h.pvol_port : h.port;
    d->p2 = x ? h.pvol_tid : h.tid;
    d->p3 = x ? h.pvol_lun : h.lun;
    d->p4 = h.muno;
    d->objno = x ? uint16_t(h.pvol_ldev) : get_be16(h.ldev + parm_getldev::LDEVS);
    d->fctbl = x ? FCTBL_NONE : h.fctbl;
    d->unit = h.unit;
    // The in-system form names no partition on the local side and no array type on the
    // remote side.
    d->slpr = x && local ? 0 : uint8_t(h.slpr);
    d->dkctype = x && !local ? 0xFF : h.dkctype;
}

int cmd_mark(grpctx *g, int i, int side, bool create)
{
    pairvol &e = g->pv[i];
    bool local = side == SIDE_LOCAL;
    if (local ? e.l.ctqm : e.r.ctqm) {
        if (create) {
            (local ? e.l.crmark : e.r.crmark) = 1;
            return 0;
        }
        jnlnode *n = local ? ctqm_find_lreq(g, e.l.serial, e.l.jnlflag, e.l.jnlid)
                           : ctqm_find_rreq(g, e.r.serial, e.r.jnlflag, e.r.jnlid);
        if (!n) {
            // Every key gets a node when its side is read; a missing one means that side
            // was never read, and marking nothing would drop the request.
            qarndg_logf("[%s] %s journal node not found: devname:%s, serial:%d\n", g->cmdname,
                        local ? "local" : "remote", e.devname, local ? e.l.serial : e.r.serial);
            return EX_ENOENT;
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
    const pv_half &h = side == SIDE_LOCAL ? e.l : e.r;
    const int port = h.port, tid = h.tid, lun = h.lun, tbl = h.fctbl, loop = h.loopid;

    // A table number that selects no table, a loop id of 0 or 255 (or outside a byte) and
    // a table entry of 256 all keep the configured target ID; an entry for an invalid loop
    // address (negative) is no target either.
    bool conv = fctbl_select(tbl) != FCTBL_NONE && loop > 0 && loop < 255;
    int t = conv ? fctbl_get(tbl, loop).target : FCTBL_NOCONV;
    cmd_partner a{};
    a.port = uint8_t(port % 10000);
    a.tid = uint8_t(conv && t != FCTBL_NOCONV && t >= 0 ? t : tid);
    if (port / 10000 != 0)
        a.lun = h.ldev_lun;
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
    if (int2ebcdic_buf(p, serial) != EBCDIC_SERLEN) memset(p, 0, EBCDIC_SERLEN);
}

int cmd_run_all(grpctx *g, int (*fn)(grpctx *, int))
{
    for (int i = 0; i < g->count; ++i)
        if (int rc = fn(g, i); rc != 0) return rc;
    return 0;
}
