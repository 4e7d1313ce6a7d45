// External volume and port attribute requests: the SET forms with their presets and option
// bytes, the lists and their pages, and the two one-page readers.
#include "tests/arraycfg/capture.h"

namespace {

using eldevprov_test = areq_test;

// Runs nine SET forms over the same filled context. Since the group, port, WWN and id values are
// there for each of them, a zero in a message shows that the form leaves that field out.
TEST_F(eldevprov_test, volume_and_path_sets)
{
    // The two group numbers go out side by side as 16-bit halves, 0x01020304 at B(16).
    c.pg_num1 = 0x0102;
    c.pg_num2 = 0x0304;
    c.port = 0x10005; // sent as its low 16 bits
    const uint8_t wwn[8] = {0x50, 0x06, 0x0E, 0x80, 0x11, 0x22, 0x33, 0x44};
    std::memcpy(c.wwn, wwn, 8);
    c.ev_id = 0x0A0B;
    c.host_mode = 0x0C0D;
    using fn = int (*)(areq_res *, const char *);
    // The high byte of act_sub is the action and the low byte the sub-operation: 0x0205 is action
    // 2, sub-op 5. The flags groups and path say which fields the form fills.
    struct {
        const char *what;
        fn f;
        uint64_t act_sub;
        bool groups, path;
    } const cases[] = {
        {"REGVOL", lcmd_eldevprov_regvol, 0x0100, true, true},
        {"DELVOL", lcmd_eldevprov_delvol, 0x0205, true, false},
        {"SET", lcmd_eldevprov_set, 0x0300, true, false},
        {"RSTRVOL", lcmd_eldevprov_rstrvol, 0x0301, true, false},
        {"DISCONNVOL", lcmd_eldevprov_disconnvol, 0x0302, true, false},
        {"ADDPATH", lcmd_eldevprov_addpath, 0x0309, false, true},
        {"DELPATH", lcmd_eldevprov_delpath, 0x0308, false, true},
        {"CHKPATH", lcmd_eldevprov_chkpath, 0x0306, false, true},
        {"DISCONNPATH", lcmd_eldevprov_disconnpath, 0x0307, false, true},
    };
    // Each form sends exactly one message, so the case number is also the capture index.
    for (size_t i = 0; i < std::size(cases); i++) {
        const auto &k = cases[i];
        ASSERT_EQ(k.f(&r, "t"), 0) << k.what;
        const lcmd_msg m = cap.at(i);
        SCOPED_TRACE(k.what);
        expect_frame(m, 0xF5, 0x20, -1, -1, 0);
        // Bytes 82 and 102 hold their presets, 1 and 0xFE, in all nine forms because no option is
        // set here to replace them.
        expect_fields(m,
                      {{"extended code", 204, 4, 10},
                       {"partition", 227, 1, 0},
                       {"action", B(2), 1, k.act_sub >> 8},
                       {"lock pass", B(3), 1, 0},
                       {"sub-op", B(4), 1, k.act_sub & 0xFF},
                       {"preset 82", B(82), 1, 1},
                       {"preset 102", B(102), 1, 0xFE},
                       {"groups", B(16), 4, k.groups ? 0x01020304u : 0u},
                       {"port", B(32), 2, k.path ? 5u : 0u},
                       {"wwn", B(34), 8, k.path ? 0x50060E8011223344ull : 0ull},
                       {"id", B(78), 2, k.path ? 0x0A0Bu : 0u}});
    }
    expect_fields(cap.at(0), {{"host mode", B(80), 2, 0x0C0D}, {"byte 103", B(103), 1, 0}});
}

TEST_F(eldevprov_test, option_bytes_of_regvol_delvol_and_set)
{
    c.opt1 = 0x40 | 0x800;
    c.opt2 = 0x200 | 0x10 | 0x2000000 | 0x400;
    c.sel3 = 2;
    c.opt_byte = 0x33;
    c.id_byte = 0x44;
    c.on_off = 1;
    c.sw1 = 0x55;
    c.ev_b1 = 0x66;
    // Longer than its field on purpose. The 18 bytes from B(84) to B(101) take
    // "an-external-volume", and the next byte, B(102), must still hold the option byte.
    std::strcpy(c.obj_name, "an-external-volume-name");
    ASSERT_EQ(lcmd_eldevprov_regvol(&r, "t"), 0);
    // A sel3 of 2 shows up twice, as the value at B(82) and as a 1 at B(103). The id byte goes
    // into the low half of its word, giving 0x0044.
    expect_fields(cap.at(0),
                  {{"sel3", B(82), 1, 2},
                   {"name", B(84), 2, 0x616E},
                   {"name end", B(100), 2, 0x6D65},
                   {"option byte", B(102), 1, 0x33},
                   {"sel3 is 2", B(103), 1, 1},
                   {"id", B(104), 2, 0x0044},
                   {"on", B(108), 1, 1}});
    // Each option in turn, the last one naming the sub-operation.
    ASSERT_EQ(lcmd_eldevprov_set(&r, "t"), 0);
    expect_fields(cap.at(1),
                  {{"sub-op", B(4), 1, 12},
                   {"sel3", B(82), 1, 2},
                   {"on", B(83), 1, 1},
                   {"option byte", B(102), 1, 0x33},
                   {"switch", B(107), 1, 0x55}});
    // The context still has sel3 = 2, but without its option byte 82 falls back to the preset 1.
    // The sub-operation changes from 12 to 11 with the options.
    c.opt1 = 0;
    c.opt2 = 0x8000000 | 0x400;
    ASSERT_EQ(lcmd_eldevprov_set(&r, "t"), 0);
    expect_fields(cap.at(2),
                  {{"sub-op", B(4), 1, 11}, {"value", B(106), 1, 0x66}, {"preset 82", B(82), 1, 1}});
    // With this option the delete carries ev_flag at B(109). A 1 is accepted, while a 2 is refused
    // before anything is sent, which keeps the count at four.
    c.opt3 = 0x400;
    c.ev_flag = 1;
    ASSERT_EQ(lcmd_eldevprov_delvol(&r, "t"), 0);
    expect_fields(cap.at(3), {{"yes/no", B(109), 1, 1}});
    c.ev_flag = 2;
    EXPECT_EQ(lcmd_eldevprov_delvol(&r, "t"), AREQ_INVARG);
    EXPECT_EQ(cap.count(), 4u);
    // A failing SET logs its own operation text, spelled as the array's tools spell it.
    cap.answer = [](int, const lcmd_msg &, cmd_script &s) { s.result = -35; };
    EXPECT_EQ(lcmd_eldevprov_delpath(&r, "t"), -35);
    EXPECT_NE(logs.text().find("[t] L_CMD(SET_CLI_PARAM/ELDEVPORV/DEL/DELPATH) ERROR :rc = -35"),
              std::string::npos);
}

TEST_F(eldevprov_test, port_settings)
{
    c.port = 7;
    c.port_attr = 0x21;
    ASSERT_EQ(lcmd_eldevprov_portattr(&r, "t"), 0);
    // Off is coded as 2 in byte 32, not as 0.
    c.on_off = 0;
    ASSERT_EQ(lcmd_eldevprov_t10pi(&r, "t"), 0);
    // This op_code switches the same call to sub-op 2. It sends bit 26 of pbits (0x4000000) as a 1
    // in byte 33 and leaves byte 32 zero, although on_off is unchanged.
    c.op_code = 0x4015;
    c.pbits = 0x4000000;
    ASSERT_EQ(lcmd_eldevprov_t10pi(&r, "t"), 0);
    // Messages are checked after all three calls, in call order. Byte 82 is zero here, so the
    // preset of the volume and path forms does not apply to port settings.
    expect_fields(cap.at(0),
                  {{"extended code", 204, 4, 16},
                   {"action, sub-op, 5", B(2), 4, 0x03000000},
                   {"port", B(16), 2, 7},
                   {"attribute", B(32), 1, 0x21},
                   {"no preset", B(82), 1, 0}});
    expect_fields(cap.at(1),
                  {{"extended code", 204, 4, 24}, {"sub-op", B(4), 2, 0x0100}, {"off", B(32), 2, 0x0200}});
    expect_fields(cap.at(2), {{"sub-op", B(4), 1, 2}, {"bit 26", B(32), 2, 0x0001}});
}

TEST_F(eldevprov_test, group_and_path_lists)
{
    r.port_word = 3;
    // The total sits at reply byte 38 and the entries start at byte 40. The marker 0x70 + i shows
    // which page each part of the list came from.
    cap.answer = [](int i, const lcmd_msg &, cmd_script &s) {
        put_be16(s.rparm + 38, 9); // three pages of four
        s.rparm[40] = uint8_t(0x70 + i);
    };
    ASSERT_EQ(lcmd_eldevprov_get_groups(&r, "t"), 0);
    ASSERT_EQ(cap.count(), 3u);
    EXPECT_EQ(r.count, 9);
    // Whole pages are kept, so nine entries still give three pages of 448 bytes. The third starts
    // at offset 896 and carries marker 0x72.
    ASSERT_EQ(r.list_bytes, 3 * 448u);
    EXPECT_EQ(r.list[448 * 2], 0x72);
    expect_fields(cap.at(2),
                  {{"extended code", 204, 4, 10},
                   {"login", 212, 4, 0},
                   {"page", 216, 4, 2},
                   {"partition", 227, 1, 3},
                   {"form", B(4), 1, 2},
                   {"all", B(28), 2, 0xFFFF}});
    // The paths of no volume: nothing sent, no list.
    areq_free(&r);
    ASSERT_EQ(lcmd_eldevprov_get_paths(&r, "t"), 0);
    EXPECT_EQ(r.list, nullptr);
    EXPECT_EQ(cap.count(), 3u);
    EXPECT_EQ(r.count, 0);
    c.ev_id = 0x0042;
    // The capture is not restarted, so i runs on from the three group pages: calls 3 and 4 serve
    // the first path query, 5 and 6 the second. Call 6 is therefore that query's second page.
    cap.answer = [](int i, const lcmd_msg &, cmd_script &s) {
        put_be16(s.rparm, 2); // two entries, one a page
        s.rparm[40] = uint8_t(0x80 + i);
        // Only call 3 claims nine paths, to exercise the limit; the other replies say two, which
        // must pass unchanged.
        s.rparm[203] = i == 3 ? 9 : 2;
        s.rparm[204] = 0x90;
        s.rparm[204 + 279] = 0x91;
        if (i == 6) s.result = -1;
    };
    ASSERT_EQ(lcmd_eldevprov_get_paths(&r, "t"), 0);
    ASSERT_EQ(cap.count(), 5u);
    EXPECT_EQ(r.count, 2);
    ASSERT_EQ(r.list_bytes, 2 * EV_PATH_ENT);
    // Reply byte 40 becomes entry byte 0, the path count moves from 203 to 160, and the path bytes
    // 204 to 483 land at 161 to 440. Entries follow each other at EV_PATH_ENT.
    const uint8_t *e = r.list;
    EXPECT_EQ(e[0], 0x83);
    EXPECT_EQ(e[160], 5); // 9 paths said, five records kept
    EXPECT_EQ(e[161], 0x90);
    EXPECT_EQ(e[440], 0x91);
    EXPECT_EQ(e[EV_PATH_ENT], 0x84);
    EXPECT_EQ(e[EV_PATH_ENT + 160], 2);
    // The page number starts again at 0 for each query, so message 4 asks for page 1.
    expect_fields(cap.at(4), {{"page", 216, 4, 1}, {"volume", B(28), 2, 0x0042}});
    // A failing later page keeps the entries read.
    areq_free(&r);
    EXPECT_EQ(lcmd_eldevprov_get_paths(&r, "t"), -1);
    EXPECT_EQ(r.list[0], 0x85);
    EXPECT_NE(logs.text().find("[t] L_CMD(GET_CLI_PARAM, ext. code:ELDEVPROV) ERROR :rc = -1"),
              std::string::npos);
    // No entries: no list.
    cap.answer = {};
    // With no answer set the reply is all zero, which reads as a total of 0. The list kept from
    // the failed query is released first.
    areq_free(&r);
    ASSERT_EQ(lcmd_eldevprov_get_paths(&r, "t"), 0);
    EXPECT_EQ(r.list, nullptr);
}

TEST_F(eldevprov_test, readers_carry_their_position_in_the_callers_buffer)
{
    // Holds both the data and the reader's position. Each call takes its position from what the
    // previous reply left here, so the buffer must stay untouched between calls.
    uint8_t buf[448] = {};
    c.port = 6;
    c.wwn[0] = 0x50;
    // A reply that says 7 entries must be reported as 3, and one that says 2 as 2. The two
    // position words differ by form and by call, so a mix-up would show.
    cap.answer = [](int i, const lcmd_msg &, cmd_script &s) {
        s.rparm[39] = i == 0 ? 7 : 2;
        put_be16(s.rparm, uint16_t(0x10 + i));      // form 0's next position
        put_be16(s.rparm + 36, uint16_t(0x20 + i)); // form 1's
        s.rparm[447] = 0xEE;
    };
    EXPECT_EQ(lcmd_eldevprov_get_page(&r, "t"), AREQ_INVARG); // no buffer
    r.list = buf;
    r.list_bytes = 400;
    EXPECT_EQ(lcmd_eldevprov_get_page(&r, "t"), AREQ_INVARG); // too small for form 1
    // Both refusals came before any send, so the first good read is message 0.
    EXPECT_EQ(cap.count(), 0u);
    r.list_bytes = sizeof buf;
    ASSERT_EQ(lcmd_eldevprov_get_page(&r, "t"), 0);
    EXPECT_EQ(r.count, 3);
    EXPECT_EQ(buf[447], 0xEE);
    ASSERT_EQ(lcmd_eldevprov_get_page(&r, "t"), 0);
    EXPECT_EQ(r.count, 2);
    expect_fields(cap.at(0), {{"form", B(4), 1, 1}, {"port", B(16), 2, 6}, {"wwn", B(20), 1, 0x50}});
    // The first reply left 0x20 at buffer byte 36, and the second request sends it back at B(34).
    expect_fields(cap.at(1), {{"position", B(34), 2, 0x20}});
    // Cleared so that a write to the last byte by the other reader would be seen; the form 1 reads
    // had set it to 0xEE.
    buf[447] = 0;
    ASSERT_EQ(lcmd_eldevprov_get_page2(&r, "t"), 0);
    ASSERT_EQ(lcmd_eldevprov_get_page2(&r, "t"), 0);
    // Form 0 takes its page number from buffer bytes 0 and 1. Call 1 left 0x11 there, and call 2
    // then left 0x12 for the last request.
    expect_fields(cap.at(2), {{"form", B(4), 1, 0}, {"page", 216, 4, 0x11}});
    expect_fields(cap.at(3), {{"page", 216, 4, 0x12}});
    EXPECT_EQ(buf[447], 0); // 400 bytes only
    r.list = nullptr;       // the caller's buffer is not freed
}

} // namespace
