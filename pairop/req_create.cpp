// Pair create requests: CREATEPAIR for one entry, as a create, a resync (with an optional
// fence change) or a swap resync, from the local or the remote half; and the login words and
// user texts that the split and delete requests share.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib/auth.h"
#include "lib/exitcode.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/usermsg.h"
#include "osd/byteorder.h"
#include "pairop/cmdmsg.h"
#include "pairop/pairexec.h"
#include "pairop/pairreq.h"
#include "pairop/reqparm.h"

namespace at = parm_create; // offsets in the parameter area

// Returns 0 with *row set when the request must carry a login, 0 with *row null when it needs
// none, or the error of the lookup. *row is cleared first, so a caller that got 0 can rely on it.
int req_login_row(const grpctx *g, const pairvol &e, const auth_unit **row)
{
    *row = nullptr;
    if (!(uint32_t(dbg_mgrinfo) & 0x80000000u) || !g->op || !g->op->auth) return 0;
    const auth_unit *r = nullptr;
    if (int rc = pairop_auth_row(g->op, e.l.unit, &r); rc != 0) return rc;
    if (r && r->serial != 0) *row = r;
    return 0;
}

// Without a row the two fields are left untouched, so the caller's parameter area must already be
// zeroed, as createpair does.
int req_put_login(const grpctx *g, const pairvol &e, uint8_t *parm)
{
    const auth_unit *row = nullptr;
    if (int rc = req_login_row(g, e, &row); rc != 0) return rc;
    if (row) {
        put_be16(parm + at::LOGIN_SEQNO, uint16_t(row->seqno));
        put_be16(parm + at::LOGIN_HANDLE, row->handle);
    }
    return 0;
}

// Last step of a request: it adds the login words to a finished message, sends it, and hands a
// failure to px_after_lost. `e` has to be an element of g->pv, not a copy, because its index is
// found by comparing addresses; any other entry just gets the negative result.
int req_send(grpctx *g, const pairvol &e, cmd_msg *u, bool local, const char *opname)
{
    uint8_t *p = local ? u->l.parm : u->rm.parm;
    if (local) {
        if (int rc = req_put_login(g, e, p); rc != 0) return rc;
    } else {
        req_put_nologin(p);
    }

    if (cmd_buildonly(g)) return 0;
    const pv_half &h = local ? e.l : e.r;
    const px_before before{h.voltype, h.stat};
    int rc = local ? lcmd_exchange(g->cmdname, &u->l, opname) : rcmd_exchange(g->cmdname, &u->rm, opname);
    if (rc >= 0) return 0;
    // The request of an entry of the context: one whose answer was lost is read back.
    for (int i = 0; i < g->count; ++i)
        if (&g->pv[i] == &e) return px_after_lost(g, i, local ? SIDE_LOCAL : SIDE_REMOTE, rc, before, opname);
    return rc;
}

