// Journal-group, pool and LDEV map requests (GETJNLGINFO, GETPOOLINFO, LDEV_MAP): the forms
// with explicit ids that fill a scratch record, and the forms that take a group entry and
// fill its local or remote half.
#include <cstring>

#include "lib/names.h"
#include "lib/wire/text.h"
#include "osd/byteorder.h"
#include "pairop/cmdmsg.h"
#include "pairop/pairreq.h"

namespace {

// The descriptor of an explicit form: no device, any array of the unit.
void explicit_desc(lcmd_msg *m, pairvol *rec, uint8_t subcmd, uint16_t objno, int p4, int unit, int fctbl)
{
    // Zeroes the parameter area too, so a caller that sets a request byte such as REQKIND has to
    // do it after this call.
    memset(m, 0, sizeof *m);
    cmd_desc &d = m->desc;
    d.subcmd = subcmd;
    d.serial = -1;
    d.p4 = p4;
    d.objno = objno;
    d.fctbl = fctbl;
    d.unit = unit;
    d.dkctype = 0xFF;
    // A sel_serial of -1 means that no selector is wanted. For an LDEV map selected by SEL_SERIAL,
    // the descriptor also takes the serial of the record's last answer, which must be read here,
    // before the caller overwrites rsp_serial with the new one.
    if (rec->sel_serial != -1) {
        if (rec->sel_serial == SEL_SERIAL && subcmd == SC_LDEV_MAP) d.serial = rec->rsp_serial;
        cmd_put_selector(&d, m->parm, rec->sel_serial);
        // The selector serves one request: it is cleared before the exchange, so it is gone even
        // when that exchange fails.
        rec->sel_serial = 0;
    }
}

// The descriptor of an entry form, from the local or the remote half.
void entry_desc(cmd_desc *d, const pairvol &e, bool local, uint8_t subcmd, uint16_t objno, bool with_mu)
{
    d->subcmd = subcmd;
    text_set(d->devname, e.devname);
    d->serial = local ? e.l.serial : e.r.serial;
    // Journal requests pass the half's MU# here; pool requests pass with_mu false and send 0.
    d->p4 = with_mu ? (local ? e.l.muno : e.r.muno) : 0;
    d->objno = objno;
    d->fctbl = local ? e.l.fctbl : e.r.fctbl;
    d->unit = local ? e.l.unit : e.r.unit;
    d->dkctype = 0xFF;
}

// The id is a big-endian 16-bit value in the answer, widened to 32 bits for the record fields.
int32_t info_id(const uint8_t *p) { return get_be16(p + INFO_ID); }

} // namespace

int lcmd_getjnlginfo(pairvol *rec, int jnlid, int muarg, int unit, const char *cmdname)
{
    lcmd_msg m;
    explicit_desc(&m, rec, SC_GETJNLGINFO, uint16_t(jnlid), muarg, unit, -1);
    // A negative result returns before any answer field is stored, so the record keeps its earlier
    // journal data.
    if (int rc = lcmd_exchange(cmdname, &m, "GETJNLGINFO"); rc < 0) return rc;
    rec->rsp_serial = m.desc.serial;
    rec->rsp_unit = m.desc.unit;
    rec->l.serial = m.desc.serial;
    memcpy(rec->l.jnlinfo, m.parm, INFO_SZ);
    rec->jnlgid = info_id(m.parm);
    rec->l.dkctype = m.desc.dkctype;
    rec->l.mumax_r = m.desc.mu_qarn;
    rec->l.mumax_x = m.desc.mu_xalf;
    return 0;
}

int lcmd_getpoolinfo(pairvol *rec, uint16_t poolid, int unit, const char *cmdname)
{
    lcmd_msg m;
    explicit_desc(&m, rec, SC_GETPOOLINFO, poolid, 0, unit, -1);
    // Has to follow explicit_desc, whose memset would wipe it.
    m.parm[parm_poolinfo::REQKIND] = 2;
    if (int rc = lcmd_exchange(cmdname, &m, "GETPOOLINFO"); rc < 0) return rc;
    rec->rsp_serial = m.desc.serial;
    rec->rsp_unit = m.desc.unit;
    rec->l.serial = m.desc.serial;
    memcpy(rec->l.poolinfo, m.parm, INFO_SZ);
    rec->l.poolid = info_id(m.parm);
    return 0;
}

