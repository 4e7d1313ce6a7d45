// Port requests: the lookup in the paged port table, the list of all ports, the detail,
// and the setting forms of SET_LUN_PORT with their address parsers and the window code.
#include "tests/arraycfg/capture.h"

namespace {

using port_test = areq_test;

// A port table of `pages` pages whose entry for port n has type `type` and word n + 0x100.
void port_pages(cmd_script &s, int page, int pages, uint8_t type)
{
    // Byte 0 holds the number of pages and bytes 20 to 23 the number of ports. Entries of 16 bytes
    // start at byte 24, 30 to a page, so port 35 is entry 5 of page 1 and its word is 0x123.
    s.rparm[0] = uint8_t(pages);
    put_be32(s.rparm + 20, uint32_t(pages * 30));
    for (int i = 0; i < 30; i++) {
        uint8_t *e = s.rparm + 24 + 16 * i;
        e[1] = type;
        e[2] = uint8_t(0xA0 + i);
        put_be16(e + 8, uint16_t(page * 30 + i + 0x100));
        put_be16(e + 10, uint16_t(page * 30 + i));
    }
}

// Port 35 lies on page 1, but page 0 is read first because its head tells how many pages there
// are.
TEST_F(port_test, lookup_reads_the_page_of_the_port_and_its_entry)
{
    cap.answer = [](int, const lcmd_msg &q, cmd_script &s) { port_pages(s, q.desc.p4, 2, 1); };
    c.port = 35;
    ASSERT_EQ(lcmd_get_lun_port(&r, "t"), 0);
    ASSERT_EQ(cap.count(), 2u);
    expect_fields(cap.at(0), {{"P1", 204, 4, 0}, {"P4", 216, 4, 0}, {"partition", 227, 1, 0}});
    expect_fields(cap.at(1), {{"P4", 216, 4, 1}, {"partition", 227, 1, 0}});
    EXPECT_EQ(r.port_word, 35 + 0x100);
    EXPECT_EQ(r.port_rsg, 35);
    EXPECT_EQ(r.port_type, 1);
}

TEST_F(port_test, a_port_beyond_the_table_or_of_type_0_is_no_object)
{
    cap.answer = [](int, const lcmd_msg &q, cmd_script &s) { port_pages(s, q.desc.p4, 1, 1); };
    // Port 30 is the first port of page 1, and the table has only page 0. One request is enough to
    // refuse it, and the logged maxpage is the last page number, not the page count.
    c.port = 30;
    EXPECT_EQ(lcmd_get_lun_port(&r, "t"), -51);
    EXPECT_EQ(cap.count(), 1u);
    EXPECT_NE(logs.lines().find(std::string("[t] L_CMD(GET_LUN_PORT) ") + areq_portname(30, 0) +
                                " is not supported in this RAID.[maxpage = 0]"),
              std::string::npos);
    cap.answer = [](int, const lcmd_msg &q, cmd_script &s) { port_pages(s, q.desc.p4, 1, 0); };
    c.port = 3;
    EXPECT_EQ(lcmd_get_lun_port(&r, "t"), -51);
    EXPECT_NE(logs.lines().find(std::string("[t] L_CMD(GET_LUN_PORT) ERROR : ") + areq_portname(3, 0) +
                                " has an invalid type."),
              std::string::npos);
}

TEST_F(port_test, all_ports_cap_the_count_at_the_pages_read)
{
    cap.answer = [](int, const lcmd_msg &q, cmd_script &s) {
        port_pages(s, q.desc.p4, 2, 1);
        // The reported total must not be believed beyond what was read: two pages give 2 * 30 = 60
        // entries, and a count of 1000 would lead a caller past the end of the list.
        put_be32(s.rparm + 20, 1000); // more than two pages hold
    };
    ASSERT_EQ(lcmd_get_lun_port_all(&r, "t"), 0);
    EXPECT_EQ(cap.count(), 2u);
    EXPECT_EQ(r.count, 60);
    // The pages are joined without their heads, so entry 59, the last of page 1, lies at 16 * 59.
    EXPECT_EQ(get_be16(r.port_list + 16 * 59 + 8), 59 + 0x100);
}

TEST_F(port_test, detail_of_a_missing_sub_port_is_no_object)
{
    c.port = 4;
    c.opt_word = 0x20000;
    // The request carries the sub-port plus one, so 3 is sent as 4.
    c.detail_sub = 3;
    pages([](int, uint8_t *p) {
        p[25] = 4;
        p[345] = 1;
        // Sub-ports are bits counted from the top of the byte: 0x80 is sub-port 0 and 0x20 is
        // sub-port 2. Sub-port 3 is therefore missing even though the request itself succeeds.
        p[346] = 0x80 >> 2; // sub-port 2 only
    });
    EXPECT_EQ(lcmd_get_lun_port_detail(&r, "t"), -51);
    expect_fields(cap.at(0), {{"P1", 204, 4, 1}, {"object number", 220, 2, 4}, {"sub-port", B(0), 1, 4}});
    c.detail_sub = 2;
    EXPECT_EQ(lcmd_get_lun_port_detail(&r, "t"), 0);
    EXPECT_EQ(r.port_word, 0);
}

TEST(port_addr, parsers)
{
    log_capture logs;
    // One mode byte is followed by up to 16 address bytes, so the last byte of fe80::1 lands in
    // b[16].
    uint8_t b[17] = {};
    EXPECT_EQ(port_addr_ipv4(b, "10.1.2.3", "Address for IPv4", "t"), 0);
    EXPECT_EQ(b[0], 10);
    EXPECT_EQ(b[3], 3);
    // The all-ones address is refused even where a subnet mask is asked for.
    EXPECT_EQ(port_addr_ipv4(b, "255.255.255.255", "Subnet Mask for IPv4", "t"), -1);
    EXPECT_NE(logs.lines().find("[t] Need a valid Subnet Mask for IPv4. (parameter:255.255.255.255)"),
              std::string::npos);
    // A value that is neither mode shows that "auto" really writes its 0.
    b[0] = 9;
    EXPECT_EQ(port_addr_ipv6_auto(b, "auto", "x", "t"), 0);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(port_addr_ipv6_auto(b, "fe80::1", "x", "t"), 0);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[16], 1);
    EXPECT_EQ(port_addr_ipv6(b, "nonsense", "Gateway Address for IPv6", "t"), -1);
    EXPECT_NE(logs.lines().find("[t] inet_pton: Unable to resolve 'nonsense' as Gateway Address for IPv6"),
              std::string::npos);
    EXPECT_EQ(port_addr_ip46(b, "192.168.0.1", "x", "t"), 0);
    // Here the first byte tells the family, 0 for IPv4 and 1 for IPv6, and the address starts
    // behind it in both cases.
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 192);
    EXPECT_EQ(port_addr_ip46(b, "::2", "x", "t"), 0);
    EXPECT_EQ(b[0], 1);
}

