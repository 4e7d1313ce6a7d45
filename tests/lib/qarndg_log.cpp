// Log lines and writers: destination rules, the command-log header and its flags, the
// masked command line, the line prefix and its bounds.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarndg_trc.h"
#include "lib/qarnfl.h"
#include "lib/version.h"
#include "osd/sqarnfl.h"
#include "tests/support/fakeclock.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"

namespace {

// Returns a copy of the line that qarndg_cmdline leaves in the shared log state, so the next
// command line built does not change it.
std::string built_cmdline(std::vector<const char *> args)
{
    qarndg_cmdline("QARN", static_cast<int>(args.size()), args.data());
    return qarndg_ls.cmdline;
}

// A second writer, so two destinations can be told apart.
std::string second_text;
int32_t second_writer(const char *t)
{
    second_text += t;
    // A result of 1 tells the log that the text was taken; with 0 the header would count as not
    // delivered.
    return 1;
}

} // namespace

TEST(log_writers, before_the_header_is_built_texts_go_alone_and_no_flag_is_set)
{
    log_capture cap;
    qarndg_lognf("one\n");
    EXPECT_EQ(cap.text(), "one\n");
    // The flag must stay clear, or a header built later would never reach this destination.
    EXPECT_EQ(qarndg_ls.hdrflag[QDG_LOGOUT], 0);
}

TEST(log_writers, header_precedes_only_the_first_text_of_a_destination)
{
    log_capture cap;
    const char *argv[] = {"duoexpect", "-g", "grp"};
    qarndg_cmdline("QARN", 3, argv);
    qarndg_lognf("first\n");
    qarndg_lognf("second\n");
    const std::string hdr = qarndg_hdr();
    ASSERT_EQ(hdr.rfind("COMMAND ERROR  : EUserId for QARN : ", 0), 0u) << hdr;
    EXPECT_EQ(hdr.back(), '\n');
    // Header, command line and first text come out in this order, and the second text follows with
    // nothing in front of it.
    EXPECT_EQ(cap.text(), hdr + "CMDLINE : duoexpect -g grp\nfirst\nsecond\n");
}

TEST(log_writers, a_writer_that_refuses_the_combined_text_gets_the_header_again)
{
    log_capture cap;
    const char *argv[] = {"duowatch"};
    qarndg_cmdline("QARN", 1, argv);
    // A writer that returns 0 has refused the text. The header flag is set only after an accepted
    // write, so the header goes out again with the next text, and the refused one is not repeated.
    cap.set_result(0);
    qarndg_lognf("lost\n");
    EXPECT_EQ(qarndg_ls.hdrflag[QDG_LOGOUT], 0);
    cap.set_result(1);
    qarndg_lognf("kept\n");
    EXPECT_EQ(cap.text(), std::string(qarndg_hdr()) + "CMDLINE : duowatch\nkept\n");
}

TEST(log_writers, each_destination_carries_its_own_header)
{
    // Header flags are kept per destination. The override writer therefore gets the header on its
    // first text, although the fallback writer has already had it. Once set, the override takes
    // the texts alone, and the fallback receives nothing more.
    log_capture cap(true); // fallback writer
    const char *argv[] = {"sitegrab", "-g", "g1"};
    qarndg_cmdline("QARN", 3, argv);
    qarndg_lognf("before start\n");
    second_text.clear();
    qarndg_setlogout(second_writer, nullptr); // the override writer once the package starts
    qarndg_lognf("after start\n");
    const std::string head = std::string(qarndg_hdr()) + "CMDLINE : sitegrab -g g1\n";
    EXPECT_EQ(cap.text(), head + "before start\n");
    EXPECT_EQ(second_text, head + "after start\n");

    // A new command line clears every flag: the header goes out again.
    qarndg_cmdline("QARN", 3, argv);
    second_text.clear();
    qarndg_lognf("again\n");
    EXPECT_EQ(second_text, head + "again\n");
}

