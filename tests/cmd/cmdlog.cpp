// The command log: its names, the settings file, the size limit, writing, rotation and the
// standard-error destination.
#include "lib/cmdlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <ostream>

#include "lib/qarndg.h"
#include "osd/sqarnfl.h"
#include "lib/version.h"
#include "tests/cmd/cmdworld.h"

namespace {

// Host paths under the temporary root that match the emulated C:\QARNM\log names, so a test can
// write through the emulation and look at the result from outside. The base class clears the log
// variables and the module state before and after each test, so a test may set a variable and
// leave it set.
class cmdlog_test : public cmd_world {
  protected:
    std::string host() const { return host_name(); }
    // Host path of the default log directory on drive C:.
    std::string logdir() const { return "drives/c/QARNM/log/"; }
    std::string logpath() const { return logdir() + "qarnc_" + host() + "_log.txt"; }
    std::string oldpath() const { return logdir() + "qarnc_" + host() + "_oldlog.txt"; }
    void write_conf(const std::string &text) const
    {
        root.write_file(logdir() + "qarnc_" + host() + ".conf", text);
    }
    bool exists(const std::string &rel) const
    {
        // stat answers for directories as well as files, which lets a test also check that the log
        // directory itself was not created.
        struct stat st;
        return ::stat(root.path(rel).c_str(), &st) == 0;
    }
};

TEST_F(cmdlog_test, names_follow_instance_and_log_variable)
{
    EXPECT_EQ(std::string(cmdlog_dir()), "C:\\QARNM\\log");
    EXPECT_EQ(std::string(cmdlog_file()), "C:\\QARNM\\log\\qarnc_" + host() + "_log.txt");
    EXPECT_EQ(std::string(cmdlog_oldfile()), "C:\\QARNM\\log\\qarnc_" + host() + "_oldlog.txt");
    EXPECT_EQ(std::string(cmdlog_conf()), "C:\\QARNM\\log\\qarnc_" + host() + ".conf");

    // The reset drops both the variables and the state of the modules, so the next block starts
    // from the defaults and instance 3 does not reach the cases below.
    cmd_world_reset();
    ::setenv("QARNMINST", "3", 1);
    EXPECT_EQ(std::string(cmdlog_dir()), "C:\\QARNM\\log3");

    // A directory that already ends with a separator gets no second one.
    cmd_world_reset();
    ::setenv("QARNC_LOG", "D:\\logs\\", 1);
    EXPECT_EQ(std::string(cmdlog_file()), "D:\\logs\\qarnc_" + host() + "_log.txt");

    cmd_world_reset();
    ::setenv("QARNM_LOG", "/m", 1);
    // A directory without a drive gets C: in front and keeps its own slash, while the separator
    // added before the file name is a backslash.
    EXPECT_EQ(std::string(mgr_logfile()), "C:/m\\qarnm_" + host() + "_log.txt");
}

TEST_F(cmdlog_test, settings_lookup_skips_comments_and_reads_many_words_per_line)
{
    // The hash sign hides its whole line, with or without a blank after it. duoprobe appears only
    // behind one, so it counts as not set. The last line mixes tab and blanks between its words.
    write_conf("# duowatch=0 is a comment\n"
               "#x duoprobe=0\n"
               "\n"
               "duowatch=0\tduoexpect=0   QARNC_LOGSZ=7\n");
    // The answer is 0 when the file gives this name the same number as the second argument, and 1
    // otherwise: duoexpect=0 gives 0 for 0 and 1 for 1, and the unlisted duoprobe gives 1.
    EXPECT_EQ(cmdlog_wantexit("duowatch", 0), 0);
    EXPECT_EQ(cmdlog_wantexit("duoexpect", 0), 0);
    EXPECT_EQ(cmdlog_wantexit("duoexpect", 1), 1);
    EXPECT_EQ(cmdlog_wantexit("duoprobe", 0), 1);
    EXPECT_STREQ(slkdgfget(0, cmdlog_conf(), "QARNC_LOGSZ"), "7");
    EXPECT_EQ(slkdgfget(0, cmdlog_conf(), "QARNC_LOG"), nullptr); // prefix must end at '='
    EXPECT_EQ(slkdgfget(1, "C:\\no\\such.conf", "x"), nullptr);
}

TEST_F(cmdlog_test, settings_written_with_crlf_line_ends_read_as_with_lf)
{
    // duoprobe=1 and duoexpect=2 stand last on their lines, so a carriage return kept as part of
    // the value would spoil the match.
    write_conf("# comment\r\nduoprobe=1\r\nduowatch=0 duoexpect=2\r\n");
    EXPECT_EQ(cmdlog_wantexit("duoprobe", 1), 0);
    EXPECT_EQ(cmdlog_wantexit("duowatch", 0), 0);
    EXPECT_EQ(cmdlog_wantexit("duoexpect", 2), 0);
}

// One source of the limit per row, or both to show which wins. The expected bytes are the
// configured number times 1024.
struct size_case {
    const char *name;
    const char *env;  // null: unset
    const char *conf; // null: no settings file
    int64_t bytes;
};
// GoogleTest finds this by argument type and prints the row's name in a failure instead of its raw
// bytes.
void PrintTo(const size_case &c, std::ostream *os) { *os << c.name; }

class cmdlog_size_test : public cmdlog_test, public ::testing::WithParamInterface<size_case> {};

TEST_P(cmdlog_size_test, limit)
{
    const size_case &c = GetParam();
    // A null leaves the variable unset, because the fixture has already cleared it. Both sources
    // must be in place before the size is asked for.
    if (c.env) ::setenv("QARNC_LOGSZ", c.env, 1);
    if (c.conf) write_conf(c.conf);
    EXPECT_EQ(cmdlog_size(), c.bytes);
}

// With "2" in the environment and 5 in the file, 2 * 1024 = 2048 shows that the environment wins.
// Text that is not a number counts as -1 and gives -1024. 3000000 * 1024 = 3072000000 exceeds
// 2147483647, so the product needs 64 bits.
INSTANTIATE_TEST_SUITE_P(cases, cmdlog_size_test,
                         ::testing::Values(size_case{"unset", nullptr, nullptr, 0},
                                           size_case{"env", "10", nullptr, 10240},
                                           size_case{"env_not_a_number", "abc", nullptr, -1024},
                                           size_case{"settings", nullptr, "QARNC_LOGSZ=5\n", 5120},
                                           size_case{"settings_crlf", nullptr, "QARNC_LOGSZ=5\r\n", 5120},
                                           size_case{"env_before_settings", "2", "QARNC_LOGSZ=5\n", 2048},
                                           size_case{"beyond_32_bits", "3000000", nullptr, 3072000000LL}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(cmdlog_test, appends_and_rotates_only_when_over_the_limit)
{
    ::setenv("QARNC_LOGSZ", "1", 1); // 1024 bytes
    // Exactly the limit: 1024 bytes are not over it, so the first close leaves the log in place.
    // One more byte makes 1025 and the second close finds it rotated.
    std::string k(1024, 'a');
    ASSERT_EQ(cmdlog_write(k.c_str()), 1);
    EXPECT_EQ(cmdlog_write(nullptr), 0);
    EXPECT_FALSE(exists(oldpath())) << "a log of exactly the limit stays";
    EXPECT_EQ(root.read_file(logpath()), k);

    // An old copy already in place shows that rotation overwrites it and neither fails nor appends
    // to it.
    root.write_file(oldpath(), "older copy\n");
    ASSERT_EQ(cmdlog_write("b"), 1);
    EXPECT_EQ(cmdlog_write(nullptr), 0);
    EXPECT_FALSE(exists(logpath()));
    EXPECT_EQ(root.read_file(oldpath()), k + "b") << "the older copy is replaced";

    EXPECT_EQ(cmdlog_write(nullptr), 0) << "nothing to close";
}

TEST_F(cmdlog_test, never_rotates_without_a_limit)
{
    // The fixture leaves the size unset, which gives a limit of 0. Zero means no limit, so even
    // 5000 bytes stay in the log.
    std::string big(5000, 'x');
    cmdlog_write(big.c_str());
    cmdlog_write(nullptr);
    EXPECT_FALSE(exists(oldpath()));
    EXPECT_EQ(root.read_file(logpath()).size(), 5000u);
}

TEST_F(cmdlog_test, stderrout_sends_texts_to_standard_error)
{
    ::setenv("QARNC_LOG", "STDERROUT", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(cmdlog_write("one\n"), 1);
    // Closing answers 1 with this destination, unlike the 0 of a log file.
    EXPECT_EQ(cmdlog_write(nullptr), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "one\n");
    EXPECT_FALSE(exists(logdir()));
}

TEST_F(cmdlog_test, failed_open_copies_to_standard_error_and_records_nothing)
{
    ::setenv("QARNC_LOG", "Q:\\nodrive", 1); // drive Q: does not exist
    // Empties the error record first, so that the flags checked at the end can only come from the
    // two failed opens.
    qarndg_errclear(true);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(cmdlog_write("lost?\n"), -1);
    // A second text after the failure must be copied too: the failed open does not silence later
    // writes.
    EXPECT_EQ(cmdlog_write("again\n"), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "lost?\nagain\n");
    EXPECT_EQ(qarndg_es.flags, 0u);
}

namespace {
// Takes the place of the write entry in the system call table and fails as a full disk does, with
// errno set before the -1.
long full_disk(int, const void *, size_t)
{
    errno = ENOSPC;
    return -1;
}
} // namespace

TEST_F(cmdlog_test, failed_write_copies_to_standard_error)
{
    // Opens the log while writing still works, so the failure below hits the write and not the
    // open.
    EXPECT_EQ(cmdlog_write("kept\n"), 1);
    sqarnfl_sys.write = full_disk;
    ::testing::internal::CaptureStderr();
    const int rc = cmdlog_write("lost?\n");
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Put back before the checks and before the close, so that nothing after this point runs with
    // the failing write. The result and the captured text are already held in locals.
    sqarnfl_sys = sqarnfl_sys_default;
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, "lost?\n");
    cmdlog_write(nullptr);
    EXPECT_EQ(root.read_file(logpath()), "kept\n");
}

TEST_F(cmdlog_test, log_directory_cannot_leave_its_drive)
{
    ::setenv("QARNC_LOG", "C:\\..\\..\\..\\tmp", 1);
    // The three parent steps stop at the root of C:, so the file lands in drives/c/tmp and not
    // above the drive's host directory.
    EXPECT_EQ(cmdlog_write("x\n"), 1);
    cmdlog_write(nullptr);
    EXPECT_EQ(root.read_file("drives/c/tmp/qarnc_" + host() + "_log.txt"), "x\n");
}

TEST_F(cmdlog_test, log_never_takes_standard_input)
{
    // Keeps standard input aside. With descriptor 0 closed it is the lowest free number, which the
    // next open would normally receive.
    int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    ::close(0);
    int rc = cmdlog_write("x\n");
    // fcntl fails on a closed descriptor, so a negative answer means the log did not settle on 0.
    // It has to be asked while the log is still open.
    bool fd0_free = ::fcntl(0, F_GETFD) < 0;
    cmdlog_write(nullptr);
    ::dup2(saved, 0);
    ::close(saved);
    // The checks wait until standard input is back in place.
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(fd0_free);
    EXPECT_EQ(root.read_file(logpath()), "x\n");
}

TEST_F(cmdlog_test, manager_log_appends_and_closes)
{
    EXPECT_EQ(mgr_logwrite("m1\n"), 1);
    EXPECT_EQ(mgr_logwrite("m2\n"), 1);
    EXPECT_EQ(mgr_logwrite(nullptr), 0);
    EXPECT_EQ(mgr_logwrite(nullptr), 0);
    // The manager's log goes to the curlog directory below the log directory, not beside the
    // command log.
    EXPECT_EQ(root.read_file("drives/c/QARNM/log/curlog/qarnm_" + host() + "_log.txt"), "m1\nm2\n");
    EXPECT_EQ(mgr_lognone("x"), 0);
}

} // namespace
