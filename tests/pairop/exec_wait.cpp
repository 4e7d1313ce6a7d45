// Status wait over the array model: pairs move on with the status reads (COPY for k reads,
// then PAIR; a pair that suspends after k reads), the fake clock takes the sleeps, so each
// case shows the passes, the sleeps between them and the result.
#include <gtest/gtest.h>

#include "pairop/cmdmsg.h"
#include "pairop/pairstat.h"
#include "tests/pairop/execfix.h"

namespace {

class waitstat : public exec_test {
  protected:
    px_ctx ctx;

    // Reads the group and prepares each entry as an executor would; side 1 watches the local
    // halves, 0 the remote ones.
    void prepare(int side = 1)
    {
        ASSERT_EQ(rdcfg_local(&ctx.g, &op, "sitegrab"), 0) << log.lines();
        for (int i = 0; i < ctx->count; ++i) {
            ASSERT_EQ(px_local_prep(ctx.g, i), 0) << log.lines();
            if (side == 0) {
                ASSERT_EQ(px_remote_prep(ctx.g, i), 0) << log.lines();
            }
        }
        ctx->last_side = uint8_t(side);
        reads0 = reads();
        t0 = clock_mono_us();
    }
    int64_t waited_ms() const { return (clock_mono_us() - t0) / 1000; }
    uint64_t polls() { return reads() - reads0; }

