// The LDEV path search with its process-wide path cache, the hard-data requests and the
// sequence-data requests. None of them is a step of the executor: the drive mapping and the
// suite's other tools call them for single volumes.
#include "pairop/ldevpath.h"

#include <cstring>
#include <new>

#include "lib/auth.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarnmdc.h"
#include "lib/wire/text.h"
#include "lib/wire/volrep.h"
#include "osd/byteorder.h"
#include "pairop/cmdmsg.h"
#include "pairop/pairstat.h"

// ---- the path cache ------------------------------------------------------------------------

namespace {

constexpr int LDEV_COUNT_MAX = 65279; // an LDEV count above it is no answer of an LU

// Each entry is allocated on its own and never moves, because a search hands out a pointer to its
// path member as the result. Moving entries into an array that grows would break results already
// given out.
struct lp_entry {
    lp_entry *next;
    ldev_path path;
    uint16_t ldev;
    uint16_t subno;
};

// The first/last pair makes appending cheap and keeps the order of reading, which decides the path
// returned when two entries match. A new node is value-initialised, so every start slot begins at
// target 0.
struct lp_unit {
    lp_unit *next;
    lp_entry *first;
    lp_entry *last;
    int32_t unit;
    int32_t start[256]; // per port: the target at which the next search starts
};

// Units in the order they were first searched; the paths of each in the order read.
struct lp_cache {
    lp_unit *first = nullptr;
    lp_unit *last = nullptr;
};
lp_cache lpc;

// Finds or creates the node, so null means only that memory ran out. The node stays in the list
// even if the scan that follows fails.
lp_unit *unit_node(int32_t unit)
{
    for (lp_unit *u = lpc.first; u; u = u->next)
        if (u->unit == unit) return u;
    lp_unit *u = new (std::nothrow) lp_unit{};
    if (!u) return nullptr;
    u->unit = unit;
    (lpc.last ? lpc.last->next : lpc.first) = u;
    lpc.last = u;
    return u;
}

// The wanted LDEV is cut to 16 bits before the comparison, as the entry holds 16 bits. The subno
// takes part only when DS_F_SUBNO is set; without it the first entry with the right port and LDEV
// wins.
bool matches(const lp_entry &e, const dev_search &r, int32_t port)
{
    return e.ldev == uint16_t(r.ldev) && e.path.port == port &&
        (!(r.flags & DS_F_SUBNO) || e.subno == r.subno);
}

const ldev_path *cached(const lp_unit &u, const dev_search &r, int32_t port)
{
    for (const lp_entry *e = u.first; e; e = e->next)
        if (matches(*e, r, port)) return &e->path;
    return nullptr;
}

// No test for duplicates: a scan that resumes at a remembered target reads that target's first
// LUNs again and appends them again. cached() still answers with the older entry.
lp_entry *append(lp_unit &u, int32_t port, int32_t tid, int32_t lun, uint16_t ldev, uint16_t sub)
{
    lp_entry *e = new (std::nothrow) lp_entry{nullptr, {port, tid, lun}, ldev, sub};
    if (!e) return nullptr;
    (u.last ? u.last->next : u.first) = e;
    u.last = e;
    return e;
}

// The fibre table number of the process; -1 (not yet known) counts as table 1.
int table_number() { return dbg_fctbl == -1 ? 1 : dbg_fctbl; }

// The position of a path among those of its port: targets count eight LUNs each when the
// loop address has no conversion of its own.
int position(int tbl, int loopid, int tid, int lun)
{
    // Worked case: target 2, LUN 3 gives 3 + 8 * 2 = 19, so only target 0, LUN 0 is position 0. On
    // the other branch LUN 0 of every target is position 0, and the bounds are taken afresh at
    // each target.
    if (tbl != FCTBL_NONE && loopid != 0 && loopid != 255 && fctbl_target(tbl, loopid) == FCTBL_NOCONV)
        return lun + 8 * tid;
    return lun;
}

// The first path of a port tells how far the port reaches.
void take_bounds(dev_search &r, int tbl, int loopid, int v)
{
    // v is the LUN count of the reply. Loop id 0 and table 4 fix eight LUNs per target; otherwise
    // v = 20 gives LUNs 0 to 19.
    r.last_lun = loopid == 0 ? 7 : tbl == 4 ? 7 : v - 1;
    if (loopid == 0) {
        r.last_tid = 15;
        return;
    }
    switch (tbl) {
    case 1: r.last_tid = 125; break;
    case 2: r.last_tid = 30; break;
    case 3: r.last_tid = 0; break;
    // Rounds up to whole targets of eight LUNs: v = 20 gives last target 2 (targets 0 to 2), v =
    // 16 gives 1.
    case 4: r.last_tid = v % 8 ? v / 8 : v / 8 - 1; break;
    default: r.last_tid = 15; break;
    }
}

// One resource-group number against the login of the unit's row.
bool rsg_passes(const auth_unit *row, int n)
{
    // Groups 1 to 1023 need a login whose map has the bit. Other numbers, 0 among them, also pass
    // without a login, but a login that exists must still have the bit: without one, n = 0 passes
    // and n = 5 does not.
    bool logged_in = row && row->serial != 0;
    bool bit = logged_in && n >= 0 && n < AUTH_RSGBITS && auth_bit(row->rsgmap, n);
    if (n >= 1 && n <= 1023) return bit;
    return !logged_in || bit;
}

// The resource-group test of a path: made only when the manager asks for the checks and the
// record carries a table. A unit outside the table has no login row to pass with.
bool path_permitted(const dev_search &r, int32_t unit, const uint8_t *ld, bool hostgroup)
{
    if (!(uint32_t(dbg_mgrinfo) & MGRINFO_RSGCHK) || !r.auth) return true;
    if (unit < 0 || unit >= r.nauth) return false;
    const auth_unit *row = &r.auth[unit];
    // The first number sits at a different offset in the host-group form. Both it and the LDEV's
    // own group must pass.
    int n1 = get_be16(ld + (hostgroup ? parm_getldev::INFO2 : parm_getldev::PORT_RSG));
    int n2 = get_be16(ld + parm_getldev::LDEV_RSG);
    return rsg_passes(row, n1) && rsg_passes(row, n2);
}

// The scan shared by both forms. remember: the port's start target slot, or null.
int scan(const char *cmdname, dev_search &r, lp_unit &u, int32_t port, int32_t t, int32_t *remember,
         bool hostgroup)
{
    int tbl = table_number();
    // One record serves all requests of the scan; the guard below frees it on every return.
    pairvol *pv = new (std::nothrow) pairvol{};
    if (!pv) return -11;
    struct guard {
        pairvol *p;
        ~guard() { delete p; }
    } g{pv};
    // Both limits are read from the record on each turn, so bounds taken from a reply apply at
    // once. They are also read before any reply has come, so the record must arrive with limits
    // that admit the first path.
    for (; t <= r.last_tid; ++t) {
        for (int32_t l = 0; l <= r.last_lun; ++l) {
            pv->sel_serial = r.selser;
            int rc = lcmd_getldev_at(pv, port, t, l, 0, 0, u.unit, cmdname);
            if (rc < 0) {
                // Keeping the failing target in the slot lets the next search of this port retry
                // it instead of skipping it.
                if (remember) *remember = t;
                return rc;
            }
            const uint8_t *ld = pv->l.ldev;
            int loopid = ld[parm_getldev::LOOPID];
            int v = get_be16(ld + parm_getldev::NLUN);
            // Done before the permission and count tests, so a first path that is then skipped
            // still sets how far the scan goes.
            if (position(tbl, loopid, t, l) == 0 && v != 0) take_bounds(r, tbl, loopid, v);
            if (!path_permitted(r, u.unit, ld, hostgroup)) continue;
            int count = get_be16(ld + parm_getldev::NLDEV);
            if (count < 1 || count > LDEV_COUNT_MAX) continue;
            // Every usable path is cached, wanted or not, so later searches for other LDEVs can be
            // answered without a request. Only the first LDEV number of the reply is stored.
            lp_entry *e =
                append(u, port, t, l, get_be16(ld + parm_getldev::LDEVS), get_be16(ld + parm_getldev::SUBNO));
            if (!e) {
                if (remember) *remember = t;
                return -11;
            }
            if (matches(*e, r, port)) {
                // The slot keeps t and not t + 1, since the higher LUNs of this target have not
                // been read yet.
                if (remember) *remember = t;
                r.result = &e->path;
                return 0;
            }
        }
    }
    // Nothing matched: the return is 0 and the result stays null, so callers must test the result
    // as well as the code. The slot now lies past the last target (16 when last_tid is 15), and a
    // later search within the same bounds ends without a request.
    if (remember) *remember = t;
    return 0;
}

} // namespace

