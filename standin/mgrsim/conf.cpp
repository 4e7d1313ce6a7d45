// Writes the qarnm.conf of a scenario's instance, and prints a qarnm.conf read back through
// the manager's configuration reader.
#include "standin/mgrsim/conf.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "cfg/qarnmcfg.h"
#include "lib/qarndg.h"
#include "lib/qarndg_trc.h"
#include "osd/sqarnmc_udp.h"

namespace {

// The MU# column of a device: the number for in-system copy; for remote copy "h" and the
// number, left out for MU# 0 of a pair without a journal.
std::string mu_column(const sim_group &g, int mu, bool journal)
{
    // In-system MU# 0 is written as "0", but a remote pair has several forms: 64 and 0 both give
    // an empty column, or "h0" when there is a journal, and 65 and 1 both give "h1".
    if (g.kind == 1) return std::to_string(mu);
    const int n = mu >= 64 ? mu - 64 : mu;
    if (n == 0 && !journal) return "";
    std::string t = "h";
    return t += std::to_string(n);
}

std::string own_service(const sim_instance &in)
{
    // Without a service of its own, instance 0 gets 31001 and instance 5 gets 31006.
    return in.service.empty() ? std::to_string(31001 + in.inst) : in.service;
}

// The address of the instance itself, for a group that names no paired instance.
std::string own_host(const sim_instance &in)
{
    return (in.addr.empty() || in.addr == "NONE" || in.addr == "NONE6") ? "127.0.0.1" : in.addr;
}

// The reader's log callback receives only the text, so the stream to write to is kept here; it is
// set while mgrsim_conf_print reads and null otherwise.
std::FILE *log_stream = nullptr;
int32_t log_to(const char *text)
{
    std::fputs(text, log_stream ? log_stream : stderr);
    return 1;
}

std::string addr_of(const mgr_sockaddr *a)
{
    char t[64];
    scmc_addrtext(a, t, sizeof t);
    return t;
}

} // namespace

// Needs the model as well as the instance: command device names and journal numbers come from the
// arrays. If mgrsim_arrays_find has already run on the model, the cmddev names it put there are
// the drives it worked out.
std::string mgrsim_conf_text(sim_model &m, const sim_instance &in)
{
    std::ostringstream out;
    out << "# qarnm.conf of instance " << in.inst << ", made by mgrsim --print-conf\n";
    out << "QARNM_MON\n"
        << (in.addr.empty() ? std::string("NONE") : in.addr) << ' ' << own_service(in) << ' ' << in.poll << ' '
        << in.montmo << '\n';
    out << "QARNM_CMD\n";
    for (size_t u = 0; u < in.units.size(); u++) {
        const uint32_t serial = in.units[u];
        const sim_array *a = sim_array_get(m, serial);
        // Names pair with units by position: with one name in cmddevs and three units, unit 0
        // takes that name, and units 1 and 2 fall back to the array's own cmddev or, without one,
        // to a CMD- name made from the serial.
        if (u < in.cmddevs.size())
            out << in.cmddevs[u] << '\n';
        else if (a && !a->cmddev.empty()) {
            // Several command devices of the array, as commas in the scenario, are the
            // names of one line.
            std::string names = a->cmddev;
            std::replace(names.begin(), names.end(), ',', ' ');
            out << names << '\n';
        } else
            out << "\\\\.\\CMD-" << serial << '\n';
    }
    if (!in.vcmd.empty()) {
        out << "QARNM_VCMD\n";
        for (uint32_t s : in.vcmd) out << s << '\n';
    }
    out << "QARNM_LDEV\n";
    for (const sim_group &g : in.groups)
        for (const sim_dev &d : g.devs) {
            // The pair is looked up under the serial left in `at` and the number of the volume
            // found, while the line itself keeps the serial and ldev as the scenario wrote them. A
            // volume or pair that is not found counts as having no journal.
            uint32_t at = d.serial;
            const sim_ldev *l = sim_ldev_named(m, d.serial, d.ldev, &at);
            const sim_pairvol *pv = l ? sim_pair_get(m, at, l->ldev, d.mu) : nullptr;
            const bool journal = pv && pv->jnlid >= 0;
            out << g.name << ' ' << d.name << ' ' << d.serial;
            // The journal joins the serial column, so serial 64001 with journal 3 reads 64001:3.
            if (journal) out << ':' << pv->jnlid;
            out << ' ' << d.ldev;
            const std::string mu = mu_column(g, d.mu, journal);
            if (!mu.empty()) out << ' ' << mu;
            out << '\n';
        }
    out << "QARNM_INST\n";
    for (const sim_group &g : in.groups) {
        if (g.addr.empty())
            out << g.name << ' ' << own_host(in) << ' ' << own_service(in) << '\n';
        else
            out << g.name << ' ' << g.addr << ' ' << g.service << '\n';
        for (const auto &[a, s] : g.nextaddrs) out << g.name << ' ' << a << ' ' << s << '\n';
    }
    if (!in.allow.empty()) {
        out << "QARNM_ALLOW_INST\n";
        for (const auto &[a, port] : in.allow) out << a << ' ' << port << '\n';
    }
    bool ctqm = false;
    for (const sim_group &g : in.groups) {
        // The section header waits for the first group that qualifies, so no empty section is
        // written. An interval of 0 is still printed; a negative one with bits set leaves the
        // group name alone on its line.
        if (g.ctqmbits == 0 && g.ctqmint < 0) continue;
        if (!ctqm) out << "QARNM_CTQM\n";
        ctqm = true;
        out << g.name;
        if (g.ctqmint >= 0) out << ' ' << g.ctqmint;
        out << '\n';
    }
    return out.str();
}

