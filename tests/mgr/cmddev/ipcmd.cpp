// The IP command device over loopback UDP on free ports, on the fake clock.
//
// Two worlds. A scripted device: the client's datagrams to the device's port are answered,
// through the transport's call table, from a plain socket of the test with the status and
// data the test chooses, so that retries, lost, forged and duplicated answers are exact. A
// serving manager: the manager's own remote endpoint serves unit 0 (a simulated array's
// command device) to unit 1, whose only device is an IP command device at that endpoint;
// each datagram the client sends there is dispatched at once on the test's thread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cfg/qarnmcfg.h"
#include "lib/names.h"
#include "lib/timerq.h"
#include "mgr/cmddev/cmddev.h"
#include "mgr/cmddev/cmdentry.h"
#include "mgr/cmddev/cmdrot.h"
#include "mgr/cmddev/ipcmd.h"
#include "mgr/server/peerlink.h"
#include "osd/byteorder.h"
#include "osd/sqarndl.h"
#include "osd/sqarnmc_udp.h"
#include "tests/mgr/cmddev/cmdreq.h"
#include "tests/mgr/cmddev/unitworld.h"
#include "tests/support/fakeclock.h"
#include "tests/support/freeport.h"
#include "tests/support/logcapture.h"
#include "tests/support/loopaddr.h"
#include "tests/support/udppeer.h"

namespace {

// The fields are copied out byte by byte because a datagram's buffer gives no promise of int32_t
// alignment. The value stays in host byte order, as put_word writes it; both ends of these tests
// run on one machine.
int32_t word(const uint8_t *m, size_t off)
{
    int32_t v;
    std::memcpy(&v, m + off, 4);
    return v;
}
void put_word(uint8_t *m, size_t off, int32_t v) { std::memcpy(m + off, &v, 4); }

// The caller must know that the address is an IPv4 one: a whole sockaddr_in is copied from it
// unchecked. net_send compares the address length before it calls this.
uint16_t port_of(const void *to)
{
    sockaddr_in a;
    std::memcpy(&a, to, sizeof a);
    return ntohs(a.sin_port);
}

// What the transport's call table does with the client's datagrams.
struct net_t {
    // Scripted device: answers a datagram sent from the port `from`.
    std::function<void(const uint8_t *msg, size_t len, uint16_t from)> device;
    uint16_t device_port = 0;
    uint16_t server_port = 0; // serving manager: dispatched at once
    int sends = 0;            // client datagrams to either
    int lose = 0;             // the next n client datagrams are lost
    int dup = 0;              // the next n client datagrams arrive twice
    // Set while serve_pending is dispatching, so that a datagram sent from inside cmr_recv does
    // not start a second receive loop on the same buffer.
    bool pumping = false;
    std::vector<std::vector<uint8_t>> sent;
} net;

// Takes what waits at the manager's endpoint without blocking and dispatches each message until a
// receive returns non-zero. There is one shared cmr_rcvbuf, so a nested call has to return at
// once: otherwise it would overwrite the message that the outer cmr_recv is still working on. The
// outer loop picks up whatever the nested send left in the socket.
void serve_pending()
{
    if (net.pumping || !cmr_gethdl()) return;
    net.pumping = true;
    while (scmcrio(RCM_RCVNOW, cmr_gethdl(), cmr_rcvbuf, nullptr) == 0) cmr_recv(0);
    net.pumping = false;
}

// The scripted device gets its requests through a function call and not from a socket, so it has
// no sender address to answer to. The port is read from the sending socket instead, for either
// address family.
uint16_t own_port(int sock)
{
    sockaddr_storage ss{};
    socklen_t n = sizeof ss;
    getsockname(sock, reinterpret_cast<sockaddr *>(&ss), &n);
    return ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in *>(&ss)->sin_port
                                         : reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
}

// The client's datagrams to the serving manager, and anyone's to the scripted device.
long net_send(int sock, const void *buf, size_t len, int flags, const void *to, unsigned tolen)
{
    // For the serving manager just the client endpoint's own socket is caught. The manager's
    // answers, which leave through the same call table, go to the real sendto and reach the client
    // as ordinary datagrams.
    const rcm_hdl *c = ipsc_hdl();
    // An address of another length counts as port 0, which keeps port_of from reading a different
    // address form as a sockaddr_in.
    const uint16_t p = tolen == sizeof(sockaddr_in) ? port_of(to) : 0;
    const bool to_server = c && sock == c->sock && p == net.server_port;
    if (!to_server && p != net.device_port) return scmc_udp_host.sendto(sock, buf, len, flags, to, tolen);
    // Counted and recorded before the loss is decided, so a lost datagram still shows in sends and
    // sent.
    net.sends++;
    const auto *m = static_cast<const uint8_t *>(buf);
    net.sent.emplace_back(m, m + len);
    // The full length is returned as if the datagram had left. The sender can notice the loss only
    // by the answer that does not come.
    if (net.lose > 0) {
        net.lose--;
        return long(len);
    }
    // The comma expression uses up one duplicate and yields 2: with dup at 1, this datagram goes
    // twice and the next one once.
    const int copies = net.dup > 0 ? (net.dup--, 2) : 1;
    for (int i = 0; i < copies; ++i) {
        if (p == net.device_port) {
            if (net.device) net.device(m, len, own_port(sock));
        } else {
            // The datagram really crosses loopback and is then dispatched before this call
            // returns, so the manager's answer can already be waiting when the client starts to
            // receive. Without the dispatch here, a single thread would wait for an answer that
            // nobody is producing. Of two copies, the first is handled before the second is sent.
            scmc_udp_host.sendto(sock, buf, len, flags, to, tolen);
            serve_pending();
        }
    }
    return long(len);
}

// An answer to a request: its increment number, the status and the data after the CDB area.
std::vector<uint8_t> answer_of(const uint8_t *req, int32_t status, const std::vector<uint8_t> &data = {},
                               int32_t type = R_SC_COMMAND_ACK)
{
    // The answer is the header, the CDB area and then the data. The length word set below leaves
    // the header out: with the CDB area of 16 bytes, 512 bytes of data give 528.
    std::vector<uint8_t> a(RCM_HDRSZ + IPSC_CDBAREA + data.size());
    mgraddr_setfamily(reinterpret_cast<mgr_sockaddr *>(a.data()), RCM_TAG_INET);
    put_word(a.data(), offsetof(rcm_msghdr, type), type);
    put_word(a.data(), offsetof(rcm_msghdr, result), status);
    put_word(a.data(), offsetof(rcm_msghdr, len), int32_t(IPSC_CDBAREA + data.size()));
    // The request's own number goes back. The client passes over an answer with another number,
    // which the test of stale answers uses by lowering this word by one.
    put_word(a.data(), offsetof(rcm_msghdr, seq), word(req, offsetof(rcm_msghdr, seq)));
    std::memcpy(a.data() + offsetof(rcm_msghdr, value), req + offsetof(rcm_msghdr, value), 8);
    std::memcpy(a.data() + RCM_HDRSZ, req + RCM_HDRSZ, IPSC_CDBAREA);
    std::copy(data.begin(), data.end(), a.begin() + RCM_HDRSZ + IPSC_CDBAREA);
    return a;
}

// Fixed-format SCSI sense data: the response code 0x70 in byte 0, the key in byte 2 and the
// additional code in byte 12. A buffer of 12 bytes or fewer goes without the additional code; n
// has to be at least 3 for the other two.
std::vector<uint8_t> sense(uint8_t key, uint8_t asc = 0, size_t n = 24)
{
    std::vector<uint8_t> s(n, 0);
    s[0] = 0x70;
    s[2] = key;
    if (n > 12) s[12] = asc;
    return s;
}

using step_fn = std::function<std::vector<uint8_t>(const uint8_t *)>;

// The device answers each request with the next of the steps (the last one again when they
// run out); a step that gives nothing answers nothing.
void script_device(const udp_peer &dev, std::vector<step_fn> steps)
{
    // Script and position sit behind shared pointers because std::function copies its target, and
    // the copies have to advance one common position. The device is held by reference, so it must
    // live until net.device is replaced; the fixtures clear net in TearDown while their udp_peer
    // still exists.
    auto left = std::make_shared<std::vector<step_fn>>(std::move(steps));
    auto at = std::make_shared<size_t>(0);
    net.device = [&dev, left, at](const uint8_t *m, size_t, uint16_t from) {
        // With two steps, requests one to four get steps 0, 1, 1 and 1. A script of one step
        // therefore gives the same answer for ever, which the retry tests build on. The list must
        // hold at least one step, as the last index is size minus one.
        const step_fn &f = (*left)[*at < left->size() ? *at : left->size() - 1];
        ++*at;
        const std::vector<uint8_t> a = f(m);
        // Sent from the device's own socket, so the client sees the device's port as the sender,
        // which it checks before it takes an answer.
        if (!a.empty()) dev.send_to(v4addr(from), a);
    };
}

// Status and data are fixed, but the answer is built from the request in hand, so one step can
// serve several retries and each time carry the number of the latest request.
step_fn reply(int32_t st, std::vector<uint8_t> d = {})
{
    return [st, d](const uint8_t *m) { return answer_of(m, st, d); };
}

// ---------------------------------------------------------------------------------------
// The scripted device

class ipc_client : public ::testing::Test {
  protected:
    fake_clock clock;
    log_capture log;
    udp_peer dev;
    // Chosen by the test and handed over in QARNM_IPSCPORT, so that a test can send datagrams to
    // the client that answer no request or come from a foreign port.
    uint16_t client_port = free_port();
    std::string name;