namespace {

enum { CR_CREATE, CR_RESYNC, CR_SWAP };


// Both types are needed: a remote PT_CAS_RESYNC is sent as PT_RESYNC, and ctqm_bit and otime_bytes
// then look at rawtype to tell it from a plain one.
struct create_req {
    grpctx *g;
    int i;
    bool local;
    int type;    // after the mapping
    int rawtype; // as the operation gives it (103 and 115 matter to the remote twin)
    int cls;
    const char *opline; // "L_CMD" or "R_CMD"
};

int map_type(int t, bool local)
{
    switch (t) {
    case PT_CAS_CREATE_CM1: return PT_CREATE_CM1;
    case PT_CAS_CREATE: return PT_CREATE;
    case PT_CAS_CREATE24: return PT_CREATE24;
    case PT_CAS_SWAPRESYNC: return local ? t : PT_SWAPRESYNC;
    case PT_CAS_RESYNC: return local ? t : PT_RESYNC;
    default: return t;
    }
}

int class_of(int t)
{
    if (t == PT_CREATE_CM1 || t == PT_CREATE || t == PT_CREATE24) return CR_CREATE;
    if (t == PT_SWAPRESYNC_REMOTE || t == PT_SWAPRESYNC) return CR_SWAP;
    // 100 matches none of the classes, so volume_bytes writes no addresses or serials for it,
    // while tests of the form cls != CR_RESYNC still let it through.
    return t == PT_RESYNC ? CR_RESYNC : CR_CREATE + 100; // any other type: none of the three
}

// The journal rule: the journal flags and ids, or -2 when an id is missing, or the
// result of the resource-group check of the journal volume.
int journal_rule(const create_req &r, pv_half &P, pv_half &S, uint8_t *p, int *fence_used)
{
    const pairop_rec *op = r.g->op;
    pairvol &e = r.g->pv[r.i];
    // An id known from the half wins over the option: with jnlflag bit 0 set and jnlid 5, -jp 7
    // still gives 5. -1 means neither source has one.
    int jp = (P.jnlflag & 1) ? P.jnlid : (op->flags & PO_JP) ? op->pjnlid : -1;
    int js = (S.jnlflag & 1) ? S.jnlid : (op->flags & PO_JS) ? op->sjnlid : -1;
    const char *cmd = r.g->cmdname;
    // Two missing ids are accepted outside CTQM mode and sent as flag 0x40 without ids; one
    // missing id is always an error.
    if (jp == -1 && js == -1) {
        if (P.ctqm) {
            qarndg_logf("%s: cannot get JNLID for P-VOL and S-VOL on CTQM mode. Designate JNLIDs "
                        "with -jp/-js option.\n",
                        cmd);
            return EX_REQARG;
        }
        p[at::JNLFLAGS] = 0x40;
    } else if (jp == -1) {
        qarndg_logf("%s: cannot get JNLID for P-VOL. Designate P-VOL JNLID with -jp option.\n", cmd);
        return EX_REQARG;
    } else if (js == -1) {
        qarndg_logf("%s: cannot get JNLID for S-VOL. Designate S-VOL JNLID with -js option.\n", cmd);
        return EX_REQARG;
    } else {
        const auth_unit *row = nullptr;
        if (int rc = req_login_row(r.g, e, &row); rc != 0) return rc;
        if (row) {
            // Only the journal on the local array's side is checked, jp for an L_CMD and js for an
            // R_CMD, since the login row belongs to e.l.unit. The scratch record keeps the lookups
            // from changing the entry.
            pairvol scratch;
            memset(&scratch, 0, sizeof scratch);
            int rc = lcmd_getjnlginfo(&scratch, r.local ? jp : js, 0, e.l.unit, cmd);
            if (rc < 0) return rc;
            const uint8_t *ji = scratch.l.jnlinfo;
            if (ji[JNLG_STATUS] != 0xFF && ji[JNLG_NVOL] != 0 && row->unitkind == 0) {
                scratch.sel_serial = SEL_SERIAL;
                rc = lcmd_ldev_map_dev(&scratch, get_be16(ji + JNLG_VOLLDEV), e.l.unit, cmd);
                if (rc < 0) return rc;
            }
            if (int pc = pairop_rsg_check(row, scratch.map_rsgid); pc != 0) return pc;
        }
        p[at::JNLFLAGS] = 0x44;
        p[at::PJNLID] = uint8_t(jp);
        p[at::SJNLID] = uint8_t(js);
        memset(p + at::JNLID_PAD, 0, 4);
    }
    // fence_used drops to 0 in this block, so a journal request asked for with FENCE_ASYNC leaves
    // the fence part of its COPYMODE byte zero.
    p[at::CTGBITS] = req_target_bits(op);
    *fence_used = 0;
    p[at::CTGID] = uint8_t(r.local ? r.g->l_ctgid : r.g->r_ctgid);
    return 0;
}

// The fence change of a resync.
int fence_change(const create_req &r, pv_half &P, uint8_t *p)
{
    const pairop_rec *op = r.g->op;
    const pairvol &e = r.g->pv[r.i];
    const char *cmd = r.g->cmdname;
    if (P.mode & 0x80) {
        qarndg_logf("%s: cannot change fence level of ASYNC volume.\n", cmd);
        umsg_err("%s: cannot change fence level of ASYNC volume.\n", cmd);
        return EX_INVVOL;
    }
    if (op->fence == FENCE_ASYNC) {
        qarndg_logf("%s: cannot change fence level to ASYNC with duomend.\n", cmd);
        umsg_err("%s: cannot change fence level to ASYNC with duomend.\n", cmd);
        return EX_INVARG;
    }
    P.fence = op->fence;
    if (!(op->flags & PO_SYNCCTG)) {
        p[at::SYNC_CTG] = 0;
        p[at::CTGBITS] = req_target_bits(op);
        return 0;
    }
    p[at::SYNC_CTG] = 0x80;
    p[at::CTGBITS] = req_target_bits(op);
    // A pair not yet in SYNC-CTG mode must be given a group by option; one already in it keeps
    // P.ctgid, and naming a group is refused. Both group bytes carry the same id.
    if (!req_remote_copy(e) || !(P.mode & 0x01)) {
        if (!(op->flags & PO_CTGID)) {
            qarndg_logf("%s: cannot change fence level to SYNC-CTG without CTGID.\n", cmd);
            umsg_err("%s: cannot change fence level to SYNC-CTG without CTGID.\n", cmd);
            return EX_INVVOL;
        }
        p[at::CTGID] = p[at::SYNC_CTGID] = uint8_t(op->ctgid);
    } else {
        if (op->flags & PO_CTGID) {
            qarndg_logf("%s: must not designate CTGID to change fence level of SYNC-CTG volume.\n", cmd);
            umsg_err("%s: must not designate CTGID to change fence level of SYNC-CTG volume.\n", cmd);
            return EX_INVVOL;
        }
        p[at::CTGID] = p[at::SYNC_CTGID] = P.ctgid;
    }
    return 0;
}

// The consistency Q-marker bit of byte 42; -40 when a create's halves disagree.
int ctqm_bit(const create_req &r, pv_half &P, pv_half &S, uint8_t *p)
{
    const pairvol &e = r.g->pv[r.i];
    if (r.cls == CR_CREATE) {
        bool pb = P.ctqm != 0, sb = S.ctqm != 0;
        if (pb && sb) {
            p[at::CTGBITS] |= 2;
        } else if (pb != sb) {
            qarndg_logf("[%s] %s(CREATEPAIR) ERROR : Local and Remote CTQM modes are not matched\n",
                        r.g->cmdname, r.opline);
            return EX_EXTCTG;
        }
        return 0;
    }
    // For other classes P decides, but a remote request also needs the local half's mode unless
    // the raw type is one of the two PT_CAS resyncs. A swap further needs mode bit 0x80 and a
    // remote-copy entry.
    bool set = P.ctqm != 0;
    if (!r.local)
        set = set && (e.l.ctqm != 0 || r.rawtype == PT_CAS_RESYNC || r.rawtype == PT_CAS_SWAPRESYNC);
    if (r.cls == CR_SWAP) set = set && (P.mode & 0x80) && req_remote_copy(e);
    if (set) p[at::CTGBITS] |= 2;
    return 0;
}

// O-time bytes 90 to 94; -3 for an o-time above 255 on a pair without journals.
int otime_bytes(const create_req &r, pv_half &P, uint8_t *p)
{
    const pairop_rec *op = r.g->op;
    const pairvol &e = r.g->pv[r.i];
    if (!(op->flags & PO_OTIME)) return 0;
    p[at::OTIME_KIND] = op->otime != 0 ? 0x80 : 0xC0;
    // Either test lifts the 255 limit: 300 is refused on a pair without journals, but goes out as
    // 0x012C with them. A remote request of a PT_CAS resync type needs jnlpair on the remote half
    // alone.
    bool jvol = (P.migr & 0x10) && e.xalf == 0;
    bool jpair = r.local
        ? (e.l.jnlpair && e.r.jnlpair)
        : (e.r.jnlpair && (e.l.jnlpair || r.rawtype == PT_CAS_RESYNC || r.rawtype == PT_CAS_SWAPRESYNC));
    // The text names the range: a negative o-time is outside it as well, and would go to
    // the array as 0xFFFF.
    if (!jvol && !jpair && (op->otime > 255 || op->otime < 0)) {
        umsg_err("%s: requires '0 <= o-time <= %d'\n", r.g->cmdname, 255);
        return EX_INVARG;
    }
    put_be16(p + at::OTIME, uint16_t(op->otime));
    p[at::OTIME2] = op->otime2;
    p[at::OTIME3] = op->otime3;
    return 0;
}

// Addresses, serials and LDEV bytes (with bytes 61 and 200 and the virtual LDEV bytes).
void volume_bytes(const create_req &r, pv_half &P, pv_half &S, uint8_t *p)
{
    const pairop_rec *op = r.g->op;
    pairvol &e = r.g->pv[r.i];
    int pside = r.local ? SIDE_LOCAL : SIDE_REMOTE;
    int sside = r.local ? SIDE_REMOTE : SIDE_LOCAL;
    if (r.type == PT_CREATE24) p[at::MODE24] = 16;
    if (op->target == PO_TGT_VOLUME) p[at::ONEVOL] = 0x80;
    // A create takes the virtual LDEV from the S half, a resync from P.vldev2 as pair status
    // stored it, and the LDEV number follows only if req_put_vldev returns non-zero.
    if (r.cls == CR_CREATE) {
        if (req_put_vldev(p + at::VLDEV, S.vldev)) {
            p[at::VLDEV_LDEVNO] = S.ldev[parm_getldev::LDEVS];
            p[at::VLDEV_LDEVNO + 1] = S.ldev[parm_getldev::LDEVS + 1];
        }
    } else if (r.cls == CR_RESYNC) {
        if (req_put_vldev(p + at::VLDEV, P.vldev2) && (e.xalf & 1))
            put_be16(p + at::VLDEV_LDEVNO, uint16_t(P.svol_ldev));
    }
    switch (r.cls) {
    case CR_CREATE:
        req_put_partner(p + at::ADDR1, e, pside);
        req_put_partner(p + at::ADDR2, e, sside);
        cmd_put_serial(p + at::SERIAL1, P.serial);
        put_be16(p + at::LDEVNO1, uint16_t(P.own_ldevid));
        cmd_put_serial(p + at::SERIAL2, r.local ? e.r.serial : e.l.ownserial);
        put_be16(p + at::LDEVNO2, uint16_t(S.own_ldevid));
        // LDEV numbers are kept high byte first and sent as separate bytes: 0x0123 gives PLDEV_HI
        // 0x01 and PLDEV_LO 0x23. For the S-VOL only the low byte is sent here.
        p[at::PLDEV_LO] = P.ldev[parm_getldev::LDEVS + 1];
        p[at::SLDEV_LO] = S.ldev[parm_getldev::LDEVS + 1];
        p[at::PLDEV_HI] = P.ldev[parm_getldev::LDEVS];
        break;
    case CR_RESYNC:
        // A resync describes the pair from what ps_decode put into P, so P needs a pair-status
        // reply in the full form first; the reduced one doesn't fill the P-VOL address or
        // own_ldevid.
        req_put_psaddr(p + at::ADDR1, P.pvol_port, P.pvol_tid, P.pvol_lun);
        req_put_psaddr(p + at::ADDR2, P.svol_port, P.svol_tid, P.svol_lun);
        cmd_put_serial(p + at::SERIAL1, P.serial);
        put_be16(p + at::LDEVNO1, uint16_t(P.own_ldevid));
        cmd_put_serial(p + at::SERIAL2, P.pairserial);
        put_be16(p + at::LDEVNO2, uint16_t(P.pair_ldevid));
        p[at::PLDEV_LO] = uint8_t(P.pvol_ldev);
        p[at::SLDEV_LO] = uint8_t(P.svol_ldev);
        p[at::PLDEV_HI] = uint8_t(P.pvol_ldev / 256);
        break;
    // A swap names one volume only; the second address, serial and LDEV fields stay zero from the
    // memset in createpair.
    case CR_SWAP:
        req_put_partner(p + at::ADDR1, e, pside);
        cmd_put_serial(p + at::SERIAL1, r.local ? e.l.pairserial : e.r.serial);
        put_be16(p + at::LDEVNO1, uint16_t(P.pair_ldevid));
        p[at::PLDEV_LO] = P.ldev[parm_getldev::LDEVS + 1];
        p[at::PLDEV_HI] = P.ldev[parm_getldev::LDEVS];
        break;
    default: break;
    }
}

int createpair(grpctx *g, int i, bool local)
{
    pairop_rec *op = g->op;
    pairvol &e = g->pv[i];
    create_req r{g, i, local, map_type(op->type, local), op->type, 0, local ? "L_CMD" : "R_CMD"};
    r.cls = class_of(r.type);
    if (g->planning) return cmd_mark(g, i, local ? SIDE_LOCAL : SIDE_REMOTE, r.cls == CR_CREATE);

    // P is the half the request goes through and S the other, so for an R_CMD P is the remote
    // half.
    pv_half &P = local ? e.l : e.r;
    pv_half &S = local ? e.r : e.l;
    cmd_msg u;
    // Must come before rcmd_init, whose settings it would wipe; the helpers also count on each
    // byte they don't write being 0.
    memset(&u, 0, sizeof u);
    cmd_desc *d = local ? &u.l.desc : &u.rm.desc;
    uint8_t *p = local ? u.l.parm : u.rm.parm;
    if (!local) rcmd_init(&u.rm, g);
    cmd_desc_pair(d, g, i, local ? SIDE_LOCAL : SIDE_REMOTE, SC_CREATEPAIR);

    bool remote_mode = (op->mode & 1) == 0;
    int fence_used = op->fence;
    if (r.cls != CR_RESYNC && remote_mode && (op->flags & PO_SYNCCTG)) {
        p[at::SYNC_CTG] = 0x80;
        p[at::SYNC_CTGID] = p[at::CTGID] = uint8_t(local ? g->l_ctgid : g->r_ctgid);
        p[at::CTGBITS] = req_target_bits(op);
    }
    if (r.cls != CR_RESYNC &&
        ((remote_mode && op->fence == FENCE_ASYNC) || (!remote_mode && (op->flags & PO_SYNCCTG))))
        if (int rc = journal_rule(r, P, S, p, &fence_used); rc != 0) return rc;

    bool b107 = r.cls == CR_CREATE && req_remote_copy(e) && (op->flags & PO_JP) && !(op->flags & PO_JS) &&
        op->fence == 0;
    if (b107) {
        // The next journal id, kept in a byte and never 0: 7 gives 8, while 255 wraps to 0 and is
        // sent as 255.
        uint8_t v = uint8_t(op->pjnlid + 1);
        p[at::NEXTJNL] = v == 0 ? 255 : v;
    }
    if (b107 || P.argflag != 0) {
        p[at::REQARG4_LEAD] = 0;
        p[at::REQARG4] = op->reqarg4;
    }

    // The cases are tried in this order: a requested fence change first, then a SYNC-CTG pair,
    // then an asynchronous one; a pair fitting none sends no group bytes.
    if (r.cls == CR_RESYNC) {
        if (op->flags & PO_FENCECHG) {
            if (int rc = fence_change(r, P, p); rc != 0) return rc;
        } else if ((P.mode & 0x01) && req_remote_copy(e)) {
            p[at::SYNC_CTG] = 0x80;
            p[at::SYNC_CTGID] = p[at::CTGID] = P.ctgid;
            p[at::CTGBITS] = req_target_bits(op);
        } else if (P.mode & 0x80) {
            p[at::CTGID] = P.ctgid;
            p[at::CTGBITS] = req_target_bits(op);
            p[at::JNLFLAGS] = ((P.migr & 0x10) && e.xalf == 0) ? 0x44 : 0x40;
        }
    } else if (r.cls == CR_SWAP) {
        // Overrides what the SYNC-CTG and journal steps above wrote to these bytes; for a swap
        // only the checks and journal ids of journal_rule have lasting effect.
        p[at::JNLFLAGS] = ((P.migr & 0x10) && e.xalf == 0) ? 4 : 0;
        p[at::CTGID] = p[at::CTGBITS] = p[at::SYNC_CTGID] = p[at::SYNC_CTG] = 0;
    }

    p[at::OPCODE] = OPC_CREATEPAIR;
    int copymode = (r.type == PT_CREATE || r.type == PT_CREATE24) ? 0 : r.type == PT_CREATE_CM1 ? 1 : 3;
    int fence = r.cls == CR_RESYNC ? P.fence : r.cls == CR_SWAP ? 0 : fence_used;
    // The fence sits above the two low copy-mode bits: copy mode 1 with fence 2 gives 1 + 4 * 2 =
    // 9.
    p[at::COPYMODE] = uint8_t(copymode + 4 * fence);
    p[at::PACE] = (r.cls == CR_RESYNC && !(op->flags & PO_PACE)) ? P.pace : op->pace;
    // Integer division groups entries: with divisor 32 and reqarg1 1, entry 70 gives 2 + 1 = 3. A
    // zero divisor skips the division and sends 32.
    p[at::UNITSLOT] = P.cfg_divisor != 0 ? uint8_t(i / P.cfg_divisor + op->reqarg1) : 32;
    p[at::REQARG2] = (op->flags & PO_REQARG2) ? op->reqarg2 : (e.xalf == 1 ? 1 : 0);
    if (e.xalf == 1) p[at::XRESYNC] = (op->flags & PO_XRESYNC96) ? 1 : 0;
    // The byte was cleared in the swap branch, so adding 4 sets that one bit.
    if (r.cls == CR_SWAP) p[at::CTGBITS] += 4;

    // Only ORs into CTGBITS, so it has to follow the steps that assign the byte, or they would
    // drop its bit.
    if (int rc = ctqm_bit(r, P, S, p); rc != 0) return rc;

    if (op->flags & PO_REQARG3) p[at::REQARG3] = op->reqarg3;
    if (op->flags & PO_POOLID) p[at::POOLID] = op->poolid;
    p[at::MOPT] = op->mopt;
    if (!local || r.cls == CR_CREATE) p[at::SVOLATTR] = S.ldev[parm_getldev::SVOLATTR];

    if (int rc = otime_bytes(r, P, p); rc != 0) return rc;
    volume_bytes(r, P, S, p);

    // The level is the high byte of micro: 0x1800 gives 24 and passes, 0x17FF gives 23 and is
    // refused. -1 means unknown and skips the test.
    if (r.cls == CR_CREATE && S.vldev[0] != 0) {
        int level = -1;
        if (local) {
            // Without authentication records the array's function level is not known and
            // there is no login to restrict: the request goes out and the array decides.
            const auth_unit *row = nullptr;
            if (op->auth) {
                if (int rc = pairop_auth_row(op, e.l.unit, &row); rc != 0) return rc;
                level = (row->micro >> 8) & 0xFF;
            }
        } else {
            level = P.micro >> 8;
        }
        if (level >= 0 && level < 24) {
            qarndg_logf("[%s] Not support duoform with VLDEV because Primary RAID is not "
                        "support TOLK.\n",
                        g->cmdname);
            return EX_EPPERM;
        }
    }

    return req_send(g, e, &u, local, "CREATEPAIR");
}

int lcreate(grpctx *g, int i) { return createpair(g, i, true); }
int rcreate(grpctx *g, int i) { return createpair(g, i, false); }

} // namespace

int lcmd_createpair(grpctx *g, int i) { return createpair(g, i, true); }
int rcmd_createpair(grpctx *g, int i) { return createpair(g, i, false); }
int lcmd_createpair_all(grpctx *g) { return cmd_run_all(g, lcreate); }
int rcmd_createpair_all(grpctx *g) { return cmd_run_all(g, rcreate); }
