// Resource-group requests: the three lists with their pages, end entry and caps, the move
// forms with their look-ups and permission test, and the group forms.
#include "lib/qarndg_dbg.h"
#include "tests/arraycfg/capture.h"
#include "tests/support/textcat.h"

namespace {

// Checks the resource-group lists, the moves of objects between groups and the requests on the
// groups themselves. The fixture offers a login whose group map feeds the permission test, and
// scripted pages for the names list. A move with a login first looks up the group that holds the
// object and goes out only if the login's map has that group; without a login it is sent at once.
// The permission switch is the global dbg_mgrinfo, so the fixture puts it back after each test.
class rsrcgrp_test : public areq_test {
  protected:
    ~rsrcgrp_test() override { dbg_mgrinfo = saved; }
    // A login on unit 0 whose map holds resource group 0 (and 5 when asked), the test in force.
    void login(bool with5)
    {
        unit.serial = 64015;
        unit.seqno = 3;
        unit.handle = 0x44;
        // Bits are only added, so login(true) after login(false) gives a map with groups 0 and 5.
        auth_setbit(unit.rsgmap, 0);
        if (with5) auth_setbit(unit.rsgmap, 5);
        c.auth_tbl = &unit;
        // Only the check flag is switched on; the other bits of dbg_mgrinfo stay as they were.
        dbg_mgrinfo = int32_t(uint32_t(dbg_mgrinfo) | MGRINFO_RSGCHK);
    }
    // Replies of P pages and N entries whose first name byte is 'a' + page.
    void list_pages(int p, int n)
    {
        // p and n are captured by value because the replies are made after this helper has
        // returned.
        pages([p, n](int page, uint8_t *b) {
            put_be16(b, uint16_t(p));
            put_be16(b + 16, uint16_t(n));
            // All twelve 38-byte entries are filled whatever N says, so a conversion that runs
            // past N would pick up plausible entries instead of zeros.
            for (int i = 0; i < 12; i++) {
                b[18 + 38 * i] = uint8_t('a' + page);
                b[18 + 38 * i + 32] = uint8_t(i); // the six bytes passed on
            }
        });
    }
    auth_unit unit{};
    // Taken when the fixture is built, before login() can change the global, so the destructor
    // restores the value from before the test.
    int32_t saved = dbg_mgrinfo;
};

TEST_F(rsrcgrp_test, names_list_end_entry_within_what_was_converted)
{
    struct {
        int p, n;
        size_t sent, end;
    } const cases[] = {{2, 14, 2, 14}, {0, 3, 1, 3}, {1, 200, 1, 12}, {3, 30, 3, 30}, {2, 0, 2, 0}};
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << "P " << k.p << " N " << k.n);
        list_pages(k.p, k.n);
        const size_t before = cap.count();
        obj_ent *l = lcmd_getrsrcgrp_names("t", 1, 7, nullptr, &c);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(cap.count() - before, k.sent);
        EXPECT_EQ(l[k.end].kind, OBJ_END);
        EXPECT_EQ(l[k.end].name[0], 0);
        if (k.end > 0) {
            EXPECT_EQ(l[k.end - 1].kind, 7);
            // For 14 entries the last is index 13: page 13 / 12 = 1, so its name starts with 'b',
            // and its place on the page is 13 % 12 = 1.
            EXPECT_EQ(l[k.end - 1].name[0], 'a' + int((k.end - 1) / 12));
            EXPECT_EQ(l[k.end - 1].data[0], (k.end - 1) % 12);
        }
        // The caller owns the returned list and releases it with free.
        std::free(l);
    }
    const lcmd_msg m = cap.at(1);
    expect_frame(m, 0xF2, 0x20, -1, -1, 1);
    expect_fields(m,
                  {{"extended code", 204, 4, 4},
                   {"page", 216, 4, 1},
                   {"login", 212, 4, 0},
                   {"partition", 227, 1, 0},
                   {"action", B(2), 1, 0},
                   {"all groups", B(16), 32, 0}});
    // One group by name, and a failing later page.
    cap.answer = [](int i, const lcmd_msg &, cmd_script &s) {
        put_be16(s.rparm, 2);
        if (i > 0) s.result = -35;
    };
    const size_t at = cap.count();
    EXPECT_EQ(lcmd_getrsrcgrp_names("t", 0, 1, "RG-NAME-THAT-IS-LONGER-THAN-32-CHARS", &c), nullptr);
    EXPECT_EQ(msg_value(cap.at(at), B(16), 4), 0x52472D4Eu);
    // The name field holds 32 bytes: 'C' is the 32nd character and the rest of the name is cut
    // off, so byte 48 stays 0.
    EXPECT_EQ(cap.at(at).parm[16 + 31], 'C');
    EXPECT_EQ(cap.at(at).parm[16 + 32], 0);
}

