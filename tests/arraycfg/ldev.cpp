// WWN priority, LDEV mapping and LDEV list requests: the fields they send, what they pick
// from the replies, and the bounds of their lists.
#include <cstdlib>

#include "tests/arraycfg/capture.h"

namespace {

using ldev_test = areq_test;

TEST(wwn_hexstr, lower_case_digits)
{
    const uint8_t w[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    // Each byte gives two digits, so the leading zero of 0x01 is kept and the result has 16 digits
    // without separators.
    EXPECT_STREQ(wwn_hexstr(w), "0123456789abcdef");
}

TEST_F(ldev_test, ppc_register_places_short_and_long_nicknames)
{
    // Fifteen characters is the longest name sent in the short field at byte 4; the
    // sixteen-character name below moves to byte 40 and leaves the short field zero. Byte 23 tells
    // the two apart, 1 for short and 2 for long. The alias follows the name's form, so even the
    // two letters "al" go to the long alias field.
    std::strcpy(c.obj_name, "fifteen-chars15");
    ASSERT_EQ(lcmd_ppc_register(&r, "t"), 0);
    expect_fields(cap.at(0),
                  {{"kind", B(3), 1, 3},
                   {"short name", B(4), 4, 0x66696674},
                   {"long name", B(40), 1, 0},
                   {"named by", B(23), 1, 1}});
    std::strcpy(c.obj_name, "sixteen-chars-16");
    std::strcpy(c.ppc_alias, "al");
    ASSERT_EQ(lcmd_ppc_register(&r, "t"), 0);
    expect_fields(cap.at(1),
                  {{"short name", B(4), 1, 0},
                   {"long name", B(40), 4, 0x73697874},
                   {"named by", B(23), 1, 2},
                   {"long alias", B(104), 2, 0x616C}});
}

TEST_F(ldev_test, ldev_ppc_register_shifts_the_value_with_a_unit)
{
    c.ldev = 0x0456;
    c.opt1 = 0x100;
    // With a unit the value is shifted right by ten bits, 1048576 to 1024. With unit 0 it is sent
    // as it stands.
    c.ppc_value = 1048576;
    c.ppc_unit = 1;
    ASSERT_EQ(lcmd_ldev_ppc_register(&r, "t"), 0);
    c.ppc_unit = 0;
    ASSERT_EQ(lcmd_ldev_ppc_register(&r, "t"), 0);
    expect_frame(cap.at(0), 0xD2, 0x00, 100, -1, 0);
    expect_fields(cap.at(0),
                  {{"object number", 220, 2, 0x0456}, {"value", B(33), 4, 1024}, {"unit", B(37), 1, 1}});
    expect_fields(cap.at(1), {{"value", B(33), 4, 1048576}, {"unit", B(37), 1, 0}});
    // PPC_PRIORITIZE sends the value unshifted.
    c.ppc_unit = 1;
    ASSERT_EQ(lcmd_ppc_prioritize(&r, "t"), 0);
    expect_fields(cap.at(2), {{"value", B(24), 4, 1048576}, {"unit", B(28), 1, 1}});
}

TEST_F(ldev_test, ldev_map_result_form_and_the_one_shot_selector)
{
    // A stale value, so that the 0 read afterwards proves the call cleared it. For LDEV -1 the
    // call succeeds without sending anything.
    r.ldev_rsg = 9;
    EXPECT_EQ(lcmd_ldev_map_res(&r, -1, 0, "t"), 0);
    EXPECT_EQ(r.ldev_rsg, 0);
    EXPECT_EQ(cap.count(), 0u);
    pages([](int, uint8_t *p) {
        put_be16(p + 456, 77);
        put_be16(p + 374, 3);
    });
    // One-shot: the next call targets exec_serial, 64016, instead of the selector in c, and resets
    // sel_once to 0. That is why the identical second call goes out with flag byte 0x40 and serial
    // 0xFFFFFFFF.
    r.sel_once = -1;
    r.exec_serial = 64016;
    c.serial_sel = -3;
    ASSERT_EQ(lcmd_ldev_map_res(&r, 0x200, 0, "t"), 0);
    expect_fields(cap.at(0),
                  {{"flag byte", 224, 1, 0}, {"serial", 196, 4, 64016}, {"object number", 220, 2, 0x200}});
    EXPECT_EQ(r.sel_once, 0);
    EXPECT_EQ(r.ldev_rsg, 77);
    EXPECT_EQ(r.count, 3);
    // Without the one-shot selector the context's selector is sent.
    ASSERT_EQ(lcmd_ldev_map_res(&r, 0x200, 0, "t"), 0);
    expect_fields(cap.at(1), {{"flag byte", 224, 1, 0x40}, {"serial", 196, 4, 0xFFFFFFFF}});
}

TEST_F(ldev_test, getldev_addresses_the_host_group_and_keeps_at_most_64_ldevs)
{
    r.at_port = 5;
    r.at_hgrp = 0;
    r.at_lun = 3;
    pages([](int, uint8_t *p) {
        put_be16(p, 70);
        for (int i = 0; i < 70 && 2 + 2 * i < 384; i++) put_be16(p + 2 + 2 * i, uint16_t(0x100 + i));
        put_be16(p + 434, 11);
        put_be16(p + 438, 12);
        p[448] = 1;
        p[449] = 2;
    });
    ASSERT_EQ(lcmd_getldev_port(&r, "t"), 0);
    expect_fields(cap.at(0), {{"P1", 204, 4, 10005}, {"P3", 212, 4, 3}, {"flag byte", 224, 1, 0x20}});
    // The count stays at the 70 the array reported although the list keeps 64, so it is no safe
    // bound for reading ldev_list. The last kept entry is number 63, at byte 126, holding 0x13F.
    EXPECT_EQ(r.count, 70);
    EXPECT_EQ(get_be16(r.ldev_list + 126), 0x100 + 63);
    EXPECT_EQ(r.port_rsg, 11);
    EXPECT_EQ(r.ldev_rsg, 12);
    EXPECT_EQ(r.ldev_flag2, 2);
    ASSERT_EQ(lcmd_getldev_port_any(&r, "t"), 0);
    expect_fields(cap.at(1), {{"flag byte", 224, 1, 0x60}, {"selector", B(508), 4, 0xFFFFFFFD}});
    // The -3 seen in the frame is the selector of that one request; c is left with -1 afterwards.
    EXPECT_EQ(c.serial_sel, -1);
}

TEST_F(ldev_test, ldev_paths_read_every_page)
{
    c.ldev = 9;
    pages([](int page, uint8_t *p) {
        put_be16(p, 3);
        put_be16(p + 6, 130);
        put_be16(p + 8, uint16_t(page + 1));
    });
    ASSERT_EQ(lcmd_ldev_map_all_ln(&r, "t"), 0);
    EXPECT_EQ(cap.count(), 3u);
    EXPECT_EQ(r.count, 130);
    // Each page's first entry holds its page number plus one, so a 3 at the start of the third
    // page's share shows that pages are joined in order.
    EXPECT_EQ(get_be16(r.path_list + PATH_PAGE * 2), 3);
    // A later page fails: no list is left.
    cap.install();
    // Page 0 succeeds and announces three pages; the second read then fails, when part of the list
    // has already been gathered.
    cap.answer = [](int i, const lcmd_msg &, cmd_script &s) {
        put_be16(s.rparm, 3);
        s.result = i == 1 ? -19 : 0;
    };
    areq_free(&r);
    EXPECT_EQ(lcmd_ldev_map_all_ln(&r, "t"), -19);
    EXPECT_EQ(r.path_list, nullptr);
}

// Counts up to the OBJ_END entry, which is not included. The list must not be null and must be
// terminated, as there is no other bound.
size_t entries(const obj_ent *l)
{
    size_t n = 0;
    while (l[n].kind != OBJ_END) n++;
    return n;
}

TEST_F(ldev_test, bitmap_list_numbers_the_ldevs_by_page_and_stops_at_65535)
{
    // The bitmap starts at byte 24 and its high bit comes first: 480 bytes of 8 bits make 3840
    // LDEVs per page. Seventeen pages cover 0 to 65279, so an eighteenth is needed to reach 65535,
    // and the remaining 22 of the 40 announced pages are not read.
    pages([](int, uint8_t *p) {
        put_be16(p, 40);    // more pages than LDEV numbers allow: 18 are read
        p[24] = 0x80;       // LDEV page x 3840
        p[24 + 479] = 0x01; // LDEV page x 3840 + 3839
    });
    c.opt1 = 0x2;
    c.pool_id = 5;
    obj_ent *l = lcmd_ldev_list_ex("t", 0, 0, &c);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(cap.count(), 18u);
    expect_frame(cap.at(0), 0xDE, 0x00, 100, 0, 0);
    expect_fields(cap.at(0), {{"kind", B(3), 1, 0}, {"pool + 1", B(4), 2, 6}, {"first group", B(6), 2, 0}});
    // 17 full pages give two LDEVs each; page 17 gives 65280 only (65280 + 3839 is above 65535).
    ASSERT_EQ(entries(l), 35u);
    EXPECT_EQ(get_be16(l[1].data), 3839);
    EXPECT_EQ(get_be16(l[2].data), 3840);
    EXPECT_EQ(get_be16(l[34].data), 65280);
    EXPECT_EQ(l[34].kind, OBJ_LDEV);
    // The list is handed over to the caller, who releases it with free.
    std::free(l);
}

TEST_F(ldev_test, number_list_reads_page_0_even_for_no_pages_and_ends_at_the_count)
{
    pages([](int, uint8_t *p) {
        put_be16(p, 0);
        put_be32(p + 20, 0);
    });
    // Finding no LDEVs still gives a list, holding just the end entry. Null is kept for failure,
    // as the last case of this test shows.
    obj_ent *l = lcmd_ldev_list("t", 0, 15, &c);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l[0].kind, OBJ_END);
    std::free(l);
    // A count above what the pages hold is cut to the entries read.
    pages([](int page, uint8_t *p) {
        // A page holds (504 - 24) / 2 = 240 numbers, so two pages give 480 entries however large
        // the count is. Entry 240 is the first of page 1 and holds 1000.
        put_be16(p, 2);
        put_be32(p + 20, 60000);
        put_be16(p + 24, uint16_t(page * 1000));
    });
    l = lcmd_ldev_list("t", 0, 0, &c);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(entries(l), 480u);
    EXPECT_EQ(get_be16(l[240].data), 1000);
    std::free(l);
    // A count with its top bit set is refused with null, not cut to the entries read as 60000 was.
    pages([](int, uint8_t *p) { put_be32(p + 20, 0x80000000u); });
    EXPECT_EQ(lcmd_ldev_list("t", 0, 0, &c), nullptr);
}

TEST_F(ldev_test, bitmap_range_form_keeps_eighteen_pages)
{
    r.sel_byte = 1;
    std::memcpy(c.wwn, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    pages([](int page, uint8_t *p) {
        put_be16(p, 2);
        p[24] = uint8_t(page + 1);
    });
    ASSERT_EQ(lcmd_ldev_list_ex_range(&r, 16, "t"), 0);
    expect_fields(cap.at(0),
                  {{"kind", B(3), 1, 16}, {"selection", B(4), 1, 2}, {"WWN", B(12), 8, 0x0102030405060708}});
    // Each page adds 480 bitmap bytes, so byte 480 is the first of page 1. Only two pages were
    // announced; the space of page 17 exists all the same and reads as zero.
    EXPECT_EQ(r.list[480], 2);
    EXPECT_EQ(r.list[480 * 17], 0);
}

TEST_F(ldev_test, cache_count_is_capped_at_the_pages_read_and_mp_busy_adds_its_numbers)
{
    pages([](int page, uint8_t *p) {
        put_be16(p + 4, 2);
        // Claims 200 records although two pages of seven hold 14. Record 7 is therefore the first
        // of the second page.
        p[23] = 200;
        p[24] = uint8_t(page + 1);
    });
    ASSERT_EQ(lcmd_dkc_cache(&r, "t"), 0);
    EXPECT_EQ(r.count, 14);
    EXPECT_EQ(r.cache_list[7 * CACHE_REC], 2);
    r.port_word = 0x0102;
    // The two numbers are summed into P1, 32 + 3 = 35. The cache read used frames 0 and 1, so this
    // request is frame 2.
    ASSERT_EQ(lcmd_mp_busy(&r, 32, 3, "t"), 0);
    expect_fields(cap.at(2), {{"P1", 204, 4, 35}, {"partition", 227, 1, 2}});
}

} // namespace
