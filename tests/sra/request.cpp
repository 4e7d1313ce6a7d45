// VXSRA end to end: options, the request reader's checks, the response stream and the log.
#include <sys/stat.h>

#include "tests/sra/sra_world.h"

namespace {

using namespace sra_test;
using strs = std::vector<std::string>;

// SetUp leaves the scenario empty, so a test that needs a discovery to find something hands this
// line to scenario() before run(). The 64034 that the tests look for in the response comes from
// here.
const char *const one_array = "sra_array serial=64034 model=M\n";

// Standard output is compared with this text as a whole, so blanks and line ends count. The %s is
// no printf format here: usage() puts the program's path in its place.
const char *const usage_text =
    " Ver&Rev: 01.00.08\n"
    " Usage  : %s\n"
    " [-h]                Help/Usage\n"
    " [-XMLSTDOUT]        Change XML_output to STDOUT.\n"
    " [-XMLSTDERR]        Change XML_output to STDERR.\n"
    " [-auto]             Start QARNM automatically.\n"
    " [sralog=path_name]  Change STDERR_output to path_name.\n"
    " [loglvl=value]      Change logging level to ( quiet/error/warning/info/verbose/trivia ) on STDERR.\n"
    " [timeout=value]     Specify timeout_value( in sec ) for JV/Async.\n"
    " [testMU=value]      Specify MU# using for testFailover.\n";

class sra_request : public world {
  protected:
    std::string usage() const
    {
        // The path must be built just as run() builds argv[0], from DUO_BIN plus the program's
        // name, because the usage text shows the path the program was started with.
        std::string u = usage_text;
        return u.replace(u.find("%s"), 2, std::string(std::getenv("DUO_BIN")) + "/VXSRA");
    }
};

TEST_F(sra_request, help_prints_usage_once_per_argument_and_reads_no_request)
{
    // The two arguments -h and bogus give one usage text apiece, which is why the expected output
    // is the text twice. The request is a good one, so the empty run record and the absent
    // response show that the usage ends the run before any work starts.
    const run_result r = run(request("discoverArrays"), {"-h", "bogus", "sralog=log"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, usage() + usage());
    EXPECT_TRUE(runs().empty());
    EXPECT_FALSE(response_exists());
    EXPECT_EQ(::access(path("log").c_str(), F_OK), 0); // the sralog= behind it still opens
}

// The cases fill this by position, so the order of the fields matters. The request goes to
// standard input unchanged, and logline is searched for as a part of the log, so it may be a whole
// line or just its telling piece.
struct bad_case {
    // This becomes the suffix of the test's name, so it must be unique among the cases and made of
    // letters, digits and underscores, as GoogleTest demands.
    const char *name;
    std::string req;
    std::string logline;
    bool creates_response; // the output file was opened before the failure
};

class sra_bad_request : public world, public ::testing::WithParamInterface<bad_case> {};

TEST_P(sra_bad_request, ends_with_status_one_and_no_response)
{
    scenario(one_array);
    const run_result r = run(GetParam().req);
    EXPECT_EQ(r.status, 1);
    // The response text alone can't tell an output file that was opened and left empty from one
    // that was not created, since slurp() gives an empty string for both. This check makes that
    // difference.
    EXPECT_EQ(response_exists(), GetParam().creates_response);
    EXPECT_EQ(response(), "");
    // The expected lines start with the prefix that untimed() leaves once the time stamp is cut
    // out. The raw log would not match them.
    EXPECT_NE(untimed(r.err).find(GetParam().logline), std::string::npos) << r.err;
}

// Cuts out the first occurrence. The piece must stand in the request exactly as request() writes
// it: if it is not found, erase() gets npos as its position and throws std::out_of_range, so a
// change of that layout shows up at once.
std::string without(std::string req, const std::string &what)
{
    return req.erase(req.find(what), what.size());
}

// The cases with false fail while the request is read and checked, or at opening the output file;
// those with true fail inside the command, after that file was opened. TruncatedStream keeps 70
// characters: 39 for the first line, 10 for the second, 8 up to the name and 13 of its 14 letters,
// so the input ends inside the name. KeyWithAnAmpersand expects the entity in the log as it was
// written, not decoded, and BadAction shows that the action is compared with regard to case.
INSTANTIATE_TEST_SUITE_P(
    cases, sra_bad_request,
    ::testing::Values(
        bad_case{"NoName", without(request("discoverArrays"), "<Name>discoverArrays</Name>"),
                 "[VXSRA]: [command_main] : Parameter in XML was NOT enough.\n", false},
        bad_case{"NoOutputFile", without(request("discoverArrays"), "<OutputFile>out.xml</OutputFile>"),
                 "Parameter in XML was NOT enough", false},
        bad_case{"NoAddress", without(request("discoverArrays"), "<Address>QARNMINST=3</Address>"),
                 "Parameter in XML was NOT enough", false},
        bad_case{"AddressOutsideConnectSpec",
                 "<Command><Name>discoverArrays</Name><OutputFile>out.xml</OutputFile>\n"
                 "<ConnectSpec><Name>s</Name></ConnectSpec><Address>QARNMINST=3</Address>\n"
                 "</Command>\n",
                 "Parameter in XML was NOT enough", false},
        bad_case{"TruncatedStream", request("discoverArrays").substr(0, 70),
                 "Parameter in XML was NOT enough", false},
        bad_case{"KeyTooLong", request("failover", "<ArrayId>1</ArrayId>" + keys_xml({std::string(63, '1')})),
                 "[VXSRA]: [command_main] : XML length over -> [" + std::string(63, '1') + "].\n", false},
        bad_case{"KeyWithALetter", request("failover", "<ArrayId>1</ArrayId>" + keys_xml({"1", "2a"})),
                 "[command_main] : ReplicaLunKey in XML was NOT a number -> [2a].\n", false},
        bad_case{
            "KeyWithAnAmpersand",
            request("testFailover", "<ArrayId>1</ArrayId><Action>start</Action>" + keys_xml({"1&amp;2"})),
            "NOT a number -> [1&amp;2]", false},
        bad_case{"EmptyFirstKey", request("failover", "<ArrayId>1</ArrayId>" + keys_xml({""})),
                 "NOT a number -> []", false},
        bad_case{"NoArrayIdForLuns", request("discoverLuns"),
                 "[VXSRA]: [command_discoverLuns] : NO arrayId in XML.\n", true},
        bad_case{"NoKeysForFailover", request("failover", "<ArrayId>1</ArrayId>"),
                 "[VXSRA]: [command_failover] : NO ReplicaLunKey in XML.\n", true},
        bad_case{"NoKeysForTest", request("testFailover", "<ArrayId>1</ArrayId><Action>start</Action>"),
                 "[VXSRA]: [command_testFailover] : NO ReplicaLunKey in XML.\n", true},
        bad_case{"BadAction",
                 request("testFailover", "<ArrayId>1</ArrayId><Action>Start</Action>" + keys_xml({"1"})),
                 "[VXSRA]: [command_testFailover] : Action in XML was NOT start/stop.\n", true},
        bad_case{"OutputFileCannotBeCreated",
                 "<Command><Name>discoverArrays</Name><OutputFile>no/such/dir/out.xml</OutputFile>"
                 "<ConnectSpec><Name>s</Name><Address>a</Address></ConnectSpec></Command>\n",
                 "[VXSRA]: [no/such/dir/out.xml]: fopen: No such file or directory\n", false}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

TEST_F(sra_request, key_checks_run_no_tool)
{
    // The first key is good and the second is not. An empty record therefore shows that the second
    // key is checked before any tool is run for the first.
    run(request("failover", "<ArrayId>1</ArrayId>" + keys_xml({"1", "x"})));
    EXPECT_TRUE(runs().empty());
}

TEST_F(sra_request, unknown_command_creates_an_empty_response_with_status_zero)
{
    const run_result r = run(request("rediscover"));
    EXPECT_EQ(r.status, 0);
    // Both checks are needed, because response() is empty for an absent file as well.
    EXPECT_TRUE(response_exists());
    EXPECT_EQ(response(), "");
    EXPECT_EQ(runs(), strs{"arrayinfo -IQ -l"}); // only the manager check
}

TEST_F(sra_request, a_request_on_one_line_without_a_newline_runs)
{
    scenario(one_array);
    std::string req = request("discoverArrays");
    // Every line end becomes a blank, the last one included, and pop_back() then drops that last
    // blank. The input so ends right behind the closing tag, and the reader can't count on a line
    // end to finish the request.
    for (char &c : req)
        if (c == '\n') c = ' ';
    req.pop_back();
    ASSERT_EQ(run(req).status, 0);
    EXPECT_EQ(xpath(response(), "//Array/@id"), strs{"64034"});
}

TEST_F(sra_request, a_value_over_two_lines_is_joined_by_one_blank)
{
    scenario(one_array);
    // The line break lies inside the address, between the equals sign and the 3. The dump must
    // show the two parts with one blank between them, as QARNMINST= 3.
    const std::string req = request("discoverArrays", "", "QARNMINST=\n3");
    ASSERT_EQ(run(req, {"loglvl=trivia"}).status, 0);
    EXPECT_NE(untimed(run(req, {"loglvl=trivia"}).err).find("[XML_con_addr] : QARNMINST= 3\n"),
              std::string::npos);
}

TEST_F(sra_request, response_stream_choices)
{
    scenario(one_array);
    // Both orders must end the same way: the response goes to standard error and standard output
    // stays empty. So the order of the two options does not decide, and -XMLSTDERR prevails.
    for (const strs &args : {strs{"-XMLSTDOUT", "-XMLSTDERR"}, strs{"-XMLSTDERR", "-XMLSTDOUT"}}) {
        const run_result r = run(request("discoverArrays"), args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("<Array id=\"64034\">"), std::string::npos);
        EXPECT_FALSE(response_exists());
    }
    // The same unusable output name makes the case OutputFileCannotBeCreated fail. With -XMLSTDOUT
    // the run succeeds, so the name in the request plays no part once a stream is chosen.
    std::string req = request("discoverArrays");
    req.replace(req.find("out.xml"), 7, "no/such/dir/out.xml");
    const run_result r = run(req, {"-XMLSTDOUT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(xpath(r.out, "//Array/@id"), strs{"64034"});
}

TEST_F(sra_request, output_file_in_the_drive_form_lives_below_the_emulation_root)
{
    scenario(one_array);
    ::mkdir(path("root").c_str(), 0755);
    ::mkdir(path("root/drives").c_str(), 0755);
    ::mkdir(path("root/drives/c").c_str(), 0755);
    ::mkdir(path("root/drives/c/sra").c_str(), 0755);
    // run() adds env_extra to the environment of the program. With this root, C:\\sra\\resp.xml is
    // expected at drives/c/sra/resp.xml below it, the drive letter in lower case. The directories
    // are made beforehand.
    env_extra = {"DUO_SYSROOT=" + path("root")};
    std::string req = request("discoverArrays");
    req.replace(req.find("out.xml"), 7, "C:\\sra\\resp.xml");
    ASSERT_EQ(run(req).status, 0);
    EXPECT_EQ(xpath(slurp(path("root/drives/c/sra/resp.xml")), "//Array/@id"), strs{"64034"});
}

// Only the end tag of an element of the request ends a value: a text that begins with '/',
// as an absolute path on this host does, is text.
TEST_F(sra_request, texts_that_begin_with_a_slash_are_kept)
{
    scenario(one_array);
    ::mkdir(path("abs").c_str(), 0755);
    std::string req = request("discoverArrays");
    req.replace(req.find("out.xml"), 7, path("abs/resp.xml"));
    // The request has two Name elements, and searching for the text with site picks the one in
    // ConnectSpec. The 17 is the length of that whole element. The new value has a slash at its
    // start and another after a blank, so both places are covered.
    req.replace(req.find("<Name>site</Name>"), 17, "<Name>/site /x</Name>");
    const run_result r = run(req, {"loglvl=trivia"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(xpath(slurp(path("abs/resp.xml")), "//Array/@id"), strs{"64034"});
    EXPECT_NE(untimed(r.err).find("[XML_con_name] : /site /x\n"), std::string::npos) << r.err;
}

TEST_F(sra_request, names_the_root_refuses_fail_and_driveless_names_land_on_the_install_drive)
{
    scenario(one_array);
    // Parents stand before their children, because mkdir() makes one level at a time. Drive d with
    // its QARNM directory is where the names without a drive letter are expected further down.
    for (const char *d : {"root", "root/drives", "root/drives/c", "root/drives/d", "root/drives/d/QARNM"})
        ::mkdir(path(d).c_str(), 0755);
    env_extra = {"DUO_SYSROOT=" + path("root")};
    // Both names climb above the root by their double dots, one from a drive and one without. The
    // response and the log are given the same name, and the run must fail with the name quoted as
    // it was written.
    for (const char *bad : {"C:\\..\\..\\tmp\\x", "\\..\\..\\x"}) {
        SCOPED_TRACE(bad);
        std::string req = request("discoverArrays");
        req.replace(req.find("out.xml"), 7, bad);
        const run_result r = run(req, {std::string("sralog=") + bad});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string("]: [") + bad + "]: fopen: "), std::string::npos) << r.err;
        // A backslash is an ordinary character in a file name on this host, so a name that went to
        // fopen() untranslated could create a file called just that in the working directory. This
        // check rules it out.
        EXPECT_NE(::access(path(bad).c_str(), F_OK), 0); // no file of the literal name
    }
    std::string req = request("discoverArrays");
    req.replace(req.find("out.xml"), 7, "\\QARNM\\resp.xml");
    ASSERT_EQ(run(req, {"sralog=\\QARNM\\sra.log", "loglvl=info"}).status, 0);
    EXPECT_EQ(xpath(slurp(path("root/drives/d/QARNM/resp.xml")), "//Array/@id"), strs{"64034"});
    EXPECT_NE(slurp(path("root/drives/d/QARNM/sra.log")), "");
}

TEST_F(sra_request, tool_texts_that_are_no_xml_still_give_a_response_that_parses)
{
    // The text is cut into pieces because a hex escape takes in all hex digits that follow it:
    // \\x01 directly before B would be read as \\x1B, and \\xff before C would run on in the same
    // way.
    scenario("sra_array serial=64034 model=A\x01"
             "B\xff"
             "C\xc3\xa9\n");
    const run_result r = run(request("discoverArrays"), {"loglvl=info"});
    ASSERT_EQ(r.status, 0);
    // The control character 01 is not allowed in XML 1.0, and the byte ff can't occur in UTF-8.
    // Each of them turns into U+FFFD, the bytes EF BF BD, while the valid pair C3 A9 stays. That
    // makes the two replaced bytes that the log line counts.
    EXPECT_EQ(xpath(response(), "//Model"),
              strs{"A\xEF\xBF\xBD"
                   "B\xEF\xBF\xBD"
                   "C\xc3\xa9"});
    EXPECT_NE(r.err.find("[xml_esc] : 2 byte(s) that are no XML character replaced in 'A"), std::string::npos)
        << r.err;
}

TEST_F(sra_request, log_levels_decide_what_is_logged_and_where_child_errors_go)
{
    scenario(one_array);
    // Below level 3 the children's standard error is discarded.
    run_result r = run(request("discoverArrays"));
    EXPECT_EQ(r.err, "");
    // This time the level comes from the request and not from an option, so the run shows that
    // LogLevel takes effect when no loglvl= is given.
    r = run(request("discoverArrays", "<LogLevel>info</LogLevel>"));
    EXPECT_NE(r.err.find("arrayinfo: stand-in run: -IQ -g"), std::string::npos);
    // debug: the children keep their own command log, so QARNC_LOG is not set for them.
    r = run(request("discoverArrays"), {"loglvl=debug"});
    for (const auto &rec : records()) EXPECT_FALSE(rec.has_var("QARNC_LOG")) << rec.tool;
    EXPECT_NE(untimed(r.err).find("[VXSRA]: [exit_main]  : exit with [0]\n"), std::string::npos);
    // A word that is no level gives 0: nothing at all is logged, not even errors.
    r = run(without(request("discoverArrays"), "<Name>discoverArrays</Name>"), {"loglvl=bogus"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    // loglvl= wins over the request's LogLevel.
    r = run(request("discoverArrays", "<LogLevel>trivia</LogLevel>"), {"loglvl=error"});
    // Had the request's trivia been used, the log would have text in it. An empty standard error
    // shows that the option's error level was in force.
    EXPECT_EQ(r.err, "");
}

TEST_F(sra_request, the_log_file_takes_the_childrens_errors_too)
{
    scenario(one_array);
    // The name log is relative and so lies in the test's directory, which run() makes the working
    // directory. At level info the children's errors are kept, and they must be in that file while
    // standard error stays empty.
    const run_result r = run(request("discoverArrays"), {"loglvl=info", "sralog=log"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string log = untimed(slurp(path("log")));
    EXPECT_NE(log.find("[VXSRA]: [qarnmconn_exe] : '"), std::string::npos);
    EXPECT_NE(log.find("arrayinfo: stand-in run: -IQ -l"), std::string::npos);
}

TEST_F(sra_request, request_dump_at_trivia)
{
    scenario(one_array);
    // run() drops variables of these names that the test itself was started with before it adds
    // these, so the values in the dump can come from here only.
    env_extra = {"SplitReplication=true", "VXSRATOV=30", "VXSRATMU=2"};
    const run_result r = run(request("discoverArrays",
                                     "<InitiatorGroupList><InitiatorGroup id=\"hg\">\n"
                                     "<Initiator>iqn.x:1</Initiator></InitiatorGroup>\n"
                                     "</InitiatorGroupList>\n"),
                             {"loglvl=trivia", "testMU="});
    // The lines are searched for as one block, so their order, their padding and the blank after
    // an empty value all count. The empty testMU= on the command line leaves the 2 of VXSRATMU
    // standing, and the line breaks around the initiator don't show up in its line.
    EXPECT_NE(untimed(r.err).find("[VXSRA]: [VXSRAVER]     : 01.00.08\n"
                                  "[VXSRA]: [XML_name]     : discoverArrays\n"
                                  "[VXSRA]: [XML_action]   : \n"
                                  "[VXSRA]: [XML_con_name] : site\n"
                                  "[VXSRA]: [XML_con_addr] : QARNMINST=3\n"
                                  "[VXSRA]: [XML_arrayId]  : \n"
                                  "[VXSRA]: [XML_split]    : true\n"
                                  "[VXSRA]: [XML_outfile]  : out.xml\n"
                                  "[VXSRA]: [XML_loglvl]   : \n"
                                  "[VXSRA]: [VXSRATOV]     : 30 sec\n"
                                  "[VXSRA]: [VXSRATMU]     : 2\n"
                                  "[VXSRA]: [VXSRASPLIT]   : true\n"
                                  "[VXSRA]: [XML_IniPort]  : hg => iqn.x:1\n"),
              std::string::npos)
        << r.err;
}

TEST_F(sra_request, texts_too_long_for_their_command_lines_are_refused_not_cut)
{
    // A tool path over 255 characters ends the run before the request is read.
    env_extra = {"QARNMROOT=" + dir + "/" + std::string(240, 'r')};
    // The test's directory has 15 characters, so with the slash and the 240 letters the root alone
    // comes to 256, over the limit of 255 even before the tools' subdirectory. As env_extra names
    // a QARNMROOT, run() does not add its own.
    run_result r = run(request("discoverArrays"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(untimed(r.err).find("[VXSRA]: [command_main] : The path of the tools is longer than "
                                  "255 characters -> [\""),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(runs().empty());
    EXPECT_FALSE(response_exists());

    // A group name that makes its display's command line longer than 319 characters.
    env_extra.clear();
    // The name takes 300 of the 319 characters, which leaves 19 for everything else on the command
    // line. The last check of the test shows that duoshow is then not started at all, rather than
    // started with a shortened name.
    scenario(std::string(one_array) + "sra_group name=" + std::string(300, 'g') + " kind=K\n");
    r = run(request("discoverArrays"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(untimed(r.err).find("[VXSRA]: [run_cmd] : The command line is longer than 319 "
                                  "characters -> ["),
              std::string::npos);
    EXPECT_NE(r.err.find("'discoverArrays' failed with error(0x00200000)"), std::string::npos);
    EXPECT_TRUE(runs_of("duoshow").empty());
}

TEST_F(sra_request, prompt_mode_ends_at_quit)
{
    scenario(one_array);
    std::string req = request("discoverArrays");
    // The 10 is the length of the closing tag. What follows the quit line is the beginning of
    // another request, which must not be acted on.
    req.replace(req.find("</Command>"), 10, "</Command>\nquit_XML\n<Command><Name>discoverLuns</Name>");
    const run_result r = run(req, {"-XMLPROMPT", "-XMLSTDERR"});
    EXPECT_EQ(r.status, 0);
    // The response is sent to standard error so that standard output holds the prompt alone. The
    // exact comparison also shows that no second prompt is printed.
    EXPECT_EQ(r.out, "[VXSRA]# ");
    EXPECT_NE(r.err.find("<ArrayList>"), std::string::npos);
}

TEST_F(sra_request, a_read_error_on_standard_input_fails_the_request)
{
    stdin_path = dir; // reading a directory fails at once
    // Opening a directory for reading succeeds, so the program gets a valid descriptor and the
    // error comes from the read itself. The empty request is still written to its file, but
    // stdin_path takes its place as the input.
    const run_result r = run("");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(untimed(r.err).find("[VXSRA]: [command_main] : Can't read the XML request -> ["),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(runs().empty());
}

} // namespace