TEST(log_writers, normal_header_keeps_the_user_and_time_of_the_earlier_line)
{
    log_capture cap;
    const char *argv[] = {"duoprobe"};
    qarndg_cmdline("NEXALF", 1, argv);
    const std::string err = qarndg_hdr();
    // A null name with count 0 changes only the title of the header. Both titles are 17 characters
    // long, "COMMAND ERROR" having an extra blank, so everything from position 17 on can be
    // compared directly.
    qarndg_cmdline(nullptr, 0, nullptr);
    const std::string ok = qarndg_hdr();
    EXPECT_EQ(ok.substr(0, 17), "COMMAND NORMAL : ");
    EXPECT_EQ(ok.substr(17), err.substr(17));
    EXPECT_STREQ(qarndg_ls.cmdline, "CMDLINE : duoprobe\n"); // count 0 keeps it

    // After a reset there is no earlier line to take the user and time from, so only the title is
    // left.
    qarndg_log_reset();
    qarndg_cmdline(nullptr, 0, nullptr);
    EXPECT_STREQ(qarndg_hdr(), "COMMAND NORMAL : ");
}

TEST(log_writers, exit_line_first_gives_normal_header_earlier_text_gives_error_header)
{
    const char *argv[] = {"duoexpect", "-g", "g"};
    {
        log_capture cap;
        qarndg_cmdline("QARN", 3, argv);
        // Nothing has been written yet, so the header still to be sent changes from error to
        // normal before the exit line carries it out.
        qarndg_cmdline(nullptr, 0, nullptr);
        qarndg_lognf("[duoexpect][exit(0)]\n");
        EXPECT_EQ(cap.text().rfind("COMMAND NORMAL : EUserId for QARN", 0), 0u);
    }
    {
        log_capture cap;
        qarndg_cmdline("QARN", 3, argv);
        qarndg_lognf("something\n");
        // The error header has already gone out with the first text. This call changes the stored
        // header but, unlike a new command line, does not clear the flags, so no second header is
        // written.
        qarndg_cmdline(nullptr, 0, nullptr);
        qarndg_lognf("[duoexpect][exit(0)]\n");
        EXPECT_EQ(cap.text().rfind("COMMAND ERROR  : ", 0), 0u);
        EXPECT_EQ(cap.text().find("COMMAND NORMAL"), std::string::npos);
    }
}

// One argument list, program name first, and the whole line expected from it.
struct mask_case {
    const char *name;
    std::vector<const char *> args;
    const char *line;
};

class cmdline_mask : public ::testing::TestWithParam<mask_case> {};

TEST_P(cmdline_mask, shows_arguments_with_secrets_masked)
{
    log_capture cap;
    EXPECT_EQ(built_cmdline(GetParam().args), GetParam().line);
}

// After -login the second argument is masked, after -pkycd the first. The mask is five stars
// whatever the length, as for "secret" and "KEY1". An argument in the masked place that starts
// with a dash is taken as the next option and shown, and a list that ends before the masked place
// is left as it is.
INSTANTIATE_TEST_SUITE_P(
    cases, cmdline_mask,
    ::testing::Values(
        mask_case{"login_password",
                  {"p", "-login", "user", "secret", "-g", "g"},
                  "CMDLINE : p -login user ***** -g g\n"},
        mask_case{"pkycd_key", {"p", "-pkycd", "KEY1", "x"}, "CMDLINE : p -pkycd ***** x\n"},
        mask_case{"masked_place_is_option", {"p", "-pkycd", "-g", "grp"}, "CMDLINE : p -pkycd -g grp\n"},
        mask_case{"login_at_end", {"p", "-login", "user"}, "CMDLINE : p -login user\n"},
        mask_case{"program_only", {"C:\\x\\duoprobe.exe"}, "CMDLINE : C:\\x\\duoprobe.exe\n"}),
    [](const auto &pi) { return std::string(pi.param.name); });

