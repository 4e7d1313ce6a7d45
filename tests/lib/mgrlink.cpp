// The local message channel and the client calls, against the stand-in manager on a
// thread and against hand-made peers that answer wrongly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "lib/cmdlog.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarnmdc.h"
#include "osd/hostroot.h"
#include "osd/mgrwait.h"
#include "osd/sqarnmc.h"
#include "tests/support/mgrfix.h"

namespace {

class link_test : public mgr_test {};

// A manager endpoint whose peer is a client mailslot of the given pid; the client's socket.
int manager_with_client(lcm_hdl &ep, int pid)
{
    mgrlink_reset();
    scmc_hdlinit(&ep);
    if (scmclepcr(&ep) != 0) return -1;
    ep.peer.family = LCM_FAMILY;
    std::snprintf(ep.peer.name, sizeof ep.peer.name, "\\\\.\\mailslot\\lcmcl_1_%d", pid);
    return scmc_mailslot_create(ep.peer.name, 0600);
}

TEST(link_noserver, cm_open_gives_up_after_15_tries_and_14_sleeps)
{
    temp_root root;
    fake_clock clk;
    log_capture logs;
    mgrlink_reset();
    EXPECT_EQ(cm_open(), -1);
    EXPECT_EQ(clk.sleeps(), 14);
    EXPECT_EQ(clk.slept_us(), 14 * 200000);
    EXPECT_TRUE(log_has(logs, "ERROR:cm_open[scmclcon() timeout_err]\n"));
    // The death line is logged once per process, however often the connect is retried.
    EXPECT_EQ(log_count(logs, "QARNM death detected or access is denied.\n"), 1);
    EXPECT_EQ(cm_open(), -1);
    EXPECT_EQ(log_count(logs, "QARNM death detected or access is denied.\n"), 1);
    // The failed tries leave no reply mailslot behind.
    EXPECT_EQ(scmcisalive(0, -1), 0);
    cm_reset();
}

TEST_F(link_test, debug_request_round_trip_keeps_first_reply_values)
{
    start(MGRFIX_SCENARIO);
    ASSERT_EQ(cm_open(), 0);
    char logdir[256];
    trcctl ctl;
    trcring ring;
    ASSERT_EQ(cmc_debugf(DBG_GETCMDTRC, logdir, sizeof logdir, &ctl, &ring), 0);
    EXPECT_STREQ(logdir, "C:\\QARNM\\log\\curlog\\qarnmlog_sim");
    EXPECT_EQ(ctl.flags, TRC_DEFAULT | TRC_ON | TRC_BUF);
    EXPECT_EQ(ctl.level, 4);
    EXPECT_EQ(ring.size, 1048576u);
    EXPECT_EQ(dbg_unitcount, 2);
    EXPECT_EQ(dbg_unitlevel, 2 * 256 + 7); // lowest first and second level bytes
    EXPECT_EQ(dbg_fctbl, 2);
    EXPECT_EQ(static_cast<uint32_t>(dbg_mgrinfo) & MGRINFO_RSGCHK, MGRINFO_RSGCHK);
    // A second reply with other values leaves the kept ones alone.
    {
        std::lock_guard<std::mutex> l(model.mu);
        model.instances[0].units.pop_back();
    }
    ASSERT_EQ(cmc_debugf(DBG_GETCMDTRC, nullptr, 0, &ctl, &ring), 0);
    EXPECT_EQ(dbg_unitcount, 2);
}

TEST_F(link_test, negative_result_word_passes_through_with_log_line)
{
    start(MGRFIX_SCENARIO);
    ASSERT_EQ(cm_open(), 0);
    dbgmsg d{};
    d.sub = 99;
    EXPECT_EQ(cm_sndrcv(&d, 0, L_DEBUG, L_DEBUG_SZ, &d), -1);
    EXPECT_TRUE(log_has(logs, "ERROR:cm_sndrcv[rc < 0 from QARNM]\n"));
    EXPECT_EQ(lcm_getresult(&d), -1);
}

// A hand-made manager on the manager mailslot: takes one request, then runs `answer`.
class fake_manager {
  public:
    template <class F> explicit fake_manager(F answer)
    {
        scmc_hdlinit(&ep);
        EXPECT_EQ(scmclepcr(&ep), 0);
        th = clock_serve_thread([this, answer] {
            uint8_t msg[LCM_MSGMAX];
            int32_t tmo = 0;
            for (int i = 0; i < 100; i++)
                if (scmclio(LCM_RCVNOW, &ep, msg, &tmo) == 0) {
                    ep.peer = ep.from;
                    answer(ep, msg);
                    return;
                }
        });
    }
    ~fake_manager()
    {
        th.join();
        scmcepclose(&ep);
    }
    lcm_hdl ep;
    std::thread th;
};

void send_raw(lcm_hdl &ep, uint8_t *msg, int count)
{
    lcm_slot *s = scmcgetslot(&ep);
    ASSERT_EQ(scmcopenpipe(&ep, s), 0);
    ASSERT_EQ(scmcwrpipe(LCM_SENDONE, &ep, s, msg, count), 0);
}

void reply_as(lcm_hdl &ep, uint8_t *msg, int32_t type, int32_t total, int32_t result)
{
    lcm_msghdr h = lcm_gethdr(msg);
    h.sender = ep.me;
    h.type = type;
    h.result = result;
    h.length = total - LCM_HDRSZ;
    lcm_puthdr(msg, h);
    send_raw(ep, msg, total);
}

struct bad_reply_case {
    const char *name;
    void (*answer)(lcm_hdl &ep, uint8_t *msg);
    const char *log;
};

const bad_reply_case bad_replies[] = {
    {"other_type", [](lcm_hdl &ep, uint8_t *m) { reply_as(ep, m, L_RDEVT, L_DEBUG_SZ, 0); },
     "ERROR:cm_sndrcv[Invalid_resp]\n"},
    {"longer_than_its_type", [](lcm_hdl &ep, uint8_t *m) { reply_as(ep, m, L_DEBUG, L_DEBUG_SZ + 8, 0); },
     "ERROR:cm_sndrcv[Invalid_resp]\n"},
    {"byte_count_differs_from_length",
     [](lcm_hdl &ep, uint8_t *m) {
         lcm_msghdr h = lcm_gethdr(m);
         h.sender = ep.me;
         h.result = 0;
         h.length = L_DEBUG_SZ - LCM_HDRSZ;
         lcm_puthdr(m, h);
         send_raw(ep, m, L_DEBUG_SZ - 4);
     },
     "ERROR:scmcrdpipe[invalid rbyte(692)]\n"},
    {"shorter_than_header", [](lcm_hdl &ep, uint8_t *m) { send_raw(ep, m, 64); },
     "ERROR:scmcrdpipe[invalid rbyte(64)]\n"},
};

class bad_reply_test : public ::testing::TestWithParam<bad_reply_case> {
  protected:
    temp_root root;
    fake_clock clk;
    log_capture logs;
};

TEST_P(bad_reply_test, ends_the_exchange_with_minus_one_even_with_result_zero)
{
    mgrlink_reset();
    fake_manager mgr(GetParam().answer);
    ASSERT_EQ(cm_open(), 0);
    dbgmsg d{};
    d.sub = 1;
    EXPECT_EQ(cm_sndrcv(&d, 0, L_DEBUG, L_DEBUG_SZ, &d), -1);
    EXPECT_TRUE(log_has(logs, GetParam().log)) << logs.text();
    EXPECT_EQ(dbg_unitcount, -1);
    cm_reset();
}

INSTANTIATE_TEST_SUITE_P(replies, bad_reply_test, ::testing::ValuesIn(bad_replies),
                         [](const auto &i) { return std::string(i.param.name); });

// Hostile local users: reply sockets are writable by all and any user may bind a free
// mailslot name, so a command knows its manager by what the kernel tells.
constexpr uid_t NOBODY = 65534;

// Runs f in a child process of the user nobody; its process id.
template <class F> pid_t as_nobody(F f)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setresgid(NOBODY, NOBODY, NOBODY) != 0 || ::setresuid(NOBODY, NOBODY, NOBODY) != 0) ::_exit(3);
        ::_exit(f());
    }
    return pid;
}

