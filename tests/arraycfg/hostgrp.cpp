// Host group and host requests: the lookups and lists with the fallback of the long form,
// the SETs of host groups, host modes and LU paths, and the one-shot serial selector.
#include "lib/qarndg_dbg.h"
#include "pairop/pairop.h"
#include "tests/arraycfg/capture.h"

namespace {

using hostgrp_test = areq_test;

// The long form is asked first; byte 2 of its reply is 0, so the lookup starts again with plain
// 16-byte names. Group 31 is entry 31 % 30 = 1 of page 31 / 30 = 1, which is why the name is
// placed at 24 + 16.
TEST_F(hostgrp_test, long_form_falls_back_to_the_plain_names_when_the_array_does_not_know_it)
{
    c.host_grp = 31;
    cap.answer = [](int, const lcmd_msg &q, cmd_script &s) {
        put_be32(s.rparm + 20, 40);
        s.rparm[2] = 0; // form unknown
        // The first page holds another name at the same place, so taking the entry from the wrong
        // page would show.
        const char *name = q.desc.p4 == 1 ? "SHORTNAME31" : "WRONG";
        std::memcpy(s.rparm + 24 + 16, name, std::strlen(name) + 1);
    };
    ASSERT_EQ(lcmd_get_lun_grp_ln_ex(&r, "t"), 0);
    EXPECT_EQ(r.name_len, 16);
    EXPECT_STREQ(r.grp_name, "SHORTNAME31");
    ASSERT_EQ(cap.count(), 3u); // the long form asked, then the plain lookup's two pages
    expect_fields(cap.at(0), {{"form", B(1), 1, 1}});
    expect_fields(cap.at(2), {{"form", B(1), 1, 0}, {"P4", 216, 4, 1}});
    // A host group beyond the table: no object, no line.
    c.host_grp = 40;
    logs.clear();
    EXPECT_EQ(lcmd_get_lun_grp_ln(&r, "t"), -51);
    EXPECT_EQ(logs.lines(), "");
}

// With seven 64-byte names a page, group 8 is entry 8 % 7 = 1 of page 8 / 7 = 1, at 24 + 64 in the
// reply. The first character is the page number, so '1' proves that the second page was used.
TEST_F(hostgrp_test, long_names_seven_a_page)
{
    c.host_grp = 8;
    cap.answer = [](int, const lcmd_msg &q, cmd_script &s) {
        put_be32(s.rparm + 20, 9);
        s.rparm[2] = 1;
        std::memset(s.rparm + 24 + 64, 'x', 64); // unterminated, 64 characters
        s.rparm[24 + 64] = char('0' + q.desc.p4);
    };
    ASSERT_EQ(lcmd_get_lun_grp_ln_ex(&r, "t"), 0);
    EXPECT_EQ(r.name_len, 64);
    // The name fills its 64 bytes with no terminator in the reply, so a length of exactly 64 shows
    // that the lookup ends the string itself.
    EXPECT_EQ(std::strlen(r.grp_name), 64u);
    EXPECT_EQ(r.grp_name[0], '1');
    areq_free(&r);
    cap.install();
    cap.answer = [](int, const lcmd_msg &, cmd_script &s) {
        put_be32(s.rparm + 20, 14);
        s.rparm[2] = 1;
    };
    ASSERT_EQ(lcmd_get_lun_grp_ln_ex_all(&r, "t"), 0);
    EXPECT_EQ(cap.count(), 3u); // 14 / 7 + 1
    // Each page adds 7 * 64 = 448 bytes to the list, the last page included although no names are
    // left for it.
    EXPECT_EQ(r.list_bytes, 3u * 448);
}

TEST_F(hostgrp_test, iscsi_targets_and_all_host_groups_with_nothing_to_list)
{
    ASSERT_EQ(lcmd_get_lun_grp_ln_iscsiname(&r, "t"), 0);
    EXPECT_EQ(r.list, nullptr);
    EXPECT_EQ(r.count, 0);
    // Byte 2 of the reply repeats the form, and 3 is the one for all ports. Both counts are still
    // zero, so the request succeeds without a list.
    pages([](int, uint8_t *p) { p[2] = 3; });
    ASSERT_EQ(lcmd_get_lun_grp_ln_allhgrp(&r, "t"), 0);
    EXPECT_EQ(r.list, nullptr);
    // An array that answers the all-ports form with another one does not support it.
    pages([](int, uint8_t *p) { p[2] = 0; });
    EXPECT_EQ(lcmd_get_lun_grp_ln_allhgrp(&r, "t"), -46);
}

// The group range is taken from the lowest and highest bits set in the login's map and is sent one
// higher: bits 3 and 9 become 4 and 10. The groups between them are not told apart in the request.
TEST_F(hostgrp_test, all_host_groups_send_the_resource_group_range_on_every_page)
{
    auth_unit u[1] = {};
    u[0].serial = 64015;
    auth_setbit(u[0].rsgmap, 3);
    auth_setbit(u[0].rsgmap, 9);
    c.auth_tbl = u;
    r.at_port = 10005;
    pages([](int, uint8_t *p) {
        p[2] = 3;
        // Two counts come back, 13 here and 2 in the next field, and the larger decides the pages.
        // Going by the smaller would give 2 / 6 + 1 = 1 page instead of 3.
        put_be32(p + 16, 13);
        put_be32(p + 20, 2);
    });
    ASSERT_EQ(lcmd_get_lun_grp_ln_allhgrp(&r, "t"), 0);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.count2, 13);
    ASSERT_EQ(cap.count(), 3u); // max(2, 13) / 6 + 1
    for (size_t i = 0; i < 3; i++)
        expect_fields(cap.at(i), {{"P1", 204, 4, 10005}, {"first", B(6), 2, 4}, {"last", B(8), 2, 10}});
}

