// The duoctl program run as a user runs it, under each of its names in a fresh emulation
// root: usage, option errors, the command log and the exit status.
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "lib/version.h"
#include "tests/support/e2e.h"
#include "tests/support/temproot.h"

namespace {

using result = e2e_result;

// Runs the command program as a child process and compares its standard output, standard error,
// exit status and command log with the expected texts. Each test gets its own fixture and so its
// own emulation root, which means a log found there was written by that test's runs or put there
// by the test itself. The path goes through run(), which builds a clean environment and starts the
// program, and then through log_text() or has_log(), which look at the log named after this host.
// Failures that differ only in their texts are rows of one parameterised test, and a root without
// a drive is tested apart from the fixture.
class e2e_cmd : public ::testing::Test {
  protected:
    // The log is kept under drives/c/QARNM and the host name is part of its file name, so both the
    // drive and host_ must be there before a test runs a command or asks for the log.
    e2e_cmd()
    {
        root.make_drive('c');
        host_ = host_name();
    }

    std::string prog(const char *name) const { return e2e_prog(name); }

    // Runs path with the arguments; env holds "K=V" texts added to a clean environment.
    result run(const std::string &path, std::vector<std::string> args,
               std::vector<std::string> env = {}) const
    {
        std::vector<std::string> e = e2e_environ(e2e_command_vars);
        e.insert(e.end(), env.begin(), env.end());
        // The path becomes the first element of the argument list, and the name it ends in decides
        // which command the program acts as. args is taken by value because it is changed here.
        args.insert(args.begin(), path);
        return e2e_run(root, args, e);
    }

    std::string log_rel() const { return e2e_log_rel(host_); }
    std::string log_text() const { return e2e_slurp(root.path(log_rel())); }
    bool has_log() const
    {
        // This asks only whether the file exists, so an empty log would count as one too.
        struct stat st;
        return ::stat(root.path(log_rel()).c_str(), &st) == 0;
    }
    std::string referral() const { return e2e_referral(host_); }

