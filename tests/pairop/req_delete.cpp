// Pair delete requests: the ERASEPAIR parameter area from the P-VOL side and from the S-VOL
// side in both twins, the consistency-group bytes, the login words and the manager's result.
#include <gtest/gtest.h>

#include "tests/pairop/reqfix.h"

namespace {

using delete_req = req_world;

// The P-side form splits pvol_ldev 0x0711 into byte 2 (0x11) and byte 33 (0x07). With mode 0x01
// and ctqm 1 it also expects CTGID 5 at byte 48 and the bit 0x80 at byte 49.
TEST_F(delete_req, pvol_side_of_a_sync_ctg_group)
{
    op.type = 8, op.reqarg5 = 0x5E;
    e().l.mode = 0x01, e().l.ctqm = 1;
    fill_v14(e().l.vldev2, 0x20);
    ASSERT_EQ(lcmd_erasepair(g, 0), 0);
    EXPECT_EQ(s.last_desc().subcmd, SC_ERASEPAIR);
    expect_parm(sent(),
                {
                    {"opcode", 0, 1, 0x64},
                    {"pvol_ldev low", 2, 1, 0x11},
                    {"svol_ldev low", 3, 1, 0x22},
                    {"P serial", 4, PF_SER, 64015},
                    {"own_ldevid", 16, 2, 0x0123},
                    {"pair serial", 18, PF_SER, 64016},
                    {"pair_ldevid", 30, 2, 0x0456},
                    {"group", 32, 1, 0x40},
                    {"pvol_ldev high", 33, 1, 0x07},
                    {"pvol path", 36, 4, 0x0B0C0201},
                    {"svol path", 40, 4, 0x15160403},
                    {"CTGID", 48, 1, 5},
                    {"CTQM group", 49, 1, 0x80},
                    {"reqarg5", 74, 1, 0x5E},
                    {"vldev2", 136, PF_V14, 0x20},
                });
    // Sending the delete for a mode 0x01 volume also raises has_ctg in the group, a side effect
    // outside the parameter area.
    EXPECT_EQ(g->has_ctg, 1);
}

// Type 9 sets 0x40 in byte 1 and puts the partner's serial and own_ldevid at bytes 4 and 16. Bytes
// 3 and 33 together give LDEV 0x0123, the local volume's own number.
TEST_F(delete_req, svol_side_from_the_local_twin)
{
    op.type = 9;
    // Byte 136 takes vldev here, whereas the P-side form above fills it from vldev2.
    fill_v14(e().l.vldev, 0x30);
    ASSERT_EQ(lcmd_erasepair(g, 0), 0);
    expect_parm(sent(),
                {
                    {"opcode", 0, 1, 0x64},
                    {"S-side", 1, 1, 0x40},
                    {"P LDEV byte 3", 3, 1, 0x23},
                    {"remote serial", 4, PF_SER, 64016},
                    {"remote own_ldevid", 16, 2, 0x0456},
                    {"remote pair serial", 18, PF_SER, 64015},
                    {"remote pair_ldevid", 30, 2, 0x0123},
                    {"P LDEV byte 2", 33, 1, 0x01},
                    {"own address", 40, 4, 0x03040500},
                    {"vldev", 136, PF_V14, 0x30},
                });
    // Local only: the volume names itself through its partner.
    op.flags = PO_LOCAL;
    // The pair fields change source: bytes 18 and 30 now hold the local record's pair values
    // (64016, 0x0456) instead of the remote record's (64015, 0x0123).
    ASSERT_EQ(lcmd_erasepair(g, 0), 0);
    expect_parm(sent(),
                {
                    {"opcode", 0, 1, 0x64},
                    {"S-side", 1, 1, 0x40},
                    {"P LDEV byte 3", 3, 1, 0x23},
                    {"pair serial", 18, PF_SER, 64016},
                    {"pair_ldevid", 30, 2, 0x0456},
                    {"P LDEV byte 2", 33, 1, 0x01},
                    {"own address", 40, 4, 0x03040500},
                    {"vldev", 136, PF_V14, 0x30},
                });
}

// The remote twin names both volumes: LDEV 0x0456 is split over bytes 33 and 3, and each side has
// its address, at bytes 36 and 40.
TEST_F(delete_req, svol_side_from_the_remote_twin)
{
    op.type = 109;
    ASSERT_EQ(rcmd_erasepair(g, 0), 0);
    EXPECT_EQ(s.last_type, R_CMD);
    expect_parm(sent(),
                {
                    {"opcode", 0, 1, 0x64},
                    {"S-side", 1, 1, 0x40},
                    {"S LDEV byte 3", 2, 1, 0x23},
                    {"P LDEV byte 3", 3, 1, 0x56},
                    {"pair serial", 18, PF_SER, 64015},
                    {"pair_ldevid", 30, 2, 0x0123},
                    {"P LDEV byte 2", 33, 1, 0x04},
                    {"S address", 36, 4, 0x03040500},
                    {"P address", 40, 4, 0x06010200},
                    {"no login", 468, 4, 0xFFFFFFFF},
                });
}

TEST_F(delete_req, in_system_pvol_delete_names_the_partner_only_with_a_second_vldev)
{
    op.type = 8;
    e().xalf = 1;
    ASSERT_EQ(lcmd_erasepair(g, 0), 0);
    EXPECT_EQ(get_be16(sent() + 150), 0);
    fill_v14(e().l.vldev2, 0x20);
    // The request is repeated with vldev2 as the one change, so it must be what moves bytes
    // 150-151 from 0 to the partner LDEV 0x0822.
    ASSERT_EQ(lcmd_erasepair(g, 0), 0);
    EXPECT_EQ(get_be16(sent() + 150), 0x0822);
    EXPECT_EQ(g->has_ctg, 0); // not a remote-copy volume
}

TEST_F(delete_req, login_words_and_the_managers_result)
{
    op.type = 8;
    with_logins();
    ASSERT_EQ(lcmd_erasepair(g, 0), 0);
    EXPECT_EQ(get_be16(sent() + 468), 0x1234);
    EXPECT_EQ(get_be16(sent() + 470), 0x5678);
    // Clearing the serial yields zero words, which differ from the 0xFFFFFFFF that the remote twin
    // sends as "no login".
    op.auth[0].serial = 0; // the unit asks for no login
    ASSERT_EQ(lcmd_erasepair(g, 0), 0);
    EXPECT_EQ(get_be32(sent() + 468), 0u);

    // Two calls for two requests show that -9 is handed back without a retry, through the _all
    // form as well as the single one.
    s.result = -9;
    s.calls = 0;
    EXPECT_EQ(lcmd_erasepair_all(g), -9);
    EXPECT_EQ(rcmd_erasepair(g, 0), -9);
    EXPECT_EQ(s.calls, 2);
    EXPECT_NE(log.lines().find("[sitegrab] L_CMD(ERASEPAIR) ERROR :rc = -9\n"), std::string::npos);
    EXPECT_NE(log.lines().find("[sitegrab] R_CMD(ERASEPAIR) ERROR :rc = -9\n"), std::string::npos);

    // The manager would still answer -9, so a return of 0 shows that the build-only flag stops
    // before the call.
    op.flags = PO_BUILDONLY;
    s.calls = 0;
    EXPECT_EQ(rcmd_erasepair_all(g), 0);
    EXPECT_EQ(s.calls, 0);
}

} // namespace