TEST_F(port_test, setting_form_1_fills_the_marked_fields)
{
    c.port = 6;
    // Only the low byte of the port word becomes the partition, so 0x0203 gives 3.
    r.port_word = 0x0203;
    c.op_code = 0x4016;
    // The request has its own mask bits: option 0x10 becomes 4 in byte 15 and 0x80 becomes 4 in
    // byte 14, while the window option stays the top bit, in byte 12.
    c.opt_word = 0x10 | 0x80 | 0x80000000;
    c.opt1 = 0x8000;
    c.lp_val1 = 128;
    std::strcpy(c.opt_txt[0], "10.0.0.7");
    std::strcpy(c.opt_txt[3], "auto");
    ASSERT_EQ(lcmd_set_lun_port(&r, "t"), 0);
    expect_fields(cap.at(0),
                  {{"sub-command", 160, 1, 0xE2},
                   {"P1", 204, 4, 6},
                   {"partition", 227, 1, 3},
                   {"form", B(1), 1, 1},
                   {"IPv4 address", B(93), 4, 0x0A000007},
                   {"mask byte 15", B(15), 1, 4},
                   {"mask byte 14: link-local auto", B(14), 1, 4},
                   {"link-local mode", B(122), 1, 0},
                   {"window code", B(263), 1, 0},
                   {"mask byte 12", B(12), 1, 0x80}});
    // An explicit address adds mask bit 8 beside bit 4 and turns the mode from 0 to 1; "auto"
    // leaves both out.
    std::strcpy(c.opt_txt[3], "fe80::5");
    ASSERT_EQ(lcmd_set_lun_port(&r, "t"), 0);
    expect_fields(cap.at(1),
                  {{"mask byte 14: link-local address", B(14), 1, 4 | 8}, {"link-local mode", B(122), 1, 1}});
}

