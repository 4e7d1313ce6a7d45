// The event wait over the simulated arrays: checks answered at once, local waits polled on
// the fake clock to their end (reached, suspended, timed out), waits forwarded to a paired
// manager (a socket of the test) with its acknowledgements, final answers and silence, and
// the paired manager's side of a wait.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "lib/exitcode.h"
#include "mgr/monitor/monsync.h"
#include "mgr/monitor/monwait.h"
#include "tests/mgr/monitor/waitworld.h"
#include "tests/support/textcat.h"

namespace {

constexpr int32_t PAIR_BIT = 1 << 2, COPY_BIT = 1 << 1;

// d1: the P-VOL on the first array, s1: its S-VOL on the second; G3 has no paired address.
const char *const DEVS = "G1 d1 CL1-A 0 1\nG2 s1 CL1-A 0 1\nG3 d3 CL1-A 0 2\n";

class monwait : public wait_world {
  protected:
    udp_peer peer, peer2;

    // The world with the pair of d1 and s1 (`pair` its further attributes) and the paired
    // addresses of G1 and G2: peer, and peer2 too when two.
    // peer2_g2: peer2 is a paired manager of G2 only.
    void start(const std::string &pair, bool two = false, bool peer2_g2 = false)
    {
        std::string inst = "QARNM_INST\n";
        for (const char *g : {"G1", "G2"}) {
            inst += std::string(g) + " 127.0.0.1 " + std::to_string(peer.port()) + "\n";
            if (two || (peer2_g2 && std::string(g) == "G2"))
                inst += std::string(g) + " 127.0.0.1 " + std::to_string(peer2.port()) + "\n";
        }
        setup(std::string(DEVS) + inst,
              "pair pserial=64015 pldev=0x10 sserial=64016 sldev=0x10 mu=h0 " + pair + "\n");
        ldev("d1", 0x10, 0);
        ldev("s1", 0x10, 1);
        ldev("d3", 0x11, 0);
        mon_wait_start();
    }
    void mon_wait_start() { ASSERT_GE(mon_init(), 0) << sqw_log(); }

