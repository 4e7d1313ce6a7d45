// Executor dispatch: every listed type reaches its executor, every other type is refused
// at once with -26, without a log line or a request.
#include "pairop/pairop.h"

#include <gtest/gtest.h>

#include "tests/support/logcapture.h"

namespace {

TEST(pairop_dispatch, types_map_to_their_executors)
{
    struct {
        int type;
        pairop_kind kind;
    } cases[] = {
        {1, PX_CREATE},       {2, PX_CREATE},       {3, PX_CREATE},       {14, PX_CREATE},
        {15, PX_CREATE},      {24, PX_CREATE},      {5, PX_SPLIT},        {6, PX_SPLIT},
        {7, PX_SPLIT},        {13, PX_SPLIT},       {16, PX_SPLIT},       {17, PX_SPLIT},
        {23, PX_SPLIT},       {25, PX_SPLIT},       {8, PX_DELETE},       {9, PX_DELETE},
        {11, PX_SPLIT11},     {12, PX_CREATESPLIT}, {101, PX_CAS_CREATE}, {102, PX_CAS_CREATE},
        {124, PX_CAS_CREATE}, {103, PX_CAS_RESYNC}, {115, PX_CAS_RESYNC}, {105, PX_CAS_SPLIT},
        {106, PX_CAS_SPLIT},  {107, PX_CAS_SPLIT},  {117, PX_CAS_SPLIT},  {123, PX_CAS_SPLIT},
        {125, PX_CAS_SPLIT},  {108, PX_CAS_DELETE}, {109, PX_CAS_DELETE}, {112, PX_CAS_RSPLIT},
    };
    for (const auto &c : cases) EXPECT_EQ(pairop_kind_of(c.type), c.kind) << "type " << c.type;
}

TEST(pairop_dispatch, unlisted_types_are_refused_without_a_word)
{
    log_capture log;
    for (int type : {0, 4, 10, 18, 22, 26, 100, 104, 110, 111, 113, 114, 116, 118, 122, 126, -1, 1000}) {
        EXPECT_EQ(pairop_kind_of(type), PX_NONE) << type;
        pairop_rec op{};
        op.type = type;
        EXPECT_EQ(pairop_exec("sitegrab", &op), -26) << type;
    }
    EXPECT_EQ(log.lines(), "");
}

} // namespace

#include "lib/auth.h"

namespace {

TEST(pairop_auth, unit_numbers_and_resource_groups_are_checked)
{
    auth_reset();
    auth_unit *tbl = auth_table_alloc(2);
    ASSERT_NE(tbl, nullptr);
    pairop_rec op{};
    const auth_unit *row = nullptr;
    EXPECT_EQ(pairop_auth_row(&op, 5, &row), 0); // no table: nothing to look up
    EXPECT_EQ(row, nullptr);
    op.auth = tbl;
    EXPECT_EQ(pairop_auth_row(&op, 1, &row), 0);
    EXPECT_EQ(row, &tbl[1]);
    EXPECT_EQ(pairop_auth_row(&op, 2, &row), -37);
    EXPECT_EQ(pairop_auth_row(&op, -1, &row), -37);
    EXPECT_EQ(row, nullptr);

    // Without a login every group passes, as group 0 would.
    EXPECT_EQ(pairop_rsg_check(&tbl[0], 1024), 0);
    EXPECT_EQ(pairop_rsg_check(nullptr, 7), 0);
    // With a login only the groups of the map pass; 1024 and above fail closed.
    tbl[0].serial = 64015;
    auth_setbit(tbl[0].rsgmap, 7);
    auth_setbit(tbl[0].rsgmap, 1023);
    EXPECT_EQ(pairop_rsg_check(&tbl[0], 7), 0);
    EXPECT_EQ(pairop_rsg_check(&tbl[0], 1023), 0);
    EXPECT_EQ(pairop_rsg_check(&tbl[0], 8), -55);
    EXPECT_EQ(pairop_rsg_check(&tbl[0], 1024), -55);
    EXPECT_EQ(pairop_rsg_check(&tbl[0], 65535), -55);
    auth_reset();
}

} // namespace
