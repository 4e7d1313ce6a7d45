// iSCSI ping, target discovery, targets, CHAP and name conversions: the bytes each request
// sends, the ids and statuses it takes back, the lists, and CHAP credentials that travel only
// scrambled.
#include "lib/authmsg.h"
#include "lib/wire/text.h"
#include "tests/arraycfg/capture.h"

namespace {

// Gives each iSCSI test the same port and IPv4 address. Tests of single requests choose their
// reply with status(), and the list tests write an answer of their own.
class iscsi_test : public areq_test {
  protected:
    iscsi_test()
    {
        // The port carries an offset of 10000 that the requests take off again: 0x21 goes into the
        // message.
        c.port = 0x21 + 10000;
        text_set(c.opt_txt[0], "192.0.2.10");
    }
    void status(uint8_t st, uint32_t id = 0)
    {
        // The answer runs later, when a request is sent, so it keeps copies of both arguments
        // rather than references to them.
        cap.answer = [st, id](int, const lcmd_msg &, cmd_script &s) {
            s.rparm[56] = st;
            put_be32(s.rparm + 12, id);
        };
    }
};

// The id comes from the first reply with status 0 and is kept from then on. A reply with status 2
// succeeds but its id is ignored, and the later 0x55667788 does not replace 0x11223344. The third
// request sends the kept id back to the array.
TEST_F(iscsi_test, ping_keeps_the_first_id_it_is_given)
{
    auth_unit u[1] = {};
    // Here the login pair goes into the descriptor, at 212 and 220, and not into the parameter
    // block as for the host group requests.
    u[0].seqno = 0x7003;
    u[0].handle = 0x101;
    c.auth_tbl = u;
    c.opt_word = 0x20000;
    c.detail_sub = 0x102;
    c.flags = AREQ_BUILDONLY; // does not apply: always sent
    status(2, 0xAABBCCDD);    // running: no id taken
    ASSERT_EQ(lcmd_iscsi_ping(&r, "t"), 0);
    EXPECT_EQ(get_be32(r.ping_id), 0u);
    status(0, 0x11223344);
    ASSERT_EQ(lcmd_iscsi_ping(&r, "t"), 0);
    EXPECT_EQ(get_be32(r.ping_id), 0x11223344u);
    status(0, 0x55667788);
    ASSERT_EQ(lcmd_iscsi_ping(&r, "t"), 0);
    EXPECT_EQ(get_be32(r.ping_id), 0x11223344u);
    ASSERT_EQ(cap.count(), 3u);
    expect_fields(cap.at(2),
                  {{"sub-command", 160, 1, 0xF2},
                   {"ext. code", 204, 4, 22},
                   {"sequence", 212, 4, 0x7003},
                   {"handle", 220, 2, 0x101},
                   {"partition", 227, 1, 0},
                   {"sub-op", B(4), 1, 0},
                   {"id", B(12), 4, 0x11223344},
                   {"port", B(16), 1, 0x21},
                   {"kind", B(23), 1, 0},
                   {"address", B(24), 4, 0xC000020A},
                   {"address rest", B(28), 8, 0},
                   {"sub-port", B(40), 2, 0x0102}});
    // An IPv6 address sets the kind to 1 and fills all 16 bytes from 24 to 39, so the final group,
    // 7, is found at 38. An IPv4 address uses the first four and leaves the next bytes zero.
    text_set(c.opt_txt[0], "2001:db8::7");
    ASSERT_EQ(lcmd_iscsi_ping(&r, "t"), 0);
    expect_fields(cap.at(3),
                  {{"kind", B(23), 1, 1}, {"address", B(24), 4, 0x20010DB8}, {"last", B(38), 2, 7}});
    // 300 does not fit an octet. Both requests that take the address refuse it before sending, so
    // the count stays at 4.
    text_set(c.opt_txt[0], "192.0.2.300");
    EXPECT_EQ(lcmd_iscsi_ping(&r, "t"), AREQ_INVARG);
    EXPECT_EQ(lcmd_iscsi_qry_target(&r, "t"), AREQ_INVARG);
    EXPECT_EQ(cap.count(), 4u);
}

// Status 0 succeeds and sets the query id to 1, although the reply carries id 0. Status 1 is a
// failure, and status 2 succeeds without setting the id. A caller therefore needs the id, not just
// the result, to tell 0 from 2.
TEST_F(iscsi_test, target_query_statuses_and_tcp_port)
{
    struct {
        int opt_word;
        uint8_t st;
        int rc;
        uint32_t qry_id;
        uint64_t b17_19;
    } rows[] = {{0, 0, 0, 1, 0x01FFFF}, {0x1000, 1, AREQ_ISCSIFAIL, 0, 0x000CBC}, {0, 2, 0, 0, 0x01FFFF}};
    c.pval1 = 3260;
    for (auto &w : rows) {
        // Cleared for each row, or the 1 left by the first row would hide a row that sets nothing.
        std::memset(r.qry_id, 0, 4);
        c.opt_word = w.opt_word;
        status(w.st);
        EXPECT_EQ(lcmd_iscsi_qry_target(&r, "t"), w.rc);
        EXPECT_EQ(get_be32(r.qry_id), w.qry_id);
        expect_fields(cap.at(cap.count() - 1), {{"sub-op", B(4), 1, 1}, {"tcp", B(17), 3, w.b17_19}});
        EXPECT_EQ(r.reply[56], w.st); // the reply is kept in every case
    }
}

// Each reply gives the total and one target, chosen by P4, so three targets take three requests.
// The query id kept from the earlier query goes with each of them.
TEST_F(iscsi_test, target_query_list_one_request_a_target)
{
    // The id is held as four big-endian bytes, so setting the last one makes it 1.
    r.qry_id[3] = 1;
    cap.answer = [](int, const lcmd_msg &req, cmd_script &s) {
        put_be16(s.rparm, 3);
        s.rparm[59] = uint8_t('a' + req.desc.p4);
        // Reply bytes 59 and 59 + 268 become the first and last byte of an entry, so checking both
        // ends proves that it is copied whole, 269 bytes.
        s.rparm[59 + 268] = 0xEE;
    };
    ASSERT_EQ(lcmd_iscsi_qry_target_list(&r, "t"), 0);
    EXPECT_EQ(r.count, 3);
    ASSERT_EQ(cap.count(), 3u);
    for (size_t i = 0; i < 3; i++)
        expect_fields(cap.at(i), {{"entry", 216, 4, i}, {"query id", B(12), 4, 1}});
    EXPECT_EQ(r.list[2 * ISCSI_TARGET_ENT], 'c');
    EXPECT_EQ(r.list[3 * ISCSI_TARGET_ENT - 1], 0xEE);
    // No targets: no list; a failed query on a later read keeps what was read.
    cap.install();
    cap.answer = [](int, const lcmd_msg &, cmd_script &) {};
    // Drops the first list, so the null pointer checked below is the work of the empty read.
    areq_free(&r);
    ASSERT_EQ(lcmd_iscsi_qry_target_list(&r, "t"), 0);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.list, nullptr);
    cap.answer = [](int, const lcmd_msg &req, cmd_script &s) {
        put_be16(s.rparm, 3);
        // A bad status inside a reply that arrived normally: the call fails, but the list stays
        // and the caller has to free it.
        if (req.desc.p4 == 1) s.rparm[56] = 3;
    };
    EXPECT_EQ(lcmd_iscsi_qry_target_list(&r, "t"), AREQ_ISCSIFAIL);
    EXPECT_NE(r.list, nullptr);
    areq_free(&r);
    cap.answer = [](int, const lcmd_msg &req, cmd_script &s) {
        put_be16(s.rparm, 3);
        // Here the command itself fails. Unlike after a bad status, the list read so far is freed
        // and the pointer is null.
        if (req.desc.p4 == 2) s.result = -35;
    };
    EXPECT_EQ(lcmd_iscsi_qry_target_list(&r, "t"), -35);
    EXPECT_EQ(r.list, nullptr);
    EXPECT_NE(logs.lines().find("[t] L_CMD(GET_CLI_PARAM/ISCSI_PING/OPT_ISCSI_QRY_TARGET) ERROR :rc = -35"),
              std::string::npos);
}

