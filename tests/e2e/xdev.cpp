// The device sub-commands of -x through the real program under its names, against disks
// and volumes that the simulator serves in this process: what a user reads and the exit
// status, and the refusal of in-system copy mode for the four commands it does not serve.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "standin/disksim/disksim.h"
#include "tests/support/e2e.h"
#include "tests/support/temproot.h"

namespace {

using result = e2e_result;

// The commands' variables and those of the device tools.
const std::vector<const char *> cleared_vars = [] {
    // The shared e2e_command_vars is copied before the two names are added, so other tests still
    // see it unchanged. windir is listed here and given a value of its own in run().
    std::vector<const char *> v = e2e_command_vars;
    v.insert(v.end(), {"USE_MOUNTVOL_P", "windir"});
    return v;
}();

// Volume{aaaa-1} already has the letter E, while Volume{bbbb-2} has none, which leaves it free to
// be mounted on F: by the mount test. Changing either line changes what the volume tests expect.
const char *const world =
    "disk drive=0 family=S1 serial=164015 ldev=0x123 port=CL1-A\n"
    "disk drive=1 family=V2 serial=64016 ldev=0x45 port=CL2-B\n"
    "volume name=Volume{aaaa-1} target=\\Device\\HarddiskVolume2 letter=E extent=0:0:1000 "
    "label=DATA\n"
    "volume name=Volume{bbbb-2} target=\\Device\\HarddiskVolume3 extent=1:0:1000\n";

// Shows the number formats: ldev=0x123 is printed as 291(0x123), and ldev=0x45 as 69(0x045),
// padded to three hex digits. Drives 2 and 3 of the scanned range 0-3 are not in the scenario and
// add no line.
const char *const drive_lines =
    "Harddisk 0... Port[ 0] PhId[ 0] TId[  0] Lun[  0] [ZORVANE] [DUO-LU         ]\n"
    "              Port[CL1-A] Ser#[  164015] LDEV#[ 291(0x123)]\n"
    "              UNMAP[Group 00000] SSID = 0x0000 CTGID =  0\n"
    "Harddisk 1... Port[ 0] PhId[ 0] TId[  1] Lun[  0] [ZORVANE] [DUO-LU         ]\n"
    "              Port[CL2-B] Ser#[   64016] LDEV#[  69(0x045)]\n";

class e2e_xdev : public ::testing::Test {
  protected:
    // A fatal assertion here skips the test body, but googletest still calls TearDown, so
    // dsk_serve_stop can meet a simulator that was never started.
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DUO_BIN"), nullptr);
        root.make_drive('c');
        root.write_file("windows/System32/.keep", "");
        // symlink() does not create missing directories, so the .keep file under the same
        // directory has to be written first.
        ASSERT_EQ(::symlink(e2e_prog("mountvol").c_str(), root.path("windows/System32/mountvol.exe").c_str()),
                  0);
        scenario s;
        std::string err;
        // Each step uses the result of the one before: the text becomes a scenario, the scenario
        // fills sim, and sim is published and then served. All of it must be done before a command
        // is run.
        ASSERT_EQ(scn_parse(world, s, &err), 0) << err;
        ASSERT_EQ(dsk_load(s, sim, &err), 0) << err;
        ASSERT_EQ(dsk_publish(sim), 0);
        ASSERT_EQ(dsk_serve_start(sim), 0);
    }
    void TearDown() override { dsk_serve_stop(sim); }

    // The caller's env is appended last, after the prepared environment and windir. args is taken
    // by value so that the program's path can be put in front as argument zero.
    result run(const char *name, std::vector<std::string> args, std::vector<std::string> env = {}) const
    {
        std::vector<std::string> e = e2e_environ(cleared_vars);
        e.emplace_back("windir=C:\\windows"); // made in place (GCC 12 takes the move for an overflow)
        e.insert(e.end(), env.begin(), env.end());
        args.insert(args.begin(), e2e_prog(name));
        return e2e_run(root, args, e);
    }

    temp_root root;
    disksim sim;
};

