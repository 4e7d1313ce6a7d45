// The start-up and the end of the mgrsim program on the manager side.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "cfg/qarnmcfg.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarnfl.h"
#include "mgr/cfgread.h"
#include "mgr/cmddev.h"
#include "mgr/montbl.h"
#include "mgr/rcmsrv.h"
#include "osd/hostroot.h"
#include "osd/sqarndl.h"
#include "osd/sqarnwin.h"
#include "standin/mgrsim/arrays.h"
#include "standin/mgrsim/mgrsim.h"
#include "standin/mgrsim/verify.h"

namespace {

std::FILE *g_err;

// The manager's log lines go to its log file and to the program's standard error, where the
// user who started it (and the end-to-end tests) read them.
int32_t log_both(const char *text)
{
    if (bfile *f = qarndg_dbg.logfile) qarnfl_write(f, text, int(std::strlen(text)));
    std::fputs(text, g_err ? g_err : stderr);
    return 1;
}

int fail(std::FILE *err, const char *what)
{
    std::fprintf(err, "mgrsim: %s\n", what);
    return -1;
}

} // namespace

int mgrsim_start(mgrsim_manager &m, sim_model &model, const scenario &scn, int inst, int dom, std::FILE *err)
{
    g_err = err;
    // The manager's host has a system drive, where its log and its qarnm.conf live.
    if (hostroot_drive_kind('C') == DRIVE_NO_ROOT_DIR) {
        const std::string drives = hostroot_dir() + "/drives";
        ::mkdir(drives.c_str(), 0755);
        ::mkdir((drives + "/c").c_str(), 0755);
        hostroot_reset();
    }
    if (qarndg_mgrinit() != 0) {
        qarndg_errreport();
        return fail(err, "the manager side of the debug package does not start");
    }
    qarndg_setlogout(log_both, nullptr);
    // The IPv6 name services, before the configuration names any IPv6 address.
    ip6_libload();
    sim_instance *in;
    {
        std::lock_guard<std::mutex> lk(model.mu);
        in = sim_inst_get(model, inst, dom);
    }
    if (!in) return fail(err, "no such instance in the scenario");
    if (mgrsim_arrays_find(scn, model, *in, err) != 0) return -1;
    {
        std::lock_guard<std::mutex> lk(model.mu);
        if (mgrsim_conf_write(model, *in, err) != 0) return -1;
    }
    if (mgrsim_conf_read(*in) != 0) {
        std::fprintf(err, "mgrsim: the configuration %s does not verify\n", mgrsim_conf_path(*in).c_str());
        return -1;
    }
    // The commands' remote command, group read and waits go to the paired manager through
    // the endpoint for the other managers, at the instance's address (its service=, else the
    // default service of the instance).
    if (mgrsim_manager_open(m, inst, dom, true) != 0) return fail(err, "cannot create the manager mailslot");
    if (!cmr_gethdl()) return fail(err, "cannot open the endpoint for the other managers");
    if (mgrsim_real_entries() != 0) return fail(err, "the manager side's handlers do not register");
    if (mon_init() < 0) return fail(err, "the monitor does not start");
    return 0;
}

void mgrsim_finish(mgrsim_manager &m)
{
    mgrsim_manager_close(m);
    // As a manager that stops: the floating command LBAs go back and the devices close
    // while the arrays still answer. The tables stay until the process ends.
    qarnrelallba();
    cmddev_reset();
    qarndg_setlogout(nullptr, nullptr);
    qarndg_exit();
    g_err = nullptr;
}