    wtevt_msg check(const char *group, int mode, int32_t timeout = -1, int32_t interval = 300)
    {
        wtevt_msg m = request<wtevt_msg>(L_WTEVT, L_WTEVT_SZ);
        m.body.subfn = mode;
        std::snprintf(m.body.group, sizeof m.body.group, "%s", group);
        m.body.wanted = PAIR_BIT;
        m.body.timeout = timeout;
        m.body.interval = interval;
        m.body.mun = -1;
        return m;
    }
    bool now(wtevt_msg &m) { return handle(m, ymon_l_wtevt); }
    // A datagram as the paired manager sends it: its header names no sender.
    static std::vector<uint8_t> from_peer(std::vector<uint8_t> d)
    {
        std::memset(d.data(), 0, 32);
        mgraddr_setfamily(reinterpret_cast<mgr_sockaddr *>(d.data()), RCM_TAG_INET);
        return d;
    }
    // The acknowledgement or final answer of a forwarded wait as the paired manager sends it.
    static std::vector<uint8_t> ack_of(std::vector<uint8_t> d, int32_t result)
    {
        d = from_peer(std::move(d));
        msg_setword(d.data(), offsetof(rcm_msghdr, type), R_WTEVT_ACK);
        msg_setword(d.data(), offsetof(rcm_msghdr, result), result);
        return d;
    }
    // A paired manager's wait on G1 for PAIR, expecting that attribute here.
    static wtevt_body wait_body(uint8_t expected)
    {
        wtevt_body b{};
        b.subfn = WTEVT_WAIT;
        std::snprintf(b.group, sizeof b.group, "G1");
        b.wanted = PAIR_BIT;
        b.timeout = 3000;
        b.interval = 300;
        b.attr = expected;
        b.mun = -1;
        return b;
    }
    // Its R_WTEVT datagram; the header names no sender.
    static std::vector<uint8_t> rwtevt(const wtevt_body &b, int32_t handle, int32_t value, int32_t hdlno)
    {
        std::vector<uint8_t> d(R_WTEVT_SZ);
        rcm_msghdr h{};
        mgraddr_setfamily(&h.addr, RCM_TAG_INET);
        h.type = R_WTEVT;
        h.value = value;
        h.handle = handle;
        h.len = R_WTEVT_SZ - RCM_HDRSZ;
        rcm_puthdr(d.data(), &h);
        std::memcpy(d.data() + RW_BODY, &b, sizeof b);
        msg_setword(d.data(), RW_HDLNO, hdlno);
        return d;
    }
    static wtevt_body body_of(const std::vector<uint8_t> &d)
    {
        wtevt_body b{};
        std::memcpy(&b, d.data() + RW_BODY, sizeof b);
        return b;
    }
    static int log_times(const std::string &text) { return text_count(sqw_log(), text); }
    void registered() { ASSERT_EQ(cmr_entf(R_WTEVT, ymon_r_wtevt, ymon_r_wtevt_ack), 0); }
};

// ---------------------------------------------------------------------------------------
// Answered at once

TEST_F(monwait, checks_and_waits_without_time_out_answer_at_once)
{
    start("status=copy copyreads=50");
    struct row {
        const char *what, *group;
        int mode;
        int32_t rc;
        uint8_t attr;
        int32_t status;
    };
    const row rows[] = {
        {"a check", "G1", WTEVT_CHECK, 0, VATTR_PVOL, COPY_BIT},
        {"a local wait of time-out -1", "G1", WTEVT_LWAIT, 0, VATTR_PVOL, COPY_BIT},
        {"a local wait on an S-VOL", "G2", WTEVT_LWAIT, EX_INVVOL, VATTR_SVOL, COPY_BIT},
        {"a local S-VOL-side wait on a P-VOL", "G1", WTEVT_LWAIT_S, EX_INVVOL, VATTR_PVOL, COPY_BIT},
        {"a group that does not exist", "G9", WTEVT_CHECK, EX_ENOENT, MON_AE_NODEV, 0},
        {"a wait through a group without paired address", "G3", WTEVT_WAIT, EX_ENOGRP, WE_NOADDR, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        wtevt_msg m = check(r.group, r.mode, r.mode == WTEVT_LWAIT && r.rc == 0 ? -1 : 600);
        ASSERT_TRUE(now(m));
        EXPECT_EQ(m.hdr.result, r.rc) << sqw_log();
        EXPECT_EQ(m.hdr.value, 7);
        EXPECT_EQ(m.body.attr, r.attr);
        if (r.status) {
            EXPECT_EQ(m.body.status, r.status);
        }
    }
    EXPECT_EQ(mon_waitcount(), 0);
    EXPECT_TRUE(logged("L_WTEVT_FAIL:qarnnxhst() failed\n"));
}

// A manager whose monitor has not started refuses the waits and keeps nothing.
TEST_F(monwait, nothing_is_served_before_the_monitor_starts)
{
    mon_reset();
    wtevt_msg m = check("G1", WTEVT_LWAIT, 600);
    ASSERT_TRUE(now(m));
    EXPECT_EQ(m.hdr.result, -1);
    wtsyn_msg s = request<wtsyn_msg>(L_WTSYN, L_WTSYN_SZ);
    s.timeout = 600;
    ASSERT_TRUE(handle(s, ymon_l_wtsyn));
    EXPECT_EQ(s.hdr.result, -1);
    alignas(16) uint8_t d[RCM_MSGMAX] = {};
    std::vector<uint8_t> r = rwtevt(wait_body(VATTR_SVOL), 1, 0, 1);
    std::memcpy(d, r.data(), r.size());
    EXPECT_EQ(ymon_r_wtevt(d, 1, 0, 0), nullptr);
}

// ---------------------------------------------------------------------------------------
// Local waits, polled here

// An interval of 0 polls every 300 ticks: the pair reads COPY three times (the check and two
// polls) and PAIR at the third poll.
TEST_F(monwait, local_wait_polls_until_the_wanted_status)
{
    start("status=copy copyreads=3");
    wtevt_msg m = check("G1", WTEVT_LWAIT, 3000, 0);
    EXPECT_FALSE(now(m));
    EXPECT_EQ(mon_waitcount(), 1);
    run(899);
    EXPECT_FALSE(late(m));
    run(1);
    ASSERT_TRUE(late(m)) << sqw_log();
    EXPECT_EQ(m.hdr.result, 0);
    EXPECT_EQ(m.hdr.value, 7);
    EXPECT_EQ(m.hdr.type, L_WTEVT);
    EXPECT_EQ(m.body.attr, VATTR_PVOL);
    EXPECT_EQ(mon_waitcount(), 0);
    run(1000);
    EXPECT_FALSE(late(m)) << "one answer only";
}

struct end_case {
    const char *what, *pair;
    int32_t rc;
    uint8_t attr;
    const char *log;
};

class monwait_end : public monwait, public ::testing::WithParamInterface<end_case> {};

TEST_P(monwait_end, local_wait_ends_at_the_second_poll)
{
    const end_case &r = GetParam();
    start(r.pair);
    wtevt_msg m = check("G1", WTEVT_LWAIT, 600, 300);
    EXPECT_FALSE(now(m));
    run(599);
    EXPECT_FALSE(late(m));
    run(1);
    ASSERT_TRUE(late(m)) << sqw_log();
    EXPECT_EQ(m.hdr.result, r.rc);
    EXPECT_EQ(m.body.attr, r.attr);
    EXPECT_TRUE(logged(r.log)) << sqw_log();
    EXPECT_EQ(mon_waitcount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    ends, monwait_end,
    ::testing::Values(end_case{"suspended", "status=copy copyreads=50 suspend=2", EX_EWSUSE, WE_SUSPEND,
                               "EMON [mon_lwaitsnd] : Pair Suspend(Bitmap status = 0x00000040)\n"},
                      end_case{"timed_out", "status=copy copyreads=100", EX_EWSTOT, WE_TIMEOUT,
                               "EMON [mon_lwaitsnd] : Timeout of status changed\n"}),
    [](const ::testing::TestParamInfo<end_case> &i) { return std::string(i.param.what); });

// ---------------------------------------------------------------------------------------
// Forwarded to the paired manager

// The local side is the P-VOL, the side the wait wants: after the paired manager's
// acknowledgement the wait goes on here. An acknowledgement from another sender, or one with
// an older handle number, is not taken.
TEST_F(monwait, forwarded_wait_goes_on_here_after_the_acknowledgement)
{
    start("status=copy copyreads=2");
    registered();
    wtevt_msg m = check("G1", WTEVT_WAIT, 3000, 300);
    EXPECT_FALSE(now(m));
    const std::vector<uint8_t> d = peer.take();
    ASSERT_EQ(d.size(), size_t(R_WTEVT_SZ)) << sqw_log();
    rcm_msghdr hdr{};
    rcm_gethdr(d.data(), &hdr);
    EXPECT_EQ(hdr.type, R_WTEVT);
    EXPECT_EQ(hdr.len, R_WTEVT_SZ - RCM_HDRSZ);
    EXPECT_EQ(hdr.value, 0);
    EXPECT_NE(hdr.handle, 0);
    EXPECT_EQ(msg_word(d.data(), RW_HDLNO), 1);
    const wtevt_body b = body_of(d);
    EXPECT_STREQ(b.group, "G1");
    EXPECT_EQ(b.attr, VATTR_PVOL) << "the local attribute travels as the expected one";
    EXPECT_EQ(b.timeout, 3000);

    peer2.send_to(own, ack_of(d, 0));
    ASSERT_TRUE(rstep());
    std::vector<uint8_t> old = ack_of(d, 0);
    msg_setword(old.data(), RW_HDLNO, 0);
    peer.send_to(own, old);
    ASSERT_TRUE(rstep());
    EXPECT_EQ(mon_waitfirst()->state, W_LRESPW);
    EXPECT_EQ(log_times("R_WTEVTA_FAIL : Invalid Handle-Ver (Can't find waitmsg_queue_hdlver)\n"), 2);

    peer.send_to(own, ack_of(d, 0));
    ASSERT_TRUE(rstep());
    ASSERT_EQ(mon_waitcount(), 1);
    EXPECT_EQ(mon_waitfirst()->state, W_LWAITSND);
    run(299);
    EXPECT_FALSE(late(m));
    run(1); // the second read of the pair: still COPY
    EXPECT_FALSE(late(m));
    run(300);
    ASSERT_TRUE(late(m)) << sqw_log();
    EXPECT_EQ(m.hdr.result, 0);
    EXPECT_EQ(mon_waitcount(), 0);
    EXPECT_TRUE(peer.take().empty()) << "the paired manager is not told again";
}

// The local side is the S-VOL: the paired manager polls, and its final answer (or the lack
// of it) ends the wait.
class monwait_far : public monwait, public ::testing::WithParamInterface<bool> {};

TEST_P(monwait_far, forwarded_wait_ends_with_the_paired_managers_answer_or_its_silence)
{
    const bool answered = GetParam();
    start("status=copy copyreads=50");
    registered();
    wtevt_msg m = check("G2", WTEVT_WAIT, 600, 300);
    EXPECT_FALSE(now(m));
    const std::vector<uint8_t> d = peer.take();
    ASSERT_EQ(d.size(), size_t(R_WTEVT_SZ));
    EXPECT_EQ(body_of(d).attr, VATTR_SVOL);
    peer.send_to(own, ack_of(d, 0));
    ASSERT_TRUE(rstep());
    ASSERT_EQ(mon_waitcount(), 1);
    EXPECT_EQ(mon_waitfirst()->state, W_LRWAIT);
    if (answered) {
        run(600);
        std::vector<uint8_t> fin = ack_of(d, EX_EWSTOT);
        fin[RW_BODY + offsetof(wtevt_body, attr)] = WE_TIMEOUT;
        peer.send_to(own, fin);
        ASSERT_TRUE(rstep());
        ASSERT_TRUE(late(m));
        EXPECT_EQ(m.hdr.result, EX_EWSTOT);
        EXPECT_EQ(m.body.attr, WE_TIMEOUT) << "the paired manager's body is answered";
    } else {
        // Its last answer could come an interval after the time-out and the rounding.
        run(300 + 600 + 2 - 1);
        EXPECT_FALSE(late(m));
        run(1);
        ASSERT_TRUE(late(m));
        EXPECT_EQ(m.hdr.result, EX_EWSLTO);
        EXPECT_EQ(m.body.attr, WE_NOANSWER);
        EXPECT_TRUE(logged("EMON [mon_lwaittmo] : Timeout on W_LRWAIT state \n"));
    }
    EXPECT_EQ(mon_waitcount(), 0);
}

INSTANTIATE_TEST_SUITE_P(ends, monwait_far, ::testing::Bool(), [](const ::testing::TestParamInfo<bool> &i) {
    return std::string(i.param ? "answered" : "silent");
});

// The network copies the paired manager's first answer (result 0, a device not yet in a
// wanted status): in the wait for its final answer the copy ends nothing, however often it
// comes; an answer of the wanted status ends the wait, whichever copy it is, and so does an
// error. A wait for a status that never comes ends by its time-out.
TEST_F(monwait, a_copy_of_the_first_answer_does_not_end_a_forwarded_wait)
{
    start("status=copy copyreads=50");
    registered();
    struct step {
        const char *what;
        int32_t rc;
        int32_t notwanted;
        bool ends;
    };
    const struct {
        const char *what;
        std::vector<step> steps;
        int32_t rc; // the wait's answer
    } cases[] = {
        {"the wanted status after copies",
         {{"a copy", 0, 1, false}, {"another", 0, 1, false}, {"the wanted status", 0, 0, true}},
         0},
        {"the wanted status told twice", {{"the wanted status", 0, 0, true}, {"its copy", 0, 0, false}}, 0},
        {"an error after a copy", {{"a copy", 0, 1, false}, {"a suspend", EX_EWSUSE, 1, true}}, EX_EWSUSE},
        {"copies only: the time-out", {{"a copy", 0, 1, false}, {"a copy", 0, 1, false}}, EX_EWSLTO},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        wtevt_msg m = check("G2", WTEVT_WAIT, 600, 300);
        EXPECT_FALSE(now(m));
        std::vector<uint8_t> d = peer.take();
        ASSERT_EQ(d.size(), size_t(R_WTEVT_SZ));
        std::vector<uint8_t> first = ack_of(d, 0);
        msg_setword(first.data(), RW_BODY + offsetof(wtevt_body, notwanted), 1);
        peer.send_to(own, first);
        ASSERT_TRUE(rstep());
        ASSERT_EQ(mon_waitcount(), 1);
        ASSERT_EQ(mon_waitfirst()->state, W_LRWAIT);
        bool ended = false;
        for (const step &s : c.steps) {
            SCOPED_TRACE(s.what);
            std::vector<uint8_t> a = ack_of(d, s.rc);
            msg_setword(a.data(), RW_BODY + offsetof(wtevt_body, notwanted), s.notwanted);
            peer.send_to(own, a);
            ASSERT_TRUE(rstep());
            EXPECT_EQ(late(m), s.ends) << sqw_log();
            ended = ended || s.ends;
        }
        if (!ended) {
            EXPECT_EQ(mon_waitcount(), 1) << "the wait goes on";
            run(300 + 600 + 2);
            ASSERT_TRUE(late(m));
        }
        EXPECT_EQ(m.hdr.result, c.rc);
        EXPECT_EQ(mon_waitcount(), 0);
    }
    EXPECT_TRUE(logged("R_WTEVTA_FAIL : an answer before the wanted status while waiting for it: dropped\n"))
        << sqw_log();
}

// On the host clock a paired manager has at least the floor of host time to acknowledge, and
// its final answer that much of host time past the wait's own end, however short the
// configured time-out: under a fast clock those are a few host milliseconds, which a loaded
// machine may not give the paired manager.
TEST_F(monwait, on_the_host_clock_a_paired_manager_has_a_floor_of_host_time_to_answer)
{
    start("status=copy copyreads=50");
    registered();
    qarnm_conf.timeout = 1;
    clock_install(nullptr);
    tm_init();
    constexpr int32_t FLOOR = int32_t(CMR_ANSWER_FLOOR_US / 10000);
    wtevt_msg m = check("G2", WTEVT_WAIT, 100, 10);
    EXPECT_FALSE(now(m));
    int32_t rest = tm_dispatch();
    EXPECT_GE(rest, FLOOR - 2) << "the acknowledgement's wait";
    EXPECT_LE(rest, FLOOR);
    const std::vector<uint8_t> d = peer.take();
    ASSERT_EQ(d.size(), size_t(R_WTEVT_SZ));
    peer.send_to(own, ack_of(d, 0));
    ASSERT_TRUE(rstep());
    ASSERT_EQ(mon_waitcount(), 1);
    EXPECT_EQ(mon_waitfirst()->state, W_LRWAIT);
    // The time-out and a margin of an interval and the rounding (20 ticks), floored.
    rest = tm_dispatch();
    EXPECT_GE(rest, 100 + FLOOR - 2) << "the final answer's wait";
    EXPECT_LE(rest, 100 + FLOOR);
    mon_waitdrop();
}

// Two addresses that never answer: each is tried, the first again, and the wait fails at
// the time-out after that. Every resend takes a new handle number.
TEST_F(monwait, silent_paired_managers_are_tried_in_turn_then_the_wait_fails)
{
    start("status=copy", true);
    registered();
    wtevt_msg m = check("G1", WTEVT_WAIT, 60000, 300);
    EXPECT_FALSE(now(m));
    struct sent {
        udp_peer *to;
        int32_t hdlno;
    };
    const sent order[] = {{&peer, 1}, {&peer2, 2}, {&peer, 3}};
    for (const sent &s : order) {
        const std::vector<uint8_t> d = s.to->take();
        ASSERT_EQ(d.size(), size_t(R_WTEVT_SZ)) << s.hdlno;
        EXPECT_EQ(msg_word(d.data(), RW_HDLNO), s.hdlno);
        EXPECT_FALSE(late(m));
        run(3000);
    }
    ASSERT_TRUE(late(m)) << sqw_log();
    EXPECT_EQ(m.hdr.result, EX_ENORMT);
    EXPECT_EQ(m.body.attr, WE_NOANSWER);
    EXPECT_TRUE(logged("EMON [mon_lresptmo] : Timeout on W_LRESPW state \n"));
    EXPECT_TRUE(peer.take().empty());
    EXPECT_TRUE(peer2.take().empty());
    EXPECT_EQ(mon_waitcount(), 0);
}

// A paired manager that cannot reach its array: the next address is tried 20 ticks later,
// and the wait fails with that error once the addresses are spent.
TEST_F(monwait, an_acknowledgement_with_cmdioe_moves_to_the_next_address)
{
    start("status=copy", true);
    registered();
    wtevt_msg m = check("G1", WTEVT_WAIT, 60000, 300);
    EXPECT_FALSE(now(m));
    const std::vector<uint8_t> d = peer.take();
    ASSERT_EQ(d.size(), size_t(R_WTEVT_SZ));
    peer.send_to(own, ack_of(d, EX_CMDIOE));
    ASSERT_TRUE(rstep());
    EXPECT_TRUE(logged("R_WTEVTA_FAIL : Go to retry with next Host due to receieved EX_CMDIOE.\n"));
    run(19);
    EXPECT_TRUE(peer2.take().empty());
    run(1);
    const std::vector<uint8_t> d2 = peer2.take();
    ASSERT_EQ(d2.size(), size_t(R_WTEVT_SZ));
    EXPECT_EQ(msg_word(d2.data(), RW_HDLNO), 2);
    peer.send_to(own, ack_of(d, 0));
    ASSERT_TRUE(rstep());
    EXPECT_EQ(mon_waitfirst()->state, W_LRESPW) << "an answer to the old handle number is dropped";
    run(3000 * 2);
    ASSERT_TRUE(late(m));
    EXPECT_EQ(m.hdr.result, EX_CMDIOE);
}

// Polls that take time, on slow arrays (each status read costs 20 ticks of the clock), do
// not make a wait late: a local wait and a forwarded one, whose paired manager (this same
// manager, reached through a relay of the test) polls, both end -23 once the time-out has
// passed, at their first poll after it. The forwarded wait's answer comes before the
// requester's own time-out for it (time-out + interval + a tick per interval), which a
// count of intervals, late by every poll's reads, would miss.
TEST_F(monwait, waits_end_by_the_clock_however_long_their_polls_take)
{
    constexpr int32_t T = 30000, IV = 300, LATENCY = 20;
    start("status=copy copyreads=100000");
    registered();
    {
        std::lock_guard<std::mutex> g(model.mu);
        for (auto &a : model.arrays) a.second.latency = LATENCY;
    }
    struct waitcase {
        const char *what, *group;
        int mode;
        int32_t value;
        int64_t ended_us = -1;
    };
    waitcase cases[] = {{"local", "G1", WTEVT_LWAIT, 1}, {"forwarded", "G2", WTEVT_WAIT, 2}};
    const int64_t t0 = clk.mono_us();
    for (waitcase &c : cases) {
        wtevt_msg m = check(c.group, c.mode, T, IV);
        m.hdr.value = c.value;
        EXPECT_FALSE(now(m)) << c.what;
    }
    // The relay: what this manager sends to its paired manager comes back to it from there.
    // This manager's G1 stands for the paired site's G2: there the group is the P-VOL.
    const auto relay = [&] {
        for (std::vector<uint8_t> d = peer.take(); !d.empty(); d = peer.take()) {
            if (msg_word(d.data(), offsetof(rcm_msghdr, type)) == R_WTEVT)
                std::memcpy(d.data() + RW_BODY + offsetof(wtevt_body, group), "G1", 3);
            peer.send_to(own, from_peer(d));
            ASSERT_TRUE(rstep());
        }
    };
    relay();
    ASSERT_EQ(mon_waitcount(), 3) << sqw_log();
    int answered = 0;
    while (answered < 2 && clk.mono_us() - t0 < int64_t{2 * T} * 10000) {
        run(1);
        relay();
        for (wtevt_msg m{}; late(m);) {
            for (waitcase &c : cases) {
                if (m.hdr.value != c.value) continue;
                SCOPED_TRACE(c.what);
                EXPECT_EQ(c.ended_us, -1) << "one answer only";
                c.ended_us = clk.mono_us() - t0;
                EXPECT_EQ(m.hdr.result, EX_EWSTOT) << sqw_log();
                EXPECT_EQ(m.body.attr, WE_TIMEOUT);
                answered++;
            }
        }
    }
    for (const waitcase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_GE(c.ended_us, int64_t{T} * 10000);
        // Its last poll's interval and the reads of the polls within it.
        EXPECT_LE(c.ended_us, int64_t{T + IV + 4 * LATENCY} * 10000);
    }
    EXPECT_FALSE(logged("EMON [mon_lwaittmo] : Timeout on W_LRWAIT state \n"));
    EXPECT_FALSE(logged("R_WTEVTA_FAIL"));
    EXPECT_EQ(log_times("EMON [mon_rwaitsnd] : Timeout of status changed\n"), 1);
    EXPECT_EQ(mon_waitcount(), 0);
}

// ---------------------------------------------------------------------------------------
// The paired manager's side

TEST_F(monwait, paired_side_acknowledges_polls_and_answers_once)
{
    start("status=copy copyreads=1");
    registered();
    wtevt_body b = wait_body(VATTR_SVOL);
    b.interval = 0;        // taken as 300
    b.devcur = 0xDEADBEEF; // a peer's cursor is never followed
    const std::vector<uint8_t> d = rwtevt(b, 0x55, 0x1234, 9);

    peer.send_to(own, d);
    ASSERT_TRUE(rstep());
    // Each answer is the requester's datagram back: its handle, value and handle number.
    const auto answered = [&] {
        std::vector<uint8_t> a = peer.take();
        EXPECT_EQ(a.size(), size_t(R_WTEVT_SZ)) << sqw_log();
        a.resize(R_WTEVT_SZ);
        rcm_msghdr ah{};
        rcm_gethdr(a.data(), &ah);
        EXPECT_EQ(ah.type, R_WTEVT_ACK);
        EXPECT_EQ(ah.result, 0);
        EXPECT_EQ(ah.handle, 0x55);
        EXPECT_EQ(ah.value, 0x1234);
        EXPECT_EQ(msg_word(a.data(), RW_HDLNO), 9);
        return a;
    };
    const std::vector<uint8_t> a = answered();
    EXPECT_EQ(body_of(a).attr, VATTR_PVOL);
    EXPECT_EQ(body_of(a).status, COPY_BIT);
    ASSERT_EQ(mon_waitcount(), 1);
    EXPECT_EQ(mon_waitfirst()->state, W_RWAITSND);

    peer.send_to(own, d);
    ASSERT_TRUE(rstep());
    EXPECT_TRUE(peer.take().empty());
    EXPECT_TRUE(logged("R_WTEVTF_FAIL : Queued Handle (already queued on the waitmsg_queue)\n"));
    EXPECT_EQ(mon_waitcount(), 1);

    run(299);
    EXPECT_TRUE(peer.take().empty());
    run(1);
    answered();
    EXPECT_EQ(mon_waitcount(), 0);
}

// The answer of a wait whose requester expects the wanted side itself is the check alone;
// a short datagram is dropped.
TEST_F(monwait, paired_side_answers_a_check_at_once_and_drops_short_datagrams)
{
    start("status=pair");
    registered();
    const std::vector<uint8_t> d = rwtevt(wait_body(VATTR_PVOL), 1, 0, 1);
    peer.send_to(own, d);
    ASSERT_TRUE(rstep());
    EXPECT_EQ(peer.take().size(), size_t(R_WTEVT_SZ));
    EXPECT_EQ(mon_waitcount(), 0);

    std::vector<uint8_t> s(d.begin(), d.begin() + 100);
    msg_setword(s.data(), offsetof(rcm_msghdr, len), 100 - RCM_HDRSZ);
    peer.send_to(own, s);
    ASSERT_TRUE(rstep());
    EXPECT_TRUE(peer.take().empty());
    EXPECT_EQ(mon_waitcount(), 0);
}

// Only a manager that the configuration names as a paired instance has its waits kept here:
// a stranger's wait, which would be polled without end, is refused and nothing is kept.
// Neither a stranger nor the paired manager of another group gets a wait kept on G1.
TEST_F(monwait, paired_side_keeps_no_wait_of_a_stranger)
{
    start("status=copy copyreads=50", false, true);
    registered();
    udp_peer stranger;
    const std::vector<uint8_t> d = rwtevt(wait_body(VATTR_SVOL), 0x55, 0x1234, 9);
    for (udp_peer *from : {&stranger, &peer2}) {
        for (int i = 0; i < 3; i++) {
            from->send_to(own, d);
            ASSERT_TRUE(rstep());
            const std::vector<uint8_t> a = from->take();
            ASSERT_EQ(a.size(), size_t(RCM_HDRSZ)) << sqw_log();
            rcm_msghdr ah{};
            rcm_gethdr(a.data(), &ah);
            EXPECT_EQ(ah.result, -1);
            EXPECT_EQ(ah.handle, 0x55);
        }
        EXPECT_EQ(mon_waitcount(), 0);
        EXPECT_EQ(log_times("ERROR: R_WTEVT from 127.0.0.1/" + std::to_string(from->port()) +
                            " refused: not a remote QARNM of group G1\n"),
                  from == &stranger ? 1 : 3)
            << "one line for a stranger's datagrams in a row, each of a configured peer";
    }
    peer.send_to(own, d);
    ASSERT_TRUE(rstep());
    EXPECT_EQ(peer.take().size(), size_t(R_WTEVT_SZ));
    EXPECT_EQ(mon_waitcount(), 1) << "the paired manager's wait is kept";
    mon_waitdrop();
}

} // namespace
