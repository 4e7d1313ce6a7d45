// A pair request whose answer is lost after the array carried it out: the executor reads the
// volume that received it again, counts the step done when the volume shows it, and goes on
// with the group's other entries. Where the volume shows the step not done, or showed its end
// state before the request, the failure stands.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "lib/exitcode.h"
#include "pairop/pairreq.h"
#include "tests/pairop/exec_mfix.h"

namespace {

constexpr uint32_t LOCAL = 64015, REMOTE = 64016;

struct lost_case {
    const char *name = "";
    int type = 0;
    const char *pair = nullptr; // attributes of each of the three pairs; null: none
    bool swap = false;          // the remote volumes are the P-VOLs
    const char *op = "";        // the request whose answer d1 loses
    bool remote = false;        // that request goes to the remote volume
    int lstat = 0, rstat = 0;   // model statuses of every device's volumes afterwards
};

class lost_answer : public mexec_test, public ::testing::WithParamInterface<lost_case> {
  protected:
    void world(const char *pair, bool swap)
    {
        std::string w = m_world(3, 1);
        if (pair)
            for (int i = 0; i < 3; ++i) w += m_pair(i, 1, pair, swap);
        start(w);
    }
    // The next request `opname` on (serial, ldev) is carried out, or refused with rc when
    // rc is not 0, and its answer is lost.
    void lose(const char *opname, uint32_t serial, int ldev, int rc = 0)
    {
        std::lock_guard<std::mutex> lk(model().mu);
        sim_fault f;
        f.op = opname;
        f.serial = serial;
        f.ldev = ldev;
        f.count = 1;
        f.lost = rc == 0;
        f.rc = rc;
        model().faults.push_back(f);
    }
    uint64_t lost_count()
    {
        std::lock_guard<std::mutex> lk(model().mu);
        return model().answers_lost;
    }
};

TEST_P(lost_answer, the_step_counts_done_and_the_group_goes_on)
{
    const lost_case &c = GetParam();
    world(c.pair, c.swap);
    op.type = c.type;
    if (c.type == PT_CREATE) op.flags = PO_CREATE;
    lose(c.op, c.remote ? REMOTE : LOCAL, c.remote ? 513 : 257);
    EXPECT_EQ(run(), 0) << log.lines();
    EXPECT_EQ(lost_count(), 1u);
    EXPECT_TRUE(logged(std::string("[sitegrab] The answer of ") + c.op +
                       " for d1 was lost(rc = " + std::to_string(c.remote ? EX_ENORMT : EX_CMDIOE) +
                       "), but the volume state shows it done.\n"))
        << log.lines();
    // A new copy is PAIR once its status has been read often enough.
    const auto is = [](int got, int want) { return want == SIM_COPY ? got == SIM_COPY || got == SIM_PAIR : got == want; };
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(is(lstatus(i), c.lstat)) << "d" << i << ": " << lstatus(i);
        EXPECT_TRUE(is(rstatus(i), c.rstat)) << "d" << i << ": " << rstatus(i);
    }
}

void PrintTo(const lost_case &c, std::ostream *os) { *os << c.name; }

constexpr int SM = SIM_SMPL, CP = SIM_COPY, PS = SIM_PSUS, PE = SIM_PSUE, SW = SIM_SSWS;

INSTANTIATE_TEST_SUITE_P(
    steps, lost_answer,
    ::testing::Values(
        lost_case{.name = "delete_at_the_local_pvol", .type = 8, .pair = "status=pair", .op = "ERASEPAIR",
                  .lstat = SM, .rstat = SM},
        lost_case{.name = "delete_at_the_remote_pvol", .type = 8, .pair = "status=pair", .swap = true,
                  .op = "ERASEPAIR", .remote = true, .lstat = SM, .rstat = SM},
        lost_case{.name = "svol_side_delete", .type = 9, .pair = "status=pair", .swap = true, .op = "ERASEPAIR",
                  .lstat = SM, .rstat = PE},
        lost_case{.name = "create", .type = 2, .op = "CREATEPAIR", .lstat = CP, .rstat = CP},
        lost_case{.name = "swap_suspend", .type = 17, .pair = "status=pair", .swap = true, .op = "SUSPPAIR",
                  .lstat = SW, .rstat = PS},
        lost_case{.name = "swap_resync", .type = 15, .pair = "status=ssws", .swap = true, .op = "CREATEPAIR",
                  .lstat = CP, .rstat = CP},
        lost_case{.name = "split", .type = 6, .pair = "status=pair", .op = "SUSPPAIR", .lstat = PS, .rstat = SIM_SSUS},
        lost_case{.name = "resync", .type = 3, .pair = "status=psus", .op = "CREATEPAIR", .lstat = CP, .rstat = CP}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(lost_answer, a_refusal_that_changed_nothing_stands_and_ends_the_walk)
{
    world("status=pair", false);
    op.type = 8;
    lose("ERASEPAIR", LOCAL, 257, EX_CMDRJE);
    EXPECT_EQ(run(), EX_CMDRJE) << log.lines();
    EXPECT_TRUE(logged("[sitegrab] The answer of ERASEPAIR for d1 was lost(rc = -35), and the volume "
                       "state(PAIR) shows it not done.\n"))
        << log.lines();
    EXPECT_EQ(lstatus(0), SIM_SMPL);
    EXPECT_EQ(lstatus(1), SIM_PAIR);
    EXPECT_EQ(lstatus(2), SIM_PAIR);
}

TEST_F(lost_answer, an_end_state_held_before_the_request_tells_nothing)
{
    // The PSUE takeover's split of a P-VOL already in PSUE leaves it PSUE, done or not.
    world("status=psue", false);
    op.type = 13;
    op.flags = PO_LOCAL;
    lose("SUSPPAIR", LOCAL, 257);
    EXPECT_EQ(run(), EX_CMDIOE) << log.lines();
    EXPECT_FALSE(logged("The answer of SUSPPAIR")) << log.lines();
}

TEST_F(lost_answer, a_volume_that_cannot_be_read_leaves_the_failure)
{
    world("status=pair", true);
    op.type = 8;
    lose("ERASEPAIR", REMOTE, 513);
    {
        std::lock_guard<std::mutex> lk(model().mu);
        sim_fault f;
        f.op = "SHOWPAIR";
        f.serial = REMOTE;
        f.ldev = 513;
        f.after = 1; // the walk's own read of d1 succeeds, the read after the delete fails
        f.count = 1;
        f.rc = EX_CMDIOE;
        model().faults.push_back(f);
    }
    EXPECT_EQ(run(), EX_ENORMT) << log.lines();
    EXPECT_TRUE(logged("[sitegrab] The answer of ERASEPAIR for d1 was lost(rc = -14), and the volume state "
                       "cannot be read(rc = -19).\n"))
        << log.lines();
    EXPECT_EQ(rstatus(1), SIM_SMPL);
    EXPECT_EQ(rstatus(2), SIM_PAIR);
}

} // namespace
