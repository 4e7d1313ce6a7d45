// Messages between managers, over real sockets on the loopback address: the manager's
// remote endpoint on the test's thread, and raw sockets of the test as the other managers,
// so that a datagram can come in either byte order, claim any sender or be of any type.
// Lost datagrams go through the transport's call table; time-outs through the timer queue
// on the fake clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cfg/qarnmcfg.h"
#include "lib/names.h"
#include "lib/timerq.h"
#include "mgr/server/peerlink.h"
#include "osd/sqarndl.h"
#include "osd/sqarnmc_udp.h"
#include "tests/support/fakeclock.h"
#include "tests/support/freeport.h"
#include "tests/support/logcapture.h"
#include "tests/support/loopaddr.h"
#include "tests/support/udppeer.h"

namespace {

// The IPv4-mapped IPv6 form of an IPv4 record.
mgr_sockaddr mapped(const mgr_sockaddr &a)
{
    mgr_sockaddr m{};
    mgraddr_setfamily(&m, MGRADDR_AF_INET6);
    mgraddr_setport(&m, mgraddr_port(&a));
    mgraddr_v6(&m)[10] = mgraddr_v6(&m)[11] = 0xFF;
    std::memcpy(mgraddr_v6(&m) + 12, mgraddr_v4(&a), 4);
    return m;
}

// The header of a datagram the test received, at least a header long.
rcm_msghdr hdr_of(const std::vector<uint8_t> &m)
{
    rcm_msghdr h{};
    EXPECT_GE(m.size(), size_t(RCM_HDRSZ));
    if (m.size() >= RCM_HDRSZ) rcm_gethdr(m.data(), &h);
    return h;
}

int32_t word(const uint8_t *m, size_t off)
{
    int32_t v;
    std::memcpy(&v, m + off, 4);
    return v;
}

void swap_at(uint8_t *m, size_t off, int width)
{
    if (width == 2)
        std::swap(m[off], m[off + 1]);
    else {
        std::swap(m[off], m[off + 3]);
        std::swap(m[off + 1], m[off + 2]);
    }
}

const size_t WTEVT_WORDS[] = {56, 128, 132, 136, 144, 148, 168, 176};

// A datagram of the type and size; the header claims `claim` (null: no sender). In the
// other byte order, the tag, type, result and length words and (for type 5 and 13) the
// body words are reversed, as a host of that order writes them.
std::vector<uint8_t> dgram(int32_t type, int32_t size, const mgr_sockaddr *claim = nullptr,
                           bool foreign = false)
{
    std::vector<uint8_t> m(size);
    for (int32_t i = RCM_HDRSZ; i < size; i++) m[i] = static_cast<uint8_t>(i * 7);
    rcm_msghdr h{};
    if (claim)
        h.addr = *claim;
    else
        mgraddr_setfamily(&h.addr, RCM_TAG_INET);
    h.type = type;
    h.value = 0x01020304;
    h.handle = 0x0A0B0C0D;
    h.len = size - RCM_HDRSZ;
    h.seq = 77;
    rcm_puthdr(m.data(), &h);
    if (foreign) {
        swap_at(m.data(), 0, 2);
        for (size_t off : {32, 44, 48}) swap_at(m.data(), off, 4);
        if (type == 5 || type == 13)
            for (size_t off : WTEVT_WORDS) swap_at(m.data(), off, 4);
    }
    return m;
}

// A plain socket of the test standing for another manager, bound to its own free port.
using raw_peer = udp_peer;

// What the test handlers saw.
struct seen_t {
    int calls = 0;
    std::vector<uint8_t> msg;
    int32_t handle = 0, value = 0;
    int local = -1;
} seen;

uint8_t *answer(uint8_t *msg, int32_t handle, int32_t value, int local)
{
    seen.calls++;
    seen.msg.assign(msg, msg + RCM_HDRSZ + word(msg, offsetof(rcm_msghdr, len)));
    seen.handle = handle;
    seen.value = value;
    seen.local = local;
    std::memset(msg + offsetof(rcm_msghdr, result), 0, 4);
    const int32_t len = 8;
    std::memcpy(msg + offsetof(rcm_msghdr, len), &len, 4);
    return msg;
}

uint8_t kept[RCM_MSGMAX];
uint8_t *keep(uint8_t *msg, int32_t h, int32_t v, int l)
{
    answer(msg, h, v, l);
    std::memcpy(kept, msg, RCM_MSGMAX);
    return nullptr;
}

uint8_t *reply_seen(uint8_t *msg, int32_t h, int32_t v, int l)
{
    answer(msg, h, v, l);
    return msg; // a reply handler's buffer is never sent
}

int lost_sends = 0;
long lose(int, const void *, size_t len, int, const void *, unsigned)
{
    lost_sends++;
    return static_cast<long>(len);
}

class rcm_test : public ::testing::Test {
  protected:
    fake_clock clock;
    log_capture log;
    mgr_sockaddr own{};

