// LDEV provisioning requests: the placement forms of a creation with their look-ups and
// permission test, the deletion's two forms and the attribute forms of a change.
#include "lib/qarndg_dbg.h"
#include "tests/arraycfg/capture.h"

namespace {

// Fixture for tests that depend on dbg_mgrinfo, a global that outlives a single test. Its value is
// saved when the fixture is built and put back by the destructor, so a test may set or clear the
// resource group check without affecting the tests after it. The login record is a member because
// c.auth_tbl only points to it, and it must last as long as the test.
class ldevprov_test : public areq_test {
  protected:
    ~ldevprov_test() override { dbg_mgrinfo = saved; }
    // A login on unit 0 whose map holds resource groups 0 and 5, with the test in force.
    void login()
    {
        unit.serial = 64015;
        unit.seqno = 3;
        unit.handle = 0x44;
        // Only groups 0 and 5 are permitted; the refusals below use 6 and 7, which are missing
        // from this map.
        auth_setbit(unit.rsgmap, 0);
        auth_setbit(unit.rsgmap, 5);
        c.auth_tbl = &unit;
        // Or-ing keeps the other bits of the global as they were.
        dbg_mgrinfo = int32_t(uint32_t(dbg_mgrinfo) | MGRINFO_RSGCHK);
    }
    auth_unit unit{};
    int32_t saved = dbg_mgrinfo;
};

TEST_F(ldevprov_test, creation_in_a_group_with_its_presets_and_values)
{
    c.ldev = 0x0123;
    c.pg_num1 = 1;
    c.pg_num2 = 2;
    c.opt1 = 0x8000 | 0x40;
    c.lp_val1 = 0x0000FFFFFFFFFFFFull;
    c.lp_val1_kind = 7;
    // Longer than the field on purpose. The name fills bytes 34 to 51 with "eighteen-character",
    // so the last two characters are 'e' and 'r' and byte 52 must remain zero.
    std::strcpy(c.obj_name, "eighteen-characters-long");
    ASSERT_EQ(lcmd_ldevprov_reg(&r, "t"), 0);
    expect_frame(cap.at(0), 0xF5, 0x20, -1, -1, 0);
    // Frame 0 is the creation itself: without a login no look-up comes before it.
    expect_fields(cap.at(0),
                  {{"extended code", 204, 4, 6},
                   {"action", B(2), 1, 1},
                   {"ldev", B(16), 2, 0x0123},
                   {"name end", B(50), 3, 0x657200}, // 18 characters, no terminator
                   {"kind", B(54), 1, 7},
                   {"value", B(56), 8, 0x0000FFFFFFFFFFFF},
                   {"flags", B(64), 2, 0x0004},
                   {"group", B(70), 5, 0x0001000201}});
    expect_fields(cap.at(0),
                  {{"presets 110-117", B(110), 8, 0xFFFFFFFFFFFFFFFF}, {"preset 118", B(118), 1, 0xFF}});
    // All ones goes out in full, whereas the second value below is cut to its low 48 bits:
    // 0x1122334455667788 becomes 0x0000334455667788.
    c.lp_val1 = ~uint64_t(0);
    // These options replace what the first frame left at its defaults: byte 74 changes from 1 to
    // 2, and the presets in bytes 110 to 118 give way to the second value and opt_byte.
    c.opt2 = 0x2 | 0x8 | 0x10;
    c.lp_val2 = 0x1122334455667788ull;
    c.opt_byte = 0x5A;
    ASSERT_EQ(lcmd_ldevprov_reg(&r, "t"), 0);
    expect_fields(cap.at(1),
                  {{"value", B(56), 8, 0xFFFFFFFFFFFFFFFF},
                   {"external group", B(74), 1, 2},
                   {"second value", B(110), 8, 0x0000334455667788},
                   {"byte 118", B(118), 1, 0x5A}});
}

TEST_F(ldevprov_test, creation_in_a_pool_and_the_capacity_byte)
{
    dbg_mgrinfo = int32_t(uint32_t(dbg_mgrinfo) & ~uint32_t(MGRINFO_RSGCHK)); // no look-ups
    c.opt1 = 0x40000;
    // Bit 0x8000 asks for the capacity byte, which is accepted only when the login record says the
    // array supports it. Without a login table the answer is AREQ_NOSUP, and nothing is sent.
    c.opt3 = 0x4 | 0x8000;
    c.pool_id = 9;
    c.pair_b1 = 1;
    c.pair_b2 = 2;
    c.cap_byte = 3;
    EXPECT_EQ(lcmd_ldevprov_reg(&r, "t"), AREQ_NOSUP); // no login table
    EXPECT_EQ(cap.count(), 0u);
    unit.serial = 64015;
    // Bit 0x02 of this byte makes the difference: with it the creation is sent, and once it is
    // cleared below the same request is refused.
    unit.arrinfo[0] = 0x02;
    c.auth_tbl = &unit;
    ASSERT_EQ(lcmd_ldevprov_reg(&r, "t"), 0);
    expect_fields(cap.at(0),
                  {{"kind", B(64), 1, 0x40}, {"pool", B(176), 2, 9}, {"bytes", B(212), 3, 0x010203}});
    unit.arrinfo[0] = 0;
    EXPECT_EQ(lcmd_ldevprov_reg(&r, "t"), AREQ_NOSUP);
    EXPECT_EQ(cap.count(), 1u);
}

TEST_F(ldevprov_test, look_ups_and_the_permission_test)
{
    login();
    c.flags = AREQ_BUILDONLY;
    // The parity group's list names group 7: refused, after its look-up even in build-only mode.
    cap.answer = [](int, const lcmd_msg &, cmd_script &s) {
        // One entry in the list, naming group 7, which the login's map does not hold.
        put_be16(s.rparm + 22, 1);
        put_be16(s.rparm + 24, 7);
    };
    EXPECT_EQ(lcmd_ldevprov_reg(&r, "t"), AREQ_GPERM);
    ASSERT_EQ(cap.count(), 1u);
    expect_fields(cap.at(0), {{"list", 160, 1, 0xF2}, {"short entries", B(4), 1, 1}, {"kind", B(5), 1, 1}});
    // A list without entries creates the LDEV untested.
    cap.answer = [](int, const lcmd_msg &, cmd_script &) {};
    c.flags = 0;
    ASSERT_EQ(lcmd_ldevprov_reg(&r, "t"), 0);
    // One frame from the refused attempt, then a look-up and the creation itself.
    EXPECT_EQ(cap.count(), 3u);
    // The pool form: GETPOOLINFO, then LDEV_MAP of the pool's LDEV on the array that answered.
    c.opt1 = 0x40000;
    c.pool_id = 4;
    // The index counts frames since the start of the test, not since this assignment, so 3 is the
    // GETPOOLINFO and 4 the LDEV_MAP. The first supplies LDEV 0x0777, which the second is asked
    // about, and the second supplies group 5, which the map holds, so frame 5 is the creation.
    cap.answer = [](int i, const lcmd_msg &, cmd_script &s) {
        if (i == 3) put_be16(s.rparm + 52, 0x0777);
        if (i == 4) put_be16(s.rparm + 456, 5);
    };
    ASSERT_EQ(lcmd_ldevprov_reg(&r, "t"), 0);
    ASSERT_EQ(cap.count(), 6u);
    expect_fields(cap.at(3), {{"GETPOOLINFO", 160, 1, 0x81}, {"pool", 220, 2, 4}});
    expect_fields(
        cap.at(4),
        {{"LDEV_MAP", 160, 1, 0xD4}, {"ldev", 220, 2, 0x0777}, {"selector", B(508), 4, 0xFFFFFFFE}});
    cap.answer = [](int i, const lcmd_msg &, cmd_script &s) {
        // Frames 6 and 7 are the same two look-ups. Group 6 is not in the map, so the total stops
        // at 8 and no creation follows.
        if (i == 7) put_be16(s.rparm + 456, 6);
    };
    EXPECT_EQ(lcmd_ldevprov_reg(&r, "t"), AREQ_GPERM);
    EXPECT_EQ(cap.count(), 8u);
}

TEST_F(ldevprov_test, deletion_forms)
{
    c.ldev = 5;
    ASSERT_EQ(lcmd_ldevprov_del(&r, "t"), 0);
    // This code turns the plain deletion, action 2, into action 3 with sub-operation 0x12.
    c.op_code = 0x2071;
    ASSERT_EQ(lcmd_ldevprov_del(&r, "t"), 0);
    expect_fields(cap.at(0), {{"action", B(2), 1, 2}, {"sub-op", B(4), 1, 0}, {"ldev", B(16), 2, 5}});
    expect_fields(cap.at(1), {{"action", B(2), 1, 3}, {"sub-op", B(4), 1, 0x12}});
    // Set after two deletions have already run, so the variable must be read when the request is
    // built and not remembered from the first call.
    setenv("QARNM_LOCKPASSMOD", "1", 1);
    cap.answer = [](int, const lcmd_msg &, cmd_script &s) { s.result = -35; };
    EXPECT_EQ(lcmd_ldevprov_del(&r, "t"), -35);
    // Removed before the checks, so that the setting does not reach later tests in the same
    // process.
    unsetenv("QARNM_LOCKPASSMOD");
    expect_fields(cap.at(2), {{"lock-pass", B(3), 1, 1}});
    EXPECT_NE(logs.text().find("[t] L_CMD(SET_CLI_PARAM/LDEVPROV/DEL) ERROR :rc = -35"), std::string::npos);
    EXPECT_NE(logs.text().find("QARNM_LOCKPASSMOD:1"), std::string::npos);
}

TEST_F(ldevprov_test, change_forms)
{
    // A subop of -1 marks a row that must be refused without sending. Sub-operation 0 is
    // different: type 4 without an option, or with the unlisted selector 12, is accepted and sent.
    // Where a name and a value byte are both asked for, the name decides and gives 6.
    struct {
        const char *what;
        int obj_type, opt1, opt2, opt3;
        uint8_t sel1, sel2;
        int rc, subop;
    } const cases[] = {{"type 10, selector 2", 10, 0, 0x40, 0, 0, 2, 0, 1},
                       {"type 10, selector 6", 10, 0, 0x40, 0, 0, 6, 0, 3},
                       {"type 5", 5, 0, 0, 0, 0, 0, AREQ_OPTINV, -1},
                       {"type 4, no option", 4, 0, 0, 0, 0, 0, 0, 0},
                       {"selector 3", 4, 0, 0x20, 0, 3, 0, 0, 5},
                       {"selector 7", 4, 0, 0x20, 0, 7, 0, 0, 10},
                       {"selector 12", 4, 0, 0x20, 0, 12, 0, 0, 0},
                       {"name over value byte", 4, 0x40, 0x10, 0, 0, 0, 0, 6},
                       {"value byte", 4, 0, 0x10 | 0x4, 0, 0, 0, 0, 8},
                       {"second array", 4, 0, 0x1000, 0, 0, 0, 0, 14},
                       {"pair bytes", 4, 0, 0, 0x8, 0, 0, 0, 17},
                       {"capacity byte unsupported", 4, 0, 0, 0x8000, 0, 0, AREQ_NOSUP, -1}};
    size_t sent = 0;
    for (const auto &k : cases) {
        c.obj_type = k.obj_type;
        c.opt1 = k.opt1;
        c.opt2 = k.opt2;
        c.opt3 = k.opt3;
        c.sel1 = k.sel1;
        c.sel2 = k.sel2;
        EXPECT_EQ(lcmd_ldevprov_set(&r, "t"), k.rc) << k.what;
        if (k.subop < 0) continue;
        // The frame count must grow by exactly one here, which also exposes a frame sent by a
        // refused row just before. A refused row at the end of the table is covered by the check
        // after the loop.
        ASSERT_EQ(cap.count(), ++sent) << k.what;
        expect_fields(cap.at(sent - 1), {{k.what, B(4), 1, uint64_t(k.subop)}});
    }
    EXPECT_EQ(cap.count(), sent);
    // Selector 5 with its value bytes.
    c.opt1 = c.opt3 = 0;
    c.opt2 = 0x20;
    c.sel1 = 5;
    c.lp_b1 = 0x11;
    c.lp_b2 = 0x22;
    c.lp_b3 = 0x33;
    std::memcpy(c.lp_b4, "\x01\x02\x03\x04", 4);
    ASSERT_EQ(lcmd_ldevprov_set(&r, "t"), 0);
    // The value bytes are not contiguous: lp_b2 is byte 186, lp_b3 is byte 188 and the four bytes
    // of lp_b4 fill 190 to 193.
    expect_fields(
        cap.at(sent),
        {{"sub-op", B(4), 1, 9}, {"182", B(182), 1, 1}, {"186-193", B(186), 8, 0x2200330101020304}});
}

} // namespace
