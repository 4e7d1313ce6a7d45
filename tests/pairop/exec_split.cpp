// Split steps against the array model: each split type on the volume states that decide it,
// what the model's pair looks like afterwards, and the refusals with their lines.
#include <gtest/gtest.h>

#include "tests/pairop/exec_mfix.h"

namespace {

// Each row of the case table is one split request on device d0. The row's pair string sets up the
// modelled volumes, its type and flags go into the operation record, and the run is judged by its
// return code, both volumes' statuses and one log line. The plain tests further down cover what a
// row cannot express: a report logged in pieces, two devices in one walk, an injected request
// failure, and two operations run one after the other on the same record.
struct split_case {
    const char *name;
    int type;
    uint32_t flags;
    const char *pair; // pair attributes of d0; null: no pair
    bool swap;        // the remote volume is the P-VOL
    int rc;
    // These follow the site, not the role, so swap exchanges them: a type 6 split of a PAIR ends
    // as PSUS/SSUS with the P-VOL local and as SSUS/PSUS with it remote.
    int lstat, rstat; // model statuses afterwards
    const char *line; // a line the log must hold, or empty
};

class split_types : public mexec_test, public ::testing::WithParamInterface<split_case> {};

TEST_P(split_types, decides_by_the_volume_states)
{
    const split_case &c = GetParam();
    // The case's fields go into op only after the world is started, so nothing the start writes
    // there can override them.
    start_one(c.pair, c.swap, false);
    op.type = c.type;
    op.flags = c.flags;
    // Set for every row, although only those with PO_MSCAS are about it. The row t7_copy_is_split
    // runs with flags 0 and still splits, so the number alone does not bring on the -mscas
    // refusals.
    op.mscas = 2;
    expect_run(c.rc, c.lstat, c.rstat, c.line);
}

constexpr int P = SIM_PAIR, PS = SIM_PSUS, SS = SIM_SSUS, CP = SIM_COPY, SW = SIM_SSWS, SM = SIM_SMPL;

// A result of 0 with unchanged statuses means the volume was passed over, not split: type 13
// leaves a COPY pair at COPY/COPY. A large copyreads keeps the pair in COPY while the executor
// reads its status, so the row does not turn into a PAIR case midway. Types 16 and 17 both bring
// the S-VOL to SSWS, but 16 acts when it is remote and 17 when it is local; with the P-VOL on that
// side they pass over. Type 23 takes SSWS back to SSUS and refuses a pair still in PAIR.
INSTANTIATE_TEST_SUITE_P(
    cases, split_types,
    ::testing::Values(
        split_case{"t6_local_pvol", 6, 0, "status=pair", false, 0, PS, SS, ""},
        split_case{"t6_remote_pvol", 6, 0, "status=pair", true, 0, SS, PS, ""},
        split_case{"t7_copy_is_split", 7, 0, "status=copy copyreads=100", false, 0, PS, SS, ""},
        split_case{"t6_local_smpl", 6, 0, nullptr, false, -28, SM, SM,
                   "[sitegrab] local voltype is SIMPLEX: devname d0\n"},
        split_case{"t25_local_pvol", 25, 0, "status=pair", false, 0, PS, SS, ""},
        split_case{"t5_refuses_copy", 5, 0, "status=copy copyreads=100", false, -28, CP, CP,
                   "local(voltype:P-VOL,status:COPY) remote(voltype:S-VOL,status:COPY), devname:d0\n"},
        split_case{"t5_local_copy", 5, PO_LOCAL, "status=copy copyreads=100", false, -28, CP, CP,
                   "[sitegrab] local volume of d0 is COPY though local -P is selected.\n"},
        split_case{"t6_local_svol", 6, PO_LOCAL, "status=pair", true, -34, P, P,
                   "[sitegrab] local volume of d0 is SVOL though local duobreak is selected.\n"},
        split_case{"t13_psue_split", 13, 0, "status=psue", false, 0, PS, SS, ""},
        split_case{"t13_copy_passed_over", 13, 0, "status=copy copyreads=100", false, 0, CP, CP, ""},
        split_case{"t16_remote_svol_to_ssws", 16, 0, "status=pair", false, 0, PS, SW, ""},
        split_case{"t16_remote_pvol_passed_over", 16, 0, "status=pair", true, 0, P, P, ""},
        split_case{"t17_swap_suspend", 17, 0, "status=pair", true, 0, SW, PS, ""},
        split_case{"t17_local_pvol_passed_over", 17, 0, "status=pair", false, 0, P, P, ""},
        split_case{"t17_smpl", 17, 0, nullptr, false, -34, SM, SM,
                   "[sitegrab] local volume of d0 is SIMPLEX though local swapsuspend is selected.\n"},
        split_case{"t17_local_copy", 17, 0, "status=copy copyreads=100", true, -28, CP, CP,
                   "[sitegrab] local status of d0 is not for duobreak -RS.\n"},
        split_case{"t23_local_ssws", 23, 0, "status=ssws", true, 0, SS, PS, ""},
        split_case{"t23_local_pair", 23, 0, "status=pair", true, -28, P, P,
                   "[sitegrab] local status of d0 is not for duobreak -RB.\n"},
        split_case{"t23_remote_svol_pair", 23, 0, "status=pair", false, -28, P, P,
                   "[sitegrab] remote status of d0 is not for duobreak -RB.\n"},
        split_case{"t23_no_svol", 23, 0, nullptr, false, -28, SM, SM,
                   "[sitegrab] local & remote volume-type of d0 is not for duobreak -RB.\n"},
        split_case{"mscas2_needs_async", 7, PO_MSCAS, "status=pair fence=data", false, -28, P, P,
                   "[sitegrab] Primary volume of d0 is not ASYNC though duobreak -mscas is selected.\n"},
        split_case{
            "mscas2_on_split_pair", 7, PO_MSCAS, "status=psus", false, -28, PS, SS,
            "[sitegrab] Primary volume status of d0 is PSUS/PSUE though duobreak -mscas is selected.\n"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(split_types, the_refusal_report_prints_both_halves)
{
    start(m_world(1, 1) + m_pair(0, 1, "status=copy copyreads=100"));
    op.type = 5;
    EXPECT_EQ(run(), -28);
    // The heading and the volume description are looked for separately, since a table row has room
    // for one text only; the row t5_refuses_copy covers the description with its remote half.
    EXPECT_TRUE(logged("[sitegrab] pairstatus or voltype is not for duobreak. :")) << log.lines();
    EXPECT_TRUE(logged("local(voltype:P-VOL,status:COPY) ")) << log.lines();
}

TEST_F(split_types, split_pairs_get_no_request)
{
    start(m_world(2, 1) + m_pair(0, 1, "status=psus") + m_pair(1, 1, "status=psue"));
    // With every suspend request set to fail, a result of 0 shows that none was sent for the PSUS
    // or the PSUE pair. The statuses could not show this for d0, which would read PSUS either way.
    fail_op("SUSPPAIR", -1);
    EXPECT_EQ(run(), 0) << log.lines();
}

TEST_F(split_types, type13_leaves_the_record_local_for_the_next_step)
{
    start(m_world(1, 1) + m_pair(0, 1, "status=pair"));
    op.type = 13;
    EXPECT_EQ(run(), 0) << log.lines();
    // The test never sets PO_LOCAL itself: the run writes it into the caller's record, where it
    // outlives the call. Code that reuses a record after type 13 inherits it.
    EXPECT_NE(op.flags & PO_LOCAL, 0u);
    // The following delete on the same record therefore stays local too.
    op.type = 8;
    EXPECT_EQ(run(), 0) << log.lines();
    EXPECT_EQ(lstatus(0), SIM_SMPL);
}

TEST_F(split_types, a_failing_request_ends_the_walk)
{
    start(m_world(2, 1) + m_pair(0, 1, "status=pair") + m_pair(1, 1, "status=pair"));
    fail_op("SUSPPAIR", -35);
    EXPECT_EQ(run(), -35);
    // The injected code must come through unchanged, both as the result of the run and in the
    // logged line.
    EXPECT_TRUE(logged("[sitegrab] L_CMD(SUSPPAIR) ERROR :rc = -35\n")) << log.lines();
    EXPECT_EQ(lstatus(1), SIM_PAIR);
}

} // namespace
