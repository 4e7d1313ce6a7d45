// Shared pieces of the create, split and delete requests: one half of a pair-volume entry
// bound by reference (so one body serves the local and the remote twin), and the parameter
// bytes that all three build the same way. Internal to pairop/req_*.cpp.
#pragma once
#include <cstdint>
#include <cstring>

#include "pairop/cmdmsg.h"
#include "pairop/pairreq.h"

struct req_half {
    int32_t &serial, &ownserial, &pairserial, &fence;
    uint8_t &mode, &ctgid, &ctqm, &crmark, &jnlflag, &jnlpair;
    int32_t &jnlid, &defw94, &unit;
    const uint8_t *ldev;
    const uint8_t *vldev, *vldev2;
    int32_t &ps18, &ps32;
    uint8_t &ps40;
    int32_t &ps92, &ps94, &ps96, &ps97, &ps98, &ps100, &ps101, &ps102;
    uint8_t &ps105, &ps214;
    int32_t &ps250;
    uint16_t &ps434;
};

inline req_half req_local(pairvol &e)
{
    return {e.l_serial, e.l_ownserial, e.l_pairserial, e.l_fence, e.l_mode, e.l_ctgid, e.l_ctqm,
            e.l_crmark, e.l_jnlflag, e.l_jnlpair, e.l_jnlid, e.l_defw94, e.l_unit, e.l_ldev,
            e.l_vldev, e.l_vldev2, e.l_ps18, e.l_ps32, e.l_ps40, e.l_ps92, e.l_ps94, e.l_ps96,
            e.l_ps97, e.l_ps98, e.l_ps100, e.l_ps101, e.l_ps102, e.l_ps105, e.l_ps214,
            e.l_ps250, e.l_ps434};
}

inline req_half req_remote(pairvol &e)
{
    return {e.r_serial, e.r_ownserial, e.r_pairserial, e.r_fence, e.r_mode, e.r_ctgid, e.r_ctqm,
            e.r_crmark, e.r_jnlflag, e.r_jnlpair, e.r_jnlid, e.r_defw94, e.r_unit, e.r_ldev,
            e.r_vldev, e.r_vldev2, e.r_ps18, e.r_ps32, e.r_ps40, e.r_ps92, e.r_ps94, e.r_ps96,
            e.r_ps97, e.r_ps98, e.r_ps100, e.r_ps101, e.r_ps102, e.r_ps105, e.r_ps214,
            e.r_ps250, e.r_ps434};
}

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
    if (vldev[0] == 0)
        return false;
    memcpy(p, vldev, 14);
    return true;
}

// The local unit's login words (parameter bytes 468-471) of the local twin: filled when the
// manager applies resource-group checks, the operation carries authentication records and
// the unit has a login. 0, or -37 when the unit number lies outside the table.
int req_put_login(const grpctx *g, const pairvol &e, uint8_t *parm);

// The remote twin's login words: all four bytes 0xFF.
inline void req_put_nologin(uint8_t *parm) { memset(parm + 468, 0xFF, 4); }

// One pair request of either twin: the local command message or the remote one.
union req_msg {
    lcmd_msg l;
    rcmd_msg rm;
};

// Ends a built request: the login words of its twin, then, unless the operation only
// builds, the exchange under opname. 0, or the negative result of the login or exchange.
int req_send(grpctx *g, const pairvol &e, req_msg *u, bool local, const char *opname);

// The authentication row of the local unit when the resource-group checks apply (bit 31 of
// the manager information word, a table, a login on the unit); null otherwise. -37 when the
// unit lies outside the table.
int req_login_row(const grpctx *g, const pairvol &e, const struct auth_unit **row);

// Writes a user text to standard error while messages are on.
void req_usermsg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
