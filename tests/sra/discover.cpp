// VXSRA end to end, as an orchestrator runs it: the run frame and request handling, the
// manager instances, and discoverArrays.
#include "tests/sra/sra_world.h"

namespace {

using namespace sra_test;
using strs = std::vector<std::string>;

// Runs the command against scripted tools and checks exit status, response file, stderr and the
// exact tool calls. A test describes arrays, groups, volumes and tool failures with scenario(),
// starts one run with an XML request, and then reads the response and the recorded calls. runs()
// and records() cover the latest run, so they must be read before the next one. This text is the
// common base to which tests append their own lines; array 64099 has no volume, and 64034 has
// volumes in both groups.
const char *const two_arrays = "sra_array serial=64034 model=DUO_M900\n"
                               "sra_array serial=64035 model=DUO_M700\n"
                               "sra_array serial=64099 model=LONELY\n"
                               "sra_group name=G1 kind=REMOTE\n"
                               "sra_group name=G2 kind=UR\n"
                               "sra_vol group=G1 serial=64034 ldev=100 pwwn=5AC0FFEE12345600 ps=P-VOL\n"
                               "sra_vol group=G1 serial=64035 ldev=200 pwwn=5AC0FFEE12345610 ps=S-VOL\n"
                               "sra_vol group=G2 serial=64034 ldev=101 pwwn=5AC0FFEE12345600 ps=P-VOL\n"
                               "sra_vol group=G2 serial=64034 ldev=102 pwwn=5AC0FFEE12345601 ps=P-VOL\n";

class sra_discover : public world {};

// Compares the response byte for byte, layout included. Array 64034 is in G1 (REMOTE) and G2 (UR)
// but shows REMOTE, the kind of the first group. Its port ending in 00 occurs in both groups and
// again in the second pass, yet is listed once. An array without volumes keeps an empty Product
// and port list.
TEST_F(sra_discover, lists_arrays_with_their_ports_exactly)
{
    scenario(two_arrays);
    const run_result r = run(request("discoverArrays"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(response(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Response>\n"
              "  <ArrayList>\n"
              "    <Array id=\"64034\">\n"
              "      <Model>DUO_M900</Model>\n"
              "      <Product>REMOTE</Product>\n"
              "      <StoragePortList>\n"
              "        <StoragePort id=\"5AC0FFEE12345600\" type=\"FC\">\n"
              "        </StoragePort>\n"
              "        <StoragePort id=\"5AC0FFEE12345601\" type=\"FC\">\n"
              "        </StoragePort>\n"
              "      </StoragePortList>\n"
              "    </Array>\n"
              "    <Array id=\"64035\">\n"
              "      <Model>DUO_M700</Model>\n"
              "      <Product>REMOTE</Product>\n"
              "      <StoragePortList>\n"
              "        <StoragePort id=\"5AC0FFEE12345610\" type=\"FC\">\n"
              "        </StoragePort>\n"
              "      </StoragePortList>\n"
              "    </Array>\n"
              "    <Array id=\"64099\">\n"
              "      <Model>LONELY</Model>\n"
              "      <Product></Product>\n"
              "      <StoragePortList>\n"
              "      </StoragePortList>\n"
              "    </Array>\n"
              "  </ArrayList>\n"
              "  <ReturnCode>0</ReturnCode>\n"
              "</Response>\n");
    // Reading the same values back through XPath shows that the text is also well-formed XML,
    // which the string comparison alone would not.
    EXPECT_EQ(xpath(response(), "/Response/ArrayList/Array/@id"), (strs{"64034", "64035", "64099"}));
    EXPECT_EQ(xpath(response(), "/Response/ReturnCode"), strs{"0"});
    // The first pass through the request's instance, the second through the next one.
    EXPECT_EQ(runs(),
              (strs{"arrayinfo -IQ -l", "arrayinfo -IQ -l", "arrayinfo -IQ -g",
                    "duoshow -IQ -g G1 -CLI -l -fw", "duoshow -IQ -g G2 -CLI -l -fw",
                    "duoshow -IQ4 -g G1 -CLI -l -fw", "duoshow -IQ4 -g G2 -CLI -l -fw"}));
    // Tools of the second pass get the same environment: QARNMINST stays 3 while -IQ4 on the
    // command line selects the other instance.
    for (const auto &rec : records()) {
        EXPECT_TRUE(rec.has_env("QARNMINST=3"));
        EXPECT_TRUE(rec.has_env("QARNC_LOG=STDERROUT"));
        EXPECT_TRUE(rec.has_env("QARNMDSPSIDE=1"));
        EXPECT_TRUE(rec.has_env("QARNMFCTBL=3"));
        EXPECT_TRUE(rec.has_env("QARNMPERM=MGRNOINST"));
        EXPECT_TRUE(rec.has_env("QARNM_EVERYCLI=1"));
    }
}

// Ports are matched by serial, so both Array elements with serial 64034 receive them. The port
// ending in FF is visible through instance 4 alone and is still added by the second pass. Serial
// 65000 appears there too but has no Array, and none is created for it.
TEST_F(sra_discover, same_serial_twice_gives_two_arrays_and_the_second_pass_only_adds_ports)
{
    scenario("sra_array serial=64034 model=A\n"
             "sra_array serial=64034 model=B\n"
             "sra_group name=G1 kind=K1\n"
             "sra_vol group=G1 serial=64034 ldev=1 pwwn=5AC0FFEE12345600 inst=3\n"
             "sra_vol group=G1 serial=64034 ldev=1 pwwn=5AC0FFEE123456FF inst=4\n"
             "sra_vol group=G1 serial=65000 ldev=1 pwwn=5AC0FFEE123456EE inst=4\n");
    ASSERT_EQ(run(request("discoverArrays")).status, 0);
    EXPECT_EQ(xpath(response(), "//Array/Model"), (strs{"A", "B"}));
    EXPECT_EQ(xpath(response(), "//Array[1]//StoragePort/@id"),
              (strs{"5AC0FFEE12345600", "5AC0FFEE123456FF"}));
    EXPECT_EQ(xpath(response(), "//Array[2]//StoragePort/@id"),
              (strs{"5AC0FFEE12345600", "5AC0FFEE123456FF"}));
}

// The first check looks at the raw text, the second at the parsed value, so both a missing and a
// doubled escape would be noticed.
TEST_F(sra_discover, response_texts_are_escaped)
{
    scenario("sra_array serial=1 model=A&B'C\n");
    ASSERT_EQ(run(request("discoverArrays")).status, 0);
    EXPECT_NE(response().find("<Model>A&amp;B&apos;C</Model>"), std::string::npos);
    EXPECT_EQ(xpath(response(), "//Model"), strs{"A&B'C"});
}

// scenario is appended to two_arrays, and logline is a part of stderr that must occur, not the
// whole output.
struct failing_case {
    const char *name;
    const char *scenario;
    const char *logline;
};

// The world class is not itself parameterised, so the parameter interface is added beside it;
// TEST_P needs both.
class sra_discover_fails : public world, public ::testing::WithParamInterface<failing_case> {};

// On failure the response file exists but is empty: no partial array list and no ReturnCode
// element reach the caller.
TEST_P(sra_discover_fails, with_status_one_and_an_empty_response)
{
    scenario(std::string(two_arrays) + GetParam().scenario);
    const run_result r = run(request("discoverArrays"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(response_exists());
    EXPECT_EQ(response(), "");
    EXPECT_NE(untimed(r.err).find(GetParam().logline), std::string::npos) << r.err;
}

// A tool's exit code returns in the result word: 5 gives 0x00000005 and 251 gives 0x000000fb,
// while a bad port name sets 0x00010000. ArrayListFails needs piped=1 because the connection test
// runs the same arrayinfo arguments earlier; the failure must hit the call whose output is read.
// The PWWN of ShortPortWwn has 15 digits, one fewer than the others.
INSTANTIATE_TEST_SUITE_P(
    cases, sra_discover_fails,
    ::testing::Values(
        failing_case{"GroupListFails", "sra_rc tool=arrayinfo match=\"-IQ -g\" rc=239\n",
                     "[VXSRA]: [arrayinfo_g_exe] : '\"" /* path */},
        failing_case{"ArrayListFails", "sra_rc tool=arrayinfo match=\"-IQ -l\" piped=1 rc=5\n",
                     "-IQ -l 2>NUL' failed with RC=5.\n[VXSRA]: [command_main] : 'discoverArrays' "
                     "failed with error(0x00000005).\n"},
        failing_case{"ShortPortWwn", "sra_vol group=G2 serial=64034 ldev=9 pwwn=5AC0FFEE1234560\n",
                     "[VXSRA]: [disarray_exe] : Unknown PWWN.\n[VXSRA]: [command_main] : "
                     "'discoverArrays' failed with error(0x00010000).\n"},
        failing_case{"DisplayFailsInTheFirstPass", "sra_rc tool=duoshow match=\"-IQ -g G1\" rc=239\n",
                     "-CLI -l -fw 2>NUL' failed with RC=239.\n"},
        failing_case{"ManagerCannotBeAttached", "sra_rc tool=duoshow match=\"-IQ -g G1\" rc=251\n",
                     "'discoverArrays' failed with error(0x000000fb).\n"}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

TEST_F(sra_discover, attach_failure_ends_the_group_loop_and_the_second_pass_accepts_no_group)
{
    scenario(std::string(two_arrays) +
             "sra_rc tool=duoshow match=\"-IQ4 -g G1\" rc=239\n"
             "sra_rc tool=duoshow match=\"-IQ4 -g G2\" rc=251\n");
    // Failures in the second pass do not fail the run: G1 ends with 239 and G2 with 251 through
    // instance 4, and the status is still 0.
    ASSERT_EQ(run(request("discoverArrays")).status, 0);
    scenario(std::string(two_arrays) + "sra_rc tool=duoshow match=\"-IQ -g G1\" rc=251\n");
    // The same code 251 in the first pass is fatal.
    EXPECT_EQ(run(request("discoverArrays")).status, 1);
    // The last duoshow call is the one for G1, so the loop ended there and G2 was not asked.
    EXPECT_EQ(runs_of("duoshow").back(), "-IQ -g G1 -CLI -l -fw");
}

// The added rows are short of columns, carry a negative serial or have a PWWN of 15 digits. The
// last one does not fail the run as ShortPortWwn does; unlike that volume, its row names none of
// the listed serials.
TEST_F(sra_discover, tool_output_with_odd_columns_is_skipped)
{
    scenario(std::string(two_arrays) +
             "sra_raw tool=arrayinfo match=\"-l\" line=\"0 1 2 3 4 77777\"\n"
             "sra_raw tool=arrayinfo match=\"-l\" line=\"0 1 2 3 4 -5 NEG x\"\n"
             "sra_raw tool=duoshow match=\"G1\" line=\"G1 a L 5AC0FFEE12345600 0\"\n"
             "sra_raw tool=duoshow match=\"G1\" line=\"G1 a L 5AC0FFEE1234560 0 0 1 P-VOL\"\n");
    ASSERT_EQ(run(request("discoverArrays")).status, 0);
    EXPECT_EQ(xpath(response(), "//Array/@id"), (strs{"64034", "64035", "64099"}));
}

// Group names come from tool output and are put into a command line. A shell that interpreted the
// first name would end the command at the semicolon and create the file pwned; the second would
// start a pipe. The recorded arguments must hold both names unchanged, and the file must not
// exist.
TEST_F(sra_discover, a_group_name_from_tool_output_stays_one_argument)
{
    scenario("sra_array serial=1 model=A\n"
             "sra_group name=\"G;touch${IFS}pwned\" kind=K\n"
             "sra_group name=|x&y kind=K\n");
    ASSERT_EQ(run(request("discoverArrays")).status, 0);
    EXPECT_EQ(runs_of("duoshow")[0], "-IQ -g G;touch${IFS}pwned -CLI -l -fw");
    EXPECT_EQ(runs_of("duoshow")[1], "-IQ -g |x&y -CLI -l -fw");
    EXPECT_NE(::access(path("pwned").c_str(), F_OK), 0);
}

// The two ways of starting a tool set different bits: 0x00200000 when its output is read through
// popen, 0x00400000 when it is run through system().
TEST_F(sra_discover, tools_that_cannot_start_are_reported_in_the_result_word)
{
    scenario(two_arrays);
    // Removing duoshow leaves arrayinfo working, so the run gets as far as the first group before
    // it fails.
    ASSERT_EQ(::unlink(path("QARNM/etc/duoshow.exe").c_str()), 0);
    run_result r = run(request("discoverArrays"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(untimed(r.err).find("[VXSRA]: [\"" + win_dir() +
                                  "\\QARNM\\etc\\duoshow.exe\" -IQ -g G1 -CLI "
                                  "-l -fw 2>NUL]: popen: No such file or directory\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("'discoverArrays' failed with error(0x00200000)"), std::string::npos);

    // Instance 3 has to be down and -auto given, or mgrlaunch would not be called at all.
    scenario("sra_inst num=3\n");
    ASSERT_EQ(::unlink(path("QARNM/etc/mgrlaunch.exe").c_str()), 0);
    r = run(request("discoverArrays"), {"-auto"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(untimed(r.err).find("[VXSRA]: [system()]: \"" + win_dir() +
                                  "\\QARNM\\etc\\mgrlaunch.exe\" "
                                  "2>NUL 1>NUL: No such file or directory\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("with error(0x00400000)"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Manager instances

class sra_instances : public world {};

// sra_inst marks an instance that does not answer until it is launched. Each instance is tested
// and started before the next one, the array list follows when both are up, and the two are
// stopped in the order in which they were started.
TEST_F(sra_instances, auto_starts_missing_instances_and_stops_them_at_exit)
{
    scenario(std::string(two_arrays) + "sra_inst num=3\nsra_inst num=4\n");
    const run_result r = run(request("discoverArrays"), {"-auto", "loglvl=info", "sralog=log"});
    EXPECT_EQ(r.status, 0);
    const strs all = runs();
    // Guards the iterator arithmetic below, which takes five calls from the front and two from the
    // back.
    ASSERT_GE(all.size(), 6u);
    EXPECT_EQ(
        strs(all.begin(), all.begin() + 5),
        (strs{"arrayinfo -IQ -l", "mgrlaunch", "arrayinfo -IQ4 -l", "mgrlaunch 4", "arrayinfo -IQ -l"}));
    EXPECT_EQ(strs(all.end() - 2, all.end()), (strs{"mgrhalt", "mgrhalt 4"}));
    // The test of instance 3 ends with 251, which means not running and leads to a start rather
    // than an error. With sralog=log the message goes to that file, at level info.
    EXPECT_NE(untimed(slurp(path("log")))
                  .find("[VXSRA]: [qarnmconn_exe] : '\"" + win_dir() +
                        "\\QARNM\\etc\\arrayinfo.exe\" -IQ -l  1>NUL' returned with RC=251 on "
                        "QARNMINST=3.\n"),
              std::string::npos);
}

// mgrlaunch ending with 1 does not stop the run, and the instance does not count as started, so
// there is no mgrhalt at the end. The status is 1 because the array list fails later.
TEST_F(sra_instances, nothing_to_start_means_nothing_to_stop)
{
    scenario("sra_inst num=-1\nsra_rc tool=mgrlaunch rc=1\n");
    const run_result r = run(request("discoverArrays", "", "other"), {"-auto"});
    EXPECT_EQ(r.status, 1); // instance -1 still does not answer the array list
    // Without QARNMINST the second instance is 0; it answers, so it is not started.
    EXPECT_EQ(runs(), (strs{"arrayinfo -IQ -l", "mgrlaunch", "arrayinfo -IQ0 -l", "arrayinfo -IQ -l"}));
    // Neither the address nor the environment names an instance, so the variable is absent from
    // the tools' environment, not set to -1.
    EXPECT_FALSE(records()[0].has_var("QARNMINST"));
}

// Exit code 3 of mgrlaunch, unlike 1 in the test above, is fatal: instance 0 is not even tested,
// and the code appears in the message.
TEST_F(sra_instances, failed_start_of_the_first_instance_ends_the_run)
{
    scenario("sra_rc tool=arrayinfo match=\"-IQ -l\" rc=1\n"
             "sra_rc tool=mgrlaunch rc=3\n");
    const run_result r = run(request("discoverArrays", "", "QARNMINST=-1"), {"-auto"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(runs(), (strs{"arrayinfo -IQ -l", "mgrlaunch"}));
    EXPECT_NE(untimed(r.err).find("[command_main] : Can't be connected to QARNMINST=-1 with "
                                  "error(0x00000003).\n"),
              std::string::npos);
    EXPECT_EQ(response(), "");
}

// An instance number without a mailslot name, or an Address text that the commands would
// refuse as QARNMINST, is a bad address; what the commands take passes as they read it.
TEST_F(sra_instances, an_instance_number_without_a_mailslot_name_is_a_bad_address)
{
    // The address has priority: QARNMINST=x is refused although the environment holds a good 2,
    // while an address without QARNMINST leaves the environment's value in force. An h before the
    // digits and leading blanks are accepted, an empty number in the address means 0, and trailing
    // text is refused. The highest number is 2047. With -auto the next instance is needed as well,
    // so 2047 would require 2048 and is refused too.
    struct {
        const char *addr;
        const char *env; // QARNMINST of the environment, or null
        bool autostart;
        bool refused;
        const char *child = nullptr; // the QARNMINST the tools get
    } const cases[] = {
        {"QARNMINST=1x", nullptr, false, true},
        {"QARNMINST=3 spare", nullptr, false, true},
        {"QARNMINST=x", "QARNMINST=2", false, true},
        {"QARNMINST=h", nullptr, false, true},
        {"QARNMINST=", nullptr, false, false, "QARNMINST=0"},
        {"QARNMINST=h5", nullptr, false, false, "QARNMINST=5"},
        {"QARNMINST= 6", nullptr, false, false, "QARNMINST=6"},
        {"other", "QARNMINST=2x", false, true},
        {"other", "QARNMINST=", false, false, "QARNMINST="},
        {"QARNMINST=2147483647", nullptr, true, true},
        {"QARNMINST=99999999999", nullptr, false, true},
        {"QARNMINST=2048", nullptr, false, true},
        {"QARNMINST=2047", nullptr, true, true}, // no second instance beyond it
        {"QARNMINST=2047", nullptr, false, false},
        {"other", "QARNMINST=-2", false, true},
        {"other", "QARNMINST=4000", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.addr) + (c.env ? c.env : ""));
        // env_extra belongs to the test object and outlives a run, so a value from the previous
        // case would otherwise leak into this one.
        env_extra.clear();
        if (c.env) env_extra.push_back(c.env);
        std::vector<std::string> args;
        if (c.autostart) args.push_back("-auto");
        const run_result r = run(request("discoverArrays", "", c.addr), args);
        if (c.refused) {
            EXPECT_EQ(r.status, 1);
            // The address is judged before any tool is started.
            EXPECT_EQ(runs(), strs{});
            // The message quotes the address of the request even when the refused number came from
            // the environment, as with other and QARNMINST=2x.
            EXPECT_NE(untimed(r.err).find(std::string("[command_main] : Can't be connected to ") + c.addr +
                                          " with error(0x00000001).\n"),
                      std::string::npos)
                << r.err;
        } else {
            EXPECT_EQ(r.status, 0);
            // Must stop the test here if nothing ran, because the next line reads the first
            // element.
            ASSERT_FALSE(runs().empty());
            EXPECT_EQ(runs()[0], "arrayinfo -IQ -l");
            if (c.child) {
                EXPECT_TRUE(records()[0].has_env(c.child));
            }
        }
    }
}

// The connection test itself fails, so the run ends after one call; its exit code 1 is the error
// reported.
TEST_F(sra_instances, without_auto_nothing_is_started)
{
    scenario("sra_rc tool=arrayinfo match=\"-IQ -l\" rc=1\n");
    const run_result r = run(request("discoverArrays"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(runs(), strs{"arrayinfo -IQ -l"});
    EXPECT_NE(r.err.find("error(0x00000001)"), std::string::npos);
}

TEST_F(sra_instances, a_failing_halt_of_the_second_instance_is_a_warning_only)
{
    scenario(std::string(two_arrays) + "sra_inst num=4\nsra_rc tool=mgrhalt rc=9\n");
    run_result r = run(request("discoverArrays"), {"-auto"});
    EXPECT_EQ(r.status, 0);
    // Instance 3 was already running and is left alone; the run halts just the instance it
    // started.
    EXPECT_EQ(runs_of("mgrhalt"), strs{"4"});
    // At the default log level the failed halt leaves no trace on stderr.
    EXPECT_EQ(r.err.find("[qarnmstdn_exe]"), std::string::npos);
    ::remove(path("inst4.up").c_str());
    // The marker file of instance 4 was removed just before, so it counts as down again and this
    // run has to start and halt it once more. With loglvl=warning the failed halt is now reported.
    r = run(request("discoverArrays"), {"-auto", "loglvl=warning"});
    EXPECT_NE(untimed(r.err).find("' failed with RC=9, INST=4.\n"), std::string::npos) << r.err;
}

// Contrast with the first instance, whose failed start ends the run: here the array list is still
// answered by instance 3 and the status is 0.
TEST_F(sra_instances, a_second_instance_that_cannot_start_is_a_warning_only)
{
    scenario(std::string(two_arrays) +
             "sra_rc tool=arrayinfo match=\"-IQ4 -l\" rc=251\n"
             "sra_rc tool=mgrlaunch match=4 rc=7\n");
    const run_result r = run(request("discoverArrays"), {"-auto", "loglvl=warning"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(untimed(r.err).find("mgrlaunch.exe\" 4 2>NUL 1>NUL' failed with RC=7.\n"), std::string::npos);
    // The launch failed, so there is no started instance to halt.
    EXPECT_TRUE(runs_of("mgrhalt").empty());
}

} // namespace
