// UDP transport between managers, over real sockets on the loopback addresses only:
// datagrams in both byte orders over IPv4 and IPv6, the IPv4/IPv6 peer mapping, bad
// datagrams, a full send buffer, a peer that goes away, time-outs on the fake clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib/qarndg.h"
#include "osd/sqarnmc.h"
#include "osd/sqarnmc_udp.h"
#include "osd/winerr.h"
#include "tests/support/fakeclock.h"
#include "tests/support/freeport.h"
#include "tests/support/logcapture.h"
#include "tests/support/loopaddr.h"

namespace {

// ---------------------------------------------------------------------------------------
// Addresses and raw sockets of the test

const uint8_t LOOP6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
// All zero bytes, the IPv6 wildcard address. The mapping test binds to it because a socket bound
// to ::1 has no usable source address for an IPv4 peer.
const uint8_t ANY6[16] = {};

// Copies 16 bytes from ip, so a caller's own array must be that long. Without one the address is
// ::1.
mgr_sockaddr v6(uint16_t port, const uint8_t *ip = LOOP6)
{
    mgr_sockaddr a{};
    mgraddr_setfamily(&a, MGRADDR_AF_INET6);
    mgraddr_setport(&a, port);
    std::memcpy(mgraddr_v6(&a), ip, 16);
    return a;
}

bool same_addr(const mgr_sockaddr &a, const mgr_sockaddr &b)
{
    // The family is settled first because it decides how many address bytes count, 4 or 16.
    // Comparing the whole structures instead would let bytes that belong to neither the port nor
    // the address decide the result.
    if (mgraddr_family(&a) != mgraddr_family(&b) || mgraddr_port(&a) != mgraddr_port(&b)) return false;
    return mgraddr_family(&a) == MGRADDR_AF_INET ? std::memcmp(mgraddr_v4(&a), mgraddr_v4(&b), 4) == 0
                                                 : std::memcmp(mgraddr_v6(&a), mgraddr_v6(&b), 16) == 0;
}

std::string text_of(const mgr_sockaddr &a)
{
    char t[64];
    scmc_addrtext(&a, t, sizeof t);
    // The port is added because the endpoints share one loopback address, and a failure message
    // could not tell them apart without it.
    return std::string(t) + "/" + std::to_string(mgraddr_port(&a));
}

// A plain socket of the test, for datagrams that no endpoint would send.
struct raw_sock {
    // Owned by the object and closed by the destructor, so hand a raw_sock on by reference and not
    // by copy.
    int fd;
    explicit raw_sock(int family) : fd(socket(family, SOCK_DGRAM, 0)) {}
    ~raw_sock() { close(fd); }
    void send_to(const mgr_sockaddr &to, const void *data, size_t len) const
    {
        // Large enough and suitably aligned for either family; sl then tells the kernel how much
        // of it is in use.
        sockaddr_storage ss{};
        socklen_t sl;
        if (mgraddr_family(&to) == MGRADDR_AF_INET) {
            auto *a = reinterpret_cast<sockaddr_in *>(&ss);
            a->sin_family = AF_INET;
            // The two port bytes are copied as they stand, without htons, because the record
            // already holds them in network order at offset 2.
            std::memcpy(&a->sin_port, to.b + 2, 2);
            std::memcpy(&a->sin_addr, mgraddr_v4(&to), 4);
            sl = sizeof *a;
        } else {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
            a->sin6_family = AF_INET6;
            std::memcpy(&a->sin6_port, to.b + 2, 2);
            std::memcpy(&a->sin6_addr, mgraddr_v6(&to), 16);
            sl = sizeof *a;
        }
        // A datagram is sent whole or not at all, so the result must equal len. A failed ASSERT
        // leaves just this function; the calling test goes on and fails later at its receive.
        ASSERT_EQ(sendto(fd, data, len, 0, reinterpret_cast<sockaddr *>(&ss), sl), static_cast<ssize_t>(len))
            << strerror(errno);
    }
};

// A datagram in the host's byte order with a body of len bytes.
std::vector<uint8_t> datagram(int32_t type, int32_t len, uint8_t fill = 0x5A)
{
    // The buffer has the full message size whatever len is, so it can be handed to scmcrio
    // directly. A raw sender must work out the real size itself, RCM_HDRSZ plus the body.
    std::vector<uint8_t> m(RCM_MSGMAX, 0);
    rcm_msghdr h{};
    mgraddr_setfamily(&h.addr, RCM_TAG_INET);
    h.type = type;
    // The header words all differ, so a field that lands in the wrong place shows up in the
    // comparison; the negative result also checks that the sign survives.
    h.value = 0x11223344;
    h.handle = 0x55667788;
    h.result = -7;
    h.len = len;
    h.seq = 42;
    rcm_puthdr(m.data(), &h);
    // The second condition keeps the fill inside the buffer when len is larger than a message can
    // hold, and a len of 0 or less writes no body. The bytes count up from fill, 0x5A, 0x5B and so
    // on, wrapping at 256, so a shifted body does not compare equal.
    for (int i = 0; i < len && RCM_HDRSZ + i < RCM_MSGMAX; i++)
        m[RCM_HDRSZ + i] = static_cast<uint8_t>(fill + i);
    return m;
}

// Shifts make the result independent of the host's own byte order: 0x01020304 is stored as 01 02
// 03 04.
void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// ---------------------------------------------------------------------------------------
// Fixture: endpoints that are closed after the test

class udp_test : public ::testing::Test {
  protected:
    // The error record is global, so whatever an earlier test left there has to go first.
    void SetUp() override { qarndg_errclear(true); }
    void TearDown() override
    {
        // Socket and events are released before the handle that names them. A test may already
        // have closed its socket: the handle then holds -1 and is closed here a second time.
        for (rcm_hdl *h : made) {
            scmcclosesock(h);
            scmc_evtclose(h->reqevt);
            scmc_evtclose(h->rspevt);
            delete h;
        }
        // The send-failure tests replace an entry in this global table; without the reset their
        // failing function would still be in place for the next test.
        scmc_udp = scmc_udp_host;
    }
    rcm_hdl *endpoint(const mgr_sockaddr &own)
    {
        auto *h = new rcm_hdl{};
        // The handle is listed before its creation is tried, so TearDown frees it even when
        // scmcrepcr fails. The check below is an EXPECT because an ASSERT cannot be used in a
        // function that returns a value.
        made.push_back(h);
        EXPECT_EQ(scmcrepcr(h, &own), 0) << text_of(own) << "\n" << log.text();
        return h;
    }
    rcm_hdl *endpoint4() { return endpoint(v4addr(free_port(AF_INET))); }
    rcm_hdl *endpoint6() { return endpoint(v6(free_port(AF_INET6))); }

