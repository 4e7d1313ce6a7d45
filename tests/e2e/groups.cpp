// Groups of three pairs, run as a user runs them, each site its own manager over one array
// host (the two sites of e2egroup.h: the P-VOLs at instance 1, the S-VOLs at the unnumbered
// instance, where the commands run unless a case says otherwise): the waits (duoexpect -g,
// duodrain -g), a wait ended by a signal, and a takeover cut short by one. Every process runs
// its clock fast (DUO_TIMESCALE), so the waits cost milliseconds.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/exitcode.h"
#include "tests/support/e2e.h"
#include "tests/support/e2egroup.h"
#include "tests/support/e2esites.h"
#include "tests/support/textcat.h"

namespace {

const e2e_volwant P_PAIR{"P-VOL", "PAIR"}, S_PAIR{"S-VOL", "PAIR"};
const e2e_volwant P_PSUS{"P-VOL", "PSUS"}, S_SSUS{"S-VOL", "SSUS"};
const e2e_volwant P_PSUE{"P-VOL", "PSUE"}, S_PSUE{"S-VOL", "PSUE"};

// A wait's polls read the volumes of the group in turn, each poll from the first that is not
// yet in a wanted status. GW's three pairs are split, as by another host, at different status
// reads, so each turns PSUS at a later poll than the one before. GE's first pair is PSUS, its
// second suspends (PSUE) at its third read, its third stays PAIR. GD's three pairs copy
// asynchronously in consistency group 7, whose table on the P-VOLs' array the Q-Marker wait
// reads. GP's three pairs stay in PAIR. GS's four pairs copy asynchronously in consistency
// group 8, its second pair suspending by an error at its first status read.
e2e_world wait_world()
{
    e2e_world w = e2e_two_site_world();
    const auto add = [&w](const char *name, e2e_shape shape, int ldev, std::string pair,
                          std::vector<std::string> each) {
        e2e_group g;
        g.name = name;
        g.shape = shape;
        g.ldev = ldev;
        g.pair = std::move(pair);
        g.pair_each = std::move(each);
        w.groups.push_back(g);
    };
    add("GW", e2e_shape::sync, 256, "status=pair",
        {"suspend=1 suspendto=psus", "suspend=2 suspendto=psus", "suspend=5 suspendto=psus"});
    add("GE", e2e_shape::sync, 260, "", {"status=psus", "status=pair suspend=2", "status=pair"});
    add("GD", e2e_shape::async, 264, "status=pair", {});
    w.groups.back().ctgid = 7;
    add("GP", e2e_shape::sync, 268, "status=pair", {});
    add("GS", e2e_shape::async, 272, "status=pair", {"", "suspend=0", "", ""});
    w.groups.back().ctgid = 8;
    w.groups.back().pairs = 4;
    w.extra = "qmarker serial=64015 ctgid=7 inc=1 qm=0x100 pseq=0x105\n"
              "qmarker serial=64015 ctgid=8 inc=1 qm=0x200 pseq=0x200\n";
    return w;
}

class e2e_group_waits : public e2e_fast_test {
  protected:
    e2e_group_waits() : e2e_fast_test(e2e_command_vars, E2E_TIMESCALE) {}

    // The array host and both managers, each writing its trace lines at once (a cue shows
    // when one has taken a wait).
    void start()
    {
        std::vector<std::string> env = e2e_environ();
        env.push_back(scale_);
        env.push_back("QARNM_TRCBUF=1");
        sites_.start(root, e2e_world_text(sites_, w_), env);
    }
    const e2e_group &group(const char *name) const { return *w_.group(name); }

    const e2e_world w_ = wait_world();
    e2e_sites sites_;
};

TEST_F(e2e_group_waits, a_wait_for_psus_ends_once_every_pair_of_the_group_is_psus)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    const e2e_result r = run("duoexpect", {"-g", "GW", "-s", "psus", "-t", E2E_LONG_T});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "duoexpect : Wait status done.\n");
    // The last pair turns at its sixth read: a wait that ended before would leave it PAIR,
    // which the two reads of its volumes here would not change.
    e2e_expect_group_arrays(root, w_, group("GW"), P_PSUS, S_SSUS);
}

