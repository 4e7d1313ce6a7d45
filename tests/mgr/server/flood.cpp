// A stranger's flood of the manager's remote endpoint, with the manager's own handlers of
// every remote type: whatever it sends, and however often, the log grows by the same few
// lines and the event log by none; a paired manager's faults are still logged, each one.
// Datagrams go through real loopback sockets; the minute marks of the refusal runs through
// the timer queue on the fake clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "mgr/cmddev/ipcmd.h"
#include "mgr/monitor/hostqry.h"
#include "mgr/monitor/monwait.h"
#include "mgr/server/remotecmd.h"
#include "tests/mgr/server/handlerworld.h"
#include "tests/support/textcat.h"
#include "tests/support/udppeer.h"

namespace {

// A datagram of the type, total size and length word (-1: the size's), with a header that
// names no sender (the manager writes in the kernel's); group names G in the body.
std::vector<uint8_t> dgram(int32_t type, int32_t size, int32_t len = -1, uint16_t tag = RCM_TAG_INET,
                           const mgr_sockaddr *claim = nullptr)
{
    std::vector<uint8_t> m(size_t(size), 0);
    rcm_msghdr h{};
    if (claim) h.addr = *claim;
    mgraddr_setfamily(&h.addr, tag);
    h.type = type;
    h.handle = 0x1234;
    h.len = len >= 0 ? len : size - RCM_HDRSZ;
    rcm_puthdr(m.data(), &h);
    if (size >= 60) m[56] = 'G';
    if (type == R_SC_COMMAND && size >= 64) m[RCM_HDRSZ] = 0x28; // a READ(10) of unit 0
    return m;
}

size_t lines_of(const std::string &t) { return size_t(std::count(t.begin(), t.end(), '\n')); }

// The transport's calls without the kernel, for a long flood: every receive takes the one
// datagram from the one sender, every send is dropped.
struct canned_t {
    std::vector<uint8_t> msg;
    uint16_t port = 0;
} canned;
long canned_recvfrom(int, void *buf, size_t len, int, void *from, unsigned *fromlen)
{
    const size_t n = std::min(len, canned.msg.size());
    std::memcpy(buf, canned.msg.data(), n);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(canned.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::memcpy(from, &a, sizeof a);
    *fromlen = sizeof a;
    return long(canned.msg.size());
}
long dropped_sendto(int, const void *, size_t len, int, const void *, unsigned) { return long(len); }

class flood : public handler_world {
  protected:
    udp_peer peer; // the group's paired manager
    void SetUp() override
    {
        handler_world::SetUp();
        group("G", {peer.addr});
        ASSERT_EQ(cmr_entf(R_WTEVT, ymon_r_wtevt, ymon_r_wtevt_ack), 0);
        ASSERT_EQ(ymon_qry_entry(), 0);
        ASSERT_EQ(cmdr_rscregister(), 0);
        ASSERT_EQ(cmr_rcmdregister(), 0);
    }
    void TearDown() override
    {
        scmc_udp = scmc_udp_host;
        handler_world::TearDown();
    }
    std::string events() const { return root.read_file("eventlog/QARNM.log"); }
    // Takes what is waiting on the remote endpoint now (a datagram, or the error of an
    // earlier answer), without waiting; false when nothing was dispatched.
    bool step_now()
    {
        if (scmcrio(RCM_RCVNOW, cmr_gethdl(), cmr_rcvbuf, nullptr) != 0) return false;
        cmr_recv(0);
        return true;
    }
    // Runs the minute marks until every run of refusals has ended.
    void runs_end()
    {
        for (int i = 0; i < 4 && cmr_refusalruns() > 0; i++) {
            clk.advance_ms(int64_t{CMR_RUNTICKS} * OSD_TICK_MS);
            tm_dispatch();
        }
        EXPECT_EQ(cmr_refusalruns(), 0);
    }
};

struct flood_kind {
    const char *name;
    std::function<std::vector<uint8_t>()> make;
    const char *first; // the line that the first refusal of the run logs
};

// A socket on a port that is closed again once its datagrams are sent, so that the manager's
// answers come back as port-unreachable errors on its socket.
void send_from_closed_port(uint16_t port, const mgr_sockaddr &to, const std::vector<uint8_t> &m, int count)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    sockaddr_in t{};
    t.sin_family = AF_INET;
    std::memcpy(&t.sin_port, to.b + 2, 2);
    std::memcpy(&t.sin_addr, mgraddr_v4(&to), 4);
    for (int i = 0; i < count; i++)
        ASSERT_EQ(sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr *>(&t), sizeof t),
                  ssize_t(m.size()));
    close(fd);
}

