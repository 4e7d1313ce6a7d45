// Q-marker commit of a consistency-group split over one and several arrays, against the
// array model's scripted Q-marker sequences: the commit orders every array receives, a
// commit that runs out of time, an array that stops answering midway, and the commission
// states that end a split with EX_VOLCUR.
#include <gtest/gtest.h>

#include <vector>

#include "pairop/pairreq.h"
#include "tests/pairop/exec_mfix.h"

namespace {

using orders = std::vector<uint32_t>;

class commit_test : public mexec_test {
  protected:
    int arrays = 1;

    // n devices in CTG 4 over `arrays` arrays; each array's group with the given Q-marker
    // records (ctqm and ctqmseq attributes, one string per array).
    void world(int n, int narrays, const std::vector<std::string> &seq,
               const char *pair = "status=pair ctgid=4", const char *ctqm = "pstat=1")
    {
        arrays = narrays;
        std::string w = m_world(n, narrays, "ctqm=1");
        for (int i = 0; i < n; ++i) w += m_pair(i, narrays, pair);
        for (int a = 0; a < narrays; ++a) {
            w += "ctqm serial=" + std::to_string(m_lserial(a, narrays)) + " ctg=4 " + ctqm + "\n";
            w += "ctqmseq serial=" + std::to_string(m_lserial(a, narrays)) + " ctg=4 " +
                (a < int(seq.size()) ? seq[size_t(a)] : std::string()) + "\n";
        }
        start(w);
    }
    sim_ctqm group(int a) { return ctqm(m_lserial(a, arrays), 4); }
};

TEST_F(commit_test, one_array_commits_at_its_received_qmarker)
{
    world(2, 1, {""});
    EXPECT_EQ(run(), 0) << log.lines();
    const sim_ctqm q = group(0);
    EXPECT_EQ(q.orders[CTQM_ORD_STOP], 1);
    EXPECT_EQ(q.seq.commits, (orders{100, 0xFFFFFFFF}));
    EXPECT_EQ(q.orders[CTQM_ORD_PROMO], 1);
    EXPECT_EQ(lstatus(0), SIM_PSUS);
    EXPECT_EQ(lstatus(1), SIM_PSUS);
}

TEST_F(commit_test, three_arrays_commit_at_the_smallest_received_qmarker)
{
    world(3, 3, {"rcv=0x10,0x30,0xffffffff", "rcv=0x20,0x20,0xffffffff", "rcv=0x40,0x40,0xffffffff"});
    EXPECT_EQ(run(), 0) << log.lines();
    for (int a = 0; a < 3; ++a) {
        const sim_ctqm q = group(a);
        EXPECT_EQ(q.orders[CTQM_ORD_STOP], 1) << a;
        EXPECT_EQ(q.seq.commits, (orders{0x10, 0x20, 0xFFFFFFFF})) << a;
        EXPECT_EQ(lstatus(a, 3), SIM_PSUS) << a;
    }
}

TEST_F(commit_test, a_commit_that_never_completes_times_out)
{
    world(2, 2, {"rcv=0", "rcv=0"});
    op.timeout = 100;
    const int64_t t0 = clk.mono_us();
    EXPECT_EQ(run(), -23) << log.lines();
    EXPECT_GE(clk.mono_us() - t0, 1000000);
    EXPECT_TRUE(group(0).seq.commits.empty());
    EXPECT_TRUE(logged("smallestrcvctqm = 00000000, designatedctqm = 00000000\n")) << log.lines();
    EXPECT_TRUE(logged("[Ser#:64017/CTG#:4/JNLG#:0] SVOLRCVCTQM = 00000000, SVOLDFWCTQM = 00000064 / "
                       "COMMITTEDCTQM = 00000064, LATESTCTQM = 00000064\n"))
        << log.lines();
}

TEST_F(commit_test, without_limit_the_commit_waits_as_long_as_it_takes)
{
    std::string rcv = "rcv=";
    for (int k = 0; k < 40; ++k) rcv += "0,";
    world(1, 1, {rcv + "0x50,0xffffffff"});
    op.timeout = -1;
    EXPECT_EQ(run(), 0) << log.lines();
    EXPECT_EQ(group(0).seq.commits, (orders{0x50, 0xFFFFFFFF}));
    EXPECT_GE(clk.slept_us(), 40 * 10000);
}

TEST_F(commit_test, an_array_that_stops_answering_fails_the_split)
{
    world(3, 3,
          {"rcv=0x10,0x20,0xffffffff", "rcv=0x10,0x20,0xffffffff answers=1", "rcv=0x10,0x20,0xffffffff"});
    EXPECT_EQ(run(), -19) << log.lines();
    EXPECT_TRUE(logged("[sitegrab] L_CMD(GETCTQMDATA) ERROR :rc = -19\n")) << log.lines();
    EXPECT_EQ(group(0).seq.commits, orders{0x10});
    EXPECT_EQ(group(0).orders[CTQM_ORD_PROMO], 0);
}

// A request of the procedure that fails on the second of three arrays ends the split with
// that array's code, whatever the other arrays did.
struct fail_case {
    const char *name;
    const char *op;
    const char *line;
};

class commit_fail : public commit_test, public ::testing::WithParamInterface<fail_case> {};

TEST_P(commit_fail, on_one_array_fails_the_split)
{
    world(3, 3, {"", "", ""});
    fail_op(GetParam().op, -19, 64017);
    EXPECT_EQ(run(), -19) << log.lines();
    EXPECT_TRUE(logged(GetParam().line)) << log.lines();
    EXPECT_TRUE(group(2).seq.commits.empty());
    EXPECT_EQ(group(0).orders[CTQM_ORD_PROMO], 0);
}

INSTANTIATE_TEST_SUITE_P(
    cases, commit_fail,
    ::testing::Values(fail_case{"data", "GETCTQMDATA", "[sitegrab] L_CMD(GETCTQMDATA) ERROR :rc = -19\n"},
                      fail_case{"order", "SETCTQMORDER", "[sitegrab] L_CMD(SETCTQMORDER) ERROR :rc = -19\n"},
                      fail_case{"split", "SUSPPAIR", "[sitegrab] L_CMD(SUSPPAIR) ERROR :rc = -19\n"}),
    [](const auto &p) { return std::string(p.param.name); });

// One array of two whose CTG cannot be committed: the other's commission status must not
// hide it, or the group would be committed on one array only and reported as done.
TEST_F(commit_test, a_group_that_cannot_be_committed_reports_volcur)
{
    world(2, 2, {"", ""});
    {
        std::lock_guard<std::mutex> lk(model().mu);
        model().arrays[64017].ext.ctqms[4].ppromo = 0;
    }
    EXPECT_EQ(run(), -31) << log.lines();
    EXPECT_TRUE(logged("local:PROMOSTAT[Ser#:64017/CTG#:4/JNLG#:0] = 00000000\n")) << log.lines();
    EXPECT_TRUE(logged("No-commission happens because CTG/JNLG could not be committed in the beginning, and "
                       "EX_VOLCUR occurs from no-commission.\n"))
        << log.lines();
    EXPECT_TRUE(group(0).seq.commits.empty());
    EXPECT_EQ(lstatus(0, 2), SIM_PSUS);
}

TEST_F(commit_test, a_p_split_of_a_normal_async_group_is_not_committed)
{
    world(1, 1, {""}, "status=pair fence=async ctgid=4");
    op.type = 5;
    EXPECT_EQ(run(), -31) << log.lines();
    EXPECT_TRUE(logged("local:no commissions. EX_VOLCUR will occur.: purgeflag = 1\n")) << log.lines();
    EXPECT_TRUE(logged("EX_VOLCUR occurs from no commissions on duobreak -P.\n")) << log.lines();
    EXPECT_TRUE(group(0).seq.commits.empty());
}

TEST_F(commit_test, a_status_other_than_nsus_is_reported_after_the_commit)
{
    world(1, 1, {"stopstat=3"});
    EXPECT_EQ(run(), 0) << log.lines();
    EXPECT_TRUE(
        logged("local:Found a status except for NSUS(or NML for RVOL suspend/delete)[0x03] on SEQ#:64015 "
               "CTG#:4 JNLG#:0\n"))
        << log.lines();
    // Once every node has received everything, the unaccepted status stops the loop before
    // a last order.
    EXPECT_EQ(group(0).seq.commits, orders{100});
}

TEST_F(commit_test, a_refused_lock_splits_nothing)
{
    world(1, 1, {""}, "status=pair ctgid=4", "pstat=1 lock=1");
    EXPECT_EQ(run(), -34) << log.lines();
    EXPECT_EQ(group(0).orders[CTQM_ORD_STOP], 0);
    EXPECT_EQ(lstatus(0), SIM_PAIR);
}

TEST_F(commit_test, one_volume_of_a_group_stops_no_group)
{
    world(2, 1, {""});
    op.target = PO_TGT_VOLUME;
    strcpy(op.volume, "d0");
    EXPECT_EQ(run(), 0) << log.lines();
    EXPECT_EQ(group(0).orders[CTQM_ORD_STOP], 0);
    EXPECT_EQ(lstatus(0), SIM_PSUS);
    EXPECT_EQ(lstatus(1), SIM_PAIR);
}

TEST_F(commit_test, a_group_already_suspending_gets_no_stop_and_no_split)
{
    // Status 2 before the stop: the CTG/JNLG is already suspending, so the PAIR volumes are
    // left to it; the wait then runs out of time since the model suspends nothing by itself.
    world(1, 1, {""}, "status=pair ctgid=4", "pstat=2");
    op.timeout = 300;
    EXPECT_EQ(run(), -23) << log.lines();
    EXPECT_EQ(group(0).orders[CTQM_ORD_STOP], 0);
    EXPECT_EQ(lstatus(0), SIM_PAIR);
}

TEST_F(commit_test, the_remote_side_commits_through_remote_commands)
{
    // The remote volumes are the P-VOLs: the split goes to them, and so does the commit.
    arrays = 1;
    std::string w = m_world(2, 1, "ctqm=1") + m_pair(0, 1, "status=pair ctgid=4", true) +
        m_pair(1, 1, "status=pair ctgid=4", true) +
        "ctqm serial=64016 ctg=4 pstat=1\nctqmseq serial=64016 ctg=4\n";
    start(w);
    EXPECT_EQ(run(), 0) << log.lines();
    const sim_ctqm q = ctqm(64016, 4);
    EXPECT_EQ(q.orders[CTQM_ORD_STOP], 1);
    EXPECT_EQ(q.seq.commits, (orders{100, 0xFFFFFFFF}));
    EXPECT_EQ(rstatus(0), SIM_PSUS);
}

TEST_F(commit_test, a_swap_suspend_is_judged_by_the_dfw_qmarkers_alone)
{
    // Local S-VOLs of a group over two arrays: the commit runs on the secondary half of the
    // records, and with every array at one SVOLDFWCTQM the swap suspend succeeds.
    arrays = 2;
    std::string w = m_world(2, 2, "ctqm=1") + m_pair(0, 2, "status=pair ctgid=4", true) +
        m_pair(1, 2, "status=pair ctgid=4", true);
    for (uint32_t serial : {64015u, 64017u})
        w += "ctqm serial=" + std::to_string(serial) +
            " ctg=4 sstat=1\nctqmseq serial=" + std::to_string(serial) + " ctg=4\n";
    start(w);
    op.type = 17;
    EXPECT_EQ(run(), 0) << log.lines();
    for (int a = 0; a < 2; ++a) {
        EXPECT_EQ(group(a).seq.commits, (orders{100, 0xFFFFFFFF})) << a;
        EXPECT_EQ(lstatus(a, 2), SIM_SSWS) << a;
    }
    EXPECT_FALSE(logged("no commissions")) << log.lines();
}

// The steps on a hand-made context: the commit orders of the loop and the same-DFW check.
TEST_F(commit_test, differing_dfw_qmarkers_are_listed)
{
    world(2, 2, {"", ""});
    {
        std::lock_guard<std::mutex> lk(model().mu);
        model().arrays[64017].ext.ctqms[4].svoldfw = 0x90;
    }
    px_ctx ctx;
    ASSERT_EQ(rdcfg_local(&ctx.g, &op, "sitegrab"), 0);
    for (int i = 0; i < ctx->count; ++i) ASSERT_EQ(px_local_prep(ctx.g, i), 0);
    ctx->last_side = 1;
    EXPECT_EQ(ctqm_samedfw(ctx.g), -31);
    EXPECT_TRUE(logged("local:Currency Error about CTQM occurs among the following RAIDs.\n")) << log.lines();
    EXPECT_TRUE(logged("SVOLDFWCTQM[Ser#:64015/CTG#:4/JNLG#:0] = 00000064\n")) << log.lines();
    EXPECT_TRUE(logged("SVOLDFWCTQM[Ser#:64017/CTG#:4/JNLG#:0] = 00000090\n")) << log.lines();
}

// Stop orders to the marked nodes alone, whatever their status copies; the first refused order
// ends the walk, so the nodes after it get none.
TEST_F(commit_test, order_all_stops_every_marked_node_until_one_fails)
{
    world(3, 3, {"", "", ""});
    px_ctx ctx;
    ASSERT_EQ(rdcfg_local(&ctx.g, &op, "sitegrab"), 0);
    for (int i = 0; i < ctx->count; ++i) ASSERT_EQ(px_local_prep(ctx.g, i), 0);
    ctx->last_side = 1;
    auto stops = [&](int a) { return group(a).orders[CTQM_ORD_STOP]; };
    auto mark = [&](auto wanted) {
        for (jnlnode *n = ctx->l_jnl.next; n && n != &ctx->l_jnl; n = n->next) n->marked = wanted(n->serial);
    };

    mark([](int32_t serial) { return serial != 64017; });
    EXPECT_EQ(ctqm_order_all(ctx.g), 0) << log.lines();
    EXPECT_EQ(stops(0), 1);
    EXPECT_EQ(stops(1), 0);
    EXPECT_EQ(stops(2), 1);
    EXPECT_EQ(group(0).orders[CTQM_ORD_PROMO], 0);

    mark([](int32_t) { return true; });
    fail_op("SETCTQMORDER", -19, 64017);
    EXPECT_EQ(ctqm_order_all(ctx.g), -19);
    EXPECT_EQ(stops(0), 2);
    EXPECT_EQ(stops(1), 0);
    EXPECT_EQ(stops(2), 1);
    EXPECT_TRUE(logged("[sitegrab] L_CMD(SETCTQMORDER) ERROR :rc = -19\n")) << log.lines();
}

TEST(ctqm_pause, sleeps_by_the_time_out)
{
    fake_clock clk;
    ctqm_pause(299);
    EXPECT_EQ(clk.slept_us(), 10000);
    ctqm_pause(300);
    EXPECT_EQ(clk.slept_us(), 10000 + 100000);
    ctqm_pause(-1);
    EXPECT_EQ(clk.slept_us(), 10000 + 100000 + 10000);
}

} // namespace