int ldev_path_search(const char *cmdname, dev_search *rec)
{
    if (rec->port >= 10000) return ldev_path_search_hg(cmdname, rec);
    rec->result = nullptr;
    lp_unit *u = unit_node(rec->unit);
    if (!u) return -11;
    if ((rec->result = cached(*u, *rec, rec->port)) != nullptr) return 0;
    // A port number outside 0..255 (a text that named no port) has no start slot: it is
    // scanned from the start each time.
    bool slot = rec->port >= 0 && rec->port < 256;
    int32_t *remember = slot ? &u->start[rec->port] : nullptr;
    // An explicit start target overrides the remembered one, but the scan still writes its end
    // position back to the slot.
    int32_t t = (rec->flags & DS_F_START) ? rec->start_tid : slot ? *remember : 0;
    return scan(cmdname, *rec, *u, rec->port, t, remember, false);
}

// Has no start slot, so each cache miss scans from target 0 or the given start, and the
// resource-group test uses the host-group offset.
int ldev_path_search_hg(const char *cmdname, dev_search *rec)
{
    rec->result = nullptr;
    lp_unit *u = unit_node(rec->unit);
    if (!u) return -11;
    if ((rec->result = cached(*u, *rec, rec->port)) != nullptr) return 0;
    int32_t t = (rec->flags & DS_F_START) ? rec->start_tid : 0;
    return scan(cmdname, *rec, *u, rec->port, t, nullptr, true);
}

