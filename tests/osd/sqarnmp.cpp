// Ticks, time and sleep; the device-name parser; child processes; signals and the fault
// handler; the assertion-failure loop; the environment.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/version.h"
#include "osd/clockseam.h"
#include "osd/sqarnfl.h"
#include "osd/sqarnmp.h"
#include "tests/support/fakeclock.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include "tests/support/textcat.h"

// ---------------------------------------------------------------------------------------
// Time

struct tick_case {
    const char *name;
    osd_tstamp from, to;
    int32_t ticks;
};

class ticks : public ::testing::TestWithParam<tick_case> {};

TEST_P(ticks, count_whole_ten_millisecond_steps_with_borrow)
{
    EXPECT_EQ(osd_ticks_between(&GetParam().from, &GetParam().to), GetParam().ticks);
}

INSTANTIATE_TEST_SUITE_P(cases, ticks,
                         ::testing::Values(tick_case{"borrow_15ms", {10, 990000}, {11, 5000}, 1},
                                           tick_case{"borrow_1009ms", {10, 990000}, {11, 999000}, 100},
                                           tick_case{"nine_ms", {10, 990000}, {10, 999000}, 0},
                                           tick_case{"same", {10, 0}, {10, 0}, 0},
                                           tick_case{"minutes", {100, 500000}, {160, 499000}, 5999}),
                         [](const auto &pi) { return std::string(pi.param.name); });

TEST(time, elapsed_lap_and_uptime_follow_the_clock)
{
    // Starting at .99 of a second makes the first advance cross into the next one, so the borrow
    // is exercised here too.
    fake_clock clk(1797336000LL * 1000000 + 990000);
    // Sets the starting point of the uptime, which therefore reads 0 until the clock moves.
    sqarnmp_reset();
    osd_tstamp ts;
    osd_gettime(&ts);
    EXPECT_EQ(ts.usec, 990000);
    EXPECT_EQ(osd_uptime(), 0);
    clk.advance_us(15000);
    EXPECT_EQ(osd_elapsed(&ts), 1);
    clk.advance_us(994000);
    // 15 ms and 994 ms make 1009 ms, which is 100 whole ticks. The uptime below counts the same
    // span but is not restarted by the lap.
    EXPECT_EQ(osd_lap(&ts), 100);
    EXPECT_EQ(osd_elapsed(&ts), 0); // the lap restarted the stamp
    EXPECT_EQ(osd_uptime(), 100);
    clk.advance_us(1500); // stamps keep whole milliseconds
    osd_ftime(&ts);
    // The advances bring the clock to 500 microseconds past a full second, so a stamp that kept
    // microseconds would fail here.
    EXPECT_EQ(ts.usec % 1000, 0);
}

namespace {
// Two separate clocks, so a test can move the wall time without the monotonic time. The functions
// below just return them, and sleep and poll do nothing.
int64_t step_mono = 5000000, step_real = 1797336000LL * 1000000;
int64_t s_mono(void *) { return step_mono; }
int64_t s_real(void *) { return step_real; }
void s_sleep(void *, int64_t) {}
int s_poll(void *, struct pollfd *, unsigned, int) { return 0; }
} // namespace

TEST(time, setting_the_host_clock_does_not_change_elapsed_ticks)
{
    const clock_seam seam{s_mono, s_real, s_sleep, s_poll, nullptr};
    clock_install(&seam);
    osd_tstamp ts;
    osd_gettime(&ts);
    EXPECT_EQ(ts.sec, 1797336000);
    // Counting by wall time would now give a large negative number. Only the 250 ms added to the
    // monotonic clock may count, which is 25 ticks.
    step_real -= 3600LL * 1000000; // the clock is set back an hour
    step_mono += 250000;
    EXPECT_EQ(osd_elapsed(&ts), 25);
    step_real += 7200LL * 1000000; // and forward two
    EXPECT_EQ(osd_elapsed(&ts), 25);
    // The seam is a local variable, so it has to be taken out before the function returns.
    clock_install(nullptr);
}