int exit_code(pid_t pid)
{
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

sockaddr_un unix_addr(const char *winname)
{
    std::string p;
    EXPECT_EQ(hostroot_map(winname, p), 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", p.c_str());
    return sa;
}

// Lets other users reach the sockets below the root (mkdtemp makes it private).
void open_root_to_all(const temp_root &root)
{
    ::chmod(root.dir().c_str(), 0755);
    hostroot_sub("mailslot");
}

TEST_F(link_test, a_squatter_on_the_manager_name_is_no_manager)
{
    open_root_to_all(root);
    mgrlink_reset();
    const sockaddr_un mgr = unix_addr("\\\\.\\mailslot\\lcmep");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t squatter = as_nobody([&] {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&mgr), sizeof mgr) != 0) return 4;
        ::chmod(mgr.sun_path, 0666);
        (void)!::write(ready[1], "r", 1);
        ::pause();
        return 0;
    });
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the squatter could not bind";
    ::close(ready[0]);
    EXPECT_EQ(cm_opennosig(), -1);
    EXPECT_TRUE(log_has(logs, "lcmep is owned by uid 65534, not by the manager]\n")) << logs.text();
    EXPECT_TRUE(log_has(logs, "QARNM death detected or access is denied.\n"));
    // The user the installation names for the manager is taken.
    ::setenv("QARNM_MGRUSER", "nobody", 1);
    EXPECT_EQ(cm_opennosig(), 0);
    ::unsetenv("QARNM_MGRUSER");
    cm_reset();
    ::kill(squatter, SIGKILL);
    exit_code(squatter);
}

// On the host's clock a client's receive is one blocking call bounded by its socket, under a
// fake clock a poll through the clock: either drops what is not the manager's and waits on.
class stray_test : public link_test, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override
    {
        if (GetParam()) clk.reset();
    }
};

TEST_P(stray_test, stray_datagrams_are_dropped_and_the_wait_goes_on)
{
    open_root_to_all(root);
    mgrlink_reset();
    fake_manager mgr([](lcm_hdl &ep, uint8_t *m) {
        lcm_msghdr h = lcm_gethdr(m);
        h.sender = ep.me;
        h.type = L_DEBUG;
        h.result = 0;
        h.length = L_DEBUG_SZ - LCM_HDRSZ;
        lcm_puthdr(m, h);
        dbgmsg d;
        std::memcpy(&d, m, sizeof d);
        d.unitcount = 7;
        // 1: another socket of root's that writes the manager's name into the header.
        lcm_hdl rogue;
        scmc_hdlinit(&rogue);
        rogue.own = scmc_mailslot_create("\\\\.\\mailslot\\rogue", 0600);
        rogue.peer = ep.from;
        d.unitcount = 1;
        send_raw(rogue, reinterpret_cast<uint8_t *>(&d), L_DEBUG_SZ);
        scmcepclose(&rogue);
        // 2: another user through the manager's own socket (a descriptor it inherited), and
        // 3: another user from a socket bound nowhere.
        const sockaddr_un cli = unix_addr(ep.from.name);
        const int own = ep.own;
        for (int via_manager : {1, 0}) {
            d.unitcount = 2 + via_manager;
            const pid_t p = as_nobody([&] {
                const int fd = via_manager ? own : ::socket(AF_UNIX, SOCK_DGRAM, 0);
                return ::sendto(fd, &d, L_DEBUG_SZ, 0, reinterpret_cast<const sockaddr *>(&cli),
                                sizeof cli) == L_DEBUG_SZ
                    ? 0
                    : 5;
            });
            EXPECT_EQ(exit_code(p), 0);
        }
        // Then the manager's reply.
        d.unitcount = 7;
        send_raw(ep, reinterpret_cast<uint8_t *>(&d), L_DEBUG_SZ);
    });
    ASSERT_EQ(cm_open(), 0);
    dbgmsg d{};
    d.sub = 1;
    EXPECT_EQ(cm_sndrcv(&d, 0, L_DEBUG, L_DEBUG_SZ, &d), 0) << logs.text();
    EXPECT_EQ(d.unitcount, 7);
    EXPECT_EQ(log_count(logs, "ERROR:scmcrdpipe[dropped a message from "), 3) << logs.text();
    EXPECT_TRUE(log_has(logs, "from '\\\\.\\mailslot\\rogue' (pid ")) << logs.text();
    EXPECT_TRUE(log_has(logs, "from '\\\\.\\mailslot\\lcmep' (pid ")) << logs.text();
    EXPECT_TRUE(log_has(logs, ", uid 65534)]\n")) << logs.text();
    EXPECT_FALSE(log_has(logs, "Invalid_resp"));
    cm_reset();
}