TEST_F(e2e_xdev, every_name_scans_the_drives)
{
    // One expected text for all seven names shows that the sub-command's output does not depend on
    // the program it is started through.
    for (const char *n :
         {"duoexpect", "duowatch", "duoprobe", "duofresh", "duodrain", "sitegrab", "siteyield"}) {
        result r = run(n, {"-x", "drivescan", "0-3"});
        EXPECT_EQ(r.status, 0) << n << r.err;
        EXPECT_EQ(r.out, drive_lines) << n;
        EXPECT_EQ(r.err, "") << n;
    }
}

TEST_F(e2e_xdev, in_system_copy_mode_refuses_four_commands_even_their_sub_commands)
{
    for (const char *n : {"duofresh", "sitegrab", "duodrain", "siteyield"}) {
        // The arguments are valid and succeed without the variable, so the refusal can only come
        // from QARNC_XALF. Status 230 is 256 - 26, the code of EX_UNWCMD.
        result r = run(n, {"-x", "drivescan", "0-3"}, {"QARNC_XALF=1"});
        EXPECT_EQ(r.status, 230) << n;
        EXPECT_EQ(r.out, "") << n << ": the scan never ran";
        EXPECT_TRUE(contains(r.err, std::string(n) + " command cannot be used for NEXALF.\n")) << n << r.err;
    }
    // The same variable leaves these three alone: they scan as if it were not set.
    for (const char *n : {"duoexpect", "duowatch", "duoprobe"}) {
        result r = run(n, {"-x", "drivescan", "0-3"}, {"QARNC_XALF=1"});
        EXPECT_EQ(r.status, 0) << n;
        EXPECT_EQ(r.out, drive_lines) << n;
    }
}

TEST_F(e2e_xdev, mount_sync_and_umount_of_a_volume)
{
    // The three runs are separate processes that build on each other: F: mounted by the first must
    // still be there for the second to sync and the third to unmount. Their order cannot be
    // changed.
    result r = run("duoexpect", {"-x", "mount", "F:", "Volume{bbbb-2}"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "F: <+> HarddiskVolume3 \n");

    r = run("sitegrab", {"-x", "sync", "F:", "E:"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The lines follow the order of the arguments, F: before E:, not the order of the letters or
    // volumes.
    EXPECT_EQ(r.out, "[SYNC] F: HarddiskVolume3 \n[SYNC] E: HarddiskVolume2 \n");

    r = run("duoprobe", {"-x", "umount", "F:"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "F: <-> HarddiskVolume3 \n");
}

TEST_F(e2e_xdev, failures_end_with_their_exit_codes)
{
    // Another process holds E: open.
    int fd = ::open(root.path("volumes/HarddiskVolume2.lock").c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    // flock() locks belong to the open file description, so this one stands against the program's
    // own open of the file. LOCK_NB makes the test fail at once instead of hanging if the lock is
    // taken. The descriptor must stay open until the run has ended, since closing it drops the
    // lock.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    result r = run("duoexpect", {"-x", "umount", "E:"});
    ::close(fd);
    EXPECT_EQ(r.status, 249);
    EXPECT_TRUE(contains(r.err, "ERROR: Couldn't unmount [\\\\.\\E:] due to be opening.\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "duoexpect: [EX_INVNAM]")) << r.err;

    r = run("duoexpect", {"-x", "mount", "F:", "Volume{none-0}"});
    EXPECT_EQ(r.status, 249);
    EXPECT_TRUE(contains(r.err, "ERROR: Volume{none-0}: is undefined on the system.\n"));

    // A missing argument ends with 254 (256 - 2, EX_REQARG), whereas the malformed one below ends
    // with 253 (256 - 3, EX_INVARG).
    r = run("duowatch", {"-x", "portscan"});
    EXPECT_EQ(r.status, 254);
    EXPECT_TRUE(contains(r.err, "portscan: requires 'Port#(0-N)' as argument.\n"));

    r = run("duowatch", {"-x", "umount", "C:\\..\\..\\tmp"});
    EXPECT_EQ(r.status, 253);
    EXPECT_TRUE(contains(r.err, "umount: requires 'A-Z:' or 'A-Z:\\DIR' as argument.\n"));
}

} // namespace