// The start sends the port, address and name of the chosen target and keeps the id it gets. The
// follow-up sends that id without the name, so it depends on a start having come before it.
TEST_F(iscsi_test, connection_test_and_its_follow_up)
{
    r.at_port = 0x22;
    r.tgt_addr_kind = 1;
    r.tgt_addr[0] = 0x20;
    r.tgt_vflag[0] = 1;
    r.tgt_vflag[1] = 9;
    // Longer than the field on purpose. The name is cut to 223 characters, bytes 104 to 326, and
    // byte 327 stays zero.
    std::string longname(300, 'n');
    text_set(r.tgt_name, longname.c_str());
    status(0, 0x0C0C0C0C);
    ASSERT_EQ(lcmd_iscsi_conn_target(&r, "t"), 0);
    EXPECT_EQ(get_be32(r.conn_id), 0x0C0C0C0Cu);
    expect_fields(cap.at(0),
                  {{"sub-op", B(4), 1, 2},
                   {"port", B(16), 1, 0x22},
                   {"kind", B(23), 1, 1},
                   {"address", B(24), 1, 0x20},
                   {"flag", B(40), 2, 0x0109},
                   {"name", B(104), 1, 'n'},
                   {"name end", B(326), 1, 'n'},
                   {"past the name", B(327), 1, 0}});
    status(3);
    EXPECT_EQ(lcmd_iscsi_conn_target2(&r, "t"), AREQ_ISCSIFAIL);
    expect_fields(cap.at(1), {{"id", B(12), 4, 0x0C0C0C0C}, {"no name", B(104), 1, 0}});
    // The same status is read differently by the two calls: 1 is no failure for the follow-up but
    // is one for the start.
    status(1);
    EXPECT_EQ(lcmd_iscsi_conn_target2(&r, "t"), 0); // 1 fails only the start
    EXPECT_EQ(lcmd_iscsi_conn_target(&r, "t"), AREQ_ISCSIFAIL);
}

