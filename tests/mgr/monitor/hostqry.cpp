// Host queries, called directly: the own host at once, and the paired host through the
// remote endpoint on loopback UDP (the manager asking itself, a raw socket of the test as a
// paired manager, a forger beside it), with the monitor time-out on the fake clock.
#include "mgr/monitor/hostqry.h"

#include <gtest/gtest.h>


#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "lib/version.h"
#include "tests/mgr/server/handlerworld.h"
#include "tests/support/udppeer.h"

namespace {

// The R_RQRY1A a paired manager sends for a received R_QRY1, naming host as its host.
std::vector<uint8_t> answer_of(std::vector<uint8_t> q, const char *host, int32_t result = 0)
{
    rcm_msghdr h;
    rcm_gethdr(q.data(), &h);
    mgraddr_setfamily(&h.addr, RCM_TAG_INET);
    std::memset(mgraddr_v4(&h.addr), 0, 4);
    mgraddr_setport(&h.addr, 0);
    h.type = R_RQRY1A;
    h.result = result;
    rcm_puthdr(q.data(), &h);
    std::snprintf(reinterpret_cast<char *>(q.data()) + offsetof(qrymsg, host) - QRY_SHIFT, 64, "%s", host);
    return q;
}

std::string text_at(const std::vector<uint8_t> &m, size_t off, size_t n)
{
    if (m.size() < off + n) return "<short>";
    return std::string(reinterpret_cast<const char *>(m.data()) + off,
                       strnlen(reinterpret_cast<const char *>(m.data()) + off, n));
}

class hostqry : public handler_world {
  protected:
    hw_client cli;
    void SetUp() override
    {
        handler_world::SetUp();
        ASSERT_EQ(ymon_qry_entry(), 0);
    }
    void TearDown() override
    {
        ymon_qryreset();
        handler_world::TearDown();
    }
    // A query message of the type about the group, unit and cursor.
    std::vector<uint8_t> query(int32_t type, int32_t unit, const char *grp = "", int32_t cursor = 0)
    {
        qrymsg q{};
        std::snprintf(q.group, sizeof q.group, "%s", grp);
        q.cursor = cursor;
        q.unitindex = unit;
        return cli.request(type, L_QRY1_SZ, &q, sizeof q);
    }
    // Calls the local handler with the message as the dispatch step would (sender and all).
    uint8_t *ask(std::vector<uint8_t> &m) { return ymon_l_qry1(m.data(), lcm_gethdr(m.data()).value); }
};

// ---------------------------------------------------------------------------------------
// The own host

TEST_F(hostqry, OwnHostAnswersAtOnceAndChecksTheUnitIndexAtBothEnds)
{
    const struct {
        int32_t unit;
        bool valid;
    } cases[] = {{0, true}, {1, true}, {2, false}, {99, false}, {-1, false}, {INT_MIN, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.unit);
        std::vector<uint8_t> m = query(L_QRY1, c.unit);
        ASSERT_EQ(ask(m), m.data());
        const lcm_msghdr h = lcm_gethdr(m.data());
        EXPECT_EQ(h.result, 0);
        EXPECT_EQ(h.value, 7);
        EXPECT_EQ(h.length, L_QRY1_SZ - LCM_HDRSZ);
        EXPECT_EQ(text_at(m, offsetof(qrymsg, host), 64), std::string(host_name()).substr(0, 63));
        EXPECT_EQ(text_at(m, offsetof(qrymsg, version), 50), version_text());
        EXPECT_EQ(text_at(m, offsetof(qrymsg, monaddr), 64), "127.0.0.1");
        if (c.valid) {
            EXPECT_EQ(hw_word(m, offsetof(qrymsg, unitindex)), c.unit);
            EXPECT_EQ(hw_word(m, offsetof(qrymsg, serial)), 64001 + c.unit);
            EXPECT_EQ(hw_word(m, offsetof(qrymsg, sdata_word)), 0x1000 + c.unit);
            EXPECT_EQ(m[offsetof(qrymsg, sdata4) + 3], 0xA0 + c.unit * 4 + 3);
            std::string ident;
            for (int i = 0; i < 12; i++) ident += char('a' + c.unit + i);
            EXPECT_EQ(text_at(m, offsetof(qrymsg, ident), 12), ident);
        } else {
            EXPECT_EQ(hw_word(m, offsetof(qrymsg, unitindex)), -1);
            EXPECT_EQ(hw_word(m, offsetof(qrymsg, serial)), 0) << "no unit's data for a bad index";
        }
    }
}

TEST_F(hostqry, MonitorAddressAndShortMessagesAreBounded)
{
    std::memset(qarnm_conf.mon_ip, 'x', sizeof qarnm_conf.mon_ip - 1);
    std::vector<uint8_t> m = query(L_QRY1, 0);
    ASSERT_EQ(ask(m), m.data());
    EXPECT_EQ(text_at(m, offsetof(qrymsg, monaddr), 64), std::string(63, 'x'));
    EXPECT_EQ(m[offsetof(qrymsg, monaddr) + 63], 0) << "the field keeps its terminator";
    EXPECT_EQ(hw_word(m, offsetof(qrymsg, unitindex)), 0) << "the text did not run into the next field";

    std::vector<uint8_t> s = cli.request(L_QRY1, 300);
    ASSERT_EQ(ask(s), s.data());
    EXPECT_EQ(lcm_gethdr(s.data()).result, -1);
    EXPECT_EQ(text_at(s, offsetof(qrymsg, host), 64), "") << "nothing written past what was received";
}

// ---------------------------------------------------------------------------------------
// The paired host

TEST_F(hostqry, PairedHostsAreAskedOneAfterTheOtherOverUdp)
{
    udp_peer peer;
    group("G", {own, peer.addr});

    // The first instance is this manager itself: the question goes out and comes back.
    std::vector<uint8_t> m = query(L_QRY1P, 1, "G");
    EXPECT_EQ(ask(m), nullptr);
    EXPECT_EQ(ymon_qrycount(), 1);
    ASSERT_TRUE(remote_step()) << logs.text(); // R_QRY1 on the paired side
    ASSERT_TRUE(remote_step()) << logs.text(); // its R_RQRY1A
    EXPECT_EQ(ymon_qrycount(), 0);
    std::vector<uint8_t> r = cli.take();
    ASSERT_EQ(r.size(), size_t(L_QRY1_SZ)) << logs.text();
    EXPECT_EQ(lcm_gethdr(r.data()).result, 0);
    EXPECT_EQ(lcm_gethdr(r.data()).type, L_QRY1P);
    EXPECT_EQ(hw_word(r, offsetof(qrymsg, cursor)), 1);
    EXPECT_EQ(hw_word(r, offsetof(qrymsg, serial)), 64002);
    EXPECT_EQ(text_at(r, offsetof(qrymsg, group), 32), "G") << "the kept request's own fields stay";

    // The second: a paired manager on another port, asked about the unit index alone.
    m = query(L_QRY1P, 0, "G", 1);
    EXPECT_EQ(ask(m), nullptr);
    const std::vector<uint8_t> q = peer.take();
    ASSERT_EQ(q.size(), size_t(R_QRY1_SZ));
    rcm_msghdr qh;
    rcm_gethdr(q.data(), &qh);
    EXPECT_EQ(qh.type, R_QRY1);
    EXPECT_EQ(qh.value, 0);
    EXPECT_NE(qh.handle, 0);
    std::vector<uint8_t> body(q.begin() + RCM_HDRSZ, q.end());
    for (size_t i = 0; i < 4; i++) body.at(offsetof(qrymsg, unitindex) - QRY_FROM + i) = 0;
    EXPECT_EQ(body, std::vector<uint8_t>(body.size(), 0)) << "only the unit index is sent";
    EXPECT_EQ(hw_word(q, offsetof(qrymsg, unitindex) - QRY_SHIFT), 0);

    // The right handle from another address is no answer; the asked one's is.
    udp_peer forger;
    forger.send_to(own, answer_of(q, "forged"));
    ASSERT_TRUE(remote_step());
    EXPECT_NE(logs.text().find("not from the manager asked"), std::string::npos) << logs.text();
    EXPECT_TRUE(cli.take().empty());
    EXPECT_EQ(ymon_qrycount(), 1);
    peer.send_to(own, answer_of(q, "pairedhost", 3));
    ASSERT_TRUE(remote_step());
    r = cli.take();
    ASSERT_EQ(r.size(), size_t(L_QRY1_SZ)) << logs.text();
    EXPECT_EQ(lcm_gethdr(r.data()).result, 3) << "the paired manager's result";
    EXPECT_EQ(text_at(r, offsetof(qrymsg, host), 64), "pairedhost");
    EXPECT_EQ(hw_word(r, offsetof(qrymsg, cursor)), 2);

    // After the last instance: 0 at once.
    m = query(L_QRY1P, 0, "G", 2);
    ASSERT_EQ(ask(m), m.data());
    EXPECT_EQ(lcm_gethdr(m.data()).result, 0);
    EXPECT_TRUE(peer.take().empty());
}

TEST_F(hostqry, GroupsWithoutAddressesAndBadCursorsAnswerAtOnce)
{
    group("EMPTY", {});
    group("G", {own});
    const struct {
        const char *grp;
        int32_t cursor;
        int32_t result;
    } cases[] = {{"EMPTY", 0, -17}, {"NOSUCH", 0, -17}, {"G", 2, -1}, {"G", -1, -1}, {"EMPTY", 1, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.grp) + " cursor " + std::to_string(c.cursor));
        std::vector<uint8_t> m = query(L_QRY1P, 0, c.grp, c.cursor);
        ASSERT_EQ(ask(m), m.data());
        EXPECT_EQ(lcm_gethdr(m.data()).result, c.result);
    }
    EXPECT_NE(logs.text().find("L_QRY1_FAIL:qarnnxhstaddr() failed\n"), std::string::npos);
    EXPECT_EQ(ymon_qrycount(), 0);
}

