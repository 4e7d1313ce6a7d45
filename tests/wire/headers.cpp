// Every wire header, built against the base library alone: the layouts the commands, the
// stand-ins and the manager side share must not reach into the layers above lib/.
#include <gtest/gtest.h>

#include <cstdint>

#include "lib/qarnmdc.h"
#include "lib/wire/cmd.h"
#include "lib/wire/debug.h"
#include "lib/wire/lcm.h"
#include "lib/wire/rcm.h"
#include "lib/wire/rdcfg.h"
#include "lib/wire/rdevt.h"
#include "lib/wire/text.h"
#include "lib/wire/wtevt.h"
#include "osd/byteorder.h"

namespace {

// Ties lcm_msgsize() to the compiler's own layout: a struct that gains a field or padding without
// the size for its type following fails here. A type is checked only if it has a row.
TEST(wire_headers, each_message_struct_has_its_types_size)
{
    struct row {
        int32_t type;
        size_t size;
    };
    const row rows[] = {
        {L_CMD, sizeof(lcmd_msg)},     {R_CMD, sizeof(rcmd_msg)},    {L_RDCFG, sizeof(rdcfg_msg)},
        {R_RDCFG, sizeof(rrdcfg_msg)}, {L_RDEVT, sizeof(rdevt_msg)}, {L_DEBUG, sizeof(dbgmsg)},
        {L_WTEVT, sizeof(wtevt_msg)},  {L_WTSYN, sizeof(wtsyn_msg)},
    };
    for (const row &r : rows) EXPECT_EQ(lcm_msgsize(r.type), int32_t(r.size)) << "type " << r.type;
}

TEST(wire_byte_order, reads_back_what_it_writes_in_both_orders)
{
    uint8_t b[8] = {};
    put_be16(b, 0x1234);
    EXPECT_EQ(b[0], 0x12);
    EXPECT_EQ(get_be16(b), 0x1234);
    // The same bytes 12 34, read low byte first, give 0x3412, so the order goes by byte position
    // and not by the host.
    EXPECT_EQ(get_le16(b), 0x3412);
    put_be32(b, 0x89ABCDEFu);
    EXPECT_EQ(b[0], 0x89);
    EXPECT_EQ(get_be32(b), 0x89ABCDEFu);
    EXPECT_EQ(get_le32(b), 0xEFCDAB89u);
    put_be64(b, 0x0102030405060708ull);
    EXPECT_EQ(b[7], 0x08);
    EXPECT_EQ(get_be64(b), 0x0102030405060708ull);
    put_le64(b, 0x0102030405060708ull);
    EXPECT_EQ(b[0], 0x08);
    EXPECT_EQ(get_le64(b), 0x0102030405060708ull);
    put_le16(b, 0xBEEF);
    // Starts at b + 4, clear of the two bytes just written; both are read only after both writes,
    // so one spilling into the other would show.
    put_le32(b + 4, 0xCAFEF00Du);
    EXPECT_EQ(get_le16(b), 0xBEEF);
    EXPECT_EQ(get_le32(b + 4), 0xCAFEF00Du);
    // hi carries bits 32 to 47 and lo the low 32: 0x0012 and 0x3456789A join to 0x00123456789A.
    const uint8_t hi[2] = {0x00, 0x12}, lo[4] = {0x34, 0x56, 0x78, 0x9A};
    EXPECT_EQ(get_be48_split(hi, lo), 0x123456789Aull);
}

TEST(wire_text, copy_stops_at_the_field_and_always_terminates)
{
    const char field[4] = {'A', 'B', 'C', 'D'}; // no terminator in the field
    char out[8];
    text_copy(out, sizeof out, field, sizeof field);
    EXPECT_STREQ(out, "ABCD");
    // Three bytes hold two characters and the terminator, so CD is cut.
    char small[3];
    text_copy(small, sizeof small, field, sizeof field);
    EXPECT_STREQ(small, "AB");
    char name[5];
    text_set(name, "GROUP1");
    EXPECT_STREQ(name, "GROU");
    // A null source empties the field, so the earlier GROU must not remain.
    text_set(name, nullptr);
    EXPECT_STREQ(name, "");
}

} // namespace
