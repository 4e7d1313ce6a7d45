// Mount points and DOS device names: the listing of mountvol.exe, the DOS-name iterator, the
// target lookups, and the mount and unmount commands with their argument vectors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "osd/sqarnwin.h"
#include "osd/winerr.h"
#include "tests/osd/sqw_world.h"

namespace {

// A mountvol.exe that records its arguments ("a|b|" per run) and prints the listing file.
constexpr const char *FAKE_MOUNTVOL =
    "printf '%s|' \"$@\" >> \"$DUO_SYSROOT/args\"; echo >> \"$DUO_SYSROOT/args\"\n"
    "[ $# -eq 0 ] && cat \"$DUO_SYSROOT/listing\"\n"
    "exit $(cat \"$DUO_SYSROOT/rc\" 2>/dev/null || echo 0)\n";

// The entries exercise the parser: "C:\" is a drive root, "C:\odd" has no closing backslash, and
// "D:\lost\" follows the marker that closes its volume. Order matters as well, since the tests
// expect mount points back in the order listed, with "C:\mnt\data" before "C:\mnt".
constexpr const char *LISTING = "Creates, deletes, or lists a volume mount point.\n"
                                "\n"
                                "Possible values for VolumeName along with current mount points are:\n"
                                "\n"
                                "    \\\\?\\Volume{aaaa}\\\n"
                                "        C:\\\n"
                                "        C:\\mnt\\data\\\n"
                                "        C:\\odd\n"
                                "\n"
                                "    \\\\?\\Volume{bbbb}\\\n"
                                "        *** NO MOUNT POINTS ***\n"
                                "        D:\\lost\\\n"
                                "\n"
                                "    \\\\?\\Volume{cccc}\\\n"
                                "        C:\\mnt\\\n";

class mounts : public sqw_world {
  protected:
    void SetUp() override
    {
        sqw_world::SetUp();
        install_mountvol(FAKE_MOUNTVOL);
        root.write_file("listing", LISTING);
        root.make_drive('C');
        root.make_drive('D');
        // C: and Volume{aaaa} share a target, while HarddiskVolume2 and HarddiskVolume3 each
        // belong to one volume name. Searches by target use those two, so they have a single
        // answer.
        dosdev("C:", "\\Device\\HarddiskVolume1");
        dosdev("D:", "\\Device\\HarddiskVolume4");
        dosdev("PhysicalDrive0", "\\Device\\Harddisk0\\DR0");
        dosdev("PhysicalDrive1", "\\Device\\Harddisk1\\DR1");
        dosdev("Volume{aaaa}", "\\Device\\HarddiskVolume1");
        dosdev("Volume{bbbb}", "\\Device\\HarddiskVolume2");
        dosdev("Volume{cccc}", "\\Device\\HarddiskVolume3");
    }
    // Collects the names finddosdev yields for a prefix. The cursor st starts null and is handed
    // back on each call to go on from the last name; the limit of 50 ends the loop if the iterator
    // never returns 0.
    std::vector<std::string> walk(const char *prefix)
    {
        std::vector<std::string> out;
        const char *st = nullptr;
        char name[256];
        for (int i = 0; i < 50 && finddosdev(&st, prefix, name, sizeof name); ++i) out.emplace_back(name);
        return out;
    }
    // Holds one line per run. The shell's printf applies its format once even without arguments,
    // so a listing run leaves "|" rather than an empty line.
    std::string args() { return root.read_file("args"); }
};

using names = std::vector<std::string>;

} // namespace

TEST_F(mounts, listing_records_mount_points_but_not_drive_roots)
{
    EXPECT_STREQ(findmntvol("C:\\mnt\\data"), "Volume{aaaa}");
    // A listed name without a closing backslash is recorded with "..." added, and is looked up in
    // that form.
    EXPECT_STREQ(findmntvol("C:\\odd..."), "Volume{aaaa}");
    EXPECT_STREQ(findmntvol("C:\\mnt"), "Volume{cccc}");
    EXPECT_EQ(findmntvol("C:"), nullptr);
    EXPECT_EQ(findmntvol("D:\\lost"), nullptr); // the volume was closed before it
    EXPECT_STREQ(nxtmntvol('C', nullptr), "C:\\mnt\\data");
    EXPECT_EQ(args(), "|\n"); // listed once, with no arguments
    // The previous name is passed as a literal, not as the pointer returned before, so the walk
    // has to find its place by the text.
    EXPECT_STREQ(nxtmntvol('C', "C:\\odd..."), "C:\\mnt");
    EXPECT_EQ(nxtmntvol('C', "C:\\mnt"), nullptr);
    EXPECT_EQ(args(), "|\n");
    // Dropping the cached list makes the next query run mountvol.exe again, which adds the second
    // line.
    freemntvol();
    nxtmntvol('C', nullptr);
    EXPECT_EQ(args(), "|\n|\n");
}

TEST_F(mounts, iterator_gives_each_drive_then_its_mount_points)
{
    EXPECT_EQ(
        walk("LETALL"),
        (names{"\\\\.\\C:", "\\\\.\\C:\\mnt\\data", "\\\\.\\C:\\odd...", "\\\\.\\C:\\mnt", "\\\\.\\D:"}));
    EXPECT_EQ(walk("C:"),
              (names{"\\\\.\\C:", "\\\\.\\C:\\mnt\\data", "\\\\.\\C:\\odd...", "\\\\.\\C:\\mnt"}));
    // The prefix is compared as text, not as a whole path component, so "C:\mnt" also selects
    // "C:\mnt\data" but not the bare drive.
    EXPECT_EQ(walk("C:\\mnt"), (names{"\\\\.\\C:\\mnt\\data", "\\\\.\\C:\\mnt"}));
    EXPECT_EQ(walk("PhysicalDrive"), (names{"\\\\.\\PhysicalDrive0", "\\\\.\\PhysicalDrive1"}));
    EXPECT_EQ(walk("Volume{"), (names{"\\\\.\\Volume{aaaa}", "\\\\.\\Volume{bbbb}", "\\\\.\\Volume{cccc}"}));
}