using iscsitarg_test = iscsi_test;

// Each row registers for a target and then undoes the scrambling with the key bytes found in the
// message. The first flag byte goes with the user and the second with the secret: 0x0100 sends the
// user with an empty secret. Without option 0x4 both flags are set and both fields are empty,
// although the context still holds a user and a secret.
TEST_F(iscsitarg_test, chap_registrations_travel_scrambled_and_mask)
{
    r.targ_hdl[3] = 7;
    struct {
        int opt_word, opt1;
        uint64_t flags;
        const char *user;
        const char *secret;
    } rows[] = {
        {0x4, 0x40, 0x0101, "tgtuser", "s3cret"}, {0x4, 0, 0x0100, "tgtuser", ""}, {0, 0, 0x0101, "", ""}};
    text_set(c.chap_user, "tgtuser");
    text_set(c.chap_secret, "s3cret");
    c.obj_type = 4;
    for (auto &w : rows) {
        c.opt_word = w.opt_word;
        c.opt1 = w.opt1;
        ASSERT_EQ(lcmd_iscsi_targ_chap_reg(&r, "t"), 0);
        // A copy, so masking it further down does not change what was captured.
        lcmd_msg m = cap.at(cap.count() - 1);
        expect_fields(m,
                      {{"sub-command", 160, 1, 0xF5},
                       {"ext. code", 204, 4, 23},
                       {"action", B(2), 1, 1},
                       {"handle", B(12), 4, 7},
                       {"no port", B(16), 1, 0},
                       {"flags", B(54), 2, w.flags}});
        const uint8_t *b = m.parm;
        // The key must not be 0, which the receiver could not tell from a field that was left
        // unset.
        ASSERT_NE(b[ISCSI_PA_CHAPKEY1], 0);
        uint8_t user[224], secret[32];
        auth_unscramble(user, b + ISCSI_PA_CHAPUSER, 224, b[ISCSI_PA_CHAPKEY1]);
        auth_unscramble(secret, b + ISCSI_PA_CHAPSECRET, 32, b[ISCSI_PA_CHAPKEY2]);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(user)), w.user);
        // A secret may fill its 32 bytes without a terminator, so the length is bounded
        // explicitly.
        EXPECT_EQ(
            std::string(reinterpret_cast<char *>(secret), strnlen(reinterpret_cast<char *>(secret), 32)),
            w.secret);
        // Nothing of the secret in the clear anywhere in the message.
        const uint8_t *all = reinterpret_cast<const uint8_t *>(&m);
        // The search covers the descriptor as well as the parameters, and the explicit length
        // keeps it going past zero bytes.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(all), sizeof m).find("s3cret"),
                  std::string::npos);
        // Masking goes by the sub-command and P1 and overwrites the credentials for display. The
        // star in the last of the 32 secret bytes shows that even the length of the secret is
        // hidden.
        auth_parm_mask(m.parm, m.desc.subcmd, m.desc.p1);
        EXPECT_EQ(m.parm[ISCSI_PA_CHAPUSER], '*');
        EXPECT_EQ(m.parm[ISCSI_PA_CHAPSECRET + 31], '*');
    }
    // The initiator form with the port and a user of 223 characters and more.
    std::string longuser(230, 'u');
    // 230 characters are cut to 223, so index 222 still holds a 'u' and index 223 is the
    // terminator.
    text_set(c.chap_user, longuser.c_str());
    c.opt_word = 0x4;
    ASSERT_EQ(lcmd_iscsi_ini_chap_reg(&r, "t"), 0);
    lcmd_msg m = cap.at(cap.count() - 1);
    expect_fields(m, {{"action", B(2), 1, 3}, {"sub-op", B(4), 1, 2}, {"port", B(16), 1, 0x21}});
    uint8_t user[224];
    auth_unscramble(user, m.parm + ISCSI_PA_CHAPUSER, 224, m.parm[ISCSI_PA_CHAPKEY1]);
    EXPECT_EQ(user[222], 'u');
    EXPECT_EQ(user[223], 0);
    // The form without CHAP: both fields empty, flags 0, the authentication and on/off bytes.
    c.obj_type = 3;
    // The authentication value is translated, 2 being sent as 1, and on_off 1 is sent as 2.
    c.iscsi_auth = 2;
    c.opt2 = 0x400;
    c.on_off = 1;
    ASSERT_EQ(lcmd_iscsi_targ_chap_reg(&r, "t"), 0);
    expect_fields(cap.at(cap.count() - 1),
                  {{"auth", B(52), 1, 1}, {"on", B(53), 1, 2}, {"flags", B(54), 2, 0}});
    c.flags = AREQ_BUILDONLY;
    // The capture already holds the earlier registrations, so the check is that the count does not
    // move.
    const size_t before = cap.count();
    EXPECT_EQ(lcmd_iscsi_targ_chap_reg(&r, "t"), 0);
    EXPECT_EQ(lcmd_iscsi_targ_del(&r, "t"), 0);
    EXPECT_EQ(cap.count(), before);
}

