// The execute and finish callbacks of the pair-event commands.
//
// Execute returns a parked option error first, checks the option combinations that no single
// option can check, then connects to the manager and starts the command side of the debug
// package. Finish reports the result: the exit line after a success, the exit-code name and
// its Cause/Action text after an error.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmd/ctlmain.h"
#include "cmd/duoctl.h"
#include "lib/cmdlog.h"
#include "lib/exitcode.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarnmdc.h"

namespace {

void msg_requires(const char* prog, const char* what)
{
    if (ctl_msgon == 1)
        std::fprintf(stderr, "%s: requires '%s' as argument\n", prog, what);
}

// Target kind of a record that names its target with -g (and maybe -d); a -d target alone
// stays kind 0 until it is mapped to its group.
void set_tkind(evt_cmdrec* r)
{
    if (r->flags & EVT_F_GROUP)
        r->tkind = (r->flags & EVT_F_DEV) ? EVT_TK_PAIRVOL : EVT_TK_GROUP;
}

int check_targets(const char* prog)
{
    evt_cmdrec& r = evt_cmd[0];
    if (r.command == EVT_DUOWATCH)
        return 0;
    if (!(r.flags & (EVT_F_GROUP | EVT_F_DEV))) {
        msg_requires(prog, "-g <group>");
        return -2;
    }
    set_tkind(&r);
    if (evt_cmd[1].flags & (EVT_F_GROUP | EVT_F_DEV))
        set_tkind(&evt_cmd[1]);
    return 0;
}

int check_timeouts(const char* prog)
{
    evt_cmdrec& r = evt_cmd[0];
    bool nowait = (r.flags & EVT_F_NOWAIT) != 0;
    switch (r.command) {
    case EVT_DUOEXPECT:
        if (nowait)
            break;
        if (!(r.flags & EVT_F_STATUS)) {
            msg_requires(prog, "-s <smpl/copy/pair/psus/psuse(psue)>");
            return -2;
        }
        if (!(r.flags & EVT_F_TIMEOUT)) {
            msg_requires(prog, "-t <timeout>");
            return -2;
        }
        return 0;
    case EVT_SITEGRAB:
        if (r.timeout == 0)
            r.timeout = 1;
        r.interval = -1;
        return 0;
    case EVT_DUODRAIN:
        if (nowait)
            break;
        if (!(r.flags & EVT_F_TIMEOUT)) {
            msg_requires(prog, "-t <timeout>");
            return -2;
        }
        return 0;
    case EVT_SITEYIELD:
        r.interval = -1;  // the time-out stays: the resynchronisation wait reads it
        return 0;
    default:
        break;
    }
    r.timeout = -1;
    r.interval = -1;
    return 0;
}

int link_manager()
{
    if (ctl_linked)
        return 0;
    if (cm_open() != 0) {
        qarndg_logf("ERROR:qarnm_lep_create\n");
        return -5;
    }
    ctl_linked = 1;
    return 0;
}

int start_debug()
{
    if (ctl_dbgup)
        return 0;
    qarndg_setlogout(cmdlog_write, cmdlog_write);
    if (qarndg_cmdinit() != 0) {
        qarndg_errreport();
        qarndg_seterr(QDG_ERR_GEN, "duoctl_exec", __LINE__, "Could not initialize debug package.");
        qarndg_errreport();
        return -6;
    }
    qarndg_setlogout(cmdlog_write, nullptr);
    ctl_dbgup = 1;
    return 0;
}

int execute(const char* prog)
{
    evt_dspside = std::getenv("QARNMDSPSIDE") != nullptr ? 1 : 0;
    evt_cmd[1].tkind = EVT_TK_NONE;
    if (evt_optrc != 0)
        return evt_optrc;
    if (!evt_optgiven)
        return 0;  // only -h, -x, -I and -nomsg: nothing to send
    int rc = check_targets(prog);
    if (rc == 0)
        rc = check_timeouts(prog);
    if (rc == 0)
        rc = link_manager();
    if (rc == 0)
        rc = start_debug();
    if (rc != 0)
        return rc;
    // The authentication, the -d mapping, the array checks and the command bodies are not
    // part of this program yet.
    return -26;
}

}  // namespace

int evt_execute(const char* prog, int*)
{
    evt_optrc = execute(prog);
    return evt_optrc;
}

void evt_finish(const char* prog, int result, int*)
{
    if (result >= 0) {
        if (cmdlog_size() <= 0)
            return;
        qarndg_cmdline(nullptr, 0, nullptr);
        if (cmdlog_wantexit(prog, result))
            qarndg_logf("[%s][exit(%d)]\n", prog, result & 255);
        return;
    }
    const char* name = ex_name(result);
    qarndg_logf("[%s][exit(%d)]\n%s\n", prog, result & 255, name);
    char cause[QDG_LINESZ];
    ex_cause(cause, sizeof cause, result, mgr_logparent());
    qarndg_lognf("%s", cause);
    if (ctl_msgon != 1)
        return;
    std::fprintf(stderr, "%s: %s\n", prog, name);
    if (std::strcmp(cmdlog_dir(), "STDERROUT") != 0)
        std::fprintf(stderr, "Refer to the command log(%s) for details.\n", cmdlog_file());
}
