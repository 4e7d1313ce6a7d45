// Resource-group locks of a login and the last error an array keeps for a login: the
// RSRCGRPLOCK and last-error forms of the login requests.
#include <cstdlib>
#include <cstring>

#include "arraycfg/requests.h"
#include "lib/authmsg.h"
#include "lib/wire/cfgreq.h"
#include "osd/byteorder.h"

namespace {

// Builds one login request per call from the context in r->ctx, sends it and stores the outcome in
// r. Locking and unlocking share one helper, and the lock status and last-error reads share
// another that keeps the whole reply. The lock list copies its block into a heap buffer given to
// r, while clearing the last error stores nothing.
constexpr int32_t EXT_LOCK = 2, EXT_LASTERR = 3;
constexpr int LOCK_LIST_BYTES = 288;

int lock_or_unlock(areq_res *r, const char *name, bool lock)
{
    const areq_ctx *c = r->ctx;
    // Op codes 0x80C1 (lock) and 0x90C1 (unlock) pick actions 4 and 5, which carry no group
    // number. Other op codes give 2 or 3 and need r->ldev_rsg set beforehand.
    const bool whole = c->op_code == (lock ? 0x80C1 : 0x90C1);
    lcmd_msg m;
    areq_cli_req(&m, c, AUTH_SUB_GET, EXT_LOCK, uint8_t(whole ? (lock ? 4 : 5) : (lock ? 2 : 3)), true);
    if (!whole) put_be16(m.parm + parm_rsglock::RSGID, uint16_t(r->ldev_rsg));
    int rc = 0;
    // Nothing is sent in this case, so the block passed to areq_keep_reply below is the request
    // itself and rc stays 0.
    if (c->flags & AREQ_BUILDONLY) {
        m.desc.serial = -1;
        m.desc.unit = c->unit_id;
    } else {
        rc = areq_send(&m, name, lock ? "GET_USR_AUTH/RSRCGRPLOCK/LOCK" : "GET_USR_AUTH/RSRCGRPLOCK/UNLOCK");
        if (rc < 0) return rc;
    }
    areq_keep_reply(r, &m);
    return rc;
}

// A login read of the given extended code whose whole reply is kept.
int login_read(areq_res *r, const char *name, uint8_t ext, const char *op)
{
    lcmd_msg m;
    areq_cli_req(&m, r->ctx, AUTH_SUB_GET, ext, 0, true);
    int rc = areq_send(&m, name, op);
    if (rc < 0) return rc;
    areq_keep_reply(r, &m);
    return 0;
}


} // namespace

int lcmd_rsrcgrp_lock(areq_res *r, const char *name) { return lock_or_unlock(r, name, true); }
int lcmd_rsrcgrp_unlock(areq_res *r, const char *name) { return lock_or_unlock(r, name, false); }

int lcmd_rsrcgrp_lockstat(areq_res *r, const char *name)
{
    return login_read(r, name, EXT_LOCK, "GET_USR_AUTH/RSRCGRPLOCK/STATUS");
}

int lcmd_rsrcgrp_locklist(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    areq_cli_req(&m, c, AUTH_SUB_GET, EXT_LOCK, 0, true);
    areq_put_partition(&m, r);
    put_be16(m.parm + parm_rsglock::RSGID, c->host_grp);
    int rc = areq_send(&m, name, "GET_USR_AUTH, ext. code:RSRCGRPLOCK, actioncode:0");
    if (rc < 0) return rc;
    uint8_t *l = static_cast<uint8_t *>(std::malloc(LOCK_LIST_BYTES));
    if (!l) return AREQ_NOMEM;
    areq_put_list(r, l, LOCK_LIST_BYTES);
    // The copy goes through l after the hand-over to r, so areq_put_list must leave that buffer in
    // place.
    std::memcpy(l, m.parm, LOCK_LIST_BYTES);
    // The whole 288-byte block counts as one entry.
    r->count = 1;
    areq_ids(r, &m);
    return rc;
}

int lcmd_usr_getlasterr(areq_res *r, const char *name)
{
    return login_read(r, name, EXT_LASTERR, "GET_USR_AUTH/GETLASTERR");
}

int lcmd_usr_clrlasterr(areq_res *r, const char *name)
{
    const areq_ctx *c = r->ctx;
    lcmd_msg m;
    areq_cli_req(&m, c, AUTH_SUB_SET, EXT_LASTERR, 0, true);
    if (c->flags & AREQ_BUILDONLY) return 0;
    int rc = areq_send(&m, name, "SET_USR_AUTH/CLRLASTERR");
    return rc < 0 ? rc : 0;
}