// The type code depends on the object type and decides whether the name is sent, while the port
// type decides about the iSCSI name. Both names are filled in from the start, so an empty field in
// the message means that the request left it out.
TEST_F(hostgrp_test, set_lun_grp_sends_the_name_and_on_iscsi_ports_the_iscsi_name)
{
    c.obj_type = 1;
    c.host_grp = 0x0102;
    std::strcpy(c.obj_name, "HG-NEW");
    std::strcpy(c.iscsi_name, "iqn.1994-04.example:t1");
    // The mode bits are merged into the flag byte: 0x20 with 0x01 gives 0x21.
    c.mode_bits = 0x01;
    r.port_type = 1;
    ASSERT_EQ(lcmd_set_lun_grp(&r, "t"), 0);
    expect_fields(cap.at(0),
                  {{"flag byte", 224, 1, 0x21},
                   {"host group", B(2), 2, 0x0102},
                   {"type code", B(22), 1, 2},
                   {"name", B(24), 6, 0x48472D4E4557},
                   {"iSCSI name", B(88), 1, 0}});
    // Port type 4 is the iSCSI case. The field then starts with "iqn." and the bytes from 311 on
    // stay zero.
    r.port_type = 4;
    ASSERT_EQ(lcmd_set_lun_grp(&r, "t"), 0);
    expect_fields(cap.at(1), {{"iSCSI name", B(88), 4, 0x69716E2E}, {"after it", B(311), 3, 0}});
    c.obj_type = 3; // code 0: no name
    ASSERT_EQ(lcmd_set_lun_grp(&r, "t"), 0);
    expect_fields(cap.at(2), {{"type code", B(22), 1, 0}, {"name", B(24), 1, 0}});
}