    uint64_t reads0 = 0;
    int64_t t0 = 0;
};

TEST_F(waitstat, polls_in_table_order_one_read_per_pass)
{
    start(exec_world(
        2, (exec_pair(0, "status=copy copyreads=3") + exec_pair(1, "status=copy copyreads=3")).c_str()));
    prepare();
    // After its preparation each entry reads COPY twice more, then PAIR: the passes read
    // d0, d0, d0 and d1, d1, d1, each pass stopping at the volume still copying, with a
    // 1 s sleep after each pass but the last.
    EXPECT_EQ(pairop_waitstat(ctx.g, FAM_PAIR, 5), 0) << log.lines();
    EXPECT_EQ(polls(), 6u);
    EXPECT_EQ(waited_ms(), 4000);
    EXPECT_EQ(ctx->pv[0].l.stat, FAM_PAIR);
    EXPECT_EQ(ctx->pv[1].l.stat, FAM_PAIR);
}

TEST_F(waitstat, volumes_already_at_the_target_are_not_read)
{
    start(exec_world(2, (exec_pair(0, "status=psus") + exec_pair(1, "status=psus")).c_str()));
    prepare();
    EXPECT_EQ(pairop_waitstat5(ctx.g, FAM_PSUS), 0);
    EXPECT_EQ(polls(), 0u);
    EXPECT_EQ(waited_ms(), 0);
}

struct timeout_case {
    const char *name;
    int32_t timeout;
    int rc;
    int sleep_ms; // each sleep between passes; 0: no pass at all
};

class waitstat_timeout : public waitstat, public ::testing::WithParamInterface<timeout_case> {};

TEST_P(waitstat_timeout, ends_by_the_time_out)
{
    const timeout_case &c = GetParam();
    start(exec_world(1, exec_pair(0, "status=copy copyreads=100000").c_str()));
    op.timeout = c.timeout;
    prepare();
    EXPECT_EQ(pairop_waitstat5(ctx.g, FAM_PAIR), c.rc);
    if (c.sleep_ms == 0) {
        EXPECT_EQ(polls(), 0u);
        EXPECT_EQ(waited_ms(), 0);
        return;
    }
    // Polls until the time-out has passed, with sleeps of one length only.
    EXPECT_GE(waited_ms(), int64_t(c.timeout) * 10);
    EXPECT_LT(waited_ms(), int64_t(c.timeout) * 10 + c.sleep_ms);
    EXPECT_EQ(waited_ms() % c.sleep_ms, 0);
    EXPECT_EQ(int64_t(polls()), waited_ms() / c.sleep_ms);
}

INSTANTIATE_TEST_SUITE_P(cases, waitstat_timeout,
                         ::testing::Values(timeout_case{"zero", 0, 0, 0},
                                           timeout_case{"below_minus_one", -7, 0, 0},
                                           timeout_case{"t299_sleeps_1s", 299, -23, 1000},
                                           timeout_case{"t300_sleeps_3s", 300, -23, 3000},
                                           timeout_case{"t1000", 1000, -23, 3000}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(waitstat, without_limit_polls_every_second_until_done)
{
    start(exec_world(1, exec_pair(0, "status=copy copyreads=40").c_str()));
    prepare();
    EXPECT_EQ(pairop_waitstat5(ctx.g, FAM_PAIR), 0);
    EXPECT_EQ(polls(), 40u);
    EXPECT_EQ(waited_ms(), 39 * 1000);
}

struct suspend_case {
    const char *name;
    int type;
    int side;
    int st1;
    int rc;
    const char *line; // empty: no line
};

class waitstat_suspend : public waitstat, public ::testing::WithParamInterface<suspend_case> {};

TEST_P(waitstat_suspend, a_volume_that_suspends)
{
    const suspend_case &c = GetParam();
    start(exec_world(1, exec_pair(0, "status=copy copyreads=100000 suspend=3").c_str()));
    op.type = c.type;
    op.timeout = 1000;
    prepare(c.side);
    EXPECT_EQ(pairop_waitstat5(ctx.g, c.st1), c.rc);
    if (*c.line) {
        EXPECT_TRUE(logged(c.line)) << log.lines();
    } else {
        EXPECT_EQ(log.lines().find("naturally"), std::string::npos) << log.lines();
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, waitstat_suspend,
    ::testing::Values(
        suspend_case{"split_fails", 7, 1, FAM_PSUS, -22,
                     "[sitegrab] devname(d0) has a status(PSUE) which cannot change into PSUS naturally.\n"},
        suspend_case{"svol_side_names_ssws", 9, 0, FAM_SSWS, -22,
                     "[sitegrab] devname(d0) has a status(PSUE) which cannot change into SSWS naturally.\n"},
        // A delete waits for SMPL, which a PSUE volume may still reach: polling goes on.
        suspend_case{"delete_keeps_polling", 8, 1, FAM_SMPL, -23, ""}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(waitstat, type13_takes_psue_as_done_once)
{
    // d0 suspends at its first wait read; d1 copies for longer. The PSUE volume counts as
    // done once only, so the wait still runs until d1 is PAIR.
    start(exec_world(
        2,
        (exec_pair(0, "status=copy copyreads=100000 suspend=1") + exec_pair(1, "status=copy copyreads=6"))
            .c_str()));
    op.type = 13;
    prepare();
    EXPECT_EQ(pairop_waitstat5(ctx.g, FAM_PAIR), 0) << log.lines();
    EXPECT_EQ(ctx->pv[0].l.stat, FAM_PSUE);
    EXPECT_EQ(ctx->pv[1].l.stat, FAM_PAIR);
    EXPECT_EQ(lstatus(1), SIM_PAIR);
}

TEST_F(waitstat, build_only_and_mscas2_return_at_once)
{
    start(exec_world(1, exec_pair(0, "status=copy copyreads=100000").c_str()));
    prepare();
    op.flags = PO_BUILDONLY;
    EXPECT_EQ(pairop_waitstat5(ctx.g, FAM_PAIR), 0);
    op.flags = PO_MSCAS;
    op.mscas = 2;
    EXPECT_EQ(pairop_waitstat5(ctx.g, FAM_PAIR), 0);
    EXPECT_EQ(polls(), 0u);
}

TEST_F(waitstat, a_failed_read_ends_the_wait_with_its_code)
{
    start(exec_world(1, exec_pair(0, "status=copy copyreads=100000").c_str()));
    op.timeout = 1000;
    prepare();
    fail_op("SHOWPAIR", -19);
    EXPECT_EQ(pairop_waitstat5(ctx.g, FAM_PAIR), -19);
    EXPECT_TRUE(logged("[sitegrab] L_CMD(SHOWPAIRP) ERROR :rc = -19\n")) << log.lines();
}

} // namespace
