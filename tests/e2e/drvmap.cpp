// A command named by a physical drive (-d Harddisk#) run as a user runs it: the drive's
// inquiry gives serial and LDEV, the manager gives the group. The array host serves the
// drives and the array's command device, the manager is the mgrsim program over it.
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/e2esites.h"
#include "tests/support/temproot.h"

namespace {

using result = e2e_result;

const char *const SCENARIO = R"(
array serial=64016 type=0x21 mver=1 hver=9
ldev serial=64016 ldev=256 port=CL2-A lun=1
instance units=64016
group name=G2
dev group=G2 name=e1 serial=64016 ldev=256 mu=h0
disk drive=0 family=S3 serial=64016 ldev=256 port=CL2-A
disk drive=1 vendor=HOSTDISK product=StLocalDisk
)";

class e2e_drvmap : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DUO_BIN"), nullptr);
        root.make_drive('c');
        e2e_fresh_process(e2e_command_vars);
        std::vector<std::string> env = e2e_environ();
        env.emplace_back(E2E_TIMESCALE);
        sites_.start(root, sites_.addressed(SCENARIO), env);
    }
    void TearDown() override
    {
        sites_.stop();
        cm_reset();
    }

    // The command runs on the host's own clock: its inquiry of the disks that the array host
    // serves must not have its time-out shrunk by a fast clock, or a busy machine fails it.
    result run(const char *name, std::vector<std::string> args) const
    {
        std::vector<std::string> e = e2e_environ();
        args.insert(args.begin(), e2e_prog(name));
        return e2e_run(root, args, e);
    }

    temp_root root;
    e2e_sites sites_{{-1}};
};

TEST_F(e2e_drvmap, a_drive_is_turned_into_its_group)
{
    result r = run("duoprobe", {"-d", "Harddisk0"});
    EXPECT_NE(r.out.find("The target device is executed as Group[G2] Pairvol[e1].\n"), std::string::npos)
        << r.out << r.err;
}

TEST_F(e2e_drvmap, a_drive_without_an_array_ldev_fails_with_minus_29)
{
    for (const char *drive : {"Harddisk1", "Harddisk5"}) {
        result r = run("duoprobe", {"-d", drive});
        EXPECT_EQ(r.status, 227) << drive;
        std::string line = std::string("Could not find a mapping LDEV for this device(") + drive +
            ") by the inquiry command.\n";
        EXPECT_EQ(r.err.rfind(line, 0), 0u) << r.err;
    }
}

} // namespace
