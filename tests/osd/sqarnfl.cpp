// File layer: names and the current directory, descriptor files with injected faults,
// directory making and removal, absolute paths, the install drive.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "lib/qarndg.h"
#include "osd/hostroot.h"
#include "osd/sqarnfl.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"

namespace {

// A drive path maps to a host path under the temporary root: C:\x is drives/c/x. Tests act through
// the first form and check through the second, so a fault in the name mapping shows up as a
// missing file. Current directory, injected calls and the error record are shared by the whole
// process, hence the resets around each test.
class file_layer : public temp_root_test {
  protected:
    void SetUp() override
    {
        root.make_drive('C');
        sqarnfl_reset();
        qarndg_errclear(true);
    }
    void TearDown() override
    {
        // The real calls go back first, also after a test that stopped at a failed ASSERT, so that
        // no later step runs with an injected fault.
        sqarnfl_sys = sqarnfl_sys_default;
        sqarnfl_reset();
        qarndg_errclear(true);
    }
    // lstat looks at the entry itself, so a symbolic link counts as present even when its target
    // is gone.
    bool exists(const std::string &rel) const
    {
        struct stat st;
        return ::lstat(root.path(rel).c_str(), &st) == 0;
    }
    std::string rec_text() const { return qarndg_es.syscall.text; }
    std::string rec_call() const { return qarndg_es.call.name; }
    log_capture cap; // reports go here, not to the test's stderr
};

} // namespace

// ---------------------------------------------------------------------------------------
// Names

struct name_case {
    const char *name;
    const char *in;
    const char *full;
};

class full_name : public file_layer, public ::testing::WithParamInterface<name_case> {};

TEST_P(full_name, resolves_against_the_current_directory_and_stays_on_the_drive)
{
    root.write_file("drives/c/work/sub/.keep", "");
    root.make_drive('D');
    ASSERT_EQ(osd_chdir("C:\\work"), 0);
    std::string out;
    ASSERT_EQ(osd_fullname(GetParam().in, out), 0);
    EXPECT_EQ(out, GetParam().full);
}

// "c:/a//b/" shows four changes at once: the drive letter in upper case, slashes turned round, a
// doubled separator merged and the last one dropped. "..\y" drops work and gives C:\y, while
// further steps up at the root have no effect. "D:name" is taken relative to D:'s own directory,
// which is its root here, and not to C:\work.
INSTANTIATE_TEST_SUITE_P(cases, full_name,
                         ::testing::Values(name_case{"absolute", "C:\\a\\b", "C:\\a\\b"},
                                           name_case{"slashes", "c:/a//b/", "C:\\a\\b"},
                                           name_case{"rooted", "\\x", "C:\\x"},
                                           name_case{"relative", "sub\\f", "C:\\work\\sub\\f"},
                                           name_case{"dot", ".", "C:\\work"},
                                           name_case{"dotdot", "..\\y", "C:\\y"},
                                           name_case{"dotdot_stops_at_root", "C:\\..\\..\\etc", "C:\\etc"},
                                           name_case{"other_drive_relative", "D:name", "D:\\name"}),
                         [](const auto &pi) { return std::string(pi.param.name); });

TEST_F(file_layer, chdir_and_getcwd_keep_the_emulated_directory)
{
    root.write_file("drives/c/a/b/.keep", "");
    char cwd[256];
    ASSERT_EQ(osd_getcwd(cwd, sizeof cwd), 0);
    EXPECT_STREQ(cwd, "C:\\");
    ASSERT_EQ(osd_chdir("a\\b"), 0);
    ASSERT_EQ(osd_getcwd(cwd, sizeof cwd), 0);
    EXPECT_STREQ(cwd, "C:\\a\\b");
    ASSERT_EQ(osd_chdir(".."), 0);
    ASSERT_EQ(osd_getcwd(cwd, sizeof cwd), 0);
    EXPECT_STREQ(cwd, "C:\\a");
    EXPECT_EQ(osd_chdir("missing"), -1);
    EXPECT_EQ(rec_call(), "chdir");
    EXPECT_EQ(rec_text(), "Changing current working directory.");
    // Four characters and the terminator need 5 bytes, so 4 is one too few.
    EXPECT_EQ(osd_getcwd(cwd, 4), -1); // too small for "C:\a"
    EXPECT_EQ(rec_call(), "getcwd");
}

// ---------------------------------------------------------------------------------------
// Descriptor files

