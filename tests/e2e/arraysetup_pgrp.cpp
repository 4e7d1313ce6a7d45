// arraysetup's parity groups against the stand-in manager program: the list, groups created
// together and deleted, a setting changed, and a creation the request refuses unsent; LDEVs
// created in a parity group (taking its resource group) and in a pool, and deleted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

const char *const SCENARIO = R"(
array serial=64015 type=0x21
ldev serial=64015 ldev=256
instance units=64015
cfgpgrp serial=64015 pg=1,1 level=7 drives=8 rsgid=3
cfgpgrp serial=64015 pg=1,2 level=6 drives=8
cfgpgrp serial=64015 pg=5,1 ext=1 rsgid=4
pool serial=64015 pool=3 kind=1 name=P3
)";

class e2e_arraysetup_pgrp : public e2e_scenario_test {
  protected:
    e2e_arraysetup_pgrp() : e2e_scenario_test(SCENARIO) {}
};

TEST_F(e2e_arraysetup_pgrp, groups_listed_created_changed_and_deleted)
{
    e2e_result r = cfg({"pgroups"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1-1 level=7 drives=8 rsg=3 id=0 on=0\n1-2 level=6 drives=8 rsg=0 id=0 on=0\n");
    r = cfg({"pgroups", "ext=1", "short=1"});
    EXPECT_EQ(r.out, "5-1 level=7 drives=8 rsg=4 id=0 on=0\n");
    std::string drives;
    for (int i = 0; i < 16; i++) {
        drives += i ? ",0-" : "0-";
        drives += std::to_string(i);
    }
    r = cfg({"pgadd", "pg=2,1", "level=7D1P", "groups=2", "pgs=2-1,2-2", "drives=" + drives});
    ASSERT_EQ(r.status, 0) << r.err;
    r = cfg({"pgset", "pg=2,2", "id=9"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = cfg({"pgroups", "options=1"});
    EXPECT_EQ(r.out, "1-1 id=0 on=0\n1-2 id=0 on=0\n2-1 id=0 on=0\n2-2 id=9 on=0\n");
    r = cfg({"pgroups", "pg=2,1"});
    EXPECT_EQ(r.out, "2-1 level=14 drives=8 rsg=0 id=0 on=0\n");
    r = cfg({"pgdel", "pg=2,1"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = cfg({"pgdel", "pg=2,1"});
    EXPECT_EQ(r.status, 256 - 35);
    EXPECT_NE(r.err.find("[arraysetup] L_CMD(SET_CLI_PARAM/DEL_PGRP) ERROR :rc = -35"), std::string::npos)
        << r.err;
    // Three groups of 7D1P: refused before anything is sent.
    r = cfg({"pgadd", "pg=3,1", "level=7D1P", "groups=3", "drives=" + drives});
    EXPECT_EQ(r.status, 256 - 3);
    EXPECT_EQ(r.err.find("L_CMD"), std::string::npos) << r.err;
    r = cfg({"pgroups", "pg=3,1"});
    EXPECT_EQ(r.out, "");
}

TEST_F(e2e_arraysetup_pgrp, ldevs_created_in_a_group_and_a_pool_and_deleted)
{
    e2e_result r = cfg({"ldevadd", "ldev=600", "pg=1,1", "name=NEWVOL", "blocks=4096"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = cfg({"ldevmap", "ldev=600"}); // in the resource group of its parity group
    EXPECT_EQ(r.out, "ldev 600 rsg=3 paths=0\n") << r.err;
    r = cfg({"ldevadd", "ldev=600", "pg=1,1"}); // in use
    EXPECT_EQ(r.status, 256 - 35);
    EXPECT_NE(r.err.find("[arraysetup] L_CMD(SET_CLI_PARAM/LDEVPROV/REG) ERROR :rc = -35"), std::string::npos)
        << r.err;
    r = cfg({"ldevadd", "ldev=601", "pg=9,9"}); // no such parity group
    EXPECT_EQ(r.status, 256 - 35);
    r = cfg({"ldevadd", "ldev=602", "pool=3"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = cfg({"ldevdel", "ldev=600"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = cfg({"ldevmap", "ldev=600"}); // the array refuses a request for an LDEV it has not
    EXPECT_EQ(r.status, 256 - 35);
}

} // namespace
