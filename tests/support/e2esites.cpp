#include "tests/support/e2esites.h"

#include <fcntl.h>
#include <unistd.h>

#include <set>

#include "osd/spawn.h"
#include "tests/support/e2e.h"
#include "tests/support/freeport.h"

e2e_sites::e2e_sites(std::vector<int> insts)
{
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

uint16_t e2e_sites::service(int inst) const
{
    for (const site &s : sites_)
        if (s.inst == inst) return s.service;
    return 0;
}

std::string e2e_sites::addr(int inst) const { return "addr=127.0.0.1 service=" + std::to_string(service(inst)); }

void e2e_sites::host(const temp_root &root, const std::string &scenario)
{
    stop();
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
    for (site &s : sites_) e2e_site_end(s);
    e2e_disksim_stop(&host_);
}

int e2e_site_spawn(const temp_root &root, e2e_sites::site &s, const std::vector<std::string> &env)
{
    std::vector<std::string> e = env;
    e.push_back("QARNM_IPSCPORT=" + std::to_string(s.ipsc));
    const int efd = ::open(root.path(e2e_site_errfile(s)).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    spawn_opts o;
    o.env = &e;
    o.err_fd = efd;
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
    if (s.pid <= 0 || spawn_wait(s.pid, &code, true) != 1) return false;
    s.pid = -1;
    return true;
}

void e2e_site_end(e2e_sites::site &s)
{
    if (s.pid > 0) {
        ::kill(s.pid, SIGTERM);
        int code;
        spawn_wait(s.pid, &code);
    }
    s.pid = -1;
    if (s.err_fd >= 0) ::close(s.err_fd);
    s.err_fd = -1;
}
