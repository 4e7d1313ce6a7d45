// The commands run as a user runs them against a manager over the array host: the gates of
// execute (debug start, authentication with certified user files and its array exchanges, -d
// mapping, array checks) and the finish report, read from standard output, standard error,
// the command log, the manager's trace and the exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cmd/duoctl_auth.h"
#include "lib/auth.h"
#include "lib/names.h"
#include "lib/qarnmdc.h"
#include "lib/version.h"
#include "osd/sqarnfl.h"
#include "tests/support/e2e.h"
#include "tests/support/temproot.h"
#include "tests/support/textcat.h"

namespace {

using result = e2e_result;

// 64015 asks for a login (alice, without capability bit 111); 64016 does not, and its
// remote-copy level (3) is too old for duodrain.
const char *const SCENARIO = R"(
array serial=64015 type=0x21 mver=1 hver=9 login=1
array serial=64016 type=0x21 mver=1 hver=3
ldev serial=64015 ldev=256 port=CL1-A lun=1
ldev serial=64016 ldev=256 port=CL2-A lun=1
pair pserial=64015 pldev=256 sserial=64016 sldev=256 mu=h0 status=pair
login serial=64015 user=alice password=s3cret nocap=111
login serial=64015 user=root password=all
instance units=64015,64016
group name=G1
dev group=G1 name=d1 serial=64015 ldev=256 mu=h0
group name=G2
dev group=G2 name=e1 serial=64016 ldev=256 mu=h0
)";

// The same arrays with no login anywhere.
std::string no_login(std::string s)
{
    const std::string w = " login=1";
    s.erase(s.find(w), w.size());
    return s;
}

// The fast fixture with the manager's folder on drive C:; each case starts the array host and
// the manager of its own scenario, which stop at the end of the case.
class e2e_exec : public e2e_fast_test {
  protected:
    e2e_exec() : e2e_fast_test(e2e_command_vars, E2E_TIMESCALE)
    {
        root.write_file("drives/c/QARNM/usr/var/.keep", "");
    }
    ~e2e_exec() override { auth_reset(); }

    // Logs in from this process, as a tool with a user name would, leaving the certified
    // user file of 64015 for the commands.
    void login(const char *user, const char *password)
    {
        ASSERT_EQ(cm_open(), 0);
        auth_unit *t = nullptr;
        ASSERT_EQ(cmddev_auth("test", &t, 0, 2, user, password, -1, 0), 0);
        cm_reset();
    }

    std::string log_rel() const { return e2e_log_rel(host_); }
    std::string usrfile_host() const
    {
        char name[256];
        EXPECT_EQ(usrfile_name(64015, name, sizeof name), 0);
        std::string host;
        EXPECT_EQ(osd_hostpath(name, host), 0);
        return host;
    }
};

TEST_F(e2e_exec, a_login_array_without_a_certified_file_fails_with_no_login_tried)
{
    // Any login request would meet this fault and end with -19 instead.
    manager(std::string(SCENARIO) + "fault op=GET_USR_AUTH rc=-19\n");
    result r = run("duoprobe", {"-g", "G2", "-d", "e1"});
    EXPECT_EQ(r.status, 202);
    EXPECT_EQ(r.err, "duoprobe: [EX_ENAUTH] Authentication failed with User\n" + referral());
    EXPECT_TRUE(contains(log_text(),
                         "[duoprobe][exit(202)]\n[EX_ENAUTH] Authentication failed "
                         "with User\n[Cause ]:Authentication for using the RAID"))
        << log_text();
    EXPECT_FALSE(contains(log_text(), "L_CMD(")) << log_text();
}

TEST_F(e2e_exec, a_valid_certified_file_lets_the_command_reach_the_array_gates)
{
    manager(SCENARIO);
    login("alice", "s3cret");
    result r = run("duodrain", {"-g", "G2", "-t", "10"});
    EXPECT_EQ(r.status, 238);
    EXPECT_EQ(r.err,
              "duodrain command cannot be used that the micro code has NOT been "
              "supported the Q-Marker(hver = 3).\n"
              "duodrain: [EX_UNWCOD] Unknown function code\n" +
                  referral());
    // The folder of the manager's log, as its debug reply gives it, fills the Cause/Action text.
    EXPECT_TRUE(contains(log_text(), "(QARNM_LOG=\\QARNM\\log\\curlog)")) << log_text();
}

TEST_F(e2e_exec, a_forged_file_with_a_mended_check_word_gains_no_privilege)
{
    manager(SCENARIO);
    login("alice", "s3cret"); // this login lacks capability bit 111
    const std::string path = usrfile_host();
    auth_unit u{};
    {
        std::ifstream f(path, std::ios::binary);
        f.read(reinterpret_cast<char *>(&u), 464);
    }
    std::memset(u.capmask, 0xFF, sizeof u.capmask);
    u.check = 0;
    u.check = auth_checkword(&u);
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char *>(&u), 464);
    }
    result r = run("sitegrab", {"-g", "G1"});
    EXPECT_EQ(r.status, 203);
    EXPECT_TRUE(contains(log_text(), "- sitegrab : requires 'CAP_BIT_111/112/114' for executing.\n"))
        << log_text();
    EXPECT_EQ(r.err, "sitegrab: [EX_EPPERM] Permission denied with the privilege\n" + referral());
}

