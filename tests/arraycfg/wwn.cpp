// WWN, login and iSCSI initiator requests: the page counts of the lists, the 64-character
// login form, the CHAP lists, and SET_LUN_WWN with a CHAP user and secret that leave only
// scrambled and are masked in dumps.
#include <string.h>

#include "lib/authmsg.h"
#include "tests/arraycfg/capture.h"

namespace {

using wwn_test = areq_test;

// An empty list still costs one request, because the total is only known from the reply. The login
// rows sit on a page edge: 10 entries need one request, 11 need two.
TEST_F(wwn_test, page_counts_of_the_lists)
{
    struct {
        const char *what;
        int (*fn)(areq_res *, const char *);
        int n;
        size_t requests;
    } rows[] = {
        {"logins, 10", lcmd_get_ppc_login_ln, 10, 1},    {"logins, 11", lcmd_get_ppc_login_ln, 11, 2},
        {"logins, 0", lcmd_get_ppc_login_ln, 0, 1},      {"WWNs, 60", lcmd_get_lun_wwn, 60, 2},
        {"WWNs, 59", lcmd_get_lun_wwn, 59, 1},           {"WWN names, 12", lcmd_get_lun_wwn_name, 12, 2},
        {"configured, 21", lcmd_get_ppc_conf_ln, 21, 3}, {"iSCSI names, 3", lcmd_get_lun_wwn_iscsiname, 3, 3},
    };
    for (auto &w : rows) {
        SCOPED_TRACE(w.what);
        // The request count is checked per row, so each row needs a fresh capture.
        cap.install();
        int n = w.n;
        // The total is written big-endian at byte 20 of the reply, and the client works out from
        // it how many more pages to ask for.
        pages([n](int, uint8_t *p) { put_be32(p + 20, uint32_t(n)); });
        ASSERT_EQ(w.fn(&r, "t"), 0);
        EXPECT_EQ(cap.count(), w.requests);
        EXPECT_EQ(r.count, w.n);
        EXPECT_EQ(r.login_form, 0);
        areq_free(&r);
    }
}

TEST_F(wwn_test, a_login_list_in_the_64_character_form)
{
    r.port_word = 5;
    // Byte 3 set to 1 selects the long form. Entries are 144 bytes from offset 24, three to a
    // page, and p4 is the page index: page 2 starts with entry 2 * 3 + 0 = 6. That page also
    // carries 7 and 8, which lie past the total of 7.
    cap.answer = [](int, const lcmd_msg &q, cmd_script &s) {
        s.rparm[3] = 1;
        put_be32(s.rparm + 20, 7);
        for (int i = 0; i < 3; i++) s.rparm[24 + 144 * i] = uint8_t(q.desc.p4 * 3 + i);
    };
    ASSERT_EQ(lcmd_get_ppc_login_ln(&r, "t"), 0);
    EXPECT_EQ(r.login_form, 1);
    ASSERT_EQ(cap.count(), 3u); // (7 - 1) / 3 + 1
    for (size_t i = 0; i < 3; i++)
        expect_fields(cap.at(i),
                      {{"form", B(2), 1, 1}, {"flag byte", 224, 1, 0x20}, {"partition", 227, 1, 5}});
    // The pages must be joined without gaps, so entry i starts at 144 * i and holds its own
    // number.
    for (int i = 0; i < 7; i++) EXPECT_EQ(r.list[144 * i], i);
    EXPECT_GE(r.list_bytes, 7u * 144);
}

TEST_F(wwn_test, chap_user_lists_unscramble_the_names)
{
    std::strcpy(r.grp_name, "G1");
    // Each page carries one entry: a leading byte, the scrambled name at +4 for 224 bytes, and its
    // key at +228, which is reply byte 24 + 228 = 252.
    cap.answer = [](int, const lcmd_msg &q, cmd_script &s) {
        put_be32(s.rparm + 20, 2);
        uint8_t plain[224] = {};
        std::snprintf(reinterpret_cast<char *>(plain), sizeof plain, "user%d", q.desc.p4);
        s.rparm[24] = 9;
        s.rparm[252] = 0x33;
        auth_scramble(s.rparm + 28, plain, 224, 0x33);
    };
    ASSERT_EQ(lcmd_get_lun_wwn_chapuser_ini(&r, "t"), 0);
    expect_fields(cap.at(0), {{"form", B(1), 1, 3}, {"group", B(4), 2, 0x4731}});
    ASSERT_EQ(r.count, 2);
    EXPECT_STREQ(reinterpret_cast<char *>(r.list + 4), "user0");
    EXPECT_STREQ(reinterpret_cast<char *>(r.list + CHAP_ENT + 4), "user1");
    // The leading byte and the key are copied through unchanged; only the name is unscrambled in
    // place.
    EXPECT_EQ(r.list[CHAP_ENT], 9);
    EXPECT_EQ(r.list[CHAP_ENT + 228], 0x33);
}

TEST_F(wwn_test, set_lun_wwn_operation_bytes)
{
    struct {
        int obj_type, op_code;
        uint8_t op;
    } rows[] = {{1, 0x4080, 2}, {1, 0x4084, 8}, {1, 0x4082, 5}, {3, 0x1081, 3}, {8, 0x2080, 0xFF}};
    for (auto &w : rows) {
        c.obj_type = w.obj_type;
        c.op_code = w.op_code;
        ASSERT_EQ(lcmd_set_lun_wwn(&r, "t"), 0);
        // The capture keeps growing over the rows, so the newest message is at count() - 1.
        expect_fields(cap.at(cap.count() - 1), {{"operation", B(6), 1, w.op}});
    }
    c.obj_type = 3;
    c.op_code = 0x4081;
    c.opt1 = 0x40;
    c.host_grp = 9;
    std::memcpy(c.wwn, "\x01\x23\x45\x67\x89\xab\xcd\xef", 8);
    std::strcpy(c.obj_name, "nick");
    ASSERT_EQ(lcmd_set_lun_wwn(&r, "t"), 0);
    expect_fields(cap.at(cap.count() - 1),
                  {{"host group", B(2), 2, 9},
                   {"WWN", B(24), 8, 0x0123456789abcdefull},
                   {"nickname", B(40), 4, 0x6E69636B}});
}

TEST_F(wwn_test, chap_user_and_secret_travel_scrambled_with_their_keys)
{
    c.obj_type = 3;
    c.op_code = 0x4085;
    c.on_off = 1;
    std::strcpy(c.chap_user, "chapuser");
    std::strcpy(c.chap_secret, "s3cr3t-value-0123");
    ASSERT_EQ(lcmd_set_lun_wwn(&r, "t"), 0);
    lcmd_msg m = cap.at(0);
    const uint8_t *b = m.parm;
    EXPECT_EQ(b[26], 2);
    ASSERT_NE(b[252], 0);
    EXPECT_EQ(b[253], 0); // no secret without opt1 0x40
    uint8_t plain[224];
    auth_unscramble(plain, b + 28, 224, b[252]);
    EXPECT_STREQ(reinterpret_cast<char *>(plain), "chapuser");
    // The search covers the whole message, so a plain copy outside the name field would be found
    // too.
    EXPECT_EQ(::memmem(&m, sizeof m, "chapuser", 8), nullptr);
    for (int i = 284; i < 316; i++) ASSERT_EQ(b[i], 0);

    c.opt1 = 0x40;
    ASSERT_EQ(lcmd_set_lun_wwn(&r, "t"), 0);
    m = cap.at(1);
    ASSERT_NE(m.parm[253], 0);
    EXPECT_EQ(::memmem(&m, sizeof m, "s3cr3t", 6), nullptr);
    auth_unscramble(plain, m.parm + 284, 32, m.parm[253]);
    // The text has 17 characters; comparing 18 includes its terminating zero.
    EXPECT_EQ(std::memcmp(plain, "s3cr3t-value-0123", 18), 0);
    // A dump of the block shows neither.
    auth_parm_mask(m.parm, m.desc.subcmd);
    // These are the user and secret ranges, 28 to 251 and 284 to 315; the key bytes 252 and 253
    // are not checked.
    for (int i = 28; i < 252; i++) ASSERT_EQ(m.parm[i], '*') << i;
    for (int i = 284; i < 316; i++) ASSERT_EQ(m.parm[i], '*') << i;
    // The caller's context is left as it was.
    EXPECT_STREQ(c.chap_secret, "s3cr3t-value-0123");
}

TEST(auth_parm_mask, leaves_a_wwn_registration_alone)
{
    uint8_t parm[512] = {};
    std::memcpy(parm + 24, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    uint8_t before[512];
    std::memcpy(before, parm, sizeof parm);
    // Masking works in place and depends on the subcommand, hence the copy taken beforehand and
    // the comparison of all 512 bytes.
    auth_parm_mask(parm, AUTH_SUB_SET_WWN);
    EXPECT_EQ(std::memcmp(parm, before, sizeof parm), 0);
}

} // namespace