    // The call table and the environment are process-wide, so both are set before the first open.
    // That open creates the client endpoint, which takes its port from QARNM_IPSCPORT.
    void SetUp() override
    {
        net = net_t{};
        net.device_port = dev.port();
        scmc_udp.sendto = net_send;
        setenv("QARNM_IPSCPORT", std::to_string(client_port).c_str(), 1);
        name = "IPCMD-127.0.0.1-" + std::to_string(dev.port());
        sctl_reset();
    }
    void TearDown() override
    {
        // The client endpoint goes first, then the real call table comes back, so that later tests
        // do not send through net_send. QARNM_IPCMDRGID is unset here too because one of the tests
        // sets it.
        ipsc_reset();
        scmc_udp = scmc_udp_host;
        unsetenv("QARNM_IPSCPORT");
        unsetenv("QARNM_IPCMDRGID");
        net = net_t{};
    }
    void script(std::vector<step_fn> steps) { script_device(dev, std::move(steps)); }
    // Descriptors of IP command devices are negative, from -IPSC_FDBASE up to -2. They cannot be
    // mistaken for descriptors of the system, and -1 stays free as the failure value.
    int open()
    {
        const int fd = ip_sctl_open(name.c_str(), 2);
        EXPECT_GE(fd, -IPSC_FDBASE) << log.text();
        EXPECT_LE(fd, -2);
        return fd;
    }
};

TEST_F(ipc_client, NamesGiveTheAddressServiceAndUnit)
{
    // Every host name fails to resolve, so the row with a host name is refused without a query to
    // the network and the result does not depend on the machine.
    sdl_set_gethostbyname([](const char *) -> hostent * { return nullptr; });
    struct {
        const char *name;
        int unit; // -1: refused
        const char *message;
    } const cases[] = {
        {"IPCMD-192.0.2.1-31001", 0, nullptr},
        {"\\\\.\\IPCMD-192.0.2.1-31001-010", 10, nullptr},
        {"IPCMD-192.0.2.1-31001-0x10", 16, nullptr},
        {"IPCMD-192.0.2.1-31001-h255", 255, nullptr},
        {"IPCMD-NONE-31001-3", 3, nullptr},
        {"IPCMD-NONE6-31001", 0, nullptr},
        {"IPCMD-192.0.2.1-31001-256", -1, "Invalid Unit_ID for IPCMD"},
        {"IPCMD-192.0.2.1-31001-1x", -1, "Invalid Unit_ID for IPCMD"},
        {"IPCMD-192.0.2.1-31001-", -1, "Invalid Unit_ID for IPCMD"},
        {"IPCMD-192.0.2.1", -1, "Invalid IPCMD("},
        {"IPCMD-192.0.2.1-0", -1, "Invalid IPaddr/Port for IPCMD"},
        {"IPCMD-no.such.host-31001", -1, "Invalid IPaddr/Port for IPCMD"},
        {"PhysicalDrive1", -1, "Invalid IPCMD("},
    };
    // The unit suffix may be decimal, 0x or h. A leading zero does not mean octal: 010 is unit 10,
    // while 0x10 is 16. Units end at 255, so 256 is refused. A name without a suffix means unit 0,
    // but a dash with nothing after it is an error.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        int unit = -1;
        errno = 0;
        // The unit starts at -1 and errno at 0, so neither a value from the row before nor an old
        // error can satisfy the checks.
        const mgr_sockaddr *a = ip_scsi_open(c.name, &unit);
        if (c.unit < 0) {
            EXPECT_EQ(a, nullptr);
            EXPECT_EQ(errno, ENOENT);
            EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
            continue;
        }
        ASSERT_NE(a, nullptr) << log.text();
        EXPECT_EQ(unit, c.unit);
        EXPECT_EQ(mgraddr_port(a), 31001);
        if (std::strstr(c.name, "NONE6")) {
            EXPECT_EQ(mgraddr_family(a), MGRADDR_AF_INET6);
        }
    }
    sdl_set_gethostbyname(nullptr);
    EXPECT_NE(ipsc_hdl(), nullptr) << "the first good name creates the client endpoint";
    EXPECT_EQ(mgraddr_port(&ipsc_hdl()->own), client_port);
}

