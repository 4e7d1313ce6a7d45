// arraysetup's journals and pools against the stand-in manager program: the pool table of an
// array byte for byte as tests/e2e/expected/arraysetup-pools.txt holds it, pools and
// journals registered and deleted, and registrations the request refuses before sending.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

// Four pools: a thin pool with every value, a tiered one whose kind only its monitor tells, a
// snapshot pool and one whose name fills its field (its id, behind the field, is no
// terminator).
const char *const SCENARIO = R"(
array serial=64015 type=0x21
ldev serial=64015 ldev=256 size=2097152
ldev serial=64015 ldev=257 size=4194304
ldev serial=64015 ldev=258
instance units=64015
pool serial=64015 pool=0 kind=1 usage=30 warn=70 hwm=80 vcap=150 tlcap=4096 count=5 avail=1000 cap=2048 pm=1 b36=1 bm1=1 bm2=1 ldev=256 trcap=100 rcnt=3 b198=1 stip=1 sscnt=2 snapused=12 name=POOL-A
pool serial=64015 pool=1 kind=1 tiered=1 tiermon=1 usage=5 vcap=65535 avail=77 cap=88 ldev=257 name=TIERED
pool serial=64015 pool=2 kind=0 status=2 usage=10 count=4 avail=500 cap=600 pm2=1 mf=1 hwm=0 name=SNAP
pool serial=64015 pool=263 kind=1 tiered=1 tier=2 hwm=90 name=NAME-OF-THIRTY-TWO-CHARACTERS-XY
)";

std::string expected_table()
{
    std::ifstream f(DUO_SOURCE_DIR "/tests/e2e/expected/arraysetup-pools.txt");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class e2e_arraysetup_pools : public e2e_scenario_test {
  protected:
    e2e_arraysetup_pools() : e2e_scenario_test(SCENARIO) {}
};

TEST_F(e2e_arraysetup_pools, prints_the_pool_table_of_the_array)
{
    e2e_result r = cfg({"pools", "ids=0,1,2,3,263"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string want = expected_table();
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(r.out, want);
    // Without the tiering query the tiered pool's kind cannot be told: the row ends there.
    r = cfg({"pools", "pool=1", "noquery=1"});
    EXPECT_EQ(r.status, 256 - 46);
    EXPECT_EQ(r.out.substr(r.out.size() - 4), " N \n") << r.out;
}

TEST_F(e2e_arraysetup_pools, a_pool_registered_and_deleted)
{
    e2e_result r = cfg({"poolreg", "pool=9", "op=0x1050", "ldevs=256,257", "name=NEWPOOL", "opt1=0x40"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = cfg({"pools", "pool=9"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("009  POLN   0      2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("          3072         3072"), std::string::npos) << r.out; // 1 GB + 2 GB
    EXPECT_NE(r.out.find(" QVN NEWPOOL\n"), std::string::npos) << r.out;
    r = cfg({"poolset", "pool=9", "op=0x1051", "name=RENAMED"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = cfg({"poolinfo", "pool=9"});
    EXPECT_EQ(r.out, "pool 9 status 1 kind 1 ldev 256 capacity 3072 name RENAMED\n");
    r = cfg({"poolreg", "pool=9", "op=0x1050", "ldevs=258"}); // the id is in use
    EXPECT_EQ(r.status, 256 - 35) << r.err;
    EXPECT_NE(r.err.find("[arraysetup] L_CMD(SET_CLI_PARAM/SET_POOLINFO/REG) ERROR :rc = -35"),
              std::string::npos)
        << r.err;
    r = cfg({"pooldel", "pool=9"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = cfg({"pools", "pool=9"}); // the array refuses the query of a pool it has not
    EXPECT_EQ(r.status, 256 - 35);
}

TEST_F(e2e_arraysetup_pools, journal_registrations_and_the_refused_count)
{
    std::string many;
    for (int i = 0; i < 65; i++) {
        if (i) many += ',';
        many += std::to_string(256 + i % 3);
    }
    e2e_result r = cfg({"jnlreg", "jnl=4", "ldevs=" + many});
    EXPECT_EQ(r.status, 256 - 3);
    EXPECT_EQ(r.err.find("L_CMD"), std::string::npos) << r.err; // nothing was sent
    r = cfg({"jnlinfo", "jnl=4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "journal 4 serial 64015 status 255 volume -1\n"); // no such journal
    r = cfg({"jnlreg", "jnl=4", "ldevs=257,258"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = cfg({"jnlinfo", "jnl=4"});
    EXPECT_EQ(r.out, "journal 4 serial 64015 status 0 volume 257\n");
    r = cfg({"jnldel", "jnl=4", "op=0x2031", "ldevs=257"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = cfg({"jnlinfo", "jnl=4"});
    EXPECT_EQ(r.out, "journal 4 serial 64015 status 0 volume 258\n");
    r = cfg({"jnldel", "jnl=4"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = cfg({"jnlinfo", "jnl=4"});
    EXPECT_EQ(r.out, "journal 4 serial 64015 status 255 volume -1\n");
}

} // namespace