TEST(cmdline_mask, an_argument_that_reaches800_characters_is_dropped_with_all_after_it)
{
    log_capture cap;
    const std::string a(700, 'a'); // L = 10 + 2 + 701 = 713
    const std::string b(86, 'b');  // 713 + 87 = 800: dropped
    // The short "c" would still fit, so its absence shows that the line stops at the first
    // argument that is too long instead of skipping it.
    const char *args[] = {"p", a.c_str(), b.c_str(), "c"};
    qarndg_cmdline("QARN", 4, args);
    EXPECT_EQ(std::string(qarndg_ls.cmdline), "CMDLINE : p " + a + "\n");
    const std::string b2(85, 'b'); // 713 + 86 = 799: kept
    const char *args2[] = {"p", a.c_str(), b2.c_str()};
    qarndg_cmdline("QARN", 3, args2);
    EXPECT_EQ(std::string(qarndg_ls.cmdline), "CMDLINE : p " + a + " " + b2 + "\n");
    // When even the first argument is too long, the line keeps its label without the trailing
    // blank but still ends in a newline.
    const std::string huge(900, 'x');
    const char *none[] = {huge.c_str()};
    qarndg_cmdline("QARN", 1, none);
    EXPECT_STREQ(qarndg_ls.cmdline, "CMDLINE :\n");
}

TEST(cmdline_mask, long_mode_name_is_cut_to_the_header_capacity_and_ends_its_line)
{
    log_capture cap;
    // Must be long enough to overflow the header buffer. The cut text keeps its newline as last
    // character, so that the command line still starts on a line of its own.
    const std::string mode(300, 'M');
    const char *argv[] = {"p"};
    qarndg_cmdline(mode.c_str(), 1, argv);
    const std::string hdr = qarndg_hdr();
    EXPECT_EQ(hdr.size(), QDG_HDRSZ - 1);
    EXPECT_EQ(hdr.back(), '\n');
}

TEST(log_lines, prefix_has_time_microseconds_and_process_id)
{
    fake_clock clk(1797336000LL * 1000000 + 250000);
    log_capture cap;
    qarndg_logf("hello %d\n", 7);
    // The time of day is matched only as a pattern, because this test does not set a time zone.
    // The second group is the process id, padded with zeros to eight digits.
    const std::regex re("^\\d\\d:\\d\\d:\\d\\d-([0-9a-f]{5})-(\\d{8})- hello 7\n$");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(cap.text(), m, re)) << cap.text();
    EXPECT_EQ(m[1].str(), "3d090"); // 250000 microseconds
    EXPECT_EQ(std::stoi(m[2].str()), proc_id());
}

// The prefix at the ends of its fields' ranges, and cut by a short buffer.
struct prefix_case {
    const char *name;
    int64_t us;       // wall clock
    size_t size;      // of the buffer
    const char *want; // the prefix before the process id
};

class prefix_fields : public ::testing::TestWithParam<prefix_case> {};

TEST_P(prefix_fields, come_out_as_their_format_gives_them)
{
    const prefix_case &c = GetParam();
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    fake_clock clk(c.us);
    char buf[64];
    const int n = qarndg_prefix(buf, c.size);
    char pid[16];
    std::snprintf(pid, sizeof pid, "%08d- ", proc_id());
    // The expected text is cut in the same way as the buffer, with one byte kept for the
    // terminating null. The result must be the length actually stored, not the length the whole
    // prefix would have had, as snprintf would return.
    const std::string want = (std::string(c.want) + pid).substr(0, c.size - 1);
    EXPECT_EQ(std::string(buf), want);
    EXPECT_EQ(n, static_cast<int>(want.size()));
}