    temp_root root;
    std::string host_;
};

TEST_F(e2e_cmd, every_command_prints_its_usage)
{
    const char *names[] = {"duoexpect", "duowatch", "duoprobe", "duofresh",
                           "duodrain",  "sitegrab", "siteyield"};
    for (const char *n : names) {
        result r = run(prog(n), {"-h"});
        EXPECT_EQ(r.status, 0) << n;
        EXPECT_EQ(r.err, "") << n;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test: the option list that follows is left unchecked here. The version lines are
        // part of the text and must change together with the program's.
        EXPECT_EQ(r.out.rfind("Model  : Vexlor/WindowsNT\nVer&Rev: 01-41-03/05\nUsage  : " + std::string(n) +
                                  " [options] for QARN\n",
                              0),
                  0u)
            << n << ":\n"
            << r.out;
    }
    // The seven runs share one root, so a single check after the loop covers them all.
    EXPECT_FALSE(has_log()) << "a success writes nothing without QARNC_LOGSZ";
}

TEST_F(e2e_cmd, drain_usage_is_exact)
{
    // The whole text is compared, so a changed space or a reordered option in the usage fails this
    // test.
    result r = run(prog("duodrain"), {"-h"});
    EXPECT_EQ(r.out,
              "Model  : Vexlor/WindowsNT\n"
              "Ver&Rev: 01-41-03/05\n"
              "Usage  : duodrain [options] for QARN\n"
              " -h     Help/Usage\n"
              " -I[#]  Set to QARNMINST#\n"
              " -IQ[#] or -IQA[#] Set to QARN mode [and QARNMINST#]\n"
              " -IX[#] or -IXA[#] Set to XALF mode [and QARNMINST#]\n"
              " -z     Set to the interactive mode\n"
              " -zx    Set to the interactive mode and QARNM monitoring\n"
              " -q     Quit(Return to main())\n"
              " -xh    Help/Usage for SUB commands\n"
              " -x <command> <arg> ... Specify the SUB command\n"
              " -g <group>    Specify the group_name\n"
              " -d <pair Vol> Specify the pair_volume_name\n"
              " -d[g] <drive#(0-N)> [mun#] Specify the Physical drive# without '-g' option\n"
              " -d[g] <Seq#> <ldev#> [mun#] Specify the LDEV# in the RAID without '-g' option\n"
              " -nomsg        Not display message of duodrain\n"
              " -nowait       Set to the No_wait_mode\n"
              " -t <timeout>  Specify the Wait_time at 100ms\n"
              " -m <Q-Marker> Specify the Q-Marker in hexadecimal\n"
              " -fq           Displays the number of remaining Q-Marker in CTG.\n");
}

TEST_F(e2e_cmd, upper_case_name_with_path_and_extension)
{
    // The link has another case, a directory and an extension. The command must still be
    // recognised, and the usage must show the name without directory and extension but in the case
    // it was called by.
    std::string link = root.path("DUOEXPECT.EXE");
    ASSERT_EQ(::symlink(prog("duoctl").c_str(), link.c_str()), 0);
    result r = run(link, {"-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "Usage  : DUOEXPECT [options] for QARN\n")) << r.out;
}

TEST_F(e2e_cmd, no_argument_is_reported_everywhere)
{
    result r = run(prog("duoexpect"), {});
    // The command's code -2 is seen by the parent as its low eight bits, 254. The other statuses
    // in these tests read the same way, such as 251 for -5.
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.err,
              "duoexpect: requires '-x xxx' as argument\n"
              "duoexpect: [EX_REQARG] Required Arg list\n" +
                  referral());
    // The log holds more than standard error does: a header line, the command line with the
    // program's full path, and the cause and action texts after the exit code.
    std::string log = log_text();
    EXPECT_EQ(log.rfind("COMMAND ERROR  : EUserId for QARN : ", 0), 0u) << log;
    EXPECT_TRUE(contains(log, "\nCMDLINE : " + prog("duoexpect") + "\n")) << log;
    EXPECT_TRUE(contains(log,
                         "- [duoexpect][exit(254)]\n[EX_REQARG] Required Arg list\n"
                         "[Cause ]:An option or arguments of an option are not sufficient.\n"
                         "[Action]:Please designate the correct option using the -h "
                         "option.\n"))
        << log;
}

// One row of the failure table. The name becomes part of the test's name, so it must be unique and
// made of letters, digits and underscores. err may be empty, as in bad_instance, when the command
// reports nothing but its exit code.
struct err_case {
    const char *name;
    const char *prog;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string err;  // the command's own messages, before the exit-code report
    const char *code; // the exit-code name
};
// GoogleTest finds this by argument type and shows the row's name in its messages; without it a
// failing row would be printed as raw bytes.
void PrintTo(const err_case &c, std::ostream *os) { *os << c.name; }

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class e2e_err : public e2e_cmd, public ::testing::WithParamInterface<err_case> {};

TEST_P(e2e_err, case)
{
    const err_case &c = GetParam();
    result r = run(prog(c.prog), c.args, c.env);
    EXPECT_EQ(r.status, c.status);
    // Standard error must match completely: the row's messages, the exit-code line, then the
    // referral. For missing_value that is the '-g <group>' line, "duoexpect: [EX_REQARG] Required
    // Arg list" and the referral. Both the referral and log_text() mean the log directory without
    // an instance number, so a row that selects a valid instance does not fit this test.
    EXPECT_EQ(r.err, c.err + c.prog + ": " + c.code + "\n" + referral());
    std::string exitline =
        std::string("[") + c.prog + "][exit(" + std::to_string(c.status) + ")]\n" + c.code + "\n";
    EXPECT_TRUE(contains(log_text(), exitline)) << log_text();
}

// In the unprintable row the newline in QARNMINST must come out as '?', so that the value cannot
// begin a line of its own. The value is cut after 40 characters: "2?[duowatch][exit(0)]" takes 21
// of them, which leaves 19 of the 40 nines before the dots. The function at the end takes each
// test's name from its row.
INSTANTIATE_TEST_SUITE_P(
    cases, e2e_err,
    ::testing::Values(
        err_case{"unknown_command",
                 "duoctl",
                 {"-h"},
                 {},
                 230,
                 "duoctl is unknown command\n",
                 "[EX_UNWCMD] Unknown command"},
        err_case{"refused_for_nexalf",
                 "sitegrab",
                 {"-h"},
                 {"QARNC_XALF=1"},
                 230,
                 "sitegrab command cannot be used for NEXALF.\n",
                 "[EX_UNWCMD] Unknown command"},
        err_case{"bad_number_word",
                 "duoexpect",
                 {"-g", "G", "-t", "abc"},
                 {},
                 244,
                 "duoexpect: '-t <abc>' must be specified (0 <= t < 2000000)\n",
                 "[EX_ERANGE] Result too large"},
        err_case{"bad_mu_number",
                 "duoprobe",
                 {"-FQARN", "x1"},
                 {},
                 253,
                 "duoprobe: requires '-FQARN 0...3' as MU#.\n",
                 "[EX_INVARG] Invalid argument"},
        err_case{"missing_value",
                 "duoexpect",
                 {"-g"},
                 {},
                 254,
                 "duoexpect: requires '-g <group>' as argument\n",
                 "[EX_REQARG] Required Arg list"},
        err_case{"plain_word",
                 "duowatch",
                 {"grp"},
                 {},
                 254,
                 "duowatch: requires '-grp' as argument\n",
                 "[EX_REQARG] Required Arg list"},
        err_case{"bad_instance", "duoexpect", {"-IQx", "-h"}, {}, 253, "", "[EX_INVARG] Invalid argument"},
        err_case{"instance_variable_no_number", "duoexpect", {"-h"}, {"QARNMINST=1x"}, 253,
                 "duoexpect: QARNMINST=1x names no instance (a number of 0 or more)\n",
                 "[EX_INVARG] Invalid argument"},
        err_case{"instance_variable_negative", "duoprobe", {"-g", "G1"}, {"QARNMINST=-1"}, 253,
                 "duoprobe: QARNMINST=-1 names no instance (a number of 0 or more)\n",
                 "[EX_INVARG] Invalid argument"},
        // The value is shown as far as it is printable, and cut short.
        err_case{"instance_variable_unprintable", "duowatch", {"-h"},
                 {"QARNMINST=2\n[duowatch][exit(0)]" + std::string(40, '9')}, 253,
                 "duowatch: QARNMINST=2?[duowatch][exit(0)]" + std::string(19, '9') +
                     "... names no instance (a number of 0 or more)\n",
                 "[EX_INVARG] Invalid argument"},
        err_case{"unknown_sub_command",
                 "duoexpect",
                 {"-x", "mounts"},
                 {},
                 230,
                 "-x mounts is unknown command.\n",
                 "[EX_UNWCMD] Unknown command"},
        err_case{"missing_timeout",
                 "duoexpect",
                 {"-g", "G", "-s", "pair"},
                 {},
                 254,
                 "duoexpect: requires '-t <timeout>' as argument\n",
                 "[EX_REQARG] Required Arg list"},
        err_case{"missing_target",
                 "duofresh",
                 {"-l"},
                 {},
                 254,
                 "duofresh: requires '-g <group>' as argument\n",
                 "[EX_REQARG] Required Arg list"}),
    [](const auto &i) { return std::string(i.param.name); });

TEST_F(e2e_cmd, unknown_option_prints_usage_and_keeps_reading)
{
    // Both mistakes are reported, but the first one decides the exit status: 252 for the unknown
    // option, not the 254 that a missing group gives alone.
    result r = run(prog("duoexpect"), {"-k", "-g"});
    EXPECT_EQ(r.status, 252);
    EXPECT_EQ(r.err,
              "duoexpect: -k is unknown option\n"
              "duoexpect: requires '-g <group>' as argument\n"
              "duoexpect: [EX_UNWOPT] Unknown option\n" +
                  referral());
    EXPECT_TRUE(contains(r.out, "Usage  : duoexpect [options] for QARN\n"));
}

// The line that names a refused QARNMINST is in the command log as well; an empty value is
// instance 0.
TEST_F(e2e_cmd, a_refused_instance_variable_is_named_in_the_log)
{
    EXPECT_EQ(run(prog("duoexpect"), {"-h"}, {"QARNMINST=1x"}).status, 253);
    EXPECT_TRUE(contains(log_text(), "duoexpect: QARNMINST=1x names no instance (a number of 0 or more)\n"))
        << log_text();
    // The bare -g makes the command fail on purpose, because a success would write neither the log
    // nor the referral. Setting the variable to nothing differs from not setting it: the log goes
    // to log0 and its header says QARN[0], where an unset variable gives the directory log and no
    // number.
    result r = run(prog("duoexpect"), {"-g"}, {"QARNMINST="});
    EXPECT_EQ(r.status, 254);
    EXPECT_TRUE(contains(r.err, "Refer to the command log(C:\\QARNM\\log0\\qarnc_")) << r.err;
    EXPECT_TRUE(contains(e2e_slurp(root.path("drives/c/QARNM/log0/qarnc_" + host_ + "_log.txt")),
                         "EUserId for QARN[0]"));
}

// A script without job control starts a background command with INT ignored, and the
// command keeps that until it has reached its manager: an INT then leaves it trying to attach
// (here to no manager at all, 251). With job control (set -m) INT ends it (130).
TEST_F(e2e_cmd, a_background_command_of_a_script_needs_job_control_for_int)
{
    // The shell loop compares /proc/$p/exe with the path resolved by readlink -f, because the link
    // in /proc names the real file and not a symbolic link to it. 130 is 128 plus 2, the number of
    // INT, which is how the shell reports a child ended by that signal.
    for (const auto &[mode, want] : {std::pair{"", "rc=251"}, std::pair{"set -m; ", "rc=130"}}) {
        SCOPED_TRACE(mode);
        // The INT goes once the command runs: before its exec the shell's child may not have
        // set the ignore yet.
        const std::string sh = std::string(mode) + prog("duoexpect") +
                               " -g G1 -IX -l -s psus -t 30 2>/dev/null & p=$!; exe=$(readlink -f " +
                               prog("duoexpect") +
                               "); until [ \"$(readlink /proc/$p/exe)\" = \"$exe\" ]; do :; done; "
                               "kill -INT $p; wait $p; echo rc=$?";
        std::vector<std::string> e = e2e_environ(e2e_command_vars);
        // The status of this run is that of the shell's last echo, so the command's own status has
        // to be read from the rc= text in the output.
        const result r = e2e_run(root, {"/bin/bash", "-c", sh}, e);
        EXPECT_TRUE(contains(r.out, want)) << r.out << r.err;
    }
}

// An instance that a -I word names is the command's choice: a QARNMINST that names none
// is then not read.
TEST_F(e2e_cmd, an_instance_word_overrides_a_variable_that_names_no_instance)
{
    EXPECT_EQ(run(prog("duowatch"), {"-I2", "-h"}, {"QARNMINST=1x"}).status, 0);
    // A bare -I without a number is enough to keep the variable from being read. The same variable
    // without the option ends in 253, as the instance_variable_no_number row expects.
    EXPECT_EQ(run(prog("duowatch"), {"-I", "-h"}, {"QARNMINST=1x"}).status, 0);
}

TEST_F(e2e_cmd, nomsg_leaves_only_the_log)
{
    // The same -k without -nomsg prints a message on standard error and the usage on standard
    // output, so both streams have to be checked for silence.
    result r = run(prog("duoexpect"), {"-nomsg", "-k"});
    EXPECT_EQ(r.status, 252);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(log_text(), "[duoexpect][exit(252)]\n[EX_UNWOPT] Unknown option\n"));
}

TEST_F(e2e_cmd, stderrout_puts_the_log_on_standard_error_without_referral)
{
    result r = run(prog("duoexpect"), {"-g"}, {"QARNC_LOG=STDERROUT"});
    EXPECT_EQ(r.status, 254);
    EXPECT_TRUE(contains(r.err, "CMDLINE : "));
    EXPECT_TRUE(contains(r.err, "[duoexpect][exit(254)]\n[EX_REQARG] Required Arg list\n"));
    EXPECT_FALSE(contains(r.err, "Refer to the command log"));
    // The log text went to standard error instead of the file, not in addition to it, which is
    // also why no referral may appear.
    EXPECT_FALSE(has_log());
}

TEST_F(e2e_cmd, success_logs_a_normal_exit_line_unless_excluded)
{
    // QARNC_LOGSZ is what makes a successful run write to the log; without it the usage runs above
    // leave no file.
    result r = run(prog("duowatch"), {"-h"}, {"QARNC_LOGSZ=10"});
    EXPECT_EQ(r.status, 0);
    std::string log = log_text();
    EXPECT_EQ(log.rfind("COMMAND NORMAL : EUserId for QARN : ", 0), 0u) << log;
    EXPECT_TRUE(contains(log, "- [duowatch][exit(0)]\n")) << log;

    // An entry of name=0 in this file, which lies beside the log and carries the host name, stops
    // the logging of that command's success. The log of the first run is removed as well, since
    // has_log() would otherwise find that one.
    root.write_file("drives/c/QARNM/log/qarnc_" + host_ + ".conf", "duoexpect=0 duowatch=0\n");
    ::unlink(root.path(log_rel()).c_str());
    run(prog("duowatch"), {"-h"}, {"QARNC_LOGSZ=10"});
    EXPECT_FALSE(has_log());
}

TEST_F(e2e_cmd, instance_selects_the_log_directory)
{
    // The missing value of -g makes the run fail so that there is a log and a referral to look at;
    // both must name log3.
    result r = run(prog("duoexpect"), {"-g"}, {"QARNMINST=3"});
    EXPECT_EQ(r.status, 254);
    EXPECT_TRUE(contains(r.err, "Refer to the command log(C:\\QARNM\\log3\\qarnc_")) << r.err;
    EXPECT_TRUE(contains(e2e_slurp(root.path("drives/c/QARNM/log3/qarnc_" + host_ + "_log.txt")),
                         "EUserId for QARN[3]"));
}

TEST_F(e2e_cmd, grown_log_is_rotated_at_the_end_of_the_run)
{
    // The log starts out at 2001 bytes, already beyond the limit that QARNC_LOGSZ=1 sets, so this
    // one run is enough to cause the rotation.
    root.write_file(log_rel(), std::string(2000, 'x') + "\n");
    run(prog("duoexpect"), {"-g"}, {"QARNC_LOGSZ=1"});
    // Rotation moves the file away and starts no new one. Finding the exit line in the old copy
    // shows that it happens after the last text of the run is written.
    EXPECT_FALSE(has_log());
    std::string old = e2e_slurp(root.path("drives/c/QARNM/log/qarnc_" + host_ + "_oldlog.txt"));
    EXPECT_TRUE(contains(old, "[duoexpect][exit(254)]")) << "the whole run is in the old copy";
}

TEST_F(e2e_cmd, unreachable_manager_gives_minus_5)
{
    // E2E_TIMESCALE is an environment entry that speeds up the command's clock, so the test need
    // not sit through the real time-outs of the attempts to attach.
    result r = run(prog("duoexpect"), {"-g", "G", "-s", "pair", "-t", "5"}, {E2E_TIMESCALE});
    EXPECT_EQ(r.status, 251);
    EXPECT_TRUE(contains(r.err, "duoexpect: [EX_ATTQAR] Can't be attached to QARN manager\n"));
    EXPECT_TRUE(contains(log_text(), "- ERROR:qarnm_lep_create\n")) << log_text();
}

TEST_F(e2e_cmd, sub_commands_need_no_manager)
{
    // The two sub commands run in the order given and in one process, so env can show what setenv
    // has just set. The newline before the name in the expected text makes sure that the variable
    // starts a line.
    result r = run(prog("duoprobe"), {"-x", "setenv", "DUO_E2E", "v1", "-x", "env"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "\nDUO_E2E=v1\n")) << r.out;
    r = run(prog("duoprobe"), {"-x", "sleep", "0"});
    EXPECT_EQ(r.status, 0);
}

} // namespace

namespace {

// With no drive at all, none holds \QARNM: the command log cannot be written, its texts go to
// standard error, and the command does not send the user to a log file it did not write.
TEST(e2e_cmd_nodrive, the_texts_go_to_standard_error_without_a_referral)
{
    // The root is made here and not taken from the e2e_cmd fixture, whose constructor would create
    // drive C.
    temp_root root;
    std::vector<std::string> env = e2e_environ(e2e_command_vars);
    const e2e_result r = e2e_run(root, {e2e_prog("duoexpect"), "-g"}, env);
    EXPECT_EQ(r.status, 254);
    EXPECT_TRUE(contains(r.err, "[duoexpect][exit(254)]\n[EX_REQARG] Required Arg list\n")) << r.err;
    EXPECT_FALSE(contains(r.err, "Refer to the command log")) << r.err;
}

} // namespace