int lcmd_ldev_map_dev(pairvol *rec, int ldev, int unit, const char *cmdname)
{
    // An LDEV of -1 stands for no volume: the call succeeds with resource group 0, sends nothing
    // and leaves rsp_serial, rsp_unit and any pending selector as they were.
    if (ldev == -1) {
        rec->l.rsgid = 0;
        rec->map_rsgid = 0;
        return 0;
    }
    lcmd_msg m;
    explicit_desc(&m, rec, SC_LDEV_MAP, uint16_t(ldev), 0, unit, FCTBL_NONE);
    if (int rc = lcmd_exchange(cmdname, &m, "LDEV_MAP"); rc < 0) return rc;
    rec->rsp_serial = m.desc.serial;
    rec->rsp_unit = m.desc.unit;
    // Both fields receive the same group id, as they do in the -1 case above.
    rec->l.rsgid = rec->map_rsgid = get_be16(m.parm + LDEVMAP_RSGID);
    return 0;
}

int lcmd_getjnlginfo_ent(grpctx *g, int i)
{
    pairvol &e = g->pv[i];
    lcmd_msg m;
    memset(&m, 0, sizeof m);
    entry_desc(&m.desc, e, true, SC_GETJNLGINFO, e.l.jnlgno, true);
    // This local form refreshes only the journal bytes. Unlike its remote twin below, it leaves
    // rsp_serial and rsp_unit of the entry alone.
    if (int rc = lcmd_exchange(g->cmdname, &m, "GETJNLGINFO"); rc < 0) return rc;
    memcpy(e.l.jnlinfo, m.parm, INFO_SZ);
    return 0;
}

int rcmd_getjnlginfo(grpctx *g, int i)
{
    pairvol &e = g->pv[i];
    rcmd_msg m;
    // The remote forms start their message with rcmd_init, where the local ones use a plain
    // memset.
    rcmd_init(&m, g);
    entry_desc(&m.desc, e, false, SC_GETJNLGINFO, e.r.jnlgno, true);
    if (int rc = rcmd_exchange(g->cmdname, &m, "GETJNLGINFO"); rc < 0) return rc;
    memcpy(e.r.jnlinfo, m.parm, INFO_SZ);
    e.rsp_serial = m.desc.serial;
    e.rsp_unit = m.desc.unit;
    return 0;
}

int lcmd_getpoolinfo_ent(grpctx *g, int i)
{
    pairvol &e = g->pv[i];
    lcmd_msg m;
    memset(&m, 0, sizeof m);
    // The pool is asked for by poolref, and the id in the answer is kept apart in poolid, so the
    // request key survives the call.
    entry_desc(&m.desc, e, true, SC_GETPOOLINFO, uint16_t(e.l.poolref), false);
    m.parm[parm_poolinfo::REQKIND] = 2;
    if (int rc = lcmd_exchange(g->cmdname, &m, "GETPOOLINFO"); rc < 0) return rc;
    e.l.poolid = info_id(m.parm);
    memcpy(e.l.poolinfo, m.parm, INFO_SZ);
    e.rsp_serial = m.desc.serial;
    e.rsp_unit = m.desc.unit;
    return 0;
}

int rcmd_getpoolinfo(grpctx *g, int i)
{
    pairvol &e = g->pv[i];
    rcmd_msg m;
    rcmd_init(&m, g);
    entry_desc(&m.desc, e, false, SC_GETPOOLINFO, uint16_t(e.r.poolref), false);
    m.parm[parm_poolinfo::REQKIND] = 2;
    if (int rc = rcmd_exchange(g->cmdname, &m, "GETPOOLINFO"); rc < 0) return rc;
    e.r.poolid = info_id(m.parm);
    memcpy(e.r.poolinfo, m.parm, INFO_SZ);
    // The remote pool answer has its own pair of fields, so it does not overwrite the serial and
    // unit that lcmd_getpoolinfo_ent stored for the local side.
    e.r_rsp_serial = m.desc.serial;
    e.r_rsp_unit = m.desc.unit;
    return 0;
}