TEST_F(flood, a_strangers_flood_of_each_kind_adds_the_same_few_lines_and_no_event)
{
    const mgr_sockaddr elsewhere = v4addr(9, 0x0A000009);
    const flood_kind kinds[] = {
        {"short R_WTEVT", [] { return dgram(R_WTEVT, 100); }, "R_WTEVT_FAIL : Short message (length = 44)"},
        {"R_QRY1", [] { return dgram(R_QRY1, 300); }, "refused: not a remote QARNM of any group"},
        {"R_SC_COMMAND", [] { return dgram(R_SC_COMMAND, 72); }, "Rejected a command (CDB = [0x28])"},
        {"R_RCMD", [] { return dgram(R_RCMD, int32_t(sizeof(rcm_rcmd))); },
         "refused: not a remote QARNM of group G"},
        {"R_RRDCFG", [] { return dgram(R_RRDCFG, int32_t(sizeof(rcm_rrdcfg))); },
         "refused: not a remote QARNM of group G"},
        {"answer 9", [] { return dgram(R_RQRY1A, 300); }, "R_QRYA_FAIL : Invalid Handle"},
        {"answer 11", [] { return dgram(R_RRDCFG_ACK, 120); }, "R_RDCFG answer from 127.0.0.1/"},
        {"answer 12", [] { return dgram(R_RCMD_ACK, 120); }, "R_CMD answer from 127.0.0.1/"},
        {"answer 13", [] { return dgram(R_WTEVT_ACK, 184); }, "R_WTEVTA_FAIL : Invalid Handle"},
        {"answer 14", [] { return dgram(R_SC_COMMAND_ACK, 72); }, "Invalid Handle (Can't find rscmsg_queue)"},
        {"type 2", [] { return dgram(2, 120); }, "NO ENTRY (* cm_rrcvf[])() function"},
        {"type 7", [] { return dgram(7, 120); }, "ERROR:cmr_recv[Invalid_msg type=7]"},
        {"type -1", [] { return dgram(-1, 120); }, "ERROR:cmr_recv[Invalid_msg sender node]"},
        {"no family", [] { return dgram(R_QRY1, 120, -1, 9); }, "ERROR:cmr_recv[Invalid conmsg]"},
        {"forged sender", [&] { return dgram(R_QRY1, 300, -1, RCM_TAG_INET, &elsewhere); },
         "ERROR:cmr_recv[Invalid_msg sender 10.0.0.9/9 from 127.0.0.1/"},
        {"no whole message", [] { return dgram(R_QRY1, 100, 200); }, "ERROR:scmcrio[invalid @recvfrom]"},
    };
    udp_peer stranger;
    for (const flood_kind &k : kinds) {
        SCOPED_TRACE(k.name);
        size_t figure = 0;
        for (int n : {1500, 40000}) {
            SCOPED_TRACE(n);
            logs.clear();
            const std::vector<uint8_t> m = k.make();
            if (n == 1500) {
                for (int i = 0; i < n; i++) {
                    stranger.send_to(own, m);
                    // A datagram that is no whole message ends its step in a receive fault.
                    remote_step();
                    stranger.take();
                }
            } else {
                // The same receive and dispatch, the kernel left out.
                canned = {m, stranger.port()};
                scmc_udp = {dropped_sendto, canned_recvfrom};
                for (int i = 0; i < n; i++) step_now();
                scmc_udp = scmc_udp_host;
            }
            runs_end();
            const std::string t = logs.text();
            EXPECT_NE(t.find(k.first), std::string::npos) << t;
            EXPECT_NE(t.find("more, not logged one by one"), std::string::npos) << t;
            if (n == 1500)
                figure = lines_of(t);
            else
                EXPECT_EQ(lines_of(t), figure) << t;
            EXPECT_LE(lines_of(t), 4u) << t;
        }
    }
    EXPECT_EQ(events(), "");
}

