// Command selection and the options of the seven commands: the record fields each option
// fills, the parked errors with their messages, and the errors that end the option phase.
#include <functional>
#include <ostream>
#include <string>

#include "cmd/duoctl.h"
#include "lib/names.h"
#include "tests/cmd/cmdworld.h"

namespace {

// Takes the place of the command body. It returns evt_optrc, the code parked by the option phase,
// so an option error becomes the result of the run and no manager is needed.
int stub_execute(const char *, int *) { return evt_optrc; }
void stub_finish(const char *, int, int *) {}
// Command selection and option handling are the real callbacks, so the rows exercise the same
// parsing as the program. Only the execute and finish steps are stubs.
const ctl_callbacks opt_cb = {evt_selcmd, evt_option, stub_execute, stub_finish};

struct run_out {
    int rc;
    std::string out, err;
};

// Runs one command line in process, with the program name as the first word. GoogleTest allows one
// capture per stream at a time, so both captures must be fetched here before the next call can
// start its own.
run_out run(const std::vector<const char *> &words)
{
    argv_buf args(words);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The code is kept in a local because fetching the captures comes after the run, and the text
    // is complete only once ctl_run has returned.
    int rc = ctl_run(args.argc(), args.argv(), &opt_cb);
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string out = ::testing::internal::GetCapturedStdout();
    return {rc, out, err};
}

using check_fn = std::function<void(const evt_cmdrec &r, const evt_cmdrec &r2)>;

// One command line with everything expected of it. Fields left out at the end of a row take their
// defaults, which is why most rows stop at the check.
struct opt_case {
    const char *name;
    std::vector<const char *> words; // program name first
    int rc;
    // The whole text is compared, so an empty string asserts that nothing at all was printed.
    // Where several errors are parked, their messages are joined in the order of the options.
    const char *err;           // standard error, exactly
    check_fn check;            // may be empty
    // The variable gets the value "1" before the run. A row that needs it must also give a check,
    // or nullptr, to reach this field.
    const char *env = nullptr; // a variable set for the case
};
// GoogleTest finds this by argument lookup and prints the name of the row in a failure instead of
// a dump of its bytes.
void PrintTo(const opt_case &c, std::ostream *os) { *os << c.name; }

class option_test : public cmd_world, public ::testing::WithParamInterface<opt_case> {};

// Uses EXPECT throughout, so a wrong code does not hide a wrong message or record in the same row.
TEST_P(option_test, case)
{
    const opt_case &c = GetParam();
    // Must come before run, since the command reads its environment while it runs.
    if (c.env) ::setenv(c.env, "1", 1);
    run_out o = run(c.words);
    EXPECT_EQ(o.rc, c.rc);
    EXPECT_EQ(o.err, c.err);
    // A nullptr in the table makes an empty function, and calling that would throw. The check sees
    // both records, because options ending in s, such as -gs, fill the second one.
    if (c.check) c.check(evt_cmd[0], evt_cmd[1]);
}

// What the word "pair" adds to wstatus: bits 0x0004 and 0x1000. The second bit is the one that the
// status output shows as PAIR or, with evt_dspside set, as PFUL.
const uint32_t pair_mask = 0x1004;

// clang-format off
const opt_case option_cases[] = {
    {"defaults", {"duoexpect", "-l"}, 0, "", [](const evt_cmdrec& r, const evt_cmdrec& r2) {
        EXPECT_EQ(r.command, EVT_DUOEXPECT);
        EXPECT_EQ(r.flags, EVT_F_LOCAL);
        // In the number fields -1 means "not given", which keeps 0 usable as a real value, for
        // example for the MU number.
        EXPECT_EQ(r.mun, -1);
        EXPECT_EQ(r.unitid, -1);
        EXPECT_EQ(r.timeout, -1);
        EXPECT_EQ(r.interval, -1);
        EXPECT_EQ(r.msgon, 1);
        // Selection writes the command code into both records, while the -l flag goes to the first
        // one alone.
        EXPECT_EQ(r2.command, EVT_DUOEXPECT);
        EXPECT_EQ(r2.flags, 0u);
        EXPECT_EQ(evt_optgiven, 1);
    }},
    {"upper_case_name", {"SITEYIELD", "-c"}, 0, "", [](const evt_cmdrec& r, const evt_cmdrec&) {
        // A name wholly in upper case selects the command too, but mixed case is refused, as the
        // row for DuoExpect shows.
        EXPECT_EQ(r.command, EVT_SITEYIELD);
        EXPECT_EQ(r.flags, EVT_F_RMTCHK);
    }},
    {"unknown_program", {"duoctl", "-h"}, -26, "duoctl is unknown command\n", nullptr},
    {"mixed_case_program", {"DuoExpect", "-g", "x"}, -26, "DuoExpect is unknown command\n", nullptr},
    {"help_only_gives_no_option", {"duoexpect", "-h", "-I", "-nomsg"}, 0, "",
     [](const evt_cmdrec&, const evt_cmdrec&) { EXPECT_EQ(evt_optgiven, 0); }},
    {"unknown_option_is_parked", {"duoexpect", "-k", "-g", "grp"}, -4,
     "duoexpect: -k is unknown option\n", [](const evt_cmdrec& r, const evt_cmdrec&) {
        // The unknown -k does not stop the parsing: the -g after it still fills the record, and
        // the parked -4 comes out at the end.
        EXPECT_STREQ(r.group, "grp");
        EXPECT_EQ(r.flags, EVT_F_GROUP);
    }},
    {"first_parked_code_wins", {"duoexpect", "-g", "-t", "abc"}, -2,
     "duoexpect: requires '-g <group>' as argument\n"
     "duoexpect: '-t <abc>' must be specified (0 <= t < 2000000)\n", nullptr},
    {"group_cut_and_second_record",
     {"siteyield", "-g", "abcdefghijklmnopqrstuvwxyz0123456789", "-gs", "B"}, 0, "",
     [](const evt_cmdrec& r, const evt_cmdrec& r2) {
        // The 36 characters given are cut to 31, the 26 letters and "01234", which leaves room for
        // the terminator in a 32-byte field.
        EXPECT_STREQ(r.group, "abcdefghijklmnopqrstuvwxyz01234");
        EXPECT_STREQ(r2.group, "B");
        EXPECT_EQ(r2.flags, EVT_F_GROUP);
    }},

    // -F
    {"force_xalf_mun_too_big", {"duoprobe", "-FXALF", "64"}, -3,
     "duoprobe: requires '-FXALF 0...63' as MU#.\n", nullptr},
    {"force_qarn_mun", {"duoprobe", "-FQARN", "2"}, 0, "",
     [](const evt_cmdrec& r, const evt_cmdrec&) { EXPECT_EQ(r.mun, 66); EXPECT_EQ(r.copymode, 0); }},
    {"force_qarn_default_mun", {"duoexpect", "-FQARN"}, 0, "",
     [](const evt_cmdrec& r, const evt_cmdrec&) { EXPECT_EQ(r.mun, 64); }},
    {"force_xalf_sets_copy_mode", {"duoexpect", "-FLQ", "7"}, 0, "",
     [](const evt_cmdrec& r, const evt_cmdrec&) { EXPECT_EQ(r.mun, 7); EXPECT_EQ(r.copymode, 1); }},
    {"force_other_word", {"duoexpect", "-Fx"}, -7,
     "duoexpect: requires '-FQARN or -FXALF or -FRQ or -FLQ' as argument\n", nullptr},
    {"force_refused_for_cascading", {"duofresh", "-FQARN"}, -3,
     "duofresh: 'FQARN' cannot be used to the force operation for cascading volume.\n", nullptr},

    // -d
    {"dev_seq_ldev_mun", {"duoexpect", "-d", "12345", "256", "0", "1"}, 0, "",
     [](const evt_cmdrec& r, const evt_cmdrec&) {
        // Two numbers after -d are read as serial and LDEV, and the numbers after them as a list
        // of MU numbers.
        EXPECT_EQ(r.serial, 12345);
        EXPECT_EQ(r.ldev, 256);
        EXPECT_EQ(r.flags, EVT_F_DEV | EVT_F_SEQLDEV);
        // Outside in-system copy mode, MU numbers are stored from bit 64 up: 0 sets bit 64 and 1
        // sets bit 65, so bit 0 stays clear.
        EXPECT_TRUE(evt_munbit(&r, 64));
        EXPECT_TRUE(evt_munbit(&r, 65));
        EXPECT_FALSE(evt_munbit(&r, 0));
        // Holds the number as typed, 1, and not its bit position, 65.
        EXPECT_EQ(r.lastmun, 1);
    }},
    {"dev_ldev_out_of_range", {"duoexpect", "-d", "12345", "70000"}, -3,
     "duoexpect: requires '-d <Seq#> 0...65279 [mun]' as argument\n", nullptr},
    {"dev_seq_ldev_bad_mun", {"duoexpect", "-dg", "0x10", "010", "4"}, -3,
     "duoexpect: requires '-dg <Seq#> <ldev#> 0...3' as argument\n",
     [](const evt_cmdrec& r, const evt_cmdrec&) {
        // Serial and LDEV are stored before the MU number is checked, so they stay in the record
        // although 4 is refused. The 0x prefix selects base 16, which gives 16.
        EXPECT_EQ(r.serial, 16);
        EXPECT_EQ(r.ldev, 10) << "a leading zero reads in base 10";
        // The g suffix has already set its flag, but EVT_F_DEV and EVT_F_SEQLDEV are missing
        // because the option failed.
        EXPECT_EQ(r.flags, EVT_F_DEVGRP);
    }},
    {"dev_name_mun_beyond_remote_limit", {"duoexpect", "-d", "vol", "5"}, -3,
     "duoexpect: requires '-d <device> 0...3' as argument\n", nullptr},
    {"dev_zero_is_a_name", {"duoexpect", "-d", "0", "1"}, 0, "",
     [](const evt_cmdrec& r, const evt_cmdrec&) {
        // A lone "0" counts as a device name and not as a serial number. The 1 after it is
        // therefore an MU number, bit 64 + 1 = 65, and not an LDEV.
        EXPECT_STREQ(r.pairvol, "0");
        EXPECT_EQ(r.flags, EVT_F_DEV);
        EXPECT_TRUE(evt_munbit(&r, 65));
        EXPECT_FALSE(evt_munbit(&r, 64));
    }},
    {"dev_default_mun", {"duoexpect", "-dgs", "PhysicalDrive3"}, 0, "",
     [](const evt_cmdrec& r, const evt_cmdrec& r2) {
        // The suffix letters combine: g sets EVT_F_DEVGRP and s directs everything to the second
        // record, so the first keeps no flag at all.
        EXPECT_EQ(r.flags, 0u);
        EXPECT_STREQ(r2.pairvol, "PhysicalDrive3");
        EXPECT_EQ(r2.flags, EVT_F_DEV | EVT_F_DEVGRP);
        // With no MU number given, MU 0 is taken, which is bit 64 in this mode.
        EXPECT_TRUE(evt_munbit(&r2, 64));
    }},
    {"dev_no_value", {"duoexpect", "-d"}, -2,
     "duoexpect: requires '-d <pair Vol>' as argument\n"
     "duoexpect: requires '-d[g] <device> [mun#]' as argument\n"
     "duoexpect: requires '-d[g] <Seq#> <ldev#> [mun#]' as argument\n", nullptr},
    {"dev_in_system_limit", {"duoexpect", "-d", "vol", "63"}, 0, "",
     [](const evt_cmdrec& r, const evt_cmdrec&) { EXPECT_TRUE(evt_munbit(&r, 63)); }, "QARNC_XALF"},
    {"dev_forced_mode_keeps_device_mode", {"duoexpect", "-FXALF", "-d", "vol", "5"}, -3,
     "duoexpect: requires '-d <device> 0...3' as argument\n", nullptr},
    {"dev_old_dopt_follows_forced_mode", {"duoexpect", "-FXALF", "-d", "vol", "5"}, 0, "",
     [](const evt_cmdrec& r, const evt_cmdrec&) { EXPECT_TRUE(evt_munbit(&r, 5)); }, "USE_OLD_DOPT"},

    // -t
    {"timeout_seconds", {"duoexpect", "-t", "5"}, 0, "",
     [](const evt_cmdrec& r, const evt_cmdrec&) {
        // duoexpect stores seconds times 100, so 5 becomes 500, while duodrain stores the same 5
        // as 50. The scaled value must fit 32 bits: 2500000 gives 250000000 and only warns, but
        // 30000000 would give 3000000000, above 2147483647, and is refused.
        EXPECT_EQ(r.timeout, 500);
        EXPECT_EQ(r.interval, -1);
        EXPECT_EQ(r.flags, EVT_F_TIMEOUT);
    }},
    {"timeout_drain_100ms", {"duodrain", "-t", "5"}, 0, "",
     [](const evt_cmdrec& r, const evt_cmdrec&) { EXPECT_EQ(r.timeout, 50); }},
    {"timeout_interval", {"duoexpect", "-t", "10", "2"}, 0, "",
     [](const evt_cmdrec& r, const evt_cmdrec&) {
        // The interval is scaled like the timeout: 10 becomes 1000 and 2 becomes 200.
        EXPECT_EQ(r.timeout, 1000);
        EXPECT_EQ(r.interval, 200);
    }},
    {"timeout_zero_interval", {"duoexpect", "-t", "10", "0"}, -12,
     "duoexpect: '-t ... <0>' must be specified (0 < t < 2000000)\n",
     [](const evt_cmdrec& r, const evt_cmdrec&) {
        // The timeout is stored before the interval is looked at. EVT_F_TIMEOUT is set only when
        // the whole option is accepted, so the flag stays clear here.
        EXPECT_EQ(r.timeout, 1000);
        EXPECT_EQ(r.flags, 0u);
    }},
    {"timeout_warning", {"duoexpect", "-t", "2500000"}, 0,
     "duoexpect:[WARNING] '-t <2500000>' must be specified (0 <= t < 2000000)\n",
     [](const evt_cmdrec& r, const evt_cmdrec&) { EXPECT_EQ(r.timeout, 250000000); }},
    {"timeout_beyond_32_bits", {"duoexpect", "-t", "30000000"}, -12,
     "duoexpect:[WARNING] '-t <30000000>' must be specified (0 <= t < 2000000)\n"
     "duoexpect: '-t <30000000>' must be specified (0 <= t < 2000000)\n",
     [](const evt_cmdrec& r, const evt_cmdrec&) { EXPECT_EQ(r.timeout, -1); }},
    {"timeout_negative_value", {"duoexpect", "-t", "--5"}, -12,
     "duoexpect: '-t <-5>' must be specified (0 <= t < 2000000)\n", nullptr},
    {"timeout_no_value", {"duoexpect", "-t"}, -2,
     "duoexpect: requires '-t <timeout>' as argument\n", nullptr},

    // -m
    {"qmarker", {"duodrain", "-m", "0A1B2C3D4E"}, 0, "",
     [](const evt_cmdrec& r, const evt_cmdrec&) {
        // The first two of the ten hexadecimal digits go to qm_inc and the other eight to qm_seq.
        // The rows below show the order of the checks: length, then Seq#, then Inc#, so
        // "zz1B2C3D4G" complains about the Seq#.
        EXPECT_EQ(r.qm_inc, 0x0A);
        EXPECT_EQ(r.qm_seq, 0x1B2C3D4Eu);
        EXPECT_EQ(r.flags, EVT_F_QMARKER);
    }},
    {"qmarker_nine_characters", {"duodrain", "-m", "0A1B2C3D4"}, -3,
     "duodrain: '-m <0A1B2C3D4>' must be specified just 10 characters as the Q-Marker in "
     "hexadecimal.\n", nullptr},
    {"qmarker_bad_seq", {"duodrain", "-m", "zz1B2C3D4G"}, -3,
     "duodrain: '-m <1B2C3D4G>' must be specified the Q-Marker(Seq#) in hexadecimal.\n", nullptr},
    {"qmarker_bad_inc", {"duodrain", "-m", "0z1B2C3D4E"}, -3,
     "duodrain: '-m <0z>' must be specified the Q-Marker(Inc#) in hexadecimal.\n", nullptr},
    {"qmarker_other_command", {"duoexpect", "-m"}, 0, "", nullptr},

    // -j
    {"jid_range", {"siteyield", "-jp", "300"}, -3,
     "siteyield: requires '0 <= [jid] < 256' as argument\n", nullptr},
    {"jid_both", {"siteyield", "-jp", "5", "-js", "0x10"}, 0, "",
     [](const evt_cmdrec& r, const evt_cmdrec&) {
        // The two journal numbers have separate fields and flags, so both may be given in one
        // command. 5 is read in base 10 and 0x10 as 16.
        EXPECT_EQ(r.pjid, 5);
        EXPECT_EQ(r.sjid, 16);
        EXPECT_EQ(r.flags, EVT_F_PJID | EVT_F_SJID);
    }},
    {"jid_nexalf", {"duoexpect", "-jp", "5"}, -4,
     "duoexpect: -jp option cannot be used for NEXALF\n", nullptr, "QARNC_XALF"},
    {"jid_no_value", {"siteyield", "-js"}, -2,
     "siteyield: requires '-jp <jid>' or '-js <jid>' as argument\n", nullptr},
    {"jid_other_word", {"siteyield", "-jx", "1"}, -7,
     "siteyield: requires '-jp' or '-js' as argument\n", nullptr},

    // -s
    {"status_words", {"duoexpect", "-ss", "pair", "psue"}, 0, "",
     [](const evt_cmdrec& r, const evt_cmdrec&) {
        // The masks of the words are joined with OR: 0x1004 for pair and 0x0340 for psue give
        // 0x1344. The second s of -ss adds EVT_F_SVOLSIDE.
        EXPECT_EQ(r.wstatus, pair_mask | 0x0340u);
        EXPECT_EQ(r.flags, EVT_F_STATUS | EVT_F_SVOLSIDE);
    }},
    {"status_unknown_word", {"duoexpect", "-s", "pair", "PAIR"}, -7,
     "duoexpect: requires '-s <smpl/copy/pair/psus/psuse(psue)>' as argument\n",
     [](const evt_cmdrec& r, const evt_cmdrec&) {
        // Words are matched by case, so "PAIR" is refused. The mask of the earlier "pair" remains,
        // but no flag is set.
        EXPECT_EQ(r.wstatus, pair_mask);
        EXPECT_EQ(r.flags, 0u);
    }},
    {"status_unknown_svol_side", {"duoexpect", "-ss", "x"}, -7,
     "duoexpect: requires '-ss <smpl/copy/pair/ssus/psuse(psue)>' as argument\n", nullptr},
    {"status_none", {"duoexpect", "-s"}, -2,
     "duoexpect: requires '-s <status>...' as argument\n", nullptr},
    {"probe_encoded_second", {"duoprobe", "-ss"}, 0, "",
     [](const evt_cmdrec& r, const evt_cmdrec&) { EXPECT_EQ(r.flags, EVT_F_ENC2); }},
    {"probe_encoded_first_needs_variable", {"duoprobe", "-s"}, -7,
     "duoprobe: requires '-ss' as argument\n", nullptr},
    {"probe_encoded_first", {"duoprobe", "-ss", "-s"}, 0, "",
     [](const evt_cmdrec& r, const evt_cmdrec&) { EXPECT_EQ(r.flags, EVT_F_ENC1); }, "USE_OLD_VCHK"},

    // -n
    {"nowaits", {"duoexpect", "-t", "5", "-nowaits"}, 0, "",
     [](const evt_cmdrec& r, const evt_cmdrec&) {
        // -nowaits sets both EVT_F_NOWAIT and EVT_F_SVOLSIDE. It puts the timeout of the earlier
        // -t back to -1 but leaves EVT_F_TIMEOUT set.
        EXPECT_EQ(r.flags, EVT_F_TIMEOUT | EVT_F_NOWAIT | EVT_F_SVOLSIDE);
        EXPECT_EQ(r.timeout, -1);
    }},
    {"nowaits_other_command", {"duowatch", "-nowaits"}, -7,
     "duowatch: requires '-nowait'or'-nomsg' as argument\n", nullptr},
    {"n_other_word", {"duoexpect", "-nox"}, -7,
     "duoexpect: requires '-nowait'or'-nowaits'or'-nomsg' as argument\n", nullptr},
    {"nomsg_silences_later_errors", {"duoexpect", "-nomsg", "-k", "-t"}, -4, "",
     [](const evt_cmdrec& r, const evt_cmdrec&) {
        // The switch is kept in the record and in the global ctl_msgon. It silences text only: the
        // -4 of -k is still parked and still wins over the error of -t.
        EXPECT_EQ(r.msgon, 0);
        EXPECT_EQ(ctl_msgon, 0);
    }},

    // the small options
    {"flag_options", {"duowatch", "-allsnd", "-resevt", "-S", "-D", "-fqq", "-l"}, 0, "",
     [](const evt_cmdrec& r, const evt_cmdrec&) {
        // Six options leave four flags, because -D and -l add none for duowatch. Repeated letters,
        // as in -fqq, are accepted.
        EXPECT_EQ(r.flags, EVT_F_ALLSND | EVT_F_RESEVT | EVT_F_SVOLTKO | EVT_F_FQ);
    }},
    {"takeover_options", {"sitegrab", "-SS", "-l"}, 0, "",
     [](const evt_cmdrec& r, const evt_cmdrec&) {
        // -SS sets EVT_F_SVOLTKO2 alone, without EVT_F_SVOLTKO. Unlike duowatch, sitegrab does
        // record -l.
        EXPECT_EQ(r.flags, EVT_F_SVOLTKO2 | EVT_F_LOCAL);
    }},
    {"allsnd_misspelt", {"duowatch", "-all"}, -7, "duowatch: requires '-allsnd' as argument\n",
     nullptr},
    {"resevt_misspelt", {"duowatch", "-res"}, -7, "duowatch: requires '-resevt' as argument\n",
     nullptr},
    {"fq_alone_and_bad_letters", {"duodrain", "-f", "-fqx"}, -3,
     "duodrain: requires '-fq' as argument\nduodrain: requires '-fq' as argument\n",
     [](const evt_cmdrec& r, const evt_cmdrec&) { EXPECT_EQ(r.flags, EVT_F_FQ); }},
    {"unit", {"duoexpect", "-u", "7"}, 0, "",
     [](const evt_cmdrec& r, const evt_cmdrec&) { EXPECT_EQ(r.unitid, 7); }},
    {"unit_no_value", {"duoexpect", "-u"}, -2, "duoexpect: requires '-u <unitid>' as argument\n",
     nullptr},

    // refused in in-system copy mode: ends the option phase, also for -h
    {"nexalf_refusal", {"sitegrab", "-h", "-g", "x"}, -26,
     "sitegrab command cannot be used for NEXALF.\n", nullptr, "QARNC_XALF"},
    {"nexalf_allowed", {"duoexpect", "-g", "x"}, 0, "",
     [](const evt_cmdrec& r, const evt_cmdrec&) { EXPECT_EQ(r.copymode, 1); }, "QARNC_XALF"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(cases, option_test, ::testing::ValuesIn(option_cases),
                         [](const auto &i) { return std::string(i.param.name); });

using usage_test = cmd_world;

TEST_F(usage_test, unknown_option_prints_the_usage)
{
    run_out o = run({"duoprobe", "-k"});
    EXPECT_EQ(o.rc, -4);
    // rfind with position 0 can match only at the very start, so this compares the beginning of
    // the output without searching the rest.
    EXPECT_EQ(o.out.rfind("Model  : Vexlor/WindowsNT\nVer&Rev: 01-41-03/05\n"
                          "Usage  : duoprobe [options] for QARN\n",
                          0),
              0u)
        << o.out;
    EXPECT_NE(o.out.find(" -ss           Specify the Encode of pair_status\n"), std::string::npos);
}

// Asks each of the seven commands for its help and looks for the shared lines and for one line of
// its own.
TEST_F(usage_test, each_command_has_its_own_lines)
{
    struct {
        const char *prog;
        // Null for duofresh, which has no such line; its output is checked by how it ends instead.
        const char *line; // a line only this command prints
        bool common;      // prints the -g/-d block
    } cases[] = {
        {"duoexpect", " -l            Specify the local only\n", true},
        {"duowatch", " -resevt     Set to the Reset_mode \n", false},
        {"duoprobe", " -c            Specify the Remote_volume_check\n", true},
        {"duofresh", nullptr, true},
        {"sitegrab", " -S            Specify the SVOL-Takeover\n", true},
        {"duodrain", " -t <timeout>  Specify the Wait_time at 100ms\n", true},
        {"siteyield", " -jp <jid> -js <jid> Specify the journal group ID for JV\n", false},
    };
    for (const auto &c : cases) {
        run_out o = run({c.prog, "-h"});
        EXPECT_EQ(o.rc, 0) << c.prog;
        EXPECT_NE(o.out.find(" -x <command> <arg> ... Specify the SUB command\n"), std::string::npos);
        bool has_g = o.out.find(" -g <group>    Specify the group_name\n") != std::string::npos;
        // Compares both ways, so the shared block must also be absent for duowatch and siteyield.
        EXPECT_EQ(has_g, c.common) << c.prog;
        if (c.line) {
            EXPECT_NE(o.out.find(c.line), std::string::npos) << c.prog;
        } else {
            std::string last = " -nomsg        Not display message of duofresh\n";
            // Has to be an ASSERT: the sizes are unsigned, so with shorter output the subtraction
            // below would wrap and substr would throw.
            ASSERT_GE(o.out.size(), last.size());
            EXPECT_EQ(o.out.substr(o.out.size() - last.size()), last) << "nothing more";
        }
    }
}

TEST_F(usage_test, mode_name_shows_in_system_copy_and_instance)
{
    ::setenv("QARNMINST", "2", 1);
    // -IX switches to in-system copy mode, so the heading names NEXALF in place of QARN. The
    // number in brackets is the instance taken from QARNMINST.
    run_out o = run({"duoexpect", "-IX", "-h"});
    EXPECT_NE(o.out.find("Usage  : duoexpect [options] for NEXALF[2]\n"), std::string::npos) << o.out;
}

TEST_F(usage_test, nomsg_silences_the_usage)
{
    // -nomsg stands before -h, so messages are already off when the usage is asked for.
    run_out o = run({"duoexpect", "-nomsg", "-h"});
    EXPECT_EQ(o.out, "");
}

} // namespace