    void SetUp() override { start(); }
    void TearDown() override
    {
        cmr_repdel();
        scmc_udp = scmc_udp_host;
        unsetenv("QARNMTRFCTL");
        cfg_reset();
    }
    void start(const char *trfctl = nullptr)
    {
        cmr_repdel();
        cfg_reset();
        if (trfctl)
            setenv("QARNMTRFCTL", trfctl, 1);
        else
            unsetenv("QARNMTRFCTL");
        own = v4addr(free_port());
        *mgr_addr() = own;
        seen = seen_t{};
        ASSERT_EQ(cmr_repcre(), 0) << log.text();
    }
    // Receives the waiting datagram into the receive buffer and dispatches it; false when
    // none arrived or the transport refused it.
    bool step()
    {
        int32_t t = 20;
        if (scmcrio(RCM_RCVTMO, cmr_gethdl(), cmr_rcvbuf, &t) != 0) return false;
        cmr_recv(0);
        return true;
    }
    void allow(const mgr_sockaddr &a)
    {
        auto *e = static_cast<cfg_inst *>(cfg_calloc(sizeof(cfg_inst)));
        e->addr = a;
        cfg_append_inst(&qarnm_conf.allow_head, e);
    }
};

// ---------------------------------------------------------------------------------------
// Dispatch

TEST_F(rcm_test, RequestsInEitherByteOrderAreCorrectedAndAnswered)
{
    ASSERT_EQ(cmr_entf(R_WTEVT, answer, nullptr), 0);
    raw_peer p;
    const std::vector<uint8_t> native = dgram(R_WTEVT, 184, &p.addr);
    for (bool foreign : {false, true}) {
        SCOPED_TRACE(foreign ? "other byte order" : "own byte order");
        seen = seen_t{};
        p.send_to(own, dgram(R_WTEVT, 184, &p.addr, foreign));
        ASSERT_TRUE(step()) << log.text();
        ASSERT_EQ(seen.calls, 1) << log.text();
        // The body words of the type are back in order, every other byte untouched; the
        // value and handle words are the requester's own and are never reversed.
        ASSERT_EQ(seen.msg.size(), native.size());
        EXPECT_TRUE(std::equal(native.begin() + RCM_HDRSZ, native.end(), seen.msg.begin() + RCM_HDRSZ));
        EXPECT_EQ(seen.value, 0x01020304);
        EXPECT_EQ(seen.handle, 0x0A0B0C0D);
        EXPECT_EQ(seen.local, 0);

        const std::vector<uint8_t> r = p.take();
        ASSERT_EQ(r.size(), size_t(RCM_HDRSZ + 8));
        const rcm_msghdr rh = hdr_of(r);
        EXPECT_EQ(rh.type, R_WTEVT_ACK);
        EXPECT_EQ(rh.result, 0);
        EXPECT_EQ(std::memcmp(r.data() + 36, dgram(R_WTEVT, 184, &p.addr, foreign).data() + 36, 8), 0)
            << "value and handle come back as they were sent";
        EXPECT_EQ(rh.seq, 77);
        EXPECT_EQ(mgraddr_port(&rh.addr), mgraddr_port(&own));
    }
}

TEST_F(rcm_test, TheKernelsSourceDecidesTheSender)
{
    ASSERT_EQ(cmr_entf(R_QRY1, keep, nullptr), 0);
    raw_peer p;
    const mgr_sockaddr other = v4addr(mgraddr_port(&p.addr) + 1);
    const mgr_sockaddr remote_host = v4addr(mgraddr_port(&p.addr), 0x0A000001);
    struct {
        const char *what;
        const mgr_sockaddr *claim;
        bool dispatched;
    } const cases[] = {
        {"no sender named", nullptr, true},    {"the real sender", &p.addr, true},
        {"this manager itself", &own, false},  {"another port", &other, false},
        {"another host", &remote_host, false},
    };
    int forged = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        seen = seen_t{};
        log.clear();
        p.send_to(own, dgram(R_QRY1, 300, c.claim));
        ASSERT_TRUE(step());
        EXPECT_EQ(seen.calls, c.dispatched ? 1 : 0) << log.text();
        EXPECT_TRUE(p.take().empty()) << "the handler answers later, a forged datagram never";
        if (!c.dispatched) {
            // The stranger's first forged datagram is logged; the later ones of its run are counted.
            EXPECT_EQ(log.text().find("ERROR:cmr_recv[Invalid_msg sender") != std::string::npos,
                      ++forged == 1)
                << log.text();
            continue;
        }
        EXPECT_EQ(seen.local, 0);
        // The late reply goes to the real source, with the reply's type.
        uint8_t reply[RCM_MSGMAX] = {};
        ASSERT_EQ(cmr_rspsnd(reply, 5, 6, 0, RCM_HDRSZ + 4, kept), 0) << log.text();
        const std::vector<uint8_t> r = p.take();
        ASSERT_EQ(r.size(), size_t(RCM_HDRSZ + 4));
        const rcm_msghdr rh = hdr_of(r);
        EXPECT_EQ(rh.type, R_RQRY1A);
        EXPECT_EQ(rh.handle, 5);
        EXPECT_EQ(rh.value, 6);
    }
}

