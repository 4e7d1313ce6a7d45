// How long a command waits for its manager: as long as the manager may work on the request
// by its own settings (its monitor time-out, its tries, every paired address of the group,
// and the command's own -t), which the manager tells beside its mailslot, with no bound of
// host time of the command's own. A manager that a loaded machine (here: SIGSTOP) does not
// run for seconds is waited for, and so is a paired site that the manager waits for; a
// silent round of two paired addresses ends with the manager's answer, not with the command
// giving up on it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lib/exitcode.h"
#include "tests/support/e2e.h"
#include "tests/support/e2esites.h"
#include "tests/support/textcat.h"
#include "tests/support/udppeer.h"

namespace {

using result = e2e_result;

// A hold of a process by SIGSTOP: longer than five seconds of host time, a span that a
// loaded machine may leave a process unrun, and far less than the patient time-out.
constexpr int HOLD_MS = 7000;

// One pair between the two sites on arrays of the current level, with no monitor polls;
// attrs are further attributes of both instance records.
std::string two_sites(const std::string &attrs = "") { return e2e_swapn_sites(9, " poll=-1" + attrs); }

class e2e_mgrwait : public e2e_fast_test {
  protected:
    explicit e2e_mgrwait(const char *scale = E2E_TIMESCALE) : e2e_fast_test(e2e_command_vars, scale) {}

    // The managers run their clocks at mgr_scale (null: the commands' fast clock).
    void start(e2e_sites &sites, const std::string &text, const char *mgr_scale = nullptr)
    {
        std::vector<std::string> env = e2e_environ();
        env.push_back(mgr_scale ? mgr_scale : scale_);
        sites.start(root, sites.addressed(text), env);
    }

    // Runs the command while the manager of inst is held by SIGSTOP for HOLD_MS from just
    // before the command starts.
    result run_held(e2e_sites &sites, int inst, const char *prog, const std::vector<std::string> &args,
                    const std::vector<std::string> &env = {})
    {
        const pid_t mgr = sites.manager_pid(inst);
        EXPECT_GT(mgr, 0);
        result r{};
        if (mgr <= 0 || ::kill(mgr, SIGSTOP) != 0) return r;
        std::thread cmd([&] { r = run(prog, args, env); });
        std::this_thread::sleep_for(std::chrono::milliseconds(HOLD_MS));
        ::kill(mgr, SIGCONT);
        cmd.join();
        return r;
    }
};

// The paired site is held for seconds while the local manager waits for it under a monitor
// time-out far above the default: the command waits for its manager, which gets its
// answer, and the takeover swaps.
TEST_F(e2e_mgrwait, a_paired_site_held_for_seconds_is_waited_for_and_the_takeover_swaps)
{
    e2e_sites sites;
    sites.own_group(1);
    start(sites, two_sites()); // the patient time-out of every world of several managers
    ASSERT_FALSE(HasFatalFailure());
    const result g = run_held(sites, 1, "sitegrab", {"-g", "SWAPN"});
    EXPECT_EQ(g.status, 1) << g.out << g.err << log_text();
    EXPECT_EQ(g.out, "sitegrab : Swap-Takeover done.\n");
    EXPECT_FALSE(contains(log_text(), "QARNM is dead")) << log_text();
    const result p = run("duoprobe", {"-g", "SWAPN"});
    EXPECT_EQ(p.status, 2) << p.out << p.err; // the local volume is now the P-VOL
}

// The command's own manager, not run for seconds but far less than its time-out, is waited for from the first exchange on; the command then gets its answer.
TEST_F(e2e_mgrwait, the_own_manager_held_for_less_than_its_time_out_is_waited_for)
{
    e2e_sites sites;
    sites.own_group(-1);
    start(sites, two_sites());
    ASSERT_FALSE(HasFatalFailure());
    const result p = run_held(sites, -1, "duoprobe", {"-g", "SWAPN"});
    EXPECT_EQ(p.status, 3) << p.out << p.err << log_text(); // the local volume is an S-VOL
    EXPECT_FALSE(contains(log_text(), "QARNM is dead")) << log_text();
}

// A command's -t still ends its wait: the remote wait of duoexpect, whose paired site is held
// for seconds before it starts to poll, ends with the time-out's answer.
TEST_F(e2e_mgrwait, a_commands_time_out_ends_its_wait_with_the_managers_answer)
{
    e2e_sites sites;
    sites.own_group(1);
    start(sites, two_sites());
    ASSERT_FALSE(HasFatalFailure());
    // 3 s of host time at the fast clock: PSUS never comes.
    const result e = run_held(sites, 1, "duoexpect", {"-g", "SWAPN", "-s", "psus", "-t", "3000"});
    EXPECT_EQ(e.status, 256 + EX_EWSTOT) << e.out << e.err << log_text();
    EXPECT_FALSE(contains(log_text(), "QARNM is dead")) << log_text();
}

// The manager's clock runs 10 times the host's, the command's 1000 times: the manager's
// default time-out (3000 ticks) is three seconds of host time, so its round of both addresses
// takes nine, and the command counts the manager's ticks on its own clock.
constexpr char MGR_SCALE[] = "DUO_TIMESCALE=10";

// A group whose two paired addresses are both silent (bound, never answering), at the
// default time-out: the command waits the manager's whole round of both addresses and ends
// with the manager's answer that no paired manager answers (242), not as for a dead one.
TEST_F(e2e_mgrwait, two_silent_paired_addresses_are_waited_for_through_the_managers_round)
{
    udp_peer first, second;
    e2e_sites sites({-1});
    const std::string text = "array serial=64016 type=0x21 mver=1 hver=9\n"
                             "instance units=64016 poll=-1\n"
                             "ldev serial=64016 ldev=256 port=CL1-A lun=1\n"
                             "group name=SWAPN addr=127.0.0.1 service=" +
        std::to_string(first.port()) + " next=127.0.0.1:" + std::to_string(second.port()) +
        "\n"
        "dev group=SWAPN name=SWAPNa serial=64016 ldev=256 mu=h0\n";
    start(sites, text, MGR_SCALE);
    ASSERT_FALSE(HasFatalFailure());
    const auto t0 = std::chrono::steady_clock::now();
    const result p = run("duoprobe", {"-g", "SWAPN", "-c"});
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(p.status, 256 + EX_ENORMT) << p.out << p.err << log_text();
    EXPECT_FALSE(contains(log_text(), "QARNM is dead")) << log_text();
    // The manager's round: three tries of three seconds (each address, then the first again).
    EXPECT_GE(took, std::chrono::seconds(9)) << root.read_file("mgrsim.err");
}

} // namespace
