// The group paths on groups of three pairs, run as a user runs them, each site its own
// manager over one array host: the waits on a group (duoexpect -g, duodrain -g), a command
// ended by a signal, and what a takeover ended after its swap suspend leaves. Every
// process runs its clock fast (DUO_TIMESCALE), so the waits cost milliseconds.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/exitcode.h"
#include "tests/support/e2e.h"

namespace {

// ---------------------------------------------------------------------------------------
// Waits on a group: the P-VOLs on 64015 (the unnumbered instance), the S-VOLs on 64016
// (instance 1). A wait's polls read the volumes of the group in turn, each poll from the first
// that is not yet in a wanted status. GW's three pairs are split, as by another host, at
// different status reads, so each turns PSUS at a later poll than the one before. GE's second
// pair suspends (PSUE) at its third read, while its third stays PAIR. GD's three pairs copy
// asynchronously in consistency group 7, whose table the Q-Marker wait reads. GP's three
// pairs stay in PAIR. GT (no consistency group) and GA (asynchronous, consistency group 9)
// are taken over at instance 1, the S-VOL side.
const char *const WAIT_WORLD =
    "array serial=64015 type=0x21 mver=1 hver=9\n"
    "array serial=64016 type=0x21 mver=1 hver=9\n"
    // The monitors' polls stay out of the way of the status reads that move pairs on; a live
    // paired manager answers well within the monitor's time-out, even under load.
    "instance units=64015,64016 poll=360000 montmo=30000\n"
    "instance inst=1 units=64016,64015 poll=360000 montmo=30000\n";

// Three pairs of group g on LDEVs ldev..ldev+2 with the attributes of each pair record.
std::string three_pairs(const char *g, int ldev, const std::vector<std::string> &attrs)
{
    std::string s = std::string("group name=") + g + "\ngroup name=" + g + " inst=1\n";
    for (int i = 0; i < 3; i++) {
        const std::string l = std::to_string(ldev + i), lun = std::to_string(ldev + i - 255);
        const std::string name = std::string(g) + static_cast<char>('a' + i);
        s += "ldev serial=64015 ldev=" + l + " port=CL1-A lun=" + lun + "\n" +
            "ldev serial=64016 ldev=" + l + " port=CL2-B lun=" + lun + "\n" + "dev group=" + g + " name=" + name +
            " serial=64015 ldev=" + l + " mu=h0\n" + "dev group=" + g + " inst=1 name=" + name +
            " serial=64016 ldev=" + l + " mu=h0\n" + "pair pserial=64015 pldev=" + l + " sserial=64016 sldev=" + l +
            " mu=h0 " + attrs[i] + "\n";
    }
    return s;
}

class e2e_group_waits : public e2e_fast_test {
  protected:
    e2e_group_waits() : e2e_fast_test(e2e_command_vars, "DUO_TIMESCALE=1000")
    {
        // The managers write each trace line at once: a cue shows when one has taken a wait.
        ::setenv("QARNM_TRCBUF", "1", 1);
        manager(std::string(WAIT_WORLD) +
                three_pairs("GW", 256,
                            {"status=pair fence=data suspend=1 suspendto=psus",
                             "status=pair fence=data suspend=2 suspendto=psus",
                             "status=pair fence=data suspend=3 suspendto=psus"}) +
                three_pairs("GE", 266, {"status=psus fence=data", "status=pair fence=data suspend=2", "status=pair fence=data"}) +
                three_pairs("GD", 276,
                            {"status=pair fence=async ctgid=7", "status=pair fence=async ctgid=7",
                             "status=pair fence=async ctgid=7"}) +
                three_pairs("GP", 286, {"status=pair fence=data", "status=pair fence=data", "status=pair fence=data"}) +
                three_pairs("GT", 296, {"status=pair fence=data", "status=pair fence=data", "status=pair fence=data"}) +
                three_pairs("GA", 306,
                            {"status=pair fence=async ctgid=9", "status=pair fence=async ctgid=9",
                             "status=pair fence=async ctgid=9"}) +
                "qmarker serial=64015 ctgid=7 inc=1 qm=0x100 pseq=0x105\n");
        ::unsetenv("QARNM_TRCBUF");
    }
};

TEST_F(e2e_group_waits, a_wait_for_psus_ends_once_every_pair_of_the_group_is_psus)
{
    const e2e_result r = run("duoexpect", {"-g", "GW", "-s", "psus", "-t", "100"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "duoexpect : Wait status done.\n");
    // The last pair turns at its fourth read: a wait that ended before would leave it PAIR,
    // which these reads (one each) would not change.
    for (const char *dev : {"GWa", "GWb", "GWc"}) {
        const e2e_result p = run("duoexpect", {"-g", "GW", "-d", dev, "-nowait"});
        EXPECT_EQ(p.status, 4) << dev << ": " << p.out << p.err;
    }
    // Both sites read the same group: the S-VOLs are SSUS.
    const e2e_result s = run("duoexpect", {"-g", "GW", "-nowaits"}, {"QARNMINST=1"});
    EXPECT_EQ(s.status, 4) << s.out << s.err;
}

TEST_F(e2e_group_waits, a_wait_on_a_group_ends_with_the_suspension_of_one_pair)
{
    const e2e_result r = run("duoexpect", {"-g", "GE", "-s", "psus", "-t", "100"});
    EXPECT_EQ(r.status, 256 - 22) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, "duoexpect : execution error.\n")) << r.err;
    EXPECT_TRUE(contains(r.err, ex_name(-22))) << r.err;
    const e2e_result p = run("duoexpect", {"-g", "GE", "-d", "GEb", "-nowait"});
    EXPECT_EQ(p.status, 5) << p.out << p.err;
}