INSTANTIATE_TEST_SUITE_P(clocks, stray_test, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? "host_clock" : "fake_clock";
                         });

// Below a root too long for socket paths, a sender's address names its socket's entry but not
// the folder its descriptor stood for: another user who binds a socket of a client's name in a
// folder of its own is not that client, while the client itself is.
TEST_F(link_test, below_a_long_root_a_sender_is_the_mailslot_of_its_name_only_when_its_user_owns_it)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
    open_root_to_all(root);
    const std::string longroot = root.dir() + "/" + std::string(150, 'r');
    ASSERT_EQ(::mkdir(longroot.c_str(), 0755), 0);
    const std::string elsewhere = root.dir() + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0777), 0);
    ::chmod(elsewhere.c_str(), 0777);
    ::setenv("DUO_SYSROOT", longroot.c_str(), 1);
    hostroot_reset();
    lcm_hdl mgr, client;
    scmc_hdlinit(&mgr);
    scmc_hdlinit(&client);
    mgr.role = 1;
    mgr.own = scmc_mailslot_create("\\\\.\\mailslot\\lcmep", 0666);
    client.own = scmc_mailslot_create("\\\\.\\mailslot\\lcmcl_1_1", 0666);
    ASSERT_GE(mgr.own, 0);
    ASSERT_GE(client.own, 0);
    const int on = 1; // the kernel's word on each sender, as the manager's endpoint asks for it
    ASSERT_EQ(::setsockopt(mgr.own, SOL_SOCKET, SO_PASSCRED, &on, sizeof on), 0);
    sockaddr_un to;
    unsigned tolen = 0;
    ASSERT_EQ(hostroot_sockaddr(longroot + "/mailslot/lcmep", &to, &tolen), 0);
    ASSERT_EQ(std::string(to.sun_path).rfind("/proc/self/fd/", 0), 0u) << to.sun_path;
    uint8_t msg[LCM_HDRSZ] = {};
    lcm_msghdr h{};
    lcm_puthdr(msg, h);
    // Another user: a socket named as the client's in a folder of its own, reached through a
    // descriptor of that folder, sends to the manager through a descriptor of the real one.
    const pid_t p = as_nobody([&] {
        const int own = ::open(elsewhere.c_str(), O_PATH | O_DIRECTORY);
        const int real = ::open((longroot + "/mailslot").c_str(), O_PATH | O_DIRECTORY);
        sockaddr_un me{}, there{};
        me.sun_family = there.sun_family = AF_UNIX;
        std::snprintf(me.sun_path, sizeof me.sun_path, "/proc/self/fd/%d/lcmcl_1_1", own);
        std::snprintf(there.sun_path, sizeof there.sun_path, "/proc/self/fd/%d/lcmep", real);
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&me), sizeof me) != 0) return 4;
        return ::sendto(fd, msg, sizeof msg, 0, reinterpret_cast<const sockaddr *>(&there), sizeof there) ==
                static_cast<ssize_t>(sizeof msg)
            ? 0
            : 5;
    });
    ASSERT_EQ(exit_code(p), 0);
    // Then the client itself.
    ASSERT_EQ(::sendto(client.own, msg, sizeof msg, 0, reinterpret_cast<const sockaddr *>(&to), tolen),
              static_cast<ssize_t>(sizeof msg));
    uint8_t buf[LCM_MSGMAX];
    int32_t tmo = 2000;
    EXPECT_EQ(scmcrdpipe(LCM_RCVTMO, &mgr, buf, &tmo), 0) << logs.text();
    EXPECT_STREQ(mgr.from.name, "\\\\.\\mailslot\\lcmcl_1_1");
    EXPECT_EQ(mgr.fromuid, 0);
    EXPECT_TRUE(log_has(logs, "ERROR:scmcrdpipe[dropped a message from '\\\\.\\mailslot\\lcmcl_1_1' (pid "))
        << logs.text();
    EXPECT_TRUE(log_has(logs, ", uid 65534)]\n")) << logs.text();
    scmcepclose(&mgr);
    scmcepclose(&client);
    ::setenv("DUO_SYSROOT", root.dir().c_str(), 1);
    hostroot_reset();
}

