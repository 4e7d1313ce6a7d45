/*
 * Gives each manager instance its own loopback ports, writes those ports into a scenario text and
 * runs the array host and the mgrsim processes on it. The constructor draws the ports, addressed()
 * rewrites the instance and group records with them, host() starts disksim, and e2e_site_spawn()
 * and e2e_site_end() start and end one manager. The process id and descriptor in each site record
 * carry the state between these calls. host() must come before any manager is started through the
 * class, since it sets the root they run below.
 */
#include "tests/support/e2esites.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "osd/spawn.h"
#include "tests/support/e2e.h"
#include "tests/support/freeport.h"

e2e_sites::e2e_sites(std::vector<int> insts)
{
    // Ports already drawn for this object, so that no two sites, nor the two ports of one site,
    // coincide. A draw of 0 or of a repeated port is made again.
    std::set<uint16_t> used;
    auto fresh = [&] {
        uint16_t p;
        do
            p = free_fixed_port();
        while (!p || !used.insert(p).second);
        return p;
    };
    for (int i : insts) {
        const uint16_t service = fresh();
        sites_.push_back(site{i, service, fresh()});
    }
}

e2e_sites::site *e2e_sites::find(int inst)
{
    for (site &s : sites_)
        if (s.inst == inst) return &s;
    return nullptr;
}

const e2e_sites::site *e2e_sites::find(int inst) const { return const_cast<e2e_sites *>(this)->find(inst); }

void e2e_sites::reach_at(int inst, uint16_t port)
{
    if (site *s = find(inst)) s->reach = port;
}

// 0 means that no manager of this object runs the instance; addressed() relies on that to leave
// such records alone.
uint16_t e2e_sites::service(int inst) const
{
    for (const site &s : sites_)
        if (s.inst == inst) return s.service;
    return 0;
}

uint16_t e2e_sites::ipsc(int inst) const
{
    for (const site &s : sites_)
        if (s.inst == inst) return s.ipsc;
    return 0;
}

namespace {

// The words of a scenario record, and the value of its attribute key ("" when absent).
std::vector<std::string> words_of(const std::string &line)
{
    std::vector<std::string> w;
    std::istringstream in(line);
    for (std::string t; in >> t;) w.push_back(t);
    return w;
}

// The "=" belongs to the match, so key "inst" does not take "instance=2". The first match wins,
// and an empty value reads the same as an absent one.
std::string attr(const std::vector<std::string> &w, const std::string &key)
{
    for (const std::string &t : w)
        if (t.rfind(key + "=", 0) == 0) return t.substr(key.size() + 1);
    return "";
}

int inst_attr(const std::vector<std::string> &w)
{
    const std::string v = attr(w, "inst");
    return v.empty() ? -1 : std::atoi(v.c_str());
}

// The record with the attributes named in drop removed and the words of add appended.
std::string rewritten(const std::vector<std::string> &w, const std::vector<std::string> &drop,
                      const std::string &add)
{
    // Words are joined again with single blanks. For example, "group name=G service=5" with
    // service dropped and "service=7" added becomes "group name=G service=7".
    std::string line;
    for (const std::string &t : w) {
        bool dropped = false;
        for (const std::string &d : drop) dropped |= t.rfind(d + "=", 0) == 0;
        if (!dropped) line += (line.empty() ? "" : " ") + t;
    }
    return line + " " + add;
}

} // namespace

std::vector<int> e2e_sites::instances_of(const std::string &scenario)
{
    std::vector<int> insts;
    std::istringstream in(scenario);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> w = words_of(line);
        if (w.empty() || w[0] != "instance") continue;
        const int i = inst_attr(w);
        if (std::find(insts.begin(), insts.end(), i) == insts.end()) insts.push_back(i);
    }
    return insts;
}

std::string e2e_sites::addressed(const std::string &scenario) const
{
    // The instances that define each group name.
    std::map<std::string, std::set<int>> definers;
    // A pass of its own, because a group record may stand before the record of the other instance
    // that defines the same name.
    std::istringstream scan(scenario);
    for (std::string line; std::getline(scan, line);) {
        const std::vector<std::string> w = words_of(line);
        if (!w.empty() && w[0] == "group") definers[attr(w, "name")].insert(inst_attr(w));
    }
    std::string out;
    std::istringstream in(scenario);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> w = words_of(line);
        if (!w.empty() && w[0] == "instance" && service(inst_attr(w))) {
            const int i = inst_attr(w);
            // A record with its own addr= keeps it and gets only the service; otherwise addr()
            // supplies both. The old service= is dropped below, so the record never holds two.
            std::string add = attr(w, "addr").empty() ? addr(i) : "service=" + std::to_string(service(i));
            // Where another manager's answer can decide a case, the managers wait for it
            // longer than any case takes, unless the record sets its own time (a case that
            // means a time-out).
            if (sites_.size() > 1 && attr(w, "montmo").empty()) add += E2E_PATIENT_MONTMO;
            line = rewritten(w, {"service"}, add);
        } else if (!w.empty() && w[0] == "group") {
            const int own = inst_attr(w);
            // The set runs in ascending order, so the unnumbered instance (-1) comes first: with
            // definers -1, 1 and 2, the group of instance 2 is pointed at -1. Definers without a
            // manager here are passed over.
            for (int other : definers[attr(w, "name")])
                if (other != own && service(other)) {
                    const site *o = find(other);
                    line = rewritten(w, {"addr", "service"},
                                     o->reach ? "addr=127.0.0.1 service=" + std::to_string(o->reach) : addr(other));
                    break;
                }
        }
        out += line + "\n";
    }
    return out;
}

