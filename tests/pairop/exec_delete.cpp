// Delete steps against the array model: from the P-VOL side (type 8) and the S-VOL side
// (type 9), locally or through the remote half, the half-deleted pairs, and the
// consistency-group delete with its Q-marker commit.
#include <gtest/gtest.h>

#include <vector>

#include "pairop/pairreq.h"
#include "tests/pairop/exec_mfix.h"

namespace {

struct delete_case {
    const char *name;
    int type;
    uint32_t flags;
    const char *pair; // pair attributes of d0; null: no pair
    bool swap;        // the remote volume is the P-VOL
    bool drop_remote; // the remote volume's half of the pair is already gone
    int rc;
    int lstat, rstat;
    const char *line;
};

class delete_types : public mexec_test, public ::testing::WithParamInterface<delete_case> {};

TEST_P(delete_types, choose_the_side_by_the_volume_states)
{
    const delete_case &c = GetParam();
    start_one(c.pair, c.swap, c.drop_remote);
    op.type = c.type;
    op.flags = c.flags;
    expect_run(c.rc, c.lstat, c.rstat, c.line);
}

constexpr int P = SIM_PAIR, PE = SIM_PSUE, SM = SIM_SMPL;

INSTANTIATE_TEST_SUITE_P(
    cases, delete_types,
    ::testing::Values(
        delete_case{"t8_local_pvol", 8, 0, "status=pair", false, false, 0, SM, SM, ""},
        delete_case{"t8_remote_pvol", 8, 0, "status=psus", true, false, 0, SM, SM, ""},
        delete_case{"t8_both_smpl", 8, 0, nullptr, false, false, 0, SM, SM, ""},
        delete_case{"t9_local_svol", 9, 0, "status=pair", true, false, 0, SM, PE, ""},
        delete_case{"t9_remote_svol", 9, 0, "status=pair", false, false, 0, PE, SM, ""},
        delete_case{"t9_only_pvol_paired", 9, 0, "status=pair", false, true, 0, P, SM, ""},
        delete_case{
            "t8_only_svol_paired", 8, 0, "status=pair", true, true, -28, P, SM,
            "[sitegrab]  ERROR : PVOL doesn't exist but SVOL does in d0 although duobreak -S is selected.\n"},
        delete_case{"t8_local_on_svol", 8, PO_LOCAL, "status=pair", true, false, -34, P, P,
                    "[sitegrab] pairstatus or voltype is not for duobreak -l.: voltype:S-VOL, status:PAIR, "
                    "devname:d0\n"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(delete_types, an_svol_delete_stays_local_for_the_next_step)
{
    start(m_world(1, 1) + m_pair(0, 1, "status=pair", true));
    op.type = 9;
    EXPECT_EQ(run(), 0) << log.lines();
    EXPECT_NE(op.flags & PO_LOCAL, 0u);
}

TEST_F(delete_types, a_failing_erase_is_returned)
{
    start(m_world(1, 1) + m_pair(0, 1, "status=pair"));
    fail_op("ERASEPAIR", -28);
    op.type = 8;
    EXPECT_EQ(run(), -28);
    EXPECT_TRUE(logged("[sitegrab] L_CMD(ERASEPAIR) ERROR :rc = -28\n")) << log.lines();
    EXPECT_EQ(lstatus(0), SIM_PAIR);
}

class ctg_delete : public mexec_test {
  protected:
    void world(const char *ctqm)
    {
        std::string w = m_world(2, 2, "ctqm=1");
        for (int i = 0; i < 2; ++i) {
            w += m_pair(i, 2, "status=pair ctgid=4");
            w += "ctqm serial=" + std::to_string(m_lserial(i, 2)) + " ctg=4 " + ctqm + "\n";
            w += "ctqmseq serial=" + std::to_string(m_lserial(i, 2)) + " ctg=4\n";
        }
        start(w);
        op.type = 8;
    }
};

TEST_F(ctg_delete, commits_every_array_then_waits_for_smpl)
{
    world("pstat=1");
    EXPECT_EQ(run(), 0) << log.lines();
    for (int a = 0; a < 2; ++a) {
        const sim_ctqm q = ctqm(m_lserial(a, 2), 4);
        EXPECT_EQ(q.orders[CTQM_ORD_STOP], 1) << a;
        EXPECT_EQ(q.seq.commits, (std::vector<uint32_t>{100, 0xFFFFFFFF})) << a;
        EXPECT_EQ(q.orders[CTQM_ORD_PROMO], 1) << a;
        EXPECT_EQ(lstatus(a, 2), SIM_SMPL) << a;
        EXPECT_EQ(rstatus(a, 2), SIM_SMPL) << a;
    }
}

TEST_F(ctg_delete, a_suspending_group_with_paired_volumes_gets_no_order_and_no_erase)
{
    world("pstat=2");
    op.timeout = 100;
    EXPECT_EQ(run(), -23) << log.lines();
    EXPECT_EQ(ctqm(64015, 4).orders[CTQM_ORD_STOP], 0);
    EXPECT_EQ(lstatus(0, 2), SIM_PAIR);
}

TEST_F(ctg_delete, an_uncommitted_delete_still_succeeds)
{
    // No commission status of 1: nothing is committed, yet the volumes are deleted and the
    // delete, unlike a split, gives no verdict of its own.
    world("pstat=1 promo=0");
    EXPECT_EQ(run(), 0) << log.lines();
    EXPECT_TRUE(ctqm(64015, 4).seq.commits.empty());
    EXPECT_EQ(lstatus(0, 2), SIM_SMPL);
}

} // namespace
