// Running the built programs as a user runs them, for the end-to-end tests: a program of
// $DUO_BIN started with its arguments and a whole environment, its standard output, standard
// error and exit status captured; the stand-in manager program started on a scenario and
// stopped; the command log of the unnumbered instance read back.
#pragma once
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/names.h"
#include "lib/qarnmdc.h"
#include "lib/version.h"
#include "osd/sqarnfl.h"
#include "osd/sqarnmc.h"
#include "tests/support/e2esites.h"
#include "tests/support/temproot.h"

struct e2e_result {
    int status; // the exit status; -1 when the program could not be started
    std::string out, err;
};

// $DUO_BIN/name.
std::string e2e_prog(const std::string &name);

// The whole text of a host file; empty when it cannot be read.
std::string e2e_slurp(const std::string &path);

// True when part occurs in text.
bool contains(const std::string &text, const std::string &part);

// The current environment as "K=V" texts, without the variables named in drop.
std::vector<std::string> e2e_environ(const std::vector<const char *> &drop = {});

// How long, in host time, a test waits for a program it runs to end, and for a stand-in to
// end once told to stop. A program past its bound is killed and the case fails saying so,
// so that a command or a manager that never ends cannot hang the test.
constexpr int E2E_RUN_BOUND_MS = 60000;
constexpr int E2E_STOP_BOUND_MS = 10000;

// Waits at most ms for the process to end: 1 with *code set when it has (and is reaped), 0
// when it still runs.
int e2e_wait_bounded(pid_t pid, int *code, int ms);
// Sends sig (none for 0) and waits at most ms for the process to end: its exit code, or -1
// when it did not end and was killed.
int e2e_end_bounded(pid_t pid, int sig, int ms);

// Runs argv[0] (a path, not looked up in PATH) with standard input on the null device and the
// whole environment env. Standard output and standard error go to stdout.txt and stderr.txt
// below the root and are read once the program has ended, so neither can fill a pipe and
// stall the program while the test waits for it.
// A program that does not end within E2E_RUN_BOUND_MS is killed and gives status -1.
e2e_result e2e_run(const temp_root &root, const std::vector<std::string> &argv,
                   const std::vector<std::string> &env);

// Writes the scenario to scn.txt below the root, starts disksim on it (with the options
// given before it) and waits for its ready line (disksim.err below the root keeps its
// standard error): its process id, or -1 when it does not start or get ready.
pid_t e2e_disksim_start(const temp_root &root, const std::string &scenario,
                        const std::vector<std::string> &opts = {});
// Stops a disksim that e2e_disksim_start started (nothing for -1) and sets *pid to -1.
void e2e_disksim_stop(pid_t *pid);

// The command log of the unnumbered instance on drive C for the host name host: its path
// below the root, its name as the commands write it, and the line that refers to it.
std::string e2e_log_rel(const std::string &host);
std::string e2e_log_name(const std::string &host);
std::string e2e_referral(const std::string &host);

// Makes this test process fresh, as a command starts: the variables named in cleared unset,
// the version and host texts, the file layer and the instance choice reset. Header-only, as
// e2e_manager below.
inline void e2e_fresh_process(const std::vector<const char *> &cleared)
{
    for (const char *v : cleared) ::unsetenv(v);
    version_reset();
    sqarnfl_reset();
    inst_set(-1);
}

// The stand-in manager program of one test. Header-only: it asks the manager link whether the
// mailslot answers, and the test programs link the base libraries after the support library.
class e2e_manager {
  public:
    // stop_signal ends the manager: SIGTERM lets it close its mailslot, SIGKILL does not.
    explicit e2e_manager(int stop_signal = SIGTERM) : sig_(stop_signal) {}
    ~e2e_manager() { stop(); }
    e2e_manager(const e2e_manager &) = delete;
    e2e_manager &operator=(const e2e_manager &) = delete;

    // Stops a running manager, writes the scenario to scn.txt below the root, starts
    // $DUO_BIN/mgrsim on it with the whole environment env (its standard error appended to
    // err_rel below the root when given) and waits until its mailslot answers.
    void start(const temp_root &root, const std::string &scenario, const std::vector<std::string> &env,
               const char *err_rel = nullptr);
    void stop();
    pid_t pid() const { return pid_; }

  private:
    int sig_;
    pid_t pid_ = -1;
    int err_fd_ = -1;
};

// The number of "mgrsim: ready:" lines in a manager's standard error file (0 when it
// cannot be read).
int e2e_ready_lines(const std::string &path);

// Starts the program; returns 0, or -1 with nothing left open.
int e2e_manager_spawn(const temp_root &root, const std::string &scenario, const std::vector<std::string> &env,
                      const char *err_rel, pid_t *pid, int *err_fd);
void e2e_manager_end(int sig, pid_t *pid, int *err_fd);

