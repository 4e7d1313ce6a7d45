// The manager program as a process over the array host: the real channel from this test to
// the program.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "lib/qarndg_dbg.h"
#include "lib/qarnmdc.h"
#include "lib/query.h"
#include "lib/version.h"
#include "lib/wire/qry.h"
#include "mgr/server/lcmsrv.h"
#include "osd/spawn.h"
#include "standin/mgrsim/mgrsim.h"
#include "tests/support/e2e.h"
#include "tests/support/freeport.h"
#include "tests/support/mgrfix.h"

namespace {

class mgrsim_proc : public ::testing::Test {
  protected:
    // The scenario with its two instances on free ports, and the array host serving it.
    void SetUp() override
    {
        mgrlink_reset();
        std::string scn = MGRFIX_SCENARIO;
        const std::string own = "instance units=64015,64016 logdir=C:\\QARNM\\log\\curlog\\qarnmlog_sim";
        const size_t at = scn.find(own);
        ASSERT_NE(at, std::string::npos);
        scn.replace(at, own.size(), own + " addr=127.0.0.1 service=" + std::to_string(free_fixed_port()));
        scn += "instance inst=1 dom=0 units=64016 addr=127.0.0.1 service=" + std::to_string(free_fixed_port()) +
            "\n";
        host = e2e_disksim_start(root, scn, {"-a"});
        ASSERT_GT(host, 0) << root.read_file("disksim.err");
    }
    void TearDown() override
    {
        cm_reset();
        if (pid > 0) {
            kill(pid, SIGKILL);
            int code;
            spawn_wait(pid, &code);
        }
        e2e_disksim_stop(&host);
        unsetenv("QARNMINST");
        unsetenv("QARNM_EVERYCLI");
        inst_set(-1);
    }
    // Starts mgrsim, its standard error in mgrsim.err below the root, and waits (real time)
    // until its mailslot answers.
    // The options extra after the scenario's; with alone, extra is the whole command line.
    void run(const std::vector<std::string> &extra, bool alone = false)
    {
        const char *bin = std::getenv("DUO_BIN");
        ASSERT_NE(bin, nullptr);
        std::vector<std::string> argv{std::string(bin) + "/mgrsim", "-s", root.path("scn.txt")};
        if (alone) argv.clear();
        argv.insert(argv.end(), extra.begin(), extra.end());
        spawn_opts o;
        const int efd = ::open(root.path("mgrsim.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        o.err_fd = efd;
        const int rc = spawn_argv(argv, o, &pid);
        ::close(efd);
        ASSERT_EQ(rc, 0);
        // Bounds against a hang only (a minute): a loaded machine may start and end a process
        // late.
        for (int i = 0; i < 6000 && !scmcisalive(dom_get(), inst_get()); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(scmcisalive(dom_get(), inst_get()), 1);
    }
    int wait_exit(bool *signaled)
    {
        int code = -1;
        for (int i = 0; i < 6000; i++) {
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
    pid_t host = -1;
};

// A shutdown request from a child that runs as another user (nobody): the manager's answer,
// or 99 when the child could not ask.
int foreign_shutdown()
{
    const pid_t child = fork();
    if (child < 0) return -100;
    if (child == 0) {
        cm_reset();
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        if (cm_open() != 0) _exit(99);
        dbgopt s{};
        s.req = DBGOPT_SHUTDOWN;
        _exit(cmc_debugopt(&s) & 0xff);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -100;
    return static_cast<int8_t>(WEXITSTATUS(status));
}

TEST_F(mgrsim_proc, answers_debug_and_query_requests_and_shuts_down_on_request)
{
    // Others may write to the manager's mailslot (and pass the root), so that a foreign
    // user's request reaches it.
    setenv("QARNM_EVERYCLI", "1", 1);
    ::chmod(root.dir().c_str(), 0711);
    run({});
    // Only root, the manager's own user or a member of its socket's group may stop it: a
    // foreign user's request is refused and the manager serves on. (The child asks before
    // this process opens its link, whose socket it would otherwise inherit.)
    const bool as_root = geteuid() == 0;
    if (as_root) {
        EXPECT_EQ(foreign_shutdown(), -1);
    }
    ASSERT_EQ(cm_open(), 0);
    char logdir[256];
    trcctl ctl;
    trcring ring;
    ASSERT_EQ(cmc_debugf(DBG_GETCMDTRC, logdir, sizeof logdir, &ctl, &ring), 0);
    // The manager's own process and log folder.
    EXPECT_EQ(dbg_mgrpid, pid);
    const pid_t mgrpid = pid;
    EXPECT_EQ(std::string(logdir), "\\QARNM\\log\\curlog\\qarnmlog_" + std::string(host_name()));
    EXPECT_EQ(dbg_unitcount, 2);
    unit_info u{};
    EXPECT_EQ(cm_getunitid(64016, 0xFFFF, &u), 1);
    // The host queries: this host and a unit (none past the last), and the paired host of a
    // group that has no paired instance.
    for (const int32_t unit : {1, 99}) {
        qrymsg q{};
        q.unitindex = unit;
        ASSERT_EQ(cm_sndrcv(&q, 0, L_QRY1, L_QRY1_SZ, &q), 0);
        EXPECT_STREQ(q.host, host_name());
        EXPECT_EQ(q.unitindex, unit == 1 ? 1 : -1);
        EXPECT_EQ(q.serial, unit == 1 ? 64016 : 0);
    }
    qrymsg p{};
    std::snprintf(p.group, sizeof p.group, "NOSUCH");
    EXPECT_EQ(cm_sndrcv(&p, 0, L_QRY1P, L_QRY1_SZ, &p), -17);
    dbgopt s{};
    s.req = DBGOPT_SHUTDOWN;
    EXPECT_EQ(cmc_debugopt(&s), 0);
    bool sig = false;
    EXPECT_EQ(wait_exit(&sig), 0);
    EXPECT_FALSE(sig);
    EXPECT_EQ(scmcisalive(dom_get(), inst_get()), 0); // the mailslot went with it
    // The manager's shutdown lines, in order, in its log and on its standard error.
    const std::string err = root.read_file("mgrsim.err");
    const size_t refused = err.find("ERROR:cmc_debugsrv[sub-function 5 refused: sender uid 65534 ");
    const size_t closing = err.find("Received signal(SIG=15)\n");
    ASSERT_NE(closing, std::string::npos) << err;
    if (as_root) {
        EXPECT_NE(refused, std::string::npos) << err;
        EXPECT_LT(refused, closing);
    }
    const std::string folder = "drives/c/QARNM/log/curlog/qarnmlog_" + std::string(host_name());
    const std::string log = root.read_file(folder + "/qarnm_log.txt");
    EXPECT_NE(log.find("Received signal(SIG=15)\n"), std::string::npos) << log;
    const std::string trc = root.read_file(folder + "/qarnm_" + std::to_string(mgrpid) + "_trc.txt");
    EXPECT_NE(trc.find("[L_DEBUG] : Received shutdown!!!\n"), std::string::npos) << trc;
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

TEST_F(mgrsim_proc, loads_the_ipv6_calls_before_its_configuration_names_ipv6_addresses)
{
    // Instance 1 listens on ::1 and names a paired instance there.
    std::string scn = root.read_file("scn.txt");
    const std::string from = "instance inst=1 dom=0 units=64016 addr=127.0.0.1";
    const size_t at = scn.find(from);
    ASSERT_NE(at, std::string::npos);
    scn.replace(at, from.size(), "instance inst=1 dom=0 units=64016 addr=::1");
    scn += "group inst=1 name=G6 addr=::1 service=31009\ndev inst=1 group=G6 name=v1 serial=64016 ldev=256\n";
    root.write_file("scn.txt", scn);
    setenv("QARNMINST", "1", 1);
    inst_set(1);
    run({});
    const std::string err = root.read_file("mgrsim.err");
    EXPECT_NE(err.find("******** starts Loading library for IPv6 *******\n"), std::string::npos) << err;
    EXPECT_NE(err.find("getaddrinfo() : Linked on "), std::string::npos) << err;
    EXPECT_EQ(err.find("Unable to resolve"), std::string::npos) << err;
    EXPECT_NE(err.find("QARNM set to IPv6"), std::string::npos) << err;
}

// A name in an address of the configuration is resolved by the host's resolver (the hosts
// file, DNS), else by the IPv6 name service: one that neither resolves is a configuration
// error, with the resolver's line, and the manager ends 1 (never by a signal).
TEST_F(mgrsim_proc, an_address_name_that_does_not_resolve_is_a_configuration_error)
{
    const std::string base = root.read_file("scn.txt");
    const std::string own = "instance inst=1 dom=0 units=64016 addr=127.0.0.1";
    const struct {
        const char *name;
        std::string from, to; // an instance line changed
        std::string added;    // records added
        const char *unresolved;
    } rows[] = {
        {"own_address", own, "instance inst=1 dom=0 units=64016 addr=127.0.0.300", "", "127.0.0.300"},
        {"paired_site", "", "",
         "group inst=1 name=G6 addr=siteb.invalid service=31009\ndev inst=1 group=G6 name=v1 serial=64016 ldev=256\n",
         "siteb.invalid"},
    };
    setenv("QARNMINST", "1", 1);
    inst_set(1);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        std::string scn = base;
        if (!r.from.empty()) {
            const size_t at = scn.find(r.from);
            ASSERT_NE(at, std::string::npos);
            scn.replace(at, r.from.size(), r.to);
        }
        root.write_file("scn.txt", scn + r.added);
        const e2e_result e = e2e_run(root, {e2e_prog("mgrsim"), "-s", root.path("scn.txt")}, e2e_environ());
        EXPECT_EQ(e.status, 1) << e.err;
        EXPECT_NE(e.err.find("******** finished Loading library **************\n"), std::string::npos) << e.err;
        EXPECT_NE(e.err.find(std::string(") : Unable to resolve '") + r.unresolved + "'\n"), std::string::npos)
            << e.err;
        EXPECT_NE(e.err.find("A wrong ipaddr or servicename line exists in "), std::string::npos) << e.err;
        EXPECT_NE(e.err.find("mgrsim: the configuration "), std::string::npos) << e.err;
    }
}

// A name that the hosts file gives serves as the address: localhost (an IPv4 answer of the
// host's resolver) as the manager's own, and, where this test may give the resolver a hosts
// file of its own (a mount namespace of its own user namespace), a paired site's name with an
// IPv6 address only, which the IPv6 name service answers (not ::1, which the hosts file also
// gives an IPv4 look-up as 127.0.0.1).
TEST_F(mgrsim_proc, an_address_name_that_resolves_serves)
{
    const std::string base = root.read_file("scn.txt");
    const std::string own = "instance inst=1 dom=0 units=64016 addr=127.0.0.1";
    setenv("QARNMINST", "1", 1);
    inst_set(1);
    {
        std::string scn = base;
        scn.replace(scn.find(own), own.size(), "instance inst=1 dom=0 units=64016 addr=localhost");
        root.write_file("scn.txt", scn);
        run({});
        const std::string err = root.read_file("mgrsim.err");
        EXPECT_EQ(err.find("Unable to resolve"), std::string::npos) << err;
        kill(pid, SIGTERM);
        bool sig = false;
        EXPECT_EQ(wait_exit(&sig), 0);
    }
    // The resolver's own hosts file in a namespace of this test, if the host lets it make one.
    const char *const unshare = "/usr/bin/unshare";
    const e2e_result probe = e2e_run(root, {unshare, "-rm", "/bin/true"}, e2e_environ());
    if (probe.status != 0) GTEST_SKIP() << "no user and mount namespace here: " << probe.err;
    root.write_file("hosts", "fd00::64 duo-v6only\n");
    root.write_file("scn.txt", base + "group inst=1 name=G6 addr=duo-v6only service=31009\n"
                                      "dev inst=1 group=G6 name=v1 serial=64016 ldev=256\n");
    run({unshare, "-rm", "/bin/sh", "-c", "mount --bind \"$0\" /etc/hosts && exec \"$@\"", root.path("hosts"),
         std::string(std::getenv("DUO_BIN")) + "/mgrsim", "-s", root.path("scn.txt")},
        true);
    const std::string err = root.read_file("mgrsim.err");
    EXPECT_NE(err.find("getaddrinfo() : resolved 'duo-v6only'\n"), std::string::npos) << err;
    EXPECT_NE(err.find("ai_family = 00000017\n"), std::string::npos) << err;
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

// What a listing function writes, as text.
std::string printed(void (*print)(std::FILE *))
{
    char *text = nullptr;
    size_t size = 0;
    std::FILE *f = open_memstream(&text, &size);
    print(f);
    std::fclose(f);
    std::string out(text, size);
    std::free(text);
    return out;
}

TEST(mgrsim_handlers, names_who_serves_each_type)
{
    for (int t = 0; t < CM_NOREPLY_TYPE; t++) cm_entf(t, cm_lrcvf_noent);
    mgrsim_real_entries();
    const std::string out = printed(mgrsim_handlers_print);
    for (const char *line : {" 1 L_QRY1   real\n", " 2 L_QRY1P  real\n", " 5 L_CMD    real\n", " 6 R_CMD    real\n",
                             " 7 L_RDCFG  real\n", " 8 R_RDCFG  real\n", " 9 L_RDEVT  real\n", "10 L_DEBUG  real\n",
                             "11 L_WTEVT  real\n", "12 L_WTSYN  real\n", " 0 -        none\n", " 3 -        none\n",
                             "14 -        none\n", "15 -        none (never answered)\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

} // namespace