TEST_F(rcm_test, OnlyThisManagersOwnAddressIsLocal)
{
    ASSERT_EQ(cmr_entf(R_QRY1, answer, reply_seen), 0);
    uint8_t msg[RCM_MSGMAX] = {};
    ASSERT_EQ(cmr_snd(msg, 1, 2, R_QRY1, 300, &own), 0) << log.text();
    ASSERT_TRUE(step());
    EXPECT_EQ(seen.local, 1);
    // Its own answer comes back to it as a reply, which is handled and not answered.
    seen = seen_t{};
    ASSERT_TRUE(step());
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(word(seen.msg.data(), offsetof(rcm_msghdr, type)), R_RQRY1A);
    EXPECT_FALSE(step()) << "a reply is never answered";
}

TEST_F(rcm_test, UnknownAndUnregisteredTypesAreAnsweredWithMinusOne)
{
    raw_peer p;
    struct {
        int32_t type;
        int32_t reply_type; // 0: no answer
    } const cases[] = {{7, -1}, {20, -1}, {3, 11}, {R_SC_COMMAND, R_SC_COMMAND_ACK}, {-1, 0}, {9, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        p.send_to(own, dgram(c.type, 120));
        ASSERT_TRUE(step());
        const std::vector<uint8_t> r = p.take();
        if (c.reply_type == 0) {
            EXPECT_TRUE(r.empty());
            continue;
        }
        const rcm_msghdr rh = hdr_of(r);
        EXPECT_EQ(rh.type, c.reply_type);
        EXPECT_EQ(rh.result, -1);
    }
    EXPECT_NE(log.text().find("NO ENTRY (* cm_rrcvf[])() function"), std::string::npos);
    // The manager serves on.
    ASSERT_EQ(cmr_entf(3, answer, nullptr), 0);
    p.send_to(own, dgram(3, 170));
    ASSERT_TRUE(step());
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(cmr_entf(8, answer, nullptr), -1);
    uint8_t msg[RCM_MSGMAX] = {};
    EXPECT_EQ(cmr_snd(msg, 0, 0, 9, 100, &p.addr), -1);
    EXPECT_NE(log.text().find("ERROR:cmr_snd[Invalid type=9]"), std::string::npos);
}

TEST_F(rcm_test, TheReceiveThreadHandsEachDatagramToTheMainThread)
{
    ASSERT_EQ(cmr_entf(R_QRY1, answer, nullptr), 0);
    std::thread rx = clock_serve_thread([] { cmr_recv(1); });
    raw_peer p;
    for (int i = 0; i < 2; i++) {
        p.send_to(own, dgram(R_QRY1, 300, &p.addr));
        int w = 0;
        for (int k = 0; k < 200 && w != 2; k++) w = scmcwaitreq(1);
        ASSERT_EQ(w, 2);
        cmr_recv(0);
        std::vector<uint8_t> r;
        for (int k = 0; k < 100 && r.empty(); k++) {
            usleep(1000);
            r = p.take();
        }
        EXPECT_EQ(r.size(), size_t(RCM_HDRSZ + 8));
    }
    cmr_repdel();
    rx.join();
    EXPECT_EQ(seen.calls, 2);
}

TEST_F(rcm_test, TheReceiveThreadHandsAStrangersBrokenDatagramsToTheMainThreadToCount)
{
    ASSERT_EQ(cmr_entf(R_QRY1, answer, nullptr), 0);
    std::thread rx = clock_serve_thread([] { cmr_recv(1); });
    raw_peer p;
    auto handed = [] {
        int w = 0;
        for (int k = 0; k < 200 && w != 2; k++) w = scmcwaitreq(1);
        return w == 2;
    };
    // Two datagrams whose length word does not fit their size, then a whole one.
    for (int i = 0; i < 2; i++) {
        std::vector<uint8_t> m = dgram(R_QRY1, 300, &p.addr);
        m.resize(200);
        p.send_to(own, m);
        ASSERT_TRUE(handed());
        cmr_recv(0);
    }
    p.send_to(own, dgram(R_QRY1, 300, &p.addr));
    ASSERT_TRUE(handed());
    cmr_recv(0);
    cmr_repdel();
    rx.join();
    EXPECT_EQ(seen.calls, 1);
    const std::string t = log.text();
    const size_t first = t.find("ERROR:scmcrio[invalid @recvfrom]");
    ASSERT_NE(first, std::string::npos) << t;
    EXPECT_EQ(t.find("ERROR:scmcrio[invalid @recvfrom]", first + 1), std::string::npos) << t;
    // The run ends with the endpoint, and its count is logged.
    EXPECT_NE(t.find("WARNING: datagram that is no whole message from 127.0.0.1/" + std::to_string(p.port()) +
                     ": 1 more, not logged one by one"),
              std::string::npos)
        << t;
}

// ---------------------------------------------------------------------------------------
// The send limit and its queue

TEST_F(rcm_test, TheLimitQueuesRequestsUntilEarlierOnesEnd)
{
    start("2");
    EXPECT_NE(log.text().find("[RCOM] : QARNM MAX traffic has been set to '2'"), std::string::npos);
    raw_peer p;
    uint8_t m[4][RCM_MSGMAX] = {};
    for (int i = 0; i < 4; i++) ASSERT_EQ(cmr_snd(m[i], 100 + i, i, R_WTEVT, 184, &p.addr), 0);
    EXPECT_EQ(cmr_sndcnt(), 2);
    EXPECT_EQ(cmr_qcnt(), 2);
    auto handle_of = [](const std::vector<uint8_t> &r) {
        return r.size() >= RCM_HDRSZ ? word(r.data(), 40) : -1;
    };
    EXPECT_EQ(handle_of(p.take()), 100);
    EXPECT_EQ(handle_of(p.take()), 101);
    EXPECT_TRUE(p.take().empty());

    // A queued request that times out leaves without being sent and frees no credit.
    cmr_sndwq(103, 3, 1);
    EXPECT_EQ(cmr_qcnt(), 1);
    EXPECT_EQ(cmr_sndcnt(), 2);
    EXPECT_TRUE(p.take().empty());
    // The first reply sends the oldest queued one.
    cmr_sndwq(100, 0, 0);
    EXPECT_EQ(handle_of(p.take()), 102);
    EXPECT_EQ(cmr_sndcnt(), 2);
    EXPECT_EQ(cmr_qcnt(), 0);
    cmr_sndwq(101, 1, 0);
    cmr_sndwq(102, 2, 0);
    EXPECT_EQ(cmr_sndcnt(), 0);
    // A reply with nothing outstanding is logged and the count stays at 0.
    log.clear();
    cmr_sndwq(104, 4, 0);
    EXPECT_EQ(cmr_sndcnt(), 0);
    EXPECT_NE(log.text().find("WARNING : cmr_sndwq[a response delayed due to be called with sndcnt == 0]"),
              std::string::npos);
}

TEST_F(rcm_test, APeerThatGoesAwayFreesItsCreditAtTheTimeOut)
{
    start("1");
    raw_peer live;
    const mgr_sockaddr gone = v4addr(free_port()); // nobody listens there
    tm_init();
    struct pending {
        int32_t handle, value;
    };
    static pending first{1, 10};
    uint8_t m1[RCM_MSGMAX] = {}, m2[RCM_MSGMAX] = {}, m3[RCM_MSGMAX] = {};

    // The first request goes to a manager that is gone, the second is lost on the way.
    ASSERT_EQ(cmr_snd(m1, first.handle, first.value, R_QRY1, 300, &gone), 0);
    ASSERT_NE(tm_timeout(
                  &first,
                  [](void *a) {
                      auto *p = static_cast<pending *>(a);
                      cmr_sndwq(p->handle, p->value, 1);
                  },
                  50, nullptr),
              nullptr);
    ASSERT_EQ(cmr_snd(m2, 2, 20, R_QRY1, 300, &live.addr), 0);
    EXPECT_EQ(cmr_qcnt(), 1);
    // The refused port of the gone manager makes a receive fail; the endpoint serves on.
    EXPECT_FALSE(step());

    clock.advance_ms(600);
    tm_dispatch();
    EXPECT_EQ(cmr_qcnt(), 0);
    EXPECT_EQ(word(live.take().data(), 40), 2);

    // With the datagrams lost, the request's credit also comes back at its time-out.
    scmc_udp.sendto = lose;
    ASSERT_EQ(cmr_snd(m3, 3, 30, R_QRY1, 300, &live.addr), 0);
    EXPECT_EQ(cmr_qcnt(), 1);
    cmr_sndwq(2, 20, 1);
    EXPECT_EQ(lost_sends, 1);
    EXPECT_EQ(cmr_qcnt(), 0);
    EXPECT_EQ(cmr_sndcnt(), 1);
}

// ---------------------------------------------------------------------------------------
// Allow list

TEST_F(rcm_test, TheAllowListNamesWhoMaySendCommandBlocks)
{
    const mgr_sockaddr a = v4addr(4000), b = v4addr(4001, 0x0A000002);
    // Empty: no one, not even this host, said once at start.
    EXPECT_NE(log.text().find("QARNM_ALLOW_INST has no entry: the IP command device serves no other QARNM "
                              "until QARNM_ALLOW_INST names its clients."),
              std::string::npos)
        << log.text();
    for (const mgr_sockaddr *s : {&a, &b}) {
        const uint8_t *sense = cmr_chkallow(s);
        ASSERT_NE(sense, nullptr);
        EXPECT_EQ(sense[12], 0xFE);
    }

    allow(a);
    allow(b);
    log.clear();
    ASSERT_EQ(cmr_repcre(), 0);
    EXPECT_EQ(log.text().find("QARNM_ALLOW_INST has no entry"), std::string::npos);
    const mgr_sockaddr wrong_port = v4addr(4002, 0x0A000002), wrong_host = v4addr(4000, 0x0A000003);
    struct {
        const mgr_sockaddr *sender;
        bool allowed;
    } const cases[] = {{&a, true}, {&b, true}, {&wrong_port, false}, {&wrong_host, false}};
    for (const auto &c : cases) {
        const uint8_t *sense = cmr_chkallow(c.sender);
        EXPECT_EQ(sense == nullptr, c.allowed);
        if (sense) {
            EXPECT_EQ(sense[0], 0x70);
            EXPECT_EQ(sense[2], 0x05);
            EXPECT_EQ(sense[12], 0xFE);
        }
    }
    // An IPv4 host seen through an IPv6 socket is the same host.
    const mgr_sockaddr bm = mapped(b);
    EXPECT_EQ(cmr_chkallow(&bm), nullptr);
}

} // namespace
