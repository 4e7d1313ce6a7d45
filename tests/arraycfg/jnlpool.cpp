// Journal and pool requests: the fields they send, the forms their options choose, the LDEV
// counts they refuse, and what the two reads keep.
#include "tests/arraycfg/capture.h"

namespace {

using jnlpool_test = areq_test;

// Stores n unchanged as the count, even when it is negative or too large, because the refusal
// tests need the bad count itself. Only the array writes are bounded, so n = 300 cannot run past
// ldev_more. With n = 3 the numbers are 0x100 in ldev, then 0x101 and 0x102 in ldev_more.
void fill_ldevs(areq_ctx &c, int n)
{
    c.ldev_cnt = n;
    c.ldev = 0x100;
    for (int i = 1; i < n && i < AREQ_GRPLDEVMAX; i++) c.ldev_more[i - 1] = uint16_t(0x100 + i);
}

TEST_F(jnlpool_test, journal_registration_sends_its_ldevs_and_the_login)
{
    auth_unit units[1] = {};
    units[0].seqno = 0x1234;
    units[0].handle = 0x99;
    c.auth_tbl = units;
    c.small_id = 7;
    c.mode_bits = 0x02;
    // The partition byte is expected to be the low byte of this word: 0x0103 gives 3.
    r.port_word = 0x0103;
    fill_ldevs(c, 3);
    ASSERT_EQ(lcmd_jnlinfo_reg(&r, "t"), 0);
    const lcmd_msg m = cap.at(0);
    expect_frame(m, 0xF5, 0x22, -1, -1, 0);
    // A slot is four bytes with the LDEV number in its upper two, so 0x100 goes out as 0x01000000.
    // Slot i starts at 74 + 4 * i, which puts slot 2 at 82. Slot 3 must be zero, since only three
    // LDEVs were given.
    expect_fields(m,
                  {{"extended code", 204, 4, 8},
                   {"login sequence", 212, 4, 0x1234},
                   {"login handle", 220, 2, 0x99},
                   {"partition", 227, 1, 3},
                   {"action", B(2), 1, 1},
                   {"sub-operation", B(4), 1, 0},
                   {"lock-pass", B(3), 1, 0},
                   {"journal", B(16), 2, 7},
                   {"value byte", B(34), 1, 0xFF},
                   {"value kind", B(36), 2, 0x0200},
                   {"count", B(70), 2, 3},
                   {"slot 0", B(74), 4, 0x01000000},
                   {"slot 2", B(82), 4, 0x01020000},
                   {"slot 3", B(86), 4, 0}});
}

TEST_F(jnlpool_test, ldev_counts_beyond_the_slots_or_negative_are_refused_unsent)
{
    // The op code belongs to the row because it decides whether a request takes LDEVs at all:
    // deletion code 0x2030 sends no count, and a pool registration with an unknown code fails with
    // AREQ_NOOBJ. A wrong code here would miss the count check.
    struct {
        const char *what;
        int (*fn)(areq_res *, const char *);
        int op_code;
    } const reqs[] = {{"journal registration", lcmd_jnlinfo_reg, 0},
                      {"journal deletion of ldevs", lcmd_jnlinfo_del, 0x2031},
                      {"pool registration", lcmd_poolinfo_reg, 0x1050},
                      {"pool deletion of ldevs", lcmd_poolinfo_del, 0x2051}};
    for (const auto &q : reqs)
        for (int n : {65, 300, -1}) {
            c.op_code = q.op_code;
            fill_ldevs(c, n);
            EXPECT_EQ(q.fn(&r, "t"), AREQ_INVARG) << q.what << " with " << n;
        }
    // None of the twelve refused calls reached the array, which is also why the accepted
    // registration below is frame 0.
    EXPECT_EQ(cap.count(), 0u);
    // 64 fill every slot.
    c.op_code = 0x1050;
    // The numbers run from 0x100 to 0x13F. The last one sits in slot 63, at 118 + 252 = 370, and
    // is sent as 0x013F0000.
    fill_ldevs(c, 64);
    ASSERT_EQ(lcmd_poolinfo_reg(&r, "t"), 0);
    expect_fields(cap.at(0), {{"count", B(113), 1, 64}, {"last slot", B(118 + 4 * 63), 4, 0x013F0000}});
    // Without the LDEV form a deletion sends no count, so none is checked.
    c.op_code = 0x2030;
    // Set directly, so the same count that code 0x2031 refuses is present when 0x2030 ignores it.
    c.ldev_cnt = 65;
    ASSERT_EQ(lcmd_jnlinfo_del(&r, "t"), 0);
    expect_fields(cap.at(1), {{"action", B(2), 1, 2}, {"sub-operation", B(4), 1, 1}, {"count", B(70), 2, 0}});
}

TEST_F(jnlpool_test, journal_set_forms)
{
    c.small_id = 1;
    c.mu_num = 2;
    c.opt2 = 0x40000 | 0x200 | 0x10000 | 0x20000;
    c.jn_b1 = 5;
    c.sel3 = 6;
    c.jn_w1 = 0x0708;
    c.jn_w2 = 0;
    c.opt1 = 0x8000000;
    c.snap_param = 9;
    ASSERT_EQ(lcmd_jnlinfo_set(&r, "t"), 0);
    // Of the five bytes from 37, the 5 is jn_b1, the 6 is sel3 and the final 0x0708 is jn_w1. The
    // 9 of snap_param lands in byte 49.
    expect_fields(cap.at(0),
                  {{"sub-operation", B(4), 1, 2},
                   {"MU#", B(18), 2, 2},
                   {"bytes 37-41", B(37), 5, 0x0506010708},
                   {"bytes 48-50", B(48), 3, 0xFF0900},
                   {"bytes 52-55", B(52), 4, 0xFFFFFFFF}});
    // Assigning instead of or-ing drops the earlier option bits, which turns the sub-operation
    // from 2 to 3. The value fields keep their contents, so the zero at byte 37 shows that jn_b1,
    // still 5, is sent only when its option asks for it.
    c.opt2 = 0x10;
    c.opt_byte = 0x33;
    ASSERT_EQ(lcmd_jnlinfo_set(&r, "t"), 0);
    expect_fields(cap.at(1),
                  {{"sub-operation", B(4), 1, 3}, {"value", B(34), 1, 0x33}, {"bytes 37", B(37), 1, 0}});
}

TEST_F(jnlpool_test, pool_registration_by_kind)
{
    c.pool_id = 0x0102;
    // A code that names no kind of pool is refused before anything is sent.
    c.op_code = 0x1234;
    EXPECT_EQ(lcmd_poolinfo_reg(&r, "t"), AREQ_NOOBJ);
    EXPECT_EQ(cap.count(), 0u);
    c.op_code = 0x1090;
    // Deliberately longer than the field. The name occupies bytes 372 to 403, 32 characters, so
    // byte 403 is still 'N' (0x4E) and byte 404 must stay zero.
    std::memset(c.obj_name, 'N', 40);
    c.opt1 = 0x40;
    ASSERT_EQ(lcmd_poolinfo_reg(&r, "t"), 0);
    expect_fields(cap.at(0),
                  {{"extended code", 204, 4, 7},
                   {"flag byte", 224, 1, 0x20},
                   {"pool", B(16), 2, 0x0102},
                   {"kind", B(33), 2, 0x0200},
                   {"values", B(36), 8, 0xFFFF0000FFFFFFFF},
                   {"name end", B(403), 2, 0x4E00}});
    c.op_code = 0x1050;
    // Clearing the option leaves the 40 characters in obj_name, so the zero expected at byte 372
    // proves that the option, and not a filled name, causes the name to be sent.
    c.opt1 = 0;
    c.opt2 = 0x400 | 0x800;
    c.opt3 = 0x1000;
    c.on_off = 1;
    // 40 is 0x28 and fills the first two value bytes, which held 0xFFFF in the previous frame; a
    // pl_v2 of 0xFF is expected as 0 in the next two.
    c.pl_v1 = 40;
    c.pl_v2 = 0xFF;
    c.pl_flag = 1;
    ASSERT_EQ(lcmd_poolinfo_reg(&r, "t"), 0);
    expect_fields(cap.at(1),
                  {{"kind", B(33), 2, 0x0101},
                   {"values", B(36), 4, 0x00280000},
                   {"flag", B(416), 1, 2},
                   {"name", B(372), 1, 0}});
}

TEST_F(jnlpool_test, pool_set_takes_the_first_form_that_applies)
{
    // Several rows set bits of two forms at once to pin the order of the choice. Bit 0x20 gives
    // form 10 under op code 0x1051 but form 1 without it; 0x100000 wins over 0x4000000; and opt3
    // bit 0x4 means form 12 only when neither opt2 bit 0x400 (form 11) nor pair_b1 (form 13) is
    // set. When nothing applies, the request is still sent, with sub-operation 0.
    struct {
        const char *what;
        int op_code, opt2, opt3;
        uint8_t pair_b1, sel2;
        int subop;
    } const forms[] = {{"rename", 0x1051, 0x20, 0, 0, 0, 10},
                       {"form 1", 0, 0x20 | 0x800, 0, 0, 0, 1},
                       {"form 2 by selector", 0, 0x4000000, 0, 0, 0, 2},
                       {"form 4 over the selector", 0, 0x4000000 | 0x100000, 0, 0, 0, 4},
                       {"form 11", 0, 0x400, 0x4, 0, 0, 11},
                       {"form 13", 0, 0, 0x4, 1, 0, 13},
                       {"form 12", 0, 0, 0x4, 0, 0, 12},
                       {"form 14", 0, 0x40, 0x2000, 0, 1, 14},
                       {"form 14 with another selector", 0, 0x40, 0x2000, 0, 2, 0},
                       {"form 16", 0, 0, 0x2000 | 0x1000, 0, 0, 16},
                       {"form 15", 0, 0, 0x1000, 0, 0, 15},
                       {"none", 0, 0, 0, 0, 0, 0}};
    size_t i = 0;
    for (const auto &f : forms) {
        // All five deciding fields are rewritten for each row, as c lives through the whole loop
        // and a leftover bit would select the wrong form.
        c.op_code = f.op_code;
        c.opt2 = f.opt2;
        c.opt3 = f.opt3;
        c.pair_b1 = f.pair_b1;
        c.sel2 = f.sel2;
        // Each row must send exactly one frame. The assertion stops the test on a failure, because
        // the index used below would otherwise point at another row's frame.
        ASSERT_EQ(lcmd_poolinfo_set(&r, "t"), 0) << f.what;
        expect_fields(cap.at(i++), {{f.what, B(4), 1, uint64_t(f.subop)}});
    }
}

TEST_F(jnlpool_test, pool_set_values_of_its_forms)
{
    c.opt2 = 0x100000 | 0x1000000;
    c.pl_mode = 3;
    c.pl_mb1 = 0x11;
    c.pl_mb2 = 0x22;
    c.pl_b1 = 0x33;
    ASSERT_EQ(lcmd_poolinfo_set(&r, "t"), 0);
    // The two mode bytes are not adjacent: pl_mb1 goes to byte 71 and pl_mb2 to byte 80, followed
    // by pl_b1 in byte 81. The eight bytes between them, and the values at 36, were not asked for
    // and go out as all ones.
    expect_fields(cap.at(0),
                  {{"mode", B(32), 2, 3},
                   {"first mode byte", B(71), 1, 0x11},
                   {"kept values", B(72), 8, 0xFFFFFFFFFFFFFFFF},
                   {"second mode byte and pool byte", B(80), 2, 0x2233},
                   {"values", B(36), 2, 0xFFFF}});
    c.opt2 = 0x4000000;
    // Frame 0 belongs to the call above, so these selectors produce frames 1 to 4. The selector
    // picks which of bytes 44 to 47 are set: 0 sets byte 44 to 1, 3 sets byte 45 to 2 and byte 46
    // to 1, and 7 sets byte 47 to 2. Selector 8 sets none but is still sent.
    for (uint8_t sel : {0, 3, 7, 8}) {
        c.pl_sel = sel;
        ASSERT_EQ(lcmd_poolinfo_set(&r, "t"), 0);
    }
    expect_fields(cap.at(1), {{"selector 0", B(44), 4, 0x01000000}});
    expect_fields(cap.at(2), {{"selector 3", B(44), 4, 0x00020100}});
    expect_fields(cap.at(3), {{"selector 7", B(44), 4, 0x00000002}});
    expect_fields(cap.at(4), {{"selector 8", B(44), 4, 0}});
    c.opt2 = 0;
    c.opt3 = 0x2000 | 0x4000;
    // The field carries the value plus one in two bytes, so 0xFFFF wraps to 0.
    c.pl_w = 0xFFFF;
    c.pl_yes = 1;
    ASSERT_EQ(lcmd_poolinfo_set(&r, "t"), 0);
    expect_fields(cap.at(5), {{"yes", B(417), 1, 1}, {"value plus one", B(418), 2, 0}});
    // Form 12: four slots at most, SSIDs and bytes beside them; a negative count is refused.
    c.opt3 = 0x4 | 0x1 | 0x2;
    // Unlike the registrations, which refuse too many LDEVs, this form cuts six down to four and
    // succeeds. Unused SSID entries are zero, while unused bytes after 0x5C are 0xFF.
    fill_ldevs(c, 6);
    c.ssid_cnt = 2;
    c.ssid_list[0] = 0xA1;
    c.ssid_list[1] = 0xA2;
    c.pl_cnt2 = 1;
    c.pl_bytes[0] = 0x5C;
    ASSERT_EQ(lcmd_poolinfo_set(&r, "t"), 0);
    expect_fields(cap.at(6),
                  {{"count", B(112), 2, 4},
                   {"slot 3", B(130), 4, 0x01030000},
                   {"slot 4 is not sent", B(134), 4, 0},
                   {"ssids", B(404), 8, 0x00A100A200000000},
                   {"bytes", B(412), 4, 0x5CFFFFFF}});
    c.ldev_cnt = -1;
    EXPECT_EQ(lcmd_poolinfo_set(&r, "t"), AREQ_INVARG);
    // Seven frames were sent before the refused call: one for the modes, four for the selectors,
    // one for form 14 and one for form 12.
    EXPECT_EQ(cap.count(), 7u);
}

TEST_F(jnlpool_test, monitor_and_reallocation_controls)
{
    // The sub-operation depends on both the object type and the selector. A pair outside the table
    // of four, such as type 15 or selector 1, is not refused but sent as 0.
    struct {
        int obj_type;
        uint8_t sel2;
        int subop;
    } const rows[] = {{13, 6, 6}, {13, 7, 5}, {14, 6, 8}, {14, 7, 7}, {15, 6, 0}, {13, 1, 0}};
    c.opt2 = 0x40;
    for (size_t i = 0; i < std::size(rows); i++) {
        c.obj_type = rows[i].obj_type;
        c.sel2 = rows[i].sel2;
        ASSERT_EQ(lcmd_poolinfo_mon(&r, "t"), 0);
        expect_fields(cap.at(i),
                      {{"action", B(2), 1, 3}, {"sub-operation", B(4), 1, uint64_t(rows[i].subop)}});
    }
    cap.answer = [](int, const lcmd_msg &, cmd_script &s) { s.result = -35; };
    c.obj_type = 15;
    EXPECT_EQ(lcmd_poolinfo_mon(&r, "t"), -35);
    EXPECT_NE(logs.text().find("[t] L_CMD(SET_CLI_PARAM/SET_POOLINFO/REALLOC) ERROR :rc = -35"),
              std::string::npos)
        << logs.text();
    // Build-only sends nothing.
    c.flags = AREQ_BUILDONLY;
    // The scripted -35 is still installed, so a return of 0 also shows that no reply was
    // consulted.
    size_t before = cap.count();
    EXPECT_EQ(lcmd_poolinfo_mon(&r, "t"), 0);
    EXPECT_EQ(cap.count(), before);
}

TEST_F(jnlpool_test, the_two_reads)
{
    pages([](int, uint8_t *p) {
        p[0] = 0x42;
        // Byte 503 is the last of the 504-byte reply, so checking it together with byte 0 shows
        // that the whole page is kept.
        p[503] = 0x43;
    });
    c.serial_sel = -3;
    ASSERT_EQ(lcmd_getpoolinfo_cfg(&r, 0x0203, "t"), 0);
    expect_frame(cap.at(0), 0x81, 0x40, -1, -1, 0);
    expect_fields(cap.at(0),
                  {{"pool", 220, 2, 0x0203}, {"form", B(1), 1, 0}, {"selector", B(508), 4, 0xFFFFFFFD}});
    EXPECT_EQ(r.reply[0], 0x42);
    EXPECT_EQ(r.reply[503], 0x43);

    EXPECT_EQ(lcmd_getjnlginfo_cfg(&r, "t"), AREQ_INVARG); // no query record
    jnlg_query q;
    q.jq_group = 0x21;
    q.jq_sel = 2;
    // The caller's record rides in `list`, with its size.
    r.list = reinterpret_cast<uint8_t *>(&q);
    // One byte short of the record: the size is checked before the request is sent, so the frame
    // count below stays at 1.
    r.list_bytes = sizeof q - 1;
    EXPECT_EQ(lcmd_getjnlginfo_cfg(&r, "t"), AREQ_INVARG); // too small for the record
    EXPECT_EQ(cap.count(), 1u);
    r.list_bytes = sizeof q;
    c.serial_sel = -1;
    cap.answer = [](int, const lcmd_msg &, cmd_script &s) {
        s.rparm[0] = 0x01;
        s.rparm[503] = 0x7E;
        // The status comes from the reply's descriptor, not from the 504 data bytes, so it needs a
        // value of its own here.
        s.rdesc.mu_qarn = 0x5A;
    };
    ASSERT_EQ(lcmd_getjnlginfo_cfg(&r, "t"), 0);
    expect_frame(cap.at(1), 0x80, 0x00, -1, -1, 0);
    expect_fields(cap.at(1), {{"selector", 216, 4, 2}, {"group", 220, 2, 0x21}, {"form", B(1), 1, 1}});
    EXPECT_EQ(q.jq_status, 0x5A);
    EXPECT_EQ(q.jq_data[0], 0x01);
    EXPECT_EQ(q.jq_data[503], 0x7E);
    EXPECT_EQ(q.jq_serial, r.exec_serial);
    // The answer is written into the caller's record in place; the pointer must not be replaced by
    // a new buffer.
    EXPECT_EQ(r.list, reinterpret_cast<uint8_t *>(&q));
    r.list = nullptr; // the record is the caller's, not a list to free
    r.list_bytes = 0;
}

} // namespace
