// The start-up and the end of the mgrsim program on the manager side.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "cfg/qarnmcfg.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarnfl.h"
#include "mgr/cmddev/cmddev.h"
#include "mgr/monitor/montbl.h"
#include "mgr/server/peerlink.h"
#include "mgr/startup/cfgread.h"
#include "osd/hostroot.h"
#include "osd/sqarndl.h"
#include "osd/sqarnfl.h"
#include "osd/sqarnmc.h"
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
    // The line goes to standard error too, so a log file that refuses it loses nothing.
    if (bfile *f = qarndg_dbg.logfile) (void)qarnfl_write(f, text, int(std::strlen(text)));
    std::fputs(text, g_err ? g_err : stderr);
    return 1;
}

int fail(std::FILE *err, const char *what)
{
    std::fprintf(err, "mgrsim: %s\n", what);
    return -1;
}

// True when the UDP address of the instance's endpoint for the other managers can be bound
// now (a socket bound and closed again). A host name or a service name is left to the start
// itself.
bool port_free(const sim_instance &in)
{
    const std::string svc = in.service.empty() ? std::to_string(31001 + in.inst) : in.service;
    char *end = nullptr;
    const long port = std::strtol(svc.c_str(), &end, 10);
    if (svc.empty() || *end || port <= 0 || port > 65535) return true;
    // NONE and NONE6 are the any addresses of the two families.
    const std::string addr = in.addr.empty() || in.addr == "NONE" ? "0.0.0.0" : in.addr == "NONE6" ? "::" : in.addr;
    sockaddr_storage ss{};
    socklen_t len = 0;
    auto *a4 = reinterpret_cast<sockaddr_in *>(&ss);
    auto *a6 = reinterpret_cast<sockaddr_in6 *>(&ss);
    if (::inet_pton(AF_INET, addr.c_str(), &a4->sin_addr) == 1) {
        a4->sin_family = AF_INET;
        a4->sin_port = htons(uint16_t(port));
        len = sizeof *a4;
    } else if (::inet_pton(AF_INET6, addr.c_str(), &a6->sin6_addr) == 1) {
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(uint16_t(port));
        len = sizeof *a6;
    } else {
        return true;
    }
    const int fd = ::socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&ss), len) == 0;
    ::close(fd);
    return ok;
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
    sim_instance *in;
    {
        std::lock_guard<std::mutex> lk(model.mu);
        in = sim_inst_get(model, inst, dom);
    }
    if (!in) return fail(err, "no such instance in the scenario");
    // The start of the debug package makes the log folder fresh: a manager that could not
    // serve (another one holds its mailslot or its port) ends before it, leaving the running
    // manager's logs alone.
    if (scmcisalive(dom, inst) == 1) return fail(err, "another manager serves the mailslot of this instance");
    if (!port_free(*in)) {
        std::fprintf(err, "mgrsim: the port %s of this instance is taken\n",
                     (in->service.empty() ? std::to_string(31001 + inst) : in->service).c_str());
        return -1;
    }
    // Each numbered instance keeps its log folder apart from the others' (the unnumbered
    // one keeps the manager's default), unless QARNM_LOG names one.
    if (inst >= 0 && !std::getenv("QARNM_LOG")) {
        const std::string dir = "\\QARNM\\log\\curlog" + std::to_string(inst);
        osd_mkpath(dir.c_str(), 0755);
        ::setenv("QARNM_LOG", dir.c_str(), 1);
    }
    if (qarndg_mgrinit() != 0) {
        qarndg_errreport();
        return fail(err, "the manager side of the debug package does not start");
    }
    qarndg_setlogout(log_both, nullptr);
    // The IPv6 name services, before the configuration names any IPv6 address.
    ip6_libload();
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
