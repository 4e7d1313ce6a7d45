// The manager's local message server: its receive thread on a thread of the test, the
// dispatch step on the test's thread, and raw datagrams from client sockets of the test, so
// that a request can be short, oversized, of any type or claim another sender.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "lib/qarnmdc.h"
#include "mgr/server/lcmsrv.h"
#include "osd/byteorder.h"
#include "osd/clockseam.h"
#include "osd/sqarndl.h"
#include "osd/sqarnmc.h"
#include "tests/support/mgrfix.h"

namespace {

constexpr const char *CLIENT = "\\\\.\\mailslot\\lcmcl_1_41";
constexpr const char *OTHER = "\\\\.\\mailslot\\lcmcl_1_42";

// A client's socket under the client prefix, sending and reading raw messages.
struct raw_client {
    lcm_hdl ep;
    explicit raw_client(const char *name)
    {
        scmc_hdlinit(&ep);
        ep.own = scmc_mailslot_create(name, 0600);
        ep.me.family = LCM_FAMILY;
        std::snprintf(ep.me.name, sizeof ep.me.name, "%s", name);
    }
    ~raw_client() { scmcepclose(&ep); }
    // Sends 128 + length bytes of a message of the type, the header claiming `claim`.
    void send(int32_t type, int32_t length, const char *claim = nullptr, int32_t value = 7)
    {
        uint8_t msg[LCM_MSGMAX] = {};
        lcm_msghdr h{};
        h.sender.family = LCM_FAMILY;
        std::snprintf(h.sender.name, sizeof h.sender.name, "%s", claim ? claim : ep.me.name);
        h.type = type;
        h.value = value;
        h.result = -1;
        h.length = length;
        lcm_puthdr(msg, h);
        for (int i = LCM_HDRSZ; i < LCM_MSGMAX; i++) msg[i] = uint8_t(i);
        ep.peer = lcm_mgraddr;
        int32_t tmo = 0;
        ASSERT_EQ(scmclio(LCM_SEND, &ep, msg, &tmo), 0);
    }
    // One reply (the byte count), or -1 when none comes: replies are sent by the dispatch
    // step on the test's thread, so the read's time-out passes only once none is waiting.
    int take(uint8_t *buf)
    {
        int32_t tmo = 0;
        const int r = scmcrdpipe(LCM_RCVTMO, &ep, buf, &tmo);
        return r == 0 ? ep.rcvcount : -1;
    }
};

// The handler of the tests: answers with the first payload byte as the result and the
// length it was given, after checking the length of its message.
uint8_t *echo(uint8_t *msg, int32_t value)
{
    if (!cm_lenok(msg, 200)) return msg;
    lcm_msghdr h = lcm_gethdr(msg);
    h.value = value + 1;
    h.result = msg[LCM_HDRSZ];
    h.length = 200 - LCM_HDRSZ;
    lcm_puthdr(msg, h);
    return msg;
}

uint8_t kept[LCM_MSGMAX];
uint8_t *keep(uint8_t *msg, int32_t)
{
    std::memcpy(kept, msg, LCM_MSGMAX);
    return nullptr;
}

class lcmsrv : public ::testing::Test {
  protected:
    void SetUp() override
    {
        mgrlink_reset();
        ASSERT_EQ(cm_lepcre(), 0);
        rcv = clock_serve_thread([] {
            int mode = 1;
            cm_recv(&mode);
        });
    }
    void TearDown() override
    {
        cm_lepstop();
        if (rcv.joinable()) rcv.join();
        cm_lepdel();
    }
    // Waits for the receive thread's request event and runs one dispatch step.
    bool step()
    {
        if (scmcwaitreq(200) != 1) return false;
        int mode = 0;
        cm_recv(&mode);
        return true;
    }