TEST_F(rsrcgrp_test, detail_list_pages_count_cap_and_a_failing_page)
{
    login(true);
    pages([](int page, uint8_t *b) {
        put_be16(b, 2);
        put_be16(b + 16, 40); // more than two pages of seven hold
        b[18] = uint8_t(0x10 + page);
        // Byte 36 of the seventh and last entry of the page. On page 1 that is entry 13 of the
        // joined list, which is why 0x21 is expected at 64 * 13 + 36.
        b[18 + 64 * 6 + 36] = uint8_t(0x20 + page);
    });
    ASSERT_EQ(lcmd_getrsrcgrp_detail(&r, "t"), 0);
    EXPECT_EQ(r.count, 14);
    ASSERT_NE(r.rg_detail, nullptr);
    EXPECT_EQ(r.rg_detail[0], 0x10);
    EXPECT_EQ(r.rg_detail[64 * 7], 0x11);
    EXPECT_EQ(r.rg_detail[64 * 13 + 36], 0x21);
    expect_fields(cap.at(0), {{"action", B(2), 1, 1}, {"login", 212, 4, 3}, {"handle", 220, 2, 0x44}});
    cap.answer = [](int i, const lcmd_msg &, cmd_script &s) {
        put_be16(s.rparm, 3);
        // The first call used messages 0 and 1, so message 4 is the third page of the second call.
        // The two pages already read are dropped with it.
        if (i == 4) s.result = -35;
    };
    areq_free(&r);
    EXPECT_EQ(lcmd_getrsrcgrp_detail(&r, "t"), -35);
    EXPECT_EQ(r.rg_detail, nullptr);
    EXPECT_NE(logs.text().find("[t] L_CMD(GET_CLI_PARAM/GETRSRCGRP/DETAIL) ERROR :rc = -35"),
              std::string::npos);
}

TEST_F(rsrcgrp_test, paged_list_by_the_entry_count)
{
    r.port_word = 6;
    cap.answer = [](int i, const lcmd_msg &, cmd_script &s) {
        // The number of requests follows from the entry count alone: 25 entries at 12 a page need
        // three pages, each kept as 12 * 38 = 456 bytes.
        put_be16(s.rparm + 16, 25);
        s.rparm[18] = uint8_t(0x30 + i);
        s.rdesc.serial = 64015;
        if (i == 5) s.result = -1;
    };
    ASSERT_EQ(lcmd_getrsrcgrp(&r, "t"), 0);
    ASSERT_EQ(cap.count(), 3u);
    EXPECT_EQ(r.count, 25);
    ASSERT_EQ(r.list_bytes, 3 * 456u);
    EXPECT_EQ(r.list[456 * 2], 0x32);
    expect_fields(cap.at(2), {{"page", 216, 4, 2}, {"partition", 227, 1, 6}, {"login", 212, 4, 0}});
    // A failing later page keeps what was read.
    areq_free(&r);
    EXPECT_EQ(lcmd_getrsrcgrp(&r, "t"), -1);
    // The second call starts at message 3, so 0x34 is its second page. Unlike the detail list,
    // this one keeps the pages read before the failure.
    EXPECT_EQ(r.list[456], 0x34);
    EXPECT_NE(logs.text().find("[t] L_CMD(GET_CLI_PARAM, ext. code:GETRSRCGRP) ERROR :rc = -1"),
              std::string::npos);
}

