// A swap takeover with sitegrab at the secondary site, each site its own manager process
// over one array host, with the datagrams between the two managers going through a relay
// that loses, duplicates or delays them (tests/support/udprelay.h). On arrays of the current
// level the one exchange between the managers is the takeover's remote volume check
// (R_WTEVT and its answer); on old arrays the paired manager also reads the group and
// deletes the pair by remote commands (R_RRDCFG, R_RCMD). Every case ends in a takeover that
// duoprobe at both sites agrees on, or in the failure code of a paired site that does not
// answer, never in a success that did not happen. The programs run their clocks 1000 times
// fast, as the other end-to-end tests do: a manager's time-out for the other manager's
// answer (3000 ticks, 30 ms of host time) is then its floor of host time, 250 ms, which a
// loaded machine does not run out of by itself.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "lib/exitcode.h"
#include "lib/wire/cmd.h"
#include "lib/wire/rcm.h"
#include "mgr/server/peerlink.h"
#include "tests/support/e2e.h"
#include "tests/support/e2esites.h"
#include "tests/support/udprelay.h"

namespace {

// Longer than both tries of a manager (two time-outs of CMR_ANSWER_FLOOR_US), with room
// for a loaded machine.
constexpr int PAST_EVERY_TRY_MS = int(2 * CMR_ANSWER_FLOOR_US / 1000) + 300;

using relay_rule = udp_relay::rule;
using act = udp_relay::act;
constexpr int AB = udp_relay::LEG_AB; // from the local site (A) to the paired one (B)
constexpr int BA = udp_relay::LEG_BA;

// The local site, the unnumbered instance, holds the S-VOL 64016:256; the paired site,
// instance 1, the P-VOL 64015:256. On arrays of remote-copy level 9 the swap is a swap
// suspend and resync of the local S-VOL; on level 2 the pair is deleted through the paired
// manager (its remote commands) and made again with the local side as the P-VOL.
std::string scenario(int hver)
{
    const std::string level = std::to_string(hver);
    return "array serial=64016 type=0x21 mver=1 hver=" + level +
        "\n"
        "array serial=64015 type=0x21 mver=1 hver=" +
        level +
        "\n"
        "instance units=64016,64015\n"
        "instance inst=1 units=64015,64016\n"
        "ldev serial=64016 ldev=256 port=CL1-A lun=1\n"
        "ldev serial=64015 ldev=256 port=CL2-B lun=1\n"
        "group name=SWAPN\n"
        "dev group=SWAPN name=SWAPNa serial=64016 ldev=256 mu=h0\n"
        "group name=SWAPN inst=1\n"
        "dev group=SWAPN inst=1 name=SWAPNa serial=64015 ldev=256 mu=h0\n"
        "pair pserial=64015 pldev=256 sserial=64016 sldev=256 mu=h0 status=pair fence=data\n";
}

class e2e_lossy : public e2e_fast_test {
  protected:
    e2e_lossy()
        : e2e_fast_test(e2e_command_vars, "DUO_TIMESCALE=1000"), relay_(sites_.service(-1), sites_.service(1))
    {
        sites_.reach_at(-1, relay_.face_a());
        sites_.reach_at(1, relay_.face_b());
    }

