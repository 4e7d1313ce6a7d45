// The device sub-commands of -x as a user runs them through a command's option groups:
// the scans over simulated disks of each array family, and sync, mount and umount of
// simulated volumes, with their output, error texts and results.
#include <fcntl.h>
#include <sys/file.h>

#include <ostream>

#include "tests/cmd/diskworld.h"
#include "tests/support/fakeclock.h"

namespace {

// Drives the -x sub-commands through run(), which takes the command words and hands back the
// result code, standard output and standard error, compared here mostly as whole strings. The
// worlds are plain text, one disk, adapter or volume per line, that a fixture passes to disks()
// before each test. The scan tests only read such a world, the range cases stop at their
// arguments, and the mount tests change drive letters and read them back from files under root.
// Steps inside one test build on each other, so their order matters. Result -2 stands for missing
// words, -3 for a malformed word and -7 for a request refused on this system.
const char *const scan_disks =
    "disk drive=0 family=S1 serial=164015 ldev=0x123 port=CL1-A attr=0x02010300 mu=1\n"
    "disk drive=1 family=V2 serial=64016 ldev=0x45 port=CL2-B\n"
    "disk drive=2 family=S3 serial=30001 ldev=12 cmddev=1\n"
    "disk drive=3 fault=check adapter=1 target=0\n"
    "disk drive=4 fault=check target=4 claimed=0\n"
    "disk drive=5 family=V2 serial=64016 ldev=65280 port=CL2-B\n"
    "disk drive=6 family=S3 serial=30002 ldev=13 sysdata=bad\n"
    "adapter port=1 initiator=255\n";

class scan_test : public disk_world {
  protected:
    void SetUp() override { disks(scan_disks); }
};

TEST_F(scan_test, drivescan_shows_each_family_and_the_short_forms)
{
    // The range is given backwards on purpose: 5-0 has to list the same drives as 0-5, in
    // ascending order. Drive 6 lies outside it and must not show up.
    x_out o = run({"duoexpect", "-x", "drivescan", "5-0"});
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.out,
              "Harddisk 0... Port[ 0] PhId[ 0] TId[  0] Lun[  0] [ZORVANE] [DUO-LU         ]\n"
              "              Port[CL1-A] Ser#[  164015] LDEV#[ 291(0x123)]\n"
              "              QARN = P-VOL  NEXALF[MU#0 = SMPL MU#1 = S-VOL MU#2 = NONE]\n"
              "              UNMAP[Group 00000] SSID = 0x0000 CTGID =  0\n"
              "Harddisk 1... Port[ 0] PhId[ 0] TId[  1] Lun[  0] [ZORVANE] [DUO-LU         ]\n"
              "              Port[CL2-B] Ser#[   64016] LDEV#[  69(0x045)]\n"
              "Harddisk 2... Port[ 0] PhId[ 0] TId[  2] Lun[  0] [ZORVANE] [DUO-LU-CM      ]\n"
              "              Port[CL1-A] Ser#[   30001] LDEV#[  12(0x00C)]\n"
              "Harddisk 3... Port[ 1] .....Internal Device...... [ZORVANE] [DUO-LU         ]\n"
              "Harddisk 4... Port[ 0] PhId[ 0] TId[  4] Lun[  0] [ZORVANE] [DUO-LU         ]\n"
              "Harddisk 5... Port[ 0] PhId[ 0] TId[  5] Lun[  0] [ZORVANE] [DUO-LU         ]\n");
    // Drive 5 has LDEV 65280, so its head line goes to standard output and this line to standard
    // error. The fault=check drives 3 and 4 stop after the head line and add nothing here.
    EXPECT_EQ(o.err, "              This device is NOT configured.\n")
        << "an LDEV number out of range reads as a device that is not there";
}

TEST_F(scan_test, drivescan_skips_a_drive_that_does_not_exist)
{
    // A missing drive is no error to a scan: the result stays 0 and nothing is printed. The
    // PhysicalDriveN spelling is taken as well as a bare number.
    x_out o = run({"duoprobe", "-x", "drivescan", "PhysicalDrive9"});
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.out, "");
}

