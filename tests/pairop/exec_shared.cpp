// Shared steps of the executors on hand-built entries: the cross checks of two halves, the
// planning rule, the status names of the messages; and the MU# rule of the local preparation
// against the array model.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/auth.h"
#include "lib/names.h"
#include "osd/byteorder.h"
#include "pairop/cmdmsg.h"
#include "pairop/pairreq.h"
#include "tests/pairop/execfix.h"

namespace {

// One entry whose halves agree: same DKC type, in-system copy on one array, S-VOL MU#0.
class shared_steps : public ::testing::Test {
  protected:
    log_capture log;
    pairop_rec op{};
    px_ctx ctx;

    void SetUp() override
    {
        op.muno = -1;
        op.mode = 1;
        ctx.g = grpctx_new(&op, "sitegrab", "G1");
        ASSERT_NE(ctx.g, nullptr);
        ASSERT_EQ(grpctx_alloc_table(ctx.g, 1), 0);
        pairvol &e = ctx->pv[0];
        strcpy(e.devname, "d0");
        e.l.dkctype = e.r.dkctype = 7;
        e.l.serial = e.r.serial = 64015;
        e.l.muno = 1;
        e.r.muno = 0;
        e.r.rsgid = 9;
        put_be16(e.r.ldev + 2, 0x123);
    }
    void TearDown() override
    {
        dbg_mgrinfo = 0;
        unsetenv("NEXALF_CHECK_RSGID");
        auth_reset();
    }
    pairvol &e() { return ctx->pv[0]; }
    bool logged(const char *t) const { return log.lines().find(t) != std::string::npos; }
    // A login on unit 0 that may use the resource groups given.
    void login(std::initializer_list<int> rsgids)
    {
        auth_unit *tbl = auth_table_alloc(1);
        ASSERT_NE(tbl, nullptr);
        tbl[0].serial = 64015;
        for (int n : rsgids) auth_setbit(tbl[0].rsgmap, n);
        op.auth = tbl;
        dbg_mgrinfo = int32_t(0x80000000u);
        setenv("NEXALF_CHECK_RSGID", "", 1);
    }
};

TEST_F(shared_steps, halves_that_agree_pass)
{
    EXPECT_EQ(px_cross_check(ctx.g, 0), 0);
    EXPECT_EQ(log.lines(), "");
}

TEST_F(shared_steps, dkc_types_differ)
{
    e().r.dkctype = 200;
    EXPECT_EQ(px_cross_check(ctx.g, 0), -34);
    EXPECT_TRUE(logged("[sitegrab] :not matched DKC types between local and remote.(local:7,remote:200)\n"));
}

TEST_F(shared_steps, xalf_across_arrays)
{
    e().r.serial = 64016;
    EXPECT_EQ(px_cross_check(ctx.g, 0), -38);
    EXPECT_TRUE(logged(
        "[sitegrab] XALF: cannot copy between local and remote across DKCs. local:64015, remote:64016\n"));
    op.mode = 0; // remote copy: the serials may differ
    EXPECT_EQ(px_cross_check(ctx.g, 0), 0);
}

TEST_F(shared_steps, xalf_svol_needs_mu0)
{
    e().r.muno = 2;
    EXPECT_EQ(px_cross_check(ctx.g, 0), -36);
    EXPECT_TRUE(logged("[sitegrab] XALF: not used MU#0 for S-VOL\n"));
}

TEST_F(shared_steps, xalf_remote_resource_group)
{
    login({9});
    EXPECT_EQ(px_cross_check(ctx.g, 0), 0);
    auth_reset();
    login({5});
    EXPECT_EQ(px_cross_check(ctx.g, 0), -55);
    EXPECT_TRUE(
        logged("[sitegrab] XALF: do not have a permittion of resource on remote-VOL(LDEV#:291,RSGID:9)\n"))
        << log.lines();
    // A group number that the 1024-bit map cannot hold is not permitted.
    e().r.rsgid = 5000;
    EXPECT_EQ(px_cross_check(ctx.g, 0), -55);
    // Without the variable the check is skipped, whatever the manager's bit says.
    unsetenv("NEXALF_CHECK_RSGID");
    EXPECT_EQ(px_cross_check(ctx.g, 0), 0);
}

TEST_F(shared_steps, planning_rule)
{
    struct {
        const char *name;
        uint8_t xalf, mode, flags, excl;
        bool plans;
    } cases[] = {
        {"async_member", 0, 0x80, 0, PX_EXCL_SPLIT, true},
        {"syncctg_member", 0, 0x01, 0, PX_EXCL_RESYNC, true},
        {"excluded_for_the_operation", 0, 0x80, PX_EXCL_SPLIT, PX_EXCL_SPLIT, false},
        {"other_exclusion_bit", 0, 0x80, PX_EXCL_DELETE, PX_EXCL_SPLIT, true},
        {"no_group_bits", 0, 0x00, 0, PX_EXCL_SPLIT, false},
        {"in_system_copy", 1, 0x80, 0, PX_EXCL_SPLIT, false},
    };
    for (const auto &c : cases) {
        for (int side : {SIDE_LOCAL, SIDE_REMOTE}) {
            ctx->planning = 0;
            e() = pairvol{};
            e().xalf = c.xalf;
            (side == SIDE_LOCAL ? e().l.mode : e().r.mode) = c.mode;
            (side == SIDE_LOCAL ? e().l.exclflags : e().r.exclflags) = c.flags;
            px_plan(ctx.g, 0, side, c.excl);
            EXPECT_EQ(ctx->planning != 0, c.plans) << c.name << " side " << side;
        }
    }
}

TEST_F(shared_steps, status_names)
{
    e().l.raw = 3;
    EXPECT_STREQ(px_lstatname(ctx.g, 0), "PSUS");
    e().l.raw = 99;
    EXPECT_STREQ(px_lstatname(ctx.g, 0), "UNDEF");
    e().r.raw = 11; // shown by its alternative name
    EXPECT_STREQ(px_rstatname(ctx.g, 0), pairstat_dispname(11));
}

class shared_prep : public exec_test {};

TEST_F(shared_prep, record_mu_sets_the_copy_kind_before_getldev)
{
    start(exec_world(1));
    op.muno = 66;
    px_ctx ctx;
    ASSERT_EQ(rdcfg_local(&ctx.g, &op, "sitegrab"), 0);
    ctx->pv[0].xalf = 1;
    ASSERT_EQ(px_local_read(ctx.g, 0), 0) << log.lines();
    EXPECT_EQ(ctx->pv[0].xalf, 0);
    EXPECT_EQ(ctx->pv[0].l.muno, 2);
}

TEST_F(shared_prep, a_failed_getldev_and_no_permission_end_the_walk)
{
    start(exec_world(1));
    px_ctx ctx;
    ASSERT_EQ(rdcfg_local(&ctx.g, &op, "sitegrab"), 0);
    ASSERT_EQ(px_local_prep(ctx.g, 0), 0) << log.lines();
    ctx->pv[0].l.noperm = 1;
    EXPECT_EQ(px_local_perm(ctx.g, 0), -43);
    EXPECT_TRUE(logged("[sitegrab] local: no permission of devname(d0)\n")) << log.lines();
    fail_op("GETLDEV", -29);
    EXPECT_EQ(px_local_read(ctx.g, 0), -29);
}

} // namespace