TEST_F(link_test, a_live_but_silent_manager_ends_a_command_that_has_a_time_out)
{
    mgrlink_reset();
    fake_manager mgr([](lcm_hdl &, uint8_t *) {}); // takes the request, never answers
    ASSERT_EQ(cm_open(), 0);
    cm_setsilence(500);
    dbgmsg d{};
    d.sub = 1;
    const int64_t t0 = clk->mono_us();
    EXPECT_EQ(cm_sndrcv(&d, 0, L_DEBUG, L_DEBUG_SZ, &d), -1);
    const int64_t waited_ms = (clk->mono_us() - t0) / 1000;
    EXPECT_GE(waited_ms, 5000);
    EXPECT_LE(waited_ms, 5000 + LCM_RDTMO_MS);
    EXPECT_TRUE(log_has(logs, "ERROR:scmcrdpipe[QARNM is dead]\n")) << logs.text();
    EXPECT_TRUE(log_has(logs, "ERROR:cm_sndrcv[sndrcv resp fail]\n"));
    cm_reset();
}

// Without a time-out of its own a command still gives a live but silent manager no more
// than the longest the manager may take to answer and a margin: a manager that tells nothing
// has the defaults (two tries of 3000 ticks at one paired address), 100 seconds in all.
TEST_F(link_test, a_live_but_silent_manager_ends_every_exchange_within_its_bound)
{
    mgrlink_reset();
    fake_manager mgr([](lcm_hdl &, uint8_t *) {}); // takes the request, never answers
    ASSERT_EQ(cm_open(), 0);
    EXPECT_EQ(cm_getsilence(), 10000);
    dbgmsg d{};
    d.sub = 1;
    const int64_t t0 = clk->mono_us();
    EXPECT_EQ(cm_sndrcv(&d, 0, L_DEBUG, L_DEBUG_SZ, &d), -1);
    const int64_t waited_ms = (clk->mono_us() - t0) / 1000;
    EXPECT_GE(waited_ms, 100000);
    EXPECT_LE(waited_ms, 100000 + LCM_RDTMO_MS);
    EXPECT_TRUE(log_has(logs, "ERROR:scmcrdpipe[QARNM is dead]\n")) << logs.text();
    EXPECT_TRUE(log_has(logs, "ERROR:cm_sndrcv[sndrcv resp fail]\n"));
    cm_reset();
}

// A manager that tells a long time-out and two paired addresses is waited for through its
// whole round, the first exchange included, and given up once that has passed.
TEST_F(link_test, a_silent_manager_is_waited_for_as_long_as_it_told)
{
    mgrlink_reset();
    fake_manager mgr([](lcm_hdl &, uint8_t *) {});
    ASSERT_EQ(scmc_waitinfo_publish(mgr.ep.me, {.montmo = 30000, .tries = 2, .addrs = 2, .scale = 1}), 0);
    cm_setwait(500, 100); // a command's own wait of five seconds, polled every second
    ASSERT_EQ(cm_open(), 0);
    const int32_t bound = 2 * 2 * 30000 + 30000 + 1000 + 500 + 100 + 5;
    EXPECT_EQ(cm_getsilence(), bound);
    dbgmsg d{};
    d.sub = 1;
    const int64_t t0 = clk->mono_us();
    EXPECT_EQ(cm_sndrcv(&d, 0, L_DEBUG, L_DEBUG_SZ, &d), -1);
    const int64_t waited_ms = (clk->mono_us() - t0) / 1000;
    EXPECT_GE(waited_ms, int64_t{bound} * 10);
    EXPECT_LE(waited_ms, int64_t{bound} * 10 + LCM_RDTMO_MS);
    EXPECT_TRUE(log_has(logs, "ERROR:scmcrdpipe[QARNM is dead]\n")) << logs.text();
    scmc_waitinfo_remove(mgr.ep.me);
    cm_reset();
}

// A file at the manager's temporary name (here a link to another file) is replaced, never
// written through: the other file keeps its text and the manager's word is read.
TEST_F(link_test, a_file_left_at_the_temporary_name_is_replaced_not_written_into)
{
    mgrlink_reset();
    lcm_hdl mgr;
    scmc_hdlinit(&mgr);
    ASSERT_EQ(scmclepcr(&mgr), 0);
    std::string path;
    ASSERT_EQ(hostroot_map(mgr.me.name, path), 0);
    const std::string victim = path + ".victim", tmp = path + ".wait." + std::to_string(::getpid());
    std::ofstream(victim) << "keep\n";
    ASSERT_EQ(::symlink(victim.c_str(), tmp.c_str()), 0);
    ASSERT_EQ(scmc_waitinfo_publish(mgr.me, {.montmo = 4000, .tries = 3, .addrs = 2, .scale = 1}), 0);
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep\n");
    scmc_waitinfo w{};
    ASSERT_EQ(scmc_waitinfo_read(mgr.me, static_cast<long>(::getuid()), &w), 0);
    EXPECT_EQ(w.montmo, 4000);
    EXPECT_EQ(w.tries, 3);
    scmc_waitinfo_remove(mgr.me);
    ::unlink(victim.c_str());
    scmcepclose(&mgr);
}

// The word beside the mailslot counts only as the manager's own whole line: anything else
// leaves the defaults.
struct foreign_word_case {
    const char *name;
    const char *line;
    int mode = 0644;
    enum { file, link, fifo } kind = file;
};
class foreign_word_test : public link_test, public ::testing::WithParamInterface<foreign_word_case> {};

