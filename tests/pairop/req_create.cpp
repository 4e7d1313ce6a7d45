// Pair create requests: the CREATEPAIR parameter area of a create, an asynchronous create, a
// resync and a swap resync checked field by field; the journal, fence-change, o-time, CTQM,
// virtual-LDEV and resource-group rules; planning, build-only and the manager's result.
#include <gtest/gtest.h>

#include "lib/usermsg.h"
#include "tests/pairop/reqfix.h"

namespace {

using create_req = req_world;

// The local half is the P-VOL and the remote half the S-VOL. An LDEV number is split over distant
// bytes: 0x0123 puts 0x23 at byte 2 and 0x01 at byte 40. A serial takes twelve EBCDIC bytes, which
// is why the next field after byte 4 starts at 16.
TEST_F(create_req, sync_create_from_the_local_twin)
{
    // FENCE_DATA is 2, so with copy mode 0 byte 1 becomes 0 + 4 x 2 = 8.
    op.type = 2, op.fence = FENCE_DATA, op.pace = 15;
    ASSERT_EQ(lcmd_createpair(g, 0), 0);
    ASSERT_EQ(s.calls, 1);
    EXPECT_EQ(s.last_type, L_CMD);
    EXPECT_EQ(s.last_desc().subcmd, SC_CREATEPAIR);
    expect_parm(sent(),
                {
                    {"opcode", 0, 1, 0x62},
                    {"copy mode + 4 x fence", 1, 1, 0 + 4 * 2},
                    {"P LDEV low", 2, 1, 0x23},
                    {"S LDEV low", 3, 1, 0x56},
                    {"P serial", 4, PF_SER, 64015},
                    {"P own_ldevid", 16, 2, 0x0123},
                    {"S serial", 18, PF_SER, 64016},
                    {"S own_ldevid", 30, 2, 0x0456},
                    {"pace", 32, 1, 15},
                    {"cfg_divisor none", 37, 1, 32},
                    {"P LDEV high", 40, 1, 0x01},
                    {"S LDEV byte 312", 45, 1, 0x32},
                    {"P address", 48, 4, 0x03040500},
                    {"S address", 52, 4, 0x06010200},
                });
}

// The same entry seen from the other side: the remote half is now the P-VOL, so each serial, LDEV
// number and address trades places with the local create. Without authentication records the login
// words at 468 and 470 are filled with ones.
TEST_F(create_req, remote_twin_create_with_the_routing_prefix)
{
    op.type = 102, op.fence = FENCE_NEVER; // the cascaded create maps to type 2
    ASSERT_EQ(rcmd_createpair(g, 0), 0);
    EXPECT_EQ(s.last_type, R_CMD);
    EXPECT_STREQ(reinterpret_cast<const char *>(s.last + 128), "G1");
    EXPECT_EQ(s.last_desc().serial, 64016);
    expect_parm(sent(),
                {
                    {"opcode", 0, 1, 0x62},
                    {"P LDEV low", 2, 1, 0x56},
                    {"S LDEV low", 3, 1, 0x23},
                    {"P serial", 4, PF_SER, 64016},
                    {"P own_ldevid", 16, 2, 0x0456},
                    {"local own serial", 18, PF_SER, 64015},
                    {"S own_ldevid", 30, 2, 0x0123},
                    {"cfg_divisor none", 37, 1, 32},
                    {"P LDEV high", 40, 1, 0x04},
                    {"S LDEV byte 312", 45, 1, 0x31},
                    {"P address", 48, 4, 0x06010200},
                    {"S address", 52, 4, 0x03040500},
                    {"no login", 468, 4, 0xFFFFFFFF},
                });
}

TEST_F(create_req, async_create_carries_journals_and_resets_the_fence)
{
    // The asynchronous fence does not go into byte 1, where it would add to the copy mode. It is
    // expressed by the copy mode and the journal fields instead.
    op.type = 1, op.fence = FENCE_ASYNC;
    // The consistency group comes from the context rather than from the entry, and goes to byte
    // 41.
    g->l_ctgid = 17;
    e().l.jnlflag = 1, e().r.jnlflag = 1;
    ASSERT_EQ(lcmd_createpair(g, 0), 0);
    const uint8_t *p = sent();
    EXPECT_EQ(p[1], 1); // copy mode 1, fence 0
    EXPECT_EQ(p[33], 0x44);
    EXPECT_EQ(p[99], 7);
    EXPECT_EQ(p[100], 9);
    EXPECT_EQ(p[41], 17);
    EXPECT_EQ(p[42], 0); // group target

    // Without journals on either side (no CTQM bits) only the journal flag 0x40 remains.
    e().l.jnlflag = e().r.jnlflag = 0;
    // Two inputs change before this request but show in separate bytes: the missing journals clear
    // byte 99 and leave 0x40 in byte 33, the volume target puts 0x40 into byte 42 where the group
    // target left 0.
    op.target = PO_TGT_VOLUME;
    ASSERT_EQ(lcmd_createpair(g, 0), 0);
    EXPECT_EQ(sent()[33], 0x40);
    EXPECT_EQ(sent()[99], 0);
    EXPECT_EQ(sent()[42], 0x40);
    EXPECT_EQ(sent()[200], 0x80);
}

// Having no journal on either side is accepted outside CTQM, as the asynchronous create shows. It
// is refused under CTQM, or when just one side has a journal or gets one by option. The refusal is
// -2, before anything is sent.
TEST_F(create_req, missing_journal_ids)
{
    struct {
        const char *name;
        uint8_t pj, sj, ctqm;
        uint32_t flags;
        const char *text;
    } cases[] = {
        {"both on CTQM", 0, 0, 1, 0,
         "sitegrab: cannot get JNLID for P-VOL and S-VOL on CTQM mode. Designate JNLIDs with -jp/-js "
         "option.\n"},
        {"P-VOL", 0, 1, 1, 0,
         "sitegrab: cannot get JNLID for P-VOL. Designate P-VOL JNLID with -jp option.\n"},
        {"S-VOL", 1, 0, 0, 0,
         "sitegrab: cannot get JNLID for S-VOL. Designate S-VOL JNLID with -js option.\n"},
        {"-js does not name the P-VOL", 0, 0, 0, PO_JS,
         "sitegrab: cannot get JNLID for P-VOL. Designate P-VOL JNLID with -jp option.\n"},
    };
    op.type = 2, op.fence = FENCE_ASYNC;
    for (const auto &c : cases) {
        // The log and the call count start empty for each case, since both are compared exactly.
        log.clear();
        s.calls = 0;
        op.flags = c.flags;
        e().l.jnlflag = c.pj, e().r.jnlflag = c.sj, e().l.ctqm = e().r.ctqm = c.ctqm;
        EXPECT_EQ(lcmd_createpair(g, 0), -2) << c.name;
        EXPECT_EQ(log.lines(), c.text) << c.name;
        EXPECT_EQ(s.calls, 0) << c.name;
    }
    // -jp and -js stand in for the halves' journals.
    op.flags = PO_JP | PO_JS, op.pjnlid = 3, op.sjnlid = 4;
    e().l.jnlflag = e().r.jnlflag = 0;
    // The journal flags of both halves are cleared, so 3 and 4 can come only from the options.
    ASSERT_EQ(lcmd_createpair(g, 0), 0);
    EXPECT_EQ(sent()[99], 3);
    EXPECT_EQ(sent()[100], 4);
}

// Byte 107 carries the journal number plus one, because 0 has to mean that none was given: 0 is
// sent as 1 and 9 as 10. 255 is kept as it is, since adding one would wrap to 0 in a byte.
TEST_F(create_req, jp_alone_on_a_sync_create)
{
    struct {
        uint8_t jp;
        uint8_t b107;
    } cases[] = {{255, 255}, {0, 1}, {9, 10}};
    op.type = 2, op.fence = FENCE_NEVER, op.flags = PO_JP, op.reqarg4 = 0x5A;
    for (const auto &c : cases) {
        op.pjnlid = c.jp;
        ASSERT_EQ(lcmd_createpair(g, 0), 0);
        EXPECT_EQ(sent()[107], c.b107) << int(c.jp);
        EXPECT_EQ(sent()[121], 0x5A);
        // Here -jp does not make the create a journal one, so the journal flags stay clear.
        EXPECT_EQ(sent()[33], 0);
    }
    op.fence = FENCE_DATA; // not with a fence
    ASSERT_EQ(lcmd_createpair(g, 0), 0);
    EXPECT_EQ(sent()[107], 0);
    EXPECT_EQ(sent()[121], 0);
}

// A resync describes the pair as the array reported it, not as the command would create it. The
// P-VOL LDEV comes from pvol_ldev (0x0711, split into 0x11 and 0x07), and the fence from the
// entry, giving 3 + 4 x 2 = 11. The pace is the pair's own 9, although op.pace is 15.
TEST_F(create_req, resync_takes_the_pair_status)
{
    op.type = 3, op.pace = 15;
    ASSERT_EQ(lcmd_createpair(g, 0), 0);
    expect_parm(sent(),
                {
                    {"opcode", 0, 1, 0x62},
                    {"copy mode 3 + 4 x P fence", 1, 1, 3 + 4 * 2},
                    {"pvol_ldev low", 2, 1, 0x11},
                    {"svol_ldev low", 3, 1, 0x22},
                    {"P serial", 4, PF_SER, 64015},
                    {"own_ldevid", 16, 2, 0x0123},
                    {"pair serial", 18, PF_SER, 64016},
                    {"pair_ldevid", 30, 2, 0x0456},
                    {"own pace", 32, 1, 9},
                    {"cfg_divisor none", 37, 1, 32},
                    {"pvol_ldev high", 40, 1, 0x07},
                    {"pvol path", 48, 4, 0x0B0C0201},
                    {"svol path", 52, 4, 0x15160403},
                });
    // The flag tells a pace the user gave from a default. With it, 15 replaces the pair's own 9.
    op.flags = PO_PACE;
    ASSERT_EQ(lcmd_createpair(g, 0), 0);
    EXPECT_EQ(sent()[32], 15);
}

TEST_F(create_req, resync_of_consistency_group_volumes)
{
    op.type = 3;
    // For a SYNC-CTG volume the group number goes out twice, at bytes 41 and 88, and 0x80 in byte
    // 89 marks the second as valid.
    e().l.mode = 0x01; // SYNC-CTG
    ASSERT_EQ(lcmd_createpair(g, 0), 0);
    EXPECT_EQ(sent()[89], 0x80);
    EXPECT_EQ(sent()[88], 5);
    EXPECT_EQ(sent()[41], 5);
    // An asynchronous volume keeps the group in byte 41 but must lose the SYNC-CTG mark. Its
    // journal flags equal those of an asynchronous create with journals.
    e().l.mode = 0x80, e().l.migr = 0x10; // asynchronous, a journal volume
    ASSERT_EQ(lcmd_createpair(g, 0), 0);
    EXPECT_EQ(sent()[89], 0);
    EXPECT_EQ(sent()[41], 5);
    EXPECT_EQ(sent()[33], 0x44);
}

TEST_F(create_req, fence_change_of_a_resync)
{
    // FENCE_STATUS is 1, so byte 1 becomes 3 + 4 x 1 = 7 in place of the 11 that the pair's own
    // fence gives.
    op.type = 3, op.flags = PO_FENCECHG, op.fence = FENCE_STATUS;
    ASSERT_EQ(lcmd_createpair(g, 0), 0);
    EXPECT_EQ(sent()[1], 3 + 4 * 1);
    // The new level is also stored in the entry, so whatever reads the entry afterwards sees the
    // changed fence.
    EXPECT_EQ(e().l.fence, FENCE_STATUS);

    struct {
        const char *name;
        uint8_t mode;
        int fence;
        uint32_t flags;
        int rc;
        const char *text;
    } cases[] = {
        {"async volume", 0x80, FENCE_DATA, 0, -34, "sitegrab: cannot change fence level of ASYNC volume.\n"},
        {"to async", 0, FENCE_ASYNC, 0, -3, "sitegrab: cannot change fence level to ASYNC with duomend.\n"},
        {"to SYNC-CTG without CTGID", 0, FENCE_DATA, PO_SYNCCTG, -34,
         "sitegrab: cannot change fence level to SYNC-CTG without CTGID.\n"},
        {"CTGID of a SYNC-CTG volume", 0x01, FENCE_DATA, PO_SYNCCTG | PO_CTGID, -34,
         "sitegrab: must not designate CTGID to change fence level of SYNC-CTG volume.\n"},
    };
    // The refusals give the same text on standard error and in the log and send nothing. The
    // change to ASYNC returns -3, the others -34.
    for (const auto &c : cases) {
        log.clear();
        s.calls = 0;
        e().l.mode = c.mode;
        op.fence = c.fence;
        op.flags = PO_FENCECHG | c.flags;
        // Fetching the captured text also ends the capture, so it is started again for each case.
        testing::internal::CaptureStderr();
        EXPECT_EQ(lcmd_createpair(g, 0), c.rc) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text) << c.name;
        EXPECT_EQ(log.lines(), c.text) << c.name;
        EXPECT_EQ(s.calls, 0) << c.name;
    }
    // A designated CTGID makes a plain volume SYNC-CTG.
    e().l.mode = 0;
    // The group 44 ends up in bytes 41 and 88 with the mark in 89, the same layout as the resync
    // of a volume that already is SYNC-CTG.
    op.flags = PO_FENCECHG | PO_SYNCCTG | PO_CTGID, op.ctgid = 44;
    ASSERT_EQ(lcmd_createpair(g, 0), 0);
    EXPECT_EQ(sent()[41], 44);
    EXPECT_EQ(sent()[88], 44);
    EXPECT_EQ(sent()[89], 0x80);
}

