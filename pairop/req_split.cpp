// Pair split requests: SUSPPAIR for one entry, in the kinds of split that the operation
// types name (plain, swap suspend to SSWS, from the S-VOL side, cascaded, -mscas), from the
// local or the remote half.
#include <cstring>
#include <initializer_list>

#include "osd/byteorder.h"
#include "pairop/cmdmsg.h"
#include "pairop/pairreq.h"
#include "pairop/reqparm.h"

namespace at = parm_split; // offsets in the parameter area

namespace {

// How the serial, LDEV-number and address bytes name the volumes.
enum { SP_ORDINARY, SP_SSIDE, SP_CREATE };

bool any_of(int t, std::initializer_list<int> set)
{
    for (int v : set)
        if (t == v) return true;
    return false;
}

// The two classes are kept apart because they can differ: a local swap suspend under PO_LOCAL has
// ordinary serials but the S-side address layout.
struct split_form {
    int cls;  // serials, LDEV numbers and LDEV bytes
    int acls; // address bytes
};

// Chooses the layout from type, flags and side. The S-side class wins over the create class, which
// in turn wins over the ordinary one.
split_form form_of(int t, uint32_t flags, bool local)
{
    bool sside, asside;
    if (local) {
        // PO_LOCAL takes both types out of the S-side class; the next line brings back only the
        // address layout, and only for PT_SWAPSUSP.
        sside = (t == PT_SWAPSUSP || t == PT_SPLIT_RB) && !(flags & PO_LOCAL);
        asside = sside || (t == PT_SWAPSUSP && (flags & PO_LOCAL));
    } else {
        sside = asside = any_of(t, {PT_SPLIT_SSWS, PT_SPLIT_RB, PT_CAS_SWAPSUSP, PT_CAS_SPLIT_RB});
    }
    // The create layout needs PO_CREATE. Locally PO_LOCAL cancels it; remotely the listed cascade
    // types do.
    bool create = !sside && (flags & PO_CREATE) &&
        (local
             ? !(flags & PO_LOCAL)
             : !any_of(t,
                       {PT_CAS_SPLIT_P, PT_CAS_SPLIT, PT_CAS_SPLIT7, PT_CAS_SPLIT_REMOTE, PT_CAS_SPLIT_P25}));
    int base = create ? SP_CREATE : SP_ORDINARY;
    // Example: local PT_SWAPSUSP with PO_LOCAL gives sside false, asside true and create false,
    // hence {SP_ORDINARY, SP_SSIDE}.
    return {sside ? SP_SSIDE : base, asside ? SP_SSIDE : base};
}

// The types of the first split kind: 5 and 25 (remote also 105 and 125).
bool kind1_type(int t, bool local)
{
    return t == PT_SPLIT_P || t == PT_SPLIT_P25 || (!local && (t == PT_CAS_SPLIT_P || t == PT_CAS_SPLIT_P25));
}

// The ordinary form takes both numbers from the pair status in P. The create form takes each
// volume's number from the LDEV bytes of its own half, so both halves must have been read. The
// S-side form sets one byte and leaves the others zero.
void ldev_bytes(int cls, const pv_half &P, const pv_half &S, uint8_t *p)
{
    switch (cls) {
    case SP_ORDINARY:
        p[at::PLDEV_LO] = uint8_t(P.pvol_ldev);
        p[at::PLDEV_HI] = uint8_t(P.pvol_ldev / 256);
        p[at::SLDEV_LO] = uint8_t(P.svol_ldev);
        break;
    case SP_SSIDE: p[at::SLDEV_LO] = P.ldev[parm_getldev::LDEVS + 1]; break;
    default:
        p[at::PLDEV_LO] = P.ldev[parm_getldev::LDEVS + 1];
        p[at::PLDEV_HI] = P.ldev[parm_getldev::LDEVS];
        p[at::SLDEV_LO] = S.ldev[parm_getldev::LDEVS + 1];
        break;
    }
}

// Writes serials and LDEV numbers by f.cls and addresses by f.acls. Fields that a class does not
// use stay zero from the caller's memset.
void volume_bytes(const split_form &f, const grpctx *g, int i, bool local, const pv_half &P, const pv_half &S,
                  uint8_t *p)
{
    const pairvol &e = g->pv[i];
    int pside = local ? SIDE_LOCAL : SIDE_REMOTE;
    int sside = local ? SIDE_REMOTE : SIDE_LOCAL;
    ldev_bytes(f.cls, P, S, p);
    if (f.cls != SP_SSIDE) {
        cmd_put_serial(p + at::SERIAL1, P.serial);
        put_be16(p + at::LDEVNO1, uint16_t(P.own_ldevid));
    }
    // In the create layout the partner is described from the other half instead of from the pair
    // fields of P. The local twin reads the remote half's serial, the remote twin the local half's
    // ownserial.
    if (f.cls == SP_CREATE) {
        cmd_put_serial(p + at::SERIAL2, local ? e.r.serial : e.l.ownserial);
        put_be16(p + at::LDEVNO2, uint16_t(S.own_ldevid));
    } else {
        cmd_put_serial(p + at::SERIAL2, P.pairserial);
        put_be16(p + at::LDEVNO2, uint16_t(P.pair_ldevid));
    }
    switch (f.acls) {
    case SP_ORDINARY:
        req_put_psaddr(p + at::ADDR1, P.pvol_port, P.pvol_tid, P.pvol_lun);
        req_put_psaddr(p + at::ADDR2, P.svol_port, P.svol_tid, P.svol_lun);
        break;
    case SP_CREATE:
        req_put_partner(p + at::ADDR1, e, pside);
        req_put_partner(p + at::ADDR2, e, sside);
        break;
    // The S-side layout names only the requesting side's own volume, in the second address.
    default: req_put_partner(p + at::ADDR2, e, pside); break;
    }
}

// Bytes 136 to 151: the virtual LDEV description and its LDEV number.
void vldev_bytes(const split_form &f, const grpctx *g, int i, bool local, const pv_half &P, const pv_half &S,
                 uint8_t *p)
{
    const pairvol &e = g->pv[i];
    int t = g->op->type;
    bool lonly = (g->op->flags & PO_LOCAL) != 0;
    bool none = local
        ? (t == PT_SWAPSUSP || ((t == PT_SPLIT_SSWS || t == PT_SPLIT_RB) && !lonly))
        : any_of(t, {PT_SPLIT_SSWS, PT_SWAPSUSP, PT_SPLIT_RB, PT_CAS_SWAPSUSP, PT_CAS_SPLIT_RB});
    // Every case classed SP_SSIDE leaves here, so the branches below deal only with the ordinary
    // and create classes.
    if (none) return;
    bool xalf = (e.xalf & 1) != 0;
    if (f.cls == SP_ORDINARY || (local && lonly)) {
        if (req_put_vldev(p + at::VLDEV, P.vldev2) && xalf)
            put_be16(p + at::VLDEV_LDEVNO, uint16_t(P.svol_ldev));
    } else if (f.cls == SP_CREATE && local) {
        // The local create form writes the LDEV number even when the half has no virtual
        // description. The remote create form below needs both a description and the copy-kind
        // bit.
        req_put_vldev(p + at::VLDEV, S.vldev);
        p[at::VLDEV_LDEVNO] = S.ldev[parm_getldev::LDEVS];
        p[at::VLDEV_LDEVNO + 1] = S.ldev[parm_getldev::LDEVS + 1];
    } else if (f.cls == SP_CREATE) {
        if (req_put_vldev(p + at::VLDEV, P.vldev2) && xalf) {
            p[at::VLDEV_LDEVNO] = S.ldev[parm_getldev::LDEVS];
            p[at::VLDEV_LDEVNO + 1] = S.ldev[parm_getldev::LDEVS + 1];
        }
    }
}

// Composes the byte from a group flag in the high bits and the split variant in the low two. A
// group split of a remote-copy volume with mode 0x80 and type PT_SPLIT_RB gives 0x80 | 3 = 0x83.
uint8_t consistency_bits(const grpctx *g, int i, bool local, const pv_half &P)
{
    const pairop_rec *op = g->op;
    const pairvol &e = g->pv[i];
    int t = op->type;
    uint8_t grp = op->target == PO_TGT_GROUP ? 0x80 : 0;
    uint8_t b = 0;
    // Mode bit 0x01 is tested first, so a remote-copy volume with both mode bits set never gets
    // 0x40. For an entry that is not remote copy, only bit 0x80 counts.
    if ((P.mode & 0x01) && req_remote_copy(e)) {
        b = grp;
    } else if (P.mode & 0x80) {
        b = grp;
        if (kind1_type(t, local) && P.ctqm == 0 && req_remote_copy(e)) b |= 0x40;
    }
    if (local) {
        // Adding 2 equals setting the bit here, because b can hold only 0x80 and 0x40 at this
        // point.
        if (t == PT_SWAPSUSP)
            b += 2;
        else if (t == PT_SPLIT_RB)
            b |= 3;
    } else {
        if (t == PT_SPLIT_SSWS || t == PT_CAS_SWAPSUSP)
            b |= 2;
        else if (t == PT_SPLIT_RB || t == PT_CAS_SPLIT_RB)
            b |= 3;
    }
    return b;
}

int susppair(grpctx *g, int i, bool local)
{
    pairop_rec *op = g->op;
    pairvol &e = g->pv[i];
    if (g->planning) return cmd_mark(g, i, local ? SIDE_LOCAL : SIDE_REMOTE, false);

    pv_half &P = local ? e.l : e.r;
    pv_half &S = local ? e.r : e.l;
    // Of the two top ctgflags bits, only 0x80 without 0x40 keeps the group from being marked:
    // 0x00, 0x40 and 0xC0 set has_ctg, 0x80 does not.
    if ((P.mode & 0x81) && (!(P.ctgflags & 0x80) || (P.ctgflags & 0xC0) == 0xC0)) g->has_ctg = 1;

    int t = op->type;
    bool mscas = (op->flags & PO_MSCAS) != 0;
    cmd_msg u;
    memset(&u, 0, sizeof u);
    cmd_desc *d = local ? &u.l.desc : &u.rm.desc;
    uint8_t *p = local ? u.l.parm : u.rm.parm;
    if (!local) rcmd_init(&u.rm, g);
    // Sub-command SC_SUSPPAIR2 is used only for -mscas in its mode 2; mode 1 travels under the
    // ordinary SC_SUSPPAIR.
    cmd_desc_pair(d, g, i, local ? SIDE_LOCAL : SIDE_REMOTE,
                  mscas && op->mscas == 2 ? SC_SUSPPAIR2 : SC_SUSPPAIR);

    bool async_rc = (P.mode & 0x80) && req_remote_copy(e);
    split_form f = form_of(t, op->flags, local);
    p[at::OPCODE] = OPC_SUSPPAIR;
    // Kind 1 is for PT_SPLIT_SKIPPSUE and for the kind1_type types, unless those act on a
    // remote-copy volume with mode 0x80; that case is sent as kind 2 and marked by 0x80 in
    // SWAPBITS for the type 25 forms.
    p[at::SPLITKIND] = (t == PT_SPLIT_SKIPPSUE || (kind1_type(t, local) && !async_rc)) ? 1 : 2;
    volume_bytes(f, g, i, local, P, S, p);

    bool sswap = local
        ? any_of(t, {PT_SPLIT7, PT_SWAPSUSP, PT_SPLIT_RB})
        : any_of(t, {PT_SPLIT7, PT_SPLIT_SSWS, PT_SPLIT_RB, PT_CAS_SPLIT7, PT_CAS_SWAPSUSP, PT_CAS_SPLIT_RB});
    bool t25 = t == PT_SPLIT_P25 || (!local && t == PT_CAS_SPLIT_P25);
    if (sswap || (t25 && async_rc)) p[at::SWAPBITS] = 0x80;
    // The byte is still 0 for this type, since PT_SPLIT_PSUE matches none of the conditions above,
    // so the result is 0x40.
    if (t == PT_SPLIT_PSUE) p[at::SWAPBITS] += 0x40;
    p[at::CTGBITS] = consistency_bits(g, i, local, P);

    if ((P.mode & 0x01) && req_remote_copy(e)) {
        p[at::SYNC_CTGID] = P.ctgid;
        p[at::SYNC_CTG] = op->target == PO_TGT_GROUP ? 0x80 : 0;
    }
    p[at::MOPT] = op->mopt;
    bool t12 = t == PT_CREATE_SPLIT || (!local && t == PT_CAS_SPLIT_REMOTE);
    // The two split types in t12 reuse the pace recorded in the half unless the user gave one;
    // every other type sends op->pace as it is.
    p[at::PACE] = (t12 && !(op->flags & PO_PACE)) ? P.pace : op->pace;
    p[at::REQARG2] = op->reqarg2;
    // Both of these fields depend on their option flag; without it the byte stays 0, whatever the
    // operation record holds.
    if (op->flags & PO_REQARG3) p[at::REQARG3] = op->reqarg3;
    if (op->flags & PO_POOLID) p[at::POOLID] = op->poolid;
    if (mscas) {
        if (op->mscas == 1)
            p[at::MSCAS] = 0x40;
        else if (op->mscas == 2)
            p[at::MSCAS] = 0xC0;
        if (op->mscas == 2) p[at::MSCASARG] = op->mscasarg;
        // strnlen bounds the read to the name array, so a name that fills it needs no terminator.
        // The terminator is not copied; the zeroed area supplies the rest.
        if (op->mscas == 1 || op->mscas == 2)
            memcpy(p + at::MSCASNAME, op->mscasname, strnlen(op->mscasname, sizeof op->mscasname));
    }
    p[at::REQARG4] = op->reqarg4;
    vldev_bytes(f, g, i, local, P, S, p);

    // req_send adds the login words and does the exchange, so every parameter byte has to be in
    // place by now.
    return req_send(g, e, &u, local, "SUSPPAIR");
}

// Side-fixed wrappers that give cmd_run_all a callback for one entry.
int lsplit(grpctx *g, int i) { return susppair(g, i, true); }
int rsplit(grpctx *g, int i) { return susppair(g, i, false); }

} // namespace

int lcmd_susppair(grpctx *g, int i) { return susppair(g, i, true); }
int rcmd_susppair(grpctx *g, int i) { return susppair(g, i, false); }
int lcmd_susppair_all(grpctx *g) { return cmd_run_all(g, lsplit); }
int rcmd_susppair_all(grpctx *g) { return cmd_run_all(g, rsplit); }
