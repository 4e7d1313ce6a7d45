// System-error records and the "SYSTEM ERROR" report.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "lib/qarndg.h"
#include "lib/version.h"
#include "osd/winerr.h"
#include "tests/support/fakeclock.h"
#include "tests/support/logcapture.h"

namespace {

// Fixes the time zone, clock and error record around each test, so that whole reports can be
// compared as text. The record and the banner flag are global, which is why they are cleared both
// before and after a test.
class err_report : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // The true argument also makes the banner due again, so the order in which tests run does
        // not matter.
        qarndg_errclear(true);
    }
    void TearDown() override { qarndg_errclear(true); }
    fake_clock clk; // 2026-12-15 12:00:00 UTC
    log_capture cap;
};

const char *const time_line = "ErrTime: Tue Dec 15 12:00:00 2026\n";

// Host, user and process id are asked for at run time, so the expected banner holds on any machine
// and in any test process.
std::string banner()
{
    return "*********** SYSTEM ERROR ***********\n"
           "P.P.   : Vexlor for WindowsNT\n"
           "Model  : Vexlor/WindowsNT\n"
           "Ver&Rev: 01-41-03/05\n"
           "Release: Production(GA)\n\n"
           "   Host: " +
        std::string(host_name()) +
        "\n"
        "EUserId: " +
        user_id_text() +
        "\n"
        "Process: " +
        std::to_string(proc_id()) + "\n\n";
}

} // namespace

TEST_F(err_report, nothing_recorded_writes_nothing_not_even_the_banner)
{
    qarndg_syserr();
    EXPECT_EQ(cap.text(), "");
    // The flag stays 0, so the banner is still due for the first report that has something to say.
    EXPECT_EQ(qarndg_errhdr, 0);
}

TEST_F(err_report, banner_only_before_the_first_report_until_its_flag_is_cleared)
{
    qarndg_seterr(QDG_ERR_GEN, "qarnfl", 10, "Memory failure.");
    qarndg_errreport();
    EXPECT_EQ(cap.text(),
              banner() + "[Generic Call Error]\nErrInfo: Memory failure.\n" + time_line +
                  "SrcFile: qarnfl\nSrcLine: 10\n\n");
    cap.clear();
    qarndg_seterr(QDG_ERR_GEN, "qarnfl", 11, "again");
    qarndg_errreport();
    EXPECT_EQ(cap.text().find("SYSTEM ERROR"), std::string::npos);
    cap.clear();
    qarndg_errclear(true);
    qarndg_seterr(QDG_ERR_GEN, "qarnfl", 12, "third");
    qarndg_syserr();
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // report begins with the banner.
    EXPECT_EQ(cap.text().rfind(banner(), 0), 0u);
}

TEST_F(err_report, windows_call_without_format_shows_last_error_and_internal_error)
{
    qarndg_errhdr = 1; // banner already written
    SetLastError(ERROR_ACCESS_DENIED);
    // The leading # marks a Windows call: it selects the last-error code and is left out of the
    // printed name. With no format given, the report falls back to "Internal Error" for ErrInfo.
    const int flags = qarndg_seterr(QDG_ERR_NOFMT, "sqarnmc", 42, "#CreateMailslot");
    EXPECT_EQ(flags, int(QDG_EF_SYS | QDG_EF_CALL));
    qarndg_syserr();
    EXPECT_EQ(cap.text(),
              std::string("[System Call Error]\nSysCall: CreateMailslot\nLastErr: 5 (") + winerr_text(5) +
                  ")\nErrInfo: Internal Error\n" + time_line + "SrcFile: sqarnmc\nSrcLine: 42\n\n");
}

TEST_F(err_report, a_failed_call_is_recorded_at_the_line_of_its_caller_and_kept_or_reported)
{
    qarndg_errhdr = 1;
    SetLastError(ERROR_ACCESS_DENIED);
    // Must stay directly above the call it measures, since __LINE__ + 1 names the very next line.
    // The same holds for reported_at below.
    const int kept_at = __LINE__ + 1;
    qarndg_callerr(QDG_KEEP, "sqarnwin", "#CreateFile", "setioctl");
    EXPECT_EQ(qarndg_es.syscall.line, kept_at);
    EXPECT_EQ(cap.text(), ""); // kept for a later report
    // Drops the kept CreateFile record, so the report that follows is about the socket call alone.
    qarndg_errclear();
    const int reported_at = __LINE__ + 1;
    qarndg_callerr(QDG_REPORT, "sqarnmc", "@socket", nullptr);
    EXPECT_EQ(qarndg_es.flags, 0u); // the report clears the record
    const std::string t = cap.text();
    EXPECT_NE(t.find("SysCall: socket\n"), std::string::npos) << t;
    EXPECT_NE(t.find("ErrInfo: Internal Error\n"), std::string::npos) << t;
    EXPECT_NE(t.find("SrcFile: sqarnmc\nSrcLine: " + std::to_string(reported_at) + "\n"), std::string::npos)
        << t;
}