TEST_F(e2e_group_waits, a_q_marker_wait_drains_the_consistency_group_of_three_pairs)
{
    const e2e_result r = run("duodrain", {"-g", "GD", "-t", "600"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "UnitID  CTGID    Q-Marker  Status    Q-Num\n"
                     "     0      7  0100000105  DONE          0\n");
    EXPECT_EQ(r.err, "");
}

// A signal ends a command that waits on a group by the signal itself, as a shell shows it
// (128 + n): INT and TERM after the handler has logged it and closed the link and the log,
// KILL at once. The group is as it was, and the manager serves the next command.
TEST_F(e2e_group_waits, a_signal_ends_a_wait_by_the_signal_itself)
{
    for (const int sig : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        const size_t logged = log_text().size();
        std::atomic<pid_t> waiting{0};
        e2e_result r;
        {
            e2e_on_cue signaller(root, "[YMON][L_WTEVT][mode = ", [&] {
                if (const pid_t pid = waiting.load()) ::kill(pid, sig);
            });
            r = run("duoexpect", {"-g", "GP", "-s", "smpl", "-t", "30000"}, {}, &waiting);
            EXPECT_TRUE(signaller.cued()) << "the manager never traced the wait";
        }
        EXPECT_EQ(r.status, 128 + sig) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        const std::string log = log_text().substr(logged);
        if (sig != SIGKILL) {
            EXPECT_TRUE(contains(log, "Received signal(SIG=" + std::to_string(sig) + ")\n")) << log;
        }
        const e2e_result p = run("duoexpect", {"-g", "GP", "-nowait"});
        EXPECT_EQ(p.status, 3) << p.out << p.err;
    }
}

// A swap takeover ended after its swap suspend leaves what sitegrab -SS leaves: every S-VOL of
// the group SSWS, every old P-VOL PSUS, at both sites. sitegrab run again then does nothing
// (0): an S-VOL whose status is only SSWS counts as taken over, and no command of duoctl sends
// the swap resync that would finish the swap.
TEST_F(e2e_group_waits, a_takeover_left_after_its_swap_suspend_is_not_run_again)
{
    const struct {
        const char *group;
        std::vector<std::string> opts;
    } shapes[] = {{"GT", {}}, {"GA", {"-t", "10"}}};
    for (const auto &g : shapes) {
        SCOPED_TRACE(g.group);
        std::vector<std::string> args{"-g", g.group, "-SS"};
        args.insert(args.end(), g.opts.begin(), g.opts.end());
        const e2e_result k = run("sitegrab", args, {"QARNMINST=1"});
        EXPECT_EQ(k.status, 5) << k.out << k.err;
        EXPECT_EQ(k.out, "sitegrab : SVOL_SSUS-Takeover done.\n");
        const auto each_pair_is = [&](const char *inst, bool paired, const char *want) {
            for (const char c : {'a', 'b', 'c'}) {
                std::vector<std::string> a{"-g", g.group, "-d", std::string(g.group) + c};
                if (paired) a.push_back("-c");
                std::vector<std::string> env{"QARNMDSPSIDE=1"};
                if (*inst) env.push_back(std::string("QARNMINST=") + inst);
                const e2e_result p = run("duoprobe", a, env);
                EXPECT_TRUE(contains(p.out, want)) << inst << " " << paired << " " << c << ": " << p.out << p.err;
            }
        };
        each_pair_is("1", false, "Volstat is S-VOL.[status = SSWS");
        each_pair_is("", true, "Volstat is S-VOL.[status = SSWS");
        each_pair_is("", false, "Volstat is P-VOL.[status = PSUS");
        each_pair_is("1", true, "Volstat is P-VOL.[status = PSUS");
        args.erase(args.begin() + 2);
        const e2e_result again = run("sitegrab", args, {"QARNMINST=1"});
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_EQ(again.out, "");
        each_pair_is("1", false, "Volstat is S-VOL.[status = SSWS");
    }
}

} // namespace
