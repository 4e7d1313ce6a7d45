// Local and remote commands of the stand-in manager: the request bytes from the
// descriptor's sub-command on go to the array model, and the message returns with the
// reply in place. A remote command runs at the paired site of the group in its prefix,
// unless that site does not answer (a `paired` record with answer none or lost): then it
// carries out nothing and the command ends as one that no remote manager took. A request
// that a `lost` fault matches is carried out and answered as one whose answer never came:
// -19 (the command device) for a local command, -14 (the paired manager) for a remote one.
#include <cstring>
#include <mutex>

#include "pairop/cmdmsg.h"
#include "lib/exitcode.h"
#include "standin/arraysim/sim_wait.h"
#include "standin/arraysim/sub_exec.h"
#include "tests/support/fakemgr/h_array.h"
#include "tests/support/fakemgr/h_cfgcmd.h"
#include "tests/support/fakemgr/h_pairop.h"

namespace {

constexpr int kSubOff = 32; // the sub-command's place in the descriptor

} // namespace

void fakemgr_h_lcmd(fakemgr_ctx &ctx, uint8_t *msg, int len)
{
    int rc = -1;
    if (len >= L_CMD_SZ) {
        std::lock_guard<std::mutex> lk(ctx.model->mu);
        uint8_t *b = msg + offsetof(lcmd_msg, desc) + kSubOff;
        const uint64_t lost = ctx.model->answers_lost;
        rc = fakemgr_cfg_code(*b) ? fakemgr_cfg_lcmd(ctx, msg) : fakemgr_array_cmd(*ctx.model, ctx.inst, b);
        // A `lost` fault: carried out, and the command device's answer never came.
        if (ctx.model->answers_lost != lost) rc = EX_CMDIOE;
    }
    fakemgr_reply(ctx, msg, 0, rc, L_CMD_SZ);
}

void fakemgr_h_rcmd(fakemgr_ctx &ctx, uint8_t *msg, int len)
{
    int rc = -1;
    if (len >= R_CMD_SZ) {
        char grp[33] = {};
        memcpy(grp, msg + offsetof(rcmd_msg, grpname), 32);
        std::lock_guard<std::mutex> lk(ctx.model->mu);
        const sim_paired *script = sim_paired_get(*ctx.model, grp);
        const bool silent =
            script && (script->answer == SIM_PAIRED_NONE || script->answer == SIM_PAIRED_LOST);
        sim_instance *peer = silent ? nullptr : fakemgr_paired_inst(*ctx.model, ctx.inst, grp);
        const uint64_t lost = ctx.model->answers_lost;
        rc = peer ? fakemgr_array_cmd(*ctx.model, peer, msg + offsetof(rcmd_msg, desc) + kSubOff) : EX_ENORMT;
        // A `lost` fault: carried out at the paired site, whose answer never came.
        if (ctx.model->answers_lost != lost) rc = EX_ENORMT;
    }
    fakemgr_reply(ctx, msg, 0, rc, R_CMD_SZ);
}
