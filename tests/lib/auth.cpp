// The authentication record: resource-group ranges, the check word, the process table.
#include <gtest/gtest.h>

#include <cstdint>

#include "lib/auth.h"

namespace {

// first and last are group numbers counted from one, so bit 0 is group 1; zero in both means that
// no group is permitted.
struct range_case {
    const char *name;
    int32_t serial;
    std::vector<int> bits;
    uint16_t first, last;
};

class auth_range : public ::testing::TestWithParam<range_case> {};

TEST_P(auth_range, first_and_last_permitted_group_plus_one)
{
    const range_case &c = GetParam();
    // Two units are allocated and the second is used, so a function that ignored its index would
    // fail. The results are preset to 9 to show that the expected zeros are really written.
    auth_unit *t = auth_table_alloc(2);
    ASSERT_NE(t, nullptr);
    t[1].serial = c.serial;
    for (int b : c.bits) auth_setbit(t[1].rsgmap, b);
    uint16_t first = 9, last = 9;
    auth_rgrange(t, 1, &first, &last);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
    auth_reset();
}

// In "spread", bits 7, 8 and 300 give 7 + 1 = 8 and 300 + 1 = 301. In the last row the serial is
// 0, so bit 5 is not looked at.
const range_case range_cases[] = {
    {"only_bit_zero_top_of_byte_zero", 64015, {0}, 1, 1},
    {"only_bit_1023_low_of_byte_127", 64015, {1023}, 1024, 1024},
    {"spread", 64015, {7, 8, 300}, 8, 301},
    {"none", 64015, {}, 0, 0},
    {"no_login_reads_nothing", 0, {5}, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(cases, auth_range, ::testing::ValuesIn(range_cases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(auth, bit_numbering_and_bounds)
{
    auth_unit u{};
    // Bits count from the top of each byte: bit 0 is 0x80 of byte 0, and 1023 = 127 * 8 + 7 is
    // 0x01 of byte 127.
    auth_setbit(u.rsgmap, 0);
    auth_setbit(u.rsgmap, 1023);
    EXPECT_EQ(u.rsgmap[0], 0x80);
    EXPECT_EQ(u.rsgmap[127], 0x01);
    EXPECT_EQ(auth_rgallowed(&u, 1023), 1);
    EXPECT_EQ(auth_rgallowed(&u, 1024), 0);
    EXPECT_EQ(auth_rgallowed(&u, -1), 0);
    uint16_t f = 1, l = 1;
    auth_rgrange(nullptr, 0, &f, &l);
    EXPECT_EQ(f + l, 0);
}

TEST(auth, check_word_certifies_the_image_and_any_change_breaks_it)
{
    auth_unit u{};
    u.serial = 64015;
    u.seqno = 0x1234;
    u.handle = 7;
    std::snprintf(u.path, sizeof u.path, "C:\\QARNM\\usr\\var\\x");
    auth_setbit(u.rsgmap, 42);
    // A cleared check word does not pass for a valid one.
    EXPECT_EQ(auth_certified(&u), 0);
    u.check = auth_checkword(&u);
    EXPECT_EQ(auth_certified(&u), 1);
    // Flips one bit; the second XOR below restores it, so the old check word fits again.
    u.rsgmap[100] ^= 1;
    EXPECT_EQ(auth_certified(&u), 0);
    // The in-memory part is not in the image.
    u.rsgmap[100] ^= 1;
    std::snprintf(u.password, sizeof u.password, "secret");
    EXPECT_EQ(auth_certified(&u), 1);
}

TEST(auth, table_is_aligned_and_cleared_by_each_allocation)
{
    auth_unit *t = auth_table_alloc(3);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t) % 16, 0u);
    EXPECT_EQ(auth_count(), 3);
    // Marks the old table, so that a reallocation of the same size that kept its contents would be
    // noticed.
    t[2].serial = 5;
    t = auth_table_alloc(3);
    EXPECT_EQ(t[2].serial, 0);
    EXPECT_EQ(auth_table_alloc(0), nullptr);
    auth_reset();
    EXPECT_EQ(auth_count(), 0);
}

} // namespace