TEST_F(e2e_group_waits, a_wait_on_a_group_ends_with_the_suspension_of_one_pair)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    const e2e_result r = run("duoexpect", {"-g", "GE", "-s", "psus", "-t", E2E_LONG_T});
    EXPECT_EQ(r.status, 256 - 22) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, "duoexpect : execution error.\n")) << r.err;
    EXPECT_TRUE(contains(r.err, ex_name(-22))) << r.err;
    e2e_expect_pair_arrays(root, w_, group("GE"), 1, P_PSUE, S_PSUE);
    e2e_expect_pair_arrays(root, w_, group("GE"), 2, P_PAIR, S_PAIR);
}

TEST_F(e2e_group_waits, a_q_marker_wait_drains_the_consistency_group_of_three_pairs)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    const e2e_result r = run("duodrain", {"-g", "GD", "-t", E2E_LONG_T_DRAIN}, {"QARNMINST=1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "UnitID  CTGID    Q-Marker  Status    Q-Num\n"
              "     0      7  0100000105  DONE          0\n");
    EXPECT_EQ(r.err, "");
}

// An asynchronous consistency group suspends as a whole: the error suspension of one pair of
// GS takes the other three to PSUE, and the Q-Marker wait, which drained the group before,
// now finds its CTG out of its normal state.
TEST_F(e2e_group_waits, an_error_suspension_of_one_pair_suspends_the_asynchronous_group)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    const e2e_result before = run("duodrain", {"-g", "GS", "-t", E2E_LONG_T_DRAIN}, {"QARNMINST=1"});
    EXPECT_EQ(before.status, 0) << before.out << before.err;
    EXPECT_TRUE(contains(before.out, "DONE")) << before.out;
    // The first status read of the second pair is the one its suspension counts.
    const e2e_result probe = run("duoprobe", {"-g", "GS", "-d", "GSb"});
    EXPECT_TRUE(contains(probe.out, "PSUE")) << probe.out << probe.err;
    e2e_expect_group_arrays(root, w_, group("GS"), P_PSUE, S_PSUE);
    const e2e_result after = run("duodrain", {"-g", "GS", "-t", E2E_LONG_T_DRAIN}, {"QARNMINST=1"});
    // The wait for the latest Q-Marker reads the CTG's state as not normal: the P-VOL's
    // sequence cannot be had.
    EXPECT_EQ(after.status, 256 - 34) << after.out << after.err;
    EXPECT_EQ(after.out, "");
    EXPECT_TRUE(contains(after.err, ex_name(-34))) << after.err;
}

