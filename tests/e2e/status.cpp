// duoexpect, duoprobe, duofresh, duodrain and duowatch run as a user runs them against the
// two sites as they run: the array host serves the arrays, and each instance of a scenario is
// a manager of its own on the real manager side (the groups that both instances define name
// the other instance's manager as their paired site). Standard output byte for byte,
// standard error, the exit status and the command log are checked. Every process runs its
// clock fast (DUO_TIMESCALE), so the waits and time-outs of the managers cost milliseconds.
//
// The array host puts each array's command device at CL1-A LUN 0: the scenarios put no LU
// there.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lib/exitcode.h"
#include "lib/names.h"
#include "lib/qarnmdc.h"
#include "lib/version.h"
#include "standin/arraysim/arraysim.h"
#include "tests/support/e2e.h"
#include "tests/support/temproot.h"

namespace {

using result = e2e_result;

// Two arrays: the P-VOLs of every pair on 64015 (the unnumbered instance's groups), the
// S-VOLs on 64016 (instance 1, the paired site, defines the same groups there).
struct pairdef {
    const char *group;
    int ldev;
    const char *pair;  // attributes of the pair record; null: the LDEVs stay SMPL
    const char *extra; // further records, "%d" standing for the LDEV
};
const pairdef PAIRS[] = {
    {"GP", 256, "status=pair fence=data", nullptr},
    {"GC", 257, "status=copy copyreads=3 fence=data", nullptr},
    {"GU", 258, "status=psus fence=data", nullptr},
    {"GE", 259, "status=psue fence=data", nullptr},
    {"GX", 260, "status=pair fence=data suspend=2", nullptr},
    {"GS", 261, nullptr, nullptr},
    {"GA", 262, "status=pair fence=async ctgid=5", "volinfo serial=64015 ldev=%d minap=2 blocked=1\n"},
    {"GW", 263, "status=ssus fence=async ctgid=6", nullptr},
};

std::string scenario()
{
    std::string s = "array serial=64015 type=0x21 mver=1 hver=9\n"
                    "array serial=64016 type=0x21 mver=1 hver=9\n"
                    // A live paired manager answers well within the monitor's time-out (a
                    // fraction of a second of host time), even under load.
                    "instance units=64015,64016 montmo=30000\n"
                    "instance inst=1 units=64016,64015 montmo=30000\n";
    // No monitor polls: their status reads would move pairs on at whatever time a loaded
    // machine runs them.
    for (const char *own : {"instance units=64015,64016 ", "instance inst=1 units=64016,64015 "})
        s.insert(s.find(own) + std::strlen(own), "poll=-1 ");
    char line[512];
    for (const pairdef &p : PAIRS) {
        std::snprintf(line, sizeof line,
                      "ldev serial=64015 ldev=%d port=CL1-A lun=%d\n"
                      "ldev serial=64016 ldev=%d port=CL2-B tid=2 lun=%d\n"
                      "group name=%s addr=127.0.0.2 service=31001\n"
                      "dev group=%s name=%s_p serial=64015 ldev=%d mu=h0\n"
                      "group name=%s inst=1 addr=127.0.0.1 service=31000\n"
                      "dev group=%s inst=1 name=%s_p serial=64016 ldev=%d mu=h0\n",
                      p.ldev, p.ldev - 255, p.ldev, p.ldev - 255, p.group, p.group, p.group, p.ldev, p.group,
                      p.group, p.group, p.ldev);
        s += line;
        if (p.pair) {
            std::snprintf(line, sizeof line, "pair pserial=64015 pldev=%d sserial=64016 sldev=%d mu=h0 %s\n",
                          p.ldev, p.ldev, p.pair);
            s += line;
        }
        if (p.extra) {
            std::snprintf(line, sizeof line, p.extra, p.ldev);
            s += line;
        }
    }
    // A group whose two volumes disagree.
    s += "group name=GI addr=127.0.0.2 service=31001\n"
         "dev group=GI name=i1 serial=64015 ldev=256 mu=h0\n"
         "dev group=GI name=i2 serial=64015 ldev=259 mu=h0\n"
         "group name=GI inst=1 addr=127.0.0.1\n"
         "dev group=GI inst=1 name=i1 serial=64016 ldev=256 mu=h0\n"
         "dev group=GI inst=1 name=i2 serial=64016 ldev=259 mu=h0\n";
    return s;
}

struct volcase;

class e2e_status : public e2e_fast_test {
  protected:
    e2e_status() : e2e_fast_test(e2e_command_vars, E2E_TIMESCALE) {}

