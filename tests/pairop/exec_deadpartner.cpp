// Local-only steps whose partner array is down: the request changes the local volume as
// an array cut off from its partner does, and leaves the dead array's volume as it was.
// A paired site that does not answer carries out no remote command either.
#include <gtest/gtest.h>

#include "pairop/pairreq.h"
#include "tests/pairop/exec_mfix.h"

namespace {

struct dead_case {
    const char *name;
    int type;
    const char *pair; // pair attributes of d0, the local volume the P-VOL
    int lstat, rstat; // model statuses afterwards
};

class dead_partner : public mexec_test, public ::testing::WithParamInterface<dead_case> {};

TEST_P(dead_partner, is_left_as_it_was)
{
    const dead_case &c = GetParam();
    start_one(c.pair, false, false);
    {
        std::lock_guard<std::mutex> lk(model().mu);
        model().arrays[64016].dead = true;
    }
    op.type = c.type;
    op.flags = PO_LOCAL;
    EXPECT_EQ(run(), 0) << log.lines();
    EXPECT_EQ(lstatus(0), c.lstat);
    EXPECT_EQ(rstatus(0), c.rstat);
}

INSTANTIATE_TEST_SUITE_P(
    cases, dead_partner,
    ::testing::Values(
        // The P-VOL takeover to PSUE: the P-VOL is suspended with an error, no SSUS partner.
        dead_case{"t13_pvol_in_pair", 13, "status=pair", SIM_PSUE, SIM_PAIR},
        dead_case{"t13_pvol_in_psue", 13, "status=psue", SIM_PSUE, SIM_PSUE},
        // The P-VOL takeover to SMPL: only the local half of the pair goes.
        dead_case{"t8_pvol", 8, "status=psue", SIM_SMPL, SIM_PSUE}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(dead_partner, a_silent_paired_site_carries_out_nothing)
{
    start(m_world(1, 1) + m_pair(0, 1, "status=pair", true) + "paired group=G1 answer=none\n");
    op.type = 6;
    EXPECT_EQ(run(), -14) << log.lines();
    EXPECT_EQ(lstatus(0), SIM_PAIR);
    EXPECT_EQ(rstatus(0), SIM_PAIR);
}

} // namespace
