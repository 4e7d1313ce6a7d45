// sitegrab on groups of three pairs, each site its own manager over the array host, one
// world for each shape of group (no CTGID, status fence, asynchronous consistency group,
// SYNC-CTG, a consistency group across two array pairs with Q-marker commits): every takeover
// kind that the group's states allow, one group of the world after another, each step on
// the state the one before left. After each step every volume of the group is where the kind
// reported puts it, as the arrays hold it (mgrsim --showpair) and as both managers report it
// (duoprobe); a kind that the shape does not allow is nothing done, its volumes as they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/e2egroup.h"
#include "tests/support/e2esites.h"
#include "tests/support/freeport.h"

namespace {

const e2e_volwant P_PAIR{"P-VOL", "PAIR|COPY"}, S_PAIR{"S-VOL", "PAIR|COPY"};
const e2e_volwant P_PSUS{"P-VOL", "PSUS"}, S_SSUS{"S-VOL", "SSUS"}, S_SSWS{"S-VOL", "SSWS"};
const e2e_volwant P_PSUE{"P-VOL", "PSUE"}, S_PSUE{"S-VOL", "PSUE"}, SMPL{"SMPL", "SMPL"};

// The groups of every world: the P-VOLs at instance 1 and the S-VOLs at the unnumbered
// instance, unless a group's sites are swapped; statuses and levels give each its kinds.
enum grp { APP, APQ, APR, APS, APT, APU, APV };

struct grpdef {
    const char *name;
    int ldev;
    uint32_t parray, sarray;
    bool local_p; // the P-VOLs at the unnumbered instance
    const char *pair;
    bool at_both = true;
    const char *extra = "";
};

const grpdef GROUPS[] = {
    {"APP", 256, 64015, 64016, false, "status=pair"},            // hver 9: kinds 0, 1, 5
    {"APQ", 260, 64016, 64015, true, "status=psue"},             // hver 9, local P-VOL PSUE: kind 4
    // hver 9, the PSUE split refused: kind 3
    {"APR", 264, 64016, 64015, true, "status=psue", true, "fault op=SUSPPAIR serial=64016 ldev=264 rc=-35\n"},
    {"APS", 268, 64025, 64026, false, "status=pair", false},    // hver 2, paired site silent: kind 2
    {"APT", 272, 64025, 64026, false, "status=pair"},            // hver 2: kind 1 by delete and re-create
    {"APU", 276, 64015, 64016, false, "status=pair"},            // -d of one volume: kind 1
    // ctqm only: the array holds the commit lock, the PSUE split and the delete are refused
    {"APV", 280, 64016, 64015, true, "status=psue", true, "lock"},
};

struct step {
    grp g;
    int site; // the instance that runs sitegrab
    std::vector<std::string> args;
    int status;
    const char *out;
    e2e_volwant p, s; // then the volumes of the P-VOL arrays, of the S-VOL arrays
    const char *dev = nullptr; // -d: only this volume changes, the others keep p0, s0
    e2e_volwant p0{}, s0{};
};

std::string done(const char *kind) { return std::string("sitegrab : ") + kind + "-Takeover done.\n"; }

struct shapecase {
    const char *name;
    e2e_shape shape;
    std::vector<step> steps;
    bool lun0 = false; // each group's first P-VOL and second S-VOL at LUN 0 (e2e_group::lun0)
};

// The kinds of a shape. A PSUE candidate needs a fence of status or data: an asynchronous
// P-VOL in PSUE has nothing to do, so kinds 3 and 4 are not for an asynchronous group (the
// ctqm world's groups of P-VOL takeovers are SYNC-CTG with Q-marker commits).
std::vector<step> steps_of(e2e_shape sh)
{
    const bool async = sh == e2e_shape::async;
    std::vector<step> v = {
        // The P-VOL site of a group in PAIR: nothing to do.
        {APP, 1, {"-g", "APP"}, 0, "", P_PAIR, S_PAIR},
        // The S-VOL site: swap suspend and swap resync of the group.
        {APP, -1, {"-g", "APP"}, 1, "Swap", S_PAIR, P_PAIR},
        // The new S-VOL site, the S-VOLs to SSWS only.
        {APP, 1, {"-g", "APP", "-SS"}, 5, "SVOL_SSUS", S_SSWS, P_PSUS},
        // Already SSWS: nothing to do.
        {APP, 1, {"-g", "APP"}, 0, "", S_SSWS, P_PSUS},
    };
    if (async) {
        v.push_back({APQ, -1, {"-g", "APQ"}, 0, "", P_PSUE, S_PSUE});
        v.push_back({APR, -1, {"-g", "APR"}, 0, "", P_PSUE, S_PSUE});
    } else {
        v.push_back({APQ, -1, {"-g", "APQ"}, 4, "PVOL_PSUE", P_PSUS, S_SSUS});
        v.push_back({APQ, -1, {"-g", "APQ"}, 0, "", P_PSUS, S_SSUS});
        v.push_back({APR, -1, {"-g", "APR"}, 3, "PVOL_SMPL", SMPL, SMPL});
    }
    // S-VOL to simplex from the S-VOL side: the P-VOLs are left suspended.
    v.push_back({APS, -1, {"-g", "APS"}, 2, "SVOL_SMPL", P_PSUE, SMPL});
    v.push_back({APT, -1, {"-g", "APT"}, 1, "Swap", S_PAIR, P_PAIR});
    if (sh == e2e_shape::async || sh == e2e_shape::syncctg || sh == e2e_shape::ctqm)
        v.push_back({APU, -1, {"-g", "APU", "-d", "APUb"}, 1, "Swap", S_PAIR, P_PAIR, "APUb", P_PAIR, S_PAIR});
    if (sh == e2e_shape::ctqm)
        v.push_back({APV, -1, {"-g", "APV"}, 256 - 34, nullptr, P_PSUE, S_PSUE});
    return v;
}

const shapecase SHAPES[] = {
    {"sync", e2e_shape::sync, steps_of(e2e_shape::sync)},
    {"status", e2e_shape::status, steps_of(e2e_shape::status)},
    {"async", e2e_shape::async, steps_of(e2e_shape::async)},
    {"syncctg", e2e_shape::syncctg, steps_of(e2e_shape::syncctg)},
    {"ctqm", e2e_shape::ctqm, steps_of(e2e_shape::ctqm)},
    // The same kinds with a P-VOL and an S-VOL of every group at LUN 0 of a port without a
    // loop id: the executor reads them there as at any other LUN.
    {"sync_lun0", e2e_shape::sync, steps_of(e2e_shape::sync), true},
    {"status_lun0", e2e_shape::status, steps_of(e2e_shape::status), true},
    {"async_lun0", e2e_shape::async, steps_of(e2e_shape::async), true},
    {"syncctg_lun0", e2e_shape::syncctg, steps_of(e2e_shape::syncctg), true},
    {"ctqm_lun0", e2e_shape::ctqm, steps_of(e2e_shape::ctqm), true},
};

void PrintTo(const shapecase &c, std::ostream *os) { *os << c.name; }
std::string case_name(const ::testing::TestParamInfo<shapecase> &i) { return i.param.name; }

class e2e_grouptakeover : public e2e_fast_test, public ::testing::WithParamInterface<shapecase> {
  protected:
    e2e_grouptakeover() : e2e_fast_test(e2e_command_vars, E2E_TIMESCALE) {}