TEST_P(foreign_word_test, leaves_the_defaults)
{
    const foreign_word_case &c = GetParam();
    mgrlink_reset();
    fake_manager mgr([](lcm_hdl &ep, uint8_t *msg) { reply_as(ep, msg, L_DEBUG, L_DEBUG_SZ, 0); });
    std::string path;
    ASSERT_EQ(hostroot_map(mgr.ep.me.name, path), 0);
    path += ".wait";
    const std::string real = path + ".real";
    if (c.kind == foreign_word_case::fifo) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    } else {
        const std::string at = c.kind == foreign_word_case::link ? real : path;
        std::ofstream(at) << c.line;
        ASSERT_EQ(::chmod(at.c_str(), static_cast<mode_t>(c.mode)), 0);
        if (c.kind == foreign_word_case::link) {
            ASSERT_EQ(::symlink(real.c_str(), path.c_str()), 0);
        }
    }
    ASSERT_EQ(cm_open(), 0);
    const scmc_waitinfo w = cm_mgrwait();
    EXPECT_EQ(w.montmo, 3000);
    EXPECT_EQ(w.tries, 2);
    EXPECT_EQ(w.addrs, 1);
    EXPECT_EQ(cm_getsilence(), 10000);
    dbgmsg d{};
    d.sub = 1;
    EXPECT_EQ(cm_sndrcv(&d, 0, L_DEBUG, L_DEBUG_SZ, &d), 0);
    ::unlink(path.c_str());
    ::unlink(real.c_str());
    cm_reset();
}

const char WORD[] = "montmo=90000 tries=2 addrs=3 scale=1\n";
INSTANTIATE_TEST_SUITE_P(
    words, foreign_word_test,
    ::testing::Values(foreign_word_case{.name = "writable_by_others", .line = WORD, .mode = 0666},
                      foreign_word_case{.name = "writable_by_its_group", .line = WORD, .mode = 0664},
                      foreign_word_case{.name = "through_a_link", .line = WORD, .kind = foreign_word_case::link},
                      foreign_word_case{.name = "a_fifo", .line = "", .kind = foreign_word_case::fifo},
                      foreign_word_case{.name = "no_scale", .line = "montmo=90000 tries=2 addrs=3\n"},
                      foreign_word_case{.name = "a_zero_time_out", .line = "montmo=0 tries=2 addrs=3 scale=1\n"},
                      foreign_word_case{.name = "a_negative_scale", .line = "montmo=9 tries=2 addrs=3 scale=-1\n"},
                      foreign_word_case{.name = "too_many_addresses", .line = "montmo=9 tries=2 addrs=99999 scale=1\n"},
                      foreign_word_case{.name = "past_int32", .line = "montmo=4294967296 tries=2 addrs=1 scale=1\n"},
                      foreign_word_case{.name = "trailing_words", .line = "montmo=9 tries=2 addrs=1 scale=1 x\n"}),
    [](const auto &i) { return std::string(i.param.name); });

TEST(link_silence, the_limit_is_the_managers_longest_answer_and_a_margin)
{
    const scmc_waitinfo def{.montmo = 3000, .tries = 2, .addrs = 1, .scale = 1};
    const int32_t bound = 2 * 3000 + 3000 + 1000; // forwarded to one paired address, and the margin
    EXPECT_EQ(cm_waitbound(def, 1, -1, -1), bound);
    EXPECT_EQ(cm_waitbound(def, 1, 300, -1), bound + 300 + 300 + 1); // duoexpect -t 3
    EXPECT_EQ(cm_waitbound(def, 1, 1000, 100), bound + 1000 + 100 + 10);
    EXPECT_EQ(cm_waitbound(def, 1, 0, -1), bound + 300);
    EXPECT_EQ(cm_waitbound(def, 1, INT32_MAX, 1), INT32_MAX);
    // Every address of the group, each with its tries.
    EXPECT_EQ(cm_waitbound({.montmo = 3000, .tries = 2, .addrs = 3, .scale = 1}, 1, -1, -1), 6 * 3000 + 3000 + 1000);
    // A manager whose clock runs 20 times the host's, seen from a command at 1000 times.
    EXPECT_EQ(cm_waitbound({.montmo = 3000, .tries = 2, .addrs = 1, .scale = 20}, 1000, -1, -1), bound * 50);
    EXPECT_EQ(cm_waitbound({.montmo = INT32_MAX, .tries = 100, .addrs = 1024, .scale = 1}, 1, -1, -1), INT32_MAX);
    // No floor of host time of the command's own: under a fast clock the bound is the manager's.
    EXPECT_EQ(cm_waitbound({.montmo = 25000, .tries = 2, .addrs = 1, .scale = 1000}, 1000, -1, -1), 76000);
}

TEST(link_silence, the_word_reads_back_as_written)
{
    const scmc_waitinfo w{.montmo = 6000000, .tries = 2, .addrs = 2, .scale = 1000};
    char line[128];
    ASSERT_EQ(scmc_waitinfo_format(w, line, sizeof line), 0);
    EXPECT_STREQ(line, "montmo=6000000 tries=2 addrs=2 scale=1000\n");
    scmc_waitinfo r{};
    ASSERT_EQ(scmc_waitinfo_parse(line, &r), 0);
    EXPECT_EQ(r.montmo, w.montmo);
    EXPECT_EQ(r.tries, w.tries);
    EXPECT_EQ(r.addrs, w.addrs);
    EXPECT_EQ(r.scale, w.scale);
}

TEST_F(link_test, manager_that_dies_while_a_command_waits_is_noticed_within_one_timeout)
{
    mgrlink_reset();
    int64_t noticed_us = 0;
    {
        fake_manager mgr([](lcm_hdl &ep, uint8_t *) { scmcclose(&ep); });
        ASSERT_EQ(cm_open(), 0);
        dbgmsg d{};
        d.sub = 1;
        const int64_t t0 = clk->mono_us();
        EXPECT_EQ(cm_sndrcv(&d, 0, L_DEBUG, L_DEBUG_SZ, &d), -1);
        noticed_us = clk->mono_us() - t0;
    }
    EXPECT_LE(noticed_us, 2 * LCM_RDTMO_MS * 1000);
    const std::string t = logs.text();
    const size_t dead = t.find("ERROR:scmcrdpipe[QARNM is dead]\n");
    ASSERT_NE(dead, std::string::npos) << t;
    EXPECT_NE(t.find("ERROR:cm_sndrcv[sndrcv resp fail]\n", dead), std::string::npos);
}