// A signal ends a command that waits on a group by the signal itself, as a shell shows it
// (128 + n): INT and TERM after the handler has logged it and closed the link and the log,
// KILL at once. The group is as it was, and the manager serves the next command.
TEST_F(e2e_group_waits, a_signal_ends_a_wait_by_the_signal_itself)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    for (const int sig : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        const size_t logged = log_text().size();
        std::atomic<pid_t> waiting{0};
        e2e_result r;
        {
            // The wait is taken by the local manager, which forwards it to the P-VOLs' site:
            // the command waits for an answer that cannot come before its time-out.
            e2e_on_cue signaller(root, "[YMON][L_WTEVT][mode = ", [&] {
                if (const pid_t pid = e2e_started(waiting)) ::kill(pid, sig);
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
        // (The paired manager still polls the waits of the commands that have gone, through
        // its command devices, until their time-out: the group is read through the managers.)
        const e2e_result p = run("duoexpect", {"-g", "GP", "-nowait"});
        EXPECT_EQ(p.status, 3) << p.out << p.err;
    }
}

// ---------------------------------------------------------------------------------------
// A takeover cut short: sitegrab at the S-VOLs' site on a group of three pairs, ended by a
// signal while the array holds the answer of one of its pair operations (a `hold` fault: the
// array has carried the operation out). Each site's duoprobe -g then names the state, the
// arrays hold it, and sitegrab run again does what that state gives, never a false "done".
// One world for each shape; each case its own group. Without a CTGID the executor sends the
// swap suspend and the swap resync once per volume, so the cut falls after the first volume's;
// with one, once for the group, which the array carries out on every volume; with Q-marker
// commits across two arrays, once for each array's volumes of the group, so the cut falls
// after the first array's. Whatever the cut left, duomend -swaps at the S-VOLs' site then
// swaps every pair, as duoctl(1) gives it for a group left half taken over.

const e2e_volwant S_SSWS{"S-VOL", "SSWS"};
const e2e_volwant SWAPPED_P{"S-VOL", "PAIR|COPY"}, SWAPPED_S{"P-VOL", "PAIR|COPY"};

struct cutcase {
    const char *name;
    const char *op; // the operation whose answer the array holds: SUSPPAIR the swap suspend,
                    // CREATEPAIR the swap resync
    int sig;
    // What each pair is left in (the P-VOL side's array, the S-VOL side's), after the cut and
    // after sitegrab again, which ends with status and standard error err.
    std::vector<std::pair<e2e_volwant, e2e_volwant>> cut;
    int status;
    const char *err;
    std::vector<std::pair<e2e_volwant, e2e_volwant>> after;
    const char *probe_s, *probe_p; // duoprobe -g after the cut: the S-VOLs' site, the P-VOLs'
};

using volpair = std::pair<e2e_volwant, e2e_volwant>;
const volpair SUSPENDED{P_PSUS, S_SSWS}, PAIRED{P_PAIR, S_PAIR}, SWAPPED{SWAPPED_P, SWAPPED_S};

const char *const CURRENCY = "sitegrab : S-Vol was changed to 'SSUS' state,but you have to confirm S-VOL "
                             "Currency by reference to the following log file.\n";
const char *const UNMATCHED = "sitegrab : Volstat(Local) check error.\n";

std::vector<cutcase> cuts_of(e2e_shape sh)
{
    if (sh == e2e_shape::sync)
        return {
            // One S-VOL SSWS (duoprobe names both statuses of the group): its old P-VOL is no
            // longer in PAIR, the currency check finds it, and the rest are taken to SSWS, the
            // result the currency error.
            {"KI", "SUSPPAIR", SIGINT, {SUSPENDED, PAIRED, PAIRED}, 256 - 31, CURRENCY,
             {SUSPENDED, SUSPENDED, SUSPENDED}, "Volstat is S-VOL.[status = PAIR,SSWS",
             "Volstat is P-VOL.[status = PAIR,PSUS"},
            // One pair swapped, two SSWS: the group's volumes disagree in their attribute, which
            // fails each check of the group.
            {"KT", "CREATEPAIR", SIGTERM, {SWAPPED, SUSPENDED, SUSPENDED}, 256 - 20, UNMATCHED,
             {SWAPPED, SUSPENDED, SUSPENDED}, "EX_ENQVOL", "EX_ENQVOL"},
            {"KK", "SUSPPAIR", SIGKILL, {SUSPENDED, PAIRED, PAIRED}, 256 - 31, CURRENCY,
             {SUSPENDED, SUSPENDED, SUSPENDED}, "Volstat is S-VOL.[status = PAIR,SSWS",
             "Volstat is P-VOL.[status = PAIR,PSUS"},
        };
    if (sh == e2e_shape::ctqm)
        return {
            // The first array's two pairs SSWS, the other array's in PAIR: as without a CTGID,
            // the currency check finds the old P-VOLs suspended and the rest are taken to SSWS.
            {"KI", "SUSPPAIR", SIGINT, {SUSPENDED, SUSPENDED, PAIRED}, 256 - 31, CURRENCY,
             {SUSPENDED, SUSPENDED, SUSPENDED}, "Volstat is S-VOL.[status = PAIR,SSWS",
             "Volstat is P-VOL.[status = PAIR,PSUS"},
            // Both arrays swap-suspended, the first array's pairs swapped: the group disagrees.
            {"KT", "CREATEPAIR", SIGTERM, {SWAPPED, SWAPPED, SUSPENDED}, 256 - 20, UNMATCHED,
             {SWAPPED, SWAPPED, SUSPENDED}, "EX_ENQVOL", "EX_ENQVOL"},
            {"KK", "SUSPPAIR", SIGKILL, {SUSPENDED, SUSPENDED, PAIRED}, 256 - 31, CURRENCY,
             {SUSPENDED, SUSPENDED, SUSPENDED}, "Volstat is S-VOL.[status = PAIR,SSWS",
             "Volstat is P-VOL.[status = PAIR,PSUS"},
        };
    // The group swap-suspended: every S-VOL only SSWS, nothing to do; the group swapped: the
    // local volumes are the P-VOLs, nothing to do.
    return {
        {"KI", "SUSPPAIR", SIGINT, {SUSPENDED, SUSPENDED, SUSPENDED}, 0, "", {SUSPENDED, SUSPENDED, SUSPENDED},
         "Volstat is S-VOL.[status = SSWS", "Volstat is P-VOL.[status = PSUS"},
        {"KT", "CREATEPAIR", SIGTERM, {SWAPPED, SWAPPED, SWAPPED}, 0, "", {SWAPPED, SWAPPED, SWAPPED},
         "Volstat is P-VOL.", "Volstat is S-VOL."},
        {"KK", "SUSPPAIR", SIGKILL, {SUSPENDED, SUSPENDED, SUSPENDED}, 0, "", {SUSPENDED, SUSPENDED, SUSPENDED},
         "Volstat is S-VOL.[status = SSWS", "Volstat is P-VOL.[status = PSUS"},
    };
}

// The worlds and runs of a takeover cut short while the array holds an answer.
class e2e_cut_world : public e2e_fast_test, public ::testing::WithParamInterface<e2e_shape> {
  protected:
    e2e_cut_world() : e2e_fast_test(e2e_command_vars, E2E_TIMESCALE) {}

    // The two sites, whose managers' transfers wait for a held answer far longer than a case
    // takes.
    static e2e_world patient_world()
    {
        e2e_world w = e2e_two_site_world();
        for (auto &site : w.sites) site.second += E2E_PATIENT_MONTMO;
        return w;
    }
    void start(const e2e_world &w)
    {
        std::vector<std::string> env = e2e_environ();
        env.push_back(scale_);
        sites_.start(root, e2e_world_text(sites_, w), env);
    }
    // sitegrab of group, ended by signal sig once the array holds an answer; the array
    // answers once the command has gone.
    e2e_result grab_cut_short(const std::string &group, int sig)
    {
        std::atomic<pid_t> grab{0};
        e2e_on_cue signaller([this] { return holds(); },
                             [&] {
                                 if (const pid_t pid = e2e_started(grab)) ::kill(pid, sig);
                                 while (grab.load() > 0)
                                     std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                 root.write_file("disksim.release", "");
                             });
        const e2e_result r = run("sitegrab", {"-g", group, "-t", E2E_LONG_T}, {}, &grab);
        EXPECT_TRUE(signaller.cued()) << "the array never held an answer";
        return r;
    }
    // How often the array host has said that it holds an answer.
    int holds() const { return text_count(e2e_slurp(root.path("disksim.err")), "holding an answer"); }
    void expect_pairs(const e2e_world &w, const e2e_group &g, const std::vector<volpair> &want)
    {
        for (int i = 0; i < g.pairs; i++) e2e_expect_pair_arrays(root, w, g, i, want[i].first, want[i].second);
    }
    e2e_sites sites_;
};

class e2e_cut_takeover : public e2e_cut_world {
  protected:
    e2e_world world() const
    {
        e2e_world w = patient_world();
        int ldev = 256;
        for (const cutcase &c : cuts_of(GetParam())) {
            e2e_group g;
            g.name = c.name;
            g.shape = GetParam();
            g.ldev = ldev;
            g.pair = "status=pair";
            g.extra = std::string("fault op=") + c.op + " serial=64016 ldev=" + std::to_string(ldev) +
                      " hold=1 count=1\n";
            w.groups.push_back(g);
            ldev += 4;
        }
        return w;
    }
};

TEST_P(e2e_cut_takeover, a_signal_leaves_the_state_of_the_last_operation)
{
    const e2e_world w = world();
    start(w);
    ASSERT_FALSE(HasFatalFailure());
    for (const cutcase &c : cuts_of(GetParam())) {
        SCOPED_TRACE(c.name);
        const e2e_group &g = *w.group(c.name);
        const e2e_result r = grab_cut_short(c.name, c.sig);
        EXPECT_EQ(r.status, 128 + c.sig) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        expect_pairs(w, g, c.cut);
        const std::pair<const char *, const char *> probes[] = {{"", c.probe_s}, {"QARNMINST=1", c.probe_p}};
        for (const auto &[inst, want] : probes) {
            std::vector<std::string> penv{"QARNMDSPSIDE=1"};
            if (*inst) penv.push_back(inst);
            const e2e_result p = run("duoprobe", {"-g", c.name}, penv);
            EXPECT_TRUE(contains(p.out + p.err, want)) << inst << ": " << p.out << p.err;
        }
        const e2e_result again = run("sitegrab", {"-g", c.name, "-t", E2E_LONG_T});
        EXPECT_EQ(again.status, c.status) << again.out << again.err;
        EXPECT_EQ(again.out, "");
        EXPECT_TRUE(contains(again.err, c.err)) << again.err;
        expect_pairs(w, g, c.after);
        // The recovery the pages give: the swap resync of the local S-VOLs finishes the
        // takeover, and every pair is swapped, as both sites' managers report it.
        const e2e_result mend = run("duomend", {"-g", c.name, "-swaps"});
        EXPECT_EQ(mend.status, 0) << mend.out << mend.err;
        expect_pairs(w, g, std::vector<volpair>(size_t(g.pairs), SWAPPED));
        for (const auto &[inst, want] : {std::pair{"", "Volstat is P-VOL."}, std::pair{"QARNMINST=1", "Volstat is S-VOL."}}) {
            std::vector<std::string> penv;
            if (*inst) penv.push_back(inst);
            const e2e_result p = run("duoprobe", {"-g", c.name}, penv);
            EXPECT_TRUE(contains(p.out, want)) << inst << ": " << p.out << p.err;
        }
        // Run again, at either site, it has nothing to do (the P-VOLs here, the S-VOLs in COPY
        // or PAIR at the paired site): it ends 0 and prints nothing.
        for (const char *inst : {"", "QARNMINST=1"}) {
            std::vector<std::string> menv;
            if (*inst) menv.push_back(inst);
            const e2e_result m = run("duomend", {"-g", c.name, "-swaps"}, menv);
            EXPECT_EQ(m.status, 0) << inst;
            EXPECT_EQ(m.out + m.err, "") << inst;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(shapes, e2e_cut_takeover,
                         ::testing::Values(e2e_shape::sync, e2e_shape::async, e2e_shape::syncctg, e2e_shape::ctqm),
                         [](const ::testing::TestParamInfo<e2e_shape> &i) { return e2e_shape_name(i.param); });

} // namespace

namespace {

// ---------------------------------------------------------------------------------------
// A takeover at arrays below level 3 cut short between its deletes: sitegrab at the S-VOLs'
// site swaps KR's three pairs (arrays 64025/64026, and 64027/64028 for the last pair of a
// group across two array pairs) by deleting them and creating them again with this site's
// volumes as P-VOLs. Without a CTGID the executor deletes each pair by a request of its own,
// across two arrays with Q-marker commits by one request for each array's pairs; the array
// holds the answer of the second pair's delete, or of the first array's, and a signal ends the
// command. KR's first two pairs are then simplex at both sites and its third in PAIR: every
// check of the group fails, and sitegrab run again changes nothing. The recovery duoctl(1)
// gives: sitegrab of the third volume alone swaps it, and the pair-create tool creates the
// first two again, one by one, with this site's volumes as P-VOLs, copying in full, with the
// fence (and the CTGID) the pairs had and the volumes' own journals. KN, a group of the same
// arrays, is not touched.

const e2e_volwant SMPL{"SMPL", "SMPL"};

class e2e_cut_recreate : public e2e_cut_world {
  protected:
    e2e_world world() const
    {
        e2e_world w = patient_world();
        for (const auto &[name, ldev] : {std::pair{"KR", 256}, std::pair{"KN", 260}}) {
            e2e_group g;
            g.name = name;
            g.ldev = ldev;
            g.parray = 64025;
            g.sarray = 64026;
            g.pair = "status=pair";
            w.groups.push_back(g);
        }
        e2e_group &g = w.groups[0];
        g.shape = GetParam();
        const int held = g.shape == e2e_shape::ctqm ? g.ldev : g.ldev + 1;
        g.extra = "fault op=ERASEPAIR serial=64025 ldev=" + std::to_string(held) + " hold=1 count=1\n";
        return w;
    }
    // The pair-create tool's fence words for KR's pairs.
    std::vector<std::string> fence() const
    {
        const e2e_group &g = *w_.group("KR");
        if (g.shape != e2e_shape::ctqm) return {"-f", "data"};
        return {"-f", "async", std::to_string(g.ctg())};
    }
    // duoprobe of each volume of g at the S-VOLs' site (-1) and the P-VOLs' (1) names want[i].
    void expect_probes(const e2e_group &g, int inst, const std::vector<const char *> &want)
    {
        std::vector<std::string> env;
        if (inst >= 0) env.push_back("QARNMINST=" + std::to_string(inst));
        for (int i = 0; i < g.pairs; i++) {
            const e2e_result p = run("duoprobe", {"-g", g.name, "-d", g.dev(i)}, env);
            EXPECT_TRUE(contains(p.out, want[i])) << inst << " " << g.dev(i) << ": " << p.out << p.err;
        }
    }
    const e2e_world w_ = world();
};

TEST_P(e2e_cut_recreate, a_swap_by_delete_and_create_cut_between_its_deletes_is_recovered)
{
    start(w_);
    ASSERT_FALSE(HasFatalFailure());
    const e2e_group &g = *w_.group("KR"), &n = *w_.group("KN");
    const volpair GONE{SMPL, SMPL};
    const e2e_result r = grab_cut_short("KR", SIGINT);
    EXPECT_EQ(r.status, 128 + SIGINT) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    const std::vector<volpair> cut{GONE, GONE, PAIRED};
    expect_pairs(w_, g, cut);
    expect_probes(g, -1, {"Volstat is SMPL.", "Volstat is SMPL.", "Volstat is S-VOL."});
    expect_probes(g, 1, {"Volstat is SMPL.", "Volstat is SMPL.", "Volstat is P-VOL."});

    const e2e_result again = run("sitegrab", {"-g", "KR", "-t", E2E_LONG_T});
    EXPECT_EQ(again.status, 256 + EX_ENQVOL) << again.out << again.err;
    EXPECT_EQ(again.out, "");
    expect_pairs(w_, g, cut);

    const e2e_result third = run("sitegrab", {"-g", "KR", "-d", "KRc", "-t", E2E_LONG_T});
    EXPECT_EQ(third.status, 1) << third.out << third.err;
    expect_pairs(w_, g, {GONE, GONE, SWAPPED});
    // Each simplex volume on its own: a create of the whole group would also walk the pair
    // that runs.
    for (const char *dev : {"KRa", "KRb"}) {
        std::vector<std::string> form_args{"-g", "KR", "-d", dev, "-vl"};
        for (const std::string &a : fence()) form_args.push_back(a);
        const e2e_result form = run("duoform", form_args);
        EXPECT_EQ(form.status, 0) << dev << ": " << form.out << form.err;
    }
    expect_pairs(w_, g, {SWAPPED, SWAPPED, SWAPPED});
    expect_probes(g, -1, {"Volstat is P-VOL.", "Volstat is P-VOL.", "Volstat is P-VOL."});
    expect_probes(g, 1, {"Volstat is S-VOL.", "Volstat is S-VOL.", "Volstat is S-VOL."});
    const e2e_result done = run("sitegrab", {"-g", "KR", "-t", E2E_LONG_T});
    EXPECT_EQ(done.status, 0) << done.out << done.err;
    EXPECT_EQ(done.out, "");
    expect_pairs(w_, n, {PAIRED, PAIRED, PAIRED});
}

INSTANTIATE_TEST_SUITE_P(shapes, e2e_cut_recreate, ::testing::Values(e2e_shape::sync, e2e_shape::ctqm),
                         [](const ::testing::TestParamInfo<e2e_shape> &i) { return e2e_shape_name(i.param); });

} // namespace