int mgrsim_conf_print(const char *path, std::FILE *out, std::FILE *err)
{
    std::FILE *f = std::fopen(path, "r");
    if (!f) {
        std::fprintf(err, "mgrsim: cannot read %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    // The stream must be set before the callbacks are installed, and is cleared only after they
    // are removed, or log lines would go to stderr instead of err.
    log_stream = err;
    qarndg_setlogout(log_to, log_to);
    // The tables printed below are the global qarnm_conf, so entries of an earlier read are
    // dropped first.
    cfg_clear();
    int st = 0;
    qarnmcfgetent(f, &st);
    std::fclose(f);
    qarndg_setlogout(nullptr, nullptr);
    log_stream = nullptr;
    const cfg_conf &c = qarnm_conf;
    std::fprintf(out, "mon %s %s poll=%d timeout=%d\n", c.mon_ip, c.mon_service, c.poll, c.timeout);
    // The lists are circular with the head as a sentinel that holds no entry: each walk starts at
    // head.next and ends on coming back to the head.
    const cfg_group *h = &c.grp_head;
    for (const cfg_group *g = h->next; g != h; g = g->next) {
        std::fprintf(out, "group %s path=%d ctqm=%d interval=%d ldevg=%s\n", g->name, g->path_id,
                     g->ctqm_mode, g->ctqm_interval, g->ldevg_name[0] ? g->ldevg_name : "-");
        for (const cfg_dev *d = g->dev_head.next; d != &g->dev_head; d = d->next) {
            std::fprintf(out, "dev %s %s serial=%d ldev=%d port=%d tid=%d lun=%d mu=%d kind=%d unit=%d",
                         g->name, d->name, d->serial, d->ldev, d->port, d->tid, d->lun, d->mun, d->mu_kind,
                         d->unit);
            // The flag decides, not the number, so journal 0 prints as jnl=0 and stays distinct
            // from no journal.
            if (d->jnl_flag)
                std::fprintf(out, " jnl=%d\n", d->jnl);
            else
                std::fprintf(out, " jnl=-\n");
        }
        for (const cfg_inst *e = g->inst_head.next; e != &g->inst_head; e = e->next)
            std::fprintf(out, "inst %s %s %u\n", g->name, addr_of(&e->addr).c_str(),
                         static_cast<unsigned>(mgraddr_port(&e->addr)));
    }
    for (const cfg_inst *e = c.allow_head.next; e != &c.allow_head; e = e->next)
        std::fprintf(out, "allow %s %u\n", addr_of(&e->addr).c_str(),
                     static_cast<unsigned>(mgraddr_port(&e->addr)));
    for (const cfg_cmddev *d = c.cmd_head.next; d != &c.cmd_head; d = d->next)
        std::fprintf(out, "cmddev %d %s %s\n", d->unit, d->name_as_written, d->name);
    // A bad status still leaves the tables printed above; it only changes the return value.
    return st == 0 ? 0 : 1;
}
