// VXSRA end to end: failover through a scripted sitegrab, and testFailover.
#include "tests/sra/sra_world.h"

namespace {

using namespace sra_test;
using strs = std::vector<std::string>;

// A full 32 hex digits, because the check also looks at the width of this column: with only the 8
// digits "6AC0FFEE" a run ends in error(0x00020000), as column_widths_and_display_failures shows.
const char *const lw1 = "6ac0ffee000000000000000000000200";

// Secondary volumes of array 64035: 200 alone, 201 and 202 in consistency group 5, and
// 203, which is a primary volume.
const char *const fo_world = "sra_vol serial=64035 ldev=200 mu=0 ps=S-VOL status=PAIR fence=NEVER "
                             "lwwn=6ac0ffee000000000000000000000200\n"
                             "sra_vol serial=64035 ldev=201 mu=0 ps=S-VOL status=PAIR fence=ASYNC ctg=5 "
                             "lwwn=6AC0FFEE000000000000000000000201\n"
                             "sra_vol serial=64035 ldev=202 mu=0 ps=S-VOL status=PAIR fence=ASYNC ctg=5 "
                             "lwwn=6AC0FFEE000000000000000000000202\n"
                             "sra_vol serial=64035 ldev=203 mu=0 ps=P-VOL status=PAIR fence=NEVER "
                             "lwwn=6AC0FFEE000000000000000000000203\n";

// The initiator carries a ':' because a request without one draws an "invalid Initiator Port"
// warning at log level 2. Text in extra goes behind the initiator list.
std::string fo_request(const strs &keys, const std::string &extra = "")
{
    return request("failover",
                   "  <ArrayId>64035</ArrayId>\n" + keys_xml(keys) +
                       "  <InitiatorGroupList><InitiatorGroup id=\"h\">"
                       "<Initiator>50:06</Initiator></InitiatorGroup>"
                       "</InitiatorGroupList>\n" +
                       extra);
}

class sra_failover : public world {};

// Four keys lead to two takeover commands. Key 200 has no consistency group and gets its own -d
// command, 201 and 202 share group 5 and get one -dg command issued for 201, and 203 is already a
// primary volume, so nothing is run for it although it is still listed.
TEST_F(sra_failover, takes_over_volumes_and_consistency_groups_once)
{
    scenario(fo_world);
    const run_result r = run(fo_request({"200", "201", "202", "203"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // Compared as a whole text, so order, indentation and optional attributes all count:
    // consistencyGroupId appears only for the keys with a ctg, and the WWN of key 200, lower case
    // in the scenario, comes out in upper case.
    EXPECT_EQ(response(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Response>\n"
              "  <InitiatorGroupList></InitiatorGroupList>\n"
              "  <ReplicaLunList>\n"
              "    <ReplicaLun key=\"200\" id=\"200\"\n"
              "       wwn=\"6A:C0:FF:EE:00:00:00:00:00:00:00:00:00:00:02:00\">\n"
              "    </ReplicaLun>\n"
              "    <ReplicaLun key=\"201\" consistencyGroupId=\"5\" id=\"201\"\n"
              "       wwn=\"6A:C0:FF:EE:00:00:00:00:00:00:00:00:00:00:02:01\">\n"
              "    </ReplicaLun>\n"
              "    <ReplicaLun key=\"202\" consistencyGroupId=\"5\" id=\"202\"\n"
              "       wwn=\"6A:C0:FF:EE:00:00:00:00:00:00:00:00:00:00:02:02\">\n"
              "    </ReplicaLun>\n"
              "    <ReplicaLun key=\"203\" id=\"203\"\n"
              "       wwn=\"6A:C0:FF:EE:00:00:00:00:00:00:00:00:00:00:02:03\">\n"
              "    </ReplicaLun>\n"
              "  </ReplicaLunList>\n"
              "  <ReturnCode>0</ReturnCode>\n"
              "</Response>\n");
    EXPECT_EQ(xpath(response(), "//ReplicaLun/@key"), (strs{"200", "201", "202", "203"}));
    // Only the group command carries -t. With no timeout argument and no VXSRATOV set here, its
    // value is 60.
    EXPECT_EQ(runs_of("sitegrab"), (strs{"-IQ -d 64035 200 0 -S", "-IQ -dg 64035 201 0 -S -t 60"}));
    EXPECT_EQ(runs_of("duoshow")[0], "-IQ -d 64035 200 0 -CLI -l -fwe");
    // The check of sitegrab's two command lines above also keeps this loop from passing with no
    // sitegrab record to look at.
    for (const auto &rec : records())
        if (rec.tool == "sitegrab") {
            EXPECT_TRUE(rec.has_env("QARNMINST=3"));
            EXPECT_TRUE(rec.has_env("QARNC_LOG=STDERROUT"));
            EXPECT_TRUE(rec.has_env("QARNMDSPSIDE=1"));
        }
    // Guard commands run only on request: the test that expects them sets VXSRA_USE_NOREAD=1,
    // which is not set here.
    EXPECT_TRUE(runs_of("guardarm").empty());
}

// One exit code of sitegrab with the fence level of the volume and the exit status VXSRA must then
// end with. The name becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores.
struct grab_case {
    const char *name;
    int rc;
    // Decides the outcome for code 225, the one code tried with several levels: it passes with
    // NEVER and STATUS and fails with DATA.
    const char *fence;
    int status;
};

class sra_failover_exit_codes : public world, public ::testing::WithParamInterface<grab_case> {};

TEST_P(sra_failover_exit_codes, decide_success)
{
    const grab_case &c = GetParam();
    scenario(std::string("sra_vol serial=64035 ldev=200 mu=0 ps=S-VOL status=PAIR fence=") + c.fence +
             " lwwn=" + lw1 + "\n");
    // Makes the scripted sitegrab end with the code of this case.
    env_extra = {"SITEGRAB_RC=" + std::to_string(c.rc)};
    const run_result r = run(fo_request({"200"}));
    EXPECT_EQ(r.status, c.status) << r.err;
    // A response is written exactly when the run succeeds, so a caller never gets a partial list
    // together with a failure status.
    EXPECT_EQ(response().empty(), c.status != 0);
    if (c.status) {
        // The exit code of the tool lands in the low byte of an eight-digit hex number, so the six
        // digits before it must be zero: 239 is shown as 0x000000ef. The last two digits are left
        // out of the comparison.
        EXPECT_NE(untimed(r.err).find("' failed with error(0x" + std::string(8 - 2, '0')), std::string::npos);
    }
}

// Codes 0, 1, 2 and 5 count as success, 3, 4, 130 and 239 as failure, and 225 depends on the fence
// level. The lambda names each test after its case, so a failing run shows "PvolPsue" instead of
// an index.
INSTANTIATE_TEST_SUITE_P(
    cases, sra_failover_exit_codes,
    ::testing::Values(grab_case{"Nothing", 0, "NEVER", 0}, grab_case{"Swap", 1, "DATA", 0},
                      grab_case{"SvolSmpl", 2, "NEVER", 0}, grab_case{"SvolSsus", 5, "ASYNC", 0},
                      grab_case{"PvolSmpl", 3, "NEVER", 1}, grab_case{"PvolPsue", 4, "NEVER", 1},
                      grab_case{"VolcurNever", 225, "NEVER", 0}, grab_case{"VolcurStatus", 225, "STATUS", 0},
                      grab_case{"VolcurData", 225, "DATA", 1}, grab_case{"Other", 239, "NEVER", 1},
                      // a sitegrab ended by INT: 128 + 2, as a shell shows it
                      grab_case{"EndedBySignal", 130, "DATA", 1}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// One MU# must fit every key of the request. Under MU# 0 key 200 is SMPL, which rules that number
// out; under MU# 1 both keys are S-VOL, one in PAIR and one in SSWS, so both takeovers use 1.
TEST_F(sra_failover, uses_the_first_mu_under_which_all_keys_are_pairs)
{
    scenario(std::string("sra_vol serial=64035 ldev=200 mu=0 ps=SMPL status=SMPL lwwn=") + lw1 + "\n" +
             "sra_vol serial=64035 ldev=200 mu=1 ps=S-VOL status=PAIR ctg=3 lwwn=" + lw1 + "\n" +
             "sra_vol serial=64035 ldev=201 mu=1 ps=S-VOL status=SSWS ctg=- lwwn=" + lw1 + "\n");
    const run_result r = run(fo_request({"200", "201"}), {"timeout=30"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The ctg "-" of key 201 means no group, hence a plain -d command without -t. The timeout
    // argument of 30 replaces the usual 60 on the group command.
    EXPECT_EQ(runs_of("sitegrab"), (strs{"-IQ -dg 64035 200 1 -S -t 30", "-IQ -d 64035 201 1 -S"}));
    // The rejected attempt under MU# 0 is logged with the state that was read. The scenario names
    // neither a group nor a fence level for this volume, so G and NEVER are filled in for it.
    EXPECT_NE(untimed(r.err).find("[failover_chk] : '\"" + win_dir() +
                                  "\\QARNM\\etc\\duoshow.exe\" -IQ -d 64035 200 0 -CLI -l -fwe "
                                  "2>NUL' -> GRP = G, P/S = SMPL, Status = SMPL, Fence = NEVER.\n"),
              std::string::npos)
        << r.err;
}

// The volume is in COPY under each of the MU# 0, 1 and 2, so no later number can rescue the
// request after the first one is refused.
TEST_F(sra_failover, refuses_secondary_volumes_still_copying)
{
    scenario(std::string("sra_vol serial=64035 ldev=200 mu=0 ps=S-VOL status=COPY lwwn=") + lw1 + "\n" +
             "sra_vol serial=64035 ldev=200 mu=1 ps=S-VOL status=COPY lwwn=" + lw1 + "\n" +
             "sra_vol serial=64035 ldev=200 mu=2 ps=S-VOL status=COPY lwwn=" + lw1 + "\n");
    const run_result r = run(fo_request({"200"}));
    EXPECT_EQ(r.status, 1);
    // This value lies above the low byte, which is kept for exit codes of tools: it reports a
    // state found by the check, not a failed command.
    EXPECT_NE(r.err.find("'failover' failed with error(0x00001000) on arrayId(64035)."), std::string::npos);
    // The check comes before the first takeover, so a refused request has changed nothing on the
    // array.
    EXPECT_TRUE(runs_of("sitegrab").empty());
}

// Keys are checked in request order. Key 200 has a row, 999 and 998 have none, and the log must
// name 999 with the command that showed nothing for it.
TEST_F(sra_failover, names_the_first_key_without_a_display_line)
{
    scenario(fo_world);
    const run_result r = run(fo_request({"200", "999", "998"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(untimed(r.err).find("[failover_chk] : The output of '\"" + win_dir() +
                                  "\\QARNM\\etc\\duoshow.exe\" -IQ -d 64035 999 0 -CLI -l -fwe "
                                  "2>NUL' is missing.\n"),
              std::string::npos);
    EXPECT_NE(r.err.find("error(0x00040000)"), std::string::npos);
}

// Three worlds in turn: a pwwn of the wrong width, an lwwn of the wrong width, and a display
// command that fails outright. The two column errors have separate bits, 0x00010000 and
// 0x00020000.
TEST_F(sra_failover, column_widths_and_display_failures)
{
    scenario(std::string("sra_vol serial=64035 ldev=200 ps=S-VOL pwwn=123 lwwn=") + lw1 + "\n");
    EXPECT_NE(run(fo_request({"200"})).err.find("error(0x00010000)"), std::string::npos);
    scenario("sra_vol serial=64035 ldev=200 ps=S-VOL lwwn=6AC0FFEE\n");
    EXPECT_NE(run(fo_request({"200"})).err.find("error(0x00020000)"), std::string::npos);
    // EX_CMDIOE ends the check at once: the second key is not read.
    scenario(std::string(fo_world) + "sra_rc tool=duoshow match=200 rc=237\n");
    const run_result r = run(fo_request({"200", "201"}));
    EXPECT_EQ(r.status, 1);
    // A failing display ends the pass over the keys but not the search for an MU#: 0, 1 and 2 are
    // each tried, and each pass stops at key 200. The two runs above do not show in this list.
    EXPECT_EQ(runs_of("duoshow"),
              (strs{"-IQ -d 64035 200 0 -CLI -l -fwe", "-IQ -d 64035 200 1 -CLI -l -fwe",
                    "-IQ -d 64035 200 2 -CLI -l -fwe"}));
}

// Takeovers are not rolled back. Key 200 is already taken over when the group command for 201
// fails, and since no response is written, the log is the one place that tells it.
TEST_F(sra_failover, a_failure_half_way_leaves_no_response_but_the_log_tells_what_was_done)
{
    // The match text includes -dg, so it hits the group command for 201 and leaves the -d command
    // for 200 alone.
    scenario(std::string(fo_world) + "sra_rc tool=sitegrab match=\"-dg 64035 201\" rc=3\n");
    // Log level info is asked for because the test looks for the line of a command that succeeded,
    // not just for errors.
    const run_result r = run(fo_request({"200", "201"}), {"loglvl=info"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(response(), "");
    const std::string log = untimed(r.err);
    // The state quoted behind the exit code is the one from before the takeover: the volume is
    // displayed during the check and not again after sitegrab.
    EXPECT_NE(log.find("[failover_exe] : '\"" + win_dir() +
                       "\\QARNM\\etc\\sitegrab.exe\" -IQ -d 64035 200 0 -S 2>NUL 1>NUL' executed "
                       "with RC=0 on 'Fence=NEVER, Status=PAIR.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("-IQ -dg 64035 201 0 -S -t 60 2>NUL 1>NUL' failed with RC=3.\n"), std::string::npos);
    // Exit code 3 of sitegrab becomes the low byte of the command's own error number.
    EXPECT_NE(log.find("'failover' failed with error(0x00000003) on arrayId(64035).\n"), std::string::npos);
}

// Key 200 comes first and could be taken over, yet no sitegrab runs. The group ids of the keys
// must therefore be checked in a pass of their own before the first command; checking them one by
// one would leave 200 taken over and the request failed.
TEST_F(sra_failover, a_consistency_group_id_outside_the_table_fails_before_any_takeover)
{
    scenario(std::string(fo_world) + "sra_vol serial=64035 ldev=210 mu=0 ps=S-VOL ctg=256 lwwn=" + lw1 +
             "\n");
    const run_result r = run(fo_request({"200", "210"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(runs_of("sitegrab").empty());
    EXPECT_NE(untimed(r.err).find("[failover_exe] : invalid consistencyGroupId (256) on "
                                  "ReplicaLunKey(210).\n"),
              std::string::npos);
}

// A failed guard command does not fail the failover. After guardarm fails for the group of 201,
// the takeover of that group still runs, and key 204 is taken over without a guard attempt.
TEST_F(sra_failover, guards_are_cleared_until_the_first_guard_failure)
{
    scenario(std::string(fo_world) +
             "sra_rc tool=guardarm match=\"-dg 64035 201\" rc=1\n"
             "sra_vol serial=64035 ldev=204 mu=0 ps=S-VOL lwwn=" +
             lw1 + "\n");
    // An empty timeout argument counts as not given, so the value comes from VXSRATOV and the
    // group command below gets -t 45.
    env_extra = {"VXSRA_USE_NOREAD=1", "VXSRATOV=45"};
    ASSERT_EQ(run(fo_request({"200", "201", "204"}), {"timeout="}).status, 0);
    // The full order matters here: every key is displayed before the first change, and a guard
    // command comes directly before the takeover of the same volume or group, with the same -d or
    // -dg form.
    EXPECT_EQ(runs(),
              (strs{"arrayinfo -IQ -l", "duoshow -IQ -d 64035 200 0 -CLI -l -fwe",
                    "duoshow -IQ -d 64035 201 0 -CLI -l -fwe", "duoshow -IQ -d 64035 204 0 -CLI -l -fwe",
                    "guardarm -IQ -vg -d 64035 200 0", "sitegrab -IQ -d 64035 200 0 -S",
                    "guardarm -IQ -vg -dg 64035 201 0", "sitegrab -IQ -dg 64035 201 0 -S -t 45",
                    "sitegrab -IQ -d 64035 204 0 -S"}));
}

// The text "x" reads as the number 0, which is refused under a bit of its own, 0x01000000.
TEST_F(sra_failover, an_array_id_that_is_no_positive_number_fails)
{
    scenario(fo_world);
    const run_result r = run(request("failover", "<ArrayId>x</ArrayId>" + keys_xml({"200"})));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(untimed(r.err).find("[VXSRA]: [failover_exe] : invalid arrayId (0).\n"), std::string::npos);
    EXPECT_NE(r.err.find("error(0x01000000)"), std::string::npos);
    // The initiators hold no ':' here: a warning at level 2.
    EXPECT_EQ(r.err.find("invalid Initiator Port"), std::string::npos);
    EXPECT_NE(run(request("failover", "<ArrayId>x</ArrayId>" + keys_xml({"200"})), {"loglvl=2"})
                  .err.find("[command_main] : Parameter in XML was invalid Initiator Port.\n"),
              std::string::npos);
}

// ---------------------------------------------------------------------------------------
// testFailover

// Key 200 (S-VOL of a remote pair under MU# 0) with its test copy 300 under test MU# 0.
std::string tf_world(const std::string &own, const std::string &copy = "")
{
    // The text in copy ends up on the sra_tcopy line, so a case can add fields to the test copy,
    // such as cmode=S or tps=P-VOL. Its status is given by own.
    return std::string("sra_vol serial=64035 ldev=200 mu=0 ps=S-VOL status=PAIR lwwn=") + lw1 + "\n" +
        "sra_tcopy serial=64035 ldev=200 mu=0 status=" + own +
        " tldev=300 tlwwn=6ac0ffee000000000000000000000300 " + copy + "\n";
}

// The action shows up again in error lines, where the command is called testFailover_start or
// testFailover_stop.
std::string tf_request(const char *action, const strs &keys = {"200"})
{
    return request("testFailover",
                   std::string("<ArrayId>64035</ArrayId><Action>") + action + "</Action>\n" + keys_xml(keys));
}

class sra_test_failover : public world {};

// The response pairs the key of the request with the volume to use for the test: key stays 200,
// while id and wwn are those of the copy, 300.
TEST_F(sra_test_failover, start_splits_the_test_copies_and_lists_them)
{
    scenario(tf_world("PAIR"));
    const run_result r = run(tf_request("start"));
    ASSERT_EQ(r.status, 0) << r.err;
    // Displays of the remote pair use -IQ and those of the test copy -IX. The test copy comes
    // last, after the remote pair has been looked at.
    EXPECT_EQ(runs_of("duoshow").back(), "-IX -d 64035 200 0 -CLI -fwe");
    EXPECT_EQ(runs_of("duobreak"), strs{"-IX -l -fq quick -d 64035 200 0"});
    EXPECT_EQ(response(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Response>\n"
              "  <InitiatorGroupList></InitiatorGroupList>\n"
              "  <ReplicaLunList>\n"
              "    <ReplicaLun key=\"200\" id=\"300\"\n"
              "       wwn=\"6A:C0:FF:EE:00:00:00:00:00:00:00:00:00:00:03:00\">\n"
              "    </ReplicaLun>\n"
              "  </ReplicaLunList>\n"
              "  <ReturnCode>0</ReturnCode>\n"
              "</Response>\n");
}

// A copy that is already split gets the split command again, but it is left out of the list, which
// on start holds the copies found in PAIR.
TEST_F(sra_test_failover, a_split_copy_counts_as_ssus_and_is_not_listed_on_start)
{
    scenario(tf_world("PSUS", "cmode=S"));
    // An empty testMU argument falls back to 0, as the last operand of the command below shows.
    ASSERT_EQ(run(tf_request("start"), {"testMU="}).status, 0);
    EXPECT_EQ(runs_of("duobreak"), strs{"-IX -l -d 64035 200 0"}); // copy mode S: no -fq quick
    EXPECT_TRUE(xpath(response(), "//ReplicaLun").empty());
}

// Both test copies under MU# 2 belong to group 7, but only that of key 200 is split. The resync
// goes to the whole group, the list holds 200 alone.
TEST_F(sra_test_failover, stop_resynchronises_and_lists_the_split_copies)
{
    scenario(tf_world("SSUS") + "sra_vol serial=64035 ldev=201 mu=0 ps=S-VOL status=PAIR lwwn=" + lw1 + "\n" +
             "sra_tcopy serial=64035 ldev=201 mu=2 status=PAIR ctg=7 tldev=301\n" +
             "sra_tcopy serial=64035 ldev=200 mu=2 status=SSUS ctg=7 tldev=300\n");
    ASSERT_EQ(run(tf_request("stop", {"200", "201"}), {"testMU=2"}).status, 0);
    // One group command for the consistency group the two test copies share.
    EXPECT_EQ(runs_of("duomend"), strs{"-IX -l -fq quick -dg 64035 200 2"});
    EXPECT_EQ(xpath(response(), "//ReplicaLun/@key"), strs{"200"});
    // Group 7 is set only on the rows with MU# 2. The row of key 200 under MU# 0 has no group, so
    // this value proves that testMU picked the row.
    EXPECT_EQ(xpath(response(), "//ReplicaLun/@consistencyGroupId"), strs{"7"});
}

// Two states are refused: a copy still in COPY gives 0x00001000 on start, and a copy that is
// itself a P-VOL gives 0x00000200 on stop, although its status is PAIR.
TEST_F(sra_test_failover, start_refuses_a_copying_test_copy)
{
    scenario(tf_world("COPY"));
    const run_result r = run(tf_request("start"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("'testFailover_start' failed with error(0x00001000) on arrayId(64035)."),
              std::string::npos);
    EXPECT_NE(untimed(r.err).find(" -> GRP = TG, L/R = L, P/S = S-VOL, Status = COPY, CTG = -.\n"),
              std::string::npos);
    EXPECT_TRUE(runs_of("duobreak").empty());
    scenario(tf_world("PAIR", "tps=P-VOL"));
    EXPECT_NE(run(tf_request("stop")).err.find("error(0x00000200)"), std::string::npos);
}

// With no test copy to be found, stop falls back to the remote pair itself and uses -IQ commands,
// preceded by a guard command because VXSRA_USE_NOREAD is set.
TEST_F(sra_test_failover, stop_without_test_copies_resynchronises_the_remote_pairs)
{
    // Matching on -IX fails just the displays of test copies; the -IQ displays of the remote pairs
    // keep working.
    scenario(tf_world("PAIR") + "sra_rc tool=duoshow match=-IX rc=239\n");
    env_extra = {"VXSRA_USE_NOREAD=1"};
    const run_result r = run(tf_request("stop"));
    ASSERT_EQ(r.status, 0) << r.err;
    const strs all = runs();
    // Has to be an ASSERT: with fewer than two runs, the iterator end() - 2 below would point
    // before the start of the vector.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(strs(all.end() - 2, all.end()),
              (strs{"guardarm -IQ -vg rdb -d 64035 200 0", "duomend -IQ -d 64035 200 0"}));
    EXPECT_TRUE(xpath(response(), "//ReplicaLun").empty()); // the remote pair is not SSUS
}

// Start and stop of a test report a bad array id as testfailover_exe, where the plain failover
// reports it as failover_exe.
TEST_F(sra_test_failover, an_array_id_that_is_no_positive_number_fails_under_its_own_name)
{
    scenario(tf_world("PAIR"));
    const std::string body = "<ArrayId>x</ArrayId><Action>start</Action>\n" + keys_xml({"200"});
    const run_result r = run(request("testFailover", body));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(untimed(r.err).find("[VXSRA]: [testfailover_exe] : invalid arrayId (0).\n"), std::string::npos)
        << r.err;
    EXPECT_TRUE(runs_of("duoshow").empty()); // no MU# is tried
}

// Without test copies, start may split the remote pair only if SplitReplication=true is in the
// environment. Otherwise the exit code of the failed display, 239 or 0xef, becomes the error of
// the command.
TEST_F(sra_test_failover, start_splits_the_remote_pairs_only_when_split_replication_allows)
{
    scenario(tf_world("PAIR") + "sra_rc tool=duoshow match=-IX rc=239\n");
    run_result r = run(tf_request("start"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("'testFailover_start' failed with error(0x000000ef)"), std::string::npos);
    EXPECT_TRUE(runs_of("duobreak").empty());

    // The scenario stays as it is, so the environment is the only difference between the failing
    // and the succeeding run.
    env_extra = {"SplitReplication=true"};
    r = run(tf_request("start"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(runs_of("duobreak"), strs{"-IQ -rw -d 64035 200 0"});
    // No copy is involved, so the id is that of the secondary volume itself, here equal to the
    // key.
    EXPECT_EQ(xpath(response(), "//ReplicaLun/@id"), strs{"200"});
}

// A key in SSWS or on a primary volume needs no test copy. If this holds for all keys, the run
// succeeds with an empty list instead of failing.
TEST_F(sra_test_failover, nothing_runs_when_every_key_is_taken_over_or_primary)
{
    scenario(std::string("sra_vol serial=64035 ldev=200 mu=0 ps=S-VOL status=SSWS lwwn=") + lw1 + "\n" +
             "sra_vol serial=64035 ldev=201 mu=0 ps=P-VOL status=PAIR lwwn=" + lw1 + "\n");
    const run_result r = run(tf_request("start", {"200", "201"}), {"loglvl=warning"});
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(xpath(response(), "//ReplicaLun").empty());
    // The list element must be present even when it has no entries.
    EXPECT_NE(xpath(response(), "//ReplicaLunList").size(), 0u);
    EXPECT_TRUE(runs_of("duobreak").empty());
    EXPECT_EQ(runs_of("duoshow").size(), 2u); // the remote pairs only
    EXPECT_NE(untimed(r.err).find("[testfailover_exe] : don't takeover and report RepLun because of "
                                  "all SSWS or P-VOL state of QARN_MU# 0.\n"),
              std::string::npos);
}

// Three keys whose test copies share consistency group 7: start splits them with one group
// command, which splits every test copy of the group, and lists the three; stop then finds them
// split, resyncs them with one group command and lists them; a second stop finds nothing split.
TEST_F(sra_test_failover, start_and_stop_act_on_every_test_copy_of_a_consistency_group)
{
    std::string text;
    // Each key k gets a test copy with number k + 100 and a WWN that ends in it: 200 is paired
    // with 300.
    for (int k = 200; k <= 202; k++)
        text += "sra_vol serial=64035 ldev=" + std::to_string(k) + " mu=0 ps=S-VOL status=PAIR lwwn=" + lw1 +
            "\nsra_tcopy serial=64035 ldev=" + std::to_string(k) +
            " mu=0 status=PAIR ctg=7 tldev=" + std::to_string(k + 100) +
            " tlwwn=6ac0ffee000000000000000000000" + std::to_string(k + 100) + "\n";
    scenario(text);
    const strs keys{"200", "201", "202"};
    ASSERT_EQ(run(tf_request("start", keys)).status, 0);
    EXPECT_EQ(runs_of("duobreak"), strs{"-IX -l -fq quick -dg 64035 200 0"});
    EXPECT_EQ(xpath(response(), "//ReplicaLun/@key"), keys);
    EXPECT_EQ(xpath(response(), "//ReplicaLun/@id"), (strs{"300", "301", "302"}));
    EXPECT_EQ(xpath(response(), "//ReplicaLun/@consistencyGroupId"), (strs{"7", "7", "7"}));
    // There is no new scenario between the runs, so stop works on the state that the split of the
    // first run left behind.
    ASSERT_EQ(run(tf_request("stop", keys)).status, 0);
    EXPECT_EQ(runs_of("duomend"), strs{"-IX -l -fq quick -dg 64035 200 0"});
    EXPECT_EQ(xpath(response(), "//ReplicaLun/@key"), keys);
    ASSERT_EQ(run(tf_request("stop", keys)).status, 0);
    // The resync of the previous run has ended the split, and stop lists split copies only.
    EXPECT_TRUE(xpath(response(), "//ReplicaLun").empty());
}

// The two keys share no group and would need two split commands. Code 242 from the first one stops
// the run, so the second is not issued.
TEST_F(sra_test_failover, enormt_ends_the_run_over_the_keys)
{
    scenario(tf_world("PAIR") + "sra_vol serial=64035 ldev=201 mu=0 ps=S-VOL status=PAIR lwwn=" + lw1 + "\n" +
             "sra_tcopy serial=64035 ldev=201 mu=0 status=PAIR tldev=301\n" +
             "sra_rc tool=duobreak rc=242\n");
    const run_result r = run(tf_request("start", {"200", "201"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(runs_of("duobreak").size(), 1u);
}

} // namespace
