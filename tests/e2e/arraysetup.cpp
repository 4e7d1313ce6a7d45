// arraysetup, the configuration command's stand-in, against the stand-in manager program:
// one array that asks for a login and takes resource-group requests (64015) and one that
// does neither (64016). Lists across pages, a host group added and listed, refusals with
// the request's error line and the exit status of the result, the partition gate, the
// resource-group range of a login.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

std::string scenario()
{
    std::string s = R"(
array serial=64015 type=0x21 grpreq=1 cap=0x40 cmddev=\\.\CMD-64015-0
array serial=64016 type=0x21
login serial=64015 user=alice password=wonder rsgids=0,5
ldev serial=64015 ldev=256 port=CL1-A lun=1 rsgid=0
ldev serial=64015 ldev=257 port=CL1-A lun=2 rsgid=5
ldev serial=64015 ldev=4000 port=CL1-B lun=3 rsgid=9
ldev serial=64015 ldev=9000 port=CL1-B lun=4 rsgid=5
ldev serial=64016 ldev=256 port=CL2-A lun=1
instance units=64015,64016
cfgarray serial=64015 slpr=0 cache=9
cfgport serial=64015 port=CL3-A slpr=1
cfghgrp serial=64015 port=CL1-A hg=1 name=ORA1 rsgid=5
cfghgrp serial=64015 port=CL1-B hg=1 name=SECRETGRP rsgid=9
cfgwwn serial=64015 port=CL1-A hg=1 wwn=0123456789abcdef nick=host1
)";
    // 70 LUNs on host group 2 of CL1-A: two pages of hosts.
    s += "cfghgrp serial=64015 port=CL1-A hg=2 name=BIG\n";
    for (int i = 0; i < 70; i++)
        s += "cfglun serial=64015 port=CL1-A hg=2 lun=" + std::to_string(i) + " ldev=256\n";
    return s;
}

class e2e_arraysetup : public e2e_scenario_test {
  protected:
    e2e_arraysetup() : e2e_scenario_test(scenario()) {}
    e2e_result cfg(std::vector<std::string> args)
    {
        return e2e_scenario_test::cfg(std::move(args),
                                      {"ARRAYSETUP_USER=alice", "ARRAYSETUP_PASSWORD=wonder"});
    }
};

TEST_F(e2e_arraysetup, lists_the_ports_across_pages)
{
    e2e_result r = cfg({"ports"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "CL1-A  type=1 slpr=0 rsg=0")) << r.out;
    EXPECT_TRUE(contains(r.out, "CL1-B  type=1")) << r.out;
    EXPECT_TRUE(contains(r.out, "CL3-A  type=1 slpr=1")) << r.out; // port 32: page 1
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
}

TEST_F(e2e_arraysetup, a_host_group_added_shows_in_the_list_of_its_port)
{
    e2e_result r = cfg({"hgadd", "port=CL1-A", "hg=3", "name=NEWHG"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = cfg({"hgroups", "port=CL1-A"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 CL1-A-G00\n1 ORA1\n2 BIG\n3 NEWHG\n");
    r = cfg({"hgdel", "port=CL1-A", "hg=3"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = cfg({"hgroups", "port=CL1-A", "long=1"});
    EXPECT_EQ(r.out, "0 CL1-A-G00\n1 ORA1\n2 BIG\n");
}

TEST_F(e2e_arraysetup, a_refused_request_logs_its_line_and_exits_with_the_low_byte)
{
    e2e_result r = cfg({"hgadd", "port=CL1-A", "hg=4", "name=ORA1"});
    EXPECT_EQ(r.status, 256 - 35);
    EXPECT_TRUE(contains(r.err, "[arraysetup] L_CMD(SET_LUN_GRP) ERROR :rc = -35")) << r.err;
    r = cfg({"lupath", "port=CL1-A", "hg=1", "lun=1", "ldev=999"}); // no such LDEV
    EXPECT_EQ(r.status, 256 - 35) << r.err;
    r = cfg({"lupath", "port=CL1-A", "hg=2", "lun=5", "ldev=257"}); // LUN 5 is taken
    EXPECT_EQ(r.status, 256 - 35) << r.err;
    EXPECT_TRUE(contains(r.err, "L_CMD(SET_LUN_HST) ERROR :rc = -35")) << r.err;
}

TEST_F(e2e_arraysetup, hosts_and_wwns_of_a_host_group)
{
    e2e_result r = cfg({"hosts", "port=CL1-A", "hg=2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "70 hosts")) << r.out;
    EXPECT_TRUE(contains(r.out, "lun 69 ldev 256\n")) << r.out;
    r = cfg({"lupath", "port=CL1-A", "hg=1", "lun=7", "ldev=257"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = cfg({"ldevpaths", "ldev=257"});
    EXPECT_EQ(r.out, "CL1-A  hg 0 lun 2\nCL1-A  hg 1 lun 7\n"); // the port name ends in a blank
    r = cfg({"wwnadd", "port=CL1-A", "hg=1", "wwn=0a0b0c0d0e0f1011", "name=host2"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = cfg({"wwns", "port=CL1-A", "hg=1", "long=1"});
    EXPECT_EQ(r.out, "0123456789abcdef host1\n0a0b0c0d0e0f1011 host2\n");
}

TEST_F(e2e_arraysetup, the_partition_gate_and_the_array_without_resource_group_requests)
{
    // The unit allows partition 2 only: its system data block's bitmap has no bit 0, which
    // would allow every partition.
    std::string s = scenario();
    s.replace(s.find("slpr=0 cache=9"), 6, "slpr=2");
    manager(s);
    e2e_result r = cfg({"hgroups", "port=CL3-A"});
    EXPECT_EQ(r.status, 256 - 49) << r.err;
    // The all-ports form on the array that does not take it.
    r = cfg({"allhgroups", "port=CL2-A", "unit=1"});
    EXPECT_EQ(r.status, 256 - 46) << r.err;
}

TEST_F(e2e_arraysetup, the_login_limits_the_lists_to_its_resource_groups)
{
    e2e_result r = cfg({"allhgroups", "port=CL1-A"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "ORA1 rsg=5")) << r.out;
    EXPECT_FALSE(contains(r.out, "SECRETGRP")) << r.out;
    // LDEVs of groups 0 and 5, over three bitmap pages: 4000 (group 9) is left out.
    r = cfg({"ldevs"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "256\n257\n9000\n3 LDEVs\n");
    // The other array asks for no login and lists everything.
    r = cfg({"ldevs", "unit=1"});
    EXPECT_EQ(r.out, "256\n1 LDEVs\n");
}

TEST_F(e2e_arraysetup, cache_records_over_two_pages)
{
    e2e_result r = cfg({"cache"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "0 CACHE-00 1024\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "8 CACHE-08 9216\n")) << r.out;
}

} // namespace
