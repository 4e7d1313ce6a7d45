// Create and resync through pairop_exec over the array model: what each operation leaves in
// the model's pairs, what it refuses with which line, and what it gives back in the record.
#include <gtest/gtest.h>

#include "pairop/cmdmsg.h"
#include "tests/pairop/execfix.h"

namespace {

class create : public exec_test {
  protected:
    int run(int type)
    {
        op.type = type;
        return pairop_exec("sitegrab", &op);
    }
    void volume(const char *name)
    {
        op.target = PO_TGT_VOLUME;
        strcpy(op.volume, name);
    }
    // The model's pair of device i, with P-VOL local (attr 2) or remote.
    void expect_pair(int i, int status, bool local_p = true)
    {
        const sim_pairvol *pv = lpair(i);
        ASSERT_NE(pv, nullptr) << "d" << i;
        EXPECT_EQ(pv->status, status) << "d" << i;
        EXPECT_EQ(pv->attr, local_p ? SIM_ATTR_PVOL : SIM_ATTR_SVOL) << "d" << i;
        EXPECT_EQ(pv->peer_serial, 64016u) << "d" << i;
        EXPECT_EQ(pv->peer_ldev, 512 + i) << "d" << i;
    }
};

TEST_F(create, group_of_smpl_volumes_gets_one_create_each)
{
    start(exec_world(3));
    EXPECT_EQ(run(2), 0) << log.lines();
    for (int i = 0; i < 3; ++i) {
        expect_pair(i, SIM_COPY);
        EXPECT_EQ(lpair(i)->fence, FENCE_DATA);
        EXPECT_EQ(lpair(i)->ctgid, -1);
    }
}

TEST_F(create, remote_primary_side)
{
    start(exec_world(2));
    op.pside = 2;
    EXPECT_EQ(run(2), 0) << log.lines();
    expect_pair(0, SIM_COPY, false);
    expect_pair(1, SIM_COPY, false);
}

TEST_F(create, one_volume_of_the_group)
{
    start(exec_world(3));
    volume("d1");
    EXPECT_EQ(run(2), 0) << log.lines();
    EXPECT_EQ(lpair(0), nullptr);
    expect_pair(1, SIM_COPY);
    EXPECT_EQ(lpair(2), nullptr);
    EXPECT_EQ(op.target, PO_TGT_VOLUME);
}

TEST_F(create, async_group_takes_the_lowest_id_free_on_both_arrays)
{
    // 64015 holds id 0 by a pair to another array, 64016 reserves 1.
    start(exec_world(2,
                     "array serial=64017\nldev serial=64015 ldev=900\nldev serial=64017 ldev=900\n"
                     "pair pserial=64015 pldev=900 sserial=64017 sldev=900 mu=h0 ctgid=0\n"
                     "ctg serial=64016 used=1\n"));
    op.fence = FENCE_ASYNC;
    EXPECT_EQ(run(2), 0) << log.lines();
    for (int i = 0; i < 2; ++i) {
        expect_pair(i, SIM_COPY);
        EXPECT_EQ(lpair(i)->ctgid, 2);
        EXPECT_EQ(lpair(i)->fence, FENCE_ASYNC);
    }
}

TEST_F(create, async_create_when_no_id_is_free)
{
    start(exec_world(1, "ctg serial=64015 used=0-127\nctg serial=64016 used=128-255\n"));
    op.fence = FENCE_ASYNC;
    EXPECT_EQ(run(2), -39);
    EXPECT_TRUE(logged("[sitegrab] L_CMD(GETCTGIDFROMBITMAP) ERROR : All CTGID has already been used.\n"))
        << log.lines();
    EXPECT_EQ(lpair(0), nullptr);
}

TEST_F(create, sync_ctg_volume_joins_the_group_id)
{
    // d0 runs SYNC-CTG under id 7; creating d1 alone reads the group first and takes 7.
    start(exec_world(2, exec_pair(0, "ctgid=7").c_str()));
    op.flags = PO_SYNCCTG;
    volume("d1");
    EXPECT_EQ(run(2), 0) << log.lines();
    expect_pair(1, SIM_COPY);
    EXPECT_EQ(lpair(1)->ctgid, 7);
    EXPECT_EQ(op.target, PO_TGT_VOLUME);
}

TEST_F(create, first_paired_member_without_ctg_bits_fails_and_target_is_kept)
{
    start(exec_world(2, exec_pair(0, "").c_str()));
    op.flags = PO_SYNCCTG;
    volume("d1");
    EXPECT_EQ(run(2), -20);
    EXPECT_TRUE(logged("[sitegrab] : devname(d0) does not have CTGID.\n")) << log.lines();
    EXPECT_EQ(lpair(1), nullptr);
    // The caller's next step must see the volume it named, not the whole group.
    EXPECT_EQ(op.target, PO_TGT_VOLUME);
}

TEST_F(create, running_pair_is_left_alone)
{
    start(exec_world(1, exec_pair(0, "status=pair fence=data").c_str()));
    EXPECT_EQ(run(2), 0) << log.lines();
    EXPECT_EQ(lstatus(0), SIM_PAIR);
    op.flags = PO_CREATE;
    EXPECT_EQ(run(2), 0) << log.lines();
    EXPECT_EQ(lstatus(0), SIM_PAIR);
}

TEST_F(create, walk_stops_at_the_first_volume_that_does_not_fit)
{
    start(exec_world(3, exec_pair(1, "status=psus fence=data").c_str()));
    EXPECT_EQ(run(2), -28);
    EXPECT_TRUE(logged("[sitegrab] Pairstatus must be SIMPLEX.: local PSUS, remote SSUS, devname d1\n"))
        << log.lines();
    expect_pair(0, SIM_COPY);     // sent before d1 stays sent
    EXPECT_EQ(lpair(2), nullptr); // nothing after it
}

TEST_F(create, dkc_types_must_match)
{
    // Type bytes 1 and 7 are arrays of the two families: unit types 1 and 0.
    start(exec_world(1, "", 1, 7));
    EXPECT_EQ(run(2), -34);
    EXPECT_TRUE(logged("[sitegrab] :not matched DKC types between local and remote.(local:1,remote:0)\n"))
        << log.lines();
    EXPECT_EQ(lpair(0), nullptr);
}

TEST_F(create, ldev_group_not_in_the_group)
{
    start(exec_world(1));
    volume("d0");
    strcpy(op.ldevgrp, "LG9");
    EXPECT_EQ(run(2), -17);
    EXPECT_TRUE(logged("[sitegrab] The designated LDEVGRPNAME(LG9) is not found in the COPYGRP(G1).\n"))
        << log.lines();
    EXPECT_EQ(op.target, PO_TGT_VOLUME);
}

TEST_F(create, a_group_across_arrays_cannot_take_an_id)
{
    start(exec_world(
        1,
        "array serial=64017\nldev serial=64017 ldev=700 port=3\nldev serial=64016 ldev=701 port=2 lun=77\n"
        "dev group=G1 name=d9 serial=64017 ldev=700\ndev group=G1 inst=1 name=d9 serial=64016 ldev=701\n"
        "instance units=64015,64017\n"));
    op.fence = FENCE_ASYNC;
    EXPECT_EQ(run(2), -40);
    EXPECT_TRUE(logged("crossed Multiple DKC.")) << log.lines();
}

TEST_F(create, group_over_several_arrays)
{
    start(exec_world(
        1,
        "array serial=64017 type=7\nldev serial=64017 ldev=700 port=3\nldev serial=64016 ldev=701 port=2 "
        "lun=77\n"
        "dev group=G1 name=d9 serial=64017 ldev=700\ndev group=G1 inst=1 name=d9 serial=64016 ldev=701\n"
        "instance units=64015,64017\n"));
    EXPECT_EQ(run(2), 0) << log.lines();
    expect_pair(0, SIM_COPY);
    std::lock_guard<std::mutex> lk(model().mu);
    const sim_pairvol *pv = sim_pair_get(model(), 64017, 700, 64);
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(pv->status, SIM_COPY);
    EXPECT_EQ(pv->peer_ldev, 701);
}

// ---- resync --------------------------------------------------------------------------------

TEST_F(create, resync_of_suspended_pairs_from_either_side)
{
    start(exec_world(2, (exec_pair(0, "status=psus") + exec_pair(1, "status=psus", true)).c_str()));
    EXPECT_EQ(run(3), 0) << log.lines();
    expect_pair(0, SIM_COPY);
    expect_pair(1, SIM_COPY, false);
}

TEST_F(create, resync_of_running_pairs_sends_nothing)
{
    start(exec_world(1, exec_pair(0, "status=pair").c_str()));
    fail_op("CREATEPAIR", -19); // a request would fail the step
    EXPECT_EQ(run(3), 0) << log.lines();
}

TEST_F(create, resync_of_simplex_volume_is_refused)
{
    start(exec_world(1));
    EXPECT_EQ(run(3), -28);
    EXPECT_TRUE(logged("[sitegrab] d0 has a SIMPLEX volume, not for resync.\n")) << log.lines();
}

TEST_F(create, local_resync)
{
    start(exec_world(
        2, (exec_pair(0, "status=psus fence=data") + exec_pair(1, "status=psus fence=data", true)).c_str()));
    op.flags = PO_LOCAL;
    EXPECT_EQ(run(3), -34);
    // d0 is a local P-VOL and resyncs; d1 is a local S-VOL and stops the walk.
    expect_pair(0, SIM_COPY);
    EXPECT_TRUE(logged("[sitegrab] local volume of d1 is SVOL though local resync is selected.\n"))
        << log.lines();
    op.type = 2;
    EXPECT_EQ(run(2), -4);
    EXPECT_TRUE(logged("[sitegrab] duoform -l is not allowed.\n")) << log.lines();
}

TEST_F(create, swap_resync_of_primary_volumes_sends_nothing)
{
    start(exec_world(2, (exec_pair(0, "status=psus") + exec_pair(1, "status=pair")).c_str()));
    fail_op("CREATEPAIR", -19);
    EXPECT_EQ(run(15), 0) << log.lines();
}

TEST_F(create, remote_swap_resync_of_a_suspended_remote_pvol_sends_nothing)
{
    start(exec_world(1, exec_pair(0, "status=psus", true).c_str()));
    fail_op("CREATEPAIR", -19);
    EXPECT_EQ(run(14), 0) << log.lines();
    EXPECT_EQ(lstatus(0), SIM_SSUS); // the local S-VOL of the split pair
}

TEST_F(create, remote_swap_resync_of_a_running_pair_is_refused)
{
    start(exec_world(1, exec_pair(0, "status=pair").c_str()));
    EXPECT_EQ(run(14), -28);
    EXPECT_TRUE(
        logged("[sitegrab] S-VOL status is not for swapresync: local PAIR, remote PAIR, devname d0\n"))
        << log.lines();
}

TEST_F(create, swap_resync_of_a_local_svol_in_ssws)
{
    start(exec_world(1, exec_pair(0, "status=ssws", true).c_str()));
    EXPECT_EQ(run(15), 0) << log.lines();
    // The S-VOL swaps and becomes the P-VOL of the pair.
    expect_pair(0, SIM_COPY, true);
}

TEST_F(create, swap_resync_of_a_local_smpl_volume_is_refused)
{
    start(exec_world(1));
    EXPECT_EQ(run(15), -34);
    EXPECT_TRUE(logged("[sitegrab] local volume of d0 is SIMPLEX though -swaps is selected.\n"))
        << log.lines();
}

} // namespace