    // Time-outs are measured on this clock, so a test can wait for seconds of clock time and check
    // the amount exactly.
    fake_clock clock;
    log_capture log;
    std::vector<rcm_hdl *> made;
};

// ---------------------------------------------------------------------------------------
// Exchange

class udp_family_test : public udp_test, public ::testing::WithParamInterface<int> {};

TEST_P(udp_family_test, a_datagram_arrives_whole_with_its_sender_as_the_peer)
{
    const bool ipv6 = GetParam() == AF_INET6;
    rcm_hdl *a = ipv6 ? endpoint6() : endpoint4();
    rcm_hdl *b = ipv6 ? endpoint6() : endpoint4();
    EXPECT_NE(log.text().find(ipv6 ? "QARNM set to IPv6 ( INET6 value = 23)\n"
                                   : "QARNM set to IPv4 ( INET  value = 2)\n"),
              std::string::npos);

    std::vector<uint8_t> m = datagram(3, 100);
    // The tag is the first field of the header. The IPv6 run puts in 23, the number the log line
    // prints for INET6, to show that the send turns it into the 6 expected below.
    mgraddr_setfamily(reinterpret_cast<mgr_sockaddr *>(m.data()), ipv6 ? 23 : 2);
    // A send takes its destination from the handle's peer, so this has to be set before scmcrio is
    // called.
    a->peer = b->own;
    ASSERT_EQ(scmcrio(RCM_SEND, a, m.data(), nullptr), 0) << log.text();
    EXPECT_TRUE(same_addr(rcm_lastpeer, b->own));

    std::vector<uint8_t> in(RCM_MSGMAX, 0);
    // The wait is given in ticks of 10 ms, so 300 is three seconds. The call writes back what is
    // left, which is why t is checked afterwards.
    int32_t t = 300;
    ASSERT_EQ(scmcrio(RCM_RCVTMO, b, in.data(), &t), 0) << log.text();
    EXPECT_GT(t, 0);
    EXPECT_LE(t, 300);
    rcm_msghdr h;
    rcm_gethdr(in.data(), &h);
    EXPECT_EQ(mgraddr_family(&h.addr), ipv6 ? RCM_TAG_INET6 : RCM_TAG_INET); // 23 went out as 6
    EXPECT_EQ(h.type, 3);
    EXPECT_EQ(h.value, 0x11223344);
    EXPECT_EQ(h.handle, 0x55667788);
    EXPECT_EQ(h.result, -7);
    EXPECT_EQ(h.len, 100);
    EXPECT_EQ(h.seq, 42);
    EXPECT_EQ(std::memcmp(in.data() + RCM_HDRSZ, m.data() + RCM_HDRSZ, 100), 0);
    // Nothing in the test sets b->peer; the receive fills it in from the sender's address, and
    // that is what lets an endpoint answer.
    EXPECT_TRUE(same_addr(b->peer, a->own)) << text_of(b->peer);
}

// Sends a hand-made big-endian message and checks which header words the receive turns round. The
// transport needs the tag, type, result and length in host order; the other three words are passed
// up as they came.
TEST_P(udp_family_test, a_sender_of_the_other_byte_order_is_corrected)
{
    const bool ipv6 = GetParam() == AF_INET6;
    rcm_hdl *b = ipv6 ? endpoint6() : endpoint4();
    // Every word big-endian, as a host of the other byte order writes it.
    uint8_t m[RCM_HDRSZ + 100] = {};
    // The tag takes bytes 0 and 1, so in big-endian order the small number sits in the second
    // byte.
    m[1] = ipv6 ? 6 : 2;
    // The words start at offset 32 and follow every 4 bytes: type, value, handle, result, length,
    // sequence.
    put_be32(m + 32, 4);
    put_be32(m + 36, 0x01020304);
    put_be32(m + 40, 0x0A0B0C0D);
    put_be32(m + 44, static_cast<uint32_t>(-19));
    // This must equal the 100 body bytes really sent. The receive compares the two, so it has to
    // correct the word before it checks it.
    put_be32(m + 48, 100);
    put_be32(m + 52, 9);
    raw_sock s(ipv6 ? AF_INET6 : AF_INET);
    s.send_to(b->own, m, sizeof m);

    std::vector<uint8_t> in(RCM_MSGMAX, 0);
    int32_t t = 300;
    ASSERT_EQ(scmcrio(RCM_RCVTMO, b, in.data(), &t), 0) << log.text();
    rcm_msghdr h;
    rcm_gethdr(in.data(), &h);
    EXPECT_EQ(h.type, 4);
    EXPECT_EQ(h.result, -19);
    EXPECT_EQ(h.len, 100);
    // The value, handle and sequence words are the messaging's to correct.
    EXPECT_EQ(h.value, static_cast<int32_t>(0x04030201));
    // The bytes 0A 0B 0C 0D read on a little-endian host give 0x0D0C0B0A, and the sequence 00 00
    // 00 09 gives 0x09000000. These expected values therefore hold for a little-endian host.
    EXPECT_EQ(h.handle, static_cast<int32_t>(0x0D0C0B0A));
    EXPECT_EQ(h.seq, static_cast<int32_t>(0x09000000));
}

INSTANTIATE_TEST_SUITE_P(families, udp_family_test, ::testing::Values(AF_INET, AF_INET6),
                         [](const auto &param_info) {
                             // Gives the two runs readable names in place of their index.
                             return param_info.param == AF_INET ? "ipv4" : "ipv6";
                         });

// 0x1234 is neither 2 nor 6, and it still arrives as 6: the send treats whatever is not the IPv4
// tag as IPv6 instead of refusing it. The endpoints are IPv4 here, so the tag does not follow the
// socket's family.
TEST_F(udp_test, a_send_forces_any_tag_but_2_to_6)
{
    rcm_hdl *a = endpoint4();
    rcm_hdl *b = endpoint4();
    std::vector<uint8_t> m = datagram(1, 0);
    mgraddr_setfamily(reinterpret_cast<mgr_sockaddr *>(m.data()), 0x1234);
    a->peer = b->own;
    ASSERT_EQ(scmcrio(RCM_SENDONE, a, m.data(), nullptr), 0);
    std::vector<uint8_t> in(RCM_MSGMAX);
    int32_t t = 100;
    ASSERT_EQ(scmcrio(RCM_RCVTMO, b, in.data(), &t), 0);
    EXPECT_EQ(mgraddr_family(reinterpret_cast<mgr_sockaddr *>(in.data())), RCM_TAG_INET6);
}

TEST_F(udp_test, an_ipv6_endpoint_sends_to_an_ipv4_peer_by_its_mapped_address)
{
    rcm_hdl *a = endpoint(v6(free_port(AF_INET6), ANY6));
    EXPECT_NE(log.text().find("WARNING: QARNM had to set in_addr == '0' for my Remote endpoint.\n"),
              std::string::npos);
    rcm_hdl *b = endpoint4();
    std::vector<uint8_t> m = datagram(2, 8);
    a->peer = b->own;
    ASSERT_EQ(scmcrio(RCM_SEND, a, m.data(), nullptr), 0) << log.text();
    uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    // The send rewrites the peer in the handle itself, so the caller finds the mapped address
    // there afterwards and not the IPv4 one it had set.
    EXPECT_TRUE(same_addr(a->peer, v6(mgraddr_port(&b->own), mapped))) << text_of(a->peer);

    std::vector<uint8_t> in(RCM_MSGMAX);
    int32_t t = 100;
    ASSERT_EQ(scmcrio(RCM_RCVTMO, b, in.data(), &t), 0);
    // The IPv4 side sees an ordinary IPv4 sender, although the datagram left an IPv6 socket.
    EXPECT_TRUE(same_addr(b->peer, v4addr(mgraddr_port(&a->own)))) << text_of(b->peer);

    // And back: the IPv4 endpoint answers the sender it saw; the IPv6 one sees it mapped,
    // and an IPv4 socket given a mapped peer sends to the plain IPv4 address.
    ASSERT_EQ(scmcrio(RCM_SEND, b, m.data(), nullptr), 0);
    ASSERT_EQ(scmcrio(RCM_RCVTMO, a, in.data(), &t), 0);
    EXPECT_TRUE(same_addr(a->peer, v6(mgraddr_port(&b->own), mapped))) << text_of(a->peer);
    b->peer = v6(mgraddr_port(&a->own), mapped);
    ASSERT_EQ(scmcrio(RCM_SEND, b, m.data(), nullptr), 0) << log.text();
    EXPECT_TRUE(same_addr(b->peer, v4addr(mgraddr_port(&a->own)))) << text_of(b->peer);
    // t still holds what the earlier receives left of the 100 ticks. This receive shows that the
    // datagram really reached the wildcard endpoint and that the peer was not just rewritten.
    ASSERT_EQ(scmcrio(RCM_RCVTMO, a, in.data(), &t), 0);
}

// ---------------------------------------------------------------------------------------
// Bad datagrams

TEST_F(udp_test, datagrams_that_do_not_match_their_header_are_rejected)
{
    rcm_hdl *b = endpoint4();
    raw_sock s(AF_INET);
    // The size sent and the length word are separate columns, so a row can make them disagree. In
    // the row for an oversized datagram they agree, which leaves the size limit as the reason to
    // refuse it.
    struct row {
        const char *name;
        size_t bytes; // sent
        int32_t len;  // length word
        int expect;
    } rows[] = {
        {"empty", 0, 0, -1},
        {"shorter_than_a_header", 20, 0, -1},
        {"header_one_byte_short", RCM_HDRSZ - 1, 0, -1},
        {"header_alone", RCM_HDRSZ, 0, 0},
        {"body_shorter_than_its_length", RCM_HDRSZ + 50, 60, -1},
        {"body_longer_than_its_length", RCM_HDRSZ + 60, 50, -1},
        {"negative_length", RCM_HDRSZ + 8, -48, -1},
        {"largest", RCM_MSGMAX, RCM_MSGMAX - RCM_HDRSZ, 0},
        {"longer_than_the_largest", RCM_MSGMAX + 100, RCM_MSGMAX + 100 - RCM_HDRSZ, -1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // Without this the error line of an earlier bad row would still be found when a good row
        // is checked.
        log.clear();
        // The spare byte keeps the vector from being empty, so data() gives a usable pointer even
        // in the row that sends no bytes.
        std::vector<uint8_t> m(r.bytes + 1, 0x33);
        if (r.bytes >= 2) {
            mgr_sockaddr tag{};
            mgraddr_setfamily(&tag, 2);
            std::memcpy(m.data(), tag.b, 2);
        }
        // The length word takes bytes 48 to 51, so it is written only if the datagram has at least
        // 52.
        if (r.bytes >= 52) std::memcpy(m.data() + 48, &r.len, 4);
        s.send_to(b->own, m.data(), r.bytes);
        std::vector<uint8_t> in(RCM_MSGMAX);
        int32_t t = 100;
        EXPECT_EQ(scmcrio(RCM_RCVTMO, b, in.data(), &t), r.expect);
        // Ties the log line to the result in both directions: a refused datagram must log it and
        // an accepted one must not.
        EXPECT_EQ(log.text().find("ERROR:scmcrio[invalid @recvfrom]\n") != std::string::npos, r.expect != 0)
            << log.text();
    }
}

TEST_F(udp_test, a_send_with_an_impossible_length_sends_nothing)
{
    rcm_hdl *a = endpoint4();
    rcm_hdl *b = endpoint4();
    a->peer = b->own;
    // One byte more than the largest body, and a negative length. The word is patched into a
    // finished message because datagram() would otherwise try to fill a body of that size.
    for (int32_t len : {RCM_MSGMAX - RCM_HDRSZ + 1, -1}) {
        std::vector<uint8_t> m = datagram(1, 0);
        std::memcpy(m.data() + 48, &len, 4);
        EXPECT_EQ(scmcrio(RCM_SEND, a, m.data(), nullptr), -1);
    }
    std::vector<uint8_t> in(RCM_MSGMAX);
    // Loopback delivery is immediate, so a receive that does not wait is enough to show that
    // neither send left anything behind.
    EXPECT_EQ(scmcrio(RCM_RCVNOW, b, in.data(), nullptr), -1);
}

// ---------------------------------------------------------------------------------------
// Waits and time-outs

TEST_F(udp_test, mode_8_without_traffic_times_out_with_nothing_left)
{
    rcm_hdl *b = endpoint4();
    std::vector<uint8_t> in(RCM_MSGMAX);
    int32_t t = 300;
    const int64_t t0 = clock.mono_us();
    EXPECT_EQ(scmcrio(RCM_RCVTMO, b, in.data(), &t), -1);
    EXPECT_EQ(t, 0);
    // 300 ticks of 10 ms are 3,000,000 microseconds on the fake clock. Running out of time is an
    // ordinary result, so it returns -1 but must not be logged as a system error.
    EXPECT_EQ(clock.mono_us() - t0, 3000000);
    EXPECT_EQ(log.text().find("SYSTEM ERROR"), std::string::npos);
}

TEST_F(udp_test, mode_5_reads_only_what_is_there)
{
    rcm_hdl *b = endpoint4();
    std::vector<uint8_t> in(RCM_MSGMAX);
    EXPECT_EQ(scmcrio(RCM_RCVNOW, b, in.data(), nullptr), -1);
    EXPECT_EQ(log.text().find("SYSTEM ERROR"), std::string::npos);
}

TEST_F(udp_test, mode_1_waits_until_a_datagram_comes)
{
    rcm_hdl *b = endpoint4();
    // The address is copied so that the sending thread does not touch the handle while the receive
    // is using it.
    const mgr_sockaddr to = b->own;
    std::thread sender = clock_serve_thread([to] {
        clock_sleep_ms(120);
        std::vector<uint8_t> m = datagram(5, 16);
        raw_sock s(AF_INET);
        // datagram() returns a full-size buffer; sending all of it would contradict the length
        // word of 16 and the receive would refuse it.
        s.send_to(to, m.data(), RCM_HDRSZ + 16);
    });
    std::vector<uint8_t> in(RCM_MSGMAX);
    EXPECT_EQ(scmcrio(RCM_RCVWAIT, b, in.data(), nullptr), 0);
    // A std::thread that is still joinable when it is destroyed ends the program, so the join
    // comes before the checks.
    sender.join();
    rcm_msghdr h;
    rcm_gethdr(in.data(), &h);
    EXPECT_EQ(h.type, 5);
}

TEST_F(udp_test, poll_marks_only_the_ready_entries)
{
    rcm_hdl *a = endpoint4();
    rcm_hdl *b = endpoint4();
    std::vector<uint8_t> m = datagram(1, 0);
    raw_sock s(AF_INET);
    s.send_to(b->own, m.data(), RCM_HDRSZ);
    // One idle socket, one with a datagram waiting and one without a socket. The entry with -1
    // must be passed over, neither failing the call nor adding to the count.
    scmc_pollent e[3] = {{a->sock, SCMC_RD, 0}, {b->sock, SCMC_RD, 0}, {-1, SCMC_RD, 0}};
    EXPECT_EQ(scmcpoll(e, 3, 100), 1);
    EXPECT_EQ(e[0].pres, 0);
    EXPECT_EQ(e[1].pres, SCMC_RD);
    EXPECT_EQ(e[2].pres, 0);
    // An idle UDP socket has room to send, so the write check succeeds with a time-out of 0.
    scmc_pollent w = {a->sock, SCMC_WR, 0};
    EXPECT_EQ(scmcpoll(&w, 1, 0), 1);
    EXPECT_EQ(w.pres, SCMC_WR);
}

// ---------------------------------------------------------------------------------------
// Send failures

int fail_left = 0;
int fail_errno = 0;
int send_calls = 0;

// Stands in for sendto in the scmc_udp table. The first fail_left calls fail with fail_errno and
// later ones reach the real socket; send_calls counts both kinds, so a test can see the retries.
long failing_sendto(int sock, const void *buf, size_t len, int flags, const void *to, unsigned tolen)
{
    send_calls++;
    if (fail_left > 0) {
        fail_left--;
        errno = fail_errno;
        return -1;
    }
    return scmc_udp_host.sendto(sock, buf, len, flags, to, tolen);
}

TEST_F(udp_test, a_full_send_buffer_delays_the_send_until_there_is_room)
{
    rcm_hdl *a = endpoint4();
    rcm_hdl *b = endpoint4();
    a->peer = b->own;
    scmc_udp.sendto = failing_sendto;
    for (int e : {EAGAIN, ENOBUFS}) {
        SCOPED_TRACE(e);
        fail_left = 2;
        fail_errno = e;
        send_calls = 0;
        std::vector<uint8_t> m = datagram(1, 4);
        ASSERT_EQ(scmcrio(RCM_SEND, a, m.data(), nullptr), 0);
        // Two refused calls and the one that gets through. The receive below then finds the
        // message, so the retry really delivered it.
        EXPECT_EQ(send_calls, 3);
        std::vector<uint8_t> in(RCM_MSGMAX);
        int32_t t = 100;
        EXPECT_EQ(scmcrio(RCM_RCVTMO, b, in.data(), &t), 0);
    }
    EXPECT_EQ(log.text().find("SYSTEM ERROR"), std::string::npos) << log.text();
}

TEST_F(udp_test, another_send_error_is_reported_with_the_peer)
{
    rcm_hdl *a = endpoint4();
    // Nothing has to listen on this port, because the replaced function fails before the kernel
    // sees the datagram.
    a->peer = v4addr(4242);
    scmc_udp.sendto = failing_sendto;
    fail_left = 1;
    fail_errno = EACCES;
    std::vector<uint8_t> m = datagram(1, 0);
    EXPECT_EQ(scmcrio(RCM_SEND, a, m.data(), nullptr), -1);
    const std::string &t = log.text();
    EXPECT_NE(t.find("SysCall: sendto\n"), std::string::npos) << t;
    // The report gives the Winsock number and not the host's errno: EACCES becomes WSAEACCES,
    // 10013.
    EXPECT_NE(t.find("WSAerr : 10013(0x0000271d)"), std::string::npos) << t;
    EXPECT_NE(t.find("ErrInfo: remote send to QARNM 'addr=127.0.0.1,port="), std::string::npos) << t;
    EXPECT_NE(t.find("SrcFile: sqarnmc\n"), std::string::npos);

    // Mode 6 ignores the result.
    fail_left = 1;
    EXPECT_EQ(scmcrio(RCM_SENDONE, a, m.data(), nullptr), 0);
}

// ---------------------------------------------------------------------------------------
// A peer that goes away, and the endpoint staying open to every manager

TEST_F(udp_test, a_peer_that_went_away_fails_the_next_receive_once)
{
    rcm_hdl *a = endpoint4();
    const uint16_t gone = free_port(AF_INET); // nobody listens there
    a->peer = v4addr(gone);
    std::vector<uint8_t> m = datagram(1, 0);
    // The send succeeds because UDP does not wait for an answer. The kernel's port-unreachable
    // reply comes back later and is reported by the next receive, as 10054, WSAECONNRESET.
    ASSERT_EQ(scmcrio(RCM_SEND, a, m.data(), nullptr), 0);

    std::vector<uint8_t> in(RCM_MSGMAX);
    int32_t t = 100;
    EXPECT_EQ(scmcrio(RCM_RCVTMO, a, in.data(), &t), -1);
    EXPECT_GT(t, 0); // it failed at once, not by the time-out
    const std::string &text = log.text();
    EXPECT_NE(text.find("SysCall: recvfrom\n"), std::string::npos) << text;
    EXPECT_NE(text.find("WSAerr : 10054(0x00002746)"), std::string::npos) << text;

    // The error is taken: the next receive waits its time-out, and the endpoint still
    // hears any other manager and can send again.
    log.clear();
    t = 50;
    EXPECT_EQ(scmcrio(RCM_RCVTMO, a, in.data(), &t), -1);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(log.text(), "");
    rcm_hdl *c = endpoint4();
    c->peer = a->own;
    ASSERT_EQ(scmcrio(RCM_SEND, c, m.data(), nullptr), 0);
    t = 100;
    ASSERT_EQ(scmcrio(RCM_RCVTMO, a, in.data(), &t), 0);
    // The receive has replaced the dead peer with the new sender, so the answer below goes to c
    // without setting the peer again.
    EXPECT_TRUE(same_addr(a->peer, c->own));
    ASSERT_EQ(scmcrio(RCM_SEND, a, m.data(), nullptr), 0);
    ASSERT_EQ(scmcrio(RCM_RCVTMO, c, in.data(), &t), 0);
}

TEST_F(udp_test, a_send_after_an_unreachable_peer_still_goes_out)
{
    rcm_hdl *a = endpoint4();
    rcm_hdl *b = endpoint4();
    a->peer = v4addr(free_port(AF_INET));
    std::vector<uint8_t> m = datagram(1, 0);
    ASSERT_EQ(scmcrio(RCM_SEND, a, m.data(), nullptr), 0);
    // A real sleep, because the kernel's answer does not follow the fake clock. The error then
    // waits on the socket, where Linux would hand it to the next sendto, and the send to b must
    // still go out.
    usleep(20000); // let the unreachable answer arrive
    a->peer = b->own;
    EXPECT_EQ(scmcrio(RCM_SEND, a, m.data(), nullptr), 0) << log.text();
    std::vector<uint8_t> in(RCM_MSGMAX);
    int32_t t = 100;
    EXPECT_EQ(scmcrio(RCM_RCVTMO, b, in.data(), &t), 0);
}

TEST_F(udp_test, a_closed_socket_ends_the_receive_with_minus_3)
{
    rcm_hdl *a = endpoint4();
    EXPECT_EQ(scmcclosesock(a), 0);
    EXPECT_EQ(a->sock, -1);
    std::vector<uint8_t> in(RCM_MSGMAX);
    int32_t t = 100;
    // All three receive modes give -3 at once, which a caller can tell from the -1 of a time-out
    // or a bad datagram.
    for (int mode : {RCM_RCVWAIT, RCM_RCVNOW, RCM_RCVTMO})
        EXPECT_EQ(scmcrio(mode, a, in.data(), &t), -3) << mode;
    EXPECT_EQ(scmcclosesock(nullptr), 0);
}

TEST(udp_host, the_host_name_fits_the_buffer_or_fails_with_wsaefault)
{
    char want[256] = {};
    ASSERT_EQ(gethostname(want, sizeof want), 0);
    char buf[256];
    EXPECT_EQ(scmcgethostname(buf, int(sizeof buf)), 0);
    EXPECT_STREQ(buf, want);
    const int len = int(std::strlen(want));
    // Exactly the name and its terminator, the smallest buffer that must still work.
    std::vector<char> exact(size_t(len) + 1);
    EXPECT_EQ(scmcgethostname(exact.data(), len + 1), 0);
    EXPECT_STREQ(exact.data(), want);
    for (int size : {len, 0}) { // no room for the terminator, or none at all
        // Clears the last error so that a WSAEFAULT from the previous round cannot satisfy the
        // check.
        WSASetLastError(0);
        EXPECT_EQ(scmcgethostname(exact.data(), size), -1) << size;
        EXPECT_EQ(WSAGetLastError(), WSAEFAULT) << size;
    }
}

// ---------------------------------------------------------------------------------------
// Endpoint creation failures

TEST_F(udp_test, creation_refuses_port_0_and_reports_a_taken_address)
{
    // This handle and b below are locals that TearDown does not know, so a failed creation has to
    // release whatever it had opened.
    rcm_hdl h{};
    mgr_sockaddr zero = v4addr(0);
    EXPECT_EQ(scmcrepcr(&h, &zero), -1);
    EXPECT_NE(log.text().find("ERROR:scmcfg[Can't set to sin_port ]\n"), std::string::npos);

    rcm_hdl *a = endpoint4();
    log.clear();
    rcm_hdl b{};
    // The first endpoint still holds the address, so bind fails with 10048, WSAEADDRINUSE.
    EXPECT_EQ(scmcrepcr(&b, &a->own), -1);
    const std::string &t = log.text();
    EXPECT_NE(t.find("SysCall: bind\n"), std::string::npos) << t;
    EXPECT_NE(t.find("WSAerr : 10048"), std::string::npos) << t;
    EXPECT_NE(t.find("ErrInfo: Check 'IP addr=127.0.0.1, port="), std::string::npos) << t;
    EXPECT_EQ(b.sock, -1);
    EXPECT_EQ(b.reqevt, -1); // the events are not left behind
    EXPECT_EQ(b.rspevt, -1);
}

} // namespace
