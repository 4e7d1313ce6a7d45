// The execute and finish callbacks of the pair-event commands.
//
// Execute returns a parked option error first, checks the option combinations that no single
// option can check, connects to the manager, starts the command side of the debug package,
// authenticates to the arrays, turns a -d target into its group, checks that the group's
// array supports the command, and runs the command body. Finish reports the result: the
// exit line after a success, the exit-code name and its Cause/Action text after an error.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmd/ctlmain.h"
#include "cmd/duoctl.h"
#include "cmd/duoctl_auth.h"
#include "cmd/duoevt.h"
#include "lib/auth.h"
#include "lib/cmdlog.h"
#include "lib/exitcode.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarnmdc.h"
#include "lib/query.h"
#include "lib/usermsg.h"

namespace {

void msg_requires(const char *prog, const char *what)
{
    umsg_err("%s: requires '%s' as argument\n", prog, what);
}

// Target kind of a record that names its target with -g (and maybe -d); a -d target alone
// stays kind 0 until it is mapped to its group.
void set_tkind(evt_cmdrec *r)
{
    if (r->flags & EVT_F_GROUP) r->tkind = (r->flags & EVT_F_DEV) ? EVT_TK_PAIRVOL : EVT_TK_GROUP;
}

int check_targets(const char *prog)
{
    evt_cmdrec &r = evt_cmd[0];
    if (r.command == EVT_DUOWATCH) return 0;
    if (!(r.flags & (EVT_F_GROUP | EVT_F_DEV))) {
        msg_requires(prog, "-g <group>");
        return EX_REQARG;
    }
    set_tkind(&r);
    if (evt_cmd[1].flags & (EVT_F_GROUP | EVT_F_DEV)) set_tkind(&evt_cmd[1]);
    return 0;
}

int check_timeouts(const char *prog)
{
    evt_cmdrec &r = evt_cmd[0];
    bool nowait = (r.flags & EVT_F_NOWAIT) != 0;
    switch (r.command) {
    case EVT_DUOEXPECT:
        if (nowait) break;
        if (!(r.flags & EVT_F_STATUS)) {
            msg_requires(prog, "-s <smpl/copy/pair/psus/psuse(psue)>");
            return EX_REQARG;
        }
        if (!(r.flags & EVT_F_TIMEOUT)) {
            msg_requires(prog, "-t <timeout>");
            return EX_REQARG;
        }
        return 0;
    case EVT_SITEGRAB:
        if (r.timeout == 0) r.timeout = 1;
        r.interval = -1;
        return 0;
    case EVT_DUODRAIN:
        if (nowait) break;
        if (!(r.flags & EVT_F_TIMEOUT)) {
            msg_requires(prog, "-t <timeout>");
            return EX_REQARG;
        }
        return 0;
    case EVT_SITEYIELD:
        r.interval = -1; // the time-out stays: the resynchronisation wait reads it
        return 0;
    default: break;
    }
    r.timeout = -1;
    r.interval = -1;
    return 0;
}

int link_manager()
{
    if (ctl_linked) return 0;
    if (cm_open() != 0) {
        qarndg_logf("ERROR:qarnm_lep_create\n");
        return EX_ATTQAR;
    }
    ctl_linked = 1;
    return 0;
}

int start_debug()
{
    if (ctl_dbgup) return 0;
    qarndg_setlogout(cmdlog_write, cmdlog_write);
    if (qarndg_cmdinit() != 0) {
        qarndg_errreport();
        qarndg_seterr(QDG_ERR_GEN, "duoctl_exec", __LINE__, "Could not initialize debug package.");
        qarndg_errreport();
        return EX_ATTDBG;
    }
    qarndg_setlogout(cmdlog_write, nullptr);
    ctl_dbgup = 1;
    return 0;
}

// Before anything is sent: a pair volume named inside a group travels in the 32-byte name
// fields of the manager's messages, so a longer name is refused rather than cut or let run
// into the next field.
int check_pairvol(const char *prog)
{
    for (int i = 0; i < 2; i++) {
        const evt_cmdrec &r = evt_cmd[i];
        if ((r.flags & (EVT_F_GROUP | EVT_F_DEV)) != (EVT_F_GROUP | EVT_F_DEV)) continue;
        if (std::strlen(r.pairvol) >= EVT_GROUP_LEN) {
            umsg_err("%s: requires '-%s <pair Vol>' as argument\n", prog, i == 0 ? "d" : "ds");
            return EX_INVARG;
        }
    }
    return 0;
}

// The capability bits a takeover needs in the mask combined over all arrays; no table
// means no array asks for a login, so nothing is withheld.
int check_privilege(const char *prog)
{
    const evt_cmdrec &r = evt_cmd[0];
    if (r.command != EVT_SITEGRAB && r.command != EVT_SITEYIELD) return 0;
    const auth_unit *t = evt_auth(&r);
    if (t == nullptr) return 0;
    if (auth_bit(t->capmask, 111) && auth_bit(t->capmask, 112) && auth_bit(t->capmask, 114)) return 0;
    qarndg_logf("%s : requires 'CAP_BIT_%d/%d/%d' for executing.\n", prog, 111, 112, 114);
    return EX_EPPERM;
}

int authenticate(const char *prog)
{
    auth_unit *table = evt_auth(&evt_cmd[0]);
    int rc = cmddev_auth(prog, &table, 0, dbg_unitcount, nullptr, nullptr, -1, 0);
    evt_setauth(&evt_cmd[0], table);
    if (rc != 0) return rc;
    return check_privilege(prog);
}

// A -d target without a group: the drive or LDEV is turned into its group and pair volume.
int map_device(evt_cmdrec *r)
{
    if (!(r->flags & EVT_F_SEQLDEV)) {
        int rc = drive2ldev(r->pairvol, &r->serial, &r->ldev, nullptr);
        if (rc != 0) return rc;
    }
    char group[EVT_GROUP_LEN] = {};
    char pvol[EVT_GROUP_LEN] = {};
    int rc = cm_getgrpdev(r->munmap, r->unitid, r->serial, r->ldev, group, pvol);
    if (rc < 0) {
        const char *dev = (r->flags & EVT_F_SEQLDEV) ? "?" : r->pairvol;
        qarndg_logf("Could not find a group on configuration file for this LDEV.(Port# %s,Seq# "
                    "%d,LDEV# %d,mun# %d)\n",
                    dev, r->serial, r->ldev, r->lastmun);
        umsg_err("Could not find a group on configuration file for this LDEV.(Port# %s,Seq# "
                 "%d,LDEV# %d,mun# %d)\n",
                 dev, r->serial, r->ldev, r->lastmun);
        return rc;
    }
    std::memcpy(r->group, group, sizeof r->group);
    r->group[sizeof r->group - 1] = '\0';
    std::memset(r->pairvol, 0, sizeof r->pairvol);
    std::memcpy(r->pairvol, pvol, sizeof pvol - 1);
    r->flags |= EVT_F_GROUP;
    if (r->flags & EVT_F_DEVGRP) {
        r->flags &= ~EVT_F_DEV;
        r->tkind = EVT_TK_GROUP;
        umsg_out("The target device is executed as Group[%s].\n", r->group);
    } else {
        r->tkind = EVT_TK_PAIRVOL;
        umsg_out("The target device is executed as Group[%s] Pairvol[%s].\n", r->group, r->pairvol);
    }
    return 0;
}

int map_devices()
{
    if (evt_cmd[0].command == EVT_DUOWATCH) return 0;
    auto dev_only = [](const evt_cmdrec &r) { return (r.flags & (EVT_F_GROUP | EVT_F_DEV)) == EVT_F_DEV; };
    if (!dev_only(evt_cmd[0])) return 0;
    for (evt_cmdrec &r : evt_cmd) {
        if (!dev_only(r)) continue;
        int rc = map_device(&r);
        if (rc != 0) return rc;
    }
    return 0;
}

// Whether the target group's array supports what the command asks of it.
int check_array(const char *prog)
{
    evt_cmdrec &r = evt_cmd[0];
    if (r.command == EVT_DUOWATCH) return 0;
    int rc = cm_chkgrpdev(evt_auth(&r), r.tkind == EVT_TK_GROUP ? 1 : 0, r.group, r.pairvol);
    if (rc != 0) return rc;
    grp_info info{};
    rc = cm_getgrpinfo(r.group, &info);
    if (rc != 0) return rc;
    const int mver = info.micro & 0xFF;
    const int hver = (info.micro >> 8) & 0xFF;
    const bool mun_given = r.mun >= 0 && r.mun <= 67;
    if ((r.copymode & 1) && !mun_given && (mver < 1 || info.imu == 0)) {
        umsg_err("%s command cannot be used for NEXALF that the micro code has NOT been "
                 "supported NEXALF function(type = %d,mver = %d,maxmun = %d).\n",
                 prog, info.atype, mver, info.imu);
        return EX_UNWCOD;
    }
    if (!(r.copymode & 1) && !mun_given && info.rmu == 0) {
        umsg_err("%s command cannot be used for QARN that RAID has NOT been supported QARN "
                 "function(type = %d,mver = %d,maxmun= %d).\n",
                 prog, info.atype, hver, info.rmu);
        return EX_INVMUN;
    }
    if (r.command == EVT_DUODRAIN && hver < 4) {
        umsg_err("%s command cannot be used that the micro code has NOT been supported the "
                 "Q-Marker(hver = %d).\n",
                 prog, hver);
        return EX_UNWCOD;
    }
    if (r.command == EVT_SITEYIELD && hver < 9) {
        umsg_err("%s command cannot be used that the micro code has NOT been supported JV(hver "
                 "= %d).\n",
                 prog, hver);
        return EX_UNWCOD;
    }
    return 0;
}

int run_body(const char *prog)
{
    evt_cmdrec &r = evt_cmd[0];
    switch (r.command) {
    case EVT_DUOEXPECT: return evt_expect(prog, &r);
    case EVT_DUOPROBE: return evt_volreq(prog, &r);
    case EVT_DUODRAIN: return evt_syncwait(prog, &r);
    case EVT_DUOFRESH: return evt_curchk(prog, &r, 0);
    case EVT_SITEGRAB: return sitegrab_run(prog, &r);
    case EVT_DUOWATCH: return evt_monitor(prog, &r);
    case EVT_SITEYIELD: {
        const evt_cmdrec &s = evt_cmd[1];
        const bool same_kind = (r.tkind == EVT_TK_GROUP && s.tkind == EVT_TK_GROUP) ||
            (r.tkind == EVT_TK_PAIRVOL && s.tkind == EVT_TK_PAIRVOL);
        if (same_kind && std::strncmp(r.group, s.group, sizeof r.group) != 0) return siteyield_run(prog, &r);
        umsg_err("%s: two group must be specified as the same mode and different group.\n", prog);
        return EX_INVARG;
    }
    default: return EX_UNWCMD;
    }
}

int execute(const char *prog)
{
    evt_dspside = std::getenv("QARNMDSPSIDE") != nullptr ? 1 : 0;
    evt_cmd[1].tkind = EVT_TK_NONE;
    if (evt_optrc != 0) return evt_optrc;
    if (!evt_optgiven) return 0; // only -h, -x, -I and -nomsg: nothing to send
    int rc = check_targets(prog);
    if (rc == 0) rc = check_timeouts(prog);
    // A command with a time-out of its own waits for its manager as long as the manager
    // polls for it, and no longer.
    if (rc == 0 && evt_cmd[0].timeout >= 0) cm_setwait(evt_cmd[0].timeout, evt_cmd[0].interval);
    if (rc == 0) rc = check_pairvol(prog);
    if (rc == 0) rc = link_manager();
    if (rc == 0) rc = start_debug();
    if (rc == 0) rc = authenticate(prog);
    if (rc == 0) rc = map_devices();
    if (rc == 0) rc = check_array(prog);
    if (rc == 0) rc = run_body(prog);
    // Only duowatch counts past 255 (its events); the exit status keeps the low byte, so a
    // larger count would leave as 0, which reads as no event at all.
    return rc > 255 ? 255 : rc;
}

} // namespace

int evt_execute(const char *prog, int *)
{
    evt_optrc = execute(prog);
    return evt_optrc;
}

void evt_finish(const char *prog, int result, int *)
{
    if (result >= 0) {
        if (cmdlog_size() <= 0) return;
        qarndg_cmdline(nullptr, 0, nullptr);
        if (cmdlog_wantexit(prog, result)) qarndg_logf("[%s][exit(%d)]\n", prog, result > 255 ? 255 : result);
        return;
    }
    const char *name = ex_name(result);
    qarndg_logf("[%s][exit(%d)]\n%s\n", prog, result & 255, name);
    char cause[QDG_LINESZ];
    ex_cause(cause, sizeof cause, result, mgr_logparent());
    qarndg_lognf("%s", cause);
    if (ctl_msgon != 1) return;
    std::fprintf(stderr, "%s: %s\n", prog, name);
    // The referral names the log only when the log holds the run's texts: when they went to
    // standard error in its place (no drive holds \QARNM, say), the user has read them there.
    if (std::strcmp(cmdlog_dir(), "STDERROUT") != 0 && !cmdlog_fell_back())
        std::fprintf(stderr, "Refer to the command log(%s) for details.\n", cmdlog_file());
}