TEST_F(flood, answers_bounced_off_a_strangers_closed_port_add_one_error_record)
{
    const uint16_t port = free_port();
    size_t figure = 0;
    for (int n : {1500, 40000}) {
        SCOPED_TRACE(n);
        logs.clear();
        constexpr int BATCH = 100; // what the manager's socket holds with room to spare
        for (int sent = 0; sent < n; sent += BATCH) {
            send_from_closed_port(port, own, dgram(7, 120), BATCH);
            // The datagrams, between the errors of their answers; then the errors left.
            int k = 0;
            for (int got = 0; got < BATCH && ++k < 100 * BATCH;) got += step_now();
            ASSERT_LT(k, 100 * BATCH);
            while (step_now()) {}
            step_now();
        }
        runs_end();
        const std::string t = logs.text();
        EXPECT_NE(t.find("WSAerr : 10054"), std::string::npos) << t;
        EXPECT_NE(t.find("error of an answer to a closed port from 127.0.0.1/"), std::string::npos) << t;
        if (n == 1500)
            figure = lines_of(t);
        else
            EXPECT_LE(lines_of(t), figure) << t;
        // The record of the first error (with the banner of the process's first system error),
        // the first refusal's line and the two counts.
        EXPECT_LE(lines_of(t), 22u) << t;
    }
}

TEST_F(flood, errors_whose_destination_the_kernel_did_not_name_count_as_one_unknown_senders)
{
    scmc_rcvfault f{};
    f.kind = SCMC_FLT_ASYNC;
    f.code = 10054;
    f.unknown = true;
    for (int i = 0; i < 3; i++) ASSERT_TRUE(scmc_rcvfault_hook(cmr_gethdl(), &f));
    runs_end();
    const std::string t = logs.text();
    const size_t first = t.find("WSAerr : 10054");
    ASSERT_NE(first, std::string::npos) << t;
    EXPECT_EQ(t.find("WSAerr : 10054", first + 1), std::string::npos) << t;
    EXPECT_NE(
        t.find("WARNING: error of an answer to a closed port of unknown senders: 2 more, not logged one by "
               "one"),
        std::string::npos)
        << t;
}

TEST_F(flood, a_paired_managers_faults_are_each_logged_and_its_missing_handler_reported_once_a_run)
{
    for (int i = 0; i < 3; i++) {
        peer.send_to(own, dgram(R_WTEVT, 100));
        ASSERT_TRUE(remote_step());
        peer.send_to(own, dgram(2, 120));
        ASSERT_TRUE(remote_step());
        EXPECT_EQ(hw_word(peer.take(), offsetof(rcm_msghdr, result)), -1);
    }
    EXPECT_EQ(text_count(logs.text(), "R_WTEVT_FAIL : Short message"), 3);
    EXPECT_EQ(text_count(logs.text(), "NO ENTRY (* cm_rrcvf[])()"), 3);
    EXPECT_EQ(logs.text().find("not logged one by one"), std::string::npos);
    EXPECT_EQ(lines_of(events()), 1u) << events();
    EXPECT_NE(events().find("[QARNM_004] Fatal QARNM internal error: qarnm assert failure"),
              std::string::npos);
    // A new run, after a minute without one, is reported again.
    runs_end();
    peer.send_to(own, dgram(2, 120));
    ASSERT_TRUE(remote_step());
    EXPECT_EQ(lines_of(events()), 2u) << events();
}

TEST_F(flood, the_runs_of_many_strangers_share_one_past_the_table)
{
    logs.clear();
    std::vector<std::unique_ptr<udp_peer>> many;
    for (int i = 0; i < CMR_RUNSMAX + 20; i++) many.push_back(std::make_unique<udp_peer>());
    for (int round = 0; round < 3; round++)
        for (auto &s : many) {
            s->send_to(own, dgram(7, 120));
            ASSERT_TRUE(remote_step());
        }
    EXPECT_EQ(cmr_refusalruns(), CMR_RUNSMAX + 1);
    runs_end();
    const std::string t = logs.text();
    EXPECT_NE(t.find("WARNING: 59 more refusals of other senders, not logged one by one"), std::string::npos)
        << t;
    // A first line per run that the table holds, one for the shared run, and their counts.
    EXPECT_EQ(lines_of(t), size_t(2 * (CMR_RUNSMAX + 1))) << t;
}

} // namespace