// The message has a fixed size, so both lists have a limit, handled differently. Of 70 LDEVs the
// first 36 are sent and the rest are dropped without an error, whereas a value list that is too
// long or negative is refused with -3 and nothing is sent.
TEST_F(hostgrp_test, host_mode_list_is_bounded_by_what_reaches_the_array)
{
    c.obj_type = 3;
    c.host_grp = 7;
    c.host_mode = 0x21;
    c.val_list_n = AREQ_VALMAX;
    for (int i = 0; i < AREQ_VALMAX; i++) c.val_list[i] = 0x100 + i;
    r.count = 70;
    // Each LDEV is its index plus 1, so the last one sent, at 30 + 2 * 35, has to read 36.
    for (int i = 0; i < AREQ_LDEVMAX; i++) put_be16(r.ldev_list + 2 * i, uint16_t(i + 1));
    ASSERT_EQ(lcmd_set_lun_hst_mode(&r, "t"), 0);
    // Entry 43 starts at 115 + 8 * 43 = 459 and ends at 466. A 45th entry would occupy bytes 467
    // to 474 and run into the sequence at 472. In the entry, 0x12B is cut to its low byte 0x2B,
    // followed by host group 7 and host mode 0x21.
    expect_fields(cap.at(0),
                  {{"operation", B(6), 1, 0},
                   {"host mode", B(24), 2, 0x21},
                   {"LDEVs (at most 36)", B(29), 1, 36},
                   {"LDEV 36", B(30 + 70), 2, 36},
                   {"after LDEV 36", B(30 + 72), 2, 0},
                   {"entries", B(114), 1, 44},
                   {"entry 43", B(115 + 8 * 43), 8, 0x2B00000700210000},
                   {"sequence", B(472), 1, 0}});
    for (int n : {45, -1}) {
        c.val_list_n = n;
        EXPECT_EQ(lcmd_set_lun_hst_mode(&r, "t"), -3) << n;
    }
    EXPECT_EQ(cap.count(), 1u);
}

// The options choose the operation: opt1 0x100000 gives 6, and op_code 0x4022 with opt1 cleared
// gives 7. Byte 102 is shared: it holds the authentication in the first and the start of the name
// in the second, so the two forms cannot be mixed.
TEST_F(hostgrp_test, iscsi_host_mode_forms)
{
    c.obj_type = 4;
    c.iscsi_auth = 5;
    c.opt2 = 0x400;
    c.on_off = 1;
    c.opt1 = 0x100000;
    c.id_kind = 's';
    // Fills the whole source with one value, so the last byte copied shows how much each kind
    // takes: up to byte 51 for 's', up to byte 31 for 'x'.
    std::memset(c.id_data, 0xAB, sizeof c.id_data);
    ASSERT_EQ(lcmd_set_lun_hst_mode(&r, "t"), 0);
    expect_fields(cap.at(0),
                  {{"operation", B(6), 1, 6},
                   {"auth", B(102), 1, 5},
                   {"on", B(106), 1, 2},
                   {"identification end", B(51), 1, 0xAB}});
    c.id_kind = 'x';
    ASSERT_EQ(lcmd_set_lun_hst_mode(&r, "t"), 0);
    expect_fields(cap.at(1), {{"12 bytes", B(31), 1, 0xAB}, {"not more", B(32), 1, 0}});
    // The opt1 bit from the steps before has to go, so that op_code decides the operation.
    c.opt1 = 0;
    c.op_code = 0x4022;
    c.host_mode = 9;
    std::strcpy(c.obj_name, "NICK");
    ASSERT_EQ(lcmd_set_lun_hst_mode(&r, "t"), 0);
    expect_fields(cap.at(2),
                  {{"operation", B(6), 1, 7}, {"host mode", B(24), 2, 9}, {"name", B(102), 4, 0x4E49434B}});
}

// Type 6 gives operation 5, while 5 and 0 both give 4. The value loses its top 16 bits:
// 0x1122334455667788 is sent as 0x334455667788.
TEST_F(hostgrp_test, lu_path_operation_by_object_type)
{
    c.lp_val1 = 0x1122334455667788ull;
    c.lp_val1_kind = 3;
    put_be16(r.ldev_list, 0x0123);
    // The request also copies six bytes from the reply kept by an earlier LDEV map, so that map
    // has to be read before the path is set. Here the test writes them by hand.
    put_be16(r.reply + 368, 0x0A0B);
    put_be32(r.reply + 24, 0x01020304);
    for (int t : {6, 5, 0}) {
        c.obj_type = t;
        ASSERT_EQ(lcmd_set_lun_hst_path(&r, "t"), 0);
    }
    expect_fields(cap.at(0),
                  {{"operation", B(6), 1, 5},
                   {"kind", B(7), 1, 3},
                   {"value (low 48 bits)", B(8), 6, 0x334455667788},
                   {"one LDEV", B(29), 1, 1},
                   {"LDEV", B(30), 2, 0x0123},
                   {"map bytes 368-369", B(108), 2, 0x0A0B},
                   {"map bytes 24-27", B(110), 4, 0x01020304},
                   {"no host group", B(2), 2, 0}});
    expect_fields(cap.at(1), {{"operation", B(6), 1, 4}});
    expect_fields(cap.at(2), {{"operation", B(6), 1, 4}});
}