// The accepted sizes fit a code of log2(size / 128): 128 gives 0, and 2048 / 128 = 16 gives 4.
// 4096 is above the range and 100 is below it, and both are refused before anything is sent.
TEST_F(port_test, window_sizes_and_unchecked_codes_are_refused)
{
    c.op_code = 0x4016;
    c.opt_word = int(0x80000000u);
    c.opt1 = 0x8000;
    struct {
        uint64_t size;
        int rc;
        uint8_t code;
    } rows[] = {{128, 0, 0}, {2048, 0, 4}, {4096, -3, 0}, {100, -3, 0}};
    for (auto &w : rows) {
        SCOPED_TRACE(w.size);
        // Starts the capture afresh, so the count below is that of this row alone.
        cap.install();
        c.lp_val1 = w.size;
        EXPECT_EQ(lcmd_set_lun_port(&r, "t"), w.rc);
        ASSERT_EQ(cap.count(), w.rc == 0 ? 1u : 0u);
        if (w.rc == 0) expect_fields(cap.at(0), {{"window code", B(263), 1, w.code}});
    }
    EXPECT_NE(logs.lines().find("[t] designated size(4096) is not valid for window size."),
              std::string::npos);
    // The window option without a size to check: nothing is sent.
    cap.install();
    // Bit 0x8000 marks a size as given. Without it there is no code to send, so the window option
    // alone is refused.
    c.opt1 = 0;
    EXPECT_EQ(lcmd_set_lun_port(&r, "t"), -3);
    EXPECT_EQ(cap.count(), 0u);
}

// Form 3 carries only the sub-port, again plus one, and the form number. The address option is set
// as well but leaves no trace in the frame.
TEST_F(port_test, form_3_and_the_fibre_form)
{
    c.op_code = 0x4018;
    c.opt_word = 0x100000 | 0x10;
    c.set_sub3 = 2;
    std::strcpy(c.opt_txt[0], "10.0.0.7");
    ASSERT_EQ(lcmd_set_lun_port(&r, "t"), 0);
    lcmd_msg m = cap.at(0);
    EXPECT_EQ(m.parm[0], 3);
    EXPECT_EQ(m.parm[1], 3);
    for (size_t i = 2; i < 472; i++) ASSERT_EQ(m.parm[i], 0) << i;
    // The fibre form sends the port entry's own attributes back, and the new ones where opt1 says.
    c.op_code = 0;
    c.port = 33;
    // The fibre form takes the old attributes from the table page left in r.reply, so a port
    // lookup has to come first in real use; here the entry is planted by hand. Port 33 is entry 33
    // - 30 = 3 of its page.
    uint8_t *e = r.reply + 24 + 16 * 3;
    for (int i = 0; i < 8; i++) e[i] = uint8_t(0x10 + i);
    ASSERT_EQ(lcmd_set_lun_port(&r, "t"), 0);
    expect_fields(cap.at(1),
                  {{"attr 2", B(26), 1, 0x12},
                   {"attr 3", B(27), 1, 0x13},
                   {"attr 4", B(28), 1, 0x14},
                   {"attr 5", B(29), 1, 0x15},
                   {"attr 7", B(31), 1, 0x17}});
    // Bit 0x200 replaces attribute 3 with fc_attr[1]; attribute 2 still comes from the entry, so a
    // change to one does not reset the other.
    c.opt1 = 0x200;
    c.fc_attr[1] = 0x99;
    ASSERT_EQ(lcmd_set_lun_port(&r, "t"), 0);
    expect_fields(cap.at(2), {{"attr 2", B(26), 1, 0x12}, {"new attr 3", B(27), 1, 0x99}});
}

} // namespace
