// mgrsim --verify-conf: the manager's configuration read through cfg/ and mgr/.
#include "standin/mgrsim/verify.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "cfg/qarnmcfg.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "mgr/cmddev/cmddev.h"
#include "mgr/startup/cfgread.h"
#include "osd/byteorder.h"
#include "osd/sqarndl.h"
#include "osd/sqarnfl.h"
#include "standin/mgrsim/conf.h"

namespace {

std::FILE *log_stream = nullptr;
int32_t log_to(const char *text)
{
    std::fputs(text, log_stream ? log_stream : stderr);
    return 1;
}

// A port code as the scenario writes it: "CL1-A", with "-N" for host group N.
std::string port_text(int32_t code)
{
    const char *l = code >= 0 ? port_label(code % 10000) : nullptr;
    if (!l) return "-";
    char t[32];
    if (code >= 10000)
        std::snprintf(t, sizeof t, "%s-%d", l, code / 10000 - 1);
    else
        std::snprintf(t, sizeof t, "%s", l);
    return t;
}

void print_devs(std::FILE *out, int list)
{
    const cfg_group *h = &qarnm_conf.grp_head;
    for (const cfg_group *g = list == CFG_LIST_A ? h->next : h->next_b; g != h;
         g = list == CFG_LIST_A ? g->next : g->next_b)
        for (const cfg_dev *d = g->dev_head.next; d != &g->dev_head; d = d->next) {
            // The LDEV that the device's port/LU information lists first, by which the monitor
            // addresses it ("-": none, the device cannot be read).
            char info[16] = "-";
            if (get_be16(d->info) != 0) std::snprintf(info, sizeof info, "%d", get_be16(d->info + 2));
            std::fprintf(out, "%s %s %s serial=%d ldev=%d unit=%d port=%s tid=%d lun=%d info=%s\n",
                         list == CFG_LIST_A ? "dev" : "devb", g->name, d->name, d->serial, d->ldev, d->unit,
                         port_text(d->port).c_str(), d->tid, d->lun, info);
        }
}

} // namespace

std::string mgrsim_conf_path(const sim_instance &in)
{
    return in.inst < 0 ? "C:\\QARNM\\etc\\qarnm.conf" : "C:\\QARNM\\etc\\qarnm" + std::to_string(in.inst) + ".conf";
}

int mgrsim_conf_read(const sim_instance &in)
{
    ::setenv("QARNM_CONF", mgrsim_conf_path(in).c_str(), 1);
    if (!std::getenv("windir")) ::setenv("windir", "C:\\WINDOWS", 1);
    return qarnmcfgopen();
}

int mgrsim_conf_write(sim_model &m, const sim_instance &in, std::FILE *err)
{
    std::string host;
    const std::string conf = mgrsim_conf_path(in);
    if (osd_hostpath(conf.c_str(), host) != 0) {
        std::fprintf(err, "mgrsim: no place for %s below the emulation root\n", conf.c_str());
        return -1;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(host).parent_path(), ec);
    std::ofstream f(host, std::ios::trunc);
    f << mgrsim_conf_text(m, in);
    if (!f) {
        std::fprintf(err, "mgrsim: cannot write %s: %s\n", host.c_str(), std::strerror(errno));
        return -1;
    }
    return 0;
}

int mgrsim_verify(sim_model &m, const sim_instance &in, std::FILE *out, std::FILE *err)
{
    if (mgrsim_conf_write(m, in, err) != 0) return 1;
    log_stream = err;
    qarndg_setlogout(log_to, log_to);
    ip6_libinit(); // the IPv6 calls, without the start-up's lines
    const int rc = mgrsim_conf_read(in);
    // As a manager that stops: the floating command LBAs go back, the devices close (the
    // report below reads only the tables).
    qarnrelallba();
    cmddev_reset();
    qarndg_setlogout(nullptr, nullptr);
    log_stream = nullptr;
    if (rc != 0) {
        std::fprintf(err, "mgrsim: the configuration %s does not verify\n", mgrsim_conf_path(in).c_str());
        return 1;
    }
    for (int u = 0; u < unit_count(); ++u) {
        const cfg_unit &r = *unit_rec(u);
        std::fprintf(out, "unit %d serial=%d type=%d cmdlba=0x%x maxldev=%d vmaxldev=%d%s\n", u,
                     unit_serialx(u), r.type, unsigned(r.cmd_lba), r.maxldev, r.vmaxldev,
                     unit_serialx(u) == 999999 ? " not-ready" : "");
    }
    print_devs(out, CFG_LIST_A);
    print_devs(out, CFG_LIST_B);
    return 0;
}
