// sitegrab and siteyield run as a user runs them, each site its own manager over one array
// host: the exit status (the takeover kind), standard output, standard error, the command
// log, and the volume states afterwards as duoprobe reports them at every site that runs
// (with QARNMDSPSIDE, so that SSWS shows as itself). Every process runs its clock fast
// (DUO_TIMESCALE), so the pair-status waits cost milliseconds.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/exitcode.h"
#include "lib/names.h"
#include "lib/qarnmdc.h"
#include "lib/version.h"
#include "standin/arraysim/arraysim.h"
#include "tests/support/e2e.h"
#include "tests/support/e2esites.h"
#include "tests/support/temproot.h"
#include "tests/support/textcat.h"

namespace {

using result = e2e_result;

// The local site is the unnumbered manager instance; instance 1 is the paired site. Each
// group has one pair volume of its own LDEV number on an array pair of a given level:
// 64016/64015 (hver 9), 64026/64025 (hver 2), 64036/64035 (hver 0, mver 2: a manager reads
// level 0 as 8) and 64046/64045 (the remote array stops answering). `local_p` puts the
// P-VOL on the local side.
struct grpdef {
    const char *name;
    int local, remote, ldev;
    bool local_p;
    const char *pair;    // attributes of the pair record
    const char *extra;   // further records
    bool silent = false; // the paired site's manager does not answer (it is not running)
    const char *grpattrs = ""; // further attributes of the group at both sites
};

constexpr int DEAD_ARRAY = 64045;

// The paired manager runs unless it does not answer or its array is dead (it cannot read its
// configuration: a site failure).
bool paired_runs(const grpdef &g) { return !g.silent && g.remote != DEAD_ARRAY; }

const grpdef GROUPS[] = {
    {"SWAPN", 64016, 64015, 256, false, "status=pair fence=data", nullptr},
    {"SWAPO", 64026, 64025, 257, false, "status=pair fence=data", nullptr},
    {"SSUS", 64016, 64015, 258, false, "status=pair fence=data", nullptr},
    {"PSUE", 64016, 64015, 259, true, "status=psue fence=data", nullptr},
    {"PSMPL", 64036, 64035, 260, true, "status=psue fence=data", nullptr},
    {"NOOP", 64016, 64015, 261, true, "status=pair fence=data", nullptr},
    {"SSWS", 64016, 64015, 262, false, "status=ssws fence=data", nullptr},
    {"SSMPL", 64026, 64025, 263, false, "status=pair fence=data", nullptr, true},
    {"PSUEF", 64016, 64015, 264, true, "status=psue fence=data",
     "fault op=SUSPPAIR serial=64016 ldev=264 rc=-35\n"},
    {"RSYF", 64016, 64015, 265, false, "status=pair fence=data",
     "fault op=CREATEPAIR serial=64016 ldev=265 rc=-35\n"},
    // The array carries the swap resync out and its answer is lost.
    {"RSYL", 64016, 64015, 281, false, "status=pair fence=data",
     "fault op=CREATEPAIR serial=64016 ldev=281 lost=1\n"},
    {"SUSP", 64016, 64015, 266, false, "status=pair fence=data suspend=0 suspendin=ssws", nullptr},
    {"PDEAD", 64046, 64045, 270, true, "status=psue fence=data", nullptr},
    {"SDEAD", 64046, 64045, 277, false, "status=pair fence=data", nullptr},
    // A P-VOL paired with a volume of the dead array: PAIR until its array gives the partner
    // up after its path watch (that many status reads), PSUE after it.
    {"PGIVE", 64046, 64045, 282, true, "status=pair fence=data", nullptr},
    {"PNONE", 64016, 64015, 271, true, "status=psue fence=data", nullptr, true},
    {"MIX", 64016, 64015, 272, false, "status=pair fence=data",
     // a second volume of the group whose pair is suspended
     "ldev serial=64016 ldev=273 port=CL1-A lun=30\n"
     "ldev serial=64015 ldev=273 port=CL2-B lun=30\n"
     "dev group=MIX name=MIXb serial=64016 ldev=273 mu=h0\n"
     "dev group=MIX inst=1 name=MIXb serial=64015 ldev=273 mu=h0\n"
     "pair pserial=64015 pldev=273 sserial=64016 sldev=273 mu=h0 status=psus fence=data\n"},
    // The local volume is SMPL; the remote one is the P-VOL of a pair with a third volume.
    {"LSMPL", 64016, 64015, 274, false, nullptr,
     "ldev serial=64016 ldev=300 port=CL1-A lun=99\n"
     "pair pserial=64015 pldev=274 sserial=64016 sldev=300 mu=h0 status=pair fence=data\n"},
    {"BOTHS", 64016, 64015, 275, true, nullptr, nullptr},
    {"ASYN", 64016, 64015, 276, false, "status=pair fence=async ctgid=3", nullptr},
    // Groups that commit their CTG at one Q-marker: the array holds the commit lock of the
    // first one's CTG, not of the second's.
    {"PLOCK", 64016, 64015, 278, true, "status=psue fence=data ctgid=5",
     "ctqm serial=64016 ctg=5 pstat=1 latest=0x4d committed=0x4d rcv=0x4d lock=1\n", false, "ctqm=1"},
    {"PCTG", 64016, 64015, 279, true, "status=psue fence=data ctgid=6",
     "ctqm serial=64016 ctg=6 pstat=1 latest=0x4d committed=0x4d rcv=0x4d\n", false, "ctqm=1"},
};

const grpdef *group_of(const std::string &name)
{
    for (const grpdef &g : GROUPS)
        if (name == g.name) return &g;
    return nullptr;
}

// Where the group's volumes sit: at LUN ldev - 255 of their ports, or the P-VOL's or the
// S-VOL's at LUN 0 (of a port without a loop id, the address that also reads the port).
enum lun_place { LUN_OWN, LUN0_PVOL, LUN0_SVOL };

// The scenario of a sitegrab case: the two instances are two managers at the sites'
// addresses, with the one group g on its two arrays. After a site failure the local
// manager has its own array only: a unit that does not answer fails the unit query that
// starts every command. The managers' monitor time-out is montmo (the attribute with its
// leading blank), by default the patient one where the paired manager answers and the short
// one where it cannot (a case that means a time-out).
std::string scenario(const e2e_sites &sites, const grpdef &g, lun_place place = LUN_OWN,
                     std::string montmo = "")
{
    if (montmo.empty()) montmo = paired_runs(g) ? std::string(E2E_PATIENT_MONTMO) : E2E_MONTMO;
    std::string s = "array serial=64016 type=0x21 mver=1 hver=9\n"
                    "array serial=64015 type=0x21 mver=1 hver=9\n"
                    "array serial=64026 type=0x21 mver=1 hver=2\n"
                    "array serial=64025 type=0x21 mver=1 hver=2\n"
                    "array serial=64036 type=0x21 mver=2 hver=0\n"
                    "array serial=64035 type=0x21 mver=2 hver=0\n"
                    "array serial=64046 type=0x21 mver=1 hver=9\n"
                    "array serial=64045 type=0x21 mver=1 hver=9 dead=1\n";
    const std::string local = std::to_string(g.local), remote = std::to_string(g.remote);
    const std::string to_paired = sites.addr(1), to_local = sites.addr(-1);
    // No monitor polls: their status reads would move pairs on at whatever time a loaded
    // machine runs them.
    s += "instance units=" + local + (g.remote == DEAD_ARRAY ? "" : "," + remote) + " poll=-1 " + to_local + montmo +
        "\n";
    s += "instance inst=1 units=" + remote + "," + local + " poll=-1 " + to_paired + montmo + "\n";
    char line[1024];
    std::snprintf(line, sizeof line,
                  "ldev serial=%d ldev=%d port=CL1-A lun=%d\n"
                  "ldev serial=%d ldev=%d port=CL2-B lun=%d\n"
                  "group name=%s %s %s\n"
                  "dev group=%s name=%sa serial=%d ldev=%d mu=h0\n"
                  "group name=%s inst=1 %s %s\n"
                  "dev group=%s inst=1 name=%sa serial=%d ldev=%d mu=h0\n",
                  g.local, g.ldev, (place == LUN0_PVOL) == g.local_p && place != LUN_OWN ? 0 : g.ldev - 255,
                  g.remote, g.ldev, (place == LUN0_PVOL) != g.local_p && place != LUN_OWN ? 0 : g.ldev - 255,
                  g.name, to_paired.c_str(),
                  g.grpattrs, g.name, g.name, g.local, g.ldev, g.name, to_local.c_str(), g.grpattrs, g.name,
                  g.name, g.remote, g.ldev);
    s += line;
    if (g.pair) {
        std::snprintf(line, sizeof line, "pair pserial=%d pldev=%d sserial=%d sldev=%d mu=h0 %s\n",
                      g.local_p ? g.local : g.remote, g.ldev, g.local_p ? g.remote : g.local, g.ldev, g.pair);
        s += line;
    }
    if (g.extra) s += g.extra;
    return s;
}

class e2e_takeover : public e2e_fast_test {
  protected:
    // The managers of the sites of insts (-1 the unnumbered instance).
    explicit e2e_takeover(std::vector<int> insts = {-1, 1})
        : e2e_fast_test(e2e_command_vars, E2E_TIMESCALE), sites_(std::move(insts))
    {
    }

