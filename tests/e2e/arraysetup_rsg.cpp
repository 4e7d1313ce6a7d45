// arraysetup's resource groups against the stand-in manager program: the three lists, a group
// created, renamed and refused twice, objects moved into it and back, and its deletion once
// it is empty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

const char *const SCENARIO = R"(
array serial=64015 type=0x21
ldev serial=64015 ldev=256 port=CL1-A lun=1
instance units=64015
rsgroup serial=64015 id=3 name=RG3
rsgroup serial=64015 id=4 name=VSM4 vserial=412345 maxldev=999
cfgpgrp serial=64015 pg=1,1
)";

class e2e_arraysetup_rsg : public e2e_scenario_test {
  protected:
    e2e_arraysetup_rsg() : e2e_scenario_test(SCENARIO) {}
};

TEST_F(e2e_arraysetup_rsg, groups_listed_created_filled_emptied_and_deleted)
{
    e2e_result r = cfg({"rsgroups"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "RG3 id=3 vserial=0\nVSM4 id=4 vserial=412345\n");
    r = cfg({"rsgadd", "name=NEWRG"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = cfg({"rsgadd", "name=NEWRG"});
    EXPECT_EQ(r.status, 256 - 35);
    EXPECT_NE(r.err.find("[arraysetup] L_CMD(SET_CLI_PARAM/SETRSRCGRP/REG) ERROR :rc = -35"),
              std::string::npos)
        << r.err;
    r = cfg({"rsgrename", "rg=1", "name=RG1"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = cfg({"rsgmove", "rg=1", "ldev=256"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = cfg({"rsgmove", "rg=1", "pg=1,1"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = cfg({"ldevmap", "ldev=256"});
    EXPECT_EQ(r.out, "ldev 256 rsg=1 paths=1\n");
    r = cfg({"rsgdel", "rg=1"}); // still holds the LDEV and the parity group
    EXPECT_EQ(r.status, 256 - 35);
    EXPECT_NE(r.err.find("L_CMD(SET_CLI_PARAM/SETRSRCGRP/DEL) ERROR :rc = -35"), std::string::npos) << r.err;
    ASSERT_EQ(cfg({"rsgset", "rg=1", "on=1"}).status, 0);
    r = cfg({"rsgdetail"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "RG3 id=3 vsm=0 maxldev=0 vserial=0\nVSM4 id=4 vsm=1 maxldev=999 vserial=412345\n"
              "RG1 id=1 vsm=0 maxldev=0 vserial=0\n");
    ASSERT_EQ(cfg({"rsgmove", "rg=0", "ldev=256"}).status, 0);
    ASSERT_EQ(cfg({"rsgmove", "rg=0", "pg=1,1"}).status, 0);
    r = cfg({"rsgdel", "rg=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = cfg({"rsglist"});
    EXPECT_EQ(r.out, "RG3\nVSM4\n");
}

// A manager with a QARNM_VCMD table: the virtual storage machine 412345, hosted on 64016, is
// user unit 2; each way of choosing the unit that a request goes to ends at its host.
const char *const VUNITS = R"(
array serial=64015 type=0x21
array serial=64016 type=0x21 level=30 grpreq=1
ldev serial=64015 ldev=256 port=CL1-A lun=1
ldev serial=64016 ldev=512 port=CL1-A lun=1 vserial=412345 vldev=0x10
rsgroup serial=64016 id=4 name=VSM4 vserial=412345 maxldev=999
instance units=64015,64016 vcmd=64015,64016,412345
)";

class e2e_arraysetup_vunit : public e2e_scenario_test {
  protected:
    e2e_arraysetup_vunit() : e2e_scenario_test(VUNITS) {}
};

TEST_F(e2e_arraysetup_vunit, a_request_to_a_virtual_unit_goes_to_its_host)
{
    struct row {
        std::vector<std::string> args;
        int status;
        const char *out; // a line of the output, or the log line of a refusal
    } rows[] = {
        {{"unit=2"}, 0, "serial=64016\n"},           // the machines that host it, in turn
        {{"unit=2", "sel=-3"}, 0, "serial=64016\n"}, // any command device of it
        {{"unit=2", "sel=64016"}, 0, "serial=64016\n"},
        {{"unit=1", "sel=412345"}, 0, "serial=64016\n"}, // the physical unit of the machine
        {{"unit=0"}, 0, "serial=64015\n"},
        {{"unit=1", "sel=99999"}, 256 - 37, "L_CMD"},
    };
    for (const row &w : rows) {
        std::vector<std::string> a{"port", "port=CL1-A"};
        a.insert(a.end(), w.args.begin(), w.args.end());
        const e2e_result r = cfg(a);
        EXPECT_EQ(r.status, w.status) << w.args.front() << r.err;
        EXPECT_TRUE(contains(w.status ? r.err : r.out, w.out)) << w.args.front() << r.out << r.err;
    }
    // The manager logs the serial it found no command device for.
    EXPECT_NE(e2e_slurp(root.path("mgrsim.err")).find("not found CMDDEV for seqnum(99999)"),
              std::string::npos);
}

} // namespace
