// A swap takeover with sitegrab at the secondary site, each site its own manager process
// over one array host, with the datagrams between the two managers going through a relay
// that loses, duplicates or delays them (tests/support/udprelay.h). The takeover's remote
// volume check is the one exchange between the managers (R_WTEVT and its answer); every
// case ends in a takeover that the arrays and duoprobe at both sites agree on, or in the
// failure code of a paired site that does not answer, never in a success that did not
// happen. The programs run their clocks 200 times fast: a time-out of the managers (3000
// ticks) costs 150 ms, long enough that a loaded machine seldom runs out of it by itself.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "lib/exitcode.h"
#include "mgr/rcmsrv.h"
#include "tests/support/e2e.h"
#include "tests/support/e2esites.h"
#include "tests/support/udprelay.h"

namespace {

// Longer than both tries of a manager (two time-outs).
constexpr int PAST_EVERY_TRY_MS = 800;

using relay_rule = udp_relay::rule;
using act = udp_relay::act;
constexpr int AB = udp_relay::LEG_AB; // from the local site (A) to the paired one (B)
constexpr int BA = udp_relay::LEG_BA;

// The local site, the unnumbered instance, holds the S-VOL 64016:256; the paired site,
// instance 1, the P-VOL 64015:256.
const char *const SCENARIO =
    "array serial=64016 type=0x21 mver=1 hver=9\n"
    "array serial=64015 type=0x21 mver=1 hver=9\n"
    "instance units=64016,64015\n"
    "instance inst=1 units=64015,64016\n"
    "ldev serial=64016 ldev=256 port=CL1-A lun=1\n"
    "ldev serial=64015 ldev=256 port=CL2-B lun=1\n"
    "group name=SWAPN\n"
    "dev group=SWAPN name=SWAPNa serial=64016 ldev=256 mu=h0\n"
    "group name=SWAPN inst=1\n"
    "dev group=SWAPN inst=1 name=SWAPNa serial=64015 ldev=256 mu=h0\n"
    "pair pserial=64015 pldev=256 sserial=64016 sldev=256 mu=h0 status=pair fence=data\n";

class e2e_lossy : public e2e_fast_test {
  protected:
    e2e_lossy()
        : e2e_fast_test(e2e_command_vars, "DUO_TIMESCALE=200"), relay_(sites_.service(-1), sites_.service(1))
    {
        sites_.reach_at(-1, relay_.face_a());
        sites_.reach_at(1, relay_.face_b());
    }

    void SetUp() override
    {
        std::vector<std::string> env = e2e_environ();
        env.push_back(scale_);
        sites_.start(root, sites_.addressed(SCENARIO), env);
    }

    // What duoprobe reports at a site ("" the local one, "1" the paired one) of its own
    // volume, or with -c of the other site's.
    e2e_result probe(const char *inst, bool paired)
    {
        std::vector<std::string> env{"QARNMDSPSIDE=1"};
        if (*inst) env.push_back(std::string("QARNMINST=") + inst);
        std::vector<std::string> args{"-g", "SWAPN"};
        if (paired) args.push_back("-c");
        return run("duoprobe", args, env);
    }

    // The arrays hold the pair swapped (or not), as a SHOWPAIR through each site's command
    // devices reads them, and duoprobe at both sites, of its own volume and of the other's,
    // says the same; the relay lets everything through by then.
    void expect_sites_agree(bool swapped)
    {
        relay_.clear();
        EXPECT_TRUE(udp_relay::wait_until([&] { return relay_.held() == 0; }, 5000));
        const char *local = swapped ? "P-VOL" : "S-VOL";
        const char *paired = swapped ? "S-VOL" : "P-VOL";
        const std::pair<const char *, const char *> arrays[] = {{"-1", local}, {"1", paired}};
        for (const auto &[inst, want] : arrays) {
            const e2e_result r =
                run("mgrsim", {"-s", root.path("scn.txt"), "-i", inst, "--showpair", "0", "256", "-m", "h0"});
            EXPECT_TRUE(contains(r.out, std::string("attribute ") + want))
                << "instance " << inst << ": " << r.out << r.err;
        }
        struct view {
            const char *inst;
            bool paired;
            const char *attr;
        };
        const view views[] = {
            {"", false, local}, {"", true, paired}, {"1", false, paired}, {"1", true, local}};
        for (const view &v : views) {
            const e2e_result r = probe(v.inst, v.paired);
            EXPECT_TRUE(contains(r.out, std::string("Volstat is ") + v.attr + ".[status = "))
                << "site '" << v.inst << "'" << (v.paired ? " -c" : "") << ": " << r.out << r.err
                << traffic();
        }
    }