TEST_F(scan_test, portscan_lists_every_entry_of_each_port)
{
    // Ports 2 and 3 have no entries and leave no header behind. Drive 4 is the one with claimed=0,
    // so its line ends in a blank where the others say Claimed.
    x_out o = run({"duowatch", "-x", "portscan", "0-3"});
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.out,
              "PORT[ 0] IID [ 7] SCSI Devices\n"
              "         PhId[ 0] TId[  0] Lun[  0] [ZORVANE] [DUO-LU         ] ...Claimed\n"
              "         PhId[ 0] TId[  1] Lun[  0] [ZORVANE] [DUO-LU         ] ...Claimed\n"
              "         PhId[ 0] TId[  2] Lun[  0] [ZORVANE] [DUO-LU-CM      ] ...Claimed\n"
              "         PhId[ 0] TId[  4] Lun[  0] [ZORVANE] [DUO-LU         ] \n"
              "         PhId[ 0] TId[  5] Lun[  0] [ZORVANE] [DUO-LU         ] ...Claimed\n"
              "         PhId[ 0] TId[  6] Lun[  0] [ZORVANE] [DUO-LU         ] ...Claimed\n"
              "PORT[ 1] IID [255] Internal or Fibre Devices\n"
              "         PhId[ 0] TId[  0] Lun[  0] [ZORVANE] [DUO-LU         ] ...Claimed\n");
}

TEST_F(scan_test, findcmddev_finds_command_devices_by_their_signature)
{
    // The range runs past the last simulated drive, 6; drives 7 to 9 add neither output nor an
    // error result.
    x_out o = run({"duoexpect", "-x", "findcmddev", "0-9"});
    EXPECT_EQ(o.rc, 0);
    // Drive 2 is the one line with cmddev=1. Drive 6 carries sysdata=bad and must be left out,
    // although it answers the other scans like a normal disk.
    EXPECT_EQ(o.out, "cmddev of Ser#   30001 = \\\\.\\PhysicalDrive2\n")
        << "a signature without its 0 byte is no command device";
}

TEST_F(scan_test, nomsg_silences_the_scans)
{
    x_out o = run({"duoexpect", "-nomsg", "-x", "drivescan", "0"});
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.out, "");
}

struct range_case {
    // Doubles as the suffix of the generated test name, where gtest accepts only letters, digits
    // and underscores and wants each name to be unique.
    const char *name;
    std::vector<const char *> words;
    int rc;
    const char *err;
};
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of range_case.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const range_case &c, std::ostream *os) { *os << c.name; }

// No disks are described here because each case has to fail on its arguments, before a scan prints
// anything.
class range_test : public disk_world, public ::testing::WithParamInterface<range_case> {};

TEST_P(range_test, case)
{
    const range_case &c = GetParam();
    std::vector<const char *> w = {"duoexpect", "-x"};
    // The case supplies only what follows -x, so {"findcmddev", "all"} runs as duoexpect -x
    // findcmddev all.
    w.insert(w.end(), c.words.begin(), c.words.end());
    x_out o = run(w);
    EXPECT_EQ(o.rc, c.rc);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    scans, range_test,
    ::testing::Values(
        range_case{
            "drivescan_without_range", {"drivescan"}, -2, "drivescan: requires 'drive#(0-N)' as argument.\n"},
        range_case{"findcmddev_without_digit",
                   {"findcmddev", "all"},
                   -3,
                   "findcmddev: requires 'drive#(0-N)' as argument.\n"},
        range_case{"portscan_without_digit",
                   {"portscan", "x"},
                   -3,
                   "portscan: requires 'Port#(0-N)' as argument.\n"},
        range_case{
            "portscan_without_range", {"portscan"}, -2, "portscan: requires 'Port#(0-N)' as argument.\n"}),
    [](const ::testing::TestParamInfo<range_case> &i) { return std::string(i.param.name); });