// The five hex digits count microseconds, but in whole milliseconds: 999999 comes out as 999000,
// which is f3e58. With an eight-digit process id the prefix has 9 + 6 + 10 = 25 characters, so a
// buffer of 25 loses the last blank, and one of 10 keeps just "12:00:00-".
INSTANTIATE_TEST_SUITE_P(
    log_lines, prefix_fields,
    ::testing::Values(prefix_case{.name = "midnight", .us = 1797292800LL * 1000000, .size = 64, .want = "00:00:00-00000-"},
                      prefix_case{.name = "last_millisecond_of_the_day",
                                  .us = 1797379199LL * 1000000 + 999999,
                                  .size = 64,
                                  .want = "23:59:59-f3e58-"},
                      prefix_case{.name = "one_short_of_the_whole", .us = 1797292800LL * 1000000, .size = 25,
                                  .want = "00:00:00-00000-"},
                      prefix_case{.name = "cut_after_the_time", .us = 1797336000LL * 1000000, .size = 10,
                                  .want = "12:00:00-00000-"}),
    [](const auto &i) { return std::string(i.param.name); });

TEST(log_lines, overlong_text_is_cut_to_the_line_buffer)
{
    log_capture cap;
    const std::string big(5000, 'z');
    qarndg_logf("%s", big.c_str());
    // The prefix counts towards the limit too, so a prefixed line and a plain one are cut to the
    // same total length.
    EXPECT_EQ(cap.text().size(), QDG_LINESZ - 1);
    cap.clear();
    qarndg_lognf("%s", big.c_str());
    EXPECT_EQ(cap.text().size(), QDG_LINESZ - 1);
}

TEST(log_lines, without_writers_or_log_file_text_goes_to_standard_error)
{
    qarndg_log_reset();
    testing::internal::CaptureStderr();
    const int n = qarndg_lognf("to stderr\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");
    // The result is the number of characters written, newline included.
    EXPECT_EQ(n, 10);
}

// Gives each test a drive C under the temporary root, where C:\log.txt is found as
// drives/c/log.txt, and starts from a reset file layer and log state. TearDown also covers tests
// that leave a log file record open.
class log_file : public temp_root_test {
  protected:
    void SetUp() override
    {
        root.make_drive('C');
        sqarnfl_reset();
        qarndg_log_reset();
    }
    void TearDown() override
    {
        qarndg_exit(); // closes or drops the log file record
        qarndg_log_reset();
    }
};

TEST_F(log_file, an_open_log_file_takes_the_header_in_two_writes_then_the_text)
{
    ASSERT_EQ(qarnfl_open("C:\\log.txt", OSD_O_WRONLY | OSD_O_CREAT | OSD_O_TRUNC, 0644, 0,
                          &qarndg_dbg.logfile, 0, nullptr),
              0);
    const char *argv[] = {"mgr"};
    // Built before the first text, so the header and command line are still due when line1 is
    // written, and they land at the top of the file.
    qarndg_cmdline("QARN", 1, argv);
    qarndg_lognf("line1\n");
    qarndg_lognf("line2\n");
    qarnfl_close(qarndg_dbg.logfile);
    // The pointer must be cleared after the close, or qarndg_exit in TearDown would find a record
    // that is already closed.
    qarndg_dbg.logfile = nullptr;
    EXPECT_EQ(root.read_file("drives/c/log.txt"),
              std::string(qarndg_hdr()) + "CMDLINE : mgr\nline1\nline2\n");
}

TEST_F(log_file, the_log_flush_writes_what_the_buffer_holds)
{
    EXPECT_LT(qarndg_logflush(), 0); // no log file yet
    // Drops any error left by the failed flush, so that it does not carry over into the steps
    // below.
    qarndg_errclear();
    ASSERT_EQ(qarnfl_open("C:\\log.txt", OSD_O_WRONLY | OSD_O_CREAT | OSD_O_TRUNC, 0644, QFL_BUFFERED,
                          &qarndg_dbg.logfile, 0, nullptr),
              0);
    // The write reports all five bytes as taken although the file is still empty: with
    // QFL_BUFFERED they wait in memory until the flush.
    ASSERT_EQ(qarnfl_write(qarndg_dbg.logfile, "held\n", 5), 5);
    EXPECT_EQ(root.read_file("drives/c/log.txt"), "");
    EXPECT_GE(qarndg_logflush(), 0);
    EXPECT_EQ(root.read_file("drives/c/log.txt"), "held\n");
    EXPECT_EQ(qarndg_logflush(), 0); // nothing left
    qarnfl_close(qarndg_dbg.logfile);
    qarndg_dbg.logfile = nullptr;
}

