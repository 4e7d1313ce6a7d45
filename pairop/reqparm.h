// Shared pieces of the create, split and delete requests: the parameter bytes that all three
// build the same way from the halves of a pair-volume entry. Internal to pairop/req_*.cpp.
#pragma once
#include <cstdint>
#include <cstring>

#include "pairop/cmdmsg.h"
#include "pairop/pairreq.h"

// Remote copy: the entry's copy-kind bit clear.
inline bool req_remote_copy(const pairvol &e) { return (e.xalf & 1) == 0; }

// Target bits of the pair blocks: 0 for a group, 0x40 for anything else.
inline uint8_t req_target_bits(const pairop_rec *op) { return op->target == PO_TGT_GROUP ? 0 : 0x40; }

// The compact address of a half at p: port, target, LUN low, LUN high.
inline void req_put_partner(uint8_t *p, const pairvol &e, int side)
{
    cmd_partner a = cmd_partner_addr(e, side);
    p[0] = a.port;
    p[1] = a.tid;
    p[2] = uint8_t(a.lun);
    p[3] = uint8_t(a.lun >> 8);
}

// The pair-status address words of a half at p: port, target, LUN low, LUN high.
inline void req_put_psaddr(uint8_t *p, int32_t port, int32_t tid, int32_t lun)
{
    p[0] = uint8_t(port);
    p[1] = uint8_t(tid);
    p[2] = uint8_t(lun);
    p[3] = uint8_t(lun >> 8);
}

// A 14-byte virtual LDEV description at p when it names one (first byte not 0).
inline bool req_put_vldev(uint8_t *p, const uint8_t *vldev)
{
    if (vldev[0] == 0) return false;
    memcpy(p, vldev, 14);
    return true;
}

// The local unit's login words (parameter bytes 468-471) of the local twin: filled when the
// manager applies resource-group checks, the operation carries authentication records and
// the unit has a login. 0, or -37 when the unit number lies outside the table.
int req_put_login(const grpctx *g, const pairvol &e, uint8_t *parm);

// The remote twin's login words: all four bytes 0xFF.
inline void req_put_nologin(uint8_t *parm) { memset(parm + parm_pair::LOGIN_SEQNO, 0xFF, 4); }

// Ends a built request: the login words of its twin, then, unless the operation only
// builds, the exchange under opname. 0, or the negative result of the login or exchange; an
// exchange whose answer was lost gives 0 when the entry's half, read again, shows the step
// done (px_after_lost, pairop/pairexec.h).
int req_send(grpctx *g, const pairvol &e, cmd_msg *u, bool local, const char *opname);

// The authentication row of the local unit when the resource-group checks apply (bit 31 of
// the manager information word, a table, a login on the unit); null otherwise. -37 when the
// unit lies outside the table.
int req_login_row(const grpctx *g, const pairvol &e, const struct auth_unit **row);