TEST(time, sleep_of_zero_ticks_sleeps_one_tick)
{
    fake_clock clk;
    osd_sleep(0);
    EXPECT_EQ(clk.slept_us(), 10000);
    osd_sleep(100);
    // The clock adds up its sleeps: 10 ms from the first call and 100 ticks, one second, from this
    // one.
    EXPECT_EQ(clk.slept_us(), 10000 + 1000000);
}

// ---------------------------------------------------------------------------------------
// Strings

struct dev_case {
    const char *name;
    const char *dev;
    int num;
    const char *rest; // null: no rest
    const char *leaf;
};

class devnum_parse_test : public ::testing::TestWithParam<dev_case> {};

TEST_P(devnum_parse_test, finds_the_first_number_the_rest_and_the_name)
{
    // A marker and not null, so the cases without a rest prove that the parser itself stores the
    // null.
    const char *rest = "untouched";
    const char *leaf = nullptr;
    EXPECT_EQ(devnum_parse(GetParam().dev, &rest, &leaf), GetParam().num);
    if (GetParam().rest) {
        EXPECT_STREQ(rest, GetParam().rest);
    } else {
        EXPECT_EQ(rest, nullptr);
    }
    // Without a number the name has no defined meaning for the test, so it is left unchecked.
    if (GetParam().num >= 0) {
        EXPECT_STREQ(leaf, GetParam().leaf);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, devnum_parse_test,
                         ::testing::Values(dev_case{"partition", "\\Device\\Harddisk3\\Partition1", 3,
                                                    "\\Partition1", "Harddisk3"},
                                           dev_case{"digits_to_end", "PhysicalDrive12", 12, nullptr,
                                                    "PhysicalDrive12"},
                                           dev_case{"no_digits", "Harddisk", -1, nullptr, nullptr},
                                           dev_case{"dash", "7-9", 7, "-9", "7"}),
                         [](const auto &pi) { return std::string(pi.param.name); });

// The process id is asked of the kernel once; a child made by fork must not keep its
// parent's, or its mailslot name and log lines would name the parent.
TEST(process, a_forked_child_has_its_own_process_id)
{
    // Asking before the fork matters: it puts the parent's id in place, which the child would go
    // on returning if the value were not renewed.
    const int parent = osd_getpid();
    EXPECT_EQ(parent, static_cast<int>(::getpid()));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status, since a failed check there would not reach the
    // parent's results. It leaves with _exit so that the exit handlers and output buffers copied
    // from the parent are not run a second time.
    if (child == 0) _exit(osd_getpid() == static_cast<int>(::getpid()) && osd_getpid() != parent ? 0 : 1);
    int st = 0;
    ASSERT_EQ(::waitpid(child, &st, 0), child);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(osd_getpid(), parent);
}

// The 4 is character 100 and the 5 lies beyond the limit. The number is therefore 4, and the rest
// is null because the text that was read ends with a digit. A null leaf pointer is accepted.
TEST(devnum_parse_test, long_names_are_read_from_the_first100_characters)
{
    const std::string name = text_cat({std::string(99, 'x'), "45"});
    const char *rest = nullptr;
    EXPECT_EQ(devnum_parse(name.c_str(), &rest, nullptr), 4);
    EXPECT_EQ(rest, nullptr);
}

// The slash counts as a separator next to the character asked for. In a\b/c\d the first match is
// at index 1 and the last at 5; in a:b/c the search from the end stops at the slash, index 3.
TEST(strsep, finds_the_character_or_a_slash)
{
    const char *t = "a\\b/c\\d";
    EXPECT_EQ(osd_strsep(t, '\\'), t + 1);
    EXPECT_EQ(osd_strrsep(t, '\\'), t + 5);
    const char *u = "a:b/c";
    EXPECT_EQ(osd_strrsep(u, ':'), u + 3); // a '/' after the character is the last
    EXPECT_EQ(osd_strsep("abc", '\\'), nullptr);
}

// ---------------------------------------------------------------------------------------
// Child processes

class children : public temp_root_test {
  protected:
    // The child registry and the error record are process-wide, so they are reset for each test.
    // Drive C must exist because the children are started in the emulated current directory.
    void SetUp() override
    {
        root.make_drive('C');
        sqarnfl_reset();
        sqarnmp_reset();
        qarndg_errclear(true);
    }
    void TearDown() override { qarndg_errclear(true); }
    osd_proc sh(const char *script)
    {
        // The null ends the argument list. The script is a single word after -c, so the shell sees
        // it exactly as the test wrote it.
        const char *argv[] = {"sh", "-c", script, nullptr};
        return osd_spawn("sh", argv);
    }
    log_capture cap;
};

// Fills the five slots, then shows that a sixth id and the id 0 are refused. Removing an unknown
// id must not free a slot, while removing 103 makes room for exactly one more.
TEST_F(children, registry_holds_five_ids_and_reuses_a_freed_slot)
{
    for (int id = 101; id <= 105; ++id) EXPECT_EQ(osd_regchild(id), 0);
    EXPECT_EQ(osd_regchild(106), -1);
    EXPECT_EQ(osd_regchild(0), -1);
    osd_unregchild(999); // not registered: ignored
    EXPECT_EQ(osd_regchild(106), -1);
    osd_unregchild(103);
    EXPECT_EQ(osd_regchild(106), 0);
    EXPECT_EQ(osd_regchild(107), -1);
}

// The result is not the exit status: 1 maps to 3, while 0 and 2 both map to 4. A process id of -1,
// as a failed spawn would leave, also gives 3 instead of waiting.
TEST_F(children, wait_gives_four_for_exit_zero_or_other_and_three_for_exit_one)
{
    EXPECT_EQ(osd_waitchild(sh("exit 0")), 4);
    EXPECT_EQ(osd_waitchild(sh("exit 1")), 3);
    EXPECT_EQ(osd_waitchild(sh("exit 2")), 4);
    EXPECT_EQ(osd_waitchild(-1), 3);
    EXPECT_NE(cap.text().find("- _spawnvp() sh using sh [CWD=C:\\]\n"), std::string::npos) << cap.text();
}

TEST_F(children, alive_while_running_and_still_waitable_after_the_check)
{
    // With exec the shell becomes the sleep itself, so the signal below ends it directly and
    // leaves no grandchild running.
    const osd_proc p = sh("exec sleep 30"); // runs until the signal below
    ASSERT_GT(p, 0);
    EXPECT_EQ(osd_procalive(p), 1);
    ::kill(p, SIGTERM);
    const osd_proc q = sh("exit 1");
    while (osd_procalive(q)) ::usleep(1000);
    EXPECT_EQ(osd_procalive(q), 0);
    EXPECT_EQ(osd_waitchild(q), 3); // the alive check did not take its status
    // Collects the terminated child so that it does not stay behind as a zombie.
    osd_waitchild(p);
}

TEST_F(children, spawn_starts_in_the_emulated_current_directory)
{
    // Written for its directory: the file makes drives/c/work exist before the change into it.
    root.write_file("drives/c/work/.keep", "");
    ASSERT_EQ(osd_chdir("C:\\work"), 0);
    // The relative name shows where the child really ran; the file must turn up under the host
    // directory that stands for C:\work.
    EXPECT_EQ(osd_waitchild(sh("touch here")), 4);
    struct stat st;
    EXPECT_EQ(::stat(root.path("drives/c/work/here").c_str(), &st), 0);
}

TEST_F(children, system_runs_words_without_a_shell)
{
    // The quotes keep "exit 3" together as one word for sh. The exit status comes back unchanged
    // here, unlike the 3 or 4 of osd_waitchild.
    EXPECT_EQ(osd_system("sh -c \"exit 3\""), 3);
    const std::string marker = root.path("marker");
    // A shell would run the second command; here ';' is only a word for 'true'.
    EXPECT_EQ(osd_system(("true ; touch " + marker).c_str()), 0);
    struct stat st;
    EXPECT_NE(::stat(marker.c_str(), &st), 0);
}

TEST_F(children, system_failure_is_recorded_reported_and_gives_one)
{
    // The child cannot be started, which gives 1 and a report in the log; an empty command line
    // gives the same result.
    EXPECT_EQ(osd_system("no-such-program-here arg"), 1);
    EXPECT_NE(cap.text().find("SysCall: system()\n"), std::string::npos) << cap.text();
    EXPECT_NE(cap.text().find("ErrInfo: no-such-program-here arg\n"), std::string::npos);
    EXPECT_EQ(qarndg_es.flags, 0u); // reported and cleared
    EXPECT_EQ(osd_system(""), 1);
}

TEST_F(children, execmgr_failure_logs_records_and_reports)
{
    ::unsetenv("QARNM_EXECPATH");
    ::unsetenv("QARNM_EXECCWD");
    const char *argv[] = {"mgr", nullptr};
    // With QARNM_EXECPATH unset there is no program to start. The name mgr in argv does not
    // replace it, which is why the message shows '(null)'.
    EXPECT_EQ(osd_execmgr(argv), -1);
    EXPECT_NE(cap.text().find("Unable to fork and exec child process:"), std::string::npos);
    EXPECT_NE(cap.text().find("SysCall: _spawnvp\n"), std::string::npos);
    EXPECT_NE(cap.text().find("ErrInfo: Could not execute program '(null)'.\n"), std::string::npos);
    ::umask(022);
}

namespace {
// Follows the link that Linux keeps for an open descriptor. readlink adds no terminator, so the
// buffer starts as zeros and its last byte is held back.
bool on_null(int fd)
{
    char buf[64] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    return ::readlink(link.c_str(), buf, sizeof buf - 1) > 0 && std::string(buf) == "/dev/null";
}
} // namespace

TEST(null_stdio, puts_the_standard_handles_on_the_null_device_and_closes_the_rest)
{
    // Runs in a child process, because the call takes away the standard handles and closes every
    // other one, which the test runner still needs. The outcome comes back as the exit code.
    EXPECT_EXIT(
        {
            const int extra = ::dup(2); // lands at 3 or above
            osd_nullstdio();
            const bool ok = on_null(0) && on_null(1) && on_null(2) && ::fcntl(extra, F_GETFD) == -1;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------------------
// Signals, fault handler, assertion failure

TEST(signals, sigset_builds_the_mask_of_the_signal)
{
    osd_sigrec r;
    osd_sigset(&r, OSD_SIG_IGN, OSD_SIGTERM);
    // Signal n has bit n - 1, so SIGTERM, 15, sets bit 14. Signal 0 has no bit and must give an
    // empty mask.
    EXPECT_EQ(r.mask, 1u << 14);
    EXPECT_EQ(r.flags, 0u);
    osd_sigset(&r, OSD_SIG_IGN, 0);
    EXPECT_EQ(r.mask, 0u);
}

namespace {
int seen_sig = 0;
// raise() runs the handler before it returns, so a test can read seen_sig on the next line.
void note_sig(int s) { seen_sig = s; }
} // namespace

TEST(signals, setsignals_installs_terminate_and_fault_handlers)
{
    osd_sighandler old_term, old_segv;
    // Keeps the handlers that were there before, so the last two calls can put them back for the
    // rest of the run.
    osd_signal(OSD_SIGTERM, OSD_SIG_DFL, &old_term);
    osd_signal(OSD_SIGSEGV, OSD_SIG_DFL, &old_segv);
    osd_setsignals(note_sig, note_sig);
    ::raise(SIGINT);
    EXPECT_EQ(seen_sig, SIGINT);
    ::raise(SIGHUP); // a hang-up ends the process as TERM does
    EXPECT_EQ(seen_sig, SIGHUP);
    osd_sighandler prev = nullptr;
    // The old handler is returned through the third argument as a new one is set, so the test
    // reads what is installed by replacing it with the default.
    osd_signal(OSD_SIGFPE, OSD_SIG_DFL, &prev);
    EXPECT_EQ(prev, note_sig);
    osd_setsignals(nullptr, nullptr); // null: the default action
    osd_signal(OSD_SIGINT, OSD_SIG_DFL, &prev);
    EXPECT_EQ(prev, OSD_SIG_DFL);
    osd_signal(OSD_SIGHUP, OSD_SIG_DFL, &prev);
    EXPECT_EQ(prev, OSD_SIG_DFL);
    osd_signal(OSD_SIGTERM, old_term, nullptr);
    osd_signal(OSD_SIGSEGV, old_segv, nullptr);
}

class fault_handler : public temp_root_test {};

TEST_F(fault_handler, makes_the_core_directory_beside_the_log_directory_and_aborts)
{
    root.write_file("drives/c/QARNM/log/curlog/qarnmlog_h/.keep", "");
    sqarnfl_reset();
    // The core directory is placed relative to this path: its last part is dropped and the new
    // directory is created beside it, in curlog.
    std::snprintf(qarndg_dbg.logdir, sizeof qarndg_dbg.logdir, "%s", "C:\\QARNM\\log\\curlog\\qarnmlog_h");
    // The block runs in a child process that dies. Its changes in memory are lost, but the
    // directory it made stays on disk, where the parent looks for it.
    EXPECT_DEATH(
        {
            osd_setsignals(nullptr, osd_coredump);
            osd_coredump(OSD_SIGSEGV);
        },
        "");
    // The log directory is a global, so it is emptied again for the tests that follow.
    qarndg_dbg.logdir[0] = '\0';
    DIR *d = ::opendir(root.path("drives/c/QARNM/log/curlog").c_str());
    ASSERT_NE(d, nullptr);
    std::string found;
    while (const dirent *e = ::readdir(d))
        if (std::string(e->d_name).rfind("core_", 0) == 0) found = e->d_name;
    ::closedir(d);
    // Only the fixed start is compared, core_ and the host name; what follows the second
    // underscore is left open.
    EXPECT_EQ(found.rfind(std::string("core_") + host_name() + "_", 0), 0u) << found;
}

TEST_F(fault_handler, without_the_flag_it_only_aborts)
{
    root.make_drive('C');
    sqarnmp_reset();
    EXPECT_DEATH(osd_coredump(OSD_SIGSEGV), "");
    DIR *d = ::opendir(root.path("drives/c").c_str());
    ASSERT_NE(d, nullptr);
    // Counts the names that do not begin with a dot, which leaves out the entries for the
    // directory itself and its parent. None may remain, so the handler made no directory.
    int entries = 0;
    while (const dirent *e = ::readdir(d)) entries += e->d_name[0] != '.';
    ::closedir(d);
    EXPECT_EQ(entries, 0);
}

namespace {

// A clock whose sleeps end the endless debug loop after a few rounds.
struct loop_end {};
int loop_sleeps = 0;
int64_t loop_slept_ms = 0;
int64_t z_mono(void *) { return 0; }
int64_t z_real(void *) { return 1797336000LL * 1000000; }
// The loop under test has no end of its own, so the third sleep throws and the exception carries
// control back to the test. The time is added before the throw, so that sleep counts as well.
void counting_sleep(void *, int64_t us)
{
    loop_slept_ms += us / 1000;
    if (++loop_sleeps == 3) throw loop_end{};
}
int no_poll(void *, struct pollfd *, unsigned, int) { return 0; }

} // namespace

TEST_F(fault_handler, assertion_failure_logs_reports_the_event_and_loops_every1000_ticks)
{
    log_capture cap;
    qarndg_evt_reset();
    const clock_seam seam{z_mono, z_real, counting_sleep, no_poll, nullptr};
    clock_install(&seam);
    // Returns to the test by the exception alone, so osd_assertfail must let it pass through.
    EXPECT_THROW(osd_assertfail("qarnfl", 321), loop_end);
    clock_install(nullptr);
    qarndg_evt_reset();
    const std::string pid = std::to_string(osd_getpid());
    // Each round logs its line and then sleeps. The third sleep throws after the third line, hence
    // three lines and no fourth.
    EXPECT_EQ(cap.text(),
              "Assert (condition) failed at line 321 in file qarnfl\n" + pid + ":debug\n" + pid + ":debug\n" +
                  pid + ":debug\n");
    // 1000 ticks of 10 ms are 10,000 ms for each of the three rounds.
    EXPECT_EQ(loop_slept_ms, 3 * 10000);
    EXPECT_NE(root.read_file("eventlog/QARNM.log")
                  .find(" Error 4 [QARNM_004] Fatal QARNM internal error: qarnm assert failure"),
              std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Environment

TEST(environment, set_replace_and_remove_with_an_empty_value)
{
    qarndg_errclear(true);
    EXPECT_EQ(osd_setenv("DUO_T_VAR", "one"), 0);
    EXPECT_STREQ(std::getenv("DUO_T_VAR"), "one");
    // An equals sign in the value is kept; only one in the name is refused, as the next test
    // shows.
    EXPECT_EQ(osd_setenv("DUO_T_VAR", "two=2"), 0);
    EXPECT_STREQ(std::getenv("DUO_T_VAR"), "two=2");
    EXPECT_EQ(osd_setenv("DUO_T_VAR", ""), 0);
    // An empty value removes the variable altogether: getenv gives null and not an empty string.
    EXPECT_EQ(std::getenv("DUO_T_VAR"), nullptr);
}

TEST(environment, bad_arguments_are_recorded_and_refused)
{
    qarndg_errclear(true);
    EXPECT_EQ(osd_setenv(nullptr, "x"), -1);
    // The two mistakes are recorded in different places: a null name as a generic text, a name
    // with an equals sign as a failed putenv call with the name in its message.
    EXPECT_STREQ(qarndg_es.generic.text, "NULL parameter.");
    EXPECT_EQ(osd_setenv("A=B", "x"), -1); // would set A, not "A=B"
    EXPECT_STREQ(qarndg_es.call.name, "putenv");
    EXPECT_STREQ(qarndg_es.syscall.text, "Could not set environment variable 'A=B'.");
    EXPECT_EQ(std::getenv("A"), nullptr);
    qarndg_errclear(true);
}

TEST(environment, nocm_is_read_once_per_process)
{
    sqarnmp_reset();
    ::setenv("QARNMGR_NOCM", "", 1);
    EXPECT_EQ(osd_nocm(), 1); // set to anything, even empty
    ::unsetenv("QARNMGR_NOCM");
    // The variable is gone but the first answer stands, because it was kept. Only the reset below
    // makes the function look again.
    EXPECT_EQ(osd_nocm(), 1);
    sqarnmp_reset();
    EXPECT_EQ(osd_nocm(), 0);
}

namespace {
// A signal handler may write to an object of this type, and volatile makes the test read it again
// after the raise.
volatile sig_atomic_t raised_usr1;
void on_usr1(int) { raised_usr1 = 1; }
// The context pointer is the vector that was given when the hook was installed, so the hook needs
// no global.
void record_raise(int sig, void *ctx) { static_cast<std::vector<int> *>(ctx)->push_back(sig); }
} // namespace

TEST(signals, raise_goes_to_the_hook_while_one_is_installed_and_to_the_process_after)
{
    std::vector<int> seen;
    EXPECT_EQ(osd_raise_hook(record_raise, &seen), nullptr);
    EXPECT_EQ(osd_raise(OSD_SIGTERM), 0);
    // The signal is recorded and not delivered; without the hook SIGTERM would end the test
    // process.
    EXPECT_EQ(seen, std::vector<int>{OSD_SIGTERM});
    // Installing a hook returns the one before it, so this call both removes the recorder and
    // proves that it was in place.
    EXPECT_EQ(osd_raise_hook(nullptr, nullptr), record_raise);

    struct sigaction sa {}, old {};
    sa.sa_handler = on_usr1;
    // The former action is saved here and put back at the end, so that SIGUSR1 behaves as before
    // for later tests.
    sigaction(SIGUSR1, &sa, &old);
    raised_usr1 = 0;
    EXPECT_EQ(osd_raise(SIGUSR1), 0);
    EXPECT_EQ(raised_usr1, 1);
    sigaction(SIGUSR1, &old, nullptr);
}
