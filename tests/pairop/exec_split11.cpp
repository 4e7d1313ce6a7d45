// The type-11 split (every volume at once, PSUE volumes passed over, no wait) and the
// type-12 split that, as a create command, creates SMPL volumes directly in the split state.
#include <gtest/gtest.h>

#include "pairop/pairreq.h"
#include "tests/pairop/exec_mfix.h"

namespace {

// Table rows run a type 11 or type 12 request on device d0 and compare the return code, both
// statuses and a log line, as a row can also start with the remote half missing or choose the side
// that creates. The plain tests then look at what the end state of one device hides: whether a
// request was sent at all, how often the status was read, whether the run slept, what stays split
// after a later volume fails, and which flags the run leaves in the record.
struct s11_case {
    const char *name;
    int type;
    uint32_t flags;
    // Matters where a pair is created: 1 makes the local volume the P-VOL (PSUS/SSUS), 2 the
    // remote one (SSUS/PSUS). An existing pair keeps its own direction, as t11_remote_pvol shows:
    // pside is 1, yet the result is SSUS/PSUS.
    int pside;
    const char *pair; // pair attributes of d0; null: no pair
    bool swap;
    bool drop_remote; // the remote half of the pair is already gone
    int rc;
    int lstat, rstat;
    const char *line;
};

class split11_types : public mexec_test, public ::testing::WithParamInterface<s11_case> {};

TEST_P(split11_types, decide_by_the_volume_states)
{
    const s11_case &c = GetParam();
    start_one(c.pair, c.swap, c.drop_remote);
    op.type = c.type;
    op.flags = c.flags;
    op.pside = c.pside;
    expect_run(c.rc, c.lstat, c.rstat, c.line);
}

constexpr int P = SIM_PAIR, PS = SIM_PSUS, SS = SIM_SSUS, SM = SIM_SMPL;

// PO_CREATE is what separates the two outcomes for SMPL volumes under type 12: with it they end as
// a split pair, without it the run returns -28 and they stay SMPL. It does not help a half-deleted
// pair: PSUS facing SMPL is refused and left as it is, while a complete split pair is passed over
// with 0.
INSTANTIATE_TEST_SUITE_P(
    cases, split11_types,
    ::testing::Values(
        s11_case{"t11_local_pvol", 11, 0, 1, "status=pair", false, false, 0, PS, SS, ""},
        s11_case{"t11_remote_pvol", 11, 0, 1, "status=pair", true, false, 0, SS, PS, ""},
        s11_case{"t11_psue_passed_over", 11, 0, 1, "status=psue", false, false, 0, SIM_PSUE, SIM_PSUE, ""},
        s11_case{"t11_smpl", 11, 0, 1, nullptr, false, false, -28, SM, SM,
                 "[sitegrab] local voltype is SIMPLEX: devname d0\n"},
        s11_case{"t11_local_svol", 11, PO_LOCAL, 1, "status=pair", true, false, -34, P, P,
                 "[sitegrab] local volume of d0 is SVOL though local duobreak is selected.\n"},
        s11_case{"t12_running_pair", 12, 0, 1, "status=pair", false, false, 0, PS, SS, ""},
        s11_case{"t12_create_from_local", 12, PO_CREATE, 1, nullptr, false, false, 0, PS, SS, ""},
        s11_case{"t12_create_from_remote", 12, PO_CREATE, 2, nullptr, false, false, 0, SS, PS, ""},
        s11_case{"t12_smpl_without_create", 12, 0, 1, nullptr, false, false, -28, SM, SM,
                 "local(voltype:SMPL) remote(voltype:SMPL)\n"},
        s11_case{"t12_create_on_psus_smpl", 12, PO_CREATE, 1, "status=psus", false, true, -28, PS, SM,
                 "[sitegrab] : devname(d0) is PSUS-SMPL, and not for duoform -split.\n"},
        s11_case{"t12_split_pair_passed_over", 12, PO_CREATE, 1, "status=psus", false, false, 0, PS, SS, ""},
        s11_case{"t12_local_psus", 12, PO_LOCAL, 1, "status=psus", false, false, 0, PS, SS, ""}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(split11_types, type11_splits_the_others_and_does_not_wait)
{
    // The PSUE pair comes first, so d1 is split only if passing over d0 lets the walk go on.
    start(m_world(2, 1) + m_pair(0, 1, "status=psue") + m_pair(1, 1, "status=pair"));
    op.type = 11;
    EXPECT_EQ(run(), 0) << log.lines();
    EXPECT_EQ(lstatus(0), SIM_PSUE);
    EXPECT_EQ(lstatus(1), SIM_PSUS);
    EXPECT_EQ(clk.sleeps(), 0);
}

TEST_F(split11_types, type11_splits_a_psus_pvol_again)
{
    for (uint32_t flags : {0u, uint32_t(PO_LOCAL)}) {
        start(m_world(1, 1) + m_pair(0, 1, "status=psus"));
        op.type = 11;
        op.flags = flags;
        // The pair is PSUS before and after, so its status cannot show a second split. The
        // injected failure does: -35 comes back only if a suspend request really went out, with
        // and without PO_LOCAL.
        fail_op("SUSPPAIR", -35);
        EXPECT_EQ(run(), -35) << flags;
        // Ends this round's manager before the next start brings up another.
        mgr.reset();
    }
}

TEST_F(split11_types, type11_keeps_what_it_sent_before_a_failure)
{
    // Only d0 has a pair; d1 is SMPL and makes the run return -28. By then d0 has been split, and
    // nothing takes that back, so a caller that gets an error must expect some volumes to be split
    // already.
    start(m_world(2, 1) + m_pair(0, 1, "status=pair"));
    op.type = 11;
    EXPECT_EQ(run(), -28) << log.lines();
    EXPECT_EQ(lstatus(0), SIM_PSUS);
}

TEST_F(split11_types, a_create_from_the_remote_side_waits_for_the_split_state)
{
    // Indexed by pside itself, so element 0 stays unused.
    uint64_t reads[3] = {};
    for (int pside : {1, 2}) {
        start(m_world(1, 1));
        op.type = 12;
        op.flags = PO_CREATE;
        op.pside = pside;
        EXPECT_EQ(run(), 0) << log.lines();
        // Taken before the manager is reset, and from a world started for this side alone, so the
        // two totals can be compared directly.
        reads[pside] = model().status_reads;
        mgr.reset();
    }
    // Both sides read the volumes the same way; the remote create's wait reads the new pair
    // once more and finds it PSUS.
    EXPECT_EQ(reads[2], reads[1] + 1);
}

TEST_F(split11_types, the_create_takes_the_records_pace)
{
    start(m_world(1, 1));
    op.type = 12;
    op.flags = PO_CREATE;
    EXPECT_EQ(run(), 0) << log.lines();
    // The test sets PO_CREATE only, so PO_PACE was added by the run and stays in the caller's
    // record afterwards.
    EXPECT_NE(op.flags & PO_PACE, 0u);
}

TEST_F(split11_types, an_ldev_group_that_is_not_in_the_group_fails)
{
    start(m_world(1, 1));
    op.type = 12;
    op.flags = PO_CREATE;
    strcpy(op.ldevgrp, "LG9");
    EXPECT_EQ(run(), -17);
    EXPECT_TRUE(logged("[sitegrab] The designated LDEVGRPNAME(LG9) is not found in the COPYGRP(G1).\n"))
        << log.lines();
    // The name is refused before anything is created: d0 is still SMPL.
    EXPECT_EQ(lstatus(0), SIM_SMPL);
}

TEST_F(split11_types, type12_never_defers_a_remote_copy_group)
{
    // A remote-copy consistency group: the requests go out during the walk, no Q-marker
    // commit follows, and the wait sees the volumes split.
    std::string w = m_world(2, 1, "ctqm=1") + m_pair(0, 1, "status=pair ctgid=4") +
        m_pair(1, 1, "status=pair ctgid=4") + "ctqm serial=64015 ctg=4 pstat=1\n";
    start(w);
    op.type = 12;
    EXPECT_EQ(run(), 0) << log.lines();
    // Both pairs carry ctgid=4, the group whose stop orders are counted here. The statuses below
    // tell only that the volumes were split, not by which route, so the zero count is what rules
    // out a group commit.
    EXPECT_EQ(ctqm(64015, 4).orders[CTQM_ORD_STOP], 0);
    EXPECT_EQ(lstatus(0), SIM_PSUS);
    EXPECT_EQ(lstatus(1), SIM_PSUS);
}

} // namespace
