// duowatch end to end against the manager's own monitor: a manager that names its service
// (one of two managers; the other is not needed here) reads its arrays through the command
// devices of the array host, polls its volumes every 100 ticks and reports what its polls
// see. The recorded events of a manager alone, and the formatting of long streams, are
// tested elsewhere (tests/e2e/status.cpp, tests/cmd/status.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/e2esites.h"
#include "tests/support/temproot.h"
#include "tests/support/textcat.h"

namespace {

using result = e2e_result;

const char *const WATCH_HEAD =
    "Group    Pair vol       Port  targ# lun#   LDEV#...Oldstat code -> Newstat code\n";
const std::string W1_PSUE = std::string(WATCH_HEAD) +
    "GW       w1             CL1-A     0    4      16...PAIR    0x02 -> PSUE    0x06\n";

class e2e_watch : public e2e_fast_test {
  protected:
    e2e_watch() : e2e_fast_test(e2e_command_vars, E2E_TIMESCALE) {}

    // The array host and the unnumbered instance's manager on two volumes of group GW on
    // fibre ports (loop id 0xE8), with the pair records and faults given.
    void start(const std::string &pairs)
    {
        std::string s = "array serial=64015 type=0x21 mver=1 hver=9 alpa=0xE8\n"
                        "array serial=64016 type=0x21 mver=1 hver=9 alpa=0xE8\n"
                        "instance units=64015,64016 poll=100 " +
            sites_.addr(-1) +
            "\n"
            "ldev serial=64015 ldev=16 port=CL1-A lun=4\n"
            "ldev serial=64015 ldev=17 port=CL1-B lun=5\n"
            "ldev serial=64016 ldev=16 port=CL2-A lun=4\n"
            "ldev serial=64016 ldev=17 port=CL2-A lun=5\n"
            "group name=GW\n"
            "dev group=GW name=w1 serial=64015 ldev=16 mu=h0\n"
            "dev group=GW name=w2 serial=64015 ldev=17 mu=h0\n" +
            pairs;
        std::vector<std::string> env = e2e_environ();
        env.push_back(scale_);
        sites_.start(root, s, env);
    }

    e2e_sites sites_{{-1}};
};

TEST_F(e2e_watch, reports_a_suspension_that_the_monitor_found_by_polling)
{
    start("pair pserial=64015 pldev=16 sserial=64016 sldev=16 mu=h0 status=pair suspend=3\n");
    ASSERT_FALSE(HasFatalFailure());
    // Registered before the pair suspends (or just after): the stream answers once the event
    // is queued; the status filter drops it, and with -allsnd the event stays queued.
    result r = run("duowatch", {"-allsnd", "-s", "smpl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "No such specified status. \n");

    r = run("duowatch", {"-nowait", "-s", "psue"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, W1_PSUE);
    EXPECT_EQ(r.err, "");

    // A run that takes the event removes it from the queue.
    r = run("duowatch", {"-nowait"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "No event. \n");
}

TEST_F(e2e_watch, takes_one_event_per_run_in_the_order_the_polls_found_them)
{
    // w2 answers its first status read, then every read fails: an I/O error. w1 turns from
    // COPY to PAIR on a later poll.
    start("pair pserial=64015 pldev=16 sserial=64016 sldev=16 mu=h0 status=copy copyreads=4\n"
          "pair pserial=64015 pldev=17 sserial=64016 sldev=17 mu=h0 status=pair\n"
          "fault op=SHOWPAIR serial=64015 ldev=17 rc=-19 after=1\n");
    ASSERT_FALSE(HasFatalFailure());
    result r = run("duowatch", {"-g", "GW"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out,
              text_cat({WATCH_HEAD,
                        "GW       w2             CL1-B     0    5      17...PAIR    0x02 -> I/O error\n"}));
    r = run("duowatch", {"-g", "GW"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out,
              text_cat({WATCH_HEAD,
                        "GW       w1             CL1-A     0    4      16...COPY    0x01 -> PAIR    0x02\n"}));
    EXPECT_EQ(r.err, "");
}

TEST_F(e2e_watch, a_waiting_watch_fails_when_the_manager_goes)
{
    // The manager traces as it goes, so that its taking the registration is seen.
    {
        const e2e_cue_trace cue_trace;
        start("pair pserial=64015 pldev=16 sserial=64016 sldev=16 mu=h0 status=pair\n");
    }
    ASSERT_FALSE(HasFatalFailure());
    result r;
    {
        // Once the monitor has taken the registration, the command waits for an event that
        // never comes until the manager is gone.
        e2e_on_cue stopper(root, "[YMON][L_RDEVT]\n", [this] { sites_.stop_manager(-1); });
        r = run("duowatch", {"-allsnd"});
        EXPECT_TRUE(stopper.cued()) << "the manager never traced the registration";
    }
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, "duowatch[01] : execution error.\n")) << r.err;
}

} // namespace