// The offset is kept per descriptor: 512 from the start, then 1024 further on gives 1536, and
// seeking from the end is refused. A closed slot gives EBADF until it is opened again, and the
// next open takes the lowest free slot although b is still open above it.
TEST_F(ipc_client, DescriptorsSeekAndClose)
{
    const int a = open(), b = open();
    EXPECT_EQ(a, -IPSC_FDBASE);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(ipsc_lseek(a, 512, 0), 512);
    EXPECT_EQ(ipsc_lseek(a, 1024, 1), 1536);
    EXPECT_EQ(ipsc_lseek(a, 0, 2), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ipsc_close(a), 0);
    EXPECT_EQ(ipsc_close(a), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(ipsc_lseek(-1, 0, 0), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(ipsc_ioctl(-1025, SC_GENERAL, nullptr), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(open(), a) << "the lowest free slot";
}

TEST_F(ipc_client, ReadsAndWritesRetryAsTheirStatusAsks)
{
    struct {
        const char *what;
        std::vector<step_fn> steps;
        int write;
        int rc;
        int err;
        int sends;
    } const cases[] = {
        {"good read", {reply(0, std::vector<uint8_t>(512, 0x5A))}, 0, 512, 0, 1},
        {"good write", {reply(0)}, 1, 512, 0, 1},
        {"unit attention, then good",
         {reply(2, sense(6)), reply(0, std::vector<uint8_t>(512))},
         0,
         512,
         0,
         2},
        {"busy for ever: the uncounted retries are capped",
         {reply(IPSC_BUSY)},
         0,
         -1,
         EIO,
         SCTL_FREE_RETRIES + 1},
        {"not ready three times", {reply(2, sense(2, 4))}, 0, -1, EIO, 3},
        {"illegal request", {reply(2, sense(5, 0x24))}, 1, -1, EINVAL, 1},
        {"no sense twice", {reply(2, sense(0))}, 0, -1, EINVAL, 2},
        {"check condition without sense", {reply(2)}, 0, -1, EINVAL, 1},
        {"no unit on the serving side", {reply(IPSC_NODEV)}, 0, -1, EIO, 3},
        {"more data than asked for", {reply(0, std::vector<uint8_t>(1024))}, 0, -1, EIO, 1},
        {"unknown status", {reply(0x18)}, 0, -1, EIO, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The count starts afresh for each row, since the number of datagrams is what tells a
        // retry from a final failure: three for a device that stays not ready, one for an illegal
        // request.
        net.sends = 0;
        script(c.steps);
        const int fd = open();
        // The byte offset picks the block: 0x8000 * 512 addresses block 0x8000. A good transfer of
        // 512 bytes then leaves the offset at 0x8001 * 512.
        ASSERT_EQ(ipsc_lseek(fd, 0x8000 * 512, 0), 0x8000 * 512);
        alignas(512) uint8_t buf[512] = {};
        errno = 0;
        EXPECT_EQ(ip_sctl_wtrd(c.write, fd, buf, 512, 0), c.rc) << log.text();
        if (c.rc < 0) {
            EXPECT_EQ(errno, c.err);
        }
        EXPECT_EQ(net.sends, c.sends);
        if (c.rc > 0) {
            EXPECT_EQ(ipsc_lseek(fd, 0, 1), 0x8001 * 512) << "the offset moved on";
        }
        // This picks out the illegal request on a write, the row whose sense the test follows into
        // the caller's buffer. The 24 sense bytes put at 480 end at 504, inside the 512-byte
        // block; byte 2 of them is the key, 5.
        if (c.err == EINVAL && c.sends == 1 && c.write) {
            EXPECT_EQ(buf[SCTL_SENSE_AT + 2], 5) << "sense at 480";
        }
        ipsc_close(fd);
    }
}

TEST_F(ipc_client, TheCommandGoesOutAsOneDatagram)
{
    setenv("QARNM_IPCMDRGID", "53", 1);
    script({reply(0, std::vector<uint8_t>(512))});
    const int fd = open();
    // The block number in the command comes from the descriptor's offset, so this seek is what
    // puts 0xF001 into bytes 2 to 5 of the CDB.
    ipsc_lseek(fd, 0xF001 * 512, 0);
    alignas(512) uint8_t buf[1024] = {};
    ASSERT_EQ(ip_sctl_wtrd(0, fd, buf, 512, 1), 512) << log.text();
    ASSERT_EQ(net.sent.size(), 1u);
    const std::vector<uint8_t> &m = net.sent[0];
    ASSERT_EQ(m.size(), size_t(RCM_HDRSZ + 10)) << "a read without data: the CDB length alone";
    EXPECT_EQ(word(m.data(), offsetof(rcm_msghdr, type)), R_SC_COMMAND);
    EXPECT_EQ(word(m.data(), offsetof(rcm_msghdr, len)), 10);
    const uint8_t *cdb = m.data() + RCM_HDRSZ;
    EXPECT_EQ(cdb[0], 0x28);
    EXPECT_EQ(get_be32(cdb + 2), 0xF001u);
    EXPECT_EQ(get_be16(cdb + 7), 1);
    // For 53 the group's share of this byte is nothing: 53 / 16 is 3, and 3 & 0xF0 is 0. What
    // remains is 1 | 2, so the byte is 3, and the number 53 itself travels in byte 9.
    EXPECT_EQ(cdb[6], ((53 / 16) & 0xF0) | 1 | 2) << "resource group and the switched mark";
    EXPECT_EQ(cdb[9], 53);
    EXPECT_NE(log.text().find("QARNM_IPCMDRGID has been set to '53'"), std::string::npos);
    // A write of 1024 bytes: 16 + 1024 in the length word.
    net.sent.clear();
    ASSERT_EQ(ip_sctl_wtrd(1, fd, buf, 1024, 0), 1024);
    ASSERT_EQ(net.sent.size(), 1u);
    EXPECT_EQ(word(net.sent[0].data(), offsetof(rcm_msghdr, len)), IPSC_CDBAREA + 1024);
    // This is the low byte of the block count in bytes 7 and 8: 1024 bytes are 2 blocks of 512.
    EXPECT_EQ(net.sent[0][RCM_HDRSZ + 8], 2);
}

TEST_F(ipc_client, WritesOfMarkedCodesAreHeldForTheNextRead)
{
    script({reply(0, std::vector<uint8_t>(512, 0x11))});
    const int fd = open();
    alignas(512) uint8_t blk[512] = {};
    blk[CB_CODE] = CC_SHOWPAIR;
    // The premise of the test: a code for which cmd_wtrd is false would be sent at once, as the
    // write with code 0 further down is.
    ASSERT_TRUE(cmd_wtrd(CC_SHOWPAIR));
    ASSERT_EQ(ip_sctl_wtrd(1, fd, blk, 512, 0), 512);
    EXPECT_EQ(net.sends, 0) << "held, not sent";
    // Marks the second write, so that the datagram shows which of the two was held. A second held
    // write replaces the first instead of queueing behind it.
    blk[100] = 0x42;
    ASSERT_EQ(ip_sctl_wtrd(1, fd, blk, 512, 0), 512);
    EXPECT_NE(log.text().find("Duplicated WT(RD)"), std::string::npos);
    alignas(512) uint8_t in[512] = {};
    ASSERT_EQ(ip_sctl_wtrd(0, fd, in, 512, 0), 512);
    ASSERT_EQ(net.sent.size(), 1u) << "the read carries the write";
    EXPECT_EQ(word(net.sent[0].data(), offsetof(rcm_msghdr, len)), IPSC_CDBAREA + 512);
    EXPECT_EQ(net.sent[0][RCM_HDRSZ + IPSC_CDBAREA + 100], 0x42) << "the second write was kept";
    EXPECT_EQ(in[0], 0x11);
    // The next read sends no data; a plain write drops a held one.
    ASSERT_EQ(ip_sctl_wtrd(0, fd, in, 512, 0), 512);
    // The held write was used up by the read before, so this read is back to the 10 bytes of its
    // CDB.
    EXPECT_EQ(word(net.sent[1].data(), offsetof(rcm_msghdr, len)), 10);
    ASSERT_EQ(ip_sctl_wtrd(1, fd, blk, 512, 0), 512);
    // Code 0 is not a held one. This write goes out directly, and the block held just before is
    // given up with a log line, so that no later read carries it.
    blk[CB_CODE] = 0;
    ASSERT_EQ(ip_sctl_wtrd(1, fd, blk, 512, 0), 512);
    EXPECT_NE(log.text().find("Reset WT(RD)"), std::string::npos);
    // A held write beyond the hold buffer is refused.
    sctl_req r{};
    // One block more than the hold buffer takes. The request goes straight to ipsc_ioctl with a
    // marked code, so the refusal comes from the hold itself.
    std::vector<uint8_t> big(IPSC_HOLDMAX + 512);
    big[CB_CODE] = CC_SHOWPAIR;
    r.data = big.data();
    r.data_len = uint32_t(big.size());
    r.cdb_len = 10;
    EXPECT_EQ(ipsc_ioctl(fd, SC_GENERAL, &r), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(ipc_client, OnlyTheDevicesOwnAnswerIsTaken)
{
    udp_peer other;
    // Before the real answer: one from another port with the right number, one of the
    // device with a stale number, one of another type; then the real one.
    net.device = [&](const uint8_t *m, size_t, uint16_t) {
        // The four answers differ in their fill byte, so buf[0] tells which one was taken. All are
        // queued before the client starts to receive, and the good one is last: the client has to
        // pass over three wrong ones within a single request.
        std::vector<uint8_t> forged = answer_of(m, 0, std::vector<uint8_t>(512, 0xEE));
        other.send_to(v4addr(client_port), forged);
        std::vector<uint8_t> stale = answer_of(m, 0, std::vector<uint8_t>(512, 0xDD));
        put_word(stale.data(), offsetof(rcm_msghdr, seq), word(m, offsetof(rcm_msghdr, seq)) - 1);
        dev.send_to(v4addr(client_port), stale);
        std::vector<uint8_t> typed = answer_of(m, 0, std::vector<uint8_t>(512, 0xCC), R_QRY1);
        dev.send_to(v4addr(client_port), typed);
        std::vector<uint8_t> real = answer_of(m, 0, std::vector<uint8_t>(512, 0x77));
        dev.send_to(v4addr(client_port), real);
    };
    const int fd = open();
    alignas(512) uint8_t buf[512] = {};
    ASSERT_EQ(ip_sctl_wtrd(0, fd, buf, 512, 0), 512) << log.text();
    EXPECT_EQ(buf[0], 0x77);
    EXPECT_NE(log.text().find("[Invalid sender]"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("[Invalid incno]"), std::string::npos);
    EXPECT_NE(log.text().find("[Invalid conmsg]"), std::string::npos);
}

// A device given as "NONE" is one of this machine: its answer from a local address on the
// device's port is taken, one from another port is not.
TEST_F(ipc_client, ADeviceOfThisMachineAnswersFromALocalAddress)
{
    name = "IPCMD-NONE-" + std::to_string(dev.port());
    udp_peer other;
    net.device = [&](const uint8_t *m, size_t, uint16_t) {
        // The foreign answer comes first and is right in all but its port, so a client that
        // compared the address alone would return 0xEE.
        other.send_to(v4addr(client_port), answer_of(m, 0, std::vector<uint8_t>(512, 0xEE)));
        dev.send_to(v4addr(client_port), answer_of(m, 0, std::vector<uint8_t>(512, 0x77)));
    };
    const int fd = open();
    alignas(512) uint8_t buf[512] = {};
    ASSERT_EQ(ip_sctl_wtrd(0, fd, buf, 512, 0), 512) << log.text();
    EXPECT_EQ(buf[0], 0x77);
    EXPECT_NE(log.text().find("[Invalid sender]"), std::string::npos) << log.text();
}

TEST_F(ipc_client, ADeviceThatNeverAnswersTimesOut)
{
    // net_send still counts the datagram for this port but has nobody to hand it to, so the client
    // sees a send that worked and then silence.
    net.device = nullptr; // the device's port is bound but nobody answers
    const int fd = open();
    alignas(512) uint8_t buf[512] = {};
    const int64_t t0 = clock.mono_us();
    EXPECT_EQ(ip_sctl_wtrd(0, fd, buf, 512, 0), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(net.sends, 1) << "a time-out is not tried again";
    EXPECT_NE(log.text().find("[Timeout for initiating IO]"), std::string::npos) << log.text();
    // The wait is half of sctl_montimeout, with integer division, in units of 10 ms, here turned
    // into microseconds. A setting of 60 would mean 30 * 10 ms, that is 300000. The time is read
    // from the fake clock.
    EXPECT_GE(clock.mono_us() - t0, int64_t(sctl_montimeout() / 2) * 10 * 1000);
}

// ---------------------------------------------------------------------------------------
// The serving manager

// An R_SC_COMMAND as another manager's client sends it: no sender named, the CDB, then data.
std::vector<uint8_t> command(uint8_t op, int unit, uint32_t lba, int blocks,
                             const std::vector<uint8_t> &data = {}, int32_t cdblen = 10)
{
    std::vector<uint8_t> m(RCM_HDRSZ + IPSC_CDBAREA + data.size());
    mgraddr_setfamily(reinterpret_cast<mgr_sockaddr *>(m.data()), RCM_TAG_INET);
    put_word(m.data(), offsetof(rcm_msghdr, type), R_SC_COMMAND);
    // The value, handle and number are arbitrary but distinct, so the tests can see that an answer
    // brings back the requester's own words.
    put_word(m.data(), offsetof(rcm_msghdr, value), 0x1234);
    put_word(m.data(), offsetof(rcm_msghdr, handle), 0x5678);
    put_word(m.data(), offsetof(rcm_msghdr, seq), 99);
    // Without data the length word is the bare CDB length, as the client sends a plain read; with
    // data it is the whole CDB area plus the data.
    put_word(m.data(), offsetof(rcm_msghdr, len),
             data.empty() ? cdblen : int32_t(IPSC_CDBAREA + data.size()));
    uint8_t *cdb = m.data() + RCM_HDRSZ;
    cdb[0] = op;
    cdb[1] = uint8_t(unit);
    if (op == 0x12) {
        // An INQUIRY has a 6-byte CDB with its allocation length in byte 4, so it takes neither
        // the block address nor the block count.
        cdb[4] = 0xFF;
    } else {
        put_be32(cdb + 2, lba);
        put_be16(cdb + 7, uint16_t(blocks));
    }
    std::copy(data.begin(), data.end(), m.begin() + RCM_HDRSZ + IPSC_CDBAREA);
    // The cut has to come last. The CDB above is written up to byte 8, so a message already
    // shortened to a cdblen of 4, as the test of a too short CDB asks for, would be written past
    // its end.
    if (data.empty()) m.resize(RCM_HDRSZ + size_t(cdblen));
    return m;
}

// Unit 0: the simulated array's command device (drive 1), served by this manager's remote
// endpoint. Unit 1: an IP command device at that endpoint. Unit 2: an IP command device at
// the scripted device, as unit 5 there.
class ipc_world : public unit_world {
  protected:
    udp_peer dev;
    udp_peer peer; // another manager's client
    uint16_t server_port = free_port();
    uint16_t client_port = free_port();

    void SetUp() override
    {
        unit_world::SetUp();
        world();
        net = net_t{};
        net.server_port = server_port;
        net.device_port = dev.port();
        scmc_udp.sendto = net_send;
        setenv("QARNM_IPSCPORT", std::to_string(client_port).c_str(), 1);
        // The configuration that the base fixture set up is replaced by three units of one device
        // each. The counts must be in place before cfg_unittab_alloc builds the unit table.
        cfg_reset();
        cfg_clear();
        const std::string names[] = {"\\\\.\\PhysicalDrive1",
                                     "IPCMD-127.0.0.1-" + std::to_string(server_port),
                                     "IPCMD-127.0.0.1-" + std::to_string(dev.port()) + "-5"};
        for (int u = 0; u < 3; ++u) {
            cfg_cmddev *c = cfg_newcmddev();
            ASSERT_NE(c, nullptr);
            std::snprintf(c->name, sizeof c->name, "%s", names[u].c_str());
            c->unit = u;
            cfg_append_cmddev(c);
            this->dev_.push_back(c);
        }
        cfg_nunits() = 3;
        qarnm_conf.phys_units = 3;
        qarnm_conf.cmd_count = 3;
        ASSERT_EQ(cfg_unittab_alloc(), 0);
        *mgr_addr() = v4addr(server_port);
        // The clients this manager serves: its own (unit 1) and the other manager's.
        allow_only(client_port);
        allow_only(peer.port());
        ASSERT_EQ(cmr_repcre(), 0) << sqw_log();
        ASSERT_EQ(cmdr_rscregister(), 0);
        tm_init();
        // Unit 0 reads its device once here, so it is open and knows its array before any request
        // is served from it.
        ASSERT_EQ(qarnread(dev_[0]->name), 0) << sqw_log();
    }
    // The manager's endpoint goes before the real call table returns, and the base fixture is torn
    // down last. The variables that single tests set are unset here, so they do not reach the next
    // test.
    void TearDown() override
    {
        cmr_repdel();
        scmc_udp = scmc_udp_host;
        for (const char *v : {"QARNM_IPSCPORT", "QARNM_IPCMDSEC", "QARNM_IPSCPAIO"}) unsetenv(v);
        net = net_t{};
        unit_world::TearDown();
    }
    // Indexed by unit, as each unit has one device: dev_[2] is the device of unit 2. The name dev
    // is taken by the scripted device's socket.
    std::vector<cfg_cmddev *> dev_;

    // The peer's request dispatched by this manager; its answer, or an empty vector.
    std::vector<uint8_t> ask(const std::vector<uint8_t> &m)
    {
        // One step dispatches one message. A request that is answered within its own handling has
        // its answer waiting afterwards; one that is passed on asynchronously gives an empty
        // vector here and needs another step for the device's answer.
        peer.send_to(v4addr(server_port), m);
        step();
        return peer.take();
    }
    bool step()
    {
        // A bounded receive, so a test that expects a message which does not come fails instead of
        // hanging.
        int32_t t = 20;
        if (scmcrio(RCM_RCVTMO, cmr_gethdl(), cmr_rcvbuf, &t) != 0) return false;
        cmr_recv(0);
        return true;
    }
    // Despite its name this appends to the list: the two calls in SetUp leave both clients
    // allowed. An entry stands alone only when the list was emptied before the call.
    void allow_only(uint16_t port)
    {
        auto *e = static_cast<cfg_inst *>(cfg_calloc(sizeof(cfg_inst)));
        e->addr = v4addr(port);
        cfg_append_inst(&qarnm_conf.allow_head, e);
    }
    static cmd_req showpair(int uid, int lun, uint16_t ldev)
    {
        cmd_req r = test_req(CC_SHOWPAIR, 0, 0, lun, 0, ldev);
        r.flags = 0x01;
        r.unit = uid;
        return r;
    }
};

TEST_F(ipc_world, AUnitWhoseOnlyDeviceIsAnotherManagersAnswersCommands)
{
    ASSERT_EQ(qarnread(dev_[1]->name), 0) << sqw_log();
    EXPECT_EQ(unit_serialx(1), 64015);
    EXPECT_EQ(dev_[1]->ready, 0xFF);
    // An open IP command device has a descriptor of -2 or lower, so "open" cannot be tested here
    // as not negative.
    EXPECT_LE(unit_fd(1), -2);
    EXPECT_TRUE(unit_isipcmd(1));
    EXPECT_FALSE(unit_isipcmd(0));
    const uint64_t before = disk(1).commands;
    net.sends = 0;
    cmd_req r = showpair(1, 1, 0x10);
    ASSERT_EQ(qarnwrrd_chk(r, 512), 0) << sqw_log();
    EXPECT_EQ(r.parm[0], 2) << "PAIR";
    EXPECT_EQ(r.serial, 64015);
    EXPECT_EQ(disk(1).commands - before, 2u) << "the port's loop id, then the status";
    EXPECT_EQ(net.sends, 2) << "each write-then-read is one datagram";
    // The same question goes to unit 0, which reaches the array directly. Comparing the whole
    // parameter area then shows that the way through the manager changes nothing in the answer.
    cmd_req l = showpair(0, 2, 0x11);
    ASSERT_EQ(qarnwrrd_chk(l, 512), 0);
    r = showpair(1, 2, 0x11);
    ASSERT_EQ(qarnwrrd_chk(r, 512), 0);
    EXPECT_EQ(std::memcmp(r.parm, l.parm, sizeof r.parm), 0) << "the same answer as the local device's";
}

TEST_F(ipc_world, LostAndDuplicatedDatagramsNeverMakeASuccessUp)
{
    ASSERT_EQ(qarnread(dev_[1]->name), 0) << sqw_log();
    cmd_req warm = showpair(1, 1, 0x10);
    // Learns the port's loop id first, so that the single lost datagram below hits the command
    // itself and not the probe before it.
    ASSERT_EQ(qarnwrrd_chk(warm, 512), 0);
    net.lose = 1;
    cmd_req r = showpair(1, 2, 0x11);
    const int rc = qarnwrrd_chk(r, 512);
    EXPECT_NE(sqw_log().find("[Timeout for initiating IO]"), std::string::npos) << sqw_log();
    // Both outcomes are allowed: no device answered (-19), or the command was repeated and
    // succeeded. A success must show bit 0x80, as LDEV 0x11 is the S-VOL; an answer left over from
    // the command before would lack it.
    EXPECT_TRUE(rc == -19 || (rc == 0 && (r.parm[1] & 0x80))) << rc;
    // A request that arrives twice is answered twice; the second answer is stale for the
    // next command and is passed over.
    net.dup = 1;
    r = showpair(1, 2, 0x11);
    ASSERT_EQ(qarnwrrd_chk(r, 512), 0) << sqw_log();
    // Emptied so that the stale number found below can only have been logged by the command that
    // follows the duplicated one.
    sqw_log().clear();
    r = showpair(1, 1, 0x10);
    ASSERT_EQ(qarnwrrd_chk(r, 512), 0) << sqw_log();
    EXPECT_EQ(r.parm[0], 2);
    EXPECT_NE(sqw_log().find("[Invalid incno]"), std::string::npos) << sqw_log();
}

TEST_F(ipc_world, TheServerExecutesOnlyWhatACommandDeviceTakes)
{
    const std::vector<uint8_t> blk(512, 0);
    // Whom the allow list names: the requester itself, another sender only, or no one.
    enum class names { self, other, none };
    // A command block held by a READ, as a client sends it: the write that the read carries.
    const std::vector<uint8_t> held = command(0x28, 0, 0x8000, 1, blk);
    struct {
        const char *what;
        std::vector<uint8_t> msg;
        names allowed;
        int32_t status;
        int32_t len; // -1: any
        bool executed;
        uint8_t asc; // of a check condition
    } const cases[] = {
        {"an attach reads the system data block", command(0x28, 0, 0xF001, 1), names::self, 0, 16 + 512, true,
         0},
        {"an attach of a sender not allowed", command(0x28, 0, 0xF001, 1), names::other, 2, 32, false, 0xFE},
        {"a command block of a sender not allowed", command(0x2A, 0, 0x8000, 1, blk), names::other, 2, 32,
         false, 0xFE},
        {"an attach with no client allowed", command(0x28, 0, 0xF001, 1), names::none, 2, 32, false, 0xFE},
        {"a command block with no client allowed", command(0x2A, 0, 0x8000, 1, blk), names::none, 2, 32, false,
         0xFE},
        {"a read holding a command block with no client allowed", held, names::none, 2, 32, false, 0xFE},
        {"a detach is answered at once", command(0x2A, 0, 0xF001, 1, blk), names::self, 0, 0, false, 0},
        {"a unit beyond the units", command(0x28, 3, 0x8000, 1), names::self, IPSC_NODEV, 0, false, 0},
        {"a length below a CDB", command(0x28, 0, 0x8000, 1, {}, 4), names::self, IPSC_NODEV, 0, false, 0},
        {"a foreign opcode", command(0x35, 0, 0, 0), names::self, 2, 32, false, 0xFF},
        {"a read beyond the data area", command(0x28, 0, 0x8000, 4), names::self, 2, 32, false, 0xFF},
        {"a write whose data is not its block count", command(0x2A, 0, 0x8000, 2, blk), names::self, 2, 32,
         false, 0xFF},
        {"an inquiry", command(0x12, 0, 0, 0, {}, 6), names::self, 0, -1, false, 0},
        {"a read anywhere reads the command LBA", command(0x28, 0, 0x1234, 1), names::self, 0, 16 + 512, true,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cfg_inst *allow = &qarnm_conf.allow_head;
        // The list is circular around its head, so a head that points to itself is an empty list.
        // Each row starts from no allowed client and adds its own.
        allow->next = allow->prev = allow;
        if (c.allowed == names::self) allow_only(peer.port());
        // The other sender has the same address and the next port, so a list that matched on the
        // address alone would let the peer through.
        if (c.allowed == names::other) allow_only(uint16_t(peer.port() + 1));
        // The disk's frame count shows whether the command reached the device: a refused request
        // must leave it unchanged, whatever the answer says.
        const uint64_t frames = disk(1).io_frames;
        const std::vector<uint8_t> a = ask(c.msg);
        ASSERT_GE(a.size(), size_t(RCM_HDRSZ)) << sqw_log();
        EXPECT_EQ(word(a.data(), offsetof(rcm_msghdr, type)), R_SC_COMMAND_ACK);
        EXPECT_EQ(word(a.data(), offsetof(rcm_msghdr, result)), c.status) << sqw_log();
        if (c.len >= 0) {
            EXPECT_EQ(word(a.data(), offsetof(rcm_msghdr, len)), c.len);
        }
        EXPECT_EQ(word(a.data(), offsetof(rcm_msghdr, handle)), 0x5678);
        EXPECT_EQ(word(a.data(), offsetof(rcm_msghdr, seq)), 99);
        EXPECT_EQ(disk(1).io_frames != frames, c.executed);
        if (c.status == 2) {
            // The sense data follows the CDB area. The length of 32 in the refused rows is that
            // area of 16 bytes plus 16 of sense, which is enough for the additional code in byte
            // 12.
            const uint8_t *s = a.data() + RCM_HDRSZ + IPSC_CDBAREA;
            EXPECT_EQ(s[2] & 0x0F, 5);
            EXPECT_EQ(s[12], c.asc);
        }
    }
    const std::vector<uint8_t> inq = ask(command(0x12, 0, 0, 0, {}, 6));
    ASSERT_GT(inq.size(), size_t(RCM_HDRSZ + IPSC_CDBAREA + 16));
    EXPECT_EQ(word(inq.data(), offsetof(rcm_msghdr, len)), int32_t(inq.size() - RCM_HDRSZ));
}

TEST_F(ipc_world, TheAttachCarriesTheSecurityLevel)
{
    for (auto [sec, byte] : {std::pair<const char *, int>{"3", 0x70}, {"9", 0x20}}) {
        setenv("QARNM_IPCMDSEC", sec, 1);
        // The level is taken from the environment at this call, so it has to follow setenv in each
        // round.
        cmdr_rscinit();
        const std::vector<uint8_t> a = ask(command(0x28, 0, 0xF001, 1));
        ASSERT_EQ(a.size(), size_t(RCM_HDRSZ + IPSC_CDBAREA + 512)) << sqw_log();
        EXPECT_EQ(a[RCM_HDRSZ + IPSC_CDBAREA + 117], byte) << sec;
    }
}

TEST_F(ipc_world, AUnitOnAnotherManagerIsPassedOn)
{
    // Unit 2 open on its device, as a read of its system data block would leave it.
    unit_setfd(2, ip_sctl_open(dev_[2]->name, 2));
    unit_rec(2)->curdev = dev_[2]->name;
    // Synchronously: the answer comes back within the request's own handling.
    std::vector<uint8_t> forwarded;
    // Keeps the header and the 10-byte CDB as the device got them. The requester asked for unit 2
    // of this manager; the device's name ends in -5, so byte 1 of the CDB must have become 5 on
    // the way.
    script_device(dev, {[&](const uint8_t *m) {
                      forwarded.assign(m, m + RCM_HDRSZ + 10);
                      return answer_of(m, 0, std::vector<uint8_t>(512, 0x3C));
                  }});
    std::vector<uint8_t> a = ask(command(0x28, 2, 0x8000, 1));
    ASSERT_EQ(a.size(), size_t(RCM_HDRSZ + IPSC_CDBAREA + 512)) << sqw_log();
    EXPECT_EQ(word(a.data(), offsetof(rcm_msghdr, result)), 0);
    EXPECT_EQ(a[RCM_HDRSZ + IPSC_CDBAREA], 0x3C);
    ASSERT_FALSE(forwarded.empty());
    EXPECT_EQ(forwarded[RCM_HDRSZ + 1], 5) << "the next device's unit";

    // Asynchronously: the answer is relayed when it comes, to the requester's own handle.
    setenv("QARNM_IPSCPAIO", "1", 1);
    cmdr_rscinit();
    EXPECT_TRUE(ask(command(0x28, 2, 0x8000, 1)).empty()) << "answered later";
    EXPECT_EQ(cmdr_rscpending(), 1);
    // The second step receives the device's answer at the manager's endpoint. Just then is the
    // waiting entry removed and the answer relayed to the peer.
    ASSERT_TRUE(step()) << "the device's answer";
    EXPECT_EQ(cmdr_rscpending(), 0);
    a = peer.take();
    ASSERT_EQ(a.size(), size_t(RCM_HDRSZ + IPSC_CDBAREA + 512)) << sqw_log();
    EXPECT_EQ(word(a.data(), offsetof(rcm_msghdr, type)), R_SC_COMMAND_ACK);
    EXPECT_EQ(word(a.data(), offsetof(rcm_msghdr, handle)), 0x5678);
    EXPECT_EQ(word(a.data(), offsetof(rcm_msghdr, value)), 0x1234);

    // A device that stays silent: 1024 at the time-out, and its late answer is dropped.
    std::vector<uint8_t> late;
    script_device(dev, {[&](const uint8_t *m) {
                      // The answer is built while the request is at hand, with its number and
                      // handle, but is kept back by returning an empty vector. It can then be sent
                      // after the entry has expired.
                      late = answer_of(m, 0, std::vector<uint8_t>(512));
                      return std::vector<uint8_t>{};
                  }});
    EXPECT_TRUE(ask(command(0x28, 2, 0x8000, 1)).empty());
    EXPECT_EQ(cmdr_rscpending(), 1);
    // The same half of sctl_montimeout in units of 10 ms as in the client's wait, with 10 ms more
    // to be past the deadline. Moving the clock expires nothing by itself; tm_dispatch runs the
    // timers that are due.
    clk.advance_ms(int64_t(sctl_montimeout() / 2) * 10 + 10);
    tm_dispatch();
    EXPECT_EQ(cmdr_rscpending(), 0);
    a = peer.take();
    ASSERT_EQ(a.size(), size_t(RCM_HDRSZ));
    EXPECT_EQ(word(a.data(), offsetof(rcm_msghdr, result)), IPSC_TIMEOUT);
    EXPECT_NE(sqw_log().find("because of Timeout on IP_SC_PASSING state"), std::string::npos);
    ASSERT_FALSE(late.empty());
    dev.send_to(v4addr(server_port), late);
    // The step must succeed, which shows that the late answer was received and dispatched. The
    // peer still gets nothing, because its request was already answered with IPSC_TIMEOUT.
    ASSERT_TRUE(step());
    EXPECT_TRUE(peer.take().empty());
    EXPECT_NE(sqw_log().find("Invalid Handle (Can't find rscmsg_queue)"), std::string::npos);
}

} // namespace