struct call_case {
    const char *name;
    const char *call;
    const char *detail; // the second line of the call section
};

// WithParamInterface adds only GetParam, because err_report already derives from ::testing::Test;
// TestWithParam would bring in a second Test base.
class call_detail : public err_report, public ::testing::WithParamInterface<call_case> {};

TEST_P(call_detail, code_is_captured_when_recorded_and_shown_by_kind)
{
    qarndg_errhdr = 1;
    errno = ENOENT;
    // Windows and socket errors share one slot, as on the original host.
    if (GetParam().call[0] == '@')
        WSASetLastError(WSAECONNRESET);
    else
        SetLastError(ERROR_FILE_NOT_FOUND);
    // The first character of the call name picks the code to capture: # takes the Windows last
    // error, @ the socket error, and a plain name such as open takes errno.
    qarndg_seterr(QDG_ERR_CALL, "m", 1, GetParam().call, "text %d", 3);
    errno = 0; // later changes do not reach the record
    SetLastError(0);
    WSASetLastError(0);
    qarndg_syserr();
    const std::string t = cap.text();
    EXPECT_NE(t.find(GetParam().detail), std::string::npos) << t;
    EXPECT_NE(t.find("ErrInfo: text 3\n"), std::string::npos);
}

// Each detail is searched for as a part of the report. The Windows one stops at the bracket
// because the system's message text follows it. The socket code appears twice, in decimal and hex:
// 10054 is 0x2746.
INSTANTIATE_TEST_SUITE_P(
    kinds, call_detail,
    ::testing::Values(call_case{"runtime", "open", "SysCall: open\nErrorno: 2 (No such file or directory)\n"},
                      call_case{"windows", "#ReadFile", "SysCall: ReadFile\nLastErr: 2 ("},
                      call_case{"socket", "@sendto",
                                "SysCall: sendto\nWSAerr : 10054(0x00002746) (See winsock2.h)\n"}),
    [](const auto &pi) { return std::string(pi.param.name); });

TEST_F(err_report, generic_section_comes_before_the_system_call_section)
{
    qarndg_errhdr = 1;
    // The system part is recorded first on purpose, so the order checked below cannot come from
    // the order of recording.
    qarndg_seterr(QDG_ERR_SYS, "a", 1, "sys %s", "part");
    qarndg_seterr(QDG_ERR_GEN, "b", 2, "gen");
    qarndg_syserr();
    const std::string t = cap.text();
    const size_t g = t.find("[Generic Call Error]\nErrInfo: gen\n");
    const size_t s = t.find("[System Call Error]\nErrInfo: sys part\n");
    ASSERT_NE(g, std::string::npos);
    ASSERT_NE(s, std::string::npos);
    EXPECT_LT(g, s);
    // A report does not clear; report and clear does.
    EXPECT_EQ(qarndg_es.flags, QDG_EF_GEN | QDG_EF_SYS);
    qarndg_errreport();
    EXPECT_EQ(qarndg_es.flags, 0u);
}

TEST_F(err_report, long_texts_are_cut_to_their_fields)
{
    // Must stay longer than every field checked below. The expected lengths come from sizeof, less
    // one for the terminating null, so they follow a change of field size.
    const std::string big(1000, 'x');
    qarndg_seterr(QDG_ERR_CALL, big.c_str(), 1, big.c_str(), "%s", big.c_str());
    EXPECT_EQ(std::string(qarndg_es.syscall.text).size(), sizeof(errrec::text) - 1);
    EXPECT_EQ(std::string(qarndg_es.syscall.src).size(), sizeof(errrec::src) - 1);
    EXPECT_EQ(std::string(qarndg_es.call.name).size(), sizeof(callrec::name) - 1);
}

TEST_F(err_report, ctime_is_the_run_time_date_text_with_a_newline)
{
    EXPECT_STREQ(qarndg_ctime(), "Tue Dec 15 12:00:00 2026\n");
    // Twenty days and one hour after 15 December 12:00 is 4 January 13:00, which crosses the year
    // and gives a one-digit day, padded with a space.
    clk.advance_us((86400LL * 20 + 3600) * 1000000);
    EXPECT_STREQ(qarndg_ctime(), "Mon Jan  4 13:00:00 2027\n");
}