namespace {

TEST_F(shared_prep, planned_creates_are_sent_per_marked_entry)
{
    start(exec_world(3));
    px_ctx ctx;
    ASSERT_EQ(rdcfg_local(&ctx.g, &op, "sitegrab"), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(px_local_prep(ctx.g, i), 0) << log.lines();
        ASSERT_EQ(px_remote_prep(ctx.g, i), 0) << log.lines();
    }
    // d0 and d2 belong to a Q-marker group on both sides: while planning, their creates
    // only mark the entries; d1 is marked on no side.
    ctx->planning = 1;
    for (int i : {0, 2}) {
        ctx->pv[i].l.ctqm = ctx->pv[i].r.ctqm = 1;
        ASSERT_EQ(lcmd_createpair(ctx.g, i), 0);
    }
    EXPECT_EQ(lstatus(0), SIM_SMPL);
    EXPECT_EQ(ctx->pv[0].l.crmark, 1);
    EXPECT_EQ(ctx->pv[1].l.crmark, 0);
    ctx->planning = 0;
    EXPECT_EQ(px_send_crmarks(ctx.g, lcmd_createpair, rcmd_createpair), 0) << log.lines();
    EXPECT_EQ(lstatus(0), SIM_COPY);
    EXPECT_EQ(lstatus(1), SIM_SMPL);
    EXPECT_EQ(lstatus(2), SIM_COPY);
}

} // namespace
