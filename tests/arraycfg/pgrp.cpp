// Parity group requests: the list pages and what they keep, the setting's forms, and the
// creation's level table, group records and refusals.
#include "tests/arraycfg/capture.h"

namespace {

using pgrp_test = areq_test;

// A page holds a fixed number of entries for each list form: 19 short, 9 long or 14 options. So 19
// short entries take one request and 20 take two, while a list of 0 entries still costs the one
// request that brings its count.
TEST_F(pgrp_test, lists_page_by_their_entry_sizes)
{
    struct {
        const char *what;
        int opt2, n, pages;
        int (*fn)(areq_res *, const char *);
        size_t ent, per;
    } const cases[] = {{"short, 19 entries", 0x1, 19, 1, lcmd_raidgrpprv_get, PG_ENT_SHORT, 19},
                       {"short, 20 entries", 0x1, 20, 2, lcmd_raidgrpprv_get, PG_ENT_SHORT, 19},
                       {"long, 10 entries", 0, 10, 2, lcmd_raidgrpprv_get, PG_ENT_LONG, 9},
                       {"options, 0 entries", 0, 0, 1, lcmd_raidgrpprv_allopt, PG_ENT_OPT, 14}};
    for (const auto &k : cases) {
        const int n = k.n;
        pages([n](int page, uint8_t *p) {
            put_be16(p + 22, uint16_t(n));
            put_be16(p + 24, 7);
            p[32] = uint8_t(0xA0 + page); // the first byte of each page
        });
        c.opt2 = k.opt2;
        // r is shared by the cases, so the list of the case before is released before the next one
        // is read into it.
        areq_free(&r);
        // Taken after the answers are set up, so the difference below holds this case's requests
        // and nothing from earlier cases.
        size_t before = cap.count();
        ASSERT_EQ(k.fn(&r, "t"), 0) << k.what;
        EXPECT_EQ(cap.count() - before, size_t(k.pages)) << k.what;
        EXPECT_EQ(r.count, n) << k.what;
        const size_t per = k.per;
        // The buffer is sized by whole pages and not by the count: 20 short entries get 2 * 19 =
        // 38 slots, and the second page starts at slot 19 with its mark 0xA1.
        ASSERT_EQ(r.list_bytes, size_t(k.pages) * per * k.ent) << k.what;
        EXPECT_EQ(r.list[per * k.ent * size_t(k.pages - 1)], 0xA0 + k.pages - 1) << k.what;
        expect_fields(cap.at(cap.count() - 1), {{"page", 216, 4, uint64_t(k.pages - 1)}});
    }
    EXPECT_EQ(r.pg_rsg, 7);
}

TEST_F(pgrp_test, list_request_fields_and_a_failing_later_page)
{
    c.op_code = 0x30E0; // external groups
    c.pg_num1 = 0x0102;
    c.pg_num2 = 0x0304;
    r.port_word = 0x05;
    cap.answer = [](int i, const lcmd_msg &, cmd_script &s) {
        put_be16(s.rparm + 22, 30);
        s.rparm[32] = 0x11;
        // Thirty entries at 14 a page need three pages, and the answers are numbered from 0, so
        // this fails the last page after two good ones.
        if (i == 2) s.result = -1;
    };
    EXPECT_EQ(lcmd_raidgrpprv_allopt(&r, "t"), -1);
    expect_frame(cap.at(0), 0xF2, 0x20, -1, -1, 0);
    expect_fields(cap.at(0),
                  {{"extended code", 204, 4, 17},
                   {"login", 212, 4, 0},
                   {"partition", 227, 1, 5},
                   {"action", B(2), 1, 1},
                   {"form", B(4), 2, 0x0202},
                   {"numbers", B(16), 4, 0x01020304},
                   {"kind again", B(20), 1, 2}});
    // The pages read before the failure stay for the caller.
    ASSERT_NE(r.list, nullptr);
    EXPECT_EQ(r.list[0], 0x11);
    EXPECT_EQ(r.list[PG_ENT_OPT * 14], 0x11);
    EXPECT_NE(logs.text().find("[t] L_CMD(GET_CLI_PARAM, ext. code:RAIDGRPPRV/ALLOPT) ERROR :rc = -1"),
              std::string::npos);
}

// The operation code and the option bits choose the sub-operation. The context's initial code
// gives 1; code 0x40D0 gives 2 with bits 0x400 and 0x1 set and 3 with both clear.
TEST_F(pgrp_test, setting_forms)
{
    c.pg_num1 = 1;
    c.pg_num2 = 2;
    c.id_byte = 9;
    ASSERT_EQ(lcmd_raidgrpprv_set(&r, "t"), 0);
    c.op_code = 0x40D0;
    c.opt2 = 0x400 | 0x1;
    c.on_off = 1;
    ASSERT_EQ(lcmd_raidgrpprv_set(&r, "t"), 0);
    c.opt2 = 0;
    ASSERT_EQ(lcmd_raidgrpprv_set(&r, "t"), 0);
    expect_fields(
        cap.at(0),
        {{"action", B(2), 1, 3}, {"sub-op", B(4), 1, 1}, {"bytes 16-22", B(16), 7, 0x00010002020009}});
    expect_fields(cap.at(1), {{"sub-op", B(4), 1, 2}, {"bytes 20-22", B(20), 3, 0x010100}});
    expect_fields(cap.at(2), {{"sub-op", B(4), 1, 3}, {"bytes 20-22", B(20), 3, 0x020000}});
}

TEST_F(pgrp_test, creation_by_level_and_group_count)
{
    // Two locations make one drive pair, so pair n holds 0x100 + 2n and 0x101 + 2n, and a wrong
    // offset shows up as a wrong number in the frame.
    for (int i = 0; i < 2 * PG_DRIVEMAX; i++) c.drive_loc[i] = uint16_t(0x100 + i);
    c.pg_num1 = 3;
    c.pg_num2 = 4;
    c.pg_count = 2;
    std::strcpy(c.raid_level, "7D1P");
    cap.answer = [](int, const lcmd_msg &, cmd_script &s) { s.result = 2; };
    EXPECT_EQ(lcmd_set_pgrp(&r, "t"), 2); // the manager's result, above 0 too
    const lcmd_msg m = cap.at(0);
    // Group records lie 80 bytes apart from byte 16, with 8 bytes of head and then 4 bytes a drive
    // pair. 7D1P takes 8 pairs a group, so group 0 ends with locations 14 and 15 (0x10E, 0x10F)
    // and group 1 starts at 16 (0x110). Without the group table both records carry the same
    // numbers.
    expect_fields(m,
                  {{"extended code", 204, 4, 20},
                   {"partition", 227, 1, 0},
                   {"action", B(2), 1, 1},
                   {"level, count", B(14), 2, 0x0E02},
                   {"group 0", B(16), 4, 0x00030004},
                   {"group 0 drive 0", B(24), 4, 0x01000101},
                   {"group 0 drive 7", B(24 + 28), 4, 0x010E010F},
                   {"group 1", B(96), 4, 0x00030004},
                   {"group 1 drive 0", B(104), 4, 0x01100111},
                   {"group 2", B(176), 4, 0},
                   {"yes/no bytes", B(337), 3, 0x020100}});
    // The group table, two groups of 14D2P: all 32 drive pairs.
    c.opt3 = 0x40 | 0x100 | 0x200;
    // The yes/no bytes are sent as 1 for yes and 2 for no, so the flags 1 and 0 go out as 0x01 and
    // 0x02.
    c.pg_flag1 = 1;
    c.pg_flag2 = 0;
    // The table holds two numbers a group, so entries 2 and 3 belong to group 1. Its last drive is
    // pair 16 + 15 = 31, locations 62 and 63, or 0x13E and 0x13F.
    c.pg_table[2] = 8;
    c.pg_table[3] = 9;
    std::strcpy(c.raid_level, "14D2P");
    EXPECT_EQ(lcmd_set_pgrp(&r, "t"), 2);
    expect_fields(cap.at(1),
                  {{"level", B(14), 1, 15},
                   {"group 1", B(96), 4, 0x00080009},
                   {"group 1 last drive", B(104 + 60), 4, 0x013E013F},
                   {"yes/no bytes", B(337), 2, 0x0102}});
    // 2D2D with one group forced by bit 0x1.
    c.opt3 = 0;
    // The bit overrides the count in the context: 3 groups are asked for and 1 is sent.
    c.opt2 = 0x1;
    c.pg_count = 3;
    std::strcpy(c.raid_level, "2D2D");
    EXPECT_EQ(lcmd_set_pgrp(&r, "t"), 2);
    expect_fields(cap.at(2), {{"level, count", B(14), 2, 0x0201}});
}

// The limits are separate. Three groups of 7D1P need 24 pairs, which would fit the 32, yet the
// level does not take them; five of 3D1P need only 20 but exceed the records; three of 14D2P need
// 48 and run out of pairs.
TEST_F(pgrp_test, creations_refused_before_sending)
{
    struct {
        const char *what, *level;
        int count, opt2, opt3;
        uint8_t flag1;
    } const cases[] = {
        {"7D1P with three groups", "7D1P", 3, 0, 0, 0},       {"2D2D with four groups", "2D2D", 4, 0, 0, 0},
        {"a level in lower case", "7d1p", 1, 0, 0, 0},        {"an unknown level", "9D9P", 1, 0, 0, 0},
        {"more groups than the records", "3D1P", 5, 0, 0, 0}, {"no group", "3D1P", 0, 0, 0, 0},
        {"more drives than the pairs", "14D2P", 3, 0, 0, 0},  {"a yes/no byte of 2", "3D1P", 1, 0, 0x100, 2}};
    for (const auto &k : cases) {
        std::strcpy(c.raid_level, k.level);
        c.pg_count = uint8_t(k.count);
        c.opt2 = k.opt2;
        c.opt3 = k.opt3;
        c.pg_flag1 = k.flag1;
        EXPECT_EQ(lcmd_set_pgrp(&r, "t"), AREQ_INVARG) << k.what;
    }
    // Each refusal comes before anything is sent, so the deletion below is the first frame
    // captured.
    EXPECT_EQ(cap.count(), 0u);
    c.pg_num1 = 1;
    c.pg_num2 = 5;
    ASSERT_EQ(lcmd_del_pgrp(&r, "t"), 0);
    expect_fields(cap.at(0),
                  {{"action", B(2), 1, 2}, {"count", B(15), 1, 1}, {"numbers", B(16), 4, 0x00010005}});
}

} // namespace