TEST_F(e2e_exec, a_login_with_every_privilege_passes_the_takeover_gate)
{
    manager(SCENARIO);
    login("root", "all");
    result r = run("sitegrab", {"-g", "G1"});
    EXPECT_NE(r.status, 203);
    EXPECT_NE(r.status, 202);
    EXPECT_FALSE(contains(log_text(), "CAP_BIT")) << log_text();
}

// 64016 asks for a login; G1's volume there is simplex.
const char *const SKIP_SCENARIO = R"(
array serial=64015 type=0x21 mver=1 hver=9
array serial=64016 type=0x21 mver=1 hver=9 login=1
ldev serial=64015 ldev=256 port=CL1-A lun=1
ldev serial=64016 ldev=256 port=CL2-A lun=1
login serial=64016 user=alice password=s3cret
instance units=64015,64016
group name=G1
dev group=G1 name=d1 serial=64016 ldev=256 mu=h0
)";

TEST_F(e2e_exec, a_check_of_a_certified_file_that_the_array_fails_is_only_skipped)
{
    manager(no_login(SKIP_SCENARIO));
    const result plain = run("duoprobe", {"-g", "G1"});
    ASSERT_EQ(plain.status, 1) << plain.err;
    EXPECT_EQ(plain.out, "duoprobe : Volstat is SMPL.[status = SMPL]\n");

    manager(SKIP_SCENARIO);
    login("alice", "s3cret"); // the certified user file of 64016
    manager(std::string(SKIP_SCENARIO) + "fault op=GET_USR_AUTH serial=64016 rc=-19\n");
    const result r = run("duoprobe", {"-g", "G1"});
    EXPECT_EQ(r.status, plain.status);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, "duoprobe : User verification for Serial#(64016) was skipped.\n");
    // The log names the manager's word for the refused request.
    EXPECT_TRUE(contains(log_text(), "- User verification for Serial#(64016) was skipped with (RC = -"))
        << log_text();
}

// The unit queries of the authentication ask the manager for each unit's own data, which it
// has without the array: a status command on one volume makes one array exchange, its status
// read, however many units the manager has. The manager traces each exchange as it is made.
TEST_F(e2e_exec, the_authentication_asks_no_array_for_its_unit_queries)
{
    std::string scn = no_login(SKIP_SCENARIO);
    scn.replace(scn.find("instance units=64015,64016"), 26, "instance units=64015,64016 poll=-1");
    ::setenv("QARNM_TRCBUF", "1", 1);
    manager(scn);
    ::unsetenv("QARNM_TRCBUF");
    auto exchanges = [this] {
        const std::string t = e2e_trace_text(root);
        return text_count(t, "] send RAID command and receive value normally") +
            text_count(t, "] execute RAID command normally");
    };
    const int before = exchanges();
    const result r = run("duoprobe", {"-g", "G1"});
    ASSERT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(exchanges() - before, 1) << e2e_trace_text(root);
}

TEST_F(e2e_exec, no_manager_gives_minus_5_with_its_log_lines)
{
    result r = run("duoprobe", {"-g", "G1", "-d", "d1"});
    EXPECT_EQ(r.status, 251);
    EXPECT_EQ(r.err, "duoprobe: [EX_ATTQAR] Can't be attached to QARN manager\n" + referral());
    const std::string log = log_text();
    const size_t open = log.find("- ERROR:cm_open[scmclcon() timeout_err]\n");
    EXPECT_NE(open, std::string::npos) << log;
    EXPECT_NE(log.find("- ERROR:qarnm_lep_create\n", open), std::string::npos) << log;

    // An overlong pair volume is refused before any connect is tried.
    r = run("duoprobe", {"-g", "G1", "-d", std::string(32, 'v')});
    EXPECT_EQ(r.status, 253);
    EXPECT_EQ(r.err.rfind("duoprobe: requires '-d <pair Vol>' as argument\n", 0), 0u) << r.err;
}

TEST_F(e2e_exec, an_error_of_the_manager_is_reported_with_its_texts)
{
    // The array refuses the status read of the volume; the manager passes the refusal on.
    manager(no_login(SCENARIO) + "fault op=SHOWPAIR serial=64016 ldev=256 rc=-19\n");
    result r = run("duoprobe", {"-g", "G2", "-d", "e1"});
    EXPECT_EQ(r.status, 221);
    EXPECT_EQ(r.err,
              "duoprobe : execution error.\n"
              "duoprobe: [EX_CMDRJE] An order to the control/command device was rejected\n" +
                  referral());
    const std::string log = log_text();
    EXPECT_EQ(log.rfind("COMMAND ERROR  : ", 0), 0u) << log;
    EXPECT_TRUE(contains(log,
                         "- [duoprobe][exit(221)]\n[EX_CMDRJE] An order to the control/command device was "
                         "rejected\n[Cause ]:"))
        << log;
    EXPECT_TRUE(contains(log, "(QARNM_LOG=\\QARNM\\log\\curlog)")) << log;
}