// The mailslot calls replaced: a send the kernel refuses for want of room, and a reply
// lost on the way.
// The manager runs on a thread of the same process, so both ends go through these.
struct ms_fault {
    std::atomic<int> refuse_sends{0}; // sends refused (ENOBUFS) before one goes out
    std::atomic<int> sends{0};
    std::atomic<bool> lose_replies{false}; // datagrams from the manager's socket
};
ms_fault msf;

long refusing_send(int fd, const void *buf, size_t len, const void *to, unsigned tolen)
{
    msf.sends++;
    if (msf.refuse_sends.fetch_sub(1) > 0) {
        errno = ENOBUFS;
        return -1;
    }
    return scmc_ms_host.send(fd, buf, len, to, tolen);
}

long losing_recv(int fd, void *buf, size_t len, char *from, size_t fromsz, long *uid, long *pid, long *gid)
{
    const long n = scmc_ms_host.recv(fd, buf, len, from, fromsz, uid, pid, gid);
    const size_t fl = std::strlen(from);
    if (n < 0 || !msf.lose_replies || fl < 6 || std::strcmp(from + fl - 6, "/lcmep") != 0) return n;
    errno = EAGAIN;
    return -1;
}

class link_fault_test : public link_test {
  protected:
    void SetUp() override
    {
        msf.refuse_sends = 0;
        msf.sends = 0;
        msf.lose_replies = false;
        scmc_ms = {refusing_send, losing_recv};
    }
    void TearDown() override
    {
        scmc_ms = scmc_ms_host;
        link_test::TearDown();
    }
};

TEST_F(link_fault_test, a_send_refused_for_want_of_room_is_retried_while_the_manager_lives)
{
    start(MGRFIX_SCENARIO);
    ASSERT_EQ(cm_open(), 0);
    msf.refuse_sends = 3;
    dbgmsg d{};
    d.sub = DBG_GETCMDTRC;
    EXPECT_EQ(cm_sndrcv(&d, 0, L_DEBUG, L_DEBUG_SZ, &d), 0) << logs.text();
    EXPECT_EQ(d.unitcount, 2);
    // The first try gives up at once; the one after it waits out the refusals, backing off
    // rather than spinning when a wait finds no room after all.
    EXPECT_GE(msf.sends, 4);
    EXPECT_GE(clk->sleeps(), 1);
    EXPECT_FALSE(log_has(logs, "SYSTEM ERROR")) << logs.text();
}

// A manager that lives but reads nothing leaves its queue full: the send waits for room as
// long as the manager lives, but no longer than the link's bound, and then ends as for a
// manager that has gone.
TEST_F(link_fault_test, a_full_queue_of_a_live_manager_ends_the_send_within_the_bound)
{
    start(MGRFIX_SCENARIO);
    ASSERT_EQ(cm_open(), 0);
    msf.refuse_sends = INT_MAX;
    dbgmsg d{};
    d.sub = DBG_GETCMDTRC;
    const int64_t t0 = clk->mono_us();
    EXPECT_EQ(cm_sndrcv(&d, 0, L_DEBUG, L_DEBUG_SZ, &d), -1);
    const int64_t waited_ms = (clk->mono_us() - t0) / 1000;
    // The manager of the scenario tells the default time-out: 100 seconds.
    EXPECT_EQ(cm_getsilence(), 10000);
    EXPECT_GE(waited_ms, 100000);
    EXPECT_LE(waited_ms, 100000 + 2 * LCM_WRRETRY_TICKS * 10);
    EXPECT_TRUE(log_has(logs, "ERROR:scmclio[QARNM is dead on wrpipe]\n")) << logs.text();
    EXPECT_TRUE(log_has(logs, "ERROR:cm_sndrcv[sndrcv send fail]\n"));
    msf.refuse_sends = 0;
    cm_reset();
}

TEST_F(link_fault_test, a_lost_reply_ends_a_command_that_has_a_time_out_as_for_a_dead_manager)
{
    start(MGRFIX_SCENARIO);
    ASSERT_EQ(cm_open(), 0);
    msf.lose_replies = true;
    cm_setsilence(500);
    dbgmsg d{};
    d.sub = DBG_GETCMDTRC;
    EXPECT_EQ(cm_sndrcv(&d, 0, L_DEBUG, L_DEBUG_SZ, &d), -1);
    EXPECT_TRUE(log_has(logs, "ERROR:scmcrdpipe[QARNM is dead]\n")) << logs.text();
    EXPECT_TRUE(log_has(logs, "ERROR:cm_sndrcv[sndrcv resp fail]\n"));
    cm_reset();
}

TEST_F(link_test, names_follow_instance_and_domain)
{
    char buf[LCM_NAMESZ];
    mgrlink_reset();
    scmc_mgrname(3, -1, buf);
    EXPECT_STREQ(buf, "\\\\.\\mailslot\\lcmep"); // no instance: the domain plays no part
    scmc_prefixname(3, -1, buf);
    EXPECT_STREQ(buf, "\\\\.\\mailslot\\lcmcl_");
    inst_set(2);
    scmc_mgrname(3, 2, buf);
    EXPECT_STREQ(buf, "\\\\.\\mailslot\\lcmep32");
    scmc_cliname(3, 2, buf);
    char want[LCM_NAMESZ];
    std::snprintf(want, sizeof want, "\\\\.\\mailslot\\lcmcl32_%x_%d",
                  static_cast<unsigned>(clk->real_us() / 1000000), static_cast<int>(getpid()));
    EXPECT_STREQ(buf, want);
    inst_set(-1);
}