TEST_F(log_file, a_record_without_a_file_is_passed_over_for_the_fallback_writer)
{
    // Leaves a log file record that is present but has no file behind it, so a check of the
    // pointer alone would not be enough to choose the destination.
    ASSERT_EQ(qarnfl_open(nullptr, OSD_O_WRONLY, 0644, QFL_NOFILE, &qarndg_dbg.logfile, 0, nullptr), 0);
    second_text.clear();
    qarndg_setdefout(second_writer, nullptr);
    qarndg_lognf("to fallback\n");
    EXPECT_EQ(second_text, "to fallback\n");
}

TEST(busy_counter, leave_performs_a_deferred_flush_once_and_counts_down)
{
    qarndg_log_reset();
    qarndg_enter();
    EXPECT_EQ(qarndg_busy(), 1);
    // Stands for a flush that was asked for while the log was busy; the leave that ends the busy
    // state has to carry it out and clear the request.
    qarndg_ls.deferflush = 1;
    qarndg_leave();
    EXPECT_EQ(qarndg_ls.deferflush, 0);
    EXPECT_EQ(qarndg_busy(), 0);
    qarndg_leave(); // never below zero
    // Reads the field itself, because qarndg_busy looks at its low byte only.
    EXPECT_EQ(qarndg_ls.busy, 0);
    qarndg_ls.busy = 0x100; // only the low byte counts
    EXPECT_EQ(qarndg_busy(), 0);
    // Clears the 0x100 left in the shared state, which later tests would otherwise inherit.
    qarndg_log_reset();
}

namespace {

// The line formatter writes what vsnprintf writes, whether its own plain path takes the
// format or hands it on, and cuts to the buffer alike.
std::string formatted(bool own, size_t size, const char *fmt, ...)
{
    // One byte more than the formatter is told about, all filled with '#'. The whole buffer is
    // returned, so a write past size, or a difference after the terminating null, shows up in the
    // comparison.
    std::string buf(size + 1, '#');
    va_list ap;
    va_start(ap, fmt);
    if (own)
        qarndg_vformat(buf.data(), size, fmt, ap);
    else
        std::vsnprintf(buf.data(), size, fmt, ap);
    va_end(ap);
    return buf;
}

} // namespace

TEST(line_format, writes_what_vsnprintf_writes)
{
    const char *none = nullptr;
    // Formats the same cases with either formatter, so the two lists match index by index.
    const auto all = [&](bool own, size_t size) {
        return std::vector<std::string>{
            formatted(own, size, "[QARNWRRD] GETSV:%d vldevno:%d vportno:%d vunitid:%d\n", -1, INT_MIN, 0,
                      INT_MAX),
            formatted(own, size, "%ld %lu %lx %lX %u %x %X %i", LONG_MIN, ULONG_MAX, 0xabcdefUL, 0xabcdefUL,
                      UINT_MAX, 0xbeefu, 0xbeefu, -7),
            formatted(own, size, "%s|%s|%c%c 100%% done", "CL1-A", none, 'x', 'y'),
            // Forms the plain path leaves to the C library.
            formatted(own, size, "%2.2d:%05x-%-4s|%lld|%p|%ls", 7, 0x1f, "ab", -5LL, nullptr, L"w"),
            formatted(own, size, "no conversion at all"),
        };
    };
    // Size 1 has room for the terminating null only, 5 and 17 cut inside the text or a number, and
    // 256 holds every case whole.
    for (size_t size : {size_t{1}, size_t{5}, size_t{17}, size_t{256}}) {
        SCOPED_TRACE(size);
        const std::vector<std::string> own = all(true, size), libc = all(false, size);
        for (size_t i = 0; i < own.size(); i++) EXPECT_EQ(own[i], libc[i]) << "case " << i;
    }
}
