// Resource-group locks and the last error of a login: the action and group each request
// sends, the login pair, build-only, and what comes back.
#include "tests/arraycfg/capture.h"

namespace {

using rsglock_test = areq_test;

// Checks the lock, unlock, lock state, lock list and last-error requests of a login against the
// messages captured or, when only building, against r.reply. The action sent depends on both the
// call and c.op_code, and the sequence and handle come from the entry in c.auth_tbl. The last test
// scripts failures to see that the result reaches the caller and the log.
TEST_F(rsglock_test, lock_and_unlock_actions)
{
    auth_unit u[1] = {};
    u[0].serial = 64015;
    u[0].seqno = 0x7003;
    u[0].handle = 0x101;
    c.auth_tbl = u;
    r.ldev_rsg = 5;
    // Each special op code works in one direction only: 0x80C1 turns a lock into action 4 with
    // group 0, but an unlock with the same code stays the plain action 3 for group 5.
    struct {
        int op;
        bool lock;
        uint8_t action;
        uint16_t group;
    } rows[] = {{0, true, 2, 5},
                {0, false, 3, 5},
                {0x80C1, true, 4, 0},
                {0x90C1, false, 5, 0},
                {0x80C1, false, 3, 5}};
    for (auto &w : rows) {
        c.op_code = w.op;
        ASSERT_EQ(w.lock ? lcmd_rsrcgrp_lock(&r, "t") : lcmd_rsrcgrp_unlock(&r, "t"), 0);
        lcmd_msg m = cap.at(cap.count() - 1);
        expect_frame(m, 0xF4, 0x20, -1, -1, 0);
        expect_fields(m,
                      {{"ext. code", 204, 4, 2},
                       {"sequence", 212, 4, 0x7003},
                       {"handle", 220, 2, 0x101},
                       {"action", B(2), 1, w.action},
                       {"group", B(16), 2, w.group}});
    }
}

TEST_F(rsglock_test, build_only_lock_keeps_the_request_in_reply)
{
    c.flags = AREQ_BUILDONLY;
    r.ldev_rsg = 9;
    EXPECT_EQ(lcmd_rsrcgrp_lock(&r, "t"), 0);
    EXPECT_EQ(cap.count(), 0u);
    // With nothing sent, r.reply holds the request itself: action 2 in byte 2 and group 9 in bytes
    // 16-17.
    EXPECT_EQ(r.reply[2], 2);
    EXPECT_EQ(get_be16(r.reply + 16), 9);
    EXPECT_EQ(r.exec_serial, -1);
    EXPECT_EQ(lcmd_usr_clrlasterr(&r, "t"), 0);
    EXPECT_EQ(cap.count(), 0u);
    // The lock state and the last error are sent all the same.
    EXPECT_EQ(lcmd_rsrcgrp_lockstat(&r, "t"), 0);
    EXPECT_EQ(lcmd_usr_getlasterr(&r, "t"), 0);
    EXPECT_EQ(cap.count(), 2u);
    // This is the second message sent, after the lock state. No login table is set, so the
    // sequence is 0.
    expect_fields(cap.at(1), {{"ext. code", 204, 4, 3}, {"action", B(2), 1, 0}, {"sequence", 212, 4, 0}});
}

TEST_F(rsglock_test, lock_list_is_one_288_byte_entry_and_failures_log_their_line)
{
    c.host_grp = 0x0203;
    r.port_word = 4;
    // The fill also covers the places where other lists carry page and entry counts. The result is
    // still one entry of 288 bytes, so the size does not come from the reply.
    pages([](int, uint8_t *p) { std::memset(p, 0x5A, 512); });
    ASSERT_EQ(lcmd_rsrcgrp_locklist(&r, "t"), 0);
    expect_fields(cap.at(0), {{"partition", 227, 1, 4}, {"group", B(16), 2, 0x0203}});
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.list_bytes, 288u);
    EXPECT_EQ(r.list[287], 0x5A);
    // Replaces the page replies, so the two calls below get -35 and must pass it on unchanged.
    cap.answer = [](int, const lcmd_msg &, cmd_script &s) { s.result = -35; };
    EXPECT_EQ(lcmd_rsrcgrp_lock(&r, "t"), -35);
    EXPECT_NE(logs.lines().find("[t] L_CMD(GET_USR_AUTH/RSRCGRPLOCK/LOCK) ERROR :rc = -35"),
              std::string::npos);
    EXPECT_EQ(lcmd_usr_clrlasterr(&r, "t"), -35);
    EXPECT_NE(logs.lines().find("[t] L_CMD(SET_USR_AUTH/CLRLASTERR) ERROR :rc = -35"), std::string::npos);
}

} // namespace