std::string e2e_sites::addr(int inst) const { return "addr=127.0.0.1 service=" + std::to_string(service(inst)); }

void e2e_sites::host(const temp_root &root, const std::string &scenario)
{
    // Ends what an earlier call started, so a test can host a second scenario with the same
    // object.
    stop();
    // Only the address is kept, for managers() to use later: root must outlive that use.
    root_ = &root;
    host_ = e2e_disksim_start(root, scenario, {"-a"});
    ASSERT_GT(host_, 0) << root.read_file("disksim.err");
}

void e2e_sites::stop_manager(int inst)
{
    if (site *s = find(inst)) e2e_site_end(*s);
}

void e2e_sites::stop()
{
    // Managers go first, as they read their command devices through the array host.
    for (site &s : sites_) e2e_site_end(s);
    e2e_disksim_stop(&host_);
}

int e2e_site_spawn(const temp_root &root, e2e_sites::site &s, const std::vector<std::string> &env)
{
    std::vector<std::string> e = env;
    e.push_back("QARNM_IPSCPORT=" + std::to_string(s.ipsc));
    // Each manager keeps a log folder of its own by default (C:\QARNM\log\curlogN for
    // instance N), which its start makes fresh.
    const int efd = ::open(root.path(e2e_site_errfile(s)).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    spawn_opts o;
    o.env = &e;
    o.err_fd = efd;
    o.own_group = s.own_group;
    if (spawn_argv({e2e_prog("mgrsim"), "-s", root.path("scn.txt"), "-i", std::to_string(s.inst)}, o, &s.pid) !=
        0) {
        if (efd >= 0) ::close(efd);
        s.pid = -1;
        return -1;
    }
    s.err_fd = efd;
    return 0;
}

std::string e2e_site_errfile(const e2e_sites::site &s)
{
    return s.inst < 0 ? "mgrsim.err" : "mgrsim" + std::to_string(s.inst) + ".err";
}

int e2e_site_readies(const temp_root &root, const e2e_sites::site &s)
{
    return e2e_ready_lines(root.path(e2e_site_errfile(s)));
}

bool e2e_site_exited(e2e_sites::site &s)
{
    int code;
    // A manager that was never started, or whose end was already seen here, gives false: only the
    // call that reaps it returns true.
    if (s.pid <= 0 || spawn_wait(s.pid, &code, true) != 1) return false;
    s.pid = -1;
    return true;
}

// May be called on a site that is not running, as managers() does before each start: the cleared
// pid and descriptor make a second call do nothing.
void e2e_site_end(e2e_sites::site &s)
{
    if (s.pid > 0 && e2e_end_bounded(s.pid, SIGTERM, E2E_STOP_BOUND_MS) < 0)
        ADD_FAILURE() << "mgrsim -i " << s.inst << " did not end on TERM within " << E2E_STOP_BOUND_MS / 1000
                      << " s: killed";
    s.pid = -1;
    if (s.err_fd >= 0) ::close(s.err_fd);
    s.err_fd = -1;
}

std::string e2e_swapn_sites(int hver, const std::string &inst_attrs)
{
    const std::string level = std::to_string(hver);
    // inst_attrs is joined straight onto the units list, hence its leading blank: " poll=5" gives
    // "units=64016,64015 poll=5". Both instances define SWAPN, which is what lets addressed()
    // point each one's group at the other.
    return "array serial=64016 type=0x21 mver=1 hver=" + level + "\n" +
        "array serial=64015 type=0x21 mver=1 hver=" + level + "\n" +
        "instance units=64016,64015" + inst_attrs + "\n" +
        "instance inst=1 units=64015,64016" + inst_attrs + "\n" +
        "ldev serial=64016 ldev=256 port=CL1-A lun=1\n"
        "ldev serial=64015 ldev=256 port=CL2-B lun=1\n"
        "group name=SWAPN\n"
        "dev group=SWAPN name=SWAPNa serial=64016 ldev=256 mu=h0\n"
        "group name=SWAPN inst=1\n"
        "dev group=SWAPN inst=1 name=SWAPNa serial=64015 ldev=256 mu=h0\n"
        "pair pserial=64015 pldev=256 sserial=64016 sldev=256 mu=h0 status=pair fence=data\n";
}
