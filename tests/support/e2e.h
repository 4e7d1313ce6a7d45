// Running the built programs as a user runs them, for the end-to-end tests: a program of
// $DUO_BIN started with its arguments and a whole environment, its standard output, standard
// error and exit status captured; the sites of a scenario (the array host and a manager per
// instance, e2esites.h) started and stopped; the command log of the unnumbered instance read
// back.
#pragma once
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/names.h"
#include "lib/qarnmdc.h"
#include "lib/version.h"
#include "osd/clockseam.h"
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
// so that a command or a manager that never ends cannot hang the test. Both are bounds
// against a hang only, far beyond what a loaded machine takes: a manager told to stop while
// it serves a request ends once the request is done, and a transfer to a slow array may take
// its whole time-out (30 s of host time under E2E_PATIENT_MONTMO).
constexpr int E2E_RUN_BOUND_MS = 60000;
constexpr int E2E_STOP_BOUND_MS = 60000;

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
// The program leads a process group of its own. One that does not end within bound_ms
// gives status -1: its whole group (everything it started that has not left the group) is
// sent TERM, then KILL what still runs after E2E_STOP_BOUND_MS. With started, its process id
// is stored there while it runs (0 before, -1 once it has ended or could not start), so that
// another thread may signal it: see e2e_started. A program ended by a signal n gives 128 + n,
// as a shell shows it.
e2e_result e2e_run(const temp_root &root, const std::vector<std::string> &argv,
                   const std::vector<std::string> &env, int bound_ms = E2E_RUN_BOUND_MS,
                   std::atomic<pid_t> *started = nullptr);

// The process id that e2e_run stores in started, once it has (the program may reach its
// manager, and so give a cue, before its spawn has returned to the test); 0 when the program
// has ended or could not start.
pid_t e2e_started(const std::atomic<pid_t> &started);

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
// the version and host texts, the file layer and the instance choice reset. Header-only: the
// test programs link the base libraries after the support library.
inline void e2e_fresh_process(const std::vector<const char *> &cleared)
{
    for (const char *v : cleared) ::unsetenv(v);
    version_reset();
    sqarnfl_reset();
    inst_set(-1);
}

// The number of "mgrsim: ready:" lines in a manager's standard error file (0 when it
// cannot be read).
int e2e_ready_lines(const std::string &path);

// The managers' trace files below C:\QARNM\log (each manager's log folder, one after another),
// and how often they hold a line. A manager writes its trace lines as they come only with
// QARNM_TRCBUF set.
std::string e2e_trace_text(const temp_root &root);
int e2e_trace_count(const temp_root &root, const std::string &line);

// Acts once a manager has traced a line: a thread that waits until the trace files hold one
// more cue line than at its last look (a manager's sign that it took a request), then runs
// act, such as stopping that manager. It compares each look with the one before, not with the
// first: a trace file is a ring, and a busy manager's polls overwrite its oldest lines, cue
// lines among them, so the count can fall while the test runs. A cue line written and
// overwritten between two looks is lost all the same: a case whose manager polls starts it
// under e2e_cue_trace. It waits for nothing else, no guessed time: the command that the test
// runs meanwhile is bounded by its own run, and the destructor (once the command has ended)
// ends the wait when the cue never came.
class e2e_on_cue {
  public:
    e2e_on_cue(const temp_root &root, std::string cue, std::function<void()> act);
    // The same on any count of cues: act runs once count() has grown between two looks.
    e2e_on_cue(std::function<int()> count, std::function<void()> act);
    ~e2e_on_cue();
    e2e_on_cue(const e2e_on_cue &) = delete;
    e2e_on_cue &operator=(const e2e_on_cue &) = delete;
    // True when act ran after the cue (false when the wait ended without it).
    bool cued() const { return cued_; }

  private:
    std::atomic<bool> done_{false};
    std::atomic<bool> cued_{false};
    std::thread waiter_;
};

// While it lives, the managers started trace for e2e_on_cue: each line as it comes
// (QARNM_TRCBUF), and only the lines written at every level (QARNM_TRCLVL=0): those of the
// requests the commands send, the monitor's registrations among them, and none of the
// command-device reads of the polls. Their trace then grows with the requests of the case, a
// few lines each, never with host time, so its ring (1 MB) cannot overwrite a cue however long
// a loaded machine lets the polls run. Cues traced at a level above 0 cannot be counted so.
class e2e_cue_trace {
  public:
    e2e_cue_trace()
    {
        ::setenv("QARNM_TRCBUF", "1", 1);
        ::setenv("QARNM_TRCLVL", "0", 1);
    }
    ~e2e_cue_trace()
    {
        ::unsetenv("QARNM_TRCBUF");
        ::unsetenv("QARNM_TRCLVL");
    }
    e2e_cue_trace(const e2e_cue_trace &) = delete;
    e2e_cue_trace &operator=(const e2e_cue_trace &) = delete;
};

// The clock setting of the fast runs: the programs' waits cost a thousandth of their time.
inline constexpr char E2E_TIMESCALE[] = "DUO_TIMESCALE=1000";

// A command's time-out (-t) in a case that means success: 30 s of host time at the fast
// clock, far beyond any delay of a loaded machine and within the bound of a run, so that the
// case ends when the state comes, never by its time-out. In seconds, and in tenths of a
// second for duodrain. Cases that mean a time-out keep short ones of their own.
inline constexpr char E2E_LONG_T[] = "30000";
inline constexpr char E2E_LONG_T_DRAIN[] = "300000";