    // The array host and a manager for each site, on the scenario that sites_ addresses.
    void two_managers(const std::string &text, const std::vector<int> &running = {})
    {
        std::vector<std::string> env = e2e_environ();
        env.push_back(scale_);
        sites_.host(root, text);
        if (!HasFatalFailure()) sites_.managers(env, running);
    }

    // What the array host holds for the pair of LDEV ldev (MU h0), read by a SHOWPAIR
    // through unit unit of instance inst's configuration: it names want.
    void expect_array_holds(const char *inst, const char *unit, const char *ldev, const char *want)
    {
        const result r =
            run("mgrsim", {"-s", root.path("scn.txt"), "-i", inst, "--showpair", unit, ldev, "-m", "h0"});
        EXPECT_TRUE(contains(r.out, want))
            << "instance " << inst << ", unit " << unit << ": " << r.out << r.err;
    }

    e2e_sites sites_;
};

// A swap takeover at the secondary site, each site its own manager: duoprobe at either site,
// of its own volume and of the paired one, agrees on the P-VOL and S-VOL before; afterwards
// the arrays, which both managers reach on the array host, hold the new P-VOL and S-VOL
// (read there by a SHOWPAIR through each site's command devices).
TEST_F(e2e_takeover, swap_at_the_secondary_site_changes_the_arrays_both_sites_read)
{
    two_managers(scenario(sites_, *group_of("SWAPN")));
    ASSERT_FALSE(HasFatalFailure());
    struct probe {
        const char *inst; // QARNMINST of the site that probes, "" the unnumbered one
        bool paired;      // -c: the paired site's volume
        const char *before;
    };
    const probe probes[] = {
        {"", false, "Volstat is S-VOL.[status = PAIR"},
        {"", true, "Volstat is P-VOL.[status = PAIR"},
        {"1", false, "Volstat is P-VOL.[status = PAIR"},
        {"1", true, "Volstat is S-VOL.[status = PAIR"},
    };
    for (const probe &p : probes) {
        std::vector<std::string> env{"QARNMDSPSIDE=1"};
        if (*p.inst) env.push_back(std::string("QARNMINST=") + p.inst);
        std::vector<std::string> args{"-g", "SWAPN"};
        if (p.paired) args.push_back("-c");
        const result r = run("duoprobe", args, env);
        EXPECT_TRUE(contains(r.out, p.before))
            << "site '" << p.inst << "' " << p.paired << ": " << r.out << r.err;
    }
    const result g = run("sitegrab", {"-g", "SWAPN"});
    EXPECT_EQ(g.status, 1) << g.out << g.err;
    EXPECT_EQ(g.out, "sitegrab : Swap-Takeover done.\n");
    // Unit 0 of each site is its own array: 64016 at the local site, 64015 at the paired one.
    const std::pair<const char *, const char *> arrays[] = {{"-1", "attribute P-VOL"},
                                                            {"1", "attribute S-VOL"}};
    for (const auto &[inst, want] : arrays) expect_array_holds(inst, "0", "256", want);
}

// A manager that lives but answers nothing (stopped) holds no command for good: past the
// bound of its wait the command ends as it does when its manager goes away during that
// exchange, here the debug exchange that starts every command (-6).
TEST_F(e2e_takeover, a_stopped_manager_ends_the_command_as_one_that_has_gone)
{
    // The manager that is stopped leads a process group of its own: out of the reach of the
    // hang-up that the group of whatever started the tests may get while it is stopped.
    sites_.own_group(-1);
    two_managers(scenario(sites_, *group_of("SWAPN"), LUN_OWN, " montmo=3000")); // the default time-out
    ASSERT_FALSE(HasFatalFailure());
    const pid_t mgr = sites_.manager_pid(-1);
    ASSERT_GT(mgr, 0);
    const std::vector<std::vector<std::string>> commands = {
        {"sitegrab", "-g", "SWAPN"}, {"duoexpect", "-g", "SWAPN", "-s", "pair", "-t", "3"}};
    for (const auto &c : commands) {
        SCOPED_TRACE(c[0]);
        const size_t logged = log_text().size();
        ASSERT_EQ(::kill(mgr, SIGSTOP), 0);
        const result r = run(c[0].c_str(), {c.begin() + 1, c.end()});
        ::kill(mgr, SIGCONT);
        EXPECT_EQ(r.status, 256 - 6) << r.out << r.err << root.read_file("mgrsim.err");
        EXPECT_EQ(r.out, "");
        const std::string log = log_text().substr(logged);
        EXPECT_TRUE(contains(log, "ERROR:scmcrdpipe[QARNM is dead]\n")) << log;
        EXPECT_TRUE(contains(log, "ERROR:cm_sndrcv[sndrcv resp fail]\n")) << log;
    }
    // The manager, running again, serves the next command.
    const result p = run("duoprobe", {"-g", "SWAPN"});
    EXPECT_EQ(p.status, 3) << p.out << p.err << root.read_file("mgrsim.err");
}

// The paired site has no command device of its own: its qarnm.conf names the local
// manager's IP command device for both its units, and the local manager's allow list names
// the paired site's client, so its configuration is read and its swap takeover runs through
// the local manager, and the arrays change.
TEST_F(e2e_takeover, a_site_without_command_devices_takes_over_through_the_other_managers)
{
    std::string text = scenario(sites_, *group_of("NOOP"));
    // The local manager's units are 64016 (0) and 64015 (1); the paired site's 64015, 64016.
    const std::string ipcmd = "IPCMD-127.0.0.1-" + std::to_string(sites_.service(-1));
    const std::string own = "instance inst=1 units=64015,64016 poll=-1 " + sites_.addr(1);
    ASSERT_NE(text.find(own), std::string::npos);
    text.replace(text.find(own), own.size(), own + " cmddev=" + ipcmd + "-1," + ipcmd + "-0");
    const std::string local = "instance units=64016,64015 poll=-1 " + sites_.addr(-1);
    ASSERT_NE(text.find(local), std::string::npos);
    text.replace(text.find(local), local.size(),
                 local + " allow=127.0.0.1:" + std::to_string(sites_.ipsc(1)));
    std::vector<std::string> env = e2e_environ();
    sites_.host(root, text);
    ASSERT_FALSE(HasFatalFailure());
    env.push_back(scale_);
    sites_.managers(env, {-1});
    ASSERT_FALSE(HasFatalFailure());
    // The paired site waits for each answer of the IP command device on its own clock: a
    // slower one, so that a loaded machine answers in time.
    env.back() = "DUO_TIMESCALE=20";
    sites_.managers(env, {1});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(contains(root.read_file("mgrsim1.err"), "MON:QARNM_CMD=" + ipcmd + "-1[SCSI]"))
        << root.read_file("mgrsim1.err");
    const result p = run("duoprobe", {"-g", "NOOP"}, {"QARNMDSPSIDE=1", "QARNMINST=1"});
    EXPECT_TRUE(contains(p.out, "Volstat is S-VOL.[status = PAIR")) << p.out << p.err;
    const result g = run("sitegrab", {"-g", "NOOP"}, {"QARNMINST=1"});
    EXPECT_EQ(g.status, 1) << g.out << g.err;
    EXPECT_EQ(g.out, "sitegrab : Swap-Takeover done.\n");
    const std::pair<const char *, const char *> arrays[] = {{"0", "attribute S-VOL"},
                                                            {"1", "attribute P-VOL"}};
    for (const auto &[unit, want] : arrays) expect_array_holds("-1", unit, "261", want);
}

// A group of a virtual storage machine: the local site names its devices by the machine's
// virtual serial 412345 and LDEV numbers (a QARNM_VCMD section makes the machine, hosted by
// 64016, a unit of its own), the paired site by 64015's own. Its three S-VOLs are LDEVs 0x120
// to 0x122 of 64016, which the machine knows as 0x20 to 0x22. duoprobe reads every volume
// through the machine, and sitegrab's swap takeover (swap suspend, then the swap resync that
// leaves the new pairs copying) changes the pairs on the arrays.
TEST_F(e2e_takeover, a_group_of_a_virtual_storage_machine_is_probed_and_taken_over)
{
    std::string s = "array serial=64016 type=0x21 mver=1 hver=9 level=30 grpreq=1\n"
                    "array serial=64015 type=0x21 mver=1 hver=9\n"
                    "rsgroup serial=64016 id=2 vserial=412345 maxldev=0x400\n"
                    "instance units=64016,64015 vcmd=64016,64015,412345 poll=-1 " +
        sites_.addr(-1) + "\ninstance inst=1 units=64015,64016 poll=-1 " + sites_.addr(1) +
        "\ngroup name=VSM " + sites_.addr(1) + "\ngroup name=VSM inst=1 " + sites_.addr(-1) + "\n";
    for (int i = 0; i < 3; ++i) {
        char line[512];
        std::snprintf(line, sizeof line,
                      "ldev serial=64016 ldev=%d port=CL1-A lun=%d vserial=412345 vldev=%d\n"
                      "ldev serial=64015 ldev=%d port=CL2-B lun=%d\n"
                      "pair pserial=64015 pldev=%d sserial=64016 sldev=%d mu=h0 status=pair fence=data\n"
                      "dev group=VSM name=v%d serial=412345 ldev=%d mu=h0\n"
                      "dev group=VSM inst=1 name=v%d serial=64015 ldev=%d mu=h0\n",
                      0x120 + i, 10 + i, 0x20 + i, 0x20 + i, 10 + i, 0x20 + i, 0x120 + i, i, 0x20 + i, i,
                      0x20 + i);
        s += line;
    }
    // LDEV 0x20 of 64016 itself is no volume of the machine: a request that reached it
    // through its number would change the wrong pair.
    s += "ldev serial=64016 ldev=0x20 port=CL1-A lun=20\n";
    two_managers(s);
    ASSERT_FALSE(HasFatalFailure()) << root.read_file("disksim.err") << root.read_file("mgrsim.err");
    for (int i = 0; i < 3; ++i) {
        const std::string dev = "v" + std::to_string(i);
        const result p = run("duoprobe", {"-g", "VSM", "-d", dev.c_str()}, {"QARNMDSPSIDE=1"});
        EXPECT_TRUE(contains(p.out, "Volstat is S-VOL.[status = PAIR")) << dev << ": " << p.out << p.err;
    }
    const result g = run("sitegrab", {"-g", "VSM"});
    EXPECT_EQ(g.status, 1) << g.out << g.err << log_text();
    EXPECT_EQ(g.out, "sitegrab : Swap-Takeover done.\n");
    for (int i = 0; i < 3; ++i) {
        const std::string dev = "v" + std::to_string(i);
        const result p = run("duoprobe", {"-g", "VSM", "-d", dev.c_str()}, {"QARNMDSPSIDE=1"});
        EXPECT_TRUE(contains(p.out, "Volstat is P-VOL.[status = COPY")) << dev << ": " << p.out << p.err;
        // The arrays, each at unit 0 of its own site's manager: 64016's LDEV of the machine's
        // volume and 64015's.
        expect_array_holds("-1", "0", std::to_string(0x120 + i).c_str(), "attribute P-VOL");
        expect_array_holds("1", "0", std::to_string(0x20 + i).c_str(), "attribute S-VOL");
    }
    expect_array_holds("-1", "0", "32", "attribute SMPL");
}

// ---------------------------------------------------------------------------------------
// sitegrab: every takeover kind, the fallbacks and the failures, and the states they leave.

struct grabcase {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *out; // standard output, exactly
    const char *err = nullptr; // a text standard error holds (null: nothing but an exit report)
    const char *log = nullptr; // a text the command log holds, or null
    // What duoprobe reports afterwards of the local volume and of the remote one, at the
    // local site (the remote one with -c) and, where its manager runs, at the paired site
    // (the local one with -c), so that both sites agree; null: not checked.
    const char *local = nullptr;
    const char *remote = nullptr;
    int reads_first = 0; // duoprobe runs of the local volume before sitegrab
};

const grabcase GRABCASES[] = {
    {.name = "kind0_pvol_not_suspended",
     .args = {"-g", "NOOP"},
     .status = 0,
     .out = "",
     .local = "Volstat is P-VOL.[status = PAIR",
     .remote = "Volstat is S-VOL.[status = PAIR"},
    {.name = "kind0_pvol_local_mode",
     .args = {"-g", "NOOP", "-l"},
     .status = 0,
     .out = "",
     .local = "Volstat is P-VOL.[status = PAIR",
     .remote = "Volstat is S-VOL.[status = PAIR"},
    {.name = "kind0_svol_already_ssws",
     .args = {"-g", "SSWS"},
     .status = 0,
     .out = "",
     .local = "Volstat is S-VOL.[status = SSWS",
     .remote = "Volstat is P-VOL."},
    {.name = "kind0_smpl_remote_pvol",
     .args = {"-g", "LSMPL"},
     .status = 0,
     .out = "",
     .local = "Volstat is SMPL.",
     .remote = "Volstat is P-VOL.[status = PAIR"},
    {.name = "kind1_swap_suspend_and_resync",
     .args = {"-g", "SWAPN"},
     .status = 1,
     .out = "sitegrab : Swap-Takeover done.\n",
     .local = "Volstat is P-VOL.",
     .remote = "Volstat is S-VOL.[status = PAIR fence = DATA]"},
    {.name = "kind1_swap_with_S",
     .args = {"-g", "SWAPN", "-S"},
     .status = 1,
     .out = "sitegrab : Swap-Takeover done.\n",
     .local = "Volstat is P-VOL.",
     .remote = "Volstat is S-VOL."},
    {.name = "kind1_swap_by_recreate_on_old_array",
     .args = {"-g", "SWAPO"},
     .status = 1,
     .out = "sitegrab : Swap-Takeover done.\n",
     .local = "Volstat is P-VOL.",
     .remote = "Volstat is S-VOL."},
    {.name = "kind1_swap_async",
     .args = {"-g", "ASYN", "-t", E2E_LONG_T},
     .status = 1,
     .out = "sitegrab : Swap-Takeover done.\n",
     .local = "Volstat is P-VOL.",
     .remote = "Volstat is S-VOL."},
    {.name = "kind2_svol_smpl_remote_unreachable",
     .args = {"-g", "SSMPL"},
     .status = 2,
     .out = "sitegrab : SVOL_SMPL-Takeover done.\n",
     .local = "Volstat is SMPL."},
    // An array whose level byte is 0 is level 8 to its manager, so the PSUE takeover that
    // arrays of hver 0 (mver 1 to 3) lack is tried and done.
    {.name = "kind4_level_0_array_is_level_8",
     .args = {"-g", "PSMPL"},
     .status = 4,
     .out = "sitegrab : PVOL_PSUE-Takeover done.\n",
     .local = "Volstat is P-VOL.[status = PSUS",
     .remote = "Volstat is S-VOL.[status = SSUS"},
    {.name = "kind3_pvol_psue_fails_goes_smpl",
     .args = {"-g", "PSUEF"},
     .status = 3,
     .out = "sitegrab : PVOL_SMPL-Takeover done.\n",
     .log = "sitegrab : duobreak(PVOL_PSUE) execution error(rc = -35).Go to PVOL-SMPL-takeover.\n",
     .local = "Volstat is SMPL.",
     .remote = "Volstat is SMPL."},
    {.name = "kind4_pvol_psue",
     .args = {"-g", "PSUE"},
     .status = 4,
     .out = "sitegrab : PVOL_PSUE-Takeover done.\n",
     .local = "Volstat is P-VOL.[status = PSUS",
     .remote = "Volstat is S-VOL.[status = SSUS"},
    // The PSUE split commits the group's CTG at one Q-marker once the array allows it; while
    // the array holds the commit lock, the split and the delete that follows it are refused
    // and the volumes stay as they were.
    {.name = "kind4_pvol_psue_commits_its_ctg",
     .args = {"-g", "PCTG"},
     .status = 4,
     .out = "sitegrab : PVOL_PSUE-Takeover done.\n",
     .local = "Volstat is P-VOL.[status = PSUS",
     .remote = "Volstat is S-VOL.[status = SSUS"},
    {.name = "pvol_refused_while_the_array_holds_the_commit_lock",
     .args = {"-g", "PLOCK"},
     .status = 256 - 34,
     .out = "",
     .err = "sitegrab : duobreak(PVOL_SMPL) execution error(rc = -34).\n",
     .log = "sitegrab : duobreak(PVOL_PSUE) execution error(rc = -34).Go to PVOL-SMPL-takeover.\n",
     .local = "Volstat is P-VOL.[status = PSUE",
     .remote = "Volstat is S-VOL."},
    // The dead array changes nothing: the local P-VOL is left in PSUE, with no SSUS partner.
    {.name = "kind4_remote_array_dead",
     .args = {"-g", "PDEAD"},
     .status = 4,
     .out = "sitegrab : PVOL_PSUE-Takeover done.\n",
     .local = "Volstat is P-VOL.[status = PSUE"},
    // Before its array has given the dead partner up the P-VOL is PAIR, but its array has no
    // path to the partner any more and reports MINAP 0: a PSUE candidate, kind 4. Once its
    // status has been read to the bound it is PSUE: kind 4 as well.
    {.name = "kind4_pvol_paired_with_a_dead_array_not_yet_given_up",
     .args = {"-g", "PGIVE"},
     .status = 4,
     .out = "sitegrab : PVOL_PSUE-Takeover done.\n",
     .local = "Volstat is P-VOL.[status = PSUE"},
    {.name = "kind4_pvol_whose_array_gave_its_dead_partner_up",
     .args = {"-g", "PGIVE"},
     .status = 4,
     .out = "sitegrab : PVOL_PSUE-Takeover done.\n",
     .local = "Volstat is P-VOL.[status = PSUE",
     .reads_first = SIM_UNREACHED_READS},
    {.name = "kind4_remote_site_silent",
     .args = {"-g", "PNONE"},
     .status = 4,
     .out = "sitegrab : PVOL_PSUE-Takeover done.\n",
     .local = "Volstat is P-VOL.[status = PSUS"},
    {.name = "kind5_svol_ssus",
     .args = {"-g", "SSUS", "-SS"},
     .status = 5,
     .out = "sitegrab : SVOL_SSUS-Takeover done.\n",
     .local = "Volstat is S-VOL.[status = SSWS",
     .remote = "Volstat is P-VOL.[status = PSUS"},
    {.name = "kind5_swap_resync_fails",
     .args = {"-g", "RSYF"},
     .status = 5,
     .out = "sitegrab :\nAfter the recovery from failure(e.g. FC link down),you have to re-synchronize "
            "original PVOL based on SVOL using\n 'duomend -g RSYF -swaps -c 3' while APP has be "
            "running on this HOST for Fast Failback Performance.\n\n"
            "sitegrab : SVOL_SSUS-Takeover done.\n",
     .log = "sitegrab : duomend has been failed at error code(-35) on '-swaps' operation by reason of "
            "FC link down or etc.\n",
     .local = "Volstat is S-VOL.[status = SSWS",
     .remote = "Volstat is P-VOL.[status = PSUS"},
    // The answer of the swap resync is lost after the array did it: the volumes are read
    // again and the swap is reported, as the arrays hold it.
    {.name = "kind1_swap_resync_answer_lost",
     .args = {"-g", "RSYL"},
     .status = 1,
     .out = "sitegrab : Swap-Takeover done.\n",
     .log = "but the volume state shows it done.\n",
     .local = "Volstat is P-VOL.",
     .remote = "Volstat is S-VOL."},
    // After a site failure the swap resync cannot reach the old P-VOL: the S-VOL stays SSWS.
    {.name = "kind5_swap_resync_fails_after_site_failure",
     .args = {"-g", "SDEAD"},
     .status = 5,
     .out = "sitegrab :\nAfter the recovery from failure(e.g. FC link down),you have to re-synchronize "
            "original PVOL based on SVOL using\n 'duomend -g SDEAD -swaps -c 3' while APP has be "
            "running on this HOST for Fast Failback Performance.\n\n"
            "sitegrab : SVOL_SSUS-Takeover done.\n",
     .log = "on '-swaps' operation by reason of FC link down or etc.\n",
     .local = "Volstat is S-VOL.[status = SSWS"},
    {.name = "kind5_pair_suspends_mid_takeover",
     .args = {"-g", "SUSP"},
     .status = 5,
     .out = "sitegrab :\nAfter the recovery from failure(e.g. FC link down),you have to re-synchronize "
            "original PVOL based on SVOL using\n 'duomend -g SUSP -swaps -c 3' while APP has be "
            "running on this HOST for Fast Failback Performance.\n\n"
            "sitegrab : SVOL_SSUS-Takeover done.\n",
     .log = "on '-swaps' operation by reason of FC link down or etc.\n",
     .local = "Volstat is S-VOL.",
     .remote = "Volstat is P-VOL.[status = PSUE"},
    {.name = "group_fails_currency_check",
     .args = {"-g", "MIX"},
     .status = 256 - 31,
     .out = "",
     .err = "sitegrab : S-Vol was changed to 'SSUS' state,but you have to confirm S-VOL Currency by "
            "reference to the following log file.\n",
     .log = "Volume currency error.",
     .local = "Volstat is S-VOL.",
     .remote = "Volstat is P-VOL.[status = PSUS"},
    {.name = "smpl_both_sides",
     .args = {"-g", "BOTHS"},
     .status = 256 - 33,
     .out = "",
     .err = "sitegrab : Volstat is SMPL<->SMPL ...To be confirmed.\n",
     .local = "Volstat is SMPL.",
     .remote = "Volstat is SMPL."},
    {.name = "svol_takeover_of_pvol",
     .args = {"-g", "NOOP", "-S"},
     .status = 256 - 32,
     .out = "",
     .err = "sitegrab : Volstat is PVOL ...To be confirmed.\n",
     .local = "Volstat is P-VOL.[status = PAIR",
     .remote = "Volstat is S-VOL.[status = PAIR"},
    {.name = "async_without_timeout",
     .args = {"-g", "ASYN"},
     .status = 256 - 2,
     .out = "",
     .err = "sitegrab: requires '-t <timeout>' as argument\n",
     .local = "Volstat is S-VOL.[status = PAIR",
     .remote = "Volstat is P-VOL.[status = PAIR"},
    {.name = "unknown_group", .args = {"-g", "NOSUCH"}, .status = 256 - 17, .out = ""},
};

// Cases that leave their group as they found it go first on the managers of the case after
// them on the same group: one scenario for each of these runs.
const std::vector<std::pair<const char *, std::vector<std::string>>> SHARED_RUNS = {
    {"noop_group",
     {"kind0_pvol_not_suspended", "kind0_pvol_local_mode", "svol_takeover_of_pvol", "unknown_group"}},
    {"async_group", {"async_without_timeout", "kind1_swap_async"}},
};

struct grabrun {
    std::string name;
    std::vector<const grabcase *> cases;
    lun_place place = LUN_OWN;
};

// The cases of every kind that run again with the P-VOL alone at LUN 0 and with the S-VOL
// alone there: the executor's local and remote reads of the volume find it there as at any
// other LUN, so each ends as it does with its volumes at LUN ldev - 255.
const char *const LUN0_CASES[] = {
    "kind0_pvol_not_suspended",
    "kind0_svol_already_ssws",
    "kind1_swap_suspend_and_resync",
    "kind1_swap_with_S",
    "kind1_swap_by_recreate_on_old_array",
    "kind1_swap_async",
    "kind2_svol_smpl_remote_unreachable",
    "kind3_pvol_psue_fails_goes_smpl",
    "kind4_level_0_array_is_level_8",
    "kind4_pvol_psue",
    "kind4_pvol_psue_commits_its_ctg",
    "kind4_remote_array_dead",
    "kind4_pvol_paired_with_a_dead_array_not_yet_given_up",
    "kind4_remote_site_silent",
    "kind5_svol_ssus",
    "kind5_swap_resync_fails",
    "kind5_swap_resync_fails_after_site_failure",
};

void PrintTo(const grabrun &r, std::ostream *os) { *os << r.name; }

std::string run_name(const ::testing::TestParamInfo<grabrun> &i) { return i.param.name; }

// Every case once: in its shared run, else in a run of its own.
std::vector<grabrun> grab_runs()
{
    std::vector<grabrun> runs;
    auto shared = [](const std::string &name) {
        for (const auto &run : SHARED_RUNS)
            for (const std::string &m : run.second)
                if (m == name) return true;
        return false;
    };
    for (const auto &[name, members] : SHARED_RUNS) {
        grabrun r{name, {}};
        for (const std::string &m : members)
            for (const grabcase &c : GRABCASES)
                if (m == c.name) r.cases.push_back(&c);
        runs.push_back(r);
    }
    for (const grabcase &c : GRABCASES)
        if (!shared(c.name)) runs.push_back(grabrun{c.name, {&c}});
    for (const char *name : LUN0_CASES)
        for (const grabcase &c : GRABCASES)
            if (std::string(c.name) == name) {
                runs.push_back(grabrun{std::string(name) + "_lun0_pvol", {&c}, LUN0_PVOL});
                runs.push_back(grabrun{std::string(name) + "_lun0_svol", {&c}, LUN0_SVOL});
            }
    return runs;
}

class e2e_sitegrab : public e2e_takeover, public ::testing::WithParamInterface<grabrun> {
  protected:
    // duoprobe at a site (-1 the local one, 1 the paired one) of its own volume of the group,
    // or of the paired volume with -c, reports want.
    void probe(int site, const std::string &group, bool paired, const char *want)
    {
        std::vector<std::string> args{"-g", group};
        if (paired) args.push_back("-c");
        std::vector<std::string> env{"QARNMDSPSIDE=1"};
        if (site == 1) env.push_back("QARNMINST=1");
        const result p = run("duoprobe", args, env);
        EXPECT_TRUE(contains(p.out, want))
            << "at site " << site << (paired ? " -c: " : ": ") << p.out << p.err;
    }
};

TEST_P(e2e_sitegrab, reports_the_kind_it_did)
{
    const grpdef *g = group_of(GetParam().cases.front()->args[1]);
    if (!g) g = group_of("NOOP");
    const bool paired = paired_runs(*g);
    two_managers(scenario(sites_, *g, GetParam().place), paired ? std::vector<int>{} : std::vector<int>{-1});
    ASSERT_FALSE(HasFatalFailure());
    for (const grabcase *cp : GetParam().cases) {
        const grabcase &c = *cp;
        SCOPED_TRACE(c.name);
        for (int i = 0; i < c.reads_first; ++i) run("duoprobe", {"-g", c.args[1]});
        const size_t logged = log_text().size();
        const result r = run("sitegrab", c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        if (c.err) {
            EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        }
        if (c.status == 0 || c.status > 5) {
            // no kind: a failure is reported as an error, never as a takeover
            EXPECT_FALSE(contains(r.out, "Takeover done.")) << r.out;
        }
        if (c.log) {
            const std::string log = log_text().substr(logged);
            EXPECT_TRUE(contains(log, c.log)) << log;
        }
        const std::string group = c.args[1];
        if (c.local) probe(-1, group, false, c.local);
        if (c.remote && paired) {
            probe(-1, group, true, c.remote);
            probe(1, group, false, c.remote);
        }
        if (c.local && paired) probe(1, group, true, c.local);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, e2e_sitegrab, ::testing::ValuesIn(grab_runs()), run_name);

// ---------------------------------------------------------------------------------------
// siteyield over three sites, each its own manager over the array host: A (array 64015),
// B (64016) and C (64017). G1 is the synchronous pair A -> B under h0; the JV leg A -> C
// runs under h1 and the suspended leg B -> C under h2, each in a cascade group of the two
// remote sites named alike (G4, G3), so the cascaded requests find their partner group.
// Every group is defined at the two sites it joins, so addressed() points each at the
// other's manager.
//
// Sequence A runs at site A: G2 is the JV leg A -> C, and the rebuild moves it to B -> C
// under h2. Sequence B runs at site B: G2 is the leg B -> C under h2, and the rebuild
// deletes A -> C (h1) and re-creates B -> C. The site that runs siteyield is the unnumbered
// instance; the other two are instances 1 and 2 (C is always 2).
std::string yield_scenario(bool at_b, int vols = 1)
{
    std::string s = "array serial=64015 type=0x21 mver=1 hver=9\n"
                    "array serial=64016 type=0x21 mver=1 hver=9\n"
                    "array serial=64017 type=0x21 mver=1 hver=9\n"
                    "journal serial=64015 jnl=1 ldev=900\n"
                    "journal serial=64016 jnl=1 ldev=901\n"
                    "journal serial=64017 jnl=2 ldev=902\n"
                    "ldev serial=64015 ldev=900 port=CL1-A lun=90\n"
                    "ldev serial=64016 ldev=901 port=CL1-A lun=90\n"
                    "ldev serial=64017 ldev=902 port=CL1-A lun=90\n";
    // Volume i of each site: LDEV 256 + i on A, 512 + i on B, 768 + i on C.
    const auto n = [](int base, int i) { return std::to_string(base + i); };
    for (int i = 0; i < vols; i++) {
        const std::string a = n(256, i), b = n(512, i), c = n(768, i), lun = n(1, i);
        s += "ldev serial=64015 ldev=" + a + " port=CL1-A lun=" + lun + "\n";
        s += "ldev serial=64016 ldev=" + b + " port=CL2-A lun=" + lun + "\n";
        s += "ldev serial=64017 ldev=" + c + " port=CL3-A lun=" + lun + "\n";
        s +=
            "pair pserial=64015 pldev=" + a + " sserial=64016 sldev=" + b + " mu=h0 status=pair fence=data\n";
        s += "pair pserial=64015 pldev=" + a + " sserial=64017 sldev=" + c +
            " mu=h1 status=pair fence=async ctgid=5 jnl=1 sjnl=2\n";
        s += "pair pserial=64016 pldev=" + b + " sserial=64017 sldev=" + c +
            " mu=h2 status=psus fence=async ctgid=6 jnl=1 sjnl=2\n";
    }
    // A group of an instance ("" the unnumbered one) whose volume i is LDEV base + i of the
    // array under mu, named prefix and i + 1.
    const auto group = [&](const char *name, const char *inst, const char *prefix, const char *serial,
                           int base, const char *mu) {
        const std::string at = *inst ? std::string(" inst=") + inst : "";
        std::string g = std::string("group name=") + name + at + "\n";
        for (int i = 0; i < vols; i++)
            g += std::string("dev group=") + name + at + " name=" + prefix + n(1, i) + " serial=" + serial +
                " ldev=" + n(base, i) + " mu=" + mu + "\n";
        return g;
    };
    if (!at_b)
        return s +
            "instance units=64015,64016,64017\n"
            "instance inst=1 units=64016,64015,64017\n"
            "instance inst=2 units=64017,64015,64016\n"
            // the cascade groups first: a remote group read names the first group
            // that holds the volume
            + group("G3", "1", "c", "64016", 512, "h2") + group("G3", "2", "c", "64017", 768, "h2") +
            group("G1", "", "v", "64015", 256, "h0") + group("G1", "1", "v", "64016", 512, "h0") +
            group("G2", "", "w", "64015", 256, "h1") + group("G2", "2", "w", "64017", 768, "h1");
    return s +
        "instance units=64016,64015,64017\n"
        "instance inst=1 units=64015,64016,64017\n"
        "instance inst=2 units=64017,64015,64016\n" +
        group("G4", "1", "c", "64015", 256, "h1") + group("G4", "2", "c", "64017", 768, "h1") +
        group("G1", "", "v", "64016", 512, "h0") + group("G1", "1", "v", "64015", 256, "h0") +
        group("G2", "", "w", "64016", 512, "h2") + group("G2", "2", "w", "64017", 768, "h2");
}

struct yieldcase {
    const char *name;
    bool at_b = false;
    const char *faults = nullptr; // further scenario records
    std::vector<std::string> args;
    int status;
    const char *out_tail; // the last line of standard output
    const char *log = nullptr; // a text of the command log, or null
    // The pairs afterwards, as duoprobe reports them: h0 and h1 of A's volume, h2 of B's.
    const char *h0;
    const char *h1;
    const char *h2;
    const char *err = nullptr; // a text of standard error, or null
    int silent = 0;            // a site whose manager is not running (-1, 1 or 2; 0: every site runs)
    int vols = 1;              // the pairs of each group, each read on its own when several
};

// Names a case in test listings.
void PrintTo(const yieldcase &c, std::ostream *os) { *os << c.name; }

std::string yield_name(const ::testing::TestParamInfo<yieldcase> &i) { return i.param.name; }

// The last resync of a rebuild copies on B's array for many status reads, so that every
// site reads its JV leg in COPY, whichever site reads first.
const char *const COPYING_ON_B = "paircopy reads=1000 serial=64016\n";

const char *const IN_A = "siteyield : 'duomend -g G1   -FQARN 2' is in progress.\n";

const yieldcase YIELDCASES[] = {
    {.name = "a_moves_the_jv_leg",
     .faults = COPYING_ON_B,
     .args = {"-g", "G1", "-gs", "G2"},
     .status = 0,
     .out_tail = "siteyield : siteyield done.\n",
     .h0 = "P-VOL.[status = PAIR",
     .h1 = "SMPL",
     .h2 = "P-VOL.[status = COPY fence = ASYNC CTGID = 5"},
    {.name = "b_moves_the_jv_leg",
     .at_b = true,
     .faults = COPYING_ON_B,
     .args = {"-g", "G1", "-gs", "G2"},
     .status = 0,
     .out_tail = "siteyield : siteyield done.\n",
     .h0 = "P-VOL.[status = PAIR",
     .h1 = "SMPL",
     .h2 = "P-VOL.[status = COPY fence = ASYNC CTGID = 5"},
    {.name = "a_step2_fails",
     .faults = "fault op=ERASEPAIR serial=64016 ldev=512 rc=-35\n",
     .args = {"-g", "G1", "-gs", "G2"},
     .status = 256 - 35,
     .out_tail = "siteyield : 'duobreak -g G1   -S -FQARN 2' is in progress.\n",
     .log = "STEP2 : 'duobreak -g G1   -S -FQARN 2' was failed.\n",
     .h0 = "P-VOL.[status = PAIR",
     .h1 = "P-VOL.[status = PAIR",
     .h2 = "P-VOL.[status = PSUS"},
    // The cascaded delete at B's array is carried out and its answer lost: it counts as done
    // once the cascaded pair is read again, and the rebuild goes on.
    {.name = "a_step2_answer_lost",
     .faults = "paircopy reads=1000 serial=64016\nfault op=ERASEPAIR serial=64016 ldev=512 lost=1 count=1\n",
     .args = {"-g", "G1", "-gs", "G2"},
     .status = 0,
     .out_tail = "siteyield : siteyield done.\n",
     .log = "but the volume state shows it done.\n",
     .h0 = "P-VOL.[status = PAIR",
     .h1 = "SMPL",
     .h2 = "P-VOL.[status = COPY fence = ASYNC CTGID = 5"},
    {.name = "a_step3_split_fails",
     .faults = "fault op=SUSPPAIR serial=64015 ldev=256 rc=-35\n",
     .args = {"-g", "G1", "-gs", "G2"},
     .status = 256 - 35,
     .out_tail = "siteyield : 'duobreak -g G1  ' is in progress.\n",
     .log = "STEP3 : 'duobreak -g G1  ' was failed.\n",
     .h0 = "P-VOL.[status = PAIR",
     .h1 = "P-VOL.[status = PAIR",
     .h2 = "SMPL"},
    {.name = "a_step3_delete_fails",
     .faults = "fault op=ERASEPAIR serial=64015 ldev=256 rc=-35\n",
     .args = {"-g", "G1", "-gs", "G2"},
     .status = 256 - 35,
     .out_tail = "siteyield : 'duobreak -g G2   -S' is in progress.\n",
     .log = "STEP3 : 'duobreak -g G2   -S' was failed.\n",
     .h0 = "P-VOL.[status = PSUS",
     .h1 = "P-VOL.[status = PAIR",
     .h2 = "SMPL"},
    {.name = "a_step4_create_fails",
     .faults = "fault op=CREATEPAIR serial=64016 ldev=512 rc=-35\n",
     .args = {"-g", "G1", "-gs", "G2"},
     .status = 256 - 35,
     .out_tail = "siteyield : 'duoform -g G1   -gs G2   -FQARN 2 -nocopy -f async -jp 1 -js 2' is in "
                 "progress.\n",
     .log = "STEP4 : 'duoform -g G1   -gs G2   -FQARN 2 -nocopy -f async -jp 1 -js 2' was failed.\n",
     .h0 = "P-VOL.[status = PSUS",
     .h1 = "SMPL",
     .h2 = "SMPL"},
    {.name = "a_step4_split_fails",
     .faults = "fault op=SUSPPAIR serial=64016 ldev=512 rc=-35\n",
     .args = {"-g", "G1", "-gs", "G2"},
     .status = 256 - 35,
     .out_tail = "siteyield : 'duobreak -g G1   -FQARN 2' is in progress.\n",
     .log = "STEP4 : 'duobreak -g G1   -FQARN 2' was failed.\n",
     .h0 = "P-VOL.[status = PSUS",
     .h1 = "SMPL",
     .h2 = "P-VOL.[status = PAIR fence = ASYNC"},
    {.name = "a_step5_resync_fails",
     .faults = "fault op=CREATEPAIR serial=64015 ldev=256 rc=-35\n",
     .args = {"-g", "G1", "-gs", "G2"},
     .status = 256 - 35,
     .out_tail = "siteyield : 'duomend -g G1  ' is in progress.\n",
     .log = "STEP5 : 'duomend -g G1  ' was failed.\n",
     .h0 = "P-VOL.[status = PSUS",
     .h1 = "SMPL",
     .h2 = "P-VOL.[status = PSUS"},
    {.name = "a_step6_wait_times_out",
     .faults = "paircopy reads=100000 serial=64015\n",
     .args = {"-g", "G1", "-gs", "G2", "-t", "1"},
     .status = 256 - 23,
     .out_tail = "siteyield : 'duomend -g G1  ' is in progress.\n",
     .h0 = "P-VOL.[status = COPY",
     .h1 = "SMPL",
     .h2 = "P-VOL.[status = PSUS"},
    {.name = "a_step7_resync_fails",
     // the create of step 4 passes, the resync of step 7 fails
     .faults = "fault op=CREATEPAIR serial=64016 ldev=512 rc=0 count=1\n"
               "fault op=CREATEPAIR serial=64016 ldev=512 rc=-35\n",
     .args = {"-g", "G1", "-gs", "G2"},
     .status = 256 - 35,
     .out_tail = IN_A,
     .log = "STEP7 : 'duomend -g G1   -FQARN 2' was failed.\n",
     .h0 = "P-VOL.[status = PAIR",
     .h1 = "SMPL",
     .h2 = "P-VOL.[status = PSUS"},
    // The array refuses the delete of step 2 (the fallback to the S-VOL-side deletes follows
    // only the executor's own refusals, which the in-process tests cover).
    {.name = "b_step2_delete_refused",
     .at_b = true,
     .faults = "fault op=ERASEPAIR serial=64016 ldev=512 rc=-35 count=1\n",
     .args = {"-g", "G1", "-gs", "G2"},
     .status = 256 - 35,
     .out_tail = "siteyield : 'duobreak -g G2   -S' is in progress.\n",
     .log = "STEP2 : 'duobreak -g G2   -S' was failed.\n",
     .h0 = "P-VOL.[status = PAIR fence = DATA",
     .h1 = "P-VOL.[status = PAIR fence = ASYNC",
     .h2 = "P-VOL.[status = PSUS"},
    {.name = "b_step4_create_fails",
     .at_b = true,
     .faults = "fault op=CREATEPAIR serial=64016 ldev=512 rc=-35\n",
     .args = {"-g", "G1", "-gs", "G2"},
     .status = 256 - 35,
     .out_tail = "siteyield : 'duoform -g G2   -vl -nocopy -f async -jp 1 -js 2' is in progress.\n",
     .log = "STEP4 : 'duoform -g G2   -vl -nocopy -f async -jp 1 -js 2' was failed.\n",
     .h0 = "P-VOL.[status = PSUS",
     .h1 = "SMPL",
     .h2 = "SMPL"},
    {.name = "group1_check_fails",
     .faults = "fault op=SHOWPAIR serial=64015 ldev=256 rc=-16\n",
     .args = {"-g", "G1", "-gs", "G2"},
     .status = 256 - 35, // the array refuses the status read: the exchange's -35
     .out_tail = "",
     .h0 = nullptr,
     .h1 = nullptr,
     .h2 = nullptr},
    {.name = "same_group_twice",
     .faults = "",
     .args = {"-g", "G1", "-gs", "G1"},
     .status = 256 - 3,
     .out_tail = "",
     .h0 = "P-VOL.[status = PAIR",
     .h1 = "P-VOL.[status = PAIR",
     .h2 = "P-VOL.[status = PSUS"},
    // The JV leg's remote site does not answer: the check of group 2 there fails with the
    // exchange's code, and nothing changes at the sites that run.
    {.name = "a_jv_site_silent",
     .faults = "",
     .args = {"-g", "G1", "-gs", "G2"},
     .status = 256 - 14,
     .out_tail = "",
     .log = "[EX_ENORMT]",
     .h0 = "P-VOL.[status = PAIR",
     .h1 = "P-VOL.[status = PAIR",
     .h2 = "P-VOL.[status = PSUS",
     .err = "siteyield : 'duoprobe -g G2   -FQARN 1' returned [-14].\n",
     .silent = 2},
    // Groups of three pairs: every pair of both levels moves.
    {.name = "a_moves_the_jv_leg_of_three_pairs",
     .faults = COPYING_ON_B,
     .args = {"-g", "G1", "-gs", "G2"},
     .status = 0,
     .out_tail = "siteyield : siteyield done.\n",
     .h0 = "P-VOL.[status = PAIR",
     .h1 = "SMPL",
     .h2 = "P-VOL.[status = COPY fence = ASYNC CTGID = 5",
     .vols = 3},
    {.name = "b_moves_the_jv_leg_of_three_pairs",
     .at_b = true,
     .faults = COPYING_ON_B,
     .args = {"-g", "G1", "-gs", "G2"},
     .status = 0,
     .out_tail = "siteyield : siteyield done.\n",
     .h0 = "P-VOL.[status = PAIR",
     .h1 = "SMPL",
     .h2 = "P-VOL.[status = COPY fence = ASYNC CTGID = 5",
     .vols = 3},
};

class e2e_cascade_example : public e2e_fast_test {
  protected:
    e2e_cascade_example() : e2e_fast_test(e2e_command_vars, E2E_TIMESCALE) {}
};

// Where a volume of a siteyield case is read: at a site (-1, 1, 2), with duoprobe's
// arguments.
struct yieldprobe {
    int site;
    std::vector<std::string> args;
};

// The reads of each pair at every site that holds one of its volumes or the group that
// pairs with it: h0 and h1 of A's volume, h2 of B's. Each site reads what it can reach, its
// own volume or, with -c, its paired site's; they all must give the same state.
std::vector<yieldprobe> yield_probes(bool at_b, int which)
{
    using args = std::vector<std::string>;
    // Sites: sequence A runs at A (-1), B is 1; sequence B at B (-1), A is 1. C is 2.
    if (!at_b) {
        switch (which) {
        case 0: return {{-1, args{"-g", "G1"}}, {1, args{"-g", "G1", "-c"}}};
        case 1: return {{-1, args{"-g", "G2"}}, {2, args{"-g", "G2", "-c"}}};
        default:
            return {{-1, args{"-g", "G1", "-c", "-FQARN", "2"}},
                    {1, args{"-g", "G3"}},
                    {2, args{"-g", "G3", "-c"}}};
        }
    }
    switch (which) {
    case 0: return {{-1, args{"-g", "G1", "-c", "-FQARN", "0"}}, {1, args{"-g", "G1"}}};
    case 1:
        return {
            {-1, args{"-g", "G1", "-c", "-FQARN", "1"}}, {1, args{"-g", "G4"}}, {2, args{"-g", "G4", "-c"}}};
    default: return {{-1, args{"-g", "G2"}}, {2, args{"-g", "G2", "-c"}}};
    }
}

class e2e_yield_world : public e2e_takeover {
  protected:
    e2e_yield_world() : e2e_takeover({-1, 1, 2}) {}

    // Every site that reads a pair (yield_probes) reads each of its volumes as want[h] (h0,
    // h1, h2; null: not read); the silent site reads nothing.
    // h2_v1, when given, is what the first volume of h2 reads in place of want[2] (a leg half
    // made).
    void expect_yield(bool at_b, int vols, const std::array<const char *, 3> &want, int silent = 0,
                      const char *h2_v1 = nullptr)
    {
        for (int w = 0; w < 3; w++) {
            if (!want[w]) continue;
            for (const yieldprobe &p : yield_probes(at_b, w)) {
                if (p.site == silent) continue;
                std::vector<std::string> env;
                if (p.site >= 0) env.push_back("QARNMINST=" + std::to_string(p.site));
                // Each volume of a group of several: v1.. of G1, w1.. of G2, c1.. of G3 and G4.
                for (int v = 1; v <= vols; v++) {
                    std::vector<std::string> args = p.args;
                    const char prefix = args[1] == "G1" ? 'v' : args[1] == "G2" ? 'w' : 'c';
                    if (vols > 1) args.insert(args.begin() + 2, {"-d", prefix + std::to_string(v)});
                    const result q = run("duoprobe", args, env);
                    std::string shown;
                    for (const std::string &a : args) shown += " " + a;
                    // want[w] may name states a pair may be in: "a|b".
                    bool found = false;
                    std::istringstream states(w == 2 && v == 1 && h2_v1 ? h2_v1 : want[w]);
                    for (std::string st; std::getline(states, st, '|');)
                        found = found || contains(q.out, "Volstat is " + st);
                    EXPECT_TRUE(found) << "h" << w << " at site " << p.site << ":" << shown << ": " << q.out
                                       << q.err;
                }
            }
        }
    }
};

// The scenario with the monitor time-out montmo (the attribute with its leading blank) in
// each instance record.
std::string with_montmo(std::string text, const std::string &montmo)
{
    for (size_t at = 0; (at = text.find("instance ", at)) != std::string::npos; at += 9)
        if (at == 0 || text[at - 1] == '\n') text.insert(at + 8, montmo);
    return text;
}

// The scenario with every manager's transfers waiting for a held answer far longer than a
// case takes: each instance record gets E2E_PATIENT_MONTMO.
std::string patient(std::string text) { return with_montmo(std::move(text), E2E_PATIENT_MONTMO); }

class e2e_siteyield : public e2e_yield_world, public ::testing::WithParamInterface<yieldcase> {};

TEST_P(e2e_siteyield, leaves_the_state_of_its_last_step)
{
    const yieldcase &c = GetParam();
    std::vector<int> running;
    if (c.silent)
        for (int site : {-1, 1, 2})
            if (site != c.silent) running.push_back(site);
    // A silent site means a time-out: the short one.
    std::string text = yield_scenario(c.at_b, c.vols) + c.faults;
    if (c.silent) text = with_montmo(text, E2E_MONTMO);
    two_managers(sites_.addressed(text), running);
    ASSERT_FALSE(HasFatalFailure());
    const result r = run("siteyield", c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const size_t cut = r.out.size() > 1 ? r.out.rfind('\n', r.out.size() - 2) : std::string::npos;
    const std::string tail = cut == std::string::npos ? r.out : r.out.substr(cut + 1);
    EXPECT_EQ(tail, c.out_tail) << r.out;
    if (c.log) {
        EXPECT_TRUE(contains(log_text(), c.log)) << log_text();
    }
    if (c.err) {
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    }
    // No rollback: each pair stays as the last step that ran left it, at every site.
    expect_yield(c.at_b, c.vols, {c.h0, c.h1, c.h2}, c.silent);
}

INSTANTIATE_TEST_SUITE_P(cases, e2e_siteyield, ::testing::ValuesIn(YIELDCASES), yield_name);

// A rebuild cut short after its third step or later, on groups of three pairs: the array
// refuses the first request of the next step once, and the run ends there; or, after step 5,
// the array holds the answer of step 5's last resync and a signal ends the run. Either leaves
// the state of the steps before. siteyield run again finds group 1 suspended, or (after step
// 5) the JV leg gone from group 2, and gives -33 without changing anything. Then the recovery
// duoctl(1) gives: at the site that ran it, group 1 resynchronised and waited for PAIR; at the
// site of the new leg's P-VOL (B: G3 of sequence A, G2 of sequence B), the new leg created
// again with the JV leg's fence, CTGID and journals, copying in full, when any of its volumes
// is simplex, else resynchronised. A cut inside step 4 leaves the new leg half made (its first
// volume created, the others simplex): the create then makes the simplex volumes and only
// checks the first.
// Every pair is then as a rebuild that was not cut leaves it, and the pair of A and B outside
// every group is as it was.
struct yieldcut {
    const char *name;
    bool at_b;
    const char *fault; // the refusal that ends the run, or the held answer
    const char *h0, *h1, *h2;
    bool held = false; // a signal ends the run once the array holds an answer
    // The new leg half made: its first volume reads this, the others h2 (simplex).
    const char *h2_v1 = nullptr;
};

void PrintTo(const yieldcut &c, std::ostream *os) { *os << c.name; }

const char *const H0_PSUS = "P-VOL.[status = PSUS", *const GONE = "SMPL", *const H2_PSUS = "P-VOL.[status = PSUS";
const char *const H0_PAIR = "P-VOL.[status = PAIR";
// Group 1 resynchronised: copying, or in PAIR once its copy has been read.
const char *const H0_RESYNCED = "P-VOL.[status = COPY|P-VOL.[status = PAIR";
// The second CREATEPAIR of B's first volume: the resync of the new leg, after its create.
const char *const LEG_RESYNC_REFUSED = "fault op=CREATEPAIR serial=64016 ldev=512 rc=0 count=1\n"
                                       "fault op=CREATEPAIR serial=64016 ldev=512 rc=-35 count=1\n";
// The resync of group 1's last volume, from either sequence, on the P-VOLs' array.
const char *const LAST_RESYNC_HELD = "fault op=CREATEPAIR serial=64015 ldev=258 hold=1 count=1\n";

// Step 4's create of the new leg's second volume refused: its first volume was created without
// copying, in the JV leg's consistency group, and is in PAIR; the others are simplex.
const char *const SECOND_CREATE_REFUSED = "fault op=CREATEPAIR serial=64016 ldev=513 rc=-35 count=1\n";
const char *const H2_HALF =
    "P-VOL.[status = COPY fence = ASYNC CTGID = 5|P-VOL.[status = PAIR fence = ASYNC CTGID = 5";

const yieldcut YIELDCUTS[] = {
    // Step 4's create of the new leg refused: after step 3.
    {"a_after_step3", false, "fault op=CREATEPAIR serial=64016 ldev=512 rc=-35 count=1\n", H0_PSUS, GONE, GONE},
    // Inside step 4: the new leg half made.
    {"a_inside_step4", false, SECOND_CREATE_REFUSED, H0_PSUS, GONE, GONE, false, H2_HALF},
    {"b_inside_step4", true, SECOND_CREATE_REFUSED, H0_PSUS, GONE, GONE, false, H2_HALF},
    // Step 5's resync of group 1 refused: after step 4, the new leg split.
    {"a_after_step4", false, "fault op=CREATEPAIR serial=64015 ldev=256 rc=-35 count=1\n", H0_PSUS, GONE, H2_PSUS},
    // A signal once step 5's last resync is carried out: after step 5.
    {"a_after_step5", false, LAST_RESYNC_HELD, H0_RESYNCED, GONE, H2_PSUS, true},
    // Step 7's resync of the new leg refused: after step 6.
    {"a_after_step6", false, LEG_RESYNC_REFUSED, H0_PAIR, GONE, H2_PSUS},
    {"b_after_step3", true, "fault op=CREATEPAIR serial=64016 ldev=512 rc=-35 count=1\n", H0_PSUS, GONE, GONE},
    {"b_after_step4", true, "fault op=CREATEPAIR serial=64015 ldev=256 rc=-35 count=1\n", H0_PSUS, GONE, H2_PSUS},
    {"b_after_step5", true, LAST_RESYNC_HELD, H0_RESYNCED, GONE, H2_PSUS, true},
    {"b_after_step6", true, LEG_RESYNC_REFUSED, H0_PAIR, GONE, H2_PSUS},
};

// A pair of A and B under h0 that no group names.
const char *const OUTSIDE = "ldev serial=64015 ldev=300 port=CL1-A lun=30\n"
                            "ldev serial=64016 ldev=600 port=CL2-A lun=30\n"
                            "pair pserial=64015 pldev=300 sserial=64016 sldev=600 mu=h0 status=pair fence=data\n";

class e2e_yield_cut : public e2e_yield_world, public ::testing::WithParamInterface<yieldcut> {};

TEST_P(e2e_yield_cut, is_finished_by_the_recovery_of_the_page)
{
    const yieldcut &c = GetParam();
    two_managers(sites_.addressed(patient(yield_scenario(c.at_b, 3)) + COPYING_ON_B + OUTSIDE + c.fault));
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> args{"-g", "G1", "-gs", "G2"};
    std::atomic<pid_t> yield{0};
    result r;
    {
        e2e_on_cue signaller([this] { return text_count(e2e_slurp(root.path("disksim.err")), "holding an answer"); },
                             [&] {
                                 if (const pid_t pid = e2e_started(yield)) ::kill(pid, SIGINT);
                                 // Once the command has gone, the array answers.
                                 while (yield.load() > 0)
                                     std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                 root.write_file("disksim.release", "");
                             });
        r = run("siteyield", args, {}, &yield);
        EXPECT_EQ(signaller.cued(), c.held);
    }
    EXPECT_EQ(r.status, c.held ? 128 + SIGINT : 256 - 35) << r.out << r.err;
    expect_yield(c.at_b, 3, {c.h0, c.h1, c.h2}, 0, c.h2_v1);
    const result again = run("siteyield", args);
    EXPECT_EQ(again.status, 256 + EX_VOLCRE) << again.out << again.err;
    EXPECT_FALSE(contains(again.out, "is in progress.")) << again.out;
    expect_yield(c.at_b, 3, {c.h0, c.h1, c.h2}, 0, c.h2_v1);

    const result mend = run("duomend", {"-g", "G1"});
    EXPECT_EQ(mend.status, 0) << mend.out << mend.err;
    const result wait = run("duoexpect", {"-g", "G1", "-s", "pair", "-t", E2E_LONG_T});
    EXPECT_EQ(wait.status, 0) << wait.out << wait.err;
    const std::vector<std::string> leg_site = c.at_b ? std::vector<std::string>{} : std::vector<std::string>{"QARNMINST=1"};
    const char *const leg = c.at_b ? "G2" : "G3";
    // The new leg created when any of its volumes is simplex: the create makes those and checks
    // the volumes that the run made, which then copy on or are in PAIR.
    const result leg_run = c.h2 == GONE
        ? run("duoform", {"-g", leg, "-vl", "-f", "async", "5", "-jp", "1", "-js", "2"}, leg_site)
        : run("duomend", {"-g", leg}, leg_site);
    EXPECT_EQ(leg_run.status, 0) << leg_run.out << leg_run.err;
    expect_yield(c.at_b, 3, {"P-VOL.[status = PAIR", "SMPL", "P-VOL.[status = COPY fence = ASYNC CTGID = 5"},
                 0, c.h2_v1);
    // The outside pair, read through C's manager (units 64017, 64015, 64016).
    expect_array_holds("2", "1", "300", "attribute P-VOL");
    expect_array_holds("2", "1", "300", " PAIR,");
    expect_array_holds("2", "2", "600", "attribute S-VOL");
    expect_array_holds("2", "2", "600", " PAIR,");
}

INSTANTIATE_TEST_SUITE_P(cuts, e2e_yield_cut, ::testing::ValuesIn(YIELDCUTS),
                         [](const ::testing::TestParamInfo<yieldcut> &i) { return std::string(i.param.name); });

// The example of a cascade over three sites runs as its comments say: the probes before and
// after, and the siteyield that moves its JV leg, each with the exit status its comment names.
TEST_F(e2e_cascade_example, the_example_of_a_cascade_is_rebuilt_as_its_comments_say)
{
    const std::string text = e2e_slurp(std::string(DUO_SOURCE_DIR) + "/examples/cascade.scn");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(run_as_commented(text), 6);
}

} // namespace
