// Remote connection and remote path requests: the parameter groups of the SETs (serial, the
// remote array by its mode, SSID slots, ports, the address of a remote port) with their
// refusals, and the three lists with their page caps, the head of the path list and failures.
#include "tests/arraycfg/capture.h"

namespace {

// Checks, byte by byte, the requests for remote array connections, their SSIDs, remote paths and
// remote ports, and how paged replies become the three lists. The fixture fills c once with values
// that differ from each other, so a field that lands in the wrong place shows up. A test then sets
// a mode, an option or a scripted reply, calls a request with r and reads the captured message by
// its index. Messages add up over a whole test, so the order of the calls decides which index
// holds which request.
class rcupath_test : public areq_test {
  protected:
    rcupath_test()
    {
        // 123 goes out as twelve EBCDIC digits padded with zeros: 0xF0 nine times, then F1 F2 F3.
        // The set requests carry them in bytes 16-27; in the path list request they end at byte
        // 31.
        c.ext_serial = 123;
        c.ext_model = 0x21;
        c.rc_id = 0x0A0B;
        c.rc_num1 = 0x0102;
        c.rc_num2 = 0x0304;
        c.path_port1 = 0x11;
        c.path_port2 = 0x22;
        for (int i = 0; i < 4; i++) c.ssid_list[i] = uint16_t(0x1000 + i);
    }
};

TEST_F(rcupath_test, remote_array_forms)
{
    using fn = int (*)(areq_res *, const char *);
    struct {
        const char *what;
        fn f;
        int mode, ssids;
        // act_sub_b5 packs three parameter bytes: 0x010100 is action 1 in byte 2, sub-op 1 in byte
        // 4 and 0 in byte 5.
        uint64_t act_sub_b5, b28_35, ssid01, ssid23, ports;
    } const cases[] = {
        {"REG/REMOTEDKC by id", lcmd_rcupath_reg_remotedkc, 1, 0, 0x010000, 0x01210A0B00000000, 0, 0,
         0x00110022},
        {"REG/REMOTEDKC by numbers", lcmd_rcupath_reg_remotedkc, 2, 6, 0x010000, 0x0021000001020304,
         0x10001001, 0x10021003, 0x00110022},
        {"DEL/REMOTEDKC by numbers", lcmd_rcupath_del_remotedkc, 2, 1, 0x020000, 0x0000000001020304,
         0x10000000, 0, 0},
        {"SET/REMOTEDKC by numbers", lcmd_rcupath_set_remotedkc, 2, -1, 0x030000, 0x0000000001020304, 0, 0,
         0},
        {"REG/REMOTEPATH by id", lcmd_rcupath_reg_remotepath, 1, 0, 0x010100, 0x01210A0B00000000, 0, 0,
         0x00110022},
        {"DEL/REMOTEPATH by id", lcmd_rcupath_del_remotepath, 1, 0, 0x020100, 0x01210A0B00000000, 0, 0,
         0x00110022},
        {"REG/REMOTEDKC/SSID", lcmd_rcupath_reg_ssid, 0, 2, 0x010001, 0x0021000001020304, 0x10001001, 0, 0},
        {"DEL/REMOTEDKC/SSID", lcmd_rcupath_del_ssid, 0, 4, 0x020001, 0x0000000001020304, 0x10001001,
         0x10021003, 0},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        const auto &k = cases[i];
        // Mode 1 fills bytes 28-31 with 01, the model and the id; mode 2 puts the two numbers in
        // bytes 32-35. The SSID forms send the numbers even with mode 0.
        c.rc_mode = k.mode;
        // Four slots are the limit: a count of 6 sends 0x1000 to 0x1003, 1 sends only the first,
        // and -1 leaves all four zero.
        c.ssid_cnt = k.ssids;
        ASSERT_EQ(k.f(&r, "t"), 0) << k.what;
        // The case index doubles as the message index, which holds only while each call sends
        // exactly one message.
        const lcmd_msg m = cap.at(i);
        SCOPED_TRACE(k.what);
        expect_frame(m, 0xF5, 0x20, -1, -1, 0);
        expect_fields(m,
                      {{"extended code", 204, 4, 12},
                       {"partition", 227, 1, 0},
                       {"action", B(2), 1, k.act_sub_b5 >> 16},
                       {"sub-op, byte 5", B(4), 2, k.act_sub_b5 & 0xFFFF},
                       {"serial 16-23", B(16), 8, 0xF0F0F0F0F0F0F0F0},
                       {"serial 24-27", B(24), 4, 0xF0F1F2F3},
                       {"bytes 28-35", B(28), 8, k.b28_35},
                       {"SSIDs 0-1", B(36), 4, k.ssid01},
                       {"SSIDs 2-3", B(40), 4, k.ssid23},
                       {"ports", B(52), 4, k.ports}});
    }
    // A mode that names no remote array: nothing sent.
    c.rc_mode = 3;
    for (fn f : {lcmd_rcupath_reg_remotedkc, lcmd_rcupath_del_remotedkc, lcmd_rcupath_set_remotedkc,
                 lcmd_rcupath_reg_remotepath, lcmd_rcupath_del_remotepath})
        EXPECT_EQ(f(&r, "t"), AREQ_OPTINV);
    // The count has not moved, so the five refusals came before anything was sent.
    EXPECT_EQ(cap.count(), std::size(cases));
    // The connection settings.
    c.rc_mode = 1;
    c.opt2 = 0x8000;
    c.rc_set_b1 = 1;
    c.rc_set_b2 = 2;
    c.rc_set_b3 = 3;
    c.rc_set_w1 = 0x0405;
    c.rc_set_w2 = 0x0607;
    ASSERT_EQ(lcmd_rcupath_set_remotedkc(&r, "t"), 0);
    // The settings do not follow the order of the field names: byte 45 holds rc_set_b3 and byte 46
    // rc_set_b2, then rc_set_w2 (0x0607) comes before rc_set_w1 (0x0405).
    expect_fields(cap.at(cap.count() - 1), {{"settings", B(44), 8, 0x0103020006070405}});
}

TEST_F(rcupath_test, remote_port_address_and_value)
{
    // c.port takes the first port slot here in place of path_port1, so bytes 52-55 read 0x0033 and
    // 0x0022.
    c.port = 0x33;
    std::strcpy(c.opt_txt[0], "192.168.0.9");
    ASSERT_EQ(lcmd_rcupath_reg_remoteport(&r, "t"), 0);
    expect_fields(cap.at(0),
                  {{"action, sub-op, 5", B(2), 4, 0x01000200},
                   {"model", B(29), 1, 0x21},
                   {"ports", B(52), 4, 0x00330022},
                   {"value, flag", B(56), 3, 0xFFFF01},
                   {"kind", B(59), 1, 0},
                   {"address", B(60), 4, 0xC0A80009}});
    std::strcpy(c.opt_txt[0], "fe80::1");
    c.opt_word = 0x1000;
    c.pval2 = 0x0BCD;
    ASSERT_EQ(lcmd_rcupath_reg_remoteport(&r, "t"), 0);
    // Option 0x1000 sends pval2 and clears the flag. The IPv6 address has kind 1 and takes sixteen
    // bytes, 60-75, so its last group is at byte 74.
    expect_fields(cap.at(1),
                  {{"value, flag", B(56), 3, 0x0BCD00},
                   {"kind", B(59), 1, 1},
                   {"address", B(60), 2, 0xFE80},
                   {"address end", B(74), 2, 0x0001}});
    std::strcpy(c.opt_txt[0], "auto");
    EXPECT_EQ(lcmd_rcupath_reg_remoteport(&r, "t"), AREQ_INVARG);
    EXPECT_EQ(cap.count(), 2u);
    // The text "auto" is still set, yet the delete succeeds: it does not need a valid address and
    // sends none.
    ASSERT_EQ(lcmd_rcupath_del_remoteport(&r, "t"), 0);
    expect_fields(cap.at(2),
                  {{"action, sub-op", B(2), 3, 0x020002},
                   {"ports", B(52), 4, 0x00330022},
                   {"no address", B(59), 1, 0}});
}

TEST_F(rcupath_test, lists_cap_each_page_at_its_entries)
{
    using fn = int (*)(areq_res *, const char *);
    struct {
        const char *what;
        fn f;
        size_t head, page, from;
        // The first two pages announce 20 entries but hold 12 (or 8 paths), and the last one
        // announces 3, hence 12 + 12 + 3 = 27 or 8 + 8 + 3 = 19.
        int count;
        uint64_t act_sub_b5;
    } const cases[] = {
        {"remote ports", lcmd_get_rcupath_remoteport, 0, 480, 20, 12 + 12 + 3, 0x000200},
        {"connections", lcmd_rcupath_get_dkc, 0, 480, 20, 12 + 12 + 3, 0x010000},
        {"paths", lcmd_rcupath_get_paths, RCU_PATH_HEAD, 64, 52, 8 + 8 + 3, 0x010101},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        cap.answer = [](int i, const lcmd_msg &req, cmd_script &s) {
            put_be16(s.rparm, 3);
            put_be16(s.rparm + 16, req.desc.p4 == 2 ? 3 : 20); // more than a page holds
            s.rparm[20] = s.rparm[52] = uint8_t(0x40 + req.desc.p4);
            s.rparm[33] = 0x77;
            s.rparm[40] = 0x78;
            s.rparm[48] = 0x79;
            (void)i;
        };
        // Releases the list of the case before. The list of the last case is kept, because the
        // checks after the loop read the head of the path list from it.
        areq_free(&r);
        const size_t before = cap.count();
        ASSERT_EQ(k.f(&r, "t"), 0);
        EXPECT_EQ(cap.count() - before, 3u);
        EXPECT_EQ(r.count, k.count);
        // list_bytes counts whole pages, even though the last page has only 3 entries in use;
        // r.count is the number to walk by.
        ASSERT_EQ(r.list_bytes, k.head + 3 * k.page);
        EXPECT_EQ(r.list[k.head + 2 * k.page], 0x42);
        const lcmd_msg m = cap.at(before + 2);
        expect_fields(m,
                      {{"extended code", 204, 4, 12},
                       {"page", 216, 4, 2},
                       {"action", B(2), 1, k.act_sub_b5 >> 16},
                       {"sub-op, byte 5", B(4), 2, k.act_sub_b5 & 0xFFFF}});
    }
    // The head of the path list points at its own first entry.
    const uint8_t *h = r.list;
    EXPECT_EQ(h[0], 0x77);
    EXPECT_EQ(h[1], 0x78);
    EXPECT_EQ(h[9], 0x79);
    uint8_t *first = nullptr;
    // The head ends with a real pointer into the same buffer, so moving or copying the list would
    // leave it pointing at the old place. It is read with memcpy because its alignment is not
    // given.
    std::memcpy(&first, h + RCU_PATH_HEAD - sizeof first, sizeof first);
    EXPECT_EQ(first, r.list + RCU_PATH_HEAD);
    const lcmd_msg m = cap.at(cap.count() - 1);
    expect_fields(
        m,
        {{"serial end", B(29), 3, 0xF1F2F3}, {"by id", B(32), 2, 0x0121}, {"id", B(34), 6, 0x0A0B01020304}});
}

TEST_F(rcupath_test, empty_lists_and_failing_pages)
{
    r.port_word = 4;
    ASSERT_EQ(lcmd_rcupath_get_dkc(&r, "t"), 0); // no pages
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.list, nullptr);
    expect_fields(cap.at(0), {{"login", 212, 4, 0}, {"partition", 227, 1, 4}});
    cap.answer = [](int i, const lcmd_msg &, cmd_script &s) {
        put_be16(s.rparm, 2);
        put_be16(s.rparm + 16, 5);
        // i counts the messages of the whole test. Message 0 was the empty list above, so 2 is the
        // second page of the remote ports and 4 the second page of the connections.
        if (i == 2 || i == 4) s.result = -35;
    };
    EXPECT_EQ(lcmd_get_rcupath_remoteport(&r, "t"), -35); // the list is freed
    EXPECT_EQ(r.list, nullptr);
    EXPECT_NE(logs.text().find("[t] L_CMD(GET_CLI_PARAM/RCUPATH/REMOTEPORT) ERROR :rc = -35"),
              std::string::npos);
    EXPECT_EQ(lcmd_rcupath_get_dkc(&r, "t"), -35); // what was read stays
    EXPECT_NE(r.list, nullptr);
    EXPECT_NE(logs.text().find("[t] L_CMD(GET_CLI_PARAM, ext. code:RCUPATH) ERROR :rc = -35"),
              std::string::npos);
}

} // namespace