    // What the relay carried, and the managers' logs, for a failure's message.
    std::string traffic() const
    {
        std::string t;
        for (int leg : {AB, BA})
            for (int32_t type = 0; type < CMR_NTYPES; type++)
                if (relay_.seen(leg, type))
                    t += "\nleg " + std::to_string(leg) + " type " + std::to_string(type) + ": seen " +
                        std::to_string(relay_.seen(leg, type)) + ", delivered " +
                        std::to_string(relay_.delivered(leg, type));
        return t + "\n" + root.read_file("mgrsim.err") + root.read_file("mgrsim1.err");
    }

    e2e_sites sites_;
    udp_relay relay_;
};

struct lossy_case {
    const char *name;
    std::vector<relay_rule> rules;
    // What the relay saw at least of the remote check: requests from the local site,
    // answers from the paired one.
    int requests, answers;
};

void PrintTo(const lossy_case &c, std::ostream *os) { *os << c.name; }

const lossy_case CASES[] = {
    {"nothing_lost", {}, 1, 1},
    // The manager sends the check once more after its time-out.
    {"request_lost_once", {{AB, R_WTEVT, 1, act::drop}}, 2, 1},
    {"answer_lost_once", {{BA, R_WTEVT_ACK, 1, act::drop}}, 2, 2},
    // The second copy is answered too; its answer is for no request any more.
    {"request_twice", {{AB, R_WTEVT, 1, act::twice}}, 1, 2},
    {"answer_twice", {{BA, R_WTEVT_ACK, 1, act::twice}}, 1, 1},
    // The first request arrives after the second try: its late answer is refused.
    {"request_overtaken_by_the_retry", {{AB, R_WTEVT, 1, act::hold, udp_relay::HOLD_TO_NEXT}}, 2, 2},
    {"answer_overtaken_by_the_retry", {{BA, R_WTEVT_ACK, 1, act::hold, udp_relay::HOLD_TO_NEXT}}, 2, 2},
    // Every request arrives after both tries ran out: the paired site counts as
    // unreachable, and the S-VOL is taken over by a swap suspend and resync on its own.
    {"requests_late_past_every_try", {{AB, R_WTEVT, 0, act::hold, PAST_EVERY_TRY_MS}}, 2, 2},
    // The paired site is unreachable: the same takeover.
    {"everything_lost", {{udp_relay::ANY, udp_relay::ANY, 0, act::drop}}, 2, 0},
};

class e2e_lossy_swap : public e2e_lossy, public ::testing::WithParamInterface<lossy_case> {};

TEST_P(e2e_lossy_swap, ends_in_a_takeover_both_sites_agree_on)
{
    ASSERT_FALSE(HasFatalFailure());
    const lossy_case &c = GetParam();
    for (const relay_rule &r : c.rules) relay_.add(r);
    const e2e_result g = run("sitegrab", {"-g", "SWAPN"});
    EXPECT_EQ(g.status, 1) << g.out << g.err;
    EXPECT_EQ(g.out, "sitegrab : Swap-Takeover done.\n") << g.err;
    EXPECT_TRUE(udp_relay::wait_until([&] { return relay_.held() == 0; }, 5000));
    // A loaded machine can make a manager time out and try once more on its own, so the
    // counts are floors.
    EXPECT_TRUE(udp_relay::wait_until([&] { return relay_.seen(BA, R_WTEVT_ACK) >= c.answers; }, 2000));
    EXPECT_GE(relay_.seen(AB, R_WTEVT), c.requests);
    expect_sites_agree(true);
}

INSTANTIATE_TEST_SUITE_P(cases, e2e_lossy_swap, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<lossy_case> &i) {
                             return std::string(i.param.name);
                         });

// A paired check whose answers all come too late fails with the code of an unreachable
// paired site, never with a status; the late answers change nothing.
TEST_F(e2e_lossy, a_paired_check_answered_too_late_fails)
{
    ASSERT_FALSE(HasFatalFailure());
    relay_.add({BA, R_WTEVT_ACK, 0, act::hold, PAST_EVERY_TRY_MS});
    const e2e_result p = probe("", true);
    EXPECT_EQ(p.status, 256 + EX_ENORMT) << p.out << p.err;
    EXPECT_FALSE(contains(p.out, "Volstat")) << p.out;
    EXPECT_GE(relay_.seen(AB, R_WTEVT), 2);
    expect_sites_agree(false);
}

} // namespace