TEST_F(rsrcgrp_test, move_forms)
{
    c.ldev = 0x0123;
    c.pg_num1 = 3;
    c.pg_num2 = 4;
    // The port is the value modulo 10000: 30005 gives 5.
    c.port = 5 + 10000 * 3; // port 5, host group 2
    c.host_grp = 2;
    c.alt_ldev = 0x0456;
    c.alt_port = 9;
    c.alt_num = 0x0789;
    std::strcpy(c.obj_name, "nineteen-characters");
    r.rg_id = 7;
    struct {
        const char *what;
        int opt1, opt2, type;
        bool reg;
        // act_sub holds the action in its high byte and the sub-op in its low byte; id and second
        // each hold two 16-bit halves, such as port 5 and host group 2 in 0x00050002.
        uint64_t act_sub, kind, id, group, second;
    } const cases[] = {
        {"ldev in", 0x8 | 0x1, 0, 0, true, 0x0301, 1, 0x01230000, 7, 0},
        {"ldev out", 0x8, 0, 0, false, 0x0301, 1, 0x01230000, 0, 0},
        {"parity group in", 0, 0x1, 0, true, 0x0301, 2, 0x00030004, 7, 0},
        {"external group out", 0, 0x2, 0, false, 0x0301, 3, 0x00030004, 0, 0},
        {"host group in", 0x200000 | 0x1, 0, 0, true, 0x0301, 5, 0x00050002, 7, 0},
        {"port out", 0x1, 0, 0, false, 0x0301, 4, 0x00050000, 0, 0},
        {"second ldev in", 0x8 | 0x40, 0x4, 15, true, 0x0106, 1, 0x01230000, 0, 0x04560789},
        {"second port in", 0x1, 0, 15, true, 0x0106, 4, 0x00050000, 0, 0x00090000},
        {"second ldev out", 0x8, 0, 16, false, 0x0207, 1, 0x01230000, 0, 0x04560000},
        {"second form of a group", 0, 0x1, 15, true, 0x0301, 2, 0x00030004, 7, 0},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        const auto &k = cases[i];
        // When several object bits are set, the LDEV bit 0x8 wins over the port bit 0x1, and so
        // does the host group bit 0x200000. The group number is sent only when an object is moved
        // in by the plain form.
        c.opt1 = k.opt1;
        c.opt2 = k.opt2;
        // Types 15 and 16 choose the second form, with the other object in bytes 80-83. A parity
        // group has no such form: with type 15 it goes out as a plain move into group 7.
        c.obj_type = k.type;
        ASSERT_EQ((k.reg ? lcmd_rsrcgrp_reg : lcmd_rsrcgrp_del)(&r, "t"), 0) << k.what;
        ASSERT_EQ(cap.count(), i + 1) << k.what; // no look-up without a login
        const lcmd_msg m = cap.at(i);
        SCOPED_TRACE(k.what);
        expect_fields(m,
                      {{"extended code", 204, 4, 4},
                       {"action", B(2), 1, k.act_sub >> 8},
                       {"sub-op", B(4), 1, k.act_sub & 0xFF},
                       {"group", B(48), 2, k.group},
                       {"kind", B(56), 1, k.kind},
                       {"object", B(58), 4, k.id},
                       {"second object", B(80), 4, k.second}});
    }
    // The name has 19 characters but only 18 are sent: bytes 100 and 101 hold 'e' and 'r', and
    // byte 102 is 0 where the final 's' would be.
    expect_fields(cap.at(6), {{"name", B(84), 4, 0x6E696E65}, {"name end", B(100), 3, 0x657200}});
}

TEST_F(rsrcgrp_test, look_ups_and_the_permission_test)
{
    c.opt1 = 0x8;
    c.ldev = 0x20;
    r.rg_id = 0;
    cap.answer = [](int i, const lcmd_msg &req, cmd_script &s) {
        // The look-up reply says that the LDEV belongs to group 5.
        if (req.desc.subcmd == 0xD4) put_be16(s.rparm + 456, 5);
        (void)i;
    };
    login(false);
    // The target, group 0, is in the map, but the object's present group 5 is not, and that is
    // enough to refuse the move.
    EXPECT_EQ(lcmd_rsrcgrp_reg(&r, "t"), AREQ_GPERM);
    ASSERT_EQ(cap.count(), 1u); // the look-up only
    expect_fields(cap.at(0), {{"LDEV_MAP", 160, 1, 0xD4}, {"ldev", 220, 2, 0x20}});
    EXPECT_EQ(lcmd_rsrcgrp_del(&r, "t"), AREQ_GPERM);
    ASSERT_EQ(cap.count(), 2u);
    // With group 5 in the map the move is sent; the second form sends the group found.
    login(true);
    c.obj_type = 15;
    ASSERT_EQ(lcmd_rsrcgrp_reg(&r, "t"), 0);
    ASSERT_EQ(cap.count(), 4u);
    // Message 2 was the look-up and message 3 is the move. It carries group 5 from the look-up and
    // not r.rg_id, which is 0.
    expect_fields(cap.at(3), {{"sub-op", B(4), 1, 6}, {"group found", B(48), 2, 5}, {"login", 212, 4, 3}});
    // A parity-group list without entries skips the test; build-only sends the look-up alone.
    c.opt1 = 0;
    c.opt2 = 0x1;
    c.flags = AREQ_BUILDONLY;
    // Goes back to the default reply, which has no parity-group entries.
    cap.answer = {};
    ASSERT_EQ(lcmd_rsrcgrp_reg(&r, "t"), 0);
    ASSERT_EQ(cap.count(), 5u);
    expect_fields(cap.at(4), {{"RAIDGRPPRV", 204, 4, 17}, {"short entries", B(4), 1, 1}});
    // Host group and port look-ups, refused by their groups.
    c.flags = 0;
    c.opt2 = 0;
    c.port = 3;
    // Group 9, which the replies below report for both the host group and the port, was never put
    // in the map.
    unit.rsgmap[0] = 0x80; // group 0 only
    for (int opt1 : {0x200000, 0x1}) {
        cap.answer = [](int, const lcmd_msg &req, cmd_script &s) {
            put_be16(s.rparm + 4, 9);     // the host group's
            s.rparm[0] = 1;               // one page of ports
            // Port entries are 16 bytes long and start at byte 24, so port 3 begins at 72, with
            // its type in byte 73 and its group in bytes 82-83.
            s.rparm[24 + 16 * 3 + 1] = 1; // port 3: a fibre port
            put_be16(s.rparm + 24 + 16 * 3 + 10, 9);
            (void)req;
        };
        c.opt1 = opt1;
        const size_t before = cap.count();
        EXPECT_EQ(lcmd_rsrcgrp_reg(&r, "t"), AREQ_GPERM) << opt1;
        // The last message is still a look-up, 0xE0 for a port or 0xE1 for a host group, so no
        // move followed it.
        EXPECT_EQ(cap.at(cap.count() - 1).desc.subcmd, opt1 == 0x1 ? 0xE0 : 0xE1) << opt1;
        EXPECT_LE(cap.count() - before, 2u);
    }
}