// ---- sync, mount and umount ----------------------------------------------------------------

const char *const vol_disks =
    "disk drive=0 family=S1 serial=164015 ldev=1\n"
    "disk drive=1 family=S1 serial=164015 ldev=2\n"
    "volume name=Volume{aaaa-1} target=\\Device\\HarddiskVolume2 letter=E extent=0:0:1000 "
    "label=DATA\n"
    "volume name=Volume{bbbb-2} target=\\Device\\HarddiskVolume3 extent=1:0:1000 label=LOGS\n";

// Starts each test with E: on HarddiskVolume2, while HarddiskVolume3 has no letter and is free to
// be mounted.
class mount_test : public disk_world {
  protected:
    // The windir variable belongs to the process and outlives a test. Setting it here each time
    // undoes the F: value that the sync all test leaves behind.
    void SetUp() override
    {
        disks(vol_disks);
        install_mountvol();
        ::setenv("windir", "C:\\windows", 1);
    }
    // Closing the descriptor also drops the flock, so a held volume is released even when the test
    // failed half way.
    ~mount_test() override
    {
        if (holder_ >= 0) ::close(holder_);
    }
    // Another process holds the volume open (its lock file taken).
    void hold(const char *key)
    {
        // The key is the last part of the volume's target, such as HarddiskVolume2. holder_ keeps
        // one descriptor, so a test holds one volume at a time.
        std::string p = root.path(std::string("volumes/") + key + ".lock");
        holder_ = ::open(p.c_str(), O_RDWR | O_CREAT, 0666);
        ASSERT_GE(holder_, 0);
        // flock belongs to the open file description, so a second open of the file conflicts even
        // within this process. LOCK_NB makes a lock that is already taken fail the check instead
        // of hanging the test. A failed ASSERT leaves only hold(), not the calling test.
        ASSERT_EQ(::flock(holder_, LOCK_EX | LOCK_NB), 0);
    }
    // -1 means that nothing is held and the destructor has nothing to close.
    int holder_ = -1;
    fake_clock clock;
};

TEST_F(mount_test, mount_and_umount_a_volume)
{
    x_out o = run({"duoexpect", "-x", "mount", "F:", "Volume{bbbb-2}"});
    EXPECT_EQ(o.rc, 0);
    // The volume was named by its GUID-style name, but the answer shows the device name from its
    // target.
    EXPECT_EQ(o.out, "F: <+> HarddiskVolume3 \n");
    EXPECT_EQ(o.err, "");

    o = run({"duoexpect", "-x", "mount"});
    EXPECT_EQ(o.rc, 0);
    // The trailing Harddisk number matches the first field of the volume's extent: 0:0:1000 gives
    // Harddisk0 and 1:0:1000 gives Harddisk1.
    EXPECT_EQ(o.out,
              "Drive  FS_name  VOL_name   Device     Partition    ... Port PathID Targ Lun\n"
              "E:     NTFS     DATA       HarddiskVolume2         ... Harddisk0\n"
              "F:     NTFS     LOGS       HarddiskVolume3         ... Harddisk1\n");

    o = run({"duoexpect", "-x", "umount", "F:"});
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.out, "F: <-> HarddiskVolume3 \n");
    EXPECT_EQ(root.read_file("dosdevices/F:"), "") << "the letter is gone";
}

TEST_F(mount_test, mount_a_partition_of_a_disk)
{
    // Two numbers select disk and partition directly, and the letter's file then holds the device
    // path built from them.
    x_out o = run({"duoexpect", "-x", "mount", "G:", "1", "2"});
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.out, "G: <+> Harddisk1 Partition2\n");
    EXPECT_EQ(root.read_file("dosdevices/G:"), "\\Device\\Harddisk1\\Partition2\n");
}