TEST_F(hostqry, SilentPairedManagerEndsTheQueryAtTheMonitorTimeout)
{
    qarnm_conf.timeout = 500;
    udp_peer peer;
    group("G", {peer.addr});
    std::vector<uint8_t> m = query(L_QRY1P, 0, "G");
    ASSERT_EQ(ask(m), nullptr);
    const std::vector<uint8_t> q = peer.take();
    ASSERT_EQ(q.size(), size_t(R_QRY1_SZ));

    clk.advance_ms(4990);
    tm_dispatch();
    EXPECT_TRUE(cli.take().empty()) << "not before the time-out";
    clk.advance_ms(10);
    tm_dispatch();
    const std::vector<uint8_t> r = cli.take();
    ASSERT_EQ(r.size(), size_t(L_QRY1_SZ)) << logs.text();
    EXPECT_EQ(lcm_gethdr(r.data()).result, -14);
    EXPECT_EQ(lcm_gethdr(r.data()).value, 7);
    EXPECT_NE(logs.text().find("QMON [mon_lqrytmo] : Timeout on QRY_LRESPW state \n"), std::string::npos);

    // The late answer finds no query and is dropped: one reply only.
    peer.send_to(own, answer_of(q, "late"));
    ASSERT_TRUE(remote_step());
    EXPECT_NE(logs.text().find("R_QRYA_FAIL : Invalid Handle (Can't find qrymsg_queue)\n"),
              std::string::npos);
    EXPECT_TRUE(cli.take().empty());
}

