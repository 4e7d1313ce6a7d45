// Two sites as two managers, each its own process, over one array host, for the end-to-end
// tests: `disksim -a` on the scenario serves the command devices of every array, and one
// mgrsim per instance reads them there (an instance that names its service= serves none
// itself). Each manager gets a free loopback UDP port for the messages between managers
// (its instance's service=, which the paired instance's groups name) and one for its IP
// command device client (QARNM_IPSCPORT), so runs side by side never collide.
//
// The test writes the addresses into its scenario: addr(inst) in the instance record of inst
// and in the groups of the other instances that pair with it.
#pragma once
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/names.h"
#include "osd/sqarnmc.h"
#include "tests/support/temproot.h"

class e2e_sites {
  public:
    // The instances of the managers, -1 for the unnumbered one.
    explicit e2e_sites(std::vector<int> insts = {-1, 1});
    ~e2e_sites() { stop(); }
    e2e_sites(const e2e_sites &) = delete;
    e2e_sites &operator=(const e2e_sites &) = delete;

    // The managers of the instances that a scenario's instance records name.
    static std::vector<int> instances_of(const std::string &scenario);

    // The scenario with the addresses of these managers written in: every instance record
    // gets its service= (and addr=127.0.0.1 unless it names an address), and, among several
    // managers, the patient time-out E2E_PATIENT_MONTMO unless it names a montmo; a group whose
    // name another instance defines too gets that instance's address as its paired site. A
    // group that no other instance pairs keeps what it names (a paired site that is not
    // running).
    std::string addressed(const std::string &scenario) const;

    // "addr=127.0.0.1 service=P": the manager address of instance inst as scenario
    // attributes.
    std::string addr(int inst) const;
    uint16_t service(int inst) const;
    // The port of instance inst's IP command device client (its QARNM_IPSCPORT).
    uint16_t ipsc(int inst) const;
    // The other instances' groups reach inst at this loopback port in place of its service
    // (a relay between the managers, say); addressed() writes it in.
    void reach_at(int inst, uint16_t port);

    // Writes the scenario to scn.txt below the root and starts the array host on it (its
    // standard error in disksim.err below the root).
    void host(const temp_root &root, const std::string &scenario);
    // Starts the managers of the instances given (all when empty), one after the other, with
    // the whole environment env, each standard error appended to mgrsim.err (the unnumbered
    // instance) or mgrsimN.err below the root, and waits until every mailslot answers.
    void managers(const std::vector<std::string> &env, const std::vector<int> &which = {});
    // host(), then every manager.
    void start(const temp_root &root, const std::string &scenario, const std::vector<std::string> &env)
    {
        host(root, scenario);
        if (!::testing::Test::HasFatalFailure()) managers(env);
    }
    // Ends one manager by TERM (a paired site that is gone).
    void stop_manager(int inst);
    // From its next start, the manager of inst leads a process group of its own, as a
    // manager that a test stops (SIGSTOP) must. In the test's group it is in the group of
    // whatever started the tests (ctest, the shell's job): when a process whose exit leaves
    // that group without a parent outside it ends (the shell that started ctest, say) while
    // the manager is stopped, the kernel sends the whole group a hang-up and a continue, and
    // the manager ends on the hang-up. Its own group has the test as the parent outside it
    // for as long as the test runs. The other managers stay in the test's group, so that an
    // interrupt from the terminal ends them with the test.
    void own_group(int inst)
    {
        if (site *s = find(inst)) s->own_group = true;
    }
    // The process id of a running manager, -1 when none runs for inst.
    pid_t manager_pid(int inst) const
    {
        const site *s = find(inst);
        return s ? s->pid : -1;
    }
    // Ends the managers, then the array host.
    void stop();

    struct site {
        int inst;
        uint16_t service, ipsc;
        uint16_t reach = 0; // where the others reach it, when not at its service
        pid_t pid = -1;
        int err_fd = -1;
        bool own_group = false; // it leads a process group of its own
    };

  private:
    site *find(int inst);
    const site *find(int inst) const;
    std::vector<site> sites_;
    const temp_root *root_ = nullptr;
    pid_t host_ = -1;
};

// Starts mgrsim -s scn.txt -i inst below the root with env and the site's QARNM_IPSCPORT.
// 0, or -1 with nothing left open.
int e2e_site_spawn(const temp_root &root, e2e_sites::site &s, const std::vector<std::string> &env);
void e2e_site_end(e2e_sites::site &s);
// mgrsim.err or mgrsimN.err, and the number of ready lines it holds.
std::string e2e_site_errfile(const e2e_sites::site &s);
int e2e_site_readies(const temp_root &root, const e2e_sites::site &s);
// True (and the process reaped) when the site's manager has ended.
bool e2e_site_exited(e2e_sites::site &s);

// The scenario of one pair between two sites: the local site (the unnumbered instance) holds
// the S-VOL 64016:256 of group SWAPN, the paired site (instance 1) its P-VOL 64015:256, on
// arrays of level hver; inst_attrs are further attributes of both instance records, each
// with its leading blank. The test gives the instances their addresses (e2e_sites::addressed).
std::string e2e_swapn_sites(int hver, const std::string &inst_attrs);

// How long, in host time, a manager may take to say it is ready.
constexpr int E2E_READY_BOUND_MS = 60000;

inline void e2e_sites::managers(const std::vector<std::string> &env, const std::vector<int> &which)
{
    // One after the other, each ready before the next starts (managers given one QARNM_LOG
    // share a log folder, which each start makes fresh). Ready once its mailslot answers and
    // it has said so (its monitor has started); the mailslot name follows this process's
    // instance choice.
    const int own = inst_get();
    for (site &s : sites_) {
        bool wanted = which.empty();
        for (int i : which) wanted |= i == s.inst;
        if (!wanted) continue;
        e2e_site_end(s);
        const int before = e2e_site_readies(*root_, s);
        ASSERT_EQ(e2e_site_spawn(*root_, s, env), 0) << "mgrsim -i " << s.inst;
        inst_set(s.inst);
        bool ready = false;
        // Bounded by the clock, not by a count of looks: under load each look takes longer.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(E2E_READY_BOUND_MS);
        while (!ready && !e2e_site_exited(s) && std::chrono::steady_clock::now() < until) {
            ready = scmcisalive(dom_get(), s.inst) == 1 && e2e_site_readies(*root_, s) > before;
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        inst_set(own);
        ASSERT_TRUE(ready) << "mgrsim -i " << s.inst << ": " << root_->read_file(e2e_site_errfile(s));
    }
}
