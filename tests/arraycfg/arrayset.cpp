// Array settings and migration: the step chosen by the object type, the temporary address
// slots and their bound, the system-option bitmap and its bound, quorum, spare drives, and
// the drive list's caller-provided page buffer.
#include "lib/wire/text.h"
#include "tests/arraycfg/capture.h"

namespace {

using arrayset_test = areq_test;

// Three parts run on one context: the step byte chosen by the query, its error path, and the
// address slots built by the SET. Later parts rely on fields and answers left by earlier ones, so
// keep their order.
TEST_F(arrayset_test, migration_steps_and_addresses)
{
    c.ext_serial = 410001;
    // Type 14 gives step 3 only when opt2 has 0x400 and on_off is set; with either missing it
    // gives step 2. Type 7 is refused with AREQ_OPTINV.
    struct {
        int type, opt2, on;
        int rc;
        uint8_t step;
    } rows[] = {{11, 0, 0, 0, 0}, {3, 0, 0, 0, 1},      {14, 0x400, 1, 0, 3},
                {14, 0, 1, 0, 2}, {14, 0x400, 0, 0, 2}, {7, 0, 0, AREQ_OPTINV, 0}};
    // Index of the next captured message. It moves only for accepted rows, because a refused one
    // must leave nothing in the capture.
    size_t sent = 0;
    for (auto &w : rows) {
        c.obj_type = w.type;
        c.opt2 = w.opt2;
        c.on_off = uint8_t(w.on);
        EXPECT_EQ(lcmd_mig_zm2zh_get(&r, "t"), w.rc) << w.type;
        if (w.rc) continue;
        expect_fields(cap.at(sent++),
                      {{"sub-command", 160, 1, 0xF2},
                       {"ext. code", 204, 4, 25},
                       {"step", B(4), 1, w.step},
                       {"serial", B(16), 4, 410001}});
    }
    EXPECT_EQ(cap.count(), sent);
    cap.answer = [](int, const lcmd_msg &, cmd_script &s) { s.result = -35; };
    c.obj_type = 14;
    c.opt2 = 0;
    EXPECT_EQ(lcmd_mig_zm2zh_get(&r, "t"), -35);
    EXPECT_NE(logs.lines().find("[t] L_CMD(GET_CLI_PARAM/MIG_ZM2ZH/MIG_CHK_FINISH) ERROR :rc = -35"),
              std::string::npos);
    // Drops the captured messages and the failing answer, so the SET below succeeds and is message
    // 0.
    cap.install();
    c.val_list_n = 2;
    c.val_list[0] = 7;
    c.val_list[1] = 8;
    text_set(c.tmp_addr_txt[0], "192.0.2.1");
    text_set(c.tmp_addr_txt[1], "2001:db8::1");
    c.opt2 = 0x400;
    c.on_off = 1;
    ASSERT_EQ(lcmd_mig_zm2zh_set(&r, "t"), 0);
    expect_fields(cap.at(0),
                  {{"sub-command", 160, 1, 0xF5},
                   {"sub-op", B(4), 1, 1},
                   {"count", B(20), 1, 2},
                   {"first value", B(24), 1, 7},
                   {"first kind", B(27), 1, 0},
                   {"first address", B(28), 4, 0xC0000201},
                   {"second value", B(56), 1, 8},
                   {"second kind", B(59), 1, 1},
                   {"second address", B(60), 4, 0x20010DB8},
                   {"second end", B(74), 2, 1}});
    // The log counts slots from 1, so the bad text in tmp_addr_txt[1] is reported as address [2].
    text_set(c.tmp_addr_txt[1], "nowhere");
    EXPECT_EQ(lcmd_mig_zm2zh_set(&r, "t"), AREQ_INVARG);
    EXPECT_NE(logs.lines().find("temporary IP address [2]"), std::string::npos) << logs.lines();
    for (int n : {AREQ_TMPADDRMAX + 1, -1}) {
        c.val_list_n = n;
        EXPECT_EQ(lcmd_mig_zm2zh_set(&r, "t"), AREQ_INVARG);
    }
    // Still only the good SET: the refusals above sent nothing.
    EXPECT_EQ(cap.count(), 1u);
}

TEST_F(arrayset_test, system_option_bitmap_and_its_bound)
{
    c.sysop_sel = 2;
    // The 5 must go out as 1, since byte 17 carries a yes/no and not the raw value.
    c.on_off = 5;
    // Option n is the bit 0x80 >> (n % 8) in block byte 20 + n / 8. For 9 that is byte 21, mask
    // 0x40. AREQ_SYSOPMAX is itself a valid number.
    struct {
        int n;
        size_t at;
        uint8_t mask;
    } rows[] = {{9, 21, 0x40}, {0, 20, 0x80}, {AREQ_SYSOPMAX, 20 + AREQ_SYSOPMAX / 8, 0x01}};
    for (auto &w : rows) {
        c.sysop_num = w.n;
        ASSERT_EQ(lcmd_set_l_sysop(&r, "t"), 0);
        const lcmd_msg m = cap.at(cap.count() - 1);
        expect_fields(m,
                      {{"ext. code", 204, 4, 26},
                       {"action", B(2), 1, 3},
                       {"sub-op", B(4), 1, 1},
                       {"set", B(16), 1, 2},
                       {"on", B(17), 1, 1},
                       {"bit", B(w.at), 1, w.mask}});
        // Counting from byte 20 leaves out the set and on bytes at 16 and 17, so a total of one
        // proves that no other option is touched.
        int bits = 0;
        for (size_t i = 20; i < 512; i++) bits += __builtin_popcount(m.parm[i]);
        EXPECT_EQ(bits, 1);
    }
    // Option 3935 would still fit the block, at byte 20 + 491 = 511, so its refusal shows that
    // AREQ_SYSOPMAX is the limit and not the end of the block.
    for (int n : {AREQ_SYSOPMAX + 1, 3935, -1}) {
        c.sysop_num = n;
        EXPECT_EQ(lcmd_set_l_sysop(&r, "t"), AREQ_INVARG) << n;
    }
    EXPECT_EQ(cap.count(), 3u);
    // The query clears `list` (what it held is the caller's) and keeps the reply.
    uint8_t mine[8];
    r.list = mine;
    pages([](int, uint8_t *p) { p[20] = 0x40; });
    ASSERT_EQ(lcmd_get_l_sysop(&r, "t"), 0);
    EXPECT_EQ(r.list, nullptr);
    EXPECT_EQ(r.reply[20], 0x40);
    expect_fields(cap.at(3), {{"action", B(2), 1, 1}, {"sub-op", B(4), 1, 0}, {"set", B(16), 1, 2}});
}

TEST_F(arrayset_test, quorum_spare_and_build_only)
{
    // The small_id goes out as the quorum id. The 3000 in quorum_tov is divided by 100 on its way
    // out, giving 30 at B(20).
    c.small_id = 4;
    c.quorum_tov = 3000;
    c.ldev = 0x0123;
    c.spare_act = 2;
    // The two numbers are packed as 16-bit halves, so 1 and 9 become 0x00010009.
    c.drive_loc[0] = 1;
    c.drive_loc[1] = 9;
    ASSERT_EQ(lcmd_get_quorum(&r, "t"), 0);
    ASSERT_EQ(lcmd_set_quorum(&r, "t"), 0);
    ASSERT_EQ(lcmd_set_reloc_quorum(&r, "t"), 0);
    ASSERT_EQ(lcmd_set_sprdrive(&r, "t"), 0);
    expect_fields(cap.at(0), {{"ext. code", 204, 4, 28}, {"id", B(16), 2, 4}});
    expect_fields(cap.at(1), {{"action", B(2), 1, 3}, {"sub-op", B(4), 1, 1}, {"seconds", B(20), 2, 30}});
    expect_fields(cap.at(2), {{"sub-op", B(4), 1, 2}, {"ldev", B(24), 2, 0x0123}});
    expect_fields(cap.at(3),
                  {{"ext. code", 204, 4, 21}, {"action", B(2), 1, 2}, {"drive", B(16), 4, 0x00010009}});
    // A build-only SET returns 0 without sending, so of the three calls below only the query adds
    // to the four messages already captured.
    c.flags = AREQ_BUILDONLY;
    EXPECT_EQ(lcmd_set_quorum(&r, "t"), 0);
    EXPECT_EQ(r.exec_serial, -1);
    EXPECT_EQ(lcmd_set_sprdrive(&r, "t"), 0);
    EXPECT_EQ(lcmd_get_quorum(&r, "t"), 0); // the GETs are sent all the same
    EXPECT_EQ(cap.count(), 5u);
}

TEST_F(arrayset_test, drive_list_uses_the_callers_page)
{
    EXPECT_EQ(lcmd_get_drive(&r, "t"), AREQ_INVARG); // no buffer
    uint8_t page[504];
    std::memset(page, 0x11, sizeof page);
    // The caller's page also carries the continuation: bytes 12 to 15 are copied into the request
    // at B(12), so they must survive until the next call.
    put_be32(page + 12, 0xCAFE0001);
    r.list = page;
    r.list_bytes = sizeof page;
    r.item_idx = 3;
    c.opt2 = 0x1;
    c.pg_num1 = 1;
    c.pg_num2 = 2;
    c.opt3 = 0x800;
    c.drive_sel = 6;
    // The reply has 512 bytes and the page 504. Bytes 0 and 503 turning from 0x11 to 0x77 show
    // that the copy fills the whole page.
    pages([](int, uint8_t *p) { std::memset(p, 0x77, 512); });
    ASSERT_EQ(lcmd_get_drive(&r, "t"), 0);
    expect_fields(cap.at(0),
                  {{"ext. code", 204, 4, 29},
                   {"page", 216, 4, 3},
                   {"sub-op", B(4), 1, 1},
                   {"continuation", B(12), 4, 0xCAFE0001},
                   {"group", B(16), 4, 0x00010002},
                   {"group only", B(20), 1, 1},
                   {"selector", B(21), 1, 6}});
    EXPECT_EQ(page[0], 0x77);
    EXPECT_EQ(page[503], 0x77);
    // Detaches the stack buffer, because the fixture's destructor runs areq_free on r.
    r.list = nullptr;
    r.list_bytes = 0;
}

} // namespace