// Frees the paths that earlier results point to, so no result may be used after this call. The
// start slots go with their units, and the next search begins at target 0 again.
void ldevpath_reset()
{
    for (lp_unit *u = lpc.first; u;) {
        for (lp_entry *e = u->first; e;) {
            lp_entry *n = e->next;
            delete e;
            e = n;
        }
        lp_unit *n = u->next;
        delete u;
        u = n;
    }
    lpc = {};
}

// ---- hard data -----------------------------------------------------------------------------

namespace {

// For 0x123456789ABC, lo32 receives 56 78 9A BC and hi16 receives 12 34. Bits above the 48th are
// dropped.
void put_be48_split(uint8_t *hi16, uint8_t *lo32, uint64_t v)
{
    put_be32(lo32, uint32_t(v));
    put_be16(hi16, uint16_t(v >> 32));
}


// Copies bytes because the offset need not be aligned for T. The value is in host byte order,
// unlike the big-endian message fields.
template <typename T> T hd_get(const uint8_t *hdata, size_t off)
{
    T v;
    std::memcpy(&v, hdata + off, sizeof v);
    return v;
}

void harddata_decode(pairvol &e, const uint8_t *p, const cmd_desc &d)
{
    e.hd_attr = p[0];
    e.hd_size = get_be48(p + 2);
    e.hd_size2 = get_be48_split(p + 14, p + 8);
    e.hd_b12 = p[12];
    e.hd_b16 = p[16];
    e.hd_b24 = p[24];
    e.hd_b32 = p[32];
    e.hd_b38 = p[38];
    e.hd_w40 = int32_t(get_be32(p + 40));
    e.hd_w44 = int32_t(get_be32(p + 44));
    e.hd_w48 = int32_t(get_be32(p + 48));
    e.hd_w52 = int32_t(get_be32(p + 52));
    text_copy(e.l.cfggrp, sizeof e.l.cfggrp, p + 297, 32);
    text_copy(e.l.cfgdev, sizeof e.l.cfgdev, p + 329, 32);
    text_copy(e.l.cfgtext, sizeof e.l.cfgtext, p + 361, 64);
    // Replaces the serial from the group read with the one the array reports.
    e.l.serial = int32_t(get_be32(p + 69));
    e.l.protflags = p[61];
    e.hd_drflag = p[62];
    e.hd_rtime = int32_t(get_be32(p + 64));
    e.hd_b68 = p[68];
    e.rsp_serial = d.serial;
    e.rsp_unit = d.unit;
    e.l.noperm = d.noperm;
}

} // namespace