// The selector has to last for the whole list, because a later page sent without it would lack the
// serial and the 0x40 flag. It is back at 0 once the list is complete, and the next list goes out
// with flag 0x20 and serial -1.
TEST_F(hostgrp_test, one_shot_selector_serves_every_page_of_one_host_list)
{
    r.sel_once = 64016;
    r.exec_serial = 64016;
    c.host_grp = 2;
    pages([](int, uint8_t *p) {
        // 61 hosts need a second request, which is what shows that the selector is not used up by
        // the first.
        put_be32(p + 20, 61);
        p[19] = 7;
        std::memcpy(p + 6, "IDENT-TWELVE", 12);
    });
    ASSERT_EQ(lcmd_get_lun_hst(&r, "t"), 0);
    ASSERT_EQ(cap.count(), 2u);
    for (size_t i = 0; i < 2; i++)
        expect_fields(cap.at(i),
                      {{"flag byte", 224, 1, 0x60},
                       {"serial", 196, 4, 64016},
                       {"selector", B(508), 4, 64016},
                       {"host group", B(2), 2, 2}});
    EXPECT_EQ(r.sel_once, 0);
    EXPECT_EQ(r.count, 61);
    EXPECT_EQ(r.hst_info, 7);
    // The twelve characters are copied without a terminator, so they are compared as bytes.
    EXPECT_EQ(std::memcmp(r.hst_ident, "IDENT-TWELVE", 12), 0);
    areq_free(&r);
    ASSERT_EQ(lcmd_get_lun_hst(&r, "t"), 0);
    expect_fields(cap.at(2), {{"flag byte", 224, 1, 0x20}, {"serial", 196, 4, 0xFFFFFFFF}});
}

// Byte 18 of the reply is set to 1, and the identification is then taken from the 32 bytes at 20.
// The port and host group sent are those of at_port and at_hgrp.
TEST_F(hostgrp_test, hmo_form_takes_the_identification_its_flag_names)
{
    r.at_port = 3;
    r.at_hgrp = 4;
    pages([](int, uint8_t *p) {
        p[18] = 1;
        std::memset(p + 20, 'L', 32);
    });
    ASSERT_EQ(lcmd_get_lun_hst_hmo(&r, "t"), 0);
    expect_fields(cap.at(0), {{"P1", 204, 4, 3}, {"host group", B(2), 2, 4}, {"HMO", B(19), 1, 1}});
    // The last of the 32 bytes shows that the identification was copied in full.
    EXPECT_EQ(r.hst_ident[31], 'L');
}

} // namespace