namespace {

// A consistency group of three suspended ASYNC pairs under id 3, two on 64015 and one on
// 64017, all paired to 64016. `ctqm` gives the group its Q-marker commit bits.
std::string ctg_world(int ctqm)
{
    std::string s = exec_world(2,
                               "array serial=64017 type=7\nldev serial=64017 ldev=700 port=3\n"
                               "ldev serial=64016 ldev=701 port=2 lun=77\n"
                               "dev group=G1 name=d9 serial=64017 ldev=700\n"
                               "dev group=G1 inst=1 name=d9 serial=64016 ldev=701\n"
                               "instance units=64015,64017\n"
                               "pair pserial=64017 pldev=700 sserial=64016 sldev=701 mu=h0 status=psus "
                               "fence=async ctgid=3\n");
    s += exec_pair(0, "status=psus fence=async ctgid=3") + exec_pair(1, "status=psus fence=async ctgid=3");
    const std::string plain = "group name=G1\n";
    s.replace(s.find(plain), plain.size(), "group name=G1 ctqm=" + std::to_string(ctqm) + "\n");
    return s;
}

// The array lets one CREATEPAIR to 64015 through and refuses any after it.
const char *const ONE_CREATEPAIR = "fault op=CREATEPAIR serial=64015 rc=0 count=1\n"
                                   "fault op=CREATEPAIR serial=64015 rc=-35\n";

TEST_F(create, resync_of_a_ctg_goes_as_one_request)
{
    // The group's members are marked during the walk; the array resyncs its volumes of the
    // group from the request for the first member, and the other array's is not reached.
    start(ctg_world(0) + ONE_CREATEPAIR);
    EXPECT_EQ(run(3), 0) << log.lines();
    EXPECT_EQ(lstatus(0), SIM_COPY);
    EXPECT_EQ(lstatus(1), SIM_COPY);
    std::lock_guard<std::mutex> lk(model().mu);
    EXPECT_EQ(sim_pair_get(model(), 64017, 700, 64)->status, SIM_PSUS);
}

TEST_F(create, resync_of_a_qmarker_ctg_goes_once_per_journal_node)
{
    // With Q-marker commits each array's journal node gets one request, for its first entry.
    start(ctg_world(1) + ONE_CREATEPAIR);
    EXPECT_EQ(run(3), 0) << log.lines();
    EXPECT_EQ(lstatus(0), SIM_COPY);
    EXPECT_EQ(lstatus(1), SIM_COPY);
    std::lock_guard<std::mutex> lk(model().mu);
    EXPECT_EQ(sim_pair_get(model(), 64017, 700, 64)->status, SIM_COPY);
}

// What a swap takeover of a consistency group cut short after its swap suspend leaves: every
// S-VOL of the group SSWS. The swap resync of the local S-VOLs finishes it: one request, for
// the group's first member, and the array swaps every pair of the group (a second request
// would be refused).
TEST_F(create, swap_resync_of_a_ctg_left_in_ssws_swaps_the_group_by_one_request)
{
    for (const char *ctg : {"fence=async ctgid=3", "fence=data ctgid=3"}) {
        SCOPED_TRACE(ctg);
        std::string pairs;
        for (int i = 0; i < 3; i++) pairs += exec_pair(i, (std::string("status=ssws ") + ctg).c_str(), true);
        start(exec_world(3, pairs.c_str()) + ONE_CREATEPAIR);
        EXPECT_EQ(run(15), 0) << log.lines();
        for (int i = 0; i < 3; i++) expect_pair(i, SIM_COPY, true);
        TearDown();
    }
}

TEST_F(create, deferred_requests_are_not_sent_after_a_failing_walk)
{
    start(ctg_world(1) +
          "ldev serial=64015 ldev=260 port=1 lun=50\nldev serial=64016 ldev=560 port=2 lun=50\n"
          "dev group=G1 name=dz serial=64015 ldev=260\ndev group=G1 inst=1 name=dz serial=64016 ldev=560\n");
    EXPECT_EQ(run(3), -28) << log.lines(); // dz is SMPL
    EXPECT_EQ(lstatus(0), SIM_PSUS);
    std::lock_guard<std::mutex> lk(model().mu);
    EXPECT_EQ(sim_pair_get(model(), 64017, 700, 64)->status, SIM_PSUS);
}

} // namespace