TEST_F(mount_test, mount_refuses_what_is_in_use_or_unknown)
{
    x_out o = run({"duoexpect", "-x", "mount", "E:", "Volume{bbbb-2}"});
    EXPECT_EQ(o.rc, -7);
    EXPECT_EQ(o.err, "ERROR: E: is already mountting on HarddiskVolume2 .\n");

    // F: is free, so this refusal comes from the volume: \Vol2 is short for HarddiskVolume2, which
    // E: already has. The misspelt word is part of the expected text and is matched exactly.
    o = run({"duoexpect", "-x", "mount", "F:", "\\Vol2"});
    EXPECT_EQ(o.rc, -7);
    EXPECT_EQ(o.err, "ERROR: HarddiskVolume2  is already mountting on E:.\n");

    o = run({"duoexpect", "-x", "mount", "F:", "Volume{none-9}"});
    EXPECT_EQ(o.rc, -7);
    EXPECT_EQ(o.err, "ERROR: Volume{none-9}: is undefined on the system.\n");
    EXPECT_TRUE(logged("ERROR: Volume{none-9}: is undefined on the system.\n"));

    // The short form is expanded before the lookup, which is why the error names
    // \Device\HarddiskVolume7 and not \Vol7.
    o = run({"duoexpect", "-x", "mount", "F:", "\\Vol7"});
    EXPECT_EQ(o.rc, -7);
    EXPECT_EQ(o.err, "ERROR: \\Device\\HarddiskVolume7: is undefined on the system.\n");
}

TEST_F(mount_test, mount_argument_errors)
{
    x_out o = run({"duoexpect", "-x", "mount", "F:"});
    EXPECT_EQ(o.rc, -2);
    // rfind with position 0 can match only at the start, so this pins the first line and leaves
    // what follows it open.
    EXPECT_EQ(o.err.rfind("mount: requires 'A-Z: hdisk# partition#' as argument.\n", 0), 0u);

    // Drive letters have to be upper case; the valid disk and partition numbers do not help.
    o = run({"duoexpect", "-x", "mount", "f:", "1", "2"});
    EXPECT_EQ(o.rc, -3);
    EXPECT_EQ(o.err, "mount: requires 'A-Z:' or 'A-Z:\\DIR' as argument.\n");

    // A lone word that is neither a volume name nor a number is reported as a bad disk number, not
    // as a bad letter.
    o = run({"duoexpect", "-x", "mount", "F:", "disk"});
    EXPECT_EQ(o.rc, -3);
    EXPECT_EQ(o.err.rfind("mount: requires 'hdisk#(0-N)' as argument.\n", 0), 0u);
}

TEST_F(mount_test, directories_that_leave_the_root_are_refused)
{
    root.write_file("drives/c/inside/.keep", "");
    // symlink() creates no directories, so drives/c has to exist by now. The link points out of
    // the simulated root.
    ASSERT_EQ(::symlink("/tmp", root.path("drives/c/out").c_str()), 0);
    // Three ways out of the root: climbing with dots, the link itself, and a path below the link.
    for (const char *dir : {"C:\\..\\..\\etc", "C:\\out", "C:\\out\\x"}) {
        x_out o = run({"duoexpect", "-x", "mount", dir, "Volume{bbbb-2}"});
        EXPECT_EQ(o.rc, -3) << dir;
        EXPECT_EQ(o.err, "mount: requires 'A-Z:' or 'A-Z:\\DIR' as argument.\n") << dir;
        o = run({"duoexpect", "-x", "umount", dir});
        EXPECT_EQ(o.rc, -3) << dir;
    }
    // An empty log shows that the refusals came before the helper program was started, for mount
    // and umount alike.
    EXPECT_EQ(root.read_file("mounts/mountvol.log"), "") << "mountvol never ran";
}