    void check(const volcase &c, const std::vector<std::string> &env = {});
};

// ---------------------------------------------------------------------------------------
// duoexpect and duoprobe: one case per volume state, wanted status and options, all on one
// run of the two sites; then the paired site's failures, once its manager has gone.

struct volcase {
    const char *name;
    const char *prog;
    std::vector<std::string> args;
    int status;
    const char *out;
    const char *err; // with an error status: the text before the exit-code report
};

const volcase VOLCASES[] = {
    // The volumes that change as they are read come first, before the monitor's own polls
    // could read them.
    {"expect_nowait_copy", "duoexpect", {"-g", "GC", "-nowait"}, 2, "duoexpect : status is COPY.\n", ""},
    {"expect_wait_copy_to_pair",
     "duoexpect",
     {"-g", "GC", "-s", "pair", "-t", E2E_LONG_T},
     0,
     "duoexpect : Wait status done.\n",
     ""},
    {"expect_wait_meets_suspension",
     "duoexpect",
     {"-g", "GX", "-s", "psus", "-t", E2E_LONG_T},
     256 - 22,
     "",
     "duoexpect : execution error.\n"},
    // duoexpect -nowait: the present status as the exit status.
    {"expect_nowait_pair", "duoexpect", {"-g", "GP", "-nowait"}, 3, "duoexpect : status is PAIR.\n", ""},
    {"expect_nowait_psus", "duoexpect", {"-g", "GU", "-nowait"}, 4, "duoexpect : status is PSUS.\n", ""},
    {"expect_nowait_psue", "duoexpect", {"-g", "GE", "-nowait"}, 5, "duoexpect : status is PSUE.\n", ""},
    {"expect_nowait_smpl", "duoexpect", {"-g", "GS", "-nowait"}, 1, "duoexpect : status is SMPL.\n", ""},
    {"expect_nowaits_svol_ssus_is_4",
     "duoexpect",
     {"-g", "GW", "-nowaits"},
     4,
     "duoexpect : status is SSUS.\n",
     ""},
    {"expect_nowait_one_volume",
     "duoexpect",
     {"-g", "GI", "-d", "i2", "-nowait"},
     5,
     "duoexpect : status is PSUE.\n",
     ""},
    {"expect_nowait_inconsistent",
     "duoexpect",
     {"-g", "GI", "-nowait"},
     256 - 27,
     "",
     "duoexpect :Inconsistent status.(status = PAIR,PSUE)\n"},
    // duoexpect waits: timed out, and on the P-VOL's own site.
    {"expect_wait_times_out",
     "duoexpect",
     {"-g", "GP", "-s", "psus", "-t", "5"},
     256 - 23,
     "",
     "duoexpect : execution error.\n"},
    {"expect_local_on_pvol_done",
     "duoexpect",
     {"-g", "GP", "-l", "-s", "pair", "-t", E2E_LONG_T},
     0,
     "duoexpect : Wait status done.\n",
     ""},
    {"nomsg_keeps_the_exit_status_and_prints_nothing",
     "duoexpect",
     {"-g", "GU", "-nowait", "-nomsg"},
     4,
     "",
     ""},
    // duoprobe: attribute, fence and status; -ss adds the combined code.
    {"probe_pvol",
     "duoprobe",
     {"-g", "GP"},
     2,
     "duoprobe : Volstat is P-VOL.[status = PAIR fence = DATA]\n",
     ""},
    {"probe_pvol_ss",
     "duoprobe",
     {"-g", "GP", "-ss"},
     23,
     "duoprobe : Volstat is P-VOL.[status = PAIR fence = DATA]\n",
     ""},
    {"probe_psue_ss",
     "duoprobe",
     {"-g", "GE", "-ss"},
     25,
     "duoprobe : Volstat is P-VOL.[status = PSUE fence = DATA]\n",
     ""},
    {"probe_remote_svol",
     "duoprobe",
     {"-g", "GP", "-c"},
     3,
     "duoprobe : Volstat is S-VOL.[status = PAIR fence = DATA]\n",
     ""},
    {"probe_smpl", "duoprobe", {"-g", "GS"}, 1, "duoprobe : Volstat is SMPL.[status = SMPL]\n", ""},
    {"probe_smpl_ss",
     "duoprobe",
     {"-g", "GS", "-ss"},
     11,
     "duoprobe : Volstat is SMPL.[status = SMPL]\n",
     ""},
    {"probe_async_minap_blocked",
     "duoprobe",
     {"-g", "GA", "-ss"},
     43,
     "duoprobe : Volstat is P-VOL.[status = PAIR fence = ASYNC CTGID = 5 MINAP = 2 LDEV = "
     "BLOCKED ]\n",
     ""},
    {"probe_async_ssus_remote",
     "duoprobe",
     {"-g", "GW", "-c", "-ss"},
     54,
     "duoprobe : Volstat is S-VOL.[status = SSUS fence = ASYNC CTGID = 6]\n",
     ""},
};

// What a command added to the command log that held `before` when it started (the log
// starts again when it has grown past its size).
std::string added_to(const std::string &log, size_t before)
{
    return log.size() >= before ? log.substr(before) : log;
}

// Runs one case and checks its output, its exit status and, for an error, the report of the
// exit in the command log.
void e2e_status::check(const volcase &c, const std::vector<std::string> &env)
{
    SCOPED_TRACE(c.name);
    const size_t logged = log_text().size();
    result r = run(c.prog, c.args, env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (c.status < 128) {
        EXPECT_EQ(r.err, c.err);
        return;
    }
    const char *name = ex_name(c.status - 256);
    EXPECT_EQ(r.err, std::string(c.err) + c.prog + ": " + name + "\n" + referral());
    const std::string added = added_to(log_text(), logged);
    EXPECT_TRUE(contains(
        added, "[" + std::string(c.prog) + "][exit(" + std::to_string(c.status) + ")]\n" + name + "\n"))
        << added;
}

TEST_F(e2e_status, volume_checks_print_and_exit_as_the_volume_state_says)
{
    // The managers write each trace line at once: the paired one's shows when it has taken a
    // wait.
    ::setenv("QARNM_TRCBUF", "1", 1);
    manager(scenario());
    ::unsetenv("QARNM_TRCBUF");
    ASSERT_FALSE(HasFatalFailure());
    // A positive result is logged as the exit when the log asks for it (the first command, as
    // that log keeps one).
    const size_t logged = log_text().size();
    check({"probe_logged",
           "duoprobe",
           {"-g", "GP"},
           2,
           "duoprobe : Volstat is P-VOL.[status = PAIR fence = DATA]\n",
           ""},
          {"QARNC_LOGSZ=1"});
    const std::string added = added_to(log_text(), logged);
    EXPECT_TRUE(contains(added, "COMMAND NORMAL :")) << added;
    EXPECT_TRUE(contains(added, "[duoprobe][exit(2)]\n")) << added;

    for (const volcase &c : VOLCASES) check(c);

    // The S-VOL side waits at the paired site, whose manager goes once it has taken the wait:
    // the local host's wait for its answer times out (-24), the command sends the wait once
    // more, and the paired manager does not answer it (-14). The command's own time-out leaves
    // room for that second try, two monitor time-outs.
    {
        e2e_on_cue stopper(root, "[YMON][R_WTEVT]\n", [this] { sites_of_scenario_->stop_manager(1); });
        check({"expect_paired_answer_lost",
               "duoexpect",
               {"-g", "GP", "-ss", "psus", "-t", "1200"},
               256 - 14,
               "",
               "duoexpect : execution error.\n"});
        EXPECT_TRUE(stopper.cued()) << "the paired manager never traced the wait";
    }
    sites_of_scenario_->stop_manager(1);
    const std::string mgrlog = root.read_file("mgrsim.err");
    EXPECT_TRUE(contains(mgrlog, "EMON [mon_lwaittmo] : Timeout on W_LRWAIT state \n")) << mgrlog;
    EXPECT_TRUE(contains(mgrlog, "EMON [mon_lresptmo] : Timeout on W_LRESPW state \n")) << mgrlog;

    // With the paired manager gone: a wait through it finds no one there, a local one goes on.
    check({"expect_paired_site_silent",
           "duoexpect",
           {"-g", "GP", "-s", "pair", "-t", "900"},
           256 - 14,
           "",
           "duoexpect : execution error.\n"});
    check({"expect_local_without_the_paired_site",
           "duoexpect",
           {"-g", "GP", "-l", "-s", "pair", "-t", E2E_LONG_T},
           0,
           "duoexpect : Wait status done.\n",
           ""});
}

// A wait forwarded from the S-VOL site to the P-VOL site, whose polls read a slow array: the
// paired manager ends the wait once its time-out has passed by its clock, not once it has
// polled as many intervals as the time-out holds, and its answer (EX_EWSTOT) is the one the
// command gets.
//
// The array host keeps the host's clock, so each command block costs 20 ticks of host time,
// which is 20 s of the paired manager's fast clock (DUO_TIMESCALE=100): by its clock, the
// 300 s time-out is over after at most 15 polls. Counted by intervals, it would take 300, and
// the status read after the 150th fails (the fault below): the wait would end in that error
// rather than its time-out, whatever the load. The local manager and the command run on the
// host's clock, so that they wait for the paired manager's answer however late a loaded
// machine runs it (their own time-outs are 300 s of host time away); a wait whose answer
// came after the local manager's time for it would end in EX_EWSLTO and be sent once more.
class e2e_slowpoll : public e2e_fast_test {
  protected:
    static constexpr int SCALE100 = 100;
    e2e_slowpoll() : e2e_fast_test(e2e_command_vars, "DUO_TIMESCALE=100") {}
};

TEST_F(e2e_slowpoll, a_forwarded_wait_ends_at_its_time_out_however_long_its_polls_take)
{
    const std::string text = "array serial=64015 type=0x21 mver=1 hver=9 latency=20\n"
                             "array serial=64016 type=0x21 mver=1 hver=9\n"
                             "instance units=64015,64016 montmo=30000 poll=-1\n"
                             "instance inst=1 units=64016,64015 montmo=30000 poll=-1\n"
                             "ldev serial=64015 ldev=256 port=CL1-A lun=1\n"
                             "ldev serial=64016 ldev=256 port=CL2-B tid=2 lun=1\n"
                             "group name=GL addr=127.0.0.2 service=31001\n"
                             "dev group=GL name=GL_p serial=64015 ldev=256 mu=h0\n"
                             "group name=GL inst=1 addr=127.0.0.1 service=31000\n"
                             "dev group=GL inst=1 name=GL_p serial=64016 ldev=256 mu=h0\n"
                             "pair pserial=64015 pldev=256 sserial=64016 sldev=256 mu=h0 status=pair fence=data\n"
                             "fault op=SHOWPAIR serial=64015 ldev=256 after=150 rc=-1\n";
    stop_manager();
    sites_of_scenario_ = std::make_unique<e2e_sites>(e2e_sites::instances_of(text));
    sites_of_scenario_->host(root, sites_of_scenario_->addressed(text));
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> fast = e2e_environ(), host = e2e_environ();
    fast.push_back(scale_);
    sites_of_scenario_->managers(fast, {-1});
    ASSERT_FALSE(HasFatalFailure());
    sites_of_scenario_->managers(host, {1});
    ASSERT_FALSE(HasFatalFailure());
    constexpr int T = 300; // seconds, polled every second
    const auto started = std::chrono::steady_clock::now();
    host.push_back("QARNMINST=1");
    const result r = e2e_run(root, {e2e_prog("duoexpect"), "-g", "GL", "-s", "psus", "-t", std::to_string(T), "1"},
                             host, E2E_RUN_BOUND_MS);
    const double host_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.status, 256 - 23) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("duoexpect : execution error.\nduoexpect: " + std::string(ex_name(-23)) + "\n"))
        << r.err;
    EXPECT_GE(host_s, double(T) / SCALE100) << "the wait ended before its time-out";
    stop_manager();
    const std::string local = root.read_file("mgrsim1.err"), paired = root.read_file("mgrsim.err");
    EXPECT_FALSE(contains(local, "EMON [mon_lwaittmo] : Timeout on W_LRWAIT state \n")) << local;
    EXPECT_FALSE(contains(local, "R_WTEVTA_FAIL")) << local;
    EXPECT_FALSE(contains(paired, "mon_waitstat() error")) << "the wait polled by intervals: " << paired;
    const std::string ended = "EMON [mon_rwaitsnd] : Timeout of status changed\n";
    EXPECT_TRUE(contains(paired, ended)) << paired;
    EXPECT_EQ(paired.find(ended), paired.rfind(ended)) << "the wait was sent once: " << paired;
}