// A swap resync names the own LDEV as the new P-VOL and the partner by its serial and LDEV id. The
// fence is left out, so byte 1 is exactly 3.
TEST_F(create_req, swap_resync)
{
    op.type = 15;
    // CTQM is set on one half here, which a create refuses with -40. The swap resync does not
    // compare the halves and passes the local bits on: 4 for the swap plus 2 for CTQM is 6 in byte
    // 42.
    e().l.mode = 0x80, e().l.ctqm = 1;
    ASSERT_EQ(lcmd_createpair(g, 0), 0);
    expect_parm(sent(),
                {
                    {"opcode", 0, 1, 0x62},
                    {"copy mode 3", 1, 1, 3},
                    {"P LDEV low", 2, 1, 0x23},
                    {"pair serial", 4, PF_SER, 64016},
                    {"pair_ldevid", 16, 2, 0x0456},
                    {"cfg_divisor none", 37, 1, 32},
                    {"P LDEV high", 40, 1, 0x01},
                    {"swap + CTQM", 42, 1, 4 | 2},
                    {"P address", 48, 4, 0x03040500},
                });
    // The remote twin sends its own serial; type 115 is its swap type too.
    op.type = 115;
    // Both twins put 64016 at byte 4, but the local one takes it from its pair's serial and the
    // remote one from its own.
    ASSERT_EQ(rcmd_createpair(g, 0), 0);
    const uint8_t *p = sent();
    uint8_t ser[12];
    int2ebcdic_buf(ser, 64016);
    EXPECT_EQ(memcmp(p + 4, ser, 12), 0);
    EXPECT_EQ(p[42], 4); // the remote half has no CTQM bits
}

