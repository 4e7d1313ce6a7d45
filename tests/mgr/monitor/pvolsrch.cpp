// The pair status read with the P-VOL search over a simulated array: a primary volume in one
// exchange, a secondary volume answered by its primary found over the in-system MUs, the
// search left out when not asked for, and a primary that no MU gives.
#include <gtest/gtest.h>

#include <string>

#include "cfg/qarnmcfg.h"
#include "mgr/monitor/cmdpvol.h"
#include "mgr/monitor/montbl.h"
#include "tests/mgr/cmddev/cmdreq.h"
#include "tests/mgr/cmddev/unitworld.h"
#include "tests/support/textcat.h"

namespace {

// LDEV 0x12 (LUN 3) is the primary of 0x13 (LUN 4) at in-system MU 1; LDEV 0x14 (LUN 5) the
// remote-copy secondary of a volume of array 64016.
const char *const PVOL_WORLD = "ldev serial=64015 ldev=0x12 port=CL1-A lun=3\n"
                               "ldev serial=64015 ldev=0x13 port=CL1-A lun=4\n"
                               "pair pserial=64015 pldev=0x12 sserial=64015 sldev=0x13 mu=1 status=psus\n"
                               "ldev serial=64015 ldev=0x14 port=CL1-A lun=5\n"
                               "array serial=64016\n"
                               "ldev serial=64016 ldev=0x14 port=CL1-A lun=5\n"
                               "pair pserial=64016 pldev=0x14 sserial=64015 sldev=0x14 mu=h0 status=pair\n";

class pvolsrch : public unit_world {
  protected:
    void SetUp() override
    {
        unit_world::SetUp();
        world(text_cat({ARRAY_WORLD, PVOL_WORLD}));
        units({{1}});
    }
    void TearDown() override
    {
        mon_reset();
        unit_world::TearDown();
    }
    static cmd_req status_of(int lun, uint16_t ldev, int mu, bool search)
    {
        cmd_req r = test_req(0x00, 0, 0, lun, mu, ldev);
        r.flags = search ? 0x01 : 0x00;
        r.unit = 0;
        return r;
    }
};

TEST_F(pvolsrch, primary_volume_takes_one_exchange)
{
    cmd_req r = status_of(1, 0x10, 0, true);
    ASSERT_EQ(qarnwrrdp(r, 512), 0) << sqw_log();
    const unsigned sent = disk(1).commands;
    EXPECT_EQ(r.parm[0], 2) << "PAIR";
    EXPECT_EQ(r.parm[1] & 0x80, 0);
    EXPECT_EQ(r.code, CC_SHOWPAIR);
    r = status_of(1, 0x10, 0, true);
    ASSERT_EQ(qarnwrrdp(r, 512), 0);
    EXPECT_EQ(disk(1).commands, sent + 1) << "one SHOWPAIR, no search";
}

TEST_F(pvolsrch, secondary_volume_is_answered_by_its_primary)
{
    cmd_req warm = status_of(1, 0x10, 0, false);
    ASSERT_EQ(qarnwrrdp(warm, 512), 0);
    const unsigned sent = disk(1).commands;
    cmd_req r = status_of(4, 0x13, 1, true);
    ASSERT_EQ(qarnwrrdp(r, 512), 0) << sqw_log();
    EXPECT_EQ(r.parm[1] & 0x80, 0) << "the primary's reply";
    EXPECT_EQ(r.parm[92] << 8 | r.parm[93], 0x12);
    EXPECT_EQ(r.parm[94] << 8 | r.parm[95], 0x13) << "the primary of this very secondary";
    EXPECT_EQ(r.objno, 0x12);
    EXPECT_EQ(r.p3, 3);
    EXPECT_EQ(r.p4, 1);
    EXPECT_EQ(r.fctbl, 100);
    EXPECT_EQ(disk(1).commands, sent + 2) << "the secondary names MU 1 to start from (byte 51)";
}

TEST_F(pvolsrch, secondary_without_the_search_keeps_its_own_status)
{
    cmd_req warm = status_of(1, 0x10, 0, false);
    ASSERT_EQ(qarnwrrdp(warm, 512), 0);
    const unsigned sent = disk(1).commands;
    cmd_req r = status_of(5, 0x14, 0, false);
    ASSERT_EQ(qarnwrrdp(r, 512), 0) << sqw_log();
    EXPECT_EQ(r.parm[1] & 0x80, 0x80);
    EXPECT_EQ(r.objno, 0x14);
    EXPECT_EQ(disk(1).commands, sent + 1);
}

TEST_F(pvolsrch, no_mu_gives_the_primary)
{
    cmd_req warm = status_of(1, 0x10, 0, false);
    ASSERT_EQ(qarnwrrdp(warm, 512), 0);
    unit_rec(0)->maxxalf = 1; // MU 1, the pair's, is beyond the unit's in-system MUs
    cmd_req r = status_of(4, 0x13, 1, true);
    EXPECT_EQ(qarnwrrdp(r, 512), -10);
    EXPECT_NE(sqw_log().find("qarnwrrdp():Not Found P-VOL LU.:\n"), std::string::npos);
}

} // namespace