TEST_F(rsrcgrp_test, group_forms)
{
    std::strcpy(c.obj_name, "RG1");
    r.rg_id = 0x12;
    c.rg_num = 0x34;
    c.ext_model = 9;
    c.ext_serial = 0x01020304;
    c.on_off = 0;
    struct {
        const char *what;
        int (*fn)(areq_res *, const char *);
        // The option bits choose the sub-op. For a set, 0x1000 comes before 0x400, so both
        // together send the serial form 3; 0x400 alone sends 5 and neither sends 4. A rename takes
        // its group from c.rg_num, while a delete or set takes r.rg_id.
        int opt2;
        uint64_t act_sub, group;
        const char *op;
    } const cases[] = {
        {"create", lcmd_rsrcgrp_reg, 0, 0x0100, 0, "SETRSRCGRP/REG"},
        {"create with a serial", lcmd_rsrcgrp_reg, 0x1000, 0x0100, 0, "SETRSRCGRP/REG"},
        {"rename", lcmd_rsrcgrp_reg, 0x800000, 0x0302, 0x34, "SETRSRCGRP/SET/REG"},
        {"delete", lcmd_rsrcgrp_del, 0, 0x0200, 0x12, "SETRSRCGRP/DEL"},
        {"serial", lcmd_rsrcgrp_set, 0x1000 | 0x400, 0x0303, 0x12, "SETRSRCGRP/SET"},
        {"off", lcmd_rsrcgrp_set, 0x400, 0x0305, 0x12, "SETRSRCGRP/SET"},
        {"plain", lcmd_rsrcgrp_set, 0, 0x0304, 0x12, "SETRSRCGRP/SET"},
    };
    // A failing reply lets one call show both the request sent and the line logged.
    cap.answer = [](int, const lcmd_msg &, cmd_script &s) { s.result = -35; };
    for (size_t i = 0; i < std::size(cases); i++) {
        const auto &k = cases[i];
        c.opt2 = k.opt2;
        EXPECT_EQ(k.fn(&r, "t"), -35) << k.what;
        const lcmd_msg m = cap.at(i);
        SCOPED_TRACE(k.what);
        expect_fields(m,
                      {{"action", B(2), 1, k.act_sub >> 8},
                       {"sub-op", B(4), 1, k.act_sub & 0xFF},
                       {"group", B(48), 2, k.group}});
        // The log keeps growing over the loop, so the expected number is that of the rows so far
        // with the same text: 3 for SETRSRCGRP/SET at the last row. The closing bracket in the
        // pattern keeps SETRSRCGRP/SET/REG from being counted with it.
        EXPECT_EQ(text_count(logs.text(), std::string("L_CMD(SET_CLI_PARAM/") + k.op + ") ERROR :rc = -35"),
                  int(std::count_if(cases, cases + i + 1,
                                    [&](const auto &x) { return !std::strcmp(x.op, k.op); })));
    }
    // Without option 0x1000 the create leaves the serial at 0, although c.ext_serial is set.
    expect_fields(cap.at(0), {{"name", B(16), 4, 0x52473100}, {"serial", B(76), 4, 0}});
    expect_fields(cap.at(1), {{"model", B(73), 1, 9}, {"serial", B(76), 4, 0x01020304}});
    expect_fields(cap.at(2), {{"new name", B(16), 3, 0x524731}});
    expect_fields(cap.at(4), {{"model", B(73), 1, 9}, {"serial", B(76), 4, 0x01020304}});
    // on_off 0 is sent as 2 in byte 72.
    expect_fields(cap.at(5), {{"off", B(72), 1, 2}});
}

} // namespace