// The manager's peer slots: 20 write handles, the 21st client evicts the slot at the
// eviction index.
TEST_F(link_test, twenty_first_client_evicts_a_slot)
{
    mgrlink_reset();
    lcm_hdl ep;
    scmc_hdlinit(&ep);
    ASSERT_EQ(scmclepcr(&ep), 0);
    int fds[21];
    uint8_t msg[LCM_HDRSZ] = {};
    lcm_msghdr h{};
    h.length = 0;
    for (int i = 0; i < 21; i++) {
        char name[LCM_NAMESZ];
        std::snprintf(name, sizeof name, "\\\\.\\mailslot\\lcmcl_1_%d", 100 + i);
        fds[i] = scmc_mailslot_create(name, 0600);
        ASSERT_GE(fds[i], 0);
        ep.peer.family = LCM_FAMILY;
        std::snprintf(ep.peer.name, sizeof ep.peer.name, "%s", name);
        lcm_puthdr(msg, h);
        int32_t tmo = 0;
        ASSERT_EQ(scmclio(LCM_SEND, &ep, msg, &tmo), 0);
    }
    EXPECT_EQ(ep.nslots, 20);
    EXPECT_STREQ(ep.slot[0].peer.name, "\\\\.\\mailslot\\lcmcl_1_120");
    EXPECT_EQ(ep.evict, 1);
    for (int fd : fds) scmc_mailslot_close(fd);
    scmcepclose(&ep);
}

// The descriptors of this process.
int open_fds()
{
    int n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) n++;
    return n;
}

// A slot writes through the endpoint's own socket: opening one makes no descriptor, closing
// one (as a failed send or an eviction does) leaves the own socket serving, and closing the
// endpoint leaves no slot that would write through a descriptor number since reused.
TEST_F(link_test, slots_borrow_the_own_socket)
{
    lcm_hdl ep;
    const int cli = manager_with_client(ep, 77);
    ASSERT_GE(cli, 0);
    uint8_t msg[LCM_HDRSZ] = {};
    lcm_puthdr(msg, lcm_msghdr{});
    int32_t tmo = 0;
    const int fds = open_fds();
    ASSERT_EQ(scmclio(LCM_SEND, &ep, msg, &tmo), 0);
    EXPECT_EQ(open_fds(), fds);
    lcm_slot *slot = scmcgetslot(&ep);
    EXPECT_EQ(slot->wh, ep.own);
    EXPECT_EQ(scmcslotclose(&ep, slot), 1);
    EXPECT_EQ(ep.nslots, 0);
    EXPECT_NE(::fcntl(ep.own, F_GETFD), -1);
    ASSERT_EQ(scmclio(LCM_SEND, &ep, msg, &tmo), 0); // reopened
    char buf[LCM_MSGMAX];
    for (int i = 0; i < 2; i++) EXPECT_EQ(::recv(cli, buf, sizeof buf, MSG_DONTWAIT), LCM_HDRSZ);
    scmcepclose(&ep);
    EXPECT_EQ(open_fds(), fds - 3); // the socket and both events
    EXPECT_EQ(ep.nslots, 0);
    for (const lcm_slot &s : ep.slot) EXPECT_EQ(s.wh, 0);
    scmc_mailslot_close(cli);
}

// The round robin over the open slots: from the round-robin index, past closed slots,
// wrapping at the end; none open gives null and still moves no further than one round.
TEST(peer_slots, the_next_open_slot_comes_round_robin)
{
    lcm_hdl ep{};
    EXPECT_EQ(scmcnextslot(&ep), nullptr);
    EXPECT_EQ(ep.rr, 0); // twenty steps: back where it started
    for (int i : {3, 7, 19}) ep.slot[i].wh = 100 + i;
    ep.rr = 5;
    std::vector<int> seen;
    for (int n = 0; n < 5; ++n) seen.push_back(int(scmcnextslot(&ep) - ep.slot));
    EXPECT_EQ(seen, (std::vector<int>{7, 19, 3, 7, 19}));
    EXPECT_EQ(ep.rr, 0);
}

// A client that stops reading must not block the manager: the first reply to its full queue
// waits about two seconds (on the fake clock); every further reply is dropped at once, with a
// line each, until the client reads again and the next reply goes through.
TEST_F(link_test, full_client_queue_costs_one_bounded_wait)
{
    lcm_hdl ep;
    const int cli = manager_with_client(ep, 77);
    ASSERT_GE(cli, 0);
    uint8_t msg[LCM_MSGMAX] = {};
    lcm_msghdr h{};
    h.length = LCM_MSGMAX - LCM_HDRSZ;
    lcm_puthdr(msg, h);
    int32_t tmo = 0;
    int rc = 0;
    const int64_t t0 = clk->mono_us();
    for (int i = 0; i < 5000 && rc == 0; i++) rc = scmclio(LCM_SEND, &ep, msg, &tmo);
    EXPECT_EQ(rc, -1);
    EXPECT_GE(clk->mono_us() - t0, int64_t(LCM_WRRETRY_TICKS) * OSD_TICK_MS * 1000);
    EXPECT_TRUE(log_has(logs, "ERROR:scmclio[Client(PID=77) does not read its replies]\n")) << logs.text();
    EXPECT_FALSE(log_has(logs, "is dead")) << logs.text();
    EXPECT_EQ(ep.nslots, 1);

    const int64_t waited = clk->mono_us();
    for (int i = 0; i < 3; i++) EXPECT_EQ(scmclio(LCM_SEND, &ep, msg, &tmo), -1);
    EXPECT_EQ(clk->mono_us(), waited);
    EXPECT_EQ(log_count(logs, "ERROR:scmclio[Client(PID=77) does not read its replies: reply dropped]\n"), 3);

    uint8_t in[LCM_MSGMAX];
    ASSERT_GT(::recv(cli, in, sizeof in, 0), 0);
    EXPECT_EQ(scmclio(LCM_SEND, &ep, msg, &tmo), 0);
    EXPECT_EQ(clk->mono_us(), waited);
    scmc_mailslot_close(cli);
    scmcepclose(&ep);
}