TEST_F(mount_test, a_volume_in_use_is_flushed_by_sync_and_refused_by_umount)
{
    // The lock stays until the fixture is destroyed, so both commands below meet the same busy
    // volume: umount has to give up, while sync may still flush and succeed.
    hold("HarddiskVolume2");
    x_out o = run({"duoexpect", "-x", "umount", "E:"});
    EXPECT_EQ(o.rc, -7);
    EXPECT_EQ(o.err,
              "ERROR: Couldn't unmount [\\\\.\\E:] due to be opening.\n"
              "ERROR: Could not sync LogicalDrive(E:)\n");
    EXPECT_NE(root.read_file("dosdevices/E:"), "") << "the letter stays";

    o = run({"duoexpect", "-x", "sync", "E:"});
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.out, "[SYNC] E: HarddiskVolume2 \n");
    EXPECT_EQ(o.err, "WARNING: Only flushed to [\\\\.\\E:] drive due to be opening.\n");
    EXPECT_FALSE(logged("WARNING")) << "the warning goes to standard error only";
}

TEST_F(mount_test, umount_of_a_letter_without_file_system_removes_it)
{
    // H: has a device but no volume line in the world, so there is nothing to flush or lock and
    // the letter is simply taken away.
    root.make_drive('h', "cdrom");
    root.write_file("dosdevices/H:", "\\Device\\CdRom0\n");
    x_out o = run({"duoexpect", "-x", "umount", "H:"});
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.out, "H: <-> Unmounted forcibly because of a lack of file system\n");
    EXPECT_EQ(root.read_file("dosdevices/H:"), "");
}

TEST_F(mount_test, sync_goes_on_after_a_bad_word_and_names_each_device)
{
    // Three words are good; "nothing" is malformed (-3) and Q: is well formed but absent (-7). The
    // good ones must be flushed in the order given, whatever fails between them.
    x_out o = run({"duoexpect", "-x", "sync", "E:", "nothing", "Volume{bbbb-2}", "1", "Q:"});
    EXPECT_EQ(o.rc, -3) << "the argument error wins over the missing drive";
    EXPECT_EQ(o.out,
              "[SYNC] E: HarddiskVolume2 \n"
              "[SYNC] Volume{bbbb-2}\n"
              "[SYNC] PhysicalDrive1\n");
    EXPECT_NE(o.err.find("sync: requires 'A-Z:'or'drive#(0-N)'or'all' as argument.\n"), std::string::npos);
    EXPECT_NE(o.err.find("ERROR: couldn't find 'Q:' on the system.\n"), std::string::npos);

    // Q: alone gives -7, which shows that the -3 above really hid a second failure.
    o = run({"duoexpect", "-x", "sync", "Q:"});
    EXPECT_EQ(o.rc, -7);
}

TEST_F(mount_test, sync_all_flushes_every_mounted_fixed_drive_but_the_system_ones)
{
    // F: has to be mounted first. Otherwise E: would be the only candidate and the expected output
    // would prove nothing about the exclusion.
    run({"duoexpect", "-x", "mount", "F:", "Volume{bbbb-2}"});
    ::setenv("windir", "F:\\windows", 1);
    x_out o = run({"duoexpect", "-x", "sync", "all"});
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.out, "[SYNC] E: HarddiskVolume2 \n") << "F: holds the Windows directory";
}

TEST_F(mount_test, syncd_waits_only_after_a_full_success)
{
    x_out o = run({"duoexpect", "-x", "syncd", "E:"});
    EXPECT_EQ(o.rc, 0);
    // The clock counts 30 seconds in microseconds, 30000000, without the test waiting for them.
    EXPECT_EQ(clock.slept_us(), 30 * 1000000LL);
    o = run({"duoexpect", "-x", "syncd", "Q:"});
    EXPECT_EQ(o.rc, -7);
    // The count is cumulative over the test, so an unchanged total means the failed run added no
    // wait; a second one would make it 60 seconds.
    EXPECT_EQ(clock.slept_us(), 30 * 1000000LL);
}

TEST_F(mount_test, umountd_waits_for_the_delayed_io_before_it_removes_the_letter)
{
    x_out o = run({"duoexpect", "-x", "umountd", "E:"});
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.out, "E: <-> HarddiskVolume2 \n");
    // One wait for the whole command: the flush inside umountd must not add a second 30 seconds.
    EXPECT_EQ(clock.slept_us(), 30 * 1000000LL);
}

} // namespace
