// The -x sub-commands: the dispatcher, the environment tools and sleep, reached as a user
// reaches them, through the option groups of a command.
#include <cstdlib>
#include <ostream>
#include <string>

#include "cmd/ctlmain.h"
#include "cmd/duoctl.h"
#include "lib/names.h"
#include "tests/cmd/cmdworld.h"
#include "tests/support/fakeclock.h"

// The strings that osd_setenv hands to the environment belong to it; the fixture's clean-up
// unsets the variables again, which orphans those strings. That is the test's doing.
extern "C" const char *__lsan_default_suppressions() { return "leak:osd_setenv\n"; }

namespace {

// Filled by the recording callbacks below and compared as one string, so a test checks both which
// callbacks ran and in what order. A normal run leaves "execute finish(0)".
std::string trace;
int rec_execute(const char *, int *)
{
    trace += "execute ";
    return 0;
}
void rec_finish(const char *, int result, int *) { trace += "finish(" + std::to_string(result) + ")"; }
// Selection and option parsing use the program's own handlers, so the -x words take the real path;
// just the last two stages are replaced by recorders.
const ctl_callbacks x_cb = {evt_selcmd, evt_option, rec_execute, rec_finish};

struct run_out {
    int rc;
    std::string out, err;
};

class xcmd_test : public cmd_world {
  protected:
    // Runs one full command line through ctl_run and returns its result code with both output
    // streams. The environment and globals such as ctl_copymode are not reset here, so consecutive
    // calls in one test see what earlier ones left behind.
    run_out run(const std::vector<const char *> &words)
    {
        // Without this, a second run in the same test would append to the first run's record.
        trace.clear();
        argv_buf args(words);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int rc = ctl_run(args.argc(), args.argv(), &x_cb);
        // Both captures must be collected before the next run, because gtest aborts if a stream is
        // captured twice at once.
        std::string err = ::testing::internal::GetCapturedStderr();
        return {rc, ::testing::internal::GetCapturedStdout(), err};
    }
    ~xcmd_test() override { ::unsetenv("DUO_XTEST"); }
    fake_clock clock;
};

TEST_F(xcmd_test, help_and_bare_x)
{
    run_out o = run({"duoexpect", "-xh"});
    EXPECT_EQ(o.rc, 0);
    // Searching backwards from position 0 can match at the very start alone, so this is a "starts
    // with" check.
    EXPECT_EQ(o.out.rfind("Usage  :duoexpect -x [command] arg ...\n"
                          " -x setenv  vaname value    Specify the variable Environment\n",
                          0),
              0u);
    EXPECT_NE(o.out.find(" -x mount  A: Volume#             Specify the Logical drive and "
                         "'\\Vol# or \\Dms# or \\Dmt# or \\Dmr# or Volume{}' as LDM Volume# for "
                         "Windows2000/2003/2008/2012\n"),
              std::string::npos);
    EXPECT_EQ(trace, "execute finish(0)") << "only -x: execute returns at once";

    o = run({"duoexpect", "-x"});
    EXPECT_EQ(o.rc, -2);
    EXPECT_FALSE(o.out.empty());
    // An error skips execute, yet finish still runs and receives the code.
    EXPECT_EQ(trace, "finish(-2)");
}

TEST_F(xcmd_test, unknown_sub_command_ends_the_command_line)
{
    run_out o = run({"duoexpect", "-x", "mounts", "-k"});
    EXPECT_EQ(o.rc, -26);
    EXPECT_EQ(o.err, "-x mounts is unknown command.\n");
    EXPECT_EQ(trace, "finish(-26)") << "the -k group is never read";
}

TEST_F(xcmd_test, setenv_changes_instance_and_copy_mode_for_the_rest_of_the_run)
{
    run_out o = run({"duoexpect", "-IQ5", "-x", "setenv", "QARNMINST", "3"});
    EXPECT_EQ(o.rc, 0);
    EXPECT_STREQ(std::getenv("QARNMINST"), "3");
    EXPECT_EQ(inst_get(), 3) << "overrides the -IQ5 word";

    run({"duoexpect", "-x", "setenv", "QARNC_XALF", "1"});
    EXPECT_EQ(ctl_copymode, 1);
    EXPECT_EQ(evt_cmd[0].copymode, 0) << "select has already set the record";

    run({"duoexpect", "-x", "usetenv", "QARNC_XALF"});
    EXPECT_EQ(std::getenv("QARNC_XALF"), nullptr);
    EXPECT_EQ(ctl_copymode, 0);

    // The variable was still 3 from the first run; removing it gives -1, not the 5 of the earlier
    // -IQ word.
    run({"duoexpect", "-x", "usetenv", "QARNMINST"});
    EXPECT_EQ(inst_get(), -1);
}

TEST_F(xcmd_test, setenv_argument_errors)
{
    run_out o = run({"duoexpect", "-x", "setenv", "A"});
    EXPECT_EQ(o.rc, -2);
    EXPECT_EQ(o.err, "setenv: requires 'vaname' 'value' as argument.\n");
    o = run({"duoexpect", "-x", "usetenv"});
    EXPECT_EQ(o.rc, -2);
    EXPECT_EQ(o.err, "usetenv: requires 'vaname' as argument.\n");
}

TEST_F(xcmd_test, setenv_refused_by_the_environment_gives_minus_7)
{
    // The argument count is right, so this passes the -2 check; setenv itself rejects a name
    // containing '='.
    run_out o = run({"duoexpect", "-x", "setenv", "A=B", "1"});
    EXPECT_EQ(o.rc, -7);
}

TEST_F(xcmd_test, env_lists_the_environment)
{
    ::setenv("DUO_XTEST", "v w", 1);
    run_out o = run({"duoexpect", "-x", "env"});
    EXPECT_EQ(o.rc, 0);
    // A search, not an equality check, since the process environment holds other variables too.
    EXPECT_NE(o.out.find("DUO_XTEST=v w\n"), std::string::npos);
}

struct sleep_case {
    const char *name;
    const char *arg; // null: none
    int rc;
    int64_t slept_ms;
};
// gtest finds this by argument-dependent lookup, so it must stay in the namespace of sleep_case;
// failures then show the case name instead of raw bytes.
void PrintTo(const sleep_case &c, std::ostream *os) { *os << c.name; }

class sleep_test : public xcmd_test, public ::testing::WithParamInterface<sleep_case> {};

TEST_P(sleep_test, case)
{
    const sleep_case &c = GetParam();
    std::vector<const char *> w = {"duoexpect", "-x", "sleep"};
    if (c.arg) w.push_back(c.arg);
    run_out o = run(w);
    EXPECT_EQ(o.rc, c.rc);
    // Rejected arguments expect 0 here, so they must fail before any sleeping starts.
    EXPECT_EQ(clock.slept_us() / 1000, c.slept_ms);
    // A bad value is reported by its code alone, while a missing one also prints a usage message.
    if (c.rc == -12) {
        EXPECT_EQ(o.err, "");
    }
    if (c.rc == -2) {
        EXPECT_EQ(o.err, "sleep: requires 'time(sec)' as argument.\n");
    }
}

// A tick is 10 ms, as the zero case shows, so 3 seconds is 300 ticks or 3000 ms. 30000000 seconds
// would be 3000000000 ticks, above the signed 32-bit limit of 2147483647. The names become test
// name suffixes and must be unique, using letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(cases, sleep_test,
                         ::testing::Values(sleep_case{"zero_sleeps_one_tick", "0", 0, 10},
                                           sleep_case{"seconds", "3", 0, 3000},
                                           sleep_case{"not_a_number", "x", -12, 0},
                                           sleep_case{"negative", "--2", -12, 0},
                                           sleep_case{"beyond_32_bit_ticks", "30000000", -12, 0},
                                           sleep_case{"no_argument", nullptr, -2, 0}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(xcmd_test, x_is_refused_for_the_commands_that_in_system_copy_refuses)
{
    ::setenv("QARNC_XALF", "1", 1);
    run_out o = run({"duodrain", "-x", "env"});
    EXPECT_EQ(o.rc, -26);
    EXPECT_EQ(o.err, "duodrain command cannot be used for NEXALF.\n");
    // Empty output shows that the refusal came before env could list anything.
    EXPECT_EQ(o.out, "");
}

} // namespace