TEST_F(file_layer, open_write_seek_read_close)
{
    osdfile f{-1};
    ASSERT_EQ(osd_open("C:\\f.txt", OSD_O_WRONLY | OSD_O_CREAT | OSD_O_TRUNC, 0644, &f), 0);
    EXPECT_EQ(osd_write(&f, "hello world", 11), 11);
    EXPECT_EQ(osd_lseek(&f, 6, OSD_SEEK_SET), 6);
    char buf[16] = {};
    // Opened "for writing", it reads too: every open asks for read-write access.
    EXPECT_EQ(osd_read(&f, buf, sizeof buf - 1, 0), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(osd_read(&f, buf, 100, 0), 0); // end of file, minimum 0: one read
    EXPECT_EQ(osd_close(&f), 0);
    int64_t size = -1;
    EXPECT_EQ(osd_stat("C:\\f.txt", &size), 0);
    EXPECT_EQ(size, 11);
    struct stat st;
    ASSERT_EQ(::stat(root.path("drives/c/f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u); // the owner's read and write bits only
}

TEST_F(file_layer, empty_file_reads_zero_with_minimum_zero)
{
    root.write_file("drives/c/empty", "");
    osdfile f{-1};
    ASSERT_EQ(osd_open("C:\\empty", OSD_O_RDONLY, 0, &f), 0);
    char buf[100];
    EXPECT_EQ(osd_read(&f, buf, 100, 0), 0);
    // A count below the minimum is thus a normal result at end of file, and callers must check for
    // it; a minimum above the size asked for is an argument error instead.
    EXPECT_EQ(osd_read(&f, buf, 100, 50), 0); // never waits for a minimum that cannot come
    osd_close(&f);
}

// Even a read-only request fails with EACCES, because the open asks the system for write access as
// well.
TEST_F(file_layer, read_only_file_cannot_be_opened)
{
    root.write_file("drives/c/ro.txt", "x");
    ::chmod(root.path("drives/c/ro.txt").c_str(), 0444);
    osdfile f{-1};
    EXPECT_EQ(osd_open("C:\\ro.txt", OSD_O_RDONLY, 0, &f), -1);
    EXPECT_EQ(rec_call(), "open");
    EXPECT_EQ(qarndg_es.call.code, EACCES);
    EXPECT_EQ(rec_text(), "Attempting to open 'C:\\ro.txt' .");
}

struct bad_arg_case {
    const char *name;
    // A plain function pointer, so the table's lambdas can capture nothing and must return int
    // exactly.
    int (*call)(osdfile *);
    const char *text;
};

class bad_args : public file_layer, public ::testing::WithParamInterface<bad_arg_case> {};

TEST_P(bad_args, are_recorded_as_generic_errors)
{
    osdfile closed{-1};
    // The descriptor -1 means not open. The null call below tests just the result: the pointer
    // must be refused before fd is read.
    EXPECT_EQ(GetParam().call(&closed), -1);
    EXPECT_STREQ(qarndg_es.generic.text, GetParam().text);
    EXPECT_EQ(GetParam().call(nullptr), -1);
}

INSTANTIATE_TEST_SUITE_P(cases, bad_args,
                         ::testing::Values(bad_arg_case{"read",
                                                        [](osdfile *f) {
                                                            char b[4];
                                                            return osd_read(f, b, 4, 0);
                                                        },
                                                        "NULL parameter or invalid OSD file descriptor."},
                                           bad_arg_case{"write",
                                                        [](osdfile *f) { return osd_write(f, "x", 1); },
                                                        "NULL parameter or invalid OSD file descriptor."},
                                           bad_arg_case{"close", [](osdfile *f) { return osd_close(f); },
                                                        "NULL parameter or invalid OSD file descriptor."}),
                         [](const auto &pi) { return std::string(pi.param.name); });

// Descriptor 0 passes the check for a closed file, so the refusal comes from the sizes: at most 2
// bytes with a minimum of 3 can never be met.
TEST_F(file_layer, read_below_minimum_is_an_argument_error)
{
    osdfile f{0};
    char b[4];
    EXPECT_EQ(osd_read(&f, b, 2, 3), -1);
    EXPECT_STREQ(qarndg_es.generic.text, "Argument error.");
}

// Injected system calls.
namespace {
// Shared by the injected functions that pick their fault by its value; a test must zero it before
// it uses the next one.
int calls = 0;
long interrupted_then_short_read(int fd, void *buf, size_t n)
{
    if (++calls == 1) {
        errno = EINTR;
        return -1;
    }
    return ::read(fd, buf, n < 3 ? n : 3);
}
// The interruption comes on the second call, after 4 bytes are already out, so a retry that began
// again from the start would write them twice.
long short_write(int fd, const void *buf, size_t n)
{
    if (++calls == 2) {
        errno = EINTR;
        return -1;
    }
    return ::write(fd, buf, n < 4 ? n : 4);
}
long failing_write(int, const void *, size_t)
{
    errno = ENOSPC;
    return -1;
}
long zero_write(int, const void *, size_t) { return 0; }
// Closes for real and then reports EINTR, as Linux does: the descriptor is already free, and a
// second close could hit one that another thread has just been given.
int interrupted_close(int fd)
{
    ++calls;
    ::close(fd);
    errno = EINTR;
    return -1;
}
int interrupted_open(const char *p, int fl, unsigned m)
{
    if (++calls < 3) {
        errno = EINTR;
        return -1;
    }
    return ::open(p, fl, m);
}
} // namespace

TEST_F(file_layer, interrupted_and_short_transfers_are_retried_until_done)
{
    calls = 0;
    sqarnfl_sys.open = interrupted_open;
    osdfile f{-1};
    ASSERT_EQ(osd_open("C:\\t", OSD_O_RDWR | OSD_O_CREAT, 0600, &f), 0);
    EXPECT_EQ(calls, 3);
    calls = 0;
    sqarnfl_sys.write = short_write;
    // Ten bytes take four calls: 4 written, an interruption, 4 and then 2. The file's content then
    // shows that nothing was lost or repeated.
    EXPECT_EQ(osd_write(&f, "0123456789", 10), 10);
    EXPECT_EQ(root.read_file("drives/c/t"), "0123456789");
    osd_lseek(&f, 0, OSD_SEEK_SET);
    calls = 0;
    sqarnfl_sys.read = interrupted_then_short_read;
    char buf[16] = {};
    // After the interruption two reads give 6, still below 7; the third gives 9 and the loop ends,
    // although 10 were asked for.
    EXPECT_EQ(osd_read(&f, buf, 10, 7), 9); // three reads of 3 bytes reach the minimum 7
    EXPECT_STREQ(buf, "012345678");
    calls = 0;
    sqarnfl_sys.close = interrupted_close;
    EXPECT_EQ(osd_close(&f), 0);
    EXPECT_EQ(calls, 1); // a released descriptor is not closed twice
}

TEST_F(file_layer, write_failures_are_recorded_with_count_and_descriptor)
{
    osdfile f{-1};
    ASSERT_EQ(osd_open("C:\\w", OSD_O_WRONLY | OSD_O_CREAT, 0600, &f), 0);
    sqarnfl_sys.write = failing_write;
    EXPECT_EQ(osd_write(&f, "abc", 3), -1);
    EXPECT_EQ(rec_call(), "write");
    EXPECT_EQ(qarndg_es.call.code, ENOSPC);
    EXPECT_EQ(rec_text(), "Writing 3 bytes to file descriptor " + std::to_string(f.fd) + " .");
    sqarnfl_sys.write = zero_write; // a write that moves nothing must not spin
    EXPECT_EQ(osd_write(&f, "abc", 3), -1);
    sqarnfl_sys = sqarnfl_sys_default;
    osd_close(&f);
}

// ---------------------------------------------------------------------------------------
// File and directory calls

TEST_F(file_layer, unlink_of_a_missing_file_succeeds_and_records_nothing)
{
    // The goal, that the file is not there, is already met, so absence is no error; osd_rmdir
    // treats a missing directory the same way.
    EXPECT_EQ(osd_unlink("C:\\nothing"), 0);
    EXPECT_EQ(qarndg_es.flags, 0u);
    root.write_file("drives/c/x", "1");
    EXPECT_EQ(osd_unlink("C:\\x"), 0);
    EXPECT_FALSE(exists("drives/c/x"));
}

TEST_F(file_layer, mkdir_makes_every_missing_level)
{
    root.write_file("drives/c/a/.keep", "");
    EXPECT_EQ(osd_mkdir("C:\\a\\b\\c", 0755), 0);
    EXPECT_TRUE(exists("drives/c/a/b/c"));
    EXPECT_EQ(osd_mkdir("C:\\a\\b\\c", 0755), 0);
    EXPECT_EQ(osd_mkdir("C:/m/n", 0755), 0);
    EXPECT_TRUE(exists("drives/c/m/n"));
    EXPECT_EQ(osd_mkdir("r\\s", 0755), 0); // relative to C:\ .
    EXPECT_TRUE(exists("drives/c/r/s"));
    EXPECT_EQ(osd_mkdir("\\\\\\lead", 0755), 0); // leading separators reduced to one
    EXPECT_TRUE(exists("drives/c/lead"));
    EXPECT_EQ(osd_mkdir("", 0755), 0);
    EXPECT_EQ(qarndg_es.flags, 0u);
}

TEST_F(file_layer, mkdir_failure_names_the_path_and_mkpath_records_nothing)
{
    root.write_file("drives/c/file", "x");
    // A regular file stands where a parent directory is needed, so no level can be made.
    EXPECT_EQ(osd_mkdir("C:\\file\\sub", 0755), -1);
    EXPECT_EQ(rec_call(), "mkdir");
    EXPECT_EQ(rec_text(), "Making directory 'C:\\file\\sub' .");
    // Cleared so that the zero flags below speak for osd_mkpath alone, which fails on the same
    // path as osd_mkdir but leaves no record.
    qarndg_errclear(true);
    EXPECT_EQ(osd_mkpath("C:\\file\\sub", 0755), -1);
    EXPECT_EQ(qarndg_es.flags, 0u);
}

TEST_F(file_layer, rmdir_removes_a_tree_and_leaves_the_current_directory)
{
    root.write_file("drives/c/keep/.k", "");
    root.write_file("drives/c/t/a/b/f1", "1");
    root.write_file("drives/c/t/a/f2", "2");
    root.write_file("drives/c/t/f3", "3");
    // The current directory lies outside the tree; the comparison below would catch a removal that
    // changed directory on its way and did not come back.
    ASSERT_EQ(osd_chdir("C:\\keep"), 0);
    EXPECT_EQ(osd_rmdir("C:\\t"), 0);
    EXPECT_FALSE(exists("drives/c/t"));
    char cwd[256];
    osd_getcwd(cwd, sizeof cwd);
    EXPECT_STREQ(cwd, "C:\\keep");
    EXPECT_EQ(osd_rmdir("C:\\t"), 0); // a missing directory counts as removed
}

// Both links point outside the drive. They must go, since a directory has to be empty to be
// removed, but by unlinking the entry itself: following dirlink would delete precious.
TEST_F(file_layer, rmdir_removes_links_without_following_them)
{
    root.write_file("outside/dir/precious", "p");
    root.write_file("outside/file", "f");
    root.write_file("drives/c/t/.keep", "");
    ASSERT_EQ(::symlink(root.path("outside/dir").c_str(), root.path("drives/c/t/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink(root.path("outside/file").c_str(), root.path("drives/c/t/filelink").c_str()), 0);
    EXPECT_EQ(osd_rmdir("C:\\t"), 0);
    EXPECT_FALSE(exists("drives/c/t"));
    EXPECT_EQ(root.read_file("outside/dir/precious"), "p");
    EXPECT_EQ(root.read_file("outside/file"), "f");
}

// Refused before anything is deleted: the file at the root survives, and the record is a generic
// one, not that of a system call.
TEST_F(file_layer, rmdir_never_removes_a_drive_root)
{
    root.write_file("drives/c/x", "1");
    EXPECT_EQ(osd_rmdir("C:\\"), -1);
    EXPECT_STREQ(qarndg_es.generic.text, "Cleaning out a directory");
    EXPECT_TRUE(exists("drives/c/x"));
}

TEST_F(file_layer, findfile_gives_the_first_match_or_records_the_failure)
{
    root.write_file("drives/c/d/b.txt", "");
    root.write_file("drives/c/d/a.TXT", "");
    root.write_file("drives/c/d/c.log", "");
    // The match ignores letter case, and a.TXT comes before b.txt although it was made later.
    EXPECT_STREQ(osd_findfile("C:\\d\\*.txt"), "a.TXT");
    EXPECT_EQ(osd_findfile("C:\\d\\*.bin"), nullptr);
    EXPECT_EQ(rec_call(), "#FindFirstFile");
    EXPECT_EQ(rec_text(), "Opening dir 'C:\\d\\*.bin'.");
}

// ---------------------------------------------------------------------------------------
// Absolute paths and the install drive

class install_drive : public file_layer {
  protected:
    void SetUp() override
    {
        file_layer::SetUp();
        root.make_drive('D');
        root.write_file("drives/d/QARNM/etc/.keep", "");
    }
};

struct root_case {
    const char *name;
    const char *in; // null: the null path
    const char *out;
};

class root_path : public install_drive, public ::testing::WithParamInterface<root_case> {};

TEST_P(root_path, places_driveless_paths_on_the_install_drive)
{
    EXPECT_STREQ(osd_rootpath(GetParam().in), GetParam().out);
}

// A leading separator of either kind gets "D:" put in front, with the separators themselves kept,
// so "/x" becomes "D:/x". Null gives the drive's root. A path with a drive, or one without a
// leading separator, comes back unchanged.
INSTANTIATE_TEST_SUITE_P(cases, root_path,
                         ::testing::Values(root_case{"backslash", "\\QARNM\\log", "D:\\QARNM\\log"},
                                           root_case{"slash", "/x", "D:/x"},
                                           root_case{"null", nullptr, "D:\\"},
                                           root_case{"drive_backslash", "C:\\tmp", "C:\\tmp"},
                                           root_case{"drive_slash", "C:/tmp", "C:/tmp"},
                                           root_case{"relative", "log\\x", "log\\x"},
                                           root_case{"drive_relative", "C:name", "C:name"}),
                         [](const auto &pi) { return std::string(pi.param.name); });

TEST_F(install_drive, found_drive_becomes_the_current_drive)
{
    // Drives count from A = 1, so D: is 4. The call also switches the current drive, which changes
    // how later relative paths resolve.
    EXPECT_EQ(osd_instdrive(), 4);
    EXPECT_EQ(hostroot_curdrive(), 'D');
}

// B: holds the name but is a cdrom, and A: qualifies as a ramdisk, so it wins over D:, which also
// holds QARNM. Drive numbers run from 1; 0 names none.
TEST_F(install_drive, only_fixed_or_ram_drives_qualify_and_a_file_named_qarnm_is_enough)
{
    root.make_drive('B', "cdrom");
    root.write_file("drives/b/QARNM", "");
    root.make_drive('A', "ramdisk");
    root.write_file("drives/a/QARNM", ""); // a file counts: existence only
    EXPECT_EQ(osd_instdrive(), 1);
    EXPECT_EQ(osd_isfixdrive(2), 0);
    EXPECT_EQ(osd_isfixdrive(0), 0);
    EXPECT_EQ(osd_isfixdrive(26), 0); // Z: is not present
}

// The first call finds no QARNM and settles on C:. D: gets one afterwards, but the outcome is
// remembered, so the second call still answers C:. The sqarnfl_reset in SetUp lets the next test
// search afresh.
TEST_F(file_layer, without_any_qarnm_the_current_drive_stays_and_the_search_is_not_repeated)
{
    root.make_drive('D');
    EXPECT_STREQ(osd_rootpath("\\QARNM"), "C:\\QARNM");
    root.write_file("drives/d/QARNM/.keep", "");
    EXPECT_STREQ(osd_rootpath("\\QARNM"), "C:\\QARNM");
    EXPECT_EQ(hostroot_curdrive(), 'C');
}

TEST_F(install_drive, abspath_keeps_drive_paths_places_rooted_ones_and_resolves_directories)
{
    char out[256];
    EXPECT_EQ(osd_abspath("C:\\x\\y", out, sizeof out), 0);
    EXPECT_STREQ(out, "C:\\x\\y");
    EXPECT_EQ(osd_abspath("\\QARNM\\log", out, sizeof out), 0);
    EXPECT_STREQ(out, "D:\\QARNM\\log");
    EXPECT_EQ(osd_abspath("QARNM\\etc", out, sizeof out), 0); // current drive D: now
    EXPECT_STREQ(out, "D:\\QARNM\\etc");
    char cwd[256];
    osd_getcwd(cwd, sizeof cwd);
    EXPECT_STREQ(cwd, "D:\\");
    cap.clear();
    EXPECT_EQ(osd_abspath("not-a-dir", out, sizeof out), -1);
    // The generic record has taken over qarndg_es, so the chdir failure that caused it is to be
    // found in the captured log.
    EXPECT_STREQ(qarndg_es.generic.text, "Translating absolute path.");
    EXPECT_NE(cap.text().find("SysCall: chdir\n"), std::string::npos); // inner record reported
    // The result has 12 characters and needs 13 bytes with its terminator, so 5 are too few.
    EXPECT_EQ(osd_abspath("QARNM\\etc", out, 5), -1);
}