// The monitor time-out (montmo) of the patient worlds, which every world of several managers
// gives its managers (e2e_sites::addressed) unless a record names its own: an answer that is
// sent arrives within it however loaded the machine, the managers' transfers wait far longer
// than a case takes (a transfer's time-out is half of it, 30 s of host time at the fast
// clock), and their commands, which wait as long as their manager may work on a request,
// never give up on a manager that a loaded machine has not run for a while.
inline constexpr char E2E_PATIENT_MONTMO[] = " montmo=6000000";

// The short time-out of a case that means one (an answer that the relay drops, a paired
// site that does not answer), set in its own instance records: in host time, and as the
// instance attribute (with its leading blank) in ticks of the fast clock. Long enough that
// an answer that is sent still arrives within it on a loaded machine (the least the
// managers give, CMR_ANSWER_FLOOR_US, does not), and a case whose answers never come pays
// two of them at each address.
inline constexpr int E2E_ANSWER_MS = 1200;
inline const std::string E2E_MONTMO = " montmo=" + std::to_string(E2E_ANSWER_MS * 1000 / 10);
static_assert(E2E_ANSWER_MS * 1000 > CMR_ANSWER_FLOOR_US, "the floor of host time would decide instead");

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
// variables, and the programs and the sites run with the clock setting scale (so the
// commands' waits cost milliseconds).
class e2e_fast_test : public ::testing::Test {
  protected:
    e2e_fast_test(const std::vector<const char *> &cleared, const char *scale) : scale_(scale)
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

    // Ends the managers and the array host of the scenario.
    void stop_manager()
    {
        if (sites_of_scenario_) sites_of_scenario_->stop();
    }

    // Runs the scenario as the sites run: the array host serves its arrays and each instance
    // it names is a manager of its own (e2e_sites, each standard error in mgrsim[N].err below
    // the root), the groups addressing their paired instance's manager; returns once every
    // mailslot answers.
    void manager(const std::string &text)
    {
        std::vector<std::string> env = e2e_environ();
        env.push_back(scale_);
        stop_manager();
        sites_of_scenario_ = std::make_unique<e2e_sites>(e2e_sites::instances_of(text));
        sites_of_scenario_->start(root, sites_of_scenario_->addressed(text), env);
    }

    e2e_result run(const char *name, std::vector<std::string> args, std::vector<std::string> env = {},
                   std::atomic<pid_t> *started = nullptr) const
    {
        std::vector<std::string> e = e2e_environ();
        e.push_back(scale_);
        e.insert(e.end(), env.begin(), env.end());
        args.insert(args.begin(), e2e_prog(name));
        return e2e_run(root, args, e, E2E_RUN_BOUND_MS, started);
    }

    // Runs an example scenario as its comments say: starts its sites (manager()), then each
    // command line of its comments ("#   " and the command; the array host and the managers
    // are the sites), with the variables written before the program, and checks that it ends
    // with the exit status its comment names ("exit status N", else 0). Returns the number of
    // commands run.
    int run_as_commented(const std::string &text)
    {
        manager(text);
        if (::testing::Test::HasFatalFailure()) return 0;
        std::istringstream in(text);
        int commands = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("#   ", 0) != 0) continue;
            std::istringstream words(line.substr(4, line.find('#', 4) - 4));
            std::vector<std::string> cmdenv, args;
            std::string prog;
            for (std::string w; words >> w;) {
                if (prog.empty() && w.find('=') != std::string::npos)
                    cmdenv.push_back(w);
                else if (prog.empty())
                    prog = w;
                else if (w != "&")
                    args.push_back(w);
            }
            if (prog.empty() || prog == "disksim" || prog == "mgrsim") continue;
            // The comments' time-outs are a user's, on the host's clock; the fast clock would make
            // -t 30 a matter of milliseconds, so these lines, which mean success, get the long one.
            for (size_t i = 0; i + 1 < args.size(); i++)
                if (args[i] == "-t") args[i + 1] = E2E_LONG_T;
            const size_t at = line.find("exit status ");
            const int want = at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 12);
            const e2e_result r = run(prog.c_str(), args, cmdenv);
            EXPECT_EQ(r.status, want) << line << "\n" << r.out << r.err;
            ++commands;
        }
        return commands;
    }

    std::string log_text() const { return e2e_slurp(root.path(e2e_log_rel(host_))); }
    std::string referral() const { return e2e_referral(host_); }

    const char *scale_;
    temp_root root;
    std::string host_;
    std::unique_ptr<e2e_sites> sites_of_scenario_;
};

// The fixture of the tests that run against the managers of one scenario from the start of
// each case (the arraysetup tests): every command variable cleared, the manager's folder on
// drive C:, the fast clock, and the array host and a manager per instance started on the
// scenario.
class e2e_scenario_test : public e2e_fast_test {
  protected:
    explicit e2e_scenario_test(const std::string &scenario) : e2e_fast_test(e2e_command_vars, E2E_TIMESCALE)
    {
        root.write_file("drives/c/QARNM/usr/var/.keep", "");
        manager(scenario);
    }

    // The configuration command's stand-in run with args; env adds to the environment (a
    // login, say).
    e2e_result cfg(std::vector<std::string> args, std::vector<std::string> env = {}) const
    {
        return run("arraysetup", std::move(args), std::move(env));
    }
};