// The halves match when both have CTQM bits, even different ones such as 1 and 2. Bits on one side
// alone are refused with -40 by both twins before a request goes out.
TEST_F(create_req, ctqm_bits_of_the_two_halves)
{
    op.type = 2;
    e().l.ctqm = 1, e().r.ctqm = 2;
    ASSERT_EQ(lcmd_createpair(g, 0), 0);
    EXPECT_EQ(sent()[42], 2);
    e().r.ctqm = 0;
    s.calls = 0;
    EXPECT_EQ(lcmd_createpair(g, 0), -40);
    EXPECT_EQ(rcmd_createpair(g, 0), -40);
    EXPECT_EQ(s.calls, 0);
    EXPECT_EQ(log.lines(),
              "[sitegrab] L_CMD(CREATEPAIR) ERROR : Local and Remote CTQM modes are not matched\n"
              "[sitegrab] R_CMD(CREATEPAIR) ERROR : Local and Remote CTQM modes are not matched\n");
}

// The o-time has to fit 0 to 255 unless the pair is a journal pair. The message goes to standard
// error and, unlike the fence-change refusals, not to the log.
TEST_F(create_req, otime_range)
{
    op.type = 2, op.flags = PO_OTIME, op.otime = 300, op.otime2 = 7, op.otime3 = 8;
    testing::internal::CaptureStderr();
    EXPECT_EQ(lcmd_createpair(g, 0), -3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sitegrab: requires '0 <= o-time <= 255'\n");
    EXPECT_EQ(log.lines(), "");

    op.otime = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(lcmd_createpair(g, 0), -3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sitegrab: requires '0 <= o-time <= 255'\n");
    // Back to an out-of-range value, which both the silent refusal and the journal-pair request
    // below depend on.
    op.otime = 300;

    // Messages off: the same result, nothing on standard error.
    ctl_msgon = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(lcmd_createpair(g, 0), -3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The message switch is global, so it is restored before later checks and tests rely on
    // printed messages.
    usermsg_reset();

    // A journal pair takes any o-time; 255 and 0 are always accepted.
    e().l.jnlpair = e().r.jnlpair = 1;
    ASSERT_EQ(lcmd_createpair(g, 0), 0);
    // A journal pair sends the full 16-bit value: 300 is 0x012C, stored as 01 2C in bytes 91 and
    // 92.
    EXPECT_EQ(get_be16(sent() + 91), 300);
    e().l.jnlpair = 0;
    for (int16_t ot : {int16_t(255), int16_t(0)}) {
        op.otime = ot;
        ASSERT_EQ(lcmd_createpair(g, 0), 0);
        // 0x80 says that an o-time was given. An explicit 0 adds 0x40, giving 0xC0, so it is not
        // mistaken for a missing value.
        EXPECT_EQ(sent()[90], ot ? 0x80 : 0xC0);
        EXPECT_EQ(get_be16(sent() + 91), ot);
        EXPECT_EQ(sent()[93], 7);
        EXPECT_EQ(sent()[94], 8);
    }
}

// Byte 37 is the entry index divided by the divisor, plus one: entry 5 with divisor 2 gives 5 / 2
// = 2 and sends 3. Entries without a divisor send 32 instead.
TEST_F(create_req, definition_word_divides_the_entry_index)
{
    op.type = 2, op.reqarg1 = 1;
    g->pv[5].l.cfg_divisor = 2;
    ASSERT_EQ(lcmd_createpair(g, 5), 0);
    EXPECT_EQ(sent()[37], 3);
}

// The virtual LDEV number is sent from byte 136 for whichever half is the S-VOL, with its last two
// bytes replaced by the real LDEV number. A known level below 24 refuses the create with -53.
TEST_F(create_req, virtual_ldev_needs_function_level_24)
{
    op.type = 2;
    fill_v14(e().r.vldev, 0x40);
    // Without authentication records the level is unknown: the request goes out.
    ASSERT_EQ(lcmd_createpair(g, 0), 0);
    uint8_t want[16];
    fill_v14(want, 0x40);
    want[14] = 0x04, want[15] = 0x56; // the S-VOL's LDEV number
    EXPECT_EQ(memcmp(sent() + 136, want, 16), 0);

    with_logins(23);
    s.calls = 0;
    EXPECT_EQ(lcmd_createpair(g, 0), -53);
    EXPECT_EQ(s.calls, 0);
    EXPECT_NE(log.lines().find("[sitegrab] Not support duoform with VLDEV because Primary RAID is "
                               "not support TOLK.\n"),
              std::string::npos);
    // The level is the high byte of micro, so 24 << 8 is the lowest accepted value. The local twin
    // reads it from this record.
    op.auth[0].micro = 24 << 8;
    ASSERT_EQ(lcmd_createpair(g, 0), 0);
    EXPECT_EQ(get_be16(sent() + 468), 0x1234);
    EXPECT_EQ(get_be16(sent() + 470), 0x5678);

    // The remote twin reads the level from the remote pair status.
    fill_v14(e().l.vldev, 0x50);
    e().r.micro = 23 << 8;
    EXPECT_EQ(rcmd_createpair(g, 0), -53);
    e().r.micro = 24 << 8;
    EXPECT_EQ(rcmd_createpair(g, 0), 0);
}

// Both ends of the index are tried. Either way the unit must be refused with -37 before it is used
// on the table and before a request is sent.
TEST_F(create_req, unit_outside_the_authentication_table)
{
    op.type = 2;
    with_logins();
    e().l.unit = 2; // the table has units 0 and 1
    EXPECT_EQ(lcmd_createpair(g, 0), -37);
    e().l.unit = -1;
    EXPECT_EQ(lcmd_createpair(g, 0), -37);
    EXPECT_EQ(s.calls, 0);
}

// An asynchronous create first queries the journal, then maps one of its volumes to learn the
// resource group, and sends the create if the user may use that group. Groups 1024 and 65535 must
// be refused like a forbidden one, not looked up out of range.
TEST_F(create_req, journal_resource_group_check)
{
    op.type = 2, op.fence = FENCE_ASYNC;
    e().l.jnlflag = e().r.jnlflag = 1;
    with_logins();
    // One reply serves both queries: a journal with a volume, LDEV 0x0321, of group g.
    s.rparm[48] = 1;
    // The journal query reads its volume count at 48 and the LDEV at 52, the map reads the group
    // at 456. The offsets do not overlap, so one buffer can answer both.
    put_be16(s.rparm + 52, 0x0321);
    struct {
        int rsg;
        int rc;
    } cases[] = {{1, 0}, {2, -55}, {1024, -55}, {0xFFFF, -55}};
    for (const auto &c : cases) {
        s.calls = 0;
        put_be16(s.rparm + 456, uint16_t(c.rsg));
        EXPECT_EQ(lcmd_createpair(g, 0), c.rc) << c.rsg;
        // A refusal stops after the two queries; a permitted group adds the create as the third
        // call.
        EXPECT_EQ(s.calls, c.rc ? 2 : 3) << c.rsg;
    }
    // The LDEV map asks for the journal volume, on the array the journal query answered.
    put_be16(s.rparm + 456, 2);
    s.calls = 0;
    EXPECT_EQ(lcmd_createpair(g, 0), -55);
    cmd_desc d = s.last_desc();
    EXPECT_EQ(d.subcmd, SC_LDEV_MAP);
    EXPECT_EQ(d.objno, 0x0321);
    // The word that otherwise carries a selector serial holds -2 here, a special value and not a
    // serial.
    EXPECT_EQ(get_be32(s.last_parm() + 508), 0xFFFFFFFEu);

    // A journal without volumes is not mapped: group 0, which unit 0 does not permit.
    s.rparm[48] = 0;
    s.calls = 0;
    EXPECT_EQ(lcmd_createpair(g, 0), -55);
    // The single call is the journal query, so the refusal came without asking for the LDEV map.
    EXPECT_EQ(s.calls, 1);
}

TEST_F(create_req, planning_build_only_and_the_managers_result)
{
    op.type = 2;
    g->planning = 1;
    // CTQM on one half would make a real create fail with -40. Planning returns 0 regardless,
    // because it just marks the entry and leaves before that check.
    e().l.ctqm = 1;
    ASSERT_EQ(lcmd_createpair(g, 0), 0);
    EXPECT_EQ(e().l.crmark, 1);
    EXPECT_EQ(s.calls, 0);
    g->planning = 0;

    op.flags = PO_BUILDONLY;
    // The mismatch made for planning has to go, or the real requests further down would be refused
    // with -40 instead of reaching the script.
    e().l.ctqm = 0;
    ASSERT_EQ(lcmd_createpair_all(g), 0);
    EXPECT_EQ(s.calls, 0);
    op.flags = 0;

    // A positive result from the manager is not a failure: the request returns 0, and negative
    // values alone are passed on.
    s.result = 1;
    EXPECT_EQ(lcmd_createpair(g, 0), 0);
    s.result = -28;
    s.calls = 0;
    EXPECT_EQ(lcmd_createpair_all(g), -28);
    EXPECT_EQ(rcmd_createpair_all(g), -28);
    // One call from each twin's run.
    EXPECT_EQ(s.calls, 2); // the first failure ends the run
    // One line of each twin besides the link's own record.
    const std::string &l = log.lines();
    const std::string lline = "[sitegrab] L_CMD(CREATEPAIR) ERROR :rc = -28\n";
    const std::string rline = "[sitegrab] R_CMD(CREATEPAIR) ERROR :rc = -28\n";
    EXPECT_NE(l.find(lline), std::string::npos);
    // Searching again from one past the first hit shows that the line was logged once, so the loop
    // form does not log the failure a second time.
    EXPECT_EQ(l.find(lline, l.find(lline) + 1), std::string::npos);
    EXPECT_NE(l.find(rline), std::string::npos);
    EXPECT_EQ(l.find(rline, l.find(rline) + 1), std::string::npos);
}

} // namespace