    // The world of the shape: the groups its steps use.
    e2e_world world(e2e_shape sh, bool lun0) const
    {
        e2e_world w = e2e_two_site_world();
        // A group whose paired site is silent means a time-out: the short one.
        for (auto &site : w.sites) site.second += E2E_MONTMO;
        for (const grpdef &d : GROUPS) {
            e2e_group g;
            g.name = d.name;
            g.shape = sh;
            g.ldev = d.ldev;
            g.parray = d.parray;
            g.sarray = d.sarray;
            g.pinst = d.local_p ? -1 : 1;
            g.sinst = d.local_p ? 1 : -1;
            g.pair = d.pair;
            g.at_both = d.at_both;
            g.silent_service = silent_;
            g.lun0 = lun0;
            // In the ctqm world the groups of P-VOL takeovers are SYNC-CTG (a PSUE candidate),
            // one of them with the commit lock held.
            const bool lock = std::string(d.extra) == "lock";
            if (lock && sh != e2e_shape::ctqm) continue;
            if (sh == e2e_shape::ctqm && d.local_p) g.pair += " fence=data";
            if (lock)
                g.ctqm_first = "lock=1";
            else
                g.extra = d.extra;
            w.groups.push_back(g);
        }
        return w;
    }

    // duoprobe at a site of the group (of one device with dev) reports the attribute want.
    void probe(int site, const std::string &group, const char *dev, const e2e_volwant &want)
    {
        std::vector<std::string> args{"-g", group};
        if (dev) args.insert(args.end(), {"-d", dev});
        std::vector<std::string> env{"QARNMDSPSIDE=1"};
        if (site == 1) env.push_back("QARNMINST=1");
        const e2e_result r = run("duoprobe", args, env);
        const std::string line = std::string("Volstat is ") + want.attr + ".";
        EXPECT_TRUE(contains(r.out, line)) << group << (dev ? std::string(" ") + dev : "") << " at site " << site
                                           << ": " << r.out << r.err;
        if (std::string(want.attr) != "SMPL") {
            bool one = false;
            for (size_t a = 0, b; a <= std::string(want.statuses).size(); a = b + 1) {
                b = std::string(want.statuses).find('|', a);
                if (b == std::string::npos) b = std::string(want.statuses).size();
                one |= contains(r.out, "status = " + std::string(want.statuses).substr(a, b - a));
            }
            EXPECT_TRUE(one) << group << " at site " << site << ": want " << want.statuses << ", " << r.out;
        }
    }