// Each target takes two requests with the same P4: form 0 for the names, then form 1 for the CHAP
// information, using the handle just received. The next form 0 passes on the handle of the target
// before it, hence the sequence 0, 0x100, 0x100, 0x101, 0x101, 0x102. Changing the order would
// break that chain.
TEST_F(iscsitarg_test, registered_list_alternates_names_and_chap_information)
{
    cap.answer = [](int, const lcmd_msg &req, cmd_script &s) {
        uint8_t *p = s.rparm;
        put_be16(p, 3);
        put_be32(p + 12, 0x100 + uint32_t(req.desc.p4));
        // Byte 17 of the request tells the two forms apart, so one answer can serve both.
        if (req.parm[17] == 0) {
            p[56] = uint8_t('A' + req.desc.p4);
        } else {
            p[54] = 1;
            uint8_t plain[224] = {'u', uint8_t('0' + req.desc.p4)};
            // The user name is scrambled as an array would send it, with its key in byte 312. The
            // list has to unscramble it before storing it in the entry.
            auth_scramble(p + 56, plain, 224, 0x5A);
            p[312] = 0x5A;
        }
    };
    ASSERT_EQ(iscsi_registered_list(&r, "t"), 0);
    EXPECT_EQ(r.count, 3);
    ASSERT_EQ(cap.count(), 6u);
    const uint64_t hdl[] = {0, 0x100, 0x100, 0x101, 0x101, 0x102};
    for (size_t i = 0; i < 6; i++)
        expect_fields(cap.at(i),
                      {{"entry", 216, 4, i / 2},
                       {"form", B(17), 1, i % 2},
                       {"handle", B(12), 4, hdl[i]},
                       {"all ports", B(16), 1, uint64_t(i % 2 ? 0 : 0xFF)}});
    // The third entry, so that a wrong entry size or a mix-up between targets would show.
    const uint8_t *e = r.list + 2 * ISCSI_REG_ENT;
    EXPECT_EQ(e[40], 'C');
    EXPECT_EQ(e[478 + 2], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(e + 482)), "u2"); // in the clear
    areq_free(&r);
    // The initiator list unscrambles its user names likewise.
    cap.install();
    cap.answer = [](int, const lcmd_msg &req, cmd_script &s) {
        put_be16(s.rparm, 2);
        uint8_t plain[224] = {'i', uint8_t('0' + req.desc.p4)};
        // The initiator list has its user name at 248 and the key right behind it, at 248 + 224 =
        // 472.
        auth_scramble(s.rparm + 248, plain, 224, 0x33);
        s.rparm[472] = 0x33;
    };
    ASSERT_EQ(lcmd_iscsi_ini_chap_list(&r, "t"), 0);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.list + ISCSI_INICHAP_ENT + 232)), "i1");
    expect_fields(cap.at(1), {{"sub-op", B(4), 1, 4}, {"entry", 216, 4, 1}, {"all ports", B(16), 1, 0xFF}});
}

