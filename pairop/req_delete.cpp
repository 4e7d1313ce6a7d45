// Pair delete requests: ERASEPAIR for one entry, from the P-VOL side (types 8 and 108) or
// from the S-VOL side (every other type), through the local or the remote half.
#include <cstring>

#include "osd/byteorder.h"
#include "pairop/cmdmsg.h"
#include "pairop/pairreq.h"
#include "pairop/reqparm.h"

namespace at = parm_delete; // offsets in the parameter area

namespace {

// Builds the P-VOL form from one half alone: the pair status held in P supplies both volumes' LDEV
// numbers, serials and addresses, so the partner half need not be filled for this form.
void pside_bytes(const pairvol &e, const pv_half &P, uint8_t *p)
{
    p[at::FORM] = 0;
    p[at::PLDEV_LO] = uint8_t(P.pvol_ldev);
    p[at::SLDEV_LO] = uint8_t(P.svol_ldev);
    cmd_put_serial(p + at::SERIAL1, P.serial);
    put_be16(p + at::LDEVNO1, uint16_t(P.own_ldevid));
    cmd_put_serial(p + at::SERIAL2, P.pairserial);
    put_be16(p + at::LDEVNO2, uint16_t(P.pair_ldevid));
    // The LDEV number is split over two separate bytes. For 0x1234 the low byte 0x34 goes to
    // PLDEV_LO and 0x1234 / 256 = 0x12 goes here.
    p[at::PLDEV_HI] = uint8_t(P.pvol_ldev / 256);
    req_put_psaddr(p + at::ADDR1, P.pvol_port, P.pvol_tid, P.pvol_lun);
    req_put_psaddr(p + at::ADDR2, P.svol_port, P.svol_tid, P.svol_lun);
    // The LDEV number is written only after a description has been copied and only for an entry
    // that is not remote copy; otherwise the bytes keep the zeros of the caller's memset.
    if (req_put_vldev(p + at::VLDEV, P.vldev2) && (e.xalf & 1))
        put_be16(p + at::VLDEV_LDEVNO, uint16_t(P.svol_ldev));
}

void sside_bytes(const grpctx *g, int i, bool local, const pv_half &P, const pv_half &S, uint8_t *p)
{
    const pairvol &e = g->pv[i];
    bool lonly = (g->op->flags & PO_LOCAL) != 0;
    p[at::FORM] = 0x40;
    p[at::PLDEV_LO] = local ? 0 : S.ldev[parm_getldev::LDEVS + 1];
    p[at::SLDEV_LO] = P.ldev[parm_getldev::LDEVS + 1];
    // The other branch covers the remote side and a PO_LOCAL operation. It fills only the second
    // serial and LDEV number, from P, and leaves the first pair zero.
    if (local && !lonly) {
        // The local S-VOL is deleted in the name of its P-VOL: the remote volume first.
        cmd_put_serial(p + at::SERIAL1, S.serial);
        put_be16(p + at::LDEVNO1, uint16_t(S.own_ldevid));
        cmd_put_serial(p + at::SERIAL2, S.pairserial);
        put_be16(p + at::LDEVNO2, uint16_t(S.pair_ldevid));
    } else {
        cmd_put_serial(p + at::SERIAL2, P.pairserial);
        put_be16(p + at::LDEVNO2, uint16_t(P.pair_ldevid));
    }
    p[at::PLDEV_HI] = P.ldev[parm_getldev::LDEVS];
    // A local request leaves the first address zero and names only its own volume in the second. A
    // remote request names the local side first and the remote side second.
    if (!local) req_put_partner(p + at::ADDR1, e, SIDE_LOCAL);
    req_put_partner(p + at::ADDR2, e, local ? SIDE_LOCAL : SIDE_REMOTE);
    req_put_vldev(p + at::VLDEV, P.vldev);
}

int erasepair(grpctx *g, int i, bool local)
{
    pairop_rec *op = g->op;
    pairvol &e = g->pv[i];
    // While the group is only planning, the entry is marked for its side and no message is built,
    // so has_ctg stays untouched as well.
    if (g->planning) return cmd_mark(g, i, local ? SIDE_LOCAL : SIDE_REMOTE, false);

    // P is the half on the side that carries out the request and S is its partner, so the code
    // below serves both directions.
    pv_half &P = local ? e.l : e.r;
    pv_half &S = local ? e.r : e.l;
    bool ctgvol = (P.mode & 0x81) != 0;
    if (req_remote_copy(e) && ctgvol) g->has_ctg = 1;

    cmd_msg u;
    // Clearing must come first: the byte builders skip fields that do not apply and rely on them
    // being zero, and rcmd_init fills part of the same union afterwards.
    memset(&u, 0, sizeof u);
    cmd_desc *d = local ? &u.l.desc : &u.rm.desc;
    uint8_t *p = local ? u.l.parm : u.rm.parm;
    if (!local) rcmd_init(&u.rm, g);
    cmd_desc_pair(d, g, i, local ? SIDE_LOCAL : SIDE_REMOTE, SC_ERASEPAIR);

    p[at::OPCODE] = OPC_ERASEPAIR;
    bool pform = op->type == PT_DELETE_P || op->type == PT_CAS_DELETE_P;
    if (pform)
        pside_bytes(e, P, p);
    else
        sside_bytes(g, i, local, P, S, p);
    if (ctgvol) p[at::CTGBITS] = op->target == PO_TGT_GROUP ? 0x40 : 0;
    // The consistency group id travels in these bytes only for a remote-copy volume with mode bit
    // 0x01. The 0x80 flag also needs a group target and a nonzero ctqm.
    if ((P.mode & 0x01) && req_remote_copy(e)) {
        p[at::SYNC_CTGID] = P.ctgid;
        p[at::SYNC_CTG] = (op->target == PO_TGT_GROUP && P.ctqm != 0) ? 0x80 : 0;
    }
    p[at::REQARG5] = op->reqarg5;

    return req_send(g, e, &u, local, "ERASEPAIR");
}

// These wrappers fix the side so that the function fits the entry callback that cmd_run_all takes.
int lerase(grpctx *g, int i) { return erasepair(g, i, true); }
int rerase(grpctx *g, int i) { return erasepair(g, i, false); }

} // namespace

int lcmd_erasepair(grpctx *g, int i) { return erasepair(g, i, true); }
int rcmd_erasepair(grpctx *g, int i) { return erasepair(g, i, false); }
int lcmd_erasepair_all(grpctx *g) { return cmd_run_all(g, lerase); }
int rcmd_erasepair_all(grpctx *g) { return cmd_run_all(g, rerase); }