// A field whose flag is not set is sent with the value held in the entry, so lcmd_getharddata must
// have filled the entry first; otherwise zeros go out for those fields.
int lcmd_setharddata(grpctx *g, int i)
{
    if (i < 0 || i >= g->count) return -1;
    pairvol &e = g->pv[i];
    const pairop_rec *op = g->op;
    static const uint8_t zero_hdata[sizeof op->hdata] = {};
    uint32_t f = op ? op->flags : 0;
    const uint8_t *hd = op ? op->hdata : zero_hdata;

    lcmd_msg m{};
    cmd_desc_half(&m.desc, e, e.l, SC_SETHARDDATA);
    uint8_t *p = m.parm;
    p[0] = (f & HDF_ATTR) ? hd[HD_ATTR] : e.hd_attr;
    uint64_t size = (f & HDF_SIZES) ? hd_get<uint64_t>(hd, HD_SIZE) : e.hd_size;
    uint64_t size2 = (f & HDF_SIZES) ? hd_get<uint64_t>(hd, HD_SIZE2) : e.hd_size2;
    put_be48(p + 2, size);
    put_be48_split(p + 14, p + 8, size2);
    p[12] = (f & HDF_B12) ? hd[HD_B12] : e.hd_b12;
    p[16] = (f & HDF_B16) ? hd[HD_B16] : e.hd_b16;
    p[20] = 1, p[21] = 1, p[22] = 3, p[23] = 2;
    p[24] = (f & HDF_B24) ? hd[HD_B24] : e.hd_b24;
    // Depends on the merged byte 24, so it must follow that assignment.
    p[28] = (p[24] & 0x10) ? 12 : 14;
    p[29] = 2, p[30] = 15, p[31] = 4;
    p[32] = (f & HDF_B32) ? hd[HD_B32] : e.hd_b32;
    p[36] = 4, p[37] = 4;
    p[38] = (f & HDF_B38) ? hd[HD_B38] : e.hd_b38;

    if ((p[0] & 0xC0) && p[12] == 0) return -12;
    if (f & HDF_RETENTION) {
        uint8_t inflag = hd[HD_INFLAG];
        uint8_t held = uint8_t(e.l.protflags & e.hd_drflag);
        // A held bit may not be cleared while it is also in hd_drflag. With protflags 0x0C,
        // hd_drflag 0x08 and inflag 0x04, held is 0x08 and the request is refused; inflag 0x0C
        // would pass.
        if (held & ~inflag) {
            qarndg_logf("[%s] Retention time is left. :R-time=%d, (DRflag=%x,inputflag=%x)\n", g->cmdname,
                        e.hd_rtime, e.hd_drflag, inflag);
            return -48;
        }
        p[60] = 1;
        p[61] = inflag;
        put_be32(p + 64, hd_get<uint32_t>(hd, HD_RTIME));
    }
    if ((uint32_t(dbg_mgrinfo) & MGRINFO_RSGCHK) && op && op->auth) {
        const auth_unit *row = nullptr;
        if (pairop_auth_row(op, e.l.unit, &row) == 0 && row && row->serial != 0) {
            put_be16(p + 468, uint16_t(row->seqno));
            put_be16(p + 470, row->handle);
        }
    }
    // Placed after the checks, so a build-only run still reports -12 and -48.
    if (f & PO_BUILDONLY) return 0;
    int rc = lcmd_exchange(g->cmdname, &m, "SETHARDDATA");
    return rc < 0 ? rc : 0;
}

