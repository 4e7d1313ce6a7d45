// Pair split requests: the SUSPPAIR parameter area of an ordinary split, a swap suspend from
// the S-VOL, a split with the create-command form and a -mscas split, the split kinds and
// consistency bits by type, the consistency-group note, and the manager's result.
#include <gtest/gtest.h>

#include "tests/pairop/reqfix.h"

namespace {

using split_req = req_world;

// The layout differs from ERASEPAIR: pvol_ldev 0x0711 is split over bytes 2 and 40, not 2 and 33,
// and the paths sit at 44 and 48, not 36 and 40.
TEST_F(split_req, ordinary_split_from_the_local_twin)
{
    op.type = 6, op.pace = 3, op.mopt = 0x11, op.reqarg2 = 0x22, op.reqarg4 = 0x44;
    ASSERT_EQ(lcmd_susppair(g, 0), 0);
    EXPECT_EQ(s.last_desc().subcmd, SC_SUSPPAIR);
    expect_parm(sent(),
                {
                    {"opcode", 0, 1, 0x63},
                    {"split kind", 1, 1, 2},
                    {"pvol_ldev low", 2, 1, 0x11},
                    {"svol_ldev low", 3, 1, 0x22},
                    {"P serial", 4, PF_SER, 64015},
                    {"own_ldevid", 16, 2, 0x0123},
                    {"pair serial", 18, PF_SER, 64016},
                    {"pair_ldevid", 30, 2, 0x0456},
                    {"pvol_ldev high", 40, 1, 0x07},
                    {"pvol path", 44, 4, 0x0B0C0201},
                    {"svol path", 48, 4, 0x15160403},
                    {"mopt", 95, 1, 0x11},
                    {"pace", 96, 1, 3},
                    {"reqarg2", 97, 1, 0x22},
                    {"reqarg4", 134, 1, 0x44},
                });
}

// Type 17 sent by the local twin marks the S-side with 0x80 in byte 41 and puts 2 in byte 42. LDEV
// byte 3 and the address at 48 are then those of the local volume itself.
TEST_F(split_req, swap_suspend_of_the_local_svol)
{
    op.type = 17;
    ASSERT_EQ(lcmd_susppair(g, 0), 0);
    expect_parm(sent(),
                {
                    {"opcode", 0, 1, 0x63},
                    {"split kind", 1, 1, 2},
                    {"P LDEV byte 3", 3, 1, 0x23},
                    {"pair serial", 18, PF_SER, 64016},
                    {"pair_ldevid", 30, 2, 0x0456},
                    {"S-side", 41, 1, 0x80},
                    {"type 17", 42, 1, 2},
                    {"own address", 48, 4, 0x03040500},
                });
    // Local only: the serial bytes are ordinary again, the addresses stay in the S-side form.
    op.flags = PO_LOCAL;
    // Bytes 16 and 2 return to own_ldevid and the low byte of pvol_ldev, yet offset 44 stays 0 and
    // 48 keeps the volume's own address, so the flag affects just part of the form.
    ASSERT_EQ(lcmd_susppair(g, 0), 0);
    const uint8_t *p = sent();
    EXPECT_EQ(get_be16(p + 16), 0x0123);
    EXPECT_EQ(p[2], 0x11);
    EXPECT_EQ(get_be32(p + 44), 0u);
    EXPECT_EQ(get_be32(p + 48), 0x03040500u);
}

// Types 16 and 117 give 2 in byte 42, 23 and 123 give 3, and 107 sets the S-side bit alone. Type 6
// is the control case with neither byte set.
TEST_F(split_req, remote_swap_types_and_their_consistency_bits)
{
    struct {
        int type;
        uint8_t b41, b42;
    } cases[] = {
        {16, 0x80, 2}, {117, 0x80, 2}, {23, 0x80, 3}, {123, 0x80, 3}, {107, 0x80, 0}, {6, 0, 0},
    };
    for (const auto &c : cases) {
        op.type = c.type;
        ASSERT_EQ(rcmd_susppair(g, 0), 0);
        const uint8_t *p = sent();
        EXPECT_EQ(p[41], c.b41) << c.type;
        EXPECT_EQ(p[42], c.b42) << c.type;
        EXPECT_EQ(get_be32(p + 468), 0xFFFFFFFFu) << c.type;
        EXPECT_STREQ(reinterpret_cast<const char *>(s.last + 128), "G1");
    }
}

// PO_CREATE takes the LDEV numbers from the own_ldevid of both halves instead of pvol_ldev and
// svol_ldev. For the S-VOL, 0x0456 gives 0x56 at byte 3 and appears whole at byte 150.
TEST_F(split_req, create_command_form)
{
    op.type = 6, op.flags = PO_CREATE;
    fill_v14(e().r.vldev, 0x60);
    ASSERT_EQ(lcmd_susppair(g, 0), 0);
    expect_parm(sent(),
                {
                    {"opcode", 0, 1, 0x63},
                    {"split kind", 1, 1, 2},
                    {"P LDEV low", 2, 1, 0x23},
                    {"S LDEV low", 3, 1, 0x56},
                    {"P serial", 4, PF_SER, 64015},
                    {"own_ldevid", 16, 2, 0x0123},
                    {"S serial", 18, PF_SER, 64016},
                    {"S own_ldevid", 30, 2, 0x0456},
                    {"P LDEV high", 40, 1, 0x01},
                    {"P address", 44, 4, 0x03040500},
                    {"S address", 48, 4, 0x06010200},
                    {"S vldev", 136, PF_V14, 0x60},
                    {"S LDEV", 150, 2, 0x0456},
                });
    // A cascaded type keeps the ordinary form in the remote twin.
    op.type = 106;
    // Byte 2 coming from r.pvol_ldev shows that type 106 ignores PO_CREATE, which is still set
    // from the request above.
    ASSERT_EQ(rcmd_susppair(g, 0), 0);
    EXPECT_EQ(sent()[2], 0x33); // r.pvol_ldev low
}

// Byte 1 is the split kind and byte 42 combines bits. Type 5 changes from kind 1 to 2 once mode
// has 0x80, and without ctqm it adds 0x40, giving 0xC0. Type 23 merges 0x80 with its own 3 to give
// 0x83.
TEST_F(split_req, split_kind_and_async_consistency_bits)
{
    struct {
        const char *name;
        int type;
        uint8_t mode, ctqm;
        int target;
        uint8_t b1, b41, b42;
    } cases[] = {
        {"type 5 plain", 5, 0, 0, PO_TGT_GROUP, 1, 0, 0},
        {"type 5 async, no CTQM", 5, 0x80, 0, PO_TGT_GROUP, 2, 0, 0xC0},
        {"type 5 async, CTQM", 5, 0x80, 1, PO_TGT_GROUP, 2, 0, 0x80},
        {"type 25 async volume", 25, 0x80, 0, PO_TGT_VOLUME, 2, 0x80, 0x40},
        {"type 11", 11, 0x80, 0, PO_TGT_GROUP, 1, 0, 0x80},
        {"type 13", 13, 0, 0, PO_TGT_GROUP, 2, 0x40, 0},
        {"type 23", 23, 0x80, 0, PO_TGT_GROUP, 2, 0x80, 0x83},
    };
    for (const auto &c : cases) {
        op.type = c.type, op.target = c.target;
        // Both record fields are rewritten for each case, since a value left from the previous one
        // would change the bits.
        e().l.mode = c.mode, e().l.ctqm = c.ctqm;
        ASSERT_EQ(lcmd_susppair(g, 0), 0) << c.name;
        EXPECT_EQ(sent()[1], c.b1) << c.name;
        EXPECT_EQ(sent()[41], c.b41) << c.name;
        EXPECT_EQ(sent()[42], c.b42) << c.name;
    }
    // A SYNC-CTG volume carries its CTGID and the group bit twice.
    op.type = 6, op.target = PO_TGT_GROUP;
    // ctqm is still 0 from the last case, so the group bit at bytes 42 and 94 comes from mode 0x01
    // alone.
    e().l.mode = 0x01;
    ASSERT_EQ(lcmd_susppair(g, 0), 0);
    EXPECT_EQ(sent()[42], 0x80);
    EXPECT_EQ(sent()[93], 5);
    EXPECT_EQ(sent()[94], 0x80);
}

// Kind 2 switches the subcommand to SC_SUSPPAIR2, sets 0xC0 in byte 100 and sends mscasarg. Kind 1
// keeps SC_SUSPPAIR with 0x40, and its argument byte is 0 even though mscasarg still holds 0x77.
TEST_F(split_req, mscas_kinds)
{
    op.type = 6, op.flags = PO_MSCAS, op.mscas = 2, op.mscasarg = 0x77;
    memset(op.mscasname, 'N', sizeof op.mscasname); // all 32 bytes, no terminator
    ASSERT_EQ(lcmd_susppair(g, 0), 0);
    EXPECT_EQ(s.last_desc().subcmd, SC_SUSPPAIR2);
    const uint8_t *p = sent();
    EXPECT_EQ(p[100], 0xC0);
    EXPECT_EQ(p[101], 0x77);
    EXPECT_EQ(p[102], 'N');
    EXPECT_EQ(p[133], 'N');
    // The 32 name bytes fill offsets 102 to 133, so an unterminated name must end there and leave
    // byte 134, the place of reqarg4, untouched.
    EXPECT_EQ(p[134], 0);

    op.mscas = 1;
    strcpy(op.mscasname, "casc");
    ASSERT_EQ(lcmd_susppair(g, 0), 0);
    EXPECT_EQ(s.last_desc().subcmd, SC_SUSPPAIR);
    EXPECT_EQ(sent()[100], 0x40);
    EXPECT_EQ(sent()[101], 0);
    // strcpy overwrote five bytes and left an N right after the terminator. The sixth byte being 0
    // shows that the copy stops at the terminator and does not carry the old tail along.
    EXPECT_EQ(memcmp(sent() + 102, "casc\0\0", 6), 0);
}

// Type 12 uses the volume's pace of 9 and ignores op.pace until PO_PACE is set; the same request
// then sends 3. PO_REQARG3 and PO_POOLID accompany the values at bytes 98 and 99.
TEST_F(split_req, type_12_pace_and_options)
{
    op.type = 12, op.pace = 3;
    op.flags = PO_REQARG3 | PO_POOLID, op.reqarg3 = 0x33, op.poolid = 0x55;
    ASSERT_EQ(lcmd_susppair(g, 0), 0);
    EXPECT_EQ(sent()[96], 9); // the volume's own pace
    EXPECT_EQ(sent()[98], 0x33);
    EXPECT_EQ(sent()[99], 0x55);
    op.flags |= PO_PACE;
    ASSERT_EQ(lcmd_susppair(g, 0), 0);
    EXPECT_EQ(sent()[96], 3);
}

// With xalf set and vldev2 filled, the partner LDEV 0x0822 goes whole into bytes 150-151, as in
// the P-side delete.
TEST_F(split_req, ordinary_split_of_an_in_system_volume_names_its_partner_ldev)
{
    op.type = 6;
    e().xalf = 1;
    fill_v14(e().l.vldev2, 0x70);
    ASSERT_EQ(lcmd_susppair(g, 0), 0);
    EXPECT_EQ(sent()[136], 0x70);
    EXPECT_EQ(get_be16(sent() + 150), 0x0822);
    EXPECT_EQ(s.last_desc().mode, 0x21);
}

// Mode 0x80 or 0x01 sets the note. A ctgflags value of 0x80 suppresses it, unless 0x40 is set too:
// 0x80 gives 0, but 0xC0 gives 1. Mode 0 leaves it clear.
TEST_F(split_req, consistency_group_note)
{
    struct {
        uint8_t mode;
        int ctgflags;
        uint8_t has;
    } cases[] = {
        {0x80, 0, 1}, {0x01, 0x40, 1}, {0x80, 0x80, 0}, {0x80, 0xC0, 1}, {0, 0, 0},
    };
    op.type = 6;
    for (const auto &c : cases) {
        // Cleared before each request, because a 1 from the previous case would hide a request
        // that fails to set it.
        g->has_ctg = 0;
        e().l.mode = c.mode, e().l.ctgflags = c.ctgflags;
        ASSERT_EQ(lcmd_susppair(g, 0), 0);
        EXPECT_EQ(g->has_ctg, c.has) << int(c.mode) << "/" << c.ctgflags;
    }
}

TEST_F(split_req, planning_marks_and_the_managers_result)
{
    op.type = 6;
    // While planning is set the call succeeds without reaching the manager and records the volume
    // in first_marked instead.
    g->planning = 1;
    ASSERT_EQ(lcmd_susppair_all(g), 0);
    EXPECT_EQ(s.calls, 0);
    EXPECT_EQ(g->first_marked, 0);
    g->planning = 0;

    // The fixed answer of -1 also applies to the follow-up read, so each of the two requests costs
    // two calls. The caller still gets the -1, and the error is logged under the request's own
    // name.
    s.result = -1;
    EXPECT_EQ(lcmd_susppair(g, 0), -1);
    EXPECT_EQ(rcmd_susppair_all(g), -1);
    // Each request, and (its answer lost, -1) the read of its volume, which fails as well.
    EXPECT_EQ(s.calls, 4);
    EXPECT_NE(log.lines().find("[sitegrab] L_CMD(SUSPPAIR) ERROR :rc = -1\n"), std::string::npos);
    EXPECT_NE(log.lines().find("[sitegrab] R_CMD(SUSPPAIR) ERROR :rc = -1\n"), std::string::npos);
}

} // namespace
