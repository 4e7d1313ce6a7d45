// Command blocks as the manager builds them (header forms, fibre conversion, serial
// placement), the reply checks, and the system data block read into unit values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/general.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/wire/cmdblk.h"
#include "mgr/cmddev/cmdblk.h"
#include "tests/mgr/cmddev/cmdreq.h"
#include "tests/support/logcapture.h"

namespace {

// Loop ids by port, zeroed at construction. A cmdblk_unit is handed the array itself, so the
// object has to live as long as the unit built from it.
struct loops {
    uint16_t v[256];
    loops()
    {
        for (auto &x : v) x = 0;
    }
};

// ---------------------------------------------------------------------------------------
// Header forms

struct hdr_case {
    const char *name;
    cmd_req rq;
    int type, mixport;
    int loopid;           // loop id learnt for the request's port
    std::vector<int> hdr; // expected header bytes (8 or 12)
};

// The with_ helpers take the request by value and return the changed copy, so they nest inside the
// case tables without touching the request they start from.
cmd_req with_fctbl(cmd_req r, int t)
{
    r.fctbl = t;
    return r;
}
cmd_req with_flags(cmd_req r, uint8_t f)
{
    r.flags = f;
    return r;
}
// The index is a parameter-area offset, not a block offset, and is not range-checked; it must stay
// below the size of parm.
cmd_req with_parm(cmd_req r, int at, uint8_t v)
{
    r.parm[at] = v;
    return r;
}

class header : public ::testing::TestWithParam<hdr_case> {};

TEST_P(header, carries_the_request_in_its_form)
{
    const auto &k = GetParam();
    loops lp;
    // % binds tighter than &, so port 10003 becomes 3 and 0x1FF becomes 255. The mask keeps the
    // index inside the 256 entries whatever port a case names, and the id must be stored before
    // the block is built.
    lp.v[k.rq.p1 % 10000 & 0xFF] = k.loopid;
    cmdblk_unit u{k.type, k.mixport, lp.v};
    uint8_t blk[512];
    cmdblk_sent s;
    ASSERT_EQ(cmdblk_build(k.rq, u, 0, blk, &s), 0);
    // The length is asserted first because it tells the 8-byte form from the 12-byte one; the loop
    // then compares exactly the header and leaves the parameter area alone.
    ASSERT_EQ(size_t(s.hdrlen), k.hdr.size());
    for (size_t i = 0; i < k.hdr.size(); ++i) EXPECT_EQ(blk[i], k.hdr[i]) << "byte " << i;
}

// In the standard form bits 8 and 9 of the LUN ride in the top two bits of byte 0. For port 3 and
// LUN 0x105 that gives 3 | 1 << 6 = 0x43, with 0x05 in byte 2; byte 4 is 0x40 plus the request
// flags. In the 12-byte form byte 0 holds the high LUN byte instead, and port 10003 shows as 1 in
// byte 9 and 3 in byte 11. For table 4, LUN 4 with target 3 becomes 4 + 8 x 3 = 28. Extended codes
// keep 8 bytes even on a mixport unit.
INSTANTIATE_TEST_SUITE_P(
    cases, header,
    ::testing::Values(
        hdr_case{"standard",
                 with_flags(test_req(0x20, 3, 2, 0x105, 1, 0x1234), 0x01),
                 0,
                 0,
                 0,
                 {0x43, 2, 0x05, 1, 0x41, 0x20, 0x12, 0x34}},
        hdr_case{"no_target_has_no_lun_bits",
                 test_req(0xA0, 1, 0xFFFF, 0xFF, 0),
                 0,
                 0,
                 0,
                 {0x01, 0xFF, 0xFF, 0, 0x40, 0xA0, 0, 0}},
        hdr_case{"highest_lun_with_a_target",
                 test_req(0x20, 1, 4, 0x3FF, 0),
                 0,
                 0,
                 0,
                 {0xC1, 4, 0xFF, 0, 0x40, 0x20, 0, 0}},
        // Table 0 gives loop id 0xE0 target 5: the target byte is the table's.
        hdr_case{"converted_target",
                 with_fctbl(test_req(0x20, 2, 1, 300, 0), 0),
                 0,
                 0,
                 0xE0,
                 {0x42, 5, 0x2C, 0, 0x40, 0x20, 0, 0}},
        // Table 4 keeps the target and carries it in the LUN.
        hdr_case{"lun_carries_target",
                 with_fctbl(test_req(0x20, 2, 3, 4, 0), 4),
                 0,
                 0,
                 0xE0,
                 {0x02, 3, 28, 0, 0x40, 0x20, 0, 0}},
        hdr_case{"no_table_no_conversion",
                 with_fctbl(test_req(0x20, 2, 1, 300, 0), 100),
                 0,
                 0,
                 0xE0,
                 {0x42, 1, 0x2C, 0, 0x40, 0x20, 0, 0}},
        // A table number that names no table converts nothing.
        hdr_case{"unknown_table_as_none",
                 with_fctbl(test_req(0x20, 2, 1, 300, 0), 7),
                 0,
                 0,
                 0xE0,
                 {0x42, 1, 0x2C, 0, 0x40, 0x20, 0, 0}},
        hdr_case{"mixport_host_group",
                 test_req(0x20, 10003, 1, 0x123, 2, 7),
                 0,
                 1,
                 0,
                 {0x01, 1, 0x23, 2, 0x50, 0x20, 0, 7, 0, 1, 0, 3}},
        hdr_case{
            "getclparm_23", test_req(0xF2, 23, 0, 0x0102, 0x0304, 9), 0, 1, 0, {23, 1, 2, 3, 4, 0xF2, 0, 9}},
        hdr_case{
            "getclparm_other", test_req(0xF2, 5, 0, 0x0102, 0x0304, 9), 0, 0, 0, {5, 0, 0, 3, 4, 0xF2, 0, 0}},
        hdr_case{"usrauth", test_req(0xF4, 1, 0, 0x0102, 0x0304, 9), 0, 0, 0, {1, 1, 2, 3, 4, 0xF4, 0, 9}},
        hdr_case{"ldevmapall", test_req(0xD5, 1, 0, 0, 0x0304, 9), 0, 0, 0, {3, 4, 0, 0, 0, 0xD5, 0, 9}},
        hdr_case{"d6_no_object", test_req(0xD6, 1, 0, 0, 0x0304, 9), 0, 0, 0, {3, 4, 0, 0, 0, 0xD6, 0, 0}},
        hdr_case{"jnl_info",
                 with_parm(test_req(0x80, 0, 0, 7, 0x22, 5), 1, 9),
                 0,
                 0,
                 0,
                 {9, 0, 0, 0x22, 0x22, 0x80, 0, 5}},
        hdr_case{"pool_info_selector",
                 with_parm(test_req(0x81, 0, 0, 7, 0x22, 5), 1, 2),
                 0,
                 0,
                 0,
                 {0, 1, 0, 0x22, 7, 0x81, 0, 5}},
        hdr_case{"other_extended",
                 test_req(0xD0, 0x1FF, 0, 0, 0x1AB, 5),
                 0,
                 1,
                 0,
                 {0xFF, 0, 0, 0, 0xAB, 0xD0, 0, 5}},
        // On array type 1 0xF4 is no extended code: a standard header.
        hdr_case{"type1_standard", test_req(0xF4, 1, 2, 3, 4, 9), 1, 0, 0, {1, 2, 3, 4, 0x40, 0xF4, 0, 9}}),
    [](const auto &i) { return std::string(i.param.name); });

// The write-only builder has its own layouts for extended codes. 0xF5 and 0xF7 carry P3 as two
// bytes (0x03, 0x45) and P4 in byte 4, while 0xD2 and 0xC0 drop both and put 0x40 plus the flags
// there; 0xC0 drops the object number too.
TEST(cmdblk, write_only_extended_headers)
{
    loops lp;
    struct row {
        uint8_t code;
        uint8_t hdr[8];
    };
    // P1 0x12, P3 0x345, P4 0x67, object number 0x89, flags 0x01.
    const row rows[] = {
        {0xF5, {0x12, 0x03, 0x45, 0x00, 0x67, 0xF5, 0x00, 0x89}},
        {0xF7, {0x12, 0x03, 0x45, 0x00, 0x67, 0xF7, 0x00, 0x89}},
        {0xD2, {0x12, 0, 0, 0, 0x41, 0xD2, 0x00, 0x89}},
        {0xC0, {0x12, 0, 0, 0, 0x41, 0xC0, 0, 0}},
    };
    for (const row &w : rows) {
        SCOPED_TRACE(int(w.code));
        cmd_req r = test_req(w.code, 0x12, 0, 0x345, 0x67, 0x89);
        r.flags = 0x01;
        // No expected header holds this 2, so a layout that took a byte from the parameter area,
        // as the 0x80 and 0x81 headers do, would show up here.
        r.parm[1] = 2;
        uint8_t blk[512];
        cmdblk_sent s;
        ASSERT_EQ(cmdblk_build_wt(r, cmdblk_unit{0, 0, lp.v}, 0, blk, &s), 0);
        // Only the 8 header bytes are compared; comparing them as vectors prints both headers
        // whole on a mismatch.
        EXPECT_EQ(std::vector<uint8_t>(blk, blk + 8), std::vector<uint8_t>(w.hdr, w.hdr + 8));
    }
    // A standard code takes the same header as the write-then-read exchange's.
    cmd_req r = test_req(0x27, 1, 2, 3, 4, 5);
    // All 512 bytes are compared, so besides the header the parameter area and the place of serial
    // 9 must agree between the two builders. Both also have to accept a null pointer for the sent
    // record.
    uint8_t a[512], b[512];
    ASSERT_EQ(cmdblk_build(r, cmdblk_unit{0, 0, lp.v}, 9, a, nullptr), 0);
    ASSERT_EQ(cmdblk_build_wt(r, cmdblk_unit{0, 0, lp.v}, 9, b, nullptr), 0);
    EXPECT_EQ(std::memcmp(a, b, 512), 0);
}

TEST(cmdblk, refuses_ports_it_cannot_carry)
{
    loops lp;
    uint8_t blk[512];
    log_capture log;
    // A port of 10000 or more needs the 12-byte header, so a unit without mixport refuses it with
    // -46, whereas a negative port is -3.
    EXPECT_EQ(cmdblk_build(test_req(0x20, 10003), cmdblk_unit{0, 0, lp.v}, 0, blk, nullptr), -46);
    EXPECT_EQ(cmdblk_build(test_req(0x20, -1), cmdblk_unit{0, 0, lp.v}, 0, blk, nullptr), -3);
    // The port number below the ten-thousands indexes the 256 loop ids: 10256 leaves 256, one past
    // the end, and 20255 leaves 255, the last entry.
    EXPECT_EQ(cmdblk_loopid(cmdblk_unit{0, 1, lp.v}, 10256), -3);
    EXPECT_EQ(cmdblk_loopid(cmdblk_unit{0, 1, lp.v}, 20255), 0);
}

// An effective target id or LUN that the header form cannot carry whole is refused as a port
// is, never sent cut short as another LU of the port: a target byte of 0 to 254 (0xFF is no
// target); LUNs of 8 bits without a target, 10 with one (after the fibre conversion), 16 in a
// 12-byte header. Extended headers carry neither.
TEST(cmdblk, refuses_targets_and_luns_it_cannot_carry)
{
    struct row {
        const char *name;
        cmd_req rq;
        int mixport, loopid;
        int rc, lun; // the result, and the effective LUN it names
    };
    // The limits are tested on both sides. With table 4, LUN 7 and target 126 give 7 + 8 x 126 =
    // 1015, which fits in 10 bits, while 100 + 8 x 127 = 1116 does not. Targets 0xFFFF and -1 both
    // count as no target: LUN 256 is refused with either, though a real target would allow it.
    const row rows[] = {
        {"none_255", test_req(0x20, 1, 0xFFFF, 255), 0, 0, 0, 255},
        {"none_256", test_req(0x20, 1, 0xFFFF, 256), 0, 0, -46, 256},
        {"minus_one_256", test_req(0x20, 1, -1, 256), 0, 0, -46, 256},
        {"target_1024", test_req(0x20, 1, 3, 1024), 0, 0, -46, 1024},
        {"negative", test_req(0x20, 1, 3, -1), 0, 0, -46, -1},
        // Table 4 at loop id 0xE0 keeps the target and adds 8 x 127 to the LUN.
        {"converted_1116", with_fctbl(test_req(0x20, 2, 127, 100), 4), 0, 0xE0, -46, 1116},
        {"converted_1015", with_fctbl(test_req(0x20, 2, 126, 7), 4), 0, 0xE0, 0, 1015},
        {"mixport_0xffff", test_req(0x20, 10003, 0xFFFF, 0xFFFF), 1, 0, 0, 0xFFFF},
        {"mixport_0x10000", test_req(0x20, 10003, 1, 0x10000), 1, 0, -46, 0x10000},
        {"target_254", test_req(0x20, 1, 254, 1), 0, 0, 0, 1},
        {"target_255", test_req(0x20, 1, 255, 1), 0, 0, -46, 1},
        {"target_300", test_req(0x20, 1, 300, 1), 0, 0, -46, 1},
        {"target_511", test_req(0x20, 1, 511, 7), 0, 0, -46, 7},
        {"mixport_target_300", test_req(0x20, 10003, 300, 1), 1, 0, -46, 1},
        // Table 4 keeps target 300 and makes LUN 2401, which a 12-byte header would carry.
        {"converted_target_300", with_fctbl(test_req(0x20, 10003, 300, 1), 4), 1, 0xE0, -46, 2401},
        // A table's own target replaces the one asked for.
        {"table_target_for_300", with_fctbl(test_req(0x20, 2, 300, 1), 0), 0, 0xE0, 0, 1},
        {"extended", test_req(0xF4, 1, 0, 0x7000, 0), 0, 0, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        loops lp;
        // The id goes into the slot of the port the builder looks up, so the conversion takes
        // place only in rows that give both a loop id and a table.
        lp.v[r.rq.p1 % 10000 & 0xFF] = uint16_t(r.loopid);
        const cmdblk_unit u{0, r.mixport, lp.v};
        uint8_t blk[512];
        cmdblk_sent s;
        // The sent record is filled in even when the build is refused, so the caller can name the
        // LUN after conversion; the next check relies on that.
        EXPECT_EQ(cmdblk_build(r.rq, u, 0, blk, &s), r.rc);
        // An extended header carries no LUN, so this row checks the result code alone.
        if (r.rq.code != 0xF4) {
            EXPECT_EQ(s.lun, r.lun);
        }
        // The write-only builder must refuse exactly the same requests, or a write could reach an
        // LU that a read would not.
        EXPECT_EQ(cmdblk_build_wt(r.rq, u, 0, blk, nullptr), r.rc);
    }
    // On array type 1 the authentication code is standard, its P3 a login sequence number.
    loops lp;
    uint8_t blk[512];
    // With target 0 a LUN of 0x7003 would be far beyond 10 bits and give -46; the result 0 shows
    // that the LUN limit is not applied to this code on type 1.
    EXPECT_EQ(cmdblk_build(test_req(0xF4, 1, 0, 0x7003, 0), cmdblk_unit{1, 0, lp.v}, 0, blk, nullptr), 0);
}

// ---------------------------------------------------------------------------------------
// Parameter area and the serial

struct serial_case {
    // The serial's place is a fixed parameter offset for the code plus the header length: 0x20 has
    // it at 8 + 12 = 20, or 12 + 12 = 24 on a mixport unit. For 0xF2 it also depends on P1.
    const char *name;
    uint8_t code;
    int32_t p1;
    int mixport;
    int at; // block offset of the serial, -1 for none
};

class serial_place : public ::testing::TestWithParam<serial_case> {};

TEST_P(serial_place, lies_where_the_code_wants_it)
{
    const auto &k = GetParam();
    loops lp;
    cmd_req r = test_req(k.code, k.p1);
    // Two fill patterns tell the sources apart: 0xAA marks bytes copied from the parameters, and
    // 0x55 marks bytes the builder never wrote.
    std::memset(r.parm, 0xAA, sizeof r.parm);
    uint8_t blk[520];
    std::memset(blk, 0x55, sizeof blk);
    cmdblk_sent s;
    // The capture has to exist before the build, since the message about a serial without room is
    // logged during it.
    log_capture log;
    ASSERT_EQ(cmdblk_build(r, cmdblk_unit{0, k.mixport, lp.v}, 0x01020304, blk, &s), 0);
    for (int i = s.hdrlen; i < 512; ++i) {
        bool ser = k.at >= 0 && i >= k.at && i < k.at + 4;
        // Serial 0x01020304 has the bytes 1, 2, 3, 4, so the expected value is the distance from
        // its start plus one, which also fixes big-endian order. For 0x26 the parameter byte 4 is
        // cleared by the builder, hence 0 at offset 12, right behind the serial at 8 to 11.
        int want = ser ? i - k.at + 1 : (k.code == 0x26 && i == s.hdrlen + 4) ? 0 : 0xAA;
        ASSERT_EQ(blk[i], want) << "byte " << i;
    }
    // The 8 spare bytes act as a guard: a serial written at offset 512 would change them.
    for (int i = 512; i < 520; ++i) EXPECT_EQ(blk[i], 0x55) << "nothing past the block";
    // This picks out codes that do have a serial offset but no space for it. 0xB2 ends exactly at
    // the block with an 8-byte header (508 + 4 = 512); four more header bytes push the serial out,
    // so it is left off and logged. A code with no offset at all does not enter here.
    if (k.at < 0 && cmd_serial_off(k.code, k.p1) >= 0) {
        EXPECT_NE(log.text().find("no room"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    codes, serial_place,
    ::testing::Values(serial_case{"getldev", 0xA0, 0, 0, 8}, serial_case{"getctqm", 0x26, 0, 0, 8},
                      serial_case{"ldevmapall", 0xDB, 0, 0, 12}, serial_case{"showpair", 0x20, 0, 0, 20},
                      serial_case{"showpair_mixport", 0x20, 0, 1, 24},
                      serial_case{"createpair", 0x10, 0, 0, 504},
                      serial_case{"createpair_mixport", 0x10, 0, 1, 508},
                      serial_case{"ldevmap", 0xD4, 0, 1, 508}, serial_case{"b2", 0xB2, 0, 0, 508},
                      serial_case{"b2_mixport_past_the_block", 0xB2, 0, 1, -1},
                      serial_case{"clparm_5", 0xF2, 5, 0, 508}, serial_case{"clparm_other", 0xF2, 6, 0, -1},
                      serial_case{"none", 0x30, 0, 0, -1}),
    [](const auto &i) { return std::string(i.param.name); });

// The write-then-read builder turns 0x11 into 0x26 and tells the lock apart by a 1 in parameter
// byte 4. The sent record must hold the rewritten code, since the reply is checked against it.
TEST(cmdblk, ctqm_lock_goes_as_ctqm_with_its_byte)
{
    loops lp;
    uint8_t blk[512];
    cmdblk_sent s;
    ASSERT_EQ(cmdblk_build(test_req(0x11), cmdblk_unit{0, 0, lp.v}, 7, blk, &s), 0);
    EXPECT_EQ(s.code, 0x26);
    EXPECT_EQ(blk[5], 0x26);
    EXPECT_EQ(blk[8 + 4], 1);
    // The write-only exchange sends the code and the parameters as given.
    for (const uint8_t code : {uint8_t(0x11), uint8_t(0x26)}) {
        SCOPED_TRACE(int(code));
        cmd_req w = test_req(code);
        // A 7 is neither the 1 of the lock nor the 0 of a plain 0x26, so finding it in the block
        // proves the byte was not rewritten.
        w.parm[4] = 7;
        ASSERT_EQ(cmdblk_build_wt(w, cmdblk_unit{0, 0, lp.v}, 7, blk, &s), 0);
        EXPECT_EQ(s.code, code);
        EXPECT_EQ(blk[5], code);
        EXPECT_EQ(blk[8 + 4], 7);
    }
    // Code 0x21 is rewritten to 0x20 and its parameter area cleared; the first and last bytes
    // stand for the whole area.
    cmd_req p = test_req(0x21);
    std::memset(p.parm, 0xAA, sizeof p.parm);
    cmdreq_prepare(p);
    EXPECT_EQ(p.code, 0x20);
    EXPECT_EQ(p.parm[0], 0);
    EXPECT_EQ(p.parm[511], 0);
}

// ---------------------------------------------------------------------------------------
// Replies

// The reply an array gives: the header echoed, 0xFF (or the code) in byte 5.
std::vector<uint8_t> reply_of(const uint8_t *blk, const cmdblk_sent &s)
{
    // Starting from a copy of the block sent leaves the parameter area as it was, so tests that
    // check more than the header have to fill that area themselves.
    std::vector<uint8_t> r(blk, blk + 512);
    // An accepted reply to a standard 8-byte header has flag 0x10 cleared. The 12-byte header
    // keeps it, as its byte 4 is 0x50 from the start, and extended headers may hold data in that
    // byte.
    if (!s.ext && s.hdrlen == 8) r[4] &= uint8_t(~0x10);
    r[5] = cmd_reply_code(s.ext, s.code);
    return r;
}

struct echo_case {
    const char *name;
    cmd_req rq;
    int mixport;
    int byte; // byte to change, -1 none
    // The mask is XORed into an otherwise correct reply. In byte 5, which holds 0xFF, the mask
    // 0x20 ^ 0xFF yields 0x20, that is, the request's code unchanged.
    uint8_t xor_with;
    int ok;
};

class echo : public ::testing::TestWithParam<echo_case> {};

TEST_P(echo, accepts_only_the_blocks_own_header)
{
    const auto &k = GetParam();
    loops lp;
    uint8_t blk[512];
    cmdblk_sent s;
    ASSERT_EQ(cmdblk_build(k.rq, cmdblk_unit{0, k.mixport, lp.v}, 0, blk, &s), 0);
    auto r = reply_of(blk, s);
    if (k.byte >= 0) r[size_t(k.byte)] ^= k.xor_with;
    // Only acceptance or refusal is compared; which nonzero value a refusal returns is left open.
    EXPECT_EQ(cmdblk_echo(s, k.mixport, r.data()) == 0, k.ok != 0);
}

// What is checked depends on the form. The object number is ignored in a standard header but must
// match in an extended one, and the LUN bits of byte 0 count only when the request had a target.
INSTANTIATE_TEST_SUITE_P(
    cases, echo,
    ::testing::Values(
        echo_case{"standard", with_flags(test_req(0x20, 3, 2, 0x105, 1), 0x10), 0, -1, 0, 1},
        echo_case{"flag_0x10_kept", with_flags(test_req(0x20, 3, 2, 0x105, 1), 0x10), 0, 4, 0x10, 0},
        echo_case{"code_echoed", test_req(0x20, 3, 2, 5, 1), 0, 5, 0x20 ^ 0xFF, 0},
        echo_case{"other_port", test_req(0x20, 3, 2, 5, 1), 0, 0, 0x01, 0},
        echo_case{"lun_bits", test_req(0x20, 3, 2, 0x105, 1), 0, 0, 0x80, 0},
        echo_case{"lun_bits_unchecked_without_target", test_req(0x20, 3, 0xFFFF, 5, 1), 0, 0, 0x80, 1},
        echo_case{"object_unchecked", test_req(0x20, 3, 2, 5, 1, 9), 0, 7, 0x01, 1},
        echo_case{"mixport", test_req(0x20, 10003, 2, 0x105, 1), 1, -1, 0, 1},
        echo_case{"mixport_group", test_req(0x20, 10003, 2, 0x105, 1), 1, 9, 0x02, 0},
        echo_case{"mixport_lun_high", test_req(0x20, 10003, 2, 0x105, 1), 1, 0, 0x02, 0},
        echo_case{"extended", test_req(0xD4, 0, 0, 0, 1, 7), 0, -1, 0, 1},
        echo_case{"extended_object", test_req(0xD4, 0, 0, 0, 1, 7), 0, 7, 0x01, 0},
        echo_case{"extended_echoes_c5", test_req(0xC5, 0, 0, 0, 1), 0, -1, 0, 1},
        echo_case{"extended_c5_ff", test_req(0xC5, 0, 0, 0, 1), 0, 5, 0xC5 ^ 0xFF, 0}),
    [](const auto &i) { return std::string(i.param.name); });

TEST(cmdblk, reply_acceptance_reasons)
{
    loops lp;
    uint8_t blk[512];
    cmdblk_sent s;
    // Builds the request, makes a correct echo with an all-zero parameter area and sets at most
    // one byte in it, so the result depends on that byte alone. blk and s are shared by reference
    // and overwritten on each call.
    auto accept = [&](cmd_req r, int at, uint8_t v) {
        cmdblk_build(r, cmdblk_unit{0, 0, lp.v}, 0, blk, &s);
        auto rep = reply_of(blk, s);
        std::memset(rep.data() + 8, 0, 504);
        if (at >= 0) rep[size_t(8 + at)] = v;
        return cmdblk_accept(s, 0, rep.data());
    };
    cmd_req sp = test_req(0x20, 0, 0, 0, 0, 0x0107);
    // Only the low byte of LDEV 0x0107 is compared: 0x07 in parameter byte 2 is enough, though
    // 0x01 appears nowhere in the reply.
    EXPECT_EQ(accept(sp, 2, 0x07), 0);
    EXPECT_EQ(accept(sp, 2, 0x08), 12);
    // An S-VOL of a pair carries its LDEV in byte 3.
    cmdblk_build(sp, cmdblk_unit{0, 0, lp.v}, 0, blk, &s);
    auto rep = reply_of(blk, s);
    std::memset(rep.data() + 8, 0, 504);
    // Parameter bytes 0, 1 and 3 lie at 8, 9 and 11 behind the header. Bit 0x80 of byte 1 marks
    // the S-VOL and moves the LDEV check from byte 2, left at zero here, to byte 3.
    rep[8] = 2, rep[9] = 0x80, rep[11] = 0x07;
    EXPECT_EQ(cmdblk_accept(s, 0, rep.data()), 0);
    EXPECT_EQ(cmdblk_accept(s, 1, rep.data()), 0) << "no LDEV check on a mixport unit";
    EXPECT_EQ(accept(test_req(0xA0), 0, 0xFE), 0);
    // For 0xA0 a first parameter byte of 0xFF is a refusal, while 0xFE still passes as data.
    EXPECT_EQ(accept(test_req(0xA0), 0, 0xFF), 13);
    // The header is echoed correctly here, so 14 comes from the code and the zeroed area, not from
    // a failed echo.
    EXPECT_EQ(accept(test_req(0x10), -1, 0), 14);
    EXPECT_EQ(accept(test_req(0x27), -1, 0), 14);
}

TEST(cmdblk, error_area_and_release_block)
{
    cmd_req r = test_req(0x20, 0, 0, 0, 0, 0x1234);
    uint8_t io[512] = {};
    // Distinct values from 0x70 up make a shifted or shortened copy of the 24 sense bytes visible.
    for (int i = 0; i < 24; ++i) io[480 + i] = uint8_t(0x70 + i);
    cmdblk_errarea(r, 64015, io);
    // The serial is stored big-endian in four bytes and the object number in two, at fixed offsets
    // ahead of the sense bytes that keep their offset 480.
    EXPECT_EQ(r.parm[464] << 24 | r.parm[465] << 16 | r.parm[466] << 8 | r.parm[467], 64015);
    EXPECT_EQ(r.parm[472] << 8 | r.parm[473], 0x1234);
    EXPECT_EQ(0, std::memcmp(r.parm + 480, io + 480, 24));
    // The buffer is left uninitialised on purpose of the check below: cmdblk_release must write
    // all 512 bytes, with the LBA big-endian in 6 and 7 and zeros elsewhere.
    uint8_t rb[512];
    cmdblk_release(rb, 0x8123);
    EXPECT_EQ(rb[6], 0x81);
    EXPECT_EQ(rb[7], 0x23);
    for (int i = 0; i < 512; ++i)
        if (i != 6 && i != 7) {
            ASSERT_EQ(rb[i], 0);
        }
}

// ---------------------------------------------------------------------------------------
// System data block

class sysdata : public ::testing::Test {
  protected:
    uint8_t b[512] = {};
    void SetUp() override
    {
        // The smallest block that decodes: a 45-byte signature and the serial in EBCDIC at 48.
        // Everything else stays zero, and each test sets only the fields it is about.
        std::memcpy(b, SYSDATA_SIG01, 45);
        int2ebcdic_buf(b + 48, 64015);
        names_reset();
    }
    void TearDown() override
    {
        ::unsetenv("QARNMINST");
        ::unsetenv("QARNM_XALFVER");
        // The reset comes after the variables are removed, so that settings taken from them do not
        // carry over into the next test.
        names_reset();
    }
    void put16(int at, int v)
    {
        b[at] = uint8_t(v >> 8);
        b[at + 1] = uint8_t(v);
    }
};

TEST_F(sysdata, zero_fields_take_their_defaults)
{
    b[72] = 0x12, b[73] = 0x34;
    sysdata_info d;
    // The 255 stands for a type not yet known, so the decoder takes it from the signature.
    ASSERT_EQ(sysdata_decode(b, 255, &d), 0);
    EXPECT_EQ(d.type, 0);
    EXPECT_EQ(ebcdic2int(d.serial), 64015);
    EXPECT_EQ(d.level, 8);
    EXPECT_EQ(d.unitnum, 64);
    EXPECT_EQ(d.maxldev, 1024);
    // Sixteen two-byte entries from offset 72 fill the block up to 104, where the device address
    // begins.
    EXPECT_EQ(d.ssid_count, 16);
    EXPECT_EQ(d.ssid_tab[0], 0x12);
    EXPECT_EQ(d.cmd_lba, 0x8000);
    EXPECT_EQ(d.maxlun, 120);
    EXPECT_EQ(d.maxqarn, 1);
    EXPECT_EQ(d.maxxalf, 3);
    EXPECT_EQ(d.maxctg, 16);
    EXPECT_EQ(d.maxjnlg, 0);
    EXPECT_EQ(d.sdata_val2, 256);
    EXPECT_EQ(d.sdata_val3, 255);
    EXPECT_EQ(d.vserial, -1);
    EXPECT_STREQ(d.ident, "000000000000");
    EXPECT_EQ(d.used_inst, -1);
}

TEST_F(sysdata, fields_as_the_block_gives_them)
{
    // 0x90 at offset 117 sets bits 0x80 and 0x10 only, which is why cap_protect and cap_grp read 1
    // and cap_6 reads 0.
    b[62] = 3, b[63] = 2, b[104] = 5, b[105] = 6, b[106] = 0x34, b[107] = 0x12;
    b[116] = 0xE0, b[117] = 0x90, b[121] = 4, b[122] = 1;
    put16(118, 0x8123);
    put16(126, 4096);
    put16(256, 0xAAAA);
    // With 4096 at offset 126 the table is read from 256 instead of 72 and has 64 entries; this is
    // the last one, 63 x 2 = 126 bytes in.
    put16(256 + 126, 0xBBBB);
    put16(178, 3), put16(180, 2), put16(182, 2);
    int2ebcdic_buf(b + 208, 412345);
    std::memcpy(b + 220, "ARRAY-IDENT1", 12);
    sysdata_info d;
    ASSERT_EQ(sysdata_decode(b, 255, &d), 0);
    EXPECT_EQ(d.level, 3);
    EXPECT_EQ(d.version, 2);
    EXPECT_EQ(d.dev_addr[2], 0x34);
    EXPECT_EQ(d.loop_id, 0xE0);
    EXPECT_EQ(d.cap_protect, 1);
    EXPECT_EQ(d.cap_6, 0);
    EXPECT_EQ(d.cap_grp, 1);
    EXPECT_EQ(d.cmd_lba, 0x8123);
    EXPECT_EQ(d.raidtype, 4);
    EXPECT_EQ(d.mixport, 1);
    EXPECT_EQ(d.maxlun, 256);
    EXPECT_EQ(d.maxctg, 64);
    EXPECT_EQ(d.ssid_count, 64);
    EXPECT_EQ(d.ssid_tab[0], 0xAA);
    EXPECT_EQ(d.ssid_tab[126], 0xBB);
    // The block holds this number one higher: 3 reads as 2, and a zero field reads as -1.
    EXPECT_EQ(d.used_inst, 2);
    EXPECT_EQ(d.att_inst, -2);
    EXPECT_EQ(d.same_inst, 1);
    EXPECT_EQ(d.vserial, 412345);
    EXPECT_STREQ(d.ident, "ARRAY-IDENT1");
    put16(126, 65280);
    ASSERT_EQ(sysdata_decode(b, 255, &d), 0);
    // The count stops at 128, since 128 two-byte entries from offset 256 end exactly at 512.
    EXPECT_EQ(d.ssid_count, 128);
}

TEST_F(sysdata, signature_type_and_instance)
{
    sysdata_info d;
    // A type passed in as known wins over the signature, which alone would give 0, and the
    // defaults for zero fields follow that type.
    ASSERT_EQ(sysdata_decode(b, 1, &d), 0);
    EXPECT_EQ(d.type, 1) << "a known type stays";
    EXPECT_EQ(d.maxlun, 64);
    EXPECT_EQ(d.maxxalf, 1);
    EXPECT_EQ(d.maxctg, 0);
    std::memcpy(b, SYSDATA_SIGZM, 45);
    ASSERT_EQ(sysdata_decode(b, 255, &d), 0);
    EXPECT_EQ(d.type, 1);
    // This is the last of the 45 signature bytes, so the signature is compared to its full length;
    // the good one must be copied back before the next decode.
    b[44] = ' ';
    EXPECT_EQ(sysdata_decode(b, 255, &d), -8);
    std::memcpy(b, SYSDATA_SIG01, 45);
    ::setenv("QARNMINST", "3", 1);
    ::setenv("QARNM_XALFVER", "7", 1);
    // The reset lets the decoder see the variables just set. Instance 3 moves the default LBA from
    // 0x8000 to 0x8004, and the version comes from the environment although the block's field is
    // zero.
    names_reset();
    ASSERT_EQ(sysdata_decode(b, 255, &d), 0);
    EXPECT_EQ(d.cmd_lba, 0x8004);
    EXPECT_EQ(d.version, 7);
}

struct wwn_case {
    const char *name;
    int32_t serial;
    int type, raid;
    uint8_t w[8];
};

class wwn : public ::testing::TestWithParam<wwn_case> {};

TEST_P(wwn, from_serial_and_types)
{
    const auto &k = GetParam();
    ::setenv("QARNM_COMPANYID", "ABCDEF", 1);
    // The company identifier is kept between calls, so it is dropped once after the variable is
    // set and again after it is removed; otherwise this value would reach later tests.
    cmdblk_reset();
    uint8_t w[8];
    wwn_build(k.serial, k.type, k.raid, w);
    ::unsetenv("QARNM_COMPANYID");
    cmdblk_reset();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(w[i], k.w[i]) << "byte " << i;
}

// The identifier's six digits follow a leading 5, so ABCDEF gives 5A BC DE F0. Type 0 puts the low
// 16 bits of the serial in bytes 5 and 6 (64015 = 0xFA0F) and the raid type plus one in byte 4.
// Type 1 uses the last five digits shifted right by four bits, 0x5BA0 to 0x5BA, and adds an amount
// chosen by the leading digits to byte 5: 12 for 55, nothing for 62.
INSTANTIATE_TEST_SUITE_P(
    cases, wwn,
    ::testing::Values(
        wwn_case{"type0", 64015, 0, 2, {0x5A, 0xBC, 0xDE, 0xF0, 3, 0xFA, 0x0F, 0}},
        wwn_case{"type0_large", 412345, 0, 3, {0x5A, 0xBC, 0xDE, 0xF0, 0x14, 0x4A, 0xB9, 0}},
        // 58123456: s = 23456 = 0x5BA0; table entry 61 - 58 = 3 gives 0.
        wwn_case{"type1_table", 58123456, 1, 2, {0x5A, 0xBC, 0xDE, 0xF0, 0, 5, 0xBA, 0}},
        wwn_case{"type1_table_end", 55123456, 1, 1, {0x5A, 0xBC, 0xDE, 0xF0, 0, 5 + 12, 0xBA, 0}},
        wwn_case{"type1_outside_table", 62123456, 1, 1, {0x5A, 0xBC, 0xDE, 0xF0, 0, 5, 0xBA, 0}},
        wwn_case{"type1_raid4", 70123456, 1, 4, {0x5A, 0xBC, 0xDE, 0xF0, 0x10, 5 + 7, 0xBA, 0}},
        wwn_case{"type1_raid0", 58123456, 1, 0, {0x5A, 0xBC, 0xDE, 0xF0, 0, 5, 0xBA, 0}}),
    [](const auto &i) { return std::string(i.param.name); });

TEST(cmdblk, company_identifier_defaults_to_zero)
{
    // Drops an identifier an earlier test may have left; the zeros below also need QARNM_COMPANYID
    // to be absent from the environment.
    cmdblk_reset();
    uint8_t w[8];
    wwn_build(1, 0, 0, w);
    EXPECT_EQ(w[0], 0x50);
    EXPECT_EQ(w[1] | w[2] | w[3], 0);
}

} // namespace