TEST_F(mounts, small_query_unit_grows_the_dos_list_until_it_fits)
{
    ::setenv("QRY_BUF_SZ", "100", 1);
    sqarnwin_reset();
    EXPECT_EQ(walk("PhysicalDrive").size(), 2u);
    ::unsetenv("QRY_BUF_SZ");
    char small[520];
    // A null name asks for the whole list. Of 520 bytes, 512 must stay free, which leaves 8, while
    // the seven names defined in SetUp take 75 with their terminators.
    EXPECT_EQ(qrydosdev(nullptr, small, sizeof small), 0u); // leaves no 512 spare
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(mounts, targets_of_drives_and_mount_points)
{
    char t[256];
    ASSERT_GT(qrydospath("C:\\", t, sizeof t), 0u);
    EXPECT_STREQ(t, "\\Device\\HarddiskVolume1");
    // Resolved in two steps: the listing maps C:\mnt to Volume{cccc}, whose DOS definition gives
    // the target.
    ASSERT_GT(qrydospath("C:\\mnt\\", t, sizeof t), 0u);
    EXPECT_STREQ(t, "\\Device\\HarddiskVolume3");
    // An unlisted directory fails instead of taking the target of the drive it lies on.
    EXPECT_EQ(qrydospath("C:\\nothere", t, sizeof t), 0u);
}

TEST_F(mounts, volume_search_by_target_and_last_part)
{
    const char *st = nullptr;
    char name[256], target[256];
    ASSERT_EQ(findLDMobj(&st, "\\Device\\HarddiskVolume2", nullptr, name, target), 1);
    EXPECT_STREQ(name, "\\\\.\\Volume{bbbb}");
    st = nullptr;
    // The two strings are the start and the end of the target and may overlap: both cover the
    // backslash before HarddiskVolume3. The cursor is set to null first, so the search starts
    // over.
    ASSERT_EQ(findLDMobj(&st, "\\Device\\", "\\HarddiskVolume3", name, target), 1);
    EXPECT_STREQ(name, "\\\\.\\Volume{cccc}");
    st = nullptr;
    EXPECT_EQ(findLDMobj(&st, "\\Device\\HarddiskVolume9", nullptr, name, target), 0);
}

TEST_F(mounts, unmount_and_mount_run_mountvol_with_one_argument_per_word)
{
    ::setenv("USE_MOUNTVOL_P", "", 1);
    // USE_MOUNTVOL_P counts as set even with an empty value, and turns /D into /P. The missing
    // closing backslash is added to the path.
    EXPECT_EQ(defdosdev(DDD_REMOVE_DEFINITION, "C:\\mnt", nullptr), 1);
    ::unsetenv("USE_MOUNTVOL_P");
    EXPECT_EQ(defdosdev(DDD_REMOVE_DEFINITION, "C:\\my dir\\", nullptr), 1);
    // The device target is translated back to the volume name that has it, here Volume{bbbb},
    // because that is what mountvol.exe is given.
    EXPECT_EQ(defdosdev(DDD_RAW_TARGET_PATH, "C:\\mnt", "\\Device\\HarddiskVolume2"), 1);
    EXPECT_EQ(args(),
              "C:\\mnt\\|/P|\n"
              "C:\\my dir\\|/D|\n"
              "C:\\mnt\\|\\\\?\\Volume{bbbb}|\n");
}

TEST_F(mounts, failed_mountvol_is_logged_with_its_status)
{
    // The fake mountvol.exe exits with the number in this file, or with 0 when the file is absent.
    root.write_file("rc", "1\n");
    EXPECT_EQ(defdosdev(DDD_REMOVE_DEFINITION, "C:\\mnt\\", nullptr), 0);
    EXPECT_TRUE(logged("ERROR: 'system(mountvol.exe C:\\mnt\\ /D)' faiied with rc = [0x00000001].\n"))
        << sqw_log();
}

TEST_F(mounts, mount_without_a_volume_falls_back_to_a_dos_definition)
{
    // No Volume{...} name has this target, so there is nothing to pass to mountvol.exe and the
    // call returns 0.
    EXPECT_EQ(defdosdev(DDD_RAW_TARGET_PATH, "C:\\x", "\\Device\\HarddiskVolume9"), 0);
    EXPECT_TRUE(logged("ERROR: could not find the Volume{guid} from \\Device\\HarddiskVolume9.\n"));
    EXPECT_EQ(root.read_file("args").find("C:\\x"), std::string::npos);

    // A drive letter is a plain DOS definition; the drive appears with it.
    ASSERT_EQ(defdosdev(DDD_RAW_TARGET_PATH, "E:", "\\Device\\Harddisk1\\Partition1"), 1);
    char t[256];
    ASSERT_GT(qrydosdev("E:", t, sizeof t), 0u);
    EXPECT_STREQ(t, "\\Device\\Harddisk1\\Partition1");
    // Drives are numbered from A as 1, so 5 is E:.
    EXPECT_EQ(isfixdrive(1, 5), 1);
    EXPECT_EQ(walk("E:"), (names{"\\\\.\\E:"})); // the cached list was dropped
    ASSERT_EQ(defdosdev(DDD_REMOVE_DEFINITION, "E:", nullptr), 1);
    // With 0 as first argument a drive of another type would count too, so a result of 0 means
    // that E: is gone altogether.
    EXPECT_EQ(isfixdrive(0, 5), 0);
}