TEST_F(hostqry, PairedSideChecksTheUnitIndexOfTheDatagram)
{
    const mgr_sockaddr paired = v4addr(41001);
    group("G", {paired});
    for (int32_t unit : {1, 2, -3}) {
        SCOPED_TRACE(unit);
        std::vector<uint8_t> d(R_QRY1_SZ);
        rcm_msghdr h{};
        h.addr = paired;
        h.type = R_QRY1;
        h.len = R_QRY1_SZ - RCM_HDRSZ;
        rcm_puthdr(d.data(), &h);
        std::memcpy(d.data() + offsetof(qrymsg, unitindex) - QRY_SHIFT, &unit, 4);
        ASSERT_EQ(ymon_r_qry1(d.data(), 9, 4, 0), d.data());
        rcm_gethdr(d.data(), &h);
        EXPECT_EQ(h.result, 0);
        EXPECT_EQ(h.handle, 9);
        EXPECT_EQ(text_at(d, offsetof(qrymsg, host) - QRY_SHIFT, 64), std::string(host_name()).substr(0, 63));
        EXPECT_EQ(hw_word(d, offsetof(qrymsg, unitindex) - QRY_SHIFT), unit == 1 ? 1 : -1);
        EXPECT_EQ(hw_word(d, offsetof(qrymsg, serial) - QRY_SHIFT), unit == 1 ? 64002 : 0);
    }
}

// This host is told only to a manager that the configuration names as a paired instance:
// a stranger's query, or one from another port of a paired host, is refused with nothing.
TEST_F(hostqry, PairedSideAnswersOnlyPairedManagers)
{
    group("G", {v4addr(41001)});
    for (const mgr_sockaddr &from : {v4addr(41002), v4addr(41001, 0x0A000001)}) {
        std::vector<uint8_t> d(R_QRY1_SZ);
        rcm_msghdr h{};
        h.addr = from;
        h.type = R_QRY1;
        h.len = R_QRY1_SZ - RCM_HDRSZ;
        rcm_puthdr(d.data(), &h);
        ASSERT_EQ(ymon_r_qry1(d.data(), 9, 4, 0), d.data());
        rcm_gethdr(d.data(), &h);
        EXPECT_EQ(h.result, -1);
        EXPECT_EQ(h.len, 0);
        EXPECT_EQ(text_at(d, offsetof(qrymsg, host) - QRY_SHIFT, 64), "");
    }
    EXPECT_NE(logs.text().find("ERROR: R_QRY1 from 127.0.0.1/41002 refused: not a remote QARNM of any group"),
              std::string::npos)
        << logs.text();
}

} // namespace