    uint16_t silent_ = free_fixed_port();
    e2e_sites sites_;
};

TEST_P(e2e_grouptakeover, every_kind_leaves_each_volume_of_the_group_in_its_state)
{
    const shapecase &c = GetParam();
    const e2e_world w = world(c.shape, c.lun0);
    std::vector<std::string> env = e2e_environ();
    env.push_back(scale_);
    sites_.start(root, e2e_world_text(sites_, w), env);
    ASSERT_FALSE(HasFatalFailure());
    for (const step &s : c.steps) {
        const e2e_group &g = *w.group(GROUPS[s.g].name);
        std::string what = std::string(g.name) + " " + e2e_shape_name(c.shape) + ":";
        for (const std::string &a : s.args) what += " " + a;
        SCOPED_TRACE(what + (s.site == 1 ? " at site 1" : " at the unnumbered site"));
        std::vector<std::string> args = s.args;
        args.insert(args.end(), {"-t", E2E_LONG_T});
        std::vector<std::string> senv;
        if (s.site == 1) senv.push_back("QARNMINST=1");
        const size_t logged = log_text().size();
        const e2e_result r = run("sitegrab", args, senv);
        EXPECT_EQ(r.status, s.status) << r.out << r.err << log_text().substr(logged);
        if (s.out) {
            EXPECT_EQ(r.out, *s.out ? done(s.out) : "") << r.err;
        } else {
            EXPECT_FALSE(contains(r.out, "Takeover done.")) << r.out;
        }
        if (!s.dev) {
            e2e_expect_group_arrays(root, w, g, s.p, s.s);
            if (g.at_both) probe(g.pinst, g.name, nullptr, s.p);
            probe(g.sinst, g.name, nullptr, s.s);
            continue;
        }
        for (int i = 0; i < g.pairs; ++i) {
            const bool it = g.dev(i) == s.dev;
            e2e_expect_pair_arrays(root, w, g, i, it ? s.p : s.p0, it ? s.s : s.s0);
            probe(g.pinst, g.name, g.dev(i).c_str(), it ? s.p : s.p0);
            probe(g.sinst, g.name, g.dev(i).c_str(), it ? s.s : s.s0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(shapes, e2e_grouptakeover, ::testing::ValuesIn(SHAPES), case_name);

// Mixed asynchronous consistency groups of three pairs, taken over at the S-VOLs' site. The
// array acts on its whole CTG, so the order of the group file changes nothing: MXF lists its
// odd member (the one pair in PAIR beside two PSUE) first, MXL last; both end in the swap
// takeover with every pair swapped. MXC's CTG holds a third pair still in its initial copy,
// outside the group file: the array refuses the group's swap suspend and nothing is taken
// over.
class e2e_mixed_takeover : public e2e_fast_test {
  protected:
    e2e_mixed_takeover() : e2e_fast_test(e2e_command_vars, E2E_TIMESCALE) {}

    static e2e_world world()
    {
        e2e_world w = e2e_two_site_world();
        const auto add = [&w](const char *name, int ldev, std::vector<std::string> each) {
            e2e_group g;
            g.name = name;
            g.shape = e2e_shape::async;
            g.ldev = ldev;
            g.pair_each = std::move(each);
            w.groups.push_back(g);
        };
        add("MXF", 300, {"status=pair", "status=psue", "status=psue"});
        add("MXL", 304, {"status=psue", "status=psue", "status=pair"});
        add("MXC", 308, {"status=pair", "status=pair"});
        e2e_group &c = w.groups.back();
        c.pairs = 2;
        c.extra = "ldev serial=64015 ldev=310 port=CL1-A lun=55\nldev serial=64016 ldev=310 port=CL2-B lun=55\n"
                  "pair pserial=64015 pldev=310 sserial=64016 sldev=310 mu=h0 fence=async status=copy "
                  "copyreads=1000000 ctgid=" +
                  std::to_string(c.ctg()) + "\n";
        return w;
    }
};

TEST_F(e2e_mixed_takeover, a_group_takeover_does_not_depend_on_the_order_of_the_group_file)
{
    const e2e_world w = world();
    manager(e2e_world_records(w));
    ASSERT_FALSE(HasFatalFailure());
    std::vector<int> statuses;
    for (const char *name : {"MXF", "MXL"}) {
        SCOPED_TRACE(name);
        const size_t logged = log_text().size();
        const e2e_result r = run("sitegrab", {"-g", name, "-t", E2E_LONG_T});
        statuses.push_back(r.status);
        EXPECT_EQ(r.status, 1) << r.out << r.err << log_text().substr(logged);
        EXPECT_EQ(r.out, done("Swap")) << r.err;
        e2e_expect_group_arrays(root, w, *w.group(name), e2e_volwant{"S-VOL", "PAIR|COPY"},
                                e2e_volwant{"P-VOL", "PAIR|COPY"});
    }
    EXPECT_EQ(statuses[0], statuses[1]);

    const e2e_result r = run("sitegrab", {"-g", "MXC", "-t", E2E_LONG_T});
    EXPECT_EQ(r.status, 256 - 35) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "sitegrab : duobreak(SVOL_SSUS) has been failed at error code(-35),but SVOL has a "
                                "Data Consistency.\n"))
        << r.err;
    EXPECT_FALSE(contains(r.out, "Takeover done.")) << r.out;
    e2e_expect_group_arrays(root, w, *w.group("MXC"), P_PAIR, S_PAIR);
    for (const uint32_t serial : {64015u, 64016u}) {
        const std::string line = e2e_showpair(root, w, serial == 64015 ? 1 : -1, serial, 310);
        EXPECT_TRUE(contains(line, serial == 64015 ? "P-VOL" : "S-VOL") && contains(line, "COPY")) << line;
    }
}

// The example of a consistency group across two arrays with Q-Marker commits runs as its
// comments say: each command line of its comments (after the array host and the managers,
// which the sites start) ends with the exit status the comment names.
TEST_F(e2e_mixed_takeover, the_example_of_a_ctg_across_two_arrays_takes_over_as_its_comments_say)
{
    const std::string text = e2e_slurp(std::string(DUO_SOURCE_DIR) + "/examples/ctg-two-arrays.scn");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(run_as_commented(text), 6);
}

} // namespace