    void start(int hver)
    {
        std::vector<std::string> env = e2e_environ();
        env.push_back(scale_);
        sites_.start(root, sites_.addressed(scenario(hver)), env);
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

    // duoprobe at both sites reads its own volume on the arrays as local and paired say
    // ("P-VOL", "S-VOL" or "SMPL"), and the paired manager still answers the local site's
    // check of the paired volume; the relay lets everything through by then.
    void expect_sites_agree(const char *local, const char *paired)
    {
        relay_.clear();
        EXPECT_TRUE(udp_relay::wait_until([&] { return relay_.held() == 0; }, 5000));
        struct view {
            const char *inst;
            bool paired;
            const char *attr;
        };
        const view views[] = {{"", false, local}, {"1", false, paired}, {"", true, paired}};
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
    int hver; // the arrays' remote-copy level
    std::vector<relay_rule> rules;
    int status; // sitegrab's: 1 a swap, 2 the S-VOL alone to simplex
    // What the relay saw at least of the remote check: requests from the local site,
    // answers from the paired one.
    int requests, answers;
    const char *paired_log; // a line of the paired manager's log, or null
};

void PrintTo(const lossy_case &c, std::ostream *os) { *os << c.name; }

// The remote command that deletes the pair on old arrays, and its answer.
relay_rule remote_delete(int leg, int nth, act what, int hold_ms = 0)
{
    return {leg,     leg == AB ? R_RCMD : R_RCMD_ACK, nth,         what,
            hold_ms, offsetof(rcm_rcmd, subcmd),      SC_ERASEPAIR};
}

const char *const SERVED_AGAIN = "was served already: its answer again";

const lossy_case CASES[] = {
    // The manager sends the check once more after its time-out.
    {"request_lost_once", 9, {{AB, R_WTEVT, 1, act::drop}}, 1, 2, 1, nullptr},
    {"answer_lost_once", 9, {{BA, R_WTEVT_ACK, 1, act::drop}}, 1, 2, 2, nullptr},
    // The second copy is answered too; its answer is for no request any more, as is a late
    // answer below.
    {"request_twice", 9, {{AB, R_WTEVT, 1, act::twice}}, 1, 1, 2, nullptr},
    // The first request arrives after the second try: its late answer is refused.
    {"request_overtaken_by_the_retry",
     9,
     {{AB, R_WTEVT, 1, act::hold, udp_relay::HOLD_TO_NEXT}},
     1,
     2,
     2,
     nullptr},
    {"answer_overtaken_by_the_retry",
     9,
     {{BA, R_WTEVT_ACK, 1, act::hold, udp_relay::HOLD_TO_NEXT}},
     1,
     2,
     2,
     nullptr},
    // Every request arrives after both tries ran out: the paired site counts as
    // unreachable, and the S-VOL is taken over by a swap suspend and resync on its own.
    {"requests_late_past_every_try", 9, {{AB, R_WTEVT, 0, act::hold, PAST_EVERY_TRY_MS}}, 1, 2, 2, nullptr},
    // The paired site is unreachable: the same takeover.
    {"everything_lost", 9, {{udp_relay::ANY, udp_relay::ANY, 0, act::drop}}, 1, 2, 0, nullptr},

    // Old arrays: the paired manager deletes the pair, the local side makes it again.
    // The delete's answer is lost: the second try gets the answer the paired manager kept,
    // and the pair is not deleted twice.
    {"old_arrays_remote_delete_answer_lost_once",
     2,
     {remote_delete(BA, 1, act::drop)},
     1,
     1,
     1,
     SERVED_AGAIN},
    {"old_arrays_remote_delete_twice", 2, {remote_delete(AB, 1, act::twice)}, 1, 1, 1, SERVED_AGAIN},
    // The first delete arrives after the second try was served (and the pair made again):
    // it gets the kept answer and deletes nothing.
    {"old_arrays_remote_delete_late_past_the_retry",
     2,
     {remote_delete(AB, 1, act::hold, PAST_EVERY_TRY_MS)},
     1,
     1,
     1,
     SERVED_AGAIN},
    // The delete arrives after both tries ran out: the local site deletes the pair from the
    // S-VOL side on its own, and the late delete finds no pair.
    {"old_arrays_remote_delete_late_past_every_try",
     2,
     {remote_delete(AB, 0, act::hold, PAST_EVERY_TRY_MS)},
     2,
     1,
     1,
     nullptr},
};

const char *const DONE[] = {nullptr, "sitegrab : Swap-Takeover done.\n",
                            "sitegrab : SVOL_SMPL-Takeover done.\n"};

class e2e_lossy_swap : public e2e_lossy, public ::testing::WithParamInterface<lossy_case> {};

TEST_P(e2e_lossy_swap, ends_in_a_takeover_both_sites_agree_on)
{
    const lossy_case &c = GetParam();
    start(c.hver);
    ASSERT_FALSE(HasFatalFailure());
    for (const relay_rule &r : c.rules) relay_.add(r);
    const e2e_result g = run("sitegrab", {"-g", "SWAPN"});
    EXPECT_EQ(g.status, c.status) << g.out << g.err << traffic();
    EXPECT_EQ(g.out, DONE[c.status]) << g.err;
    EXPECT_TRUE(udp_relay::wait_until([&] { return relay_.held() == 0; }, 5000));
    // A loaded machine can make a manager time out and try once more on its own, so the
    // counts are floors.
    EXPECT_TRUE(udp_relay::wait_until([&] { return relay_.seen(BA, R_WTEVT_ACK) >= c.answers; }, 2000));
    EXPECT_GE(relay_.seen(AB, R_WTEVT), c.requests);
    if (c.paired_log) {
        EXPECT_TRUE(udp_relay::wait_until(
            [&] { return contains(root.read_file("mgrsim1.err"), c.paired_log); }, 2000))
            << traffic();
    }
    if (c.status == 1) {
        expect_sites_agree("P-VOL", "S-VOL");
    } else {
        expect_sites_agree("SMPL", "SMPL");
    }
}

INSTANTIATE_TEST_SUITE_P(cases, e2e_lossy_swap, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<lossy_case> &i) {
                             return std::string(i.param.name);
                         });

// A paired check whose answers all come too late fails with the code of an unreachable
// paired site, never with a status; the late answers change nothing.
TEST_F(e2e_lossy, a_paired_check_answered_too_late_fails)
{
    start(9);
    ASSERT_FALSE(HasFatalFailure());
    relay_.add({BA, R_WTEVT_ACK, 0, act::hold, PAST_EVERY_TRY_MS});
    const e2e_result p = probe("", true);
    EXPECT_EQ(p.status, 256 + EX_ENORMT) << p.out << p.err;
    EXPECT_FALSE(contains(p.out, "Volstat")) << p.out;
    EXPECT_GE(relay_.seen(AB, R_WTEVT), 2);
    expect_sites_agree("S-VOL", "P-VOL");
}

} // namespace
