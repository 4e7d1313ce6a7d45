// The stand-in manager as a process: the real channel from this test to the program.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "lib/qarndg_dbg.h"
#include "lib/qarnmdc.h"
#include "lib/query.h"
#include "mgr/lcmsrv.h"
#include "osd/spawn.h"
#include "tests/support/mgrfix.h"

namespace {

class mgrsim_proc : public ::testing::Test {
  protected:
    void SetUp() override
    {
        mgrlink_reset();
        root.write_file("scn.txt", std::string(MGRFIX_SCENARIO) + "instance inst=1 dom=0 units=64016\n");
    }
    void TearDown() override
    {
        cm_reset();
        if (pid > 0) {
            kill(pid, SIGKILL);
            int code;
            spawn_wait(pid, &code);
        }
        unsetenv("QARNMINST");
        inst_set(-1);
    }
    // Starts mgrsim and waits (real time) until its mailslot answers.
    void run(const std::vector<std::string> &extra)
    {
        const char *bin = std::getenv("DUO_BIN");
        ASSERT_NE(bin, nullptr);
        std::vector<std::string> argv{std::string(bin) + "/mgrsim", "-s", root.path("scn.txt")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        spawn_opts o;
        ASSERT_EQ(spawn_argv(argv, o, &pid), 0);
        for (int i = 0; i < 500 && !scmcisalive(dom_get(), inst_get()); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(scmcisalive(dom_get(), inst_get()), 1);
    }
    int wait_exit(bool *signaled)
    {
        int code = -1;
        for (int i = 0; i < 500; i++) {
            if (spawn_wait(pid, &code, true, signaled) == 1) {
                pid = -1;
                return code;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    temp_root root;
    log_capture logs;
    pid_t pid = -1;
};

TEST_F(mgrsim_proc, answers_debug_and_query_requests_and_shuts_down_on_request)
{
    run({"-p", "4242"});
    ASSERT_EQ(cm_open(), 0);
    char logdir[256];
    trcctl ctl;
    trcring ring;
    ASSERT_EQ(cmc_debugf(DBG_GETCMDTRC, logdir, sizeof logdir, &ctl, &ring), 0);
    EXPECT_EQ(dbg_mgrpid, 4242);
    EXPECT_EQ(dbg_unitcount, 2);
    unit_info u{};
    EXPECT_EQ(cm_getunitid(64016, 0xFFFF, &u), 1);
    dbgopt s{};
    s.req = DBGOPT_SHUTDOWN;
    EXPECT_EQ(cmc_debugopt(&s), 0);
    bool sig = false;
    EXPECT_EQ(wait_exit(&sig), 0);
    EXPECT_FALSE(sig);
    EXPECT_EQ(scmcisalive(dom_get(), inst_get()), 0); // the mailslot went with it
}

TEST_F(mgrsim_proc, serves_the_numbered_instance_and_ends_on_term)
{
    setenv("QARNMINST", "1", 1);
    inst_set(1);
    run({});
    ASSERT_EQ(cm_open(), 0);
    ASSERT_EQ(cmc_debugf(DBG_GETCMDTRC, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(dbg_unitcount, 1);
    kill(pid, SIGTERM);
    bool sig = false;
    EXPECT_EQ(wait_exit(&sig), 0);
}

TEST_F(mgrsim_proc, refuses_a_scenario_without_its_instance)
{
    setenv("QARNMINST", "7", 1);
    inst_set(7);
    const char *bin = std::getenv("DUO_BIN");
    ASSERT_NE(bin, nullptr);
    spawn_opts o;
    o.err_fd = SPAWN_NULL;
    ASSERT_EQ(spawn_argv({std::string(bin) + "/mgrsim", "-s", root.path("scn.txt")}, o, &pid), 0);
    bool sig = false;
    EXPECT_EQ(wait_exit(&sig), 1);
}

uint8_t *real_rdcfg(uint8_t *msg, int32_t) { return msg; }

TEST(mgrsim_handlers, names_who_serves_each_type)
{
    mgrsim_entries();
    mgrsim_real_entries(false);
    ASSERT_EQ(cm_entf(L_RDCFG, real_rdcfg), 0);
    char *text = nullptr;
    size_t size = 0;
    std::FILE *f = open_memstream(&text, &size);
    mgrsim_handlers_print(f);
    std::fclose(f);
    const std::string out(text, size);
    std::free(text);
    mgrsim_entries();
    EXPECT_NE(out.find(" 5 L_CMD    real\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" 6 R_CMD    stand-in\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" 7 L_RDCFG  real\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" 3 -        none\n"), std::string::npos) << out;
    EXPECT_NE(out.find("15 -        none (never answered)\n"), std::string::npos) << out;
}

TEST(mgrsim_handlers, marks_what_serves_only_as_one_of_two_managers)
{
    char *text = nullptr;
    size_t size = 0;
    std::FILE *f = open_memstream(&text, &size);
    mgrsim_handlers_print_ways(f);
    std::fclose(f);
    const std::string out(text, size);
    std::free(text);
    EXPECT_NE(out.find(" 5 L_CMD    real\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" 6 R_CMD    real (paired), stand-in (alone)\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" 8 R_RDCFG  real (paired), stand-in (alone)\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" 3 -        none\n"), std::string::npos) << out;
    EXPECT_NE(out.find("15 -        none (never answered)\n"), std::string::npos) << out;
    EXPECT_EQ(cm_lrcvf_get(R_CMD), mgrsim_adapter); // left as a mgrsim alone fills it
}

} // namespace