int lcmd_getharddata(grpctx *g, int i)
{
    if (i < 0 || i >= g->count) return -1;
    pairvol &e = g->pv[i];
    lcmd_msg m{};
    cmd_desc_half(&m.desc, e, e.l, SC_GETHARDDATA);
    int rc = lcmd_exchange(g->cmdname, &m, "GETHARDDATA");
    if (rc < 0) return rc;
    harddata_decode(e, m.parm, m.desc);
    return 0;
}

int lcmd_getharddata_at(pairvol *rec, int port, int tid, int lun, int muno, uint8_t mode, int ldev, int unit,
                        const char *cmdname)
{
    lcmd_msg m{};
    m.desc.subcmd = SC_GETHARDDATA;
    m.desc.serial = -1;
    m.desc.p1 = port, m.desc.p2 = tid, m.desc.p3 = lun, m.desc.p4 = muno;
    m.desc.objno = uint16_t(ldev);
    m.desc.mode = uint8_t(mode | CMD_M_PAIR);
    m.desc.slpr = uint8_t(rec->l.slpr);
    m.desc.fctbl = -1;
    m.desc.unit = unit;
    m.desc.dkctype = 0xFF;
    if (rec->sel_serial != -1) {
        cmd_put_selector(&m.desc, m.parm, rec->sel_serial);
        rec->sel_serial = 0;
    }
    int rc = lcmd_exchange(cmdname, &m, "GETHARDDATA");
    if (rc < 0) return rc;
    harddata_decode(*rec, m.parm, m.desc);
    // The caller's unit replaces the one decoded from the reply descriptor.
    rec->rsp_unit = unit;
    return 0;
}

// ---- sequence data -------------------------------------------------------------------------

int lcmd_getseqdata(grpctx *g, int i)
{
    if (i < 0 || i >= g->count) return -1;
    pairvol &e = g->pv[i];
    lcmd_msg m{};
    // The subcommand advances by one per 64 group ids: ctgid 130 gives SC_GETSEQDATA + 2. The
    // ctgid must already be in the entry.
    cmd_desc_half(&m.desc, e, e.l, uint8_t(SC_GETSEQDATA + e.l.ctgid / 64));
    int rc = cm_sndrcv(&m, 0, L_CMD, L_CMD_SZ, &m);
    if (rc < 0) {
        qarndg_logf("[%s] L_CMD(GETSEQDATA) ERROR :rc = %d CTG = %d\n", g->cmdname, rc, e.l.ctgid);
        return rc;
    }
    std::memcpy(e.l.seqdata, m.parm, sizeof e.l.seqdata);
    return 0;
}

int rcmd_getseqdata(grpctx *g, int i)
{
    if (i < 0 || i >= g->count) return -1;
    pairvol &e = g->pv[i];
    rcmd_msg m;
    // m is declared without an initialiser, so this must come before the descriptor is filled.
    rcmd_init(&m, g);
    cmd_desc_half(&m.desc, e, e.r, uint8_t(SC_GETSEQDATA + e.r.ctgid / 64));
    int rc = cm_sndrcv(&m, 0, R_CMD, R_CMD_SZ, &m);
    if (rc < 0) {
        qarndg_logf("[%s] R_CMD(GETSEQDATA) ERROR :rc = %d RCTG = %d\n", g->cmdname, rc, e.r.ctgid);
        return rc;
    }
    std::memcpy(e.r.seqdata, m.parm, sizeof e.r.seqdata);
    return 0;
}