    temp_root root;
    fake_clock clk;
    log_capture logs;
    std::thread rcv;
};

struct type_case {
    const char *name;
    int32_t type;
    int32_t length;
    int32_t result; // of the reply; 99: no reply at all
    int32_t count;  // byte count of the reply
};

class lcmsrv_types : public lcmsrv, public ::testing::WithParamInterface<type_case> {};

TEST_P(lcmsrv_types, answer_by_type_and_length)
{
    const type_case &k = GetParam();
    ASSERT_EQ(cm_entf(5, echo), 0);
    raw_client c(CLIENT);
    c.send(k.type, k.length);
    ASSERT_TRUE(step());
    uint8_t r[LCM_MSGMAX];
    const int n = c.take(r);
    if (k.result == 99) {
        EXPECT_EQ(n, -1);
        return;
    }
    ASSERT_EQ(n, k.count) << logs.text();
    const lcm_msghdr h = lcm_gethdr(r);
    EXPECT_EQ(h.type, k.type);
    EXPECT_EQ(h.result, k.result);
    EXPECT_STREQ(h.sender.name, lcm_mgraddr.name);
}

INSTANTIATE_TEST_SUITE_P(
    cases, lcmsrv_types,
    ::testing::Values(type_case{"good", 5, 72, 128, 200},
                      // A short message is not read beyond its end: the request comes back, -1.
                      type_case{"short", 5, 40, -1, 168},
                      // An oversized one is read as far as the handler's message goes.
                      type_case{"oversized", 5, LCM_MSGMAX - LCM_HDRSZ, 128, 200},
                      // A type without a handler is answered -1, and the manager goes on.
                      type_case{"unregistered", 3, 20, -1, 148}, type_case{"type_16", 16, 20, -1, 148},
                      type_case{"type_minus_1", -1, 0, -1, 128}, type_case{"type_15", 15, 20, 99, 0}),
    [](const auto &i) { return std::string(i.param.name); });

TEST_F(lcmsrv, unregistered_type_is_reported_and_the_next_request_is_served)
{
    ASSERT_EQ(cm_entf(5, echo), 0);
    raw_client c(CLIENT);
    c.send(14, 0);
    c.send(5, 72);
    ASSERT_TRUE(step());
    ASSERT_TRUE(step());
    uint8_t r[LCM_MSGMAX];
    ASSERT_EQ(c.take(r), LCM_HDRSZ);
    EXPECT_EQ(lcm_gethdr(r).result, -1);
    ASSERT_EQ(c.take(r), 200);
    EXPECT_EQ(lcm_gethdr(r).value, 8);
    EXPECT_TRUE(log_has(logs, "Assert (condition) failed at line 774 in file qarnmdc\n"));
    EXPECT_TRUE(log_has(logs, "NO ENTRY (* cm_lrcvf[])() function\n"));
}

// The header's sender is a claim: the reply, and the sender a kept copy names, are the
// kernel's.
TEST_F(lcmsrv, reply_and_kept_copy_go_to_the_real_sender)
{
    ASSERT_EQ(cm_entf(5, echo), 0);
    ASSERT_EQ(cm_entf(6, keep), 0);
    raw_client c(CLIENT), victim(OTHER);
    c.send(5, 72, OTHER);
    ASSERT_TRUE(step());
    uint8_t r[LCM_MSGMAX];
    EXPECT_EQ(c.take(r), 200);
    EXPECT_EQ(victim.take(r), -1);

    c.send(6, 72, OTHER);
    ASSERT_TRUE(step());
    EXPECT_STREQ(lcm_gethdr(kept).sender.name, CLIENT);
    ASSERT_EQ(cm_rspsnd(kept, 3, 0, 300, kept), 0);
    ASSERT_EQ(c.take(r), 300);
    EXPECT_EQ(lcm_gethdr(r).type, 6);
    EXPECT_EQ(lcm_gethdr(r).value, 3);
    EXPECT_EQ(victim.take(r), -1);
}

TEST_F(lcmsrv, sender_outside_the_client_names_gets_nothing_and_the_next_is_served)
{
    ASSERT_EQ(cm_entf(5, echo), 0);
    raw_client stranger("\\\\.\\mailslot\\lcmep07"), c(CLIENT);
    stranger.send(5, 72, CLIENT);
    c.send(5, 72);
    ASSERT_TRUE(step());
    ASSERT_TRUE(step());
    uint8_t r[LCM_MSGMAX];
    EXPECT_EQ(stranger.take(r), -1);
    EXPECT_EQ(c.take(r), 200);
    EXPECT_TRUE(log_has(logs, "ERROR:cm_recv[Invalid_reqmsg]\n"));
}

TEST(lcmsrv_names, sender_check_takes_only_plain_client_names)
{
    lcm_cliprefix.family = LCM_FAMILY;
    std::snprintf(lcm_cliprefix.name, sizeof lcm_cliprefix.name, "\\\\.\\mailslot\\lcmcl_");
    auto ok = [](const char *name, uint16_t family = LCM_FAMILY) {
        lcm_addr a{};
        a.family = family;
        std::snprintf(a.name, sizeof a.name, "%s", name);
        return cm_senderok(a);
    };
    EXPECT_EQ(ok("\\\\.\\mailslot\\lcmcl_1_41"), 1);
    EXPECT_EQ(ok("\\\\.\\mailslot\\lcmcl_1_41", 0), 0);
    EXPECT_EQ(ok(""), 0);
    EXPECT_EQ(ok("\\\\.\\mailslot\\lcmep"), 0);
    EXPECT_EQ(ok("\\\\.\\mailslot\\lcmcl_..\\lcmep"), 0);
    EXPECT_EQ(ok("\\\\.\\mailslot\\lcmcl_1/2"), 0);
    EXPECT_EQ(ok("\\\\.\\mailslot\\lcmcl_1\n2"), 0);
    lcm_addr full{};
    full.family = LCM_FAMILY;
    std::memset(full.name, 'a', sizeof full.name);
    std::memcpy(full.name, lcm_cliprefix.name, std::strlen(lcm_cliprefix.name));
    EXPECT_EQ(cm_senderok(full), 0); // no terminator
}

TEST(lcmsrv_table, entf_takes_types_0_to_15_only)
{
    EXPECT_EQ(cm_entf(16, echo), -1);
    EXPECT_EQ(cm_entf(-1, echo), -1);
    EXPECT_EQ(cm_lrcvf_get(16), nullptr);
    EXPECT_EQ(cm_entf(0, echo), 0);
    EXPECT_EQ(cm_lrcvf_get(0), echo);
    EXPECT_EQ(cm_entf(0, nullptr), 0);
    EXPECT_EQ(cm_lrcvf_get(0), cm_lrcvf_noent);
}

// A handler's length check counts header and length word without overflow, whatever the
// word holds: a message cannot claim to hold less than nothing or more than INT32_MAX bytes.
TEST(lcmsrv_lengths, the_length_word_at_either_end_of_its_range)
{
    const struct {
        int32_t word, count;
        bool ok;
    } rows[] = {{INT32_MAX, INT32_MAX, true},        {INT32_MAX - LCM_HDRSZ, INT32_MAX, true},
                {200 - LCM_HDRSZ, 200, true},        {199 - LCM_HDRSZ, 199, false},
                {-1, LCM_HDRSZ - 1, false},          {INT32_MIN, int32_t{INT32_MIN} + LCM_HDRSZ, false}};
    for (const auto &r : rows) {
        uint8_t msg[LCM_MSGMAX] = {};
        put_host32(msg, offsetof(lcm_msghdr, length), r.word);
        EXPECT_EQ(cm_reqlen(msg), r.count) << r.word;
        EXPECT_EQ(cm_lenok(msg, 200), r.ok) << r.word;
        EXPECT_EQ(get_host32(msg, offsetof(lcm_msghdr, result)), r.ok ? 0 : -1) << r.word;
    }
}

// A stopped endpoint ends the receive loop though no message comes.
TEST_F(lcmsrv, stop_ends_the_receive_thread)
{
    cm_lepstop();
    rcv.join();
    SUCCEED();
}

} // namespace