// A full queue is waited out only until the receiver reads: the send goes as soon as there is
// room, not a tick later.
TEST(link_room, a_full_queue_is_waited_out_until_the_receiver_reads)
{
    temp_root root;
    fake_clock clk;
    log_capture logs;
    lcm_hdl ep;
    const int cli = manager_with_client(ep, 78);
    ASSERT_GE(cli, 0);
    lcm_slot *slot = scmcgetslot(&ep);
    ASSERT_EQ(scmcopenpipe(&ep, slot), 0);
    uint8_t msg[LCM_MSGMAX] = {};
    int queued = 0;
    while (queued < 5000 && scmcwrpipe(LCM_SENDONE, &ep, slot, msg, LCM_MSGMAX) == 0) queued++;
    ASSERT_LT(queued, 5000) << "the queue never filled";
    // The reader serves from a wait of a millisecond through the clock, which ends only
    // once the sender waits for room.
    std::thread reader = clock_serve_thread([cli] {
        clock_poll(nullptr, 0, 1);
        uint8_t in[LCM_MSGMAX];
        (void)::recv(cli, in, sizeof in, 0);
    });
    const int64_t t0 = clk.mono_us();
    EXPECT_EQ(scmcwrpipe(LCM_SEND, &ep, slot, msg, LCM_MSGMAX), 0) << logs.text();
    reader.join();
    EXPECT_LT(clk.mono_us() - t0, OSD_TICK_MS * 1000) << "woken by the read, not after a tick";
    EXPECT_EQ(clk.sleeps(), 0);
    scmc_mailslot_close(cli);
    scmcepclose(&ep);
}

TEST_F(link_test, stale_socket_of_a_dead_process_is_replaced)
{
    mgrlink_reset();
    const int fd = scmc_mailslot_create("\\\\.\\mailslot\\lcmep", 0600);
    ASSERT_GE(fd, 0);
    // A live holder keeps the name.
    EXPECT_EQ(scmc_mailslot_create("\\\\.\\mailslot\\lcmep", 0600), -1);
    ::close(fd); // the process is gone; its socket file stays
    EXPECT_EQ(scmcisalive(0, -1), 0);
    const int again = scmc_mailslot_create("\\\\.\\mailslot\\lcmep", 0600);
    EXPECT_GE(again, 0);
    EXPECT_EQ(scmcisalive(0, -1), 1);
    scmc_mailslot_close(again);
}

TEST_F(link_test, manager_answers_only_client_sockets_of_its_name_space)
{
    start(MGRFIX_SCENARIO);
    lcm_hdl rogue;
    scmc_hdlinit(&rogue);
    rogue.own = scmc_mailslot_create("\\\\.\\mailslot\\rogue", 0600);
    ASSERT_GE(rogue.own, 0);
    rogue.peer = lcm_mgraddr;
    dbgmsg d{};
    d.sub = 1;
    lcm_msghdr h{};
    h.sender.family = LCM_FAMILY;
    // The header claims a client name; the kernel names the rogue socket.
    std::snprintf(h.sender.name, sizeof h.sender.name, "\\\\.\\mailslot\\lcmcl_1_1");
    h.type = L_DEBUG;
    h.length = L_DEBUG_SZ - LCM_HDRSZ;
    lcm_puthdr(&d, h);
    int32_t tmo = 0;
    ASSERT_EQ(scmclio(LCM_SEND, &rogue, &d, &tmo), 0);
    // The receive thread logs it; the bound is only against a hang.
    for (int i = 0; i < 12000 && !log_has(logs, "ERROR:cm_recv[Invalid_reqmsg]\n"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(log_has(logs, "ERROR:cm_recv[Invalid_reqmsg]\n"));
    EXPECT_EQ(srv.served, 0);
    scmcepclose(&rogue);
}

TEST_F(link_test, manager_socket_is_writable_by_all_only_with_everycli)
{
    for (const bool every : {false, true}) {
        mgrlink_reset();
        if (every) setenv("QARNM_EVERYCLI", "1", 1);
        lcm_hdl ep;
        scmc_hdlinit(&ep);
        ASSERT_EQ(scmclepcr(&ep), 0);
        const auto perms = std::filesystem::status(root.path("mailslot/lcmep")).permissions();
        EXPECT_EQ((perms & std::filesystem::perms::others_write) != std::filesystem::perms::none, every);
        scmcepclose(&ep);
        unsetenv("QARNM_EVERYCLI");
    }
}

// A signal after cm_open: the handler logs, closes the link and the command log, and the
// process ends by the signal's default action.
TEST_F(link_test, signal_after_open_closes_the_log_and_ends_by_the_signal)
{
    start(MGRFIX_SCENARIO);
    root.make_drive('c');
    std::filesystem::create_directories(root.path("drives/c/cmdlog"));
    setenv("QARNC_LOG", "C:\\cmdlog", 1);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        qarndg_setlogout(cmdlog_write, nullptr);
        if (cm_open() != 0) _exit(3);
        qarndg_logf("before the signal\n");
        raise(SIGTERM);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    unsetenv("QARNC_LOG");
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // The command log (named after the host) was closed with the signal line in it.
    std::string all;
    for (const auto &e : std::filesystem::directory_iterator(root.path("drives/c/cmdlog"))) {
        std::ifstream in(e.path());
        std::stringstream ss;
        ss << in.rdbuf();
        all += ss.str();
    }
    EXPECT_NE(all.find("before the signal\n"), std::string::npos) << all;
    EXPECT_NE(all.find("Received signal(SIG=15)\n"), std::string::npos) << all;
}

} // namespace