namespace {

// The LU path of a pair operation's volume: the volume's entry gives the address, the request's
// arguments what the operation record does not hold.
TEST_F(hostgrp_test, lu_path_of_a_pair_operation_volume)
{
    static pairvol pv[2] = {};
    // The second entry is used, so a request that ignored the index would send the zeros of the
    // first.
    pairvol &e = pv[1];
    // The stored port carries an offset of 20000, which is taken off again: 0x21 is sent.
    e.l.port = 0x21 + 20000;
    e.l.unit = 0;
    e.l.slpr = 3;
    put_be16(e.l.ldev + 2, 0x0456);
    // These six bytes of the volume entry take the place of the map bytes in the other form and
    // are sent at 108 to 113.
    for (int i = 0; i < 6; i++) e.l.ldev[274 + i] = uint8_t(0xA0 + i);
    grpctx g = {};
    g.count = 2;
    g.pv = pv;
    g.cmdname = "duoexpect";
    hst_path_arg a;
    a.mode_bits = 0x01;
    a.path_value = 0x0000000200010007ull; // host group 1, LUN 7 (the low 48 bits)
    // Kind 2 leads to operation 5, and the kind byte in the message stays 0.
    a.path_kind = 2;
    ASSERT_EQ(lcmd_set_lun_hst_path_dev(&g, 1, a), 0);
    expect_fields(cap.at(0),
                  {{"sub-command", 160, 1, 0xE5},
                   {"port", 204, 4, 0x21},
                   {"partition", 227, 1, 3},
                   {"flag byte", 224, 1, 0x21},
                   {"operation", B(6), 1, 5},
                   {"kind", B(7), 1, 0},
                   {"value", B(8), 6, 0x000200010007},
                   {"one LDEV", B(29), 1, 1},
                   {"ldev", B(30), 2, 0x0456},
                   {"LDEV data", B(108), 6, 0xA0A1A2A3A4A5},
                   {"no login", B(472), 4, 0},
                   {"no selector", 224, 1, 0x21}});
    a.path_kind = 1;
    a.build_only = true;
    EXPECT_EQ(lcmd_set_lun_hst_path_dev(&g, 1, a), 0);
    EXPECT_EQ(cap.count(), 1u);
    // The group has two volumes, so index 2 is the first one out of range. It is refused even when
    // the request would only be built.
    EXPECT_EQ(lcmd_set_lun_hst_path_dev(&g, 2, a), AREQ_INVARG);
    // Has to be cleared first: a request that is only built never gets to the failing answer.
    a.build_only = false;
    cap.answer = [](int, const lcmd_msg &, cmd_script &s) { s.result = -35; };
    EXPECT_EQ(lcmd_set_lun_hst_path_dev(&g, 0, a), -35);
    EXPECT_NE(logs.lines().find("[duoexpect] L_CMD(SET_LUN_HST) ERROR :rc = -35"), std::string::npos);
}


// The pair-volume form honours the operation record: its build-only flag sends nothing, and its
// login table serves when the arguments name none. The login pair goes only where the manager
// tests resource groups and the unit's login holds an array serial, whatever the handle.
TEST_F(hostgrp_test, lu_path_of_a_pair_operation_volume_follows_the_record_and_the_login_rule)
{
    static pairvol pv[1] = {};
    pv[0].l.port = 0x21;
    pv[0].l.unit = 0;
    pairop_rec op = {};
    auth_unit u[1] = {};
    op.auth = u;
    grpctx g = {};
    g.count = 1;
    g.pv = pv;
    g.op = &op;
    g.cmdname = "sitegrab";
    hst_path_arg a;
    // The flag of the record is enough by itself; the arguments still have their defaults here.
    op.flags = PO_BUILDONLY;
    EXPECT_EQ(lcmd_set_lun_hst_path_dev(&g, 0, a), 0);
    EXPECT_EQ(cap.count(), 0u);
    op.flags = 0;
    const int32_t saved = dbg_mgrinfo;
    const struct {
        // The login column is the pair read as one 32-bit number, the sequence in the upper half.
        // Sequence 0x10077 is cut to 0x0077, so handle 5 gives 0x00770005. Handle 0 still counts
        // as a login, while handle 5 without a serial does not.
        const char *name;
        bool rsgchk;
        int32_t serial;
        uint16_t handle;
        bool via_args;
        uint64_t login;
    } rows[] = {
        {"serial, handle 0", true, 64015, 0, false, 0x00770000},
        {"serial, handle 5", true, 64015, 5, true, 0x00770005},
        {"no serial, handle 5", true, 0, 5, false, 0},
        {"manager does not test", false, 64015, 5, false, 0},
    };
    for (const auto &w : rows) {
        cap.install();
        dbg_mgrinfo = w.rsgchk ? int32_t(MGRINFO_RSGCHK) : 0;
        u[0].serial = w.serial;
        u[0].seqno = 0x10077;
        u[0].handle = w.handle;
        // The table is given in one place and the other is null, so each source has to work
        // without help from the other.
        a.auth_tbl = w.via_args ? u : nullptr;
        op.auth = w.via_args ? nullptr : u;
        ASSERT_EQ(lcmd_set_lun_hst_path_dev(&g, 0, a), 0) << w.name;
        ASSERT_EQ(cap.count(), 1u) << w.name;
        expect_fields(cap.at(0), {{w.name, B(472), 4, w.login}});
    }
    // The manager information is global and would otherwise carry over into later tests.
    dbg_mgrinfo = saved;
}

} // namespace
