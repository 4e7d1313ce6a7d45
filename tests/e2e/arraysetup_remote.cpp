// arraysetup's external volumes, port attributes and remote connections against the stand-in
// manager program: a volume registered behind a remote port and listed with its path, the
// readers of the remote port's WWNs and LUs, a volume deleted; a remote array connected, its
// paths and SSIDs changed and listed, a remote port over IP, and the refusals unsent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

// Drives the arraysetup command through cfg() against one simulated array and checks exit status,
// printed lists and the L_CMD error line. The scenario gives array 64015 a port CL1-B with two
// external targets behind it; the fixture hands it to the base class. Both tests are single chains
// of requests, where each listing shows the state left by the requests before it, so steps cannot
// be reordered or dropped alone. A negative result code arrives as an exit status of 256 minus its
// size, so -35 is read as 221.
const char *const SCENARIO = R"(
array serial=64015 type=0x21
ldev serial=64015 ldev=256 port=CL1-A lun=1
instance units=64015
cfgport serial=64015 port=CL1-B
cfgexttgt serial=64015 port=CL1-B wwn=50060e8012345678 luns=4 blocks=8192
cfgexttgt serial=64015 port=CL1-B wwn=50060e80aaaaaaaa luns=1
)";

class e2e_arraysetup_remote : public e2e_scenario_test {
  protected:
    e2e_arraysetup_remote() : e2e_scenario_test(SCENARIO) {}
};

TEST_F(e2e_arraysetup_remote, external_volumes_and_their_paths)
{
    e2e_result r = cfg({"evwwns", "port=CL1-B"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The counts are the luns= values of the two cfgexttgt lines, and the query below prints one
    // row for each of the first target's four LUs.
    EXPECT_EQ(r.out, "50060e8012345678 lus=4\n50060e80aaaaaaaa lus=1\n");
    r = cfg({"evluns", "port=CL1-B", "wwn=50060e8012345678"});
    EXPECT_EQ(r.out, "lu 0 blocks=8192\nlu 1 blocks=8192\nlu 2 blocks=8192\nlu 3 blocks=8192\n");
    r = cfg({"evreg", "pg=1,1", "port=CL1-B", "wwn=50060e8012345678", "evid=5", "name=EXTVOL", "mode=3"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(cfg({"evpathadd", "port=CL1-B", "wwn=50060e80aaaaaaaa", "evid=5"}).status, 0);
    // Only the second path is disconnected, which the evpaths listing further down shows as path
    // state 2 beside the first path's 1.
    ASSERT_EQ(cfg({"evpathdisc", "port=CL1-B", "wwn=50060e80aaaaaaaa", "evid=5"}).status, 0);
    ASSERT_EQ(cfg({"evset", "pg=1,1", "on=1"}).status, 0);
    ASSERT_EQ(cfg({"portattr", "port=CL1-B", "pattr=2"}).status, 0);
    ASSERT_EQ(cfg({"t10pi", "port=CL1-B", "on=1"}).status, 0);
    // This listing has to come before evdisconn: it expects state=1, and the group is at state 2
    // afterwards.
    r = cfg({"evgroups"});
    EXPECT_EQ(r.out, "1-1 port=1 wwn=50060e8012345678 evid=5 mode=3 state=1 name=EXTVOL\n");
    ASSERT_EQ(cfg({"evdisconn", "pg=1,1"}).status, 0);
    r = cfg({"evpaths", "evid=5"});
    EXPECT_EQ(r.out, "1-1 state=2 name=EXTVOL paths=2 1:50060e8012345678:1 1:50060e80aaaaaaaa:2\n");
    r = cfg({"evdel", "pg=1,1", "evflag=2"}); // refused before it is sent
    EXPECT_EQ(r.status, 256 - 3);
    EXPECT_EQ(r.err.find("L_CMD"), std::string::npos) << r.err;
    ASSERT_EQ(cfg({"evdel", "pg=1,1", "evflag=1"}).status, 0);
    r = cfg({"evdel", "pg=1,1"});
    // The delete with evflag=1 has already removed the group, so this request does reach the
    // manager and fails there. That is why an L_CMD line is expected here and not for the refusal
    // with -3.
    EXPECT_EQ(r.status, 256 - 35);
    EXPECT_NE(r.err.find("[arraysetup] L_CMD(SET_CLI_PARAM/ELDEVPROV/DEL/DELVOL) ERROR :rc = -35"),
              std::string::npos)
        << r.err;
}

TEST_F(e2e_arraysetup_remote, remote_connections_paths_and_ports)
{
    e2e_result r =
        cfg({"rcuadd", "extserial=64016", "model=7", "nums=1,2", "ssids=0x100", "paths=CL1-A,CL2-A"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(cfg({"rcussidadd", "extserial=64016", "nums=1,2", "ssids=0x101"}).status, 0);
    ASSERT_EQ(cfg({"rcupathadd", "extserial=64016", "nums=1,2", "paths=CL1-B,CL2-B"}).status, 0);
    ASSERT_EQ(cfg({"rcuset", "extserial=64016", "nums=1,2", "settings=1,2,3,4,5"}).status, 0);
    r = cfg({"rcus"});
    // SSIDs are given in hexadecimal and listed in decimal: 0x100 and 0x101 come back as 256 and
    // 257.
    EXPECT_EQ(r.out, "serial=64016 model=7 nums=1,2 paths=2 ssids=256,257\n");
    r = cfg({"rcupaths", "extserial=64016", "model=7", "nums=1,2"});
    // Ports are listed as numbers: CL1-A is 0, CL1-B is 1, CL2-A is 16 and CL2-B is 17, so the
    // rows are the path from rcuadd and then the one from rcupathadd.
    EXPECT_EQ(r.out, "serial=64016 model=7 paths=2\n0,16\n1,17\n");
    r = cfg({"rcupathdel", "extserial=64016", "rcid=9", "paths=CL1-B,CL2-B"}); // no such connection
    EXPECT_EQ(r.status, 256 - 35);
    EXPECT_NE(r.err.find("L_CMD(SET_CLI_PARAM/RCUPATH/DEL/REMOTEPATH) ERROR :rc = -35"), std::string::npos)
        << r.err;
    ASSERT_EQ(cfg({"rcupathdel", "extserial=64016", "nums=1,2", "paths=CL1-B,CL2-B"}).status, 0);
    ASSERT_EQ(cfg({"rcussiddel", "extserial=64016", "nums=1,2", "ssids=0x100"}).status, 0);
    r = cfg({"rportadd", "extserial=64016", "model=7", "port=CL1-A", "port2=CL2-A", "addr=192.168.7.9",
             "rtcp=3260"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = cfg({"rportadd", "extserial=64016", "port=CL1-A", "port2=CL2-B", "addr=auto"}); // refused unsent
    EXPECT_EQ(r.status, 256 - 3);
    EXPECT_EQ(r.err.find("L_CMD(SET_CLI_PARAM"), std::string::npos) << r.err;
    r = cfg({"rports"});
    // One row proves that the addr=auto request left nothing behind, as its port2 would be listed
    // as 17.
    EXPECT_EQ(r.out, "serial=64016 model=7 port=0 port2=16 tcp=3260 addr=192.168.7.9\n");
    ASSERT_EQ(cfg({"rportdel", "extserial=64016", "port=CL1-A", "port2=CL2-A"}).status, 0);
    ASSERT_EQ(cfg({"rcudel", "extserial=64016", "nums=1,2"}).status, 0);
    r = cfg({"rcus"});
    EXPECT_EQ(r.out, "");
}

} // namespace