inline void e2e_manager::start(const temp_root &root, const std::string &scenario,
                               const std::vector<std::string> &env, const char *err_rel)
{
    stop();
    // The mailslot exists before the manager has read its configuration and started its
    // monitor; its ready line says that it serves. A command sent before that may run out
    // of its (fast) time-out on a loaded machine, so the wait is for both.
    const std::string errfile = err_rel ? root.path(err_rel) : std::string();
    const int before = err_rel ? e2e_ready_lines(errfile) : 0;
    ASSERT_EQ(e2e_manager_spawn(root, scenario, env, err_rel, &pid_, &err_fd_), 0);
    auto ready = [&] {
        return scmcisalive(dom_get(), inst_get()) == 1 && (!err_rel || e2e_ready_lines(errfile) > before);
    };
    for (int i = 0; i < 2000 && !ready(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(ready()) << (err_rel ? e2e_slurp(errfile) : std::string("the manager does not answer"));
}

inline void e2e_manager::stop() { e2e_manager_end(sig_, &pid_, &err_fd_); }

// The variables of the commands, the stand-ins and the manager that could change what they
// do, cleared in a test process before it runs them.
inline const std::vector<const char *> e2e_command_vars = {"QARNC_LOG",           "QARNC_LOGSZ",
                                                           "QARNMINST",           "QARNMDOM",
                                                           "QARNC_XALF",          "USE_OLD_DOPT",
                                                           "QARNMDSPSIDE",        "QARNM_LOG",
                                                           "QARNC_AUTH_UID",      "USE_OLD_VCHK",
                                                           "QARNM_LOCKPASSMOD",   "ARRAYSETUP_USER",
                                                           "ARRAYSETUP_PASSWORD", "ARRAYSETUP_CHAP_SECRET",
                                                           "DUO_TIMESCALE"};

// The fixture of the end-to-end tests: drive C:, a process cleared of the commands'
// variables, and the programs and the stand-in manager run with the clock setting scale (so
// the commands' waits cost milliseconds); the manager is stopped by stop_signal and its
// standard error kept in mgrsim.err below the root.
class e2e_fast_test : public ::testing::Test {
  protected:
    e2e_fast_test(const std::vector<const char *> &cleared, const char *scale, int stop_signal = SIGTERM)
        : scale_(scale), mgr_(stop_signal)
    {
        root.make_drive('c');
        e2e_fresh_process(cleared);
        host_ = host_name();
    }
    ~e2e_fast_test() override
    {
        cm_reset();
        stop_manager();
    }

    void stop_manager()
    {
        mgr_.stop();
        if (sites_of_scenario_) sites_of_scenario_->stop();
    }

    // Starts the stand-in manager on the scenario and waits until its mailslot answers.
    // With two_managers_, the scenario runs as the sites run: the array host serves its
    // arrays and each instance it names is a manager of its own (e2e_sites), the groups
    // addressing their paired instance's manager.
    void manager(const std::string &text)
    {
        std::vector<std::string> env = e2e_environ();
        env.push_back(scale_);
        if (two_managers_) {
            stop_manager();
            sites_of_scenario_ = std::make_unique<e2e_sites>(e2e_sites::instances_of(text));
            sites_of_scenario_->start(root, sites_of_scenario_->addressed(text), env);
            return;
        }
        mgr_.start(root, text, env, "mgrsim.err");
    }

    e2e_result run(const char *name, std::vector<std::string> args, std::vector<std::string> env = {}) const
    {
        std::vector<std::string> e = e2e_environ();
        e.push_back(scale_);
        e.insert(e.end(), env.begin(), env.end());
        args.insert(args.begin(), e2e_prog(name));
        return e2e_run(root, args, e);
    }

    std::string log_text() const { return e2e_slurp(root.path(e2e_log_rel(host_))); }
    std::string referral() const { return e2e_referral(host_); }

    const char *scale_;
    temp_root root;
    std::string host_;
    e2e_manager mgr_;
    // DUO_E2E_SITES in the environment runs every fixture's scenario on two managers.
    bool two_managers_ = std::getenv("DUO_E2E_SITES") != nullptr;
    std::unique_ptr<e2e_sites> sites_of_scenario_;
};

// The fixture of the tests that run against the managers of one scenario from the start of
// each case (the arraysetup tests): every command variable cleared, the manager's folder on
// drive C:, the fast clock, and the array host and a manager per instance started on the
// scenario.
class e2e_scenario_test : public e2e_fast_test {
  protected:
    explicit e2e_scenario_test(const std::string &scenario)
        : e2e_fast_test(e2e_command_vars, "DUO_TIMESCALE=1000")
    {
        root.write_file("drives/c/QARNM/usr/var/.keep", "");
        two_managers_ = true;
        manager(scenario);
    }

    // The configuration command's stand-in run with args; env adds to the environment (a
    // login, say).
    e2e_result cfg(std::vector<std::string> args, std::vector<std::string> env = {}) const
    {
        return run("arraysetup", std::move(args), std::move(env));
    }
};