// One answer serves all four calls, and each takes its own field from it. The order matters: the
// WWN stored by the first conversion is the input of the second.
TEST_F(iscsitarg_test, name_conversions)
{
    text_set(c.iscsi_name, "iqn.x");
    cap.answer = [](int, const lcmd_msg &, cmd_script &s) {
        put_be32(s.rparm + 44, 0x50060E80);
        put_be32(s.rparm + 48, 0x10000002);
        std::memset(s.rparm + 56, 'q', 224);
        put_be32(s.rparm + 12, 0xABCD);
    };
    ASSERT_EQ(lcmd_iscsi_wwn_of_name(&r, "t"), 0);
    EXPECT_EQ(get_be32(r.conv_wwn + 4), 0x10000002u);
    expect_fields(cap.at(0),
                  {{"sub-op", B(4), 1, 2},
                   {"kind", B(27), 1, 0},
                   {"address", B(28), 4, 0xC000020A},
                   {"name", B(56), 5, 0x69716E2E78}});
    // Sends back the eight bytes kept in conv_wwn by the call before; the request takes no WWN
    // from the context.
    ASSERT_EQ(lcmd_iscsi_name_of_wwn(&r, "t"), 0);
    EXPECT_EQ(std::strlen(r.tgt_name), 224u); // a full field, terminated here
    expect_fields(cap.at(1), {{"sub-op", B(4), 1, 3}, {"wwn", B(44), 8, 0x50060E8010000002}});
    c.obj_type = 4;
    // Cleared so that the check after the call can tell whether the reply was stored. The answer
    // has 'q' in byte 56, so a stored reply would not leave a zero there.
    std::memset(r.reply, 0, sizeof r.reply);
    ASSERT_EQ(lcmd_iscsi_ppcwwn_of_name(&r, "t"), 0);
    expect_fields(cap.at(2), {{"sub-op", B(4), 1, 5}, {"CHAP form", B(20), 1, 1}});
    EXPECT_EQ(r.reply[56], 0); // not kept
    ASSERT_EQ(lcmd_iscsi_targ_hdl(&r, "t"), 0);
    EXPECT_EQ(get_be32(r.targ_hdl), 0xABCDu);
    // With no TCP port given, the field is filled with 0xFFFF and byte 22 is set to 1.
    expect_fields(cap.at(3), {{"sub-op", B(4), 1, 0}, {"tcp", B(18), 2, 0xFFFF}, {"no tcp", B(22), 1, 1}});
}

} // namespace