// ---------------------------------------------------------------------------------------
// duofresh: every judgement row in one group of S-VOLs (and a P-VOL and a SMPL volume).

TEST_F(e2e_status, fresh_lists_every_volume_it_cannot_confirm_and_confirms_the_others)
{
    struct vol {
        const char *name;
        const char *pair; // null: SMPL
        bool pvol;        // the device is the pair's P-VOL
    };
    const vol vols[] = {
        {"pair_data", "status=pair fence=data", false},
        {"pair_never", "status=pair fence=never", false},
        {"pair_async", "status=pair fence=async ctgid=7", false},
        {"copy", "status=copy copyreads=9 fence=data", false},
        {"psue_data", "status=psue fence=data", false},
        {"psue_never", "status=psue fence=never", false},
        {"psue_async", "status=psue fence=async ctgid=8", false},
        {"pdub_status", "status=pdub fence=status", false},
        {"psus", "status=psus fence=data", false},
        {"ssus", "status=ssus fence=data", false},
        {"jv_psue", "status=psue fence=14 ctgid=9", false},
        {"pvol", "status=pair fence=data", true},
        {"simplex", nullptr, false},
    };
    std::string s = "array serial=64015 type=0x21 mver=1 hver=9\n"
                    "array serial=64016 type=0x21 mver=1 hver=9\n"
                    "instance units=64015,64016\n"
                    "group name=GF\n";
    char line[512];
    int ldev = 400;
    for (const vol &v : vols) {
        const int own = v.pvol ? 64015 : 64016, other = v.pvol ? 64016 : 64015;
        // LUN 0 of a port without a loop id is where an array reads the port itself: the
        // first volume takes the LUN after the others.
        const int lun = ldev == 400 ? 13 : ldev - 400;
        std::snprintf(line, sizeof line,
                      "ldev serial=%d ldev=%d port=CL3-C lun=%d\n"
                      "ldev serial=%d ldev=%d port=CL1-A lun=%d\n"
                      "dev group=GF name=%s serial=%d ldev=%d mu=h0\n",
                      own, ldev, lun, other, ldev, ldev - 399, v.name, own, ldev);
        s += line;
        if (v.pair) {
            std::snprintf(line, sizeof line, "pair pserial=64015 pldev=%d sserial=64016 sldev=%d mu=h0 %s\n",
                          ldev, ldev, v.pair);
            s += line;
        }
        ldev++;
    }
    // A group of synchronous S-VOLs, one of them suspended, that the check confirms.
    s += "ldev serial=64015 ldev=1 port=CL2-A lun=1\nldev serial=64016 ldev=1 port=CL2-A lun=1\n"
         "ldev serial=64015 ldev=2 port=CL2-A lun=2\nldev serial=64016 ldev=2 port=CL2-A lun=2\n"
         "pair pserial=64015 pldev=1 sserial=64016 sldev=1 mu=h0 status=pair fence=data\n"
         "pair pserial=64015 pldev=2 sserial=64016 sldev=2 mu=h0 status=psue fence=data\n"
         "group name=GC\n"
         "dev group=GC name=a serial=64016 ldev=1 mu=h0\n"
         "dev group=GC name=b serial=64016 ldev=2 mu=h0\n";
    manager(s);
    ASSERT_FALSE(HasFatalFailure());
    result r = run("duofresh", {"-g", "GC"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "duofresh : Currency check done.\n");
    EXPECT_EQ(r.err, "");

    r = run("duofresh", {"-g", "GF"});
    EXPECT_EQ(r.status, 256 - 31);
    const std::string listing =
        "Group    Pair vol       Port  targ# lun# LDEV#...P/S   Status Fence  To be...\n"
        "GF       pair_never     CL3-C1   -1    1   401...S-VOL PAIR   NEVER  Analyzed  \n"
        "GF       pair_async     CL3-C1   -1    2   402...S-VOL PAIR   ASYNC  Analyzed  \n"
        "GF       copy           CL3-C1   -1    3   403...S-VOL COPY   DATA   Inconsistent\n"
        "GF       psue_never     CL3-C1   -1    5   405...S-VOL PSUE   NEVER  Suspected \n"
        "GF       psue_async     CL3-C1   -1    6   406...S-VOL PSUE   ASYNC  Suspected \n"
        "GF       pdub_status    CL3-C1   -1    7   407...S-VOL PDUB   STATUS Suspected \n"
        "GF       psus           CL3-C1   -1    8   408...S-VOL SSUS   DATA   Suspected \n"
        "GF       ssus           CL3-C1   -1    9   409...S-VOL SSUS   DATA   Suspected \n"
        "GF       jv_psue        CL3-C1   -1   10   410...S-VOL PSUE   ASYNC  Suspected \n"
        "GF       pvol           CL3-C    -1   11   411...P-VOL PAIR   DATA   confirmed \n"
        "GF       simplex        CL3-C1   -1   12   412...SMPL  ...    ...    confirmed \n";
    EXPECT_EQ(r.out, listing);
    EXPECT_EQ(r.err,
              std::string("duofresh : Volume currency error.\nduofresh: ") + ex_name(-31) + "\n" +
                  referral());
    // The listing also goes to the command log, as plain lines.
    EXPECT_TRUE(contains(log_text(), listing)) << log_text();
}

// ---------------------------------------------------------------------------------------
// duodrain: every outcome from the consistency-group table of the group's P-VOL.

struct draincase {
    const char *name;
    const char *table; // the qmarker record's attributes after serial and ctgid
    std::vector<std::string> args;
    int status;
    const char *row;
};

std::string drain_name(const ::testing::TestParamInfo<draincase> &i) { return i.param.name; }

class e2e_drain : public e2e_status, public ::testing::WithParamInterface<draincase> {};

const char *const DRAIN_HEAD = "UnitID  CTGID    Q-Marker  Status    Q-Num\n";
const char *const DRAIN_HEADQ = "UnitID  CTGID    Q-Marker  Status    Q-Num   QM-Cnt\n";

const draincase DRAINCASES[] = {
    {"nowait", "inc=1 qm=0x100 pseq=0x105", {"-nowait"}, 0, "     0      3  0100000105  NOWAIT        0\n"},
    {"nowait_fq_follows_the_outcome",
     "inc=1 qm=0x100 state=0",
     {"-m", "0100000105", "-nowait", "-fq"},
     0,
     "     0      3  0100000105  NOWAIT        0        -\n"},
    {"done", "inc=1 qm=0x100 pseq=0x105", {"-t", E2E_LONG_T_DRAIN}, 0, "     0      3  0100000105  DONE          0\n"},
    {"done_fq",
     "inc=1 qm=0x100 pseq=0x105",
     {"-t", E2E_LONG_T_DRAIN, "-fq"},
     0,
     "     0      3  0100000105  DONE          0        0\n"},
    {"given_marker_behind_counts_0",
     "inc=1 qm=0x100",
     {"-m", "0100000050", "-t", E2E_LONG_T_DRAIN, "-fq"},
     0,
     "     0      3  0100000050  DONE          0        0\n"},
    {"timeout_fq",
     "inc=1 qm=0x100 pseq=0x180 step=0",
     {"-t", "3", "-fq"},
     1,
     "     0      3  0100000180  TIMEOUT       0      128\n"},
    {"timeout_across_the_wrap",
     "inc=2 qm=0xfffffff0 step=0",
     {"-m", "0200000010", "-t", "2", "-fq"},
     1,
     "     0      3  0200000010  TIMEOUT       0       32\n"},
    {"broken",
     "inc=1 qm=0x100 pseq=0x200 breakafter=2",
     {"-t", E2E_LONG_T_DRAIN},
     2,
     "     0      3  0100000200  BROKEN        0\n"},
    {"changed",
     "inc=1 qm=0x100 pseq=0x200 incafter=2",
     {"-t", E2E_LONG_T_DRAIN, "-fq"},
     3,
     "     0      3  0100000200  CHANGED       0        -\n"},
};

TEST_P(e2e_drain, prints_one_row_and_exits_with_the_outcome)
{
    const draincase &c = GetParam();
    manager(
        std::string("array serial=64015 type=0x21 mver=1 hver=9\n"
                    "array serial=64016 type=0x21 mver=1 hver=9\n"
                    "instance units=64015,64016\n"
                    "ldev serial=64015 ldev=7 port=CL1-A lun=1\nldev serial=64016 ldev=7 port=CL1-A lun=1\n"
                    "pair pserial=64015 pldev=7 sserial=64016 sldev=7 mu=h0 fence=async ctgid=3\n"
                    "group name=GQ\ndev group=GQ name=q serial=64015 ldev=7 mu=h0\n"
                    "qmarker serial=64015 ctgid=3 ") +
        c.table + "\n");
    std::vector<std::string> args{"-g", "GQ"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    result r = run("duodrain", args);
    EXPECT_EQ(r.status, c.status) << log_text();
    bool fq = false;
    for (const auto &a : c.args) fq |= a == "-fq";
    EXPECT_EQ(r.out, std::string(fq ? DRAIN_HEADQ : DRAIN_HEAD) + c.row);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(cases, e2e_drain, ::testing::ValuesIn(DRAINCASES), drain_name);

// The manager's consistency Q-Marker engine keeps the group's two arrays consistent: a wait for
// a Q-Marker ahead of the table's (whose own Q-Marker never moves, step=0) ends once the engine
// has sent it to both arrays and committed it, which the table then shows.
TEST_F(e2e_status, drain_sees_the_q_marker_that_the_engine_sent_and_committed)
{
    manager("array serial=64015 type=0x21 mver=1 hver=9 level=0x10\n"
            "array serial=64016 type=0x21 mver=1 hver=9 level=0x10\n"
            "array serial=64020 type=0x21 mver=1 hver=9\n"
            "instance units=64015,64016\n"
            "ldev serial=64015 ldev=7 port=CL1-A lun=1\nldev serial=64016 ldev=7 port=CL1-A lun=1\n"
            "ldev serial=64020 ldev=7 port=CL1-A lun=1\nldev serial=64020 ldev=8 port=CL1-A lun=2\n"
            "pair pserial=64015 pldev=7 sserial=64020 sldev=7 mu=h0 fence=async ctgid=3\n"
            "pair pserial=64016 pldev=7 sserial=64020 sldev=8 mu=h0 fence=async ctgid=3\n"
            "ctqm serial=64015 ctg=3 pstat=1 latest=0x104 committed=0x104 rcv=0x104\n"
            "ctqm serial=64016 ctg=3 pstat=1 latest=0x104 committed=0x104 rcv=0x104 lag=1\n"
            "group name=GQ ctqmint=100\n"
            "dev group=GQ name=q1 serial=64015 ldev=7 mu=h0\n"
            "dev group=GQ name=q2 serial=64016 ldev=7 mu=h0\n"
            "qmarker serial=64015 ctgid=3 inc=1 qm=0x104 step=0\n");
    result r = run("duodrain", {"-g", "GQ", "-m", "0100000106", "-t", E2E_LONG_T_DRAIN});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(DRAIN_HEAD) + "     0      3  0100000106  DONE          0\n");
    EXPECT_EQ(r.err, "");
}

// A CTG of four asynchronous pairs (CTGID 3) across two array pairs, kept consistent by the
// local manager's Q-Marker engine: a1 to a3 from 64015 to 64025, a4 from 64016 to 64026. The
// local site holds the P-VOLs; the paired site (instance 1) the S-VOLs of the arrays in
// `remote` (only those that answer: a site cannot read an array that is down). No monitor
// polls, so that the status reads that bring an array's bound nearer are the test's own.
std::string ctg_world(const std::string &arrays, const std::string &remote, const std::string &pairs)
{
    std::string s = "array serial=64015 type=0x21 mver=1 hver=9 level=0x10\n"
                    "array serial=64016 type=0x21 mver=1 hver=9 level=0x10\n" +
        arrays + "instance units=64015,64016 poll=-1\n";
    if (!remote.empty()) s += "instance inst=1 units=" + remote + " poll=-1\ngroup name=APP inst=1\n";
    s += "group name=APP ctqmint=1000\n";
    for (int i = 1; i <= 4; ++i) {
        const int p = i < 4 ? 64015 : 64016, sv = p + 10;
        char line[512];
        std::snprintf(line, sizeof line,
                      "ldev serial=%d ldev=%d port=CL1-A lun=%d\nldev serial=%d ldev=%d port=CL1-A lun=%d\n"
                      "pair pserial=%d pldev=%d sserial=%d sldev=%d mu=h0 fence=async ctgid=3 %s\n"
                      "dev group=APP name=a%d serial=%d ldev=%d mu=h0\n",
                      p, 0x40 + i, i, sv, 0x40 + i, i, p, 0x40 + i, sv, 0x40 + i, i == 1 ? pairs.c_str() : "", i,
                      p, 0x40 + i);
        s += line;
        if (remote.find(std::to_string(sv)) != std::string::npos) {
            std::snprintf(line, sizeof line, "dev group=APP inst=1 name=a%d serial=%d ldev=%d mu=h0\n", i, sv,
                          0x40 + i);
            s += line;
        }
    }
    for (int a : {64015, 64016})
        s += "ctqm serial=" + std::to_string(a) + " ctg=3 pstat=1 latest=0x104 committed=0x104 rcv=0x104\n";
    return s + "qmarker serial=64015 ctgid=3 inc=1 qm=0x104 pseq=0x105\n";
}

class e2e_ctg : public e2e_status {
  protected:
    void start(const std::string &world)
    {
        // Each trace line at once, so that the engine's lines show as it runs.
        ::setenv("QARNM_TRCBUF", "1", 1);
        manager(world);
        ::unsetenv("QARNM_TRCBUF");
    }
    // duoprobe of one device at a site (-1 the local one, else the paired one).
    std::string probe(int site, const std::string &dev) const
    {
        std::vector<std::string> env = {"QARNMDSPSIDE=1"};
        if (site >= 0) env.push_back("QARNMINST=" + std::to_string(site));
        const e2e_result r = run("duoprobe", {"-g", "APP", "-d", dev}, env);
        return r.out + r.err;
    }
    // Probes the device until it reads the status, reading it at most tries times; true when
    // it did.
    bool probe_until(int site, const std::string &dev, const std::string &status, int tries) const
    {
        for (int i = 0; i < tries; ++i)
            if (contains(probe(site, dev), "[status = " + status)) return true;
        return false;
    }
    // Waits until the manager's engine has traced the line count times (bounded by tries
    // looks at the trace, each after a command's run).
    bool traced(const std::string &line, int count, int tries) const
    {
        for (int i = 0; i < tries; ++i) {
            if (e2e_trace_count(root, line) >= count) return true;
            run("duoprobe", {"-g", "NONE"});
        }
        return false;
    }
};

const char *const ENGINE_SENT = "[MON_CTQMEXE] : Sent 'Q-Marker = ";
const char *const ENGINE_COMMITTED = "[MON_CTQMEXE] : Committed 'Q-Marker = ";
const char *const ENGINE_SUSPEND =
    "[MON_CTQMEXE] : Invoked to suspend on 'APP' group because of CTG status = 0x05";

// The S-VOL array of a1 to a3 is lost: nothing reaches it, so the wait for the latest
// Q-Marker ends by its time-out and the engine sends but commits nothing; once 64015 has
// given its partner up (its volumes' status reads reach the bound) its pairs are PSUE, its
// CTQM status says so, and the engine orders 64016's member to suspend: every member PSUE at
// both sites that answer, while the lost array is left as it was.
TEST_F(e2e_ctg, an_s_vol_array_lost_stops_the_commits_and_suspends_the_whole_group)
{
    start(ctg_world("array serial=64025 type=0x21 mver=1 hver=9 dead=1\n"
                    "array serial=64026 type=0x21 mver=1 hver=9\n",
                    "64026", ""));
    ASSERT_FALSE(HasFatalFailure());
    result r = run("duodrain", {"-g", "APP", "-t", "30"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "TIMEOUT")) << r.out;
    ASSERT_TRUE(traced(ENGINE_SENT, 3, 2000)) << e2e_trace_text(root);
    EXPECT_EQ(e2e_trace_count(root, ENGINE_COMMITTED), 0) << e2e_trace_text(root);
    for (const char *dev : {"a1", "a2", "a3"}) EXPECT_TRUE(contains(probe(-1, dev), "[status = PAIR")) << dev;

    // a1 reaches the bound by its own reads; a2 and a3 go with it, a4 by the engine's order.
    EXPECT_TRUE(probe_until(-1, "a1", "PSUE", SIM_UNREACHED_READS + 2));
    EXPECT_TRUE(traced(ENGINE_SUSPEND, 1, 2000)) << e2e_trace_text(root);
    for (const char *dev : {"a1", "a2", "a3", "a4"})
        EXPECT_TRUE(probe_until(-1, dev, "PSUE", 2000)) << dev << ": " << probe(-1, dev);
    EXPECT_TRUE(contains(probe(1, "a4"), "Volstat is S-VOL.[status = PSUE")) << probe(1, "a4");
    EXPECT_EQ(e2e_trace_count(root, ENGINE_COMMITTED), 0) << e2e_trace_text(root);
    // A wait for a given Q-Marker of the suspended CTG answers BROKEN.
    r = run("duodrain", {"-g", "APP", "-m", "0100000110", "-t", "30"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "BROKEN")) << r.out;
}

// One pair of the group suspended by an error (a1 after two status reads) while the engine
// commits: 64015 suspends a1 to a3 and reports CTQM status 5, the engine orders 64016 to
// suspend a4, and every member ends PSUE at both sites.
TEST_F(e2e_ctg, an_error_suspension_of_one_pair_suspends_the_group_across_the_arrays)
{
    start(ctg_world("array serial=64025 type=0x21 mver=1 hver=9\narray serial=64026 type=0x21 mver=1 hver=9\n",
                    "64025,64026", "suspend=2"));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(traced(ENGINE_COMMITTED, 2, 2000)) << e2e_trace_text(root);
    EXPECT_EQ(e2e_trace_count(root, ENGINE_SUSPEND), 0);
    EXPECT_TRUE(probe_until(-1, "a1", "PSUE", 3));
    EXPECT_TRUE(traced(ENGINE_SUSPEND, 1, 2000)) << e2e_trace_text(root);
    for (const char *dev : {"a1", "a2", "a3", "a4"}) {
        EXPECT_TRUE(probe_until(-1, dev, "PSUE", 2000)) << dev << ": " << probe(-1, dev);
        EXPECT_TRUE(contains(probe(1, dev), "Volstat is S-VOL.[status = PSUE")) << dev << ": " << probe(1, dev);
    }
}

// The same suspension, then the resync of the whole group from the P-VOLs' site: once the
// last suspended pair of the CTG on each array copies again, the arrays' CTQM records hold the
// statuses they had before it (1), the engine learns the Q-Markers anew and commits again, and
// a wait for the latest Q-Marker ends DONE.
TEST_F(e2e_ctg, a_resynchronised_group_commits_q_markers_again)
{
    start(ctg_world("array serial=64025 type=0x21 mver=1 hver=9\narray serial=64026 type=0x21 mver=1 hver=9\n",
                    "64025,64026", "suspend=2"));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(probe_until(-1, "a1", "PSUE", 3));
    ASSERT_TRUE(traced(ENGINE_SUSPEND, 1, 2000)) << e2e_trace_text(root);
    for (const char *dev : {"a1", "a2", "a3", "a4"})
        ASSERT_TRUE(probe_until(-1, dev, "PSUE", 2000)) << dev << ": " << probe(-1, dev);
    const int committed = e2e_trace_count(root, ENGINE_COMMITTED);

    result r = run("duomend", {"-g", "APP"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << log_text();
    for (const char *dev : {"a1", "a2", "a3", "a4"})
        EXPECT_TRUE(probe_until(-1, dev, "PAIR", 2000)) << dev << ": " << probe(-1, dev);
    EXPECT_TRUE(traced(ENGINE_COMMITTED, committed + 2, 4000)) << e2e_trace_text(root);
    EXPECT_EQ(e2e_trace_count(root, ENGINE_SUSPEND), 1) << e2e_trace_text(root);
    r = run("duodrain", {"-g", "APP", "-t", E2E_LONG_T_DRAIN});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "DONE")) << r.out;
}

// LUN 0 of a port without a loop id is a LUN like any other: a device there, given by its
// serial and LDEV, answers as one at another LUN, in either copy mode.
TEST_F(e2e_status, a_device_at_lun_0_of_a_port_without_a_loop_id_answers)
{
    manager("array serial=64015 type=0x21 mver=1 hver=9\narray serial=64016 type=0x21 mver=1 hver=9\n"
            "instance units=64015,64016 poll=-1\n"
            "ldev serial=64015 ldev=7 port=CL1-A lun=0\nldev serial=64016 ldev=7 port=CL1-B lun=0\n"
            "ldev serial=64015 ldev=8 port=CL1-B lun=0\n"
            "pair pserial=64015 pldev=7 sserial=64016 sldev=7 mu=h0 fence=data\n"
            "pair pserial=64015 pldev=7 sserial=64015 sldev=8 mu=0\n"
            "group name=G1\ndev group=G1 name=d1 serial=64015 ldev=7 mu=h0\n"
            "group name=G2 kind=xalf\ndev group=G2 name=x1 serial=64015 ldev=7 mu=0\n");
    ASSERT_FALSE(HasFatalFailure());
    const struct {
        std::vector<std::string> args;
        const char *out;
    } rows[] = {{{"-g", "G1"}, "duoprobe : Volstat is P-VOL.[status = PAIR fence = DATA]\n"},
                {{"-g", "G2", "-IX"}, "duoprobe : Volstat is P-VOL.[status = PAIR"}};
    for (const auto &row : rows) {
        const result r = run("duoprobe", row.args);
        EXPECT_EQ(r.status, 2) << r.out << r.err << root.read_file("mgrsim.err");
        EXPECT_TRUE(contains(r.out, row.out)) << r.out << r.err;
    }
}

TEST_F(e2e_status, drain_of_a_pair_outside_any_consistency_group_fails)
{
    manager("array serial=64015 type=0x21 mver=1 hver=9\n"
            "instance units=64015\n"
            "ldev serial=64015 ldev=7 port=CL1-A lun=1\n"
            "group name=GQ\ndev group=GQ name=q serial=64015 ldev=7 mu=h0\n");
    result r = run("duodrain", {"-g", "GQ", "-t", "10"});
    EXPECT_EQ(r.status, 256 - 34);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              std::string("duodrain : execution error.\nduodrain: ") + ex_name(-34) + "\n" + referral());
}

// ---------------------------------------------------------------------------------------
// duowatch against the manager's own monitor: it polls one volume every 100 ticks and queues
// what its polls find, one event per volume; -allsnd reads every queued event and leaves
// them, a run without it takes the first.

const char *const WATCH_HEAD =
    "Group    Pair vol       Port  targ# lun#   LDEV#...Oldstat code -> Newstat code\n";

// Four volumes of group GW that change as the monitor's polls go round: w1 and then w3 (in
// resource group 5) from COPY to PAIR, a round later w4 stops answering, and after it w2 goes
// from PAIR to PSUE. The array takes group requests, so the manager asks for the
// resource-group checks, and the command, which has no login, sees only resource group 0.
std::string watch_scenario()
{
    std::string s = "array serial=64015 type=0x21 mver=1 hver=9 alpa=0xE8 grpreq=1\n"
                    "array serial=64016 type=0x21 mver=1 hver=9 alpa=0xE8\n"
                    "instance units=64015,64016 poll=100\n"
                    "group name=GW\n";
    const char *const pairs[] = {"status=copy copyreads=2", "status=pair suspend=3",
                                 "status=copy copyreads=2", "status=pair"};
    char line[512];
    for (int i = 0; i < 4; i++) {
        const int ldev = 16 + i;
        std::snprintf(line, sizeof line,
                      "ldev serial=64015 ldev=%d port=CL1-%c lun=%d%s\n"
                      "ldev serial=64016 ldev=%d port=CL2-A lun=%d\n"
                      "dev group=GW name=w%d serial=64015 ldev=%d mu=h0\n"
                      "pair pserial=64015 pldev=%d sserial=64016 sldev=%d mu=h0 %s\n",
                      ldev, i < 2 ? 'A' : 'B', 4 + i, i == 2 ? " rsgid=5" : "", ldev, 4 + i, i + 1, ldev,
                      ldev, ldev, pairs[i]);
        s += line;
    }
    return s + "fault op=SHOWPAIR serial=64015 ldev=19 rc=-19 after=3\n";
}

TEST_F(e2e_status, watch_reports_what_the_monitor_found_with_its_filters)
{
    {
        const e2e_cue_trace cue_trace;
        manager(watch_scenario());
    }
    ASSERT_FALSE(HasFatalFailure());
    const std::string w1 =
                          "GW       w1             CL1-A     0    4      16...COPY    0x01 -> PAIR    0x02\n",
                      w2 =
                          "GW       w2             CL1-A     0    5      17...PAIR    0x02 -> PSUE    0x06\n",
                      w4 = "GW       w4             CL1-B     0    7      19...PAIR    0x02 -> I/O error\n";
    // Every event once the polls have found them all (w3's is not shown), and left queued.
    result r{};
    for (int i = 0; i < 400 && r.status != 3; i++) r = run("duowatch", {"-nowait", "-allsnd"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, WATCH_HEAD + w1 + w4 + w2);
    EXPECT_EQ(r.err, "");

    // The status filter (an I/O error passes it).
    r = run("duowatch", {"-nowait", "-allsnd", "-s", "psue"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, WATCH_HEAD + w4 + w2);

    // One event taken per run, in the order found: w3's is taken but not shown.
    const struct {
        int status;
        std::string out, err;
    } taken[] = {{1, WATCH_HEAD + w1, ""},
                 {0, "", "No such specified status. \n"},
                 {1, WATCH_HEAD + w4, ""},
                 {1, WATCH_HEAD + w2, ""},
                 {0, "No event. \n", ""}};
    for (const auto &t : taken) {
        r = run("duowatch", {"-nowait"});
        EXPECT_EQ(r.status, t.status) << r.err;
        EXPECT_EQ(r.out, t.out);
        EXPECT_EQ(r.err, t.err);
    }

    // A waiting duowatch, once the monitor has taken its registration, fails when the
    // manager goes.
    {
        e2e_on_cue stopper(root, "[YMON][L_RDEVT]\n", [this] { stop_manager(); });
        r = run("duowatch", {"-allsnd"});
        EXPECT_TRUE(stopper.cued()) << "the manager never traced the registration";
    }
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, "duowatch[01] : execution error.\n")) << r.err;
}

} // namespace
