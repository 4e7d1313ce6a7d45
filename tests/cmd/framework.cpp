// The command framework: program names, the pre-scan, option groups and the order of the
// four callbacks; and the framework's two utilities.
#include <ostream>
#include <string>

#include "cmd/ctlmain.h"
#include "lib/general.h"
#include "lib/names.h"
#include "tests/cmd/cmdworld.h"
#include "tests/support/logcapture.h"

namespace {

// Callbacks that record what the framework hands them. An option word "fail" returns -7.
std::string trace;

// Adds the name and the mode it was handed to the trace. The 0 lets the run go on to the options.
int rec_select(const char *prog, int *mode)
{
    trace += "select(" + std::string(prog) + "," + std::to_string(*mode) + ") ";
    return 0;
}
// The first word of a group arrives in argv[1] without its dash, so "-fail" on the command line is
// compared as "fail".
int rec_option(int argc, char **argv, int *)
{
    trace += "option(";
    for (int i = 0; i < argc; i++) {
        if (i) trace += "|";
        trace += argv[i];
    }
    trace += ") ";
    return std::string(argv[1]) == "fail" ? -7 : 0;
}
// Returns 5, a value no other callback returns, so a run that ends with 5 shows that its result
// came from here.
int rec_execute(const char *, int *)
{
    trace += "execute ";
    return 5;
}
void rec_finish(const char *, int result, int *) { trace += "finish(" + std::to_string(result) + ")"; }
const ctl_callbacks rec_cb = {rec_select, rec_option, rec_execute, rec_finish};

struct run_out {
    int rc;
    std::string err;
};

// Takes the word list by value because the framework changes the words in place. The trace is
// emptied first, so a test may run several command lines and check each by itself.
run_out run(argv_buf args)
{
    trace.clear();
    ::testing::internal::CaptureStderr();
    int rc = ctl_run(args.argc(), args.argv(), &rec_cb);
    return {rc, ::testing::internal::GetCapturedStderr()};
}

using framework_test = cmd_world;

TEST_F(framework_test, program_name_loses_directory_and_extension)
{
    struct {
        const char *path;
        const char *name;
    } cases[] = {
        {"C:\\bin\\duoexpect.exe", "duoexpect"},
        {"/usr/bin/DUOEXPECT.EXE", "DUOEXPECT"},
        {"a.b.exe", "a.b"},
        {"duowatch", "duowatch"},
        {"dir/x.y\\z", "z"},
        {"", ""},
    };
    for (const auto &c : cases) {
        // A writable copy, since the function takes a non-const pointer. The cases show that both
        // kinds of slash count, that .EXE matches in capitals, that only the last extension goes
        // and that a dot in a directory name does not matter.
        std::string buf = c.path;
        EXPECT_STREQ(ctl_progname(buf.data()), c.name) << c.path;
    }
}

TEST_F(framework_test, callbacks_run_in_order_with_groups_formed_in_place)
{
    // Select runs once, before the first option. "--5" does not start a group: it becomes the
    // value -5 of -t. -q is dropped without an option call, and the group after it is handled as
    // usual.
    run_out o = run({"C:\\x\\duoexpect.exe", "-g", "grp", "-t", "--5", "7", "-q", "-s", "pair"});
    EXPECT_EQ(o.rc, 5);
    EXPECT_EQ(trace,
              "select(duoexpect,1) option(duoexpect|g|grp) option(duoexpect|t|-5|7) "
              "option(duoexpect|s|pair) execute finish(5)");
    EXPECT_EQ(o.err, "");
}

TEST_F(framework_test, a_trailing_skipped_group_still_runs_execute)
{
    // A dropped group at the end must not end the run early: the -g before it was handled, so
    // execute still follows.
    run({"duoexpect", "-g", "grp", "-zx"});
    EXPECT_EQ(trace, "select(duoexpect,1) option(duoexpect|g|grp) execute finish(5)");
}

TEST_F(framework_test, only_skipped_groups_call_nothing_but_finish)
{
    // With no group left to handle, neither select nor execute runs, and finish receives 0.
    run_out o = run({"duoexpect", "-q", "-zx", "a"});
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(trace, "finish(0)");
}

TEST_F(framework_test, a_failing_option_ends_the_run)
{
    // The -7 of the option callback ends the loop: -t is not handed over, execute is left out, and
    // both finish and the caller get -7.
    run_out o = run({"duoexpect", "-g", "grp", "-fail", "-t", "5"});
    EXPECT_EQ(o.rc, -7);
    EXPECT_EQ(trace,
              "select(duoexpect,1) option(duoexpect|g|grp) option(duoexpect|fail) "
              "finish(-7)");
}

TEST_F(framework_test, no_argument_requires_x)
{
    run_out o = run({"duoexpect"});
    // The run stops before select, yet finish is still called with the error, as in the other
    // refused runs here.
    EXPECT_EQ(o.rc, -2);
    EXPECT_EQ(o.err, "duoexpect: requires '-x xxx' as argument\n");
    EXPECT_EQ(trace, "finish(-2)");
}

TEST_F(framework_test, a_group_must_start_with_a_single_dash)
{
    run_out o = run({"duoexpect", "grp"});
    EXPECT_EQ(o.rc, -2);
    EXPECT_EQ(o.err, "duoexpect: requires '-grp' as argument\n");
    EXPECT_EQ(trace, "finish(-2)");

    // The message puts a dash before the word as it was typed, so "--t" appears as "---t". Refused
    // as the first word, it keeps the valid -g after it from being read.
    o = run({"duoexpect", "--t", "-g", "x"});
    EXPECT_EQ(o.err, "duoexpect: requires '---t' as argument\n");
    EXPECT_EQ(trace, "finish(-2)");
}

TEST_F(framework_test, messages_off_silence_the_framework)
{
    // Only the text goes away; the result stays -2.
    ctl_msgon = 0;
    run_out o = run({"duoexpect"});
    EXPECT_EQ(o.rc, -2);
    EXPECT_EQ(o.err, "");
}

// One command line and the state it leaves. The test sets instance 4 in the environment, so an
// inst of 4 means the words did not change it, and -1 means it was dropped.
struct prescan_case {
    const char *name;
    std::vector<const char *> args;
    int rc;
    int copymode; // ctl_copymode after the run
    int inst;     // inst_get() after the run
    const char *err;
};
void PrintTo(const prescan_case &c, std::ostream *os) { *os << c.name; }

class prescan_test : public cmd_world, public ::testing::WithParamInterface<prescan_case> {};

TEST_P(prescan_test, case)
{
    const prescan_case &c = GetParam();
    ::setenv("QARNMINST", "4", 1);
    std::vector<const char *> words = {"duoexpect"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    argv_buf args(words);
    trace.clear();
    ::testing::internal::CaptureStderr();
    int rc = ctl_run(args.argc(), args.argv(), &rec_cb);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(ctl_copymode, c.copymode);
    EXPECT_EQ(inst_get(), c.inst);
    EXPECT_EQ(err, c.err);
    // These two codes stand for a command line refused before any group is handled. Even the valid
    // "-g x" before a bare "split" is then not handed over.
    if (rc == -2 || rc == -3) {
        EXPECT_EQ(trace, "finish(" + std::to_string(rc) + ")") << "no callback but finish";
    }
}

// -IX sets the copy mode and -IQ clears it, with or without a further A, and a number right behind
// selects the instance: -IXA12 gives mode 1 and instance 12. A plain -I drops the instance, and a
// number in the next word does not count. Anything but digits gives -3 and leaves instance 4. A
// keyword is refused bare or after one other character, but not after a dash.
INSTANTIATE_TEST_SUITE_P(
    cases, prescan_test,
    ::testing::Values(
        prescan_case{"iq_with_instance", {"-IQ7"}, 5, 0, 7, ""},
        prescan_case{"ix_no_instance", {"-IX"}, 5, 1, 4, ""},
        prescan_case{"iqa_is_four_characters", {"-IQA2"}, 5, 0, 2, ""},
        prescan_case{"ixa_with_instance", {"-IXA12"}, 5, 1, 12, ""},
        prescan_case{"i_alone_drops_the_instance", {"-I"}, 5, 0, -1, ""},
        prescan_case{"i_separate_word_is_a_value", {"-I", "5"}, 5, 0, -1, ""},
        prescan_case{"i_with_number", {"-I9"}, 5, 0, 9, ""},
        prescan_case{"iq_with_letter", {"-IQx"}, -3, 0, 4, ""},
        prescan_case{"i_negative", {"-I-1"}, -3, 0, 4, ""},
        prescan_case{
            "bare_keyword", {"-g", "x", "split"}, -2, 0, 4, "duoexpect: requires '-split' as argument\n"},
        prescan_case{
            "keyword_after_first_char", {"xswapp"}, -2, 0, 4, "duoexpect: requires '-xswapp' as argument\n"},
        prescan_case{"dash_keyword_is_an_option", {"-nocopy"}, 5, 0, 4, ""}),
    [](const auto &i) { return std::string(i.param.name); });

TEST_F(framework_test, force_words_anywhere_set_the_forced_mode)
{
    run({"duoexpect", "-g", "x", "-FXALF"});
    EXPECT_EQ(ctl_forcemode, 1);
    run({"duoexpect", "-g", "xFLQ"});
    EXPECT_EQ(ctl_forcemode, 1) << "any first character";
    run({"duoexpect", "-FRQ"});
    EXPECT_EQ(ctl_forcemode, 0);
    // Without a force word the mode is 255, even right after runs that set it to 1 and 0, so each
    // run works it out anew.
    run({"duoexpect", "-g", "x"});
    EXPECT_EQ(ctl_forcemode, 255);
}

TEST_F(framework_test, copy_mode_and_device_object_char_come_from_the_environment)
{
    ::setenv("QARNC_XALF", "", 1);
    ::setenv("CHG_DVOBJ_CH", "1", 1);
    // -q is a dropped group and says nothing about either setting, so both values come from the
    // variables set above.
    run({"duoexpect", "-q"});
    EXPECT_EQ(ctl_copymode, 1);
    EXPECT_EQ(ctl_dvobjchar, '%');
}

TEST_F(framework_test, command_line_line_shows_the_program_path_and_the_mode)
{
    // The capture has to stand before the run, and the arguments are held in a named buffer
    // because run() is not used here.
    log_capture cap;
    argv_buf args({"C:\\bin\\duoexpect.exe", "-IX", "-g", "grp"});
    trace.clear();
    ctl_run(args.argc(), args.argv(), &rec_cb);
    // The first log line brings the command line out ahead of it, so "x" must follow directly. The
    // path and the dashes are shown as typed, although the callbacks get the words without them.
    qarndg_logput("x\n");
    EXPECT_NE(cap.text().find("COMMAND ERROR  : EUserId for NEXALF"), std::string::npos) << cap.text();
    EXPECT_NE(cap.text().find("CMDLINE : C:\\bin\\duoexpect.exe -IX -g grp\nx\n"), std::string::npos)
        << cap.text();
}

TEST_F(framework_test, qrytest_includes_and_excludes)
{
    const char *words[] = {"b", "zz"};
    // The last field picks the direction. With 1 a text passes if it contains one of the words, so
    // "a b c" passes through b; with 0 that same match rejects it. The tab in "a\tzz" separates
    // words as a blank does.
    qry_list inc = {words, 2, 1};
    qry_list exc = {words, 2, 0};
    EXPECT_EQ(qrytest(&inc, "a b c"), 1);
    EXPECT_EQ(qrytest(&inc, "a c"), 0);
    EXPECT_EQ(qrytest(&exc, "a\tzz"), 0);
    EXPECT_EQ(qrytest(&exc, "a"), 1);
}

// The unit counts only when a suffix is present: "123" with unit 2 stays 123, while "3K" gives 3 *
// 2 = 6. Each suffix after K multiplies by a further 1024.
struct cap_case {
    const char *name;
    const char *text;
    int64_t unit;
    int64_t value;
};
void PrintTo(const cap_case &c, std::ostream *os) { *os << c.name; }

class capacity_test : public ::testing::TestWithParam<cap_case> {};

TEST_P(capacity_test, case)
{
    int64_t v = 0;
    // The return value is 0 for malformed text too; the failure shows as -1 in the value.
    EXPECT_EQ(capacity_parse(GetParam().text, &v, GetParam().unit), 0);
    EXPECT_EQ(v, GetParam().value);
}

// The edge lies at 2 to the power of 63. 8589934592 * 1073741824 reaches it exactly and no longer
// fits, while one less in the first factor does. A leading zero does not mean octal, so "010" is
// 10, but "0x10K" is read as hexadecimal 16.
INSTANTIATE_TEST_SUITE_P(
    cases, capacity_test,
    ::testing::Values(cap_case{"plain", "123", 2, 123}, cap_case{"kilo", "3K", 2, 6},
                      cap_case{"mega_lower", "3m", 2, 3LL * 2 * 1024},
                      cap_case{"giga", "1G", 512, 512LL * 1048576},
                      cap_case{"tera", "2T", 1, 2LL * 1073741824}, cap_case{"hex", "0x10K", 1, 16},
                      cap_case{"leading_zero_is_decimal", "010", 1, 10}, cap_case{"letters", "12a", 1, -1},
                      cap_case{"suffix_only", "K", 1, -1}, cap_case{"empty", "", 1, -1},
                      cap_case{"sign", "-5", 1, -1}, cap_case{"overflow", "9000000000T", 1024, -1},
                      cap_case{"overflow_at_the_edge", "8589934592T", 1, -1},
                      cap_case{"largest_tera", "8589934591T", 1, 8589934591LL * 1073741824}),
    [](const auto &i) { return std::string(i.param.name); });

} // namespace
