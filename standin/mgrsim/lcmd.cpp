// The local command (L_CMD) of the manager program over the manager side: the message's
// bytes from the descriptor's sub-command on are the exchange's request record; the pair
// status reads (SHOWPAIR, SHOWPAIRP) go through the P-VOL search, which also puts the
// monitor's names of the volume into the reply; a code whose reply carries data goes through
// the write-then-read exchange, any other through the write-only exchange. GETCTQMDATA/LK
// carries data: its entry sends it as GETCTQMDATA with the lock byte set, and the array's
// answer (the Q-Marker record and the lock byte) comes back to the command. The entries check
// the unit (-37 for an id outside the units or a unit that is not ready) and pick the unit
// that takes the command.
//
// The reply: on success the request record as the exchange left it, with the code the
// command sent, the unit converted back to the user id and the answering array's serial,
// MU# counts and unit type in the descriptor; on a refusal (-35) the error area of the
// parameter block (serial, object number, sense) and the rest as sent; on any other failure
// the message as sent. The result word is the exchange's.
#include <cstddef>
#include <cstring>

#include "cfg/qarnmcfg.h"
#include "lib/exitcode.h"
#include "lib/qarnmdc.h"
#include "lib/wire/cmd.h"
#include "lib/wire/cmdblk.h"
#include "mgr/cmddev/cmdentry.h"
#include "mgr/monitor/cmdpvol.h"
#include "mgr/server/lcmsrv.h"
#include "standin/mgrsim/lcmd.h"

namespace {

constexpr size_t REQ_AT = offsetof(lcmd_msg, desc) + offsetof(cmd_desc, subcmd);
static_assert(REQ_AT + sizeof(cmd_req) == sizeof(lcmd_msg));

// What the descriptor of a reply carries besides the request record's own fields.
constexpr size_t D_MUQARN = offsetof(cmd_desc, mu_qarn) - offsetof(cmd_desc, subcmd);
constexpr size_t D_MUXALF = offsetof(cmd_desc, mu_xalf) - offsetof(cmd_desc, subcmd);
constexpr size_t D_TYPE = offsetof(cmd_desc, dkctype) - offsetof(cmd_desc, subcmd);

} // namespace

void mgrsim_put_result(uint8_t *msg, int32_t rc, int32_t total)
{
    lcm_msghdr h = lcm_gethdr(msg);
    h.value = 0;
    h.result = rc;
    h.length = total - LCM_HDRSZ;
    lcm_puthdr(msg, h);
}

int mgrsim_lcmd_exchange(cmd_req &rq)
{
    switch (rq.code) {
    case CC_SHOWPAIR:
    case CC_SHOWPAIRP: return qarnwrrdp(rq, CMDBLK_SZ);
    case CC_GETCTQMLK: return qarnwrrd_chk(rq, CMDBLK_SZ);
    default: return cmd_answers(rq.code) ? qarnwrrd_chk(rq, CMDBLK_SZ) : qarnwrt_chk(rq, CMDBLK_SZ);
    }
}

uint8_t *mgrsim_lcmdf(uint8_t *msg, int32_t)
{
    if (!cm_lenok(msg, L_CMD_SZ)) return msg;
    cmd_req rq;
    std::memcpy(&rq, msg + REQ_AT, sizeof rq);
    const uint8_t code = rq.code;
    const int rc = mgrsim_lcmd_exchange(rq);
    uint8_t *out = msg + REQ_AT;
    if (rc == 0) {
        const int idx = rq.unit;
        rq.code = code;
        rq.unit = unit_userid(idx);
        if (code != CC_SHOWPAIR && code != CC_SHOWPAIRP) rq.noperm = 0;
        std::memcpy(out, &rq, sizeof rq);
        out[D_MUQARN] = uint8_t(unit_maxqarn(idx));
        out[D_MUXALF] = uint8_t(unit_maxxalf(idx));
        out[D_TYPE] = uint8_t(unit_type(idx));
    } else if (rc == EX_CMDRJE) {
        std::memcpy(out + offsetof(cmd_req, parm) + EA_SERIAL, rq.parm + EA_SERIAL, CMDBLK_SZ - EA_SERIAL);
    }
    mgrsim_put_result(msg, rc, L_CMD_SZ);
    return msg;
}
