// The debug package: the command side's start from the manager's debug reply and its
// environment, the first trace line creating the trace file, the maintenance options, the
// manager side's start, and the stop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarndg_trc.h"
#include "tests/support/mgrfix.h"

namespace {

// These are unset both before and after each test: setenv changes the whole test process, so a
// value from the caller's shell or an earlier test would otherwise alter the next start.
const char *const TRCVARS[] = {"QARNC_TRCSZ", "QARNC_TRCLVL", "QARNC_TRCBUF", "QARNMFCTBL",
                               "QARNM_LOG",   "QARNM_TRCLVL", "QARNM_TRCSZ",  "QARNM_TRCBUF"};

class debug_test : public mgr_test {
  protected:
    void SetUp() override
    {
        for (const char *v : TRCVARS) unsetenv(v);
        root.make_drive('c');
    }
    void TearDown() override
    {
        // Tests that stop the package themselves cause a second qarndg_exit here. It comes before
        // the base class takes down its own part of the fixture.
        qarndg_exit();
        for (const char *v : TRCVARS) unsetenv(v);
        mgr_test::TearDown();
    }
    // extra is appended to the standard scenario as further lines, so it must end with a newline.
    // The variables a test needs can be set before or after this call, but before qarndg_cmdinit.
    void open_link(const std::string &extra = "")
    {
        start(std::string(MGRFIX_SCENARIO) + extra);
        ASSERT_EQ(cm_open(), 0);
    }
};

TEST_F(debug_test, command_start_takes_log_directory_and_trace_control_from_the_manager)
{
    open_link();
    ASSERT_EQ(qarndg_cmdinit(), 0);
    EXPECT_STREQ(qarndg_logdir(), "C:\\QARNM\\log\\curlog\\qarnmlog_sim");
    EXPECT_STREQ(mgr_logparent(), "C:\\QARNM\\log\\curlog");
    EXPECT_EQ(qarndg_trc.ctl.flags, TRC_DEFAULT | TRC_ON | TRC_BUF);
    EXPECT_EQ(qarndg_trc.ring.size, 1048576u);
    // The trace file's name carries the process id. The start runs inside the test program, so
    // getpid() gives the same number here.
    const std::string want =
        "C:\\QARNM\\log\\curlog\\qarnmlog_sim\\qarnc_" + std::to_string(getpid()) + "_trc.txt";
    EXPECT_EQ(std::string(qarndg_trc.name), want);
    EXPECT_FALSE(log_has(logs, "WARNING"));
    // No trace file until the first trace line.
    const std::string dir = root.path("drives/c/QARNM/log/curlog/qarnmlog_sim");
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/qarnc_" + std::to_string(getpid()) + "_trc.txt";
    EXPECT_FALSE(std::filesystem::exists(file));
    qarndg_ls.trcout = nullptr; // the capture takes trace text too; this goes to the file
    qarndg_trace(4, 510, 511, "first trace line\n");
    EXPECT_TRUE(std::filesystem::exists(file));
    // The default settings include TRC_BUF, so the line may still be in the ring although the file
    // exists. The text is looked for only after the stop.
    ASSERT_EQ(qarndg_exit(), 0);
    EXPECT_NE(root.read_file("drives/c/QARNM/log/curlog/qarnmlog_sim/qarnc_" + std::to_string(getpid()) +
                             "_trc.txt")
                  .find("first trace line\n"),
              std::string::npos);
}

struct env_case {
    const char *name;
    const char *var;
    const char *value;
    int rc;
    const char *log; // a line expected in the log, or null
    uint32_t on;     // TRC_ON expected (when rc is 0)
    int level;       // expected level (when on)
};

class debug_env : public debug_test, public ::testing::WithParamInterface<env_case> {};

TEST_P(debug_env, trace_variables_change_the_settings_or_fail_the_start)
{
    const env_case &c = GetParam();
    setenv(c.var, c.value, 1);
    open_link();
    // The rc of a row decides what else is checked: a failing row is judged by its return value
    // and log line alone, because the settings have no expected value after a failed start.
    EXPECT_EQ(qarndg_cmdinit(), c.rc);
    if (c.log) {
        EXPECT_TRUE(log_has(logs, c.log)) << logs.text();
    }
    if (c.rc == 0) {
        EXPECT_EQ(qarndg_trc.ctl.flags & TRC_ON, c.on);
        // Level -1 switches tracing off, so that row's level of 0 is only a filler and is not
        // compared.
        if (c.on) {
            EXPECT_EQ(qarndg_trc.ctl.level, c.level);
        }
        // Any trace variable set prints the six-line warning once.
        EXPECT_EQ(log_count(logs, "/******************************* WARNING"), 2);
    }
}

// The level 4 in the last two rows is the level taken over when QARNC_TRCLVL is not set. It has
// nothing to do with the size "4", as the unbuffered row shows: its value is "1" and the level is
// still 4. The accepted levels are tried at both ends, 0 and 15, with 16 just outside.
const env_case env_cases[] = {
    {"level_minus_one_turns_off", "QARNC_TRCLVL", "-1", 0, nullptr, 0, 0},
    {"level_zero", "QARNC_TRCLVL", "0", 0, nullptr, TRC_ON, 0},
    {"level_fifteen", "QARNC_TRCLVL", "15", 0, nullptr, TRC_ON, 15},
    {"level_sixteen_fails", "QARNC_TRCLVL", "16", -1,
     "[ERROR]: requires '0 <= level <= 15' as environment variable(QARNC_TRCLVL)\n", 0, 0},
    {"size_zero_fails", "QARNC_TRCSZ", "0", -1,
     "[ERROR]: requires 'size > 0' as environment variable(QARNC_TRCSZ)\n", 0, 0},
    {"size_not_a_number_fails", "QARNC_TRCSZ", "12k", -1,
     "[ERROR]: requires 'size > 0' as environment variable(QARNC_TRCSZ)\n", 0, 0},
    {"size_in_kilobytes", "QARNC_TRCSZ", "4", 0, nullptr, TRC_ON, 4},
    {"unbuffered", "QARNC_TRCBUF", "1", 0, nullptr, TRC_ON, 4},
};
INSTANTIATE_TEST_SUITE_P(cases, debug_env, ::testing::ValuesIn(env_cases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(debug_test, size_and_buffering_variables)
{
    setenv("QARNC_TRCSZ", "4", 1);
    setenv("QARNC_TRCBUF", "1", 1);
    open_link();
    ASSERT_EQ(qarndg_cmdinit(), 0);
    // The variable counts kilobytes and the ring counts bytes: 4 * 1024 = 4096. QARNC_TRCBUF set
    // to "1" clears TRC_BUF, so the variable switches buffering off, not on.
    EXPECT_EQ(qarndg_trc.ring.size, 4096u);
    EXPECT_EQ(qarndg_trc.ring.pos, 0u);
    EXPECT_EQ(qarndg_trc.ctl.flags & TRC_BUF, 0u);
}

TEST_F(debug_test, unknown_fibre_table_of_a_reply_is_never_an_index)
{
    // Valid table numbers are 0 to 4. The 7 in the reply is logged as an error and not kept, but
    // unlike a bad QARNMFCTBL on the manager side it does not make the start fail.
    open_link("instance fctbl=7\n");
    ASSERT_EQ(qarndg_cmdinit(), 0);
    EXPECT_EQ(dbg_fctbl, 100);
    EXPECT_TRUE(log_has(logs, "[ERROR]: requires '0 <= FCTBLNO < 5'"));
}

namespace {
// The handler is a plain function with a fixed signature, so the test passes the count to it
// through this variable, set before each request.
int32_t reply_units = 0;
// The stand-in's debug answer with its unit count replaced.
void debug_with_units(fakemgr_ctx &ctx, uint8_t *msg, int)
{
    // The answer starts as a copy of the request, so the fields not set below go back as they
    // came. memcpy is used because msg is a byte pointer without a promised alignment.
    dbgmsg d{};
    std::memcpy(&d, msg, sizeof d);
    std::snprintf(d.logdir, sizeof d.logdir, "C:\\QARNM\\log");
    d.unitcount = reply_units;
    fakemgr_reply(ctx, &d, 0, 0, L_DEBUG_SZ);
}
} // namespace

TEST_F(debug_test, a_unit_count_beyond_what_a_manager_holds_is_an_invalid_reply)
{
    open_link();
    fakemgr_register(L_DEBUG, debug_with_units);
    struct {
        int32_t units;
        // The limit itself is accepted and one more is refused; a huge and a negative count are
        // refused in the same way.
        int rc;
    } const cases[] = {{DBG_MAXUNITS, 0}, {DBG_MAXUNITS + 1, -1}, {3000000, -1}, {-5, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.units);
        // Reset for each case to a value no case sends. Still finding -1 after a refused reply
        // proves that the bad count was not stored.
        dbg_unitcount = -1;
        logs.clear();
        reply_units = c.units;
        char text[256];
        EXPECT_EQ(cmc_debugf(DBG_GETCMDTRC, text, sizeof text, nullptr, nullptr), c.rc);
        EXPECT_EQ(dbg_unitcount, c.rc == 0 ? c.units : -1);
        EXPECT_EQ(log_has(logs, "ERROR:cmc_debugf[Invalid_resp]\n"), c.rc != 0);
    }
    // The loop holds only non-fatal checks, so the regular handler is put back even when a case
    // fails.
    fakemgr_register(L_DEBUG, fakemgr_h_debug);
}

TEST_F(debug_test, options_set_the_commands_trace_through_the_manager)
{
    open_link();
    dbgopt o{};
    // req selects which of the fields below are acted on. The same structure also carries the
    // answer: cmd_buf and logdir are read from it although the test never set them. The ring is
    // asked for in kilobytes and held in bytes, 64 * 1024 = 65536.
    o.req = DBGOPT_CMDTRC | DBGOPT_CMDON | DBGOPT_CMDRING;
    o.cmd_on = 1;
    o.cmd_level = 9;
    o.cmd_ringkb = 64;
    ASSERT_EQ(cmc_debugopt(&o), 0);
    EXPECT_EQ(srv.cmdtrc.level, 9);
    EXPECT_EQ(srv.cmdring.size, 65536u);
    EXPECT_EQ(o.cmd_buf, 1);
    EXPECT_STREQ(o.logdir, "C:\\QARNM\\log\\curlog\\qarnmlog_sim");

    // A fresh, cleared structure for each request keeps the answers of the previous one from
    // passing for new ones.
    dbgopt a{};
    a.req = DBGOPT_NEXTINSTADDR | DBGOPT_NEXTCMDDEV;
    std::snprintf(a.group, sizeof a.group, "G1");
    ASSERT_EQ(cmc_debugopt(&a), 0);
    EXPECT_STREQ(a.addr, "127.0.0.2");
    EXPECT_STREQ(a.service, "31001");
    EXPECT_STREQ(a.nextaddr, "127.0.0.3");
    EXPECT_STREQ(a.nextservice, "31002");
    EXPECT_STREQ(a.cmddev, "\\\\.\\CMD-64015-0");
    EXPECT_EQ(a.attached, 1);

    dbgopt s{};
    s.req = DBGOPT_SHUTDOWN;
    ASSERT_EQ(cmc_debugopt(&s), 0);
    // Waits until the server thread has ended, so that srv.shutdown is read with no other thread
    // still writing it.
    th.join();
    EXPECT_TRUE(srv.shutdown);
}

// The manager's ring size cannot be set, but is copied back with its other settings.
TEST_F(debug_test, options_read_the_managers_trace_with_its_ring_size)
{
    open_link();
    // 3 << 20 bytes is 3145728, which comes back as 3 * 1024 = 3072 kilobytes. The 7 asked for
    // below is overwritten by that answer and leaves the manager's ring as it was.
    srv.mgrring = trcring{10, 3u << 20};
    dbgopt o{};
    o.req = DBGOPT_MGRTRC | DBGOPT_MGRON;
    o.mgr_on = 1;
    o.mgr_level = 5;
    o.mgr_ringkb = 7;
    ASSERT_EQ(cmc_debugopt(&o), 0);
    EXPECT_EQ(srv.mgrtrc.level, 5);
    EXPECT_EQ(o.mgr_ringkb, 3 * 1024);
    EXPECT_EQ(srv.mgrring.size, 3u << 20);
}

TEST_F(debug_test, failed_request_makes_the_options_fail)
{
    open_link();
    // The server is stopped only after the link is open, so it is the request that fails and not
    // the opening.
    stop_server();
    dbgopt o{};
    o.req = DBGOPT_STOPIO;
    EXPECT_EQ(cmc_debugopt(&o), -1);
    EXPECT_TRUE(log_has(logs, "cmc_debugf error\n"));
}

struct mgr_case {
    const char *name;
    const char *fctbl; // QARNMFCTBL, or null
    int rc;
    const char *log;
};

class debug_mgr : public debug_test, public ::testing::WithParamInterface<mgr_case> {};

TEST_P(debug_mgr, manager_start_checks_the_fibre_table_number)
{
    const mgr_case &c = GetParam();
    mgrlink_reset();
    root.write_file("drives/c/QARNM/etc/.keep", "");
    if (c.fctbl) setenv("QARNMFCTBL", c.fctbl, 1);
    EXPECT_EQ(qarndg_mgrinit(), c.rc);
    EXPECT_TRUE(log_has(logs, c.log)) << logs.text();
    if (c.rc == 0) {
        // Only the fixed part of the directory is compared, because what follows "qarnmlog_" is
        // left open here.
        EXPECT_NE(std::string(qarndg_logdir()).find("\\QARNM\\log\\curlog\\qarnmlog_"), std::string::npos);
        EXPECT_EQ(qarndg_exit(), 0);
    }
}

// The allowed range is tried at its upper end, 4, and just outside on both sides, 5 and -1. A null
// value leaves the variable unset, which gives table 2.
const mgr_case mgr_cases[] = {
    {"default_two", nullptr, 0, "Fibre address conversion TBL has been set to '2'\n"},
    {"four", "4", 0, "Fibre address conversion TBL has been set to '4'\n"},
    {"five_fails", "5", -1, "[ERROR]: requires '0 <= FCTBLNO < 5' as environment variable(QARNMFCTBL)\n"},
    {"negative_fails", "-1", -1,
     "[ERROR]: requires '0 <= FCTBLNO < 5' as environment variable(QARNMFCTBL)\n"},
};
INSTANTIATE_TEST_SUITE_P(cases, debug_mgr, ::testing::ValuesIn(mgr_cases),
                         [](const auto &i) { return std::string(i.param.name); });

} // namespace
