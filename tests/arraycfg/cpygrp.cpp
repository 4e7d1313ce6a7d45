// Copy groups and LDEV groups: the bytes of each request, the member-name list across pages
// with its end entry, the full lists, and the LDEV count bound.
#include "lib/wire/text.h"
#include "tests/arraycfg/capture.h"

namespace {

using cpygrp_test = areq_test;

// A member-name reply of n entries: member k is "M<k>", LDEV k, LUN k (k 0 gets 0xFFFE).
void members(int page, uint8_t *p, int n)
{
    // The total goes into each page, not the number of entries on that page; the reader works out
    // from it how many pages to ask for.
    put_be16(p + 16, uint16_t(n));
    for (int i = 0; i < 12; i++) {
        // Numbers members across pages: entry 0 of page 2 is member 24, written as "M24".
        const int k = page * 12 + i;
        // Entries past the last member stay zero, since the capture handler clears the reply area
        // before each answer.
        if (k >= n) break;
        // Entries are 38 bytes: the name in the first 32, the LDEV at +32 and the LUN word at +36.
        // Twelve of them end at byte 18 + 456 = 474 of the page.
        uint8_t *e = p + 18 + 38 * i;
        std::snprintf(reinterpret_cast<char *>(e), 32, "M%d", k);
        put_be16(e + 32, uint16_t(k));
        // Member 0 gets the special word 0xFFFE and the others 0xFFFF, so the test can tell
        // OBJ_NAMED_FFFE from OBJ_NAMED.
        put_be16(e + 36, k == 0 ? 0xFFFE : 0xFFFF);
    }
}

TEST_F(cpygrp_test, member_names_across_pages_end_in_the_end_entry)
{
    // Twelve members fill a page, so 12 need one request, 13 need two and 25 need three. An empty
    // group still costs one request, the one that learns the count.
    struct {
        int n;
        size_t sent;
    } rows[] = {{0, 1}, {12, 1}, {13, 2}, {25, 3}};
    for (auto &w : rows) {
        // Restarts the capture so that message index and page number agree. It also clears the
        // answer, so pages() has to come after it.
        cap.install();
        const int n = w.n;
        pages([n](int page, uint8_t *p) { members(page, p, n); });
        c.serial_sel = 64015;
        obj_ent *l = lcmd_getldevgrp_names("t", 0, "LG1", &c);
        ASSERT_NE(l, nullptr) << n;
        EXPECT_EQ(cap.count(), w.sent) << n;
        for (size_t i = 0; i < cap.count(); i++)
            expect_fields(cap.at(i),
                          {{"sub-command", 160, 1, 0xF2},
                           {"ext. code", 204, 4, 2},
                           {"page", 216, 4, i},
                           {"partition", 227, 1, 0},
                           {"name", B(16), 4, 0x4C473100}});
        // The list has n + 1 entries. An empty group therefore yields a list holding just the end
        // entry, while a failed request yields nullptr.
        EXPECT_EQ(l[n].kind, OBJ_END) << n;
        if (n > 0) {
            EXPECT_EQ(l[0].kind, OBJ_NAMED_FFFE);
            EXPECT_EQ(l[n - 1].kind, OBJ_NAMED);
            char want[16];
            std::snprintf(want, sizeof want, "M%d", n - 1);
            EXPECT_STREQ(l[n - 1].name, want);
            // The LDEV is kept big-endian in the entry's data, so readers must convert it.
            EXPECT_EQ(get_be16(l[n - 1].data), n - 1);
        }
        // The returned list belongs to the caller and is released with std::free, apart from the
        // areq_free used for r.
        std::free(l);
    }
    cap.answer = [](int, const lcmd_msg &, cmd_script &s) { s.result = -35; };
    EXPECT_EQ(lcmd_getldevgrp_names("t", 0, "LG1", &c), nullptr);
    EXPECT_NE(logs.lines().find("[t] L_CMD(GET_CLI_PARAM/GETLDEVGRP) ERROR :rc = -35"), std::string::npos);
}

TEST_F(cpygrp_test, copy_group_registration_bytes)
{
    // The sequence number and handle of this login entry must turn up in the descriptor, at
    // message bytes 212 and 220.
    auth_unit u[1] = {};
    u[0].seqno = 0x7003;
    u[0].handle = 0x101;
    c.auth_tbl = u;
    r.port_word = 3;
    text_set(c.obj_name, "CG1");
    text_set(c.name2, "LG1");
    text_set(c.name3, "LG2");
    // Option 0x10000 sends the MU number in the first slot, with high byte 0xFE or, when mu_flags
    // is 1, 0x00. Option 0x4 puts small_id in both journal words. A word that no option fills
    // stays 0xFFFF.
    struct {
        int opt1;
        uint8_t mu_flags;
        uint64_t mu1, jnl1, mu2, jnl2;
    } rows[] = {{0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
                {0x10000, 0, 0xFE03, 0xFFFF, 0xFFFF, 0xFFFF},
                {0x10000, 1, 0x0003, 0xFFFF, 0xFFFF, 0xFFFF},
                {0x4, 0, 0xFFFF, 0x0009, 0xFFFF, 0x0009}};
    // Set for all rows, so the first row shows that both values are ignored without their options.
    c.mu_num = 3;
    c.small_id = 9;
    for (auto &w : rows) {
        c.opt1 = w.opt1;
        c.mu_flags = w.mu_flags;
        ASSERT_EQ(lcmd_cpygrp_reg(&r, "t"), 0);
        // The two LDEV group slots are 40 bytes apart, at B(48) and B(88): a 32-byte name, the MU
        // word, the journal word and a zero gap of four bytes.
        expect_fields(cap.at(cap.count() - 1),
                      {{"sub-command", 160, 1, 0xF5},
                       {"ext. code", 204, 4, 1},
                       {"sequence", 212, 4, 0x7003},
                       {"handle", 220, 2, 0x101},
                       {"partition", 227, 1, 3},
                       {"action", B(2), 1, 1},
                       {"group", B(16), 3, 0x434731},
                       {"first LDEV group", B(48), 3, 0x4C4731},
                       {"first MU", B(80), 2, w.mu1},
                       {"first journal", B(82), 2, w.jnl1},
                       {"gap", B(84), 4, 0},
                       {"second LDEV group", B(88), 3, 0x4C4732},
                       {"second MU", B(120), 2, w.mu2},
                       {"second journal", B(122), 2, w.jnl2}});
    }
    c.flags = AREQ_BUILDONLY;
    const size_t before = cap.count();
    EXPECT_EQ(lcmd_cpygrp_reg(&r, "t"), 0);
    EXPECT_EQ(lcmd_ldevgrp_set(&r, "t"), 0);
    EXPECT_EQ(cap.count(), before);
}

TEST_F(cpygrp_test, ldev_group_slots_and_their_bound)
{
    text_set(c.obj_name, "LG1");
    text_set(c.name2, "dev");
    c.ldev = 0x100;
    // The first LDEV lives in c.ldev and the rest in ldev_more, hence the index i - 1. The last
    // one is 0x100 + 95 = 0x15F, expected in slot 95 as 0x015F0000.
    for (int i = 1; i < AREQ_GRPLDEVMAX; i++) c.ldev_more[i - 1] = uint16_t(0x100 + i);
    c.ldev_cnt = AREQ_GRPLDEVMAX;
    ASSERT_EQ(lcmd_ldevgrp_reg(&r, "t"), 0);
    expect_fields(cap.at(0),
                  {{"action", B(2), 1, 1},
                   {"device name", B(48), 3, 0x646576},
                   {"count", B(114), 2, 96},
                   {"first slot", B(118), 4, 0x01000000},
                   {"last slot", B(118 + 4 * 95), 4, 0x015F0000}});
    // The name and the other 94 LDEVs are still in the context. The delete must send neither: the
    // name field is zero, and so is the third slot at B(126).
    c.ldev_cnt = 2;
    ASSERT_EQ(lcmd_ldevgrp_del(&r, "t"), 0);
    expect_fields(cap.at(1),
                  {{"action", B(2), 1, 2},
                   {"no device name", B(48), 3, 0},
                   {"count", B(114), 2, 2},
                   {"second slot", B(122), 4, 0x01010000},
                   {"past the count", B(126), 4, 0}});
    // The largest count was accepted above, so one more and a negative count mark both edges;
    // neither form may send anything.
    for (int n : {AREQ_GRPLDEVMAX + 1, -1}) {
        c.ldev_cnt = n;
        EXPECT_EQ(lcmd_ldevgrp_reg(&r, "t"), AREQ_INVARG) << n;
        EXPECT_EQ(lcmd_ldevgrp_del(&r, "t"), AREQ_INVARG) << n;
    }
    EXPECT_EQ(cap.count(), 2u);
}

TEST_F(cpygrp_test, full_copy_group_list_pages_and_a_failing_page)
{
    for (int n : {0, 5}) {
        cap.install();
        // Releases the list of the previous round before the next read replaces it.
        areq_free(&r);
        pages([n](int page, uint8_t *p) {
            put_be16(p + 16, uint16_t(n));
            for (int i = 0; i < 4; i++) p[18 + 104 * i] = uint8_t('A' + page * 4 + i);
        });
        ASSERT_EQ(lcmd_getcpygrp(&r, "t"), 0);
        EXPECT_EQ(r.count, n);
        EXPECT_EQ(cap.count(), n == 0 ? 1u : 2u);
        // Whole pages are kept, 4 entries of 104 bytes each. Five groups give 832 bytes with 'E'
        // opening the second page, and a count of 0 still leaves the 416 bytes of the one page
        // read.
        EXPECT_EQ(r.list_bytes, n == 0 ? 416u : 832u);
        EXPECT_EQ(r.list[104 * (n == 0 ? 3 : 4)], n == 0 ? 'D' : 'E');
        expect_fields(cap.at(0), {{"ext. code", 204, 4, 1}, {"no name", B(16), 4, 0}});
    }
    cap.install();
    areq_free(&r);
    // A total of 30 makes the reader go on to a third page, which fails. The 'x' at offset 456 is
    // the start of the second page, so both good pages were kept.
    cap.answer = [](int i, const lcmd_msg &, cmd_script &s) {
        put_be16(s.rparm + 16, 30);
        s.rparm[18] = 'x';
        if (i == 2) s.result = -35;
    };
    EXPECT_EQ(lcmd_getldevgrp(&r, "t"), -35);
    // What was read stays for the caller to free.
    ASSERT_NE(r.list, nullptr);
    EXPECT_EQ(r.list[456], 'x');
    EXPECT_NE(logs.lines().find("[t] L_CMD(GET_CLI_PARAM, ext. code:GETLDEVGRP) ERROR :rc = -35"),
              std::string::npos);
}

} // namespace
