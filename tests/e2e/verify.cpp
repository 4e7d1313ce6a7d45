// The manager's start-up read of an instance's configuration, as separate programs: disksim
// serves the arrays of a scenario, `mgrsim --verify-conf` reads and verifies the instance's
// qarnm.conf against them and prints each unit and each device completed from the arrays;
// with a command device of another array it ends with the reason in the log and status 1.

#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/temproot.h"

namespace {

const char *const ARRAYS =
    "array serial=64015 cmddev=\\\\.\\CMD-64015-0 alpa=0xE8 maxldev=0x400\n"
    "array serial=64016 cmddev=\\\\.\\CMD-64016-0 alpa=0xE8 maxldev=0x800 level=30 grpreq=1\n"
    "rsgroup serial=64016 id=3 vserial=412345 maxldev=0x80\n"
    "ldev serial=64015 ldev=0 port=CL1-A cmddev=1\n"
    "ldev serial=64015 ldev=0x10 port=CL1-B lun=1\n"
    "ldev serial=64016 ldev=0 port=CL1-A cmddev=1\n"
    "ldev serial=64016 ldev=0x20 port=CL2-A lun=2\n"
    "pair pserial=64015 pldev=0x10 sserial=64016 sldev=0x20 mu=h0 status=pair\n"
    "instance inst=0 units=64015,64016\n"
    "group inst=0 name=G1 addr=127.0.0.1 service=31002\n"
    "dev inst=0 group=G1 name=d1 serial=64015 ldev=0x10\n"
    "dev inst=0 group=G1 name=d2 serial=64016 ldev=0x20\n"
    "disk drive=1 family=S3 serial=64015 ldev=0 port=CL1-A cmddev=1\n"
    "disk drive=2 family=S3 serial=64016 ldev=0 port=CL1-A cmddev=1\n";

class e2e_verify : public ::testing::Test {
  protected:
    void TearDown() override { e2e_disksim_stop(&disks_); }
    // Starts disksim on the scenario and waits for its ready line.
    void serve(const std::string &scenario)
    {
        disks_ = e2e_disksim_start(root, scenario);
        ASSERT_GT(disks_, 0) << e2e_slurp(root.path("disksim.err"));
    }
    e2e_result verify()
    {
        return e2e_run(root, {e2e_prog("mgrsim"), "-s", root.path("scn.txt"), "-i", "0", "--verify-conf"},
                       e2e_environ());
    }

    temp_root root;
    pid_t disks_ = -1;
};

TEST_F(e2e_verify, prints_the_units_and_the_completed_devices)
{
    serve(ARRAYS);
    const e2e_result r = verify();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "unit 0 serial=64015 type=0 cmdlba=0x8001 maxldev=1024 vmaxldev=0\n"
              "unit 1 serial=64016 type=0 cmdlba=0x8001 maxldev=2048 vmaxldev=0\n"
              "dev G1 d1 serial=64015 ldev=16 unit=0 port=CL1-B tid=1 lun=1 info=16\n"
              "dev G1 d2 serial=64016 ldev=32 unit=1 port=CL2-A tid=1 lun=2 info=32\n")
        << r.err;
}

TEST_F(e2e_verify, a_vcmd_section_makes_the_machine_a_unit_of_its_own)
{
    std::string s = ARRAYS;
    const std::string from = "instance inst=0 units=64015,64016\n";
    s.replace(s.find(from), from.size(), "instance inst=0 units=64015,64016 vcmd=64015,64016,412345\n");
    serve(s);
    const e2e_result r = verify();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "unit 2 serial=412345 type=0 cmdlba=0x8001 maxldev=2048 vmaxldev=128\n"))
        << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "dev G1 d2 serial=64016 ldev=32 unit=1 port=CL2-A tid=1 lun=2 info=32\n")) << r.out;
}

// A machine on 64016 carries the serial of the configured array 64015: 64015's own device is
// completed by 64015, which alone has it, as without the machine.
TEST_F(e2e_verify, a_physical_array_completes_its_devices_beside_a_machine_of_its_serial)
{
    std::string s = ARRAYS;
    const std::string from = "instance inst=0 units=64015,64016\n";
    s.replace(s.find(from), from.size(),
              "instance inst=0 units=64015,64016 vcmd=64015,64016\nrsgroup serial=64016 id=5 vserial=64015\n");
    serve(s);
    const e2e_result r = verify();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "dev G1 d1 serial=64015 ldev=16 unit=0 port=CL1-B tid=1 lun=1 info=16\n")) << r.out << r.err;
}

TEST_F(e2e_verify, an_array_of_the_other_family_is_read_as_unit_type_1)
{
    // The array host's own command devices: type bytes 1 and 3 sign TYPE ZM, and the
    // manager's reads and 1024-byte writes complete the device from the array.
    for (const char *type : {"1", "3"}) {
        e2e_disksim_stop(&disks_);
        const std::string s = std::string("array serial=64015 type=") + type +
            " maxldev=0x400\n"
            "ldev serial=64015 ldev=0 port=CL1-A cmddev=1\n"
            "ldev serial=64015 ldev=0x10 port=CL1-B lun=1\n"
            "instance inst=0 units=64015\n"
            "group inst=0 name=G1 addr=127.0.0.1 service=31002\n"
            "dev inst=0 group=G1 name=d1 serial=64015 ldev=0x10\n";
        disks_ = e2e_disksim_start(root, s, {"-a"});
        ASSERT_GT(disks_, 0) << e2e_slurp(root.path("disksim.err"));
        const e2e_result r = verify();
        EXPECT_EQ(r.status, 0) << type << r.err;
        EXPECT_TRUE(contains(r.out, "unit 0 serial=64015 type=1 ")) << type << r.out;
        EXPECT_TRUE(contains(r.out, "dev G1 d1 serial=64015 ldev=16 unit=0 port=CL1-B")) << type << r.out;
    }
}

TEST_F(e2e_verify, a_command_device_of_another_array_fails_with_the_reason)
{
    // Unit 0 names a second command device, which belongs to the array of unit 1.
    std::string s = ARRAYS;
    const std::string from = "cmddev=\\\\.\\CMD-64015-0 ";
    s.replace(s.find(from), from.size(), "cmddev=\\\\.\\CMD-64015-0,\\\\.\\CMD-64016-0 ");
    serve(s);
    const e2e_result r = verify();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err,
                         "Seqnum(64016) of the command device(\\\\.\\PhysicalDrive2) differs from "
                         "others(64015).\n"))
        << r.err;
    EXPECT_EQ(r.out, "");
}

} // namespace