TEST_F(e2e_exec, a_device_target_is_turned_into_its_group)
{
    manager(no_login(SCENARIO));
    result r = run("duoprobe", {"-d", "64016", "256"});
    EXPECT_TRUE(contains(r.out, "The target device is executed as Group[G2] Pairvol[e1].\n")) << r.out;
    r = run("duoprobe", {"-dg", "64016", "256"});
    EXPECT_TRUE(contains(r.out, "The target device is executed as Group[G2].\n")) << r.out;
    r = run("duoprobe", {"-d", "64016", "999"});
    EXPECT_EQ(r.status, 239); // the manager's "no such group"
    const char *line = "Could not find a group on configuration file for this LDEV.(Port# ?,Seq# "
                       "64016,LDEV# 999,mun# 0)\n";
    EXPECT_TRUE(contains(r.err, line)) << r.err;
    EXPECT_TRUE(contains(log_text(), line)) << log_text();
}

// Gates that fail before the body, each with its text on standard error.
struct gate_case {
    const char *name;
    const char *prog;
    std::vector<std::string> args;
    int status;
    const char *text;
};

class e2e_gate : public e2e_exec, public testing::WithParamInterface<gate_case> {};

TEST_P(e2e_gate, refuses_with_its_text)
{
    manager(no_login(SCENARIO));
    const gate_case &c = GetParam();
    result r = run(c.prog, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.rfind(c.text, 0), 0u) << r.err;
}

const std::string long_name(40, 'v');

INSTANTIATE_TEST_SUITE_P(
    cases, e2e_gate,
    testing::Values(
        gate_case{"siteyield_same_group",
                  "siteyield",
                  {"-g", "G1", "-gs", "G1"},
                  253,
                  "siteyield: two group must be specified as the same mode and different group.\n"},
        gate_case{"siteyield_group_and_device",
                  "siteyield",
                  {"-g", "G1", "-ds", "x"},
                  253,
                  "siteyield: two group must be specified as the same mode and different group.\n"},
        gate_case{"siteyield_old_array",
                  "siteyield",
                  {"-g", "G2", "-gs", "G1"},
                  238,
                  "siteyield command cannot be used that the micro code has NOT been supported "
                  "JV(hver = 3).\n"},
        gate_case{"duoexpect_without_timeout",
                  "duoexpect",
                  {"-g", "G1", "-s", "pair"},
                  254,
                  "duoexpect: requires '-t <timeout>' as argument\n"},
        gate_case{"no_target",
                  "duoexpect",
                  {"-s", "pair", "-t", "5"},
                  254,
                  "duoexpect: requires '-g <group>' as argument\n"},
        // A pair volume inside a group rides in 32-byte fields: a longer one never leaves.
        gate_case{"pair_volume_too_long",
                  "duoprobe",
                  {"-g", "G1", "-d", long_name},
                  253,
                  "duoprobe: requires '-d <pair Vol>' as argument\n"}),
    [](const auto &i) { return std::string(i.param.name); });

TEST_F(e2e_exec, a_success_after_the_gates_logs_a_normal_exit_line_unless_excluded)
{
    // Each run gets a fresh manager, whose monitor polls the pair of G1 from COPY to PAIR:
    // one event.
    std::string scn = no_login(SCENARIO);
    scn.replace(scn.find("status=pair"), 11, "status=copy copyreads=2");
    scn.replace(scn.find("instance units=64015,64016"), 26, "instance units=64015,64016 poll=100");
    auto watch = [&](std::vector<std::string> env) {
        stop_manager();
        manager(scn);
        ::unlink(root.path(log_rel()).c_str());
        env.push_back("QARNC_LOGSZ=10");
        return run("duowatch", {"-g", "G1"}, env);
    };
    result r = watch({});
    EXPECT_EQ(r.status, 1) << r.err;
    std::string log = log_text();
    EXPECT_EQ(log.rfind("COMMAND NORMAL : EUserId for QARN : ", 0), 0u) << log;
    EXPECT_TRUE(contains(log, "- [duowatch][exit(1)]\n")) << log;

    // A warning reached the log first: the header went out then, in its error form.
    r = watch({"QARNC_TRCLVL=2"});
    EXPECT_EQ(r.status, 1) << r.err;
    log = log_text();
    EXPECT_EQ(log.rfind("COMMAND ERROR  : EUserId for QARN : ", 0), 0u) << log;
    EXPECT_TRUE(contains(log, "WARNING")) << log;
    EXPECT_TRUE(contains(log, "- [duowatch][exit(1)]\n")) << log;
    EXPECT_FALSE(contains(log, "COMMAND NORMAL")) << log;

    root.write_file("drives/c/QARNM/log/qarnc_" + host_ + ".conf", "duowatch=1\n");
    r = watch({});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(contains(log_text(), "[duowatch][exit(")) << log_text();
}

} // namespace
