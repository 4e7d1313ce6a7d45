// CTQM requests: the three order forms field by field, the normal-form descriptor, the
// build-only rule, the data record copy and the commit query.
#include <gtest/gtest.h>

#include "tests/pairop/reqfix.h"

namespace {

using ctqm_req = req_world;

// Byte 1 selects the order: 8 stops, 6 promotes and 5 commits. The forms share the layout, with a
// big-endian word at byte 5 that is all ones for a promotion and the Q-marker for a commit.
TEST_F(ctqm_req, order_forms)
{
    ASSERT_EQ(lcmd_setctqmorder(g, 0), 0);
    EXPECT_EQ(s.last_desc().subcmd, SC_SETCTQMORDER);
    expect_parm(sent(), {{"stop", 1, 1, 8}});
    ASSERT_EQ(rcmd_setctqmorder_promo(g, 0), 0);
    EXPECT_EQ(s.last_type, R_CMD);
    expect_parm(sent(), {{"promote", 1, 1, 6}, {"argument", 4, 1, 2}, {"value", 5, 4, 0xFFFFFFFF}});
    ASSERT_EQ(lcmd_setctqmorder_des(g, 0, 0x12345678u), 0);
    expect_parm(sent(), {{"commit", 1, 1, 5}, {"Q-marker", 5, 4, 0x12345678}});
    // Checked byte by byte as well, to pin the order: the high byte 0x12 comes first and 0x78
    // last, at byte 8.
    EXPECT_EQ(sent()[5], 0x12);
    EXPECT_EQ(sent()[8], 0x78);
}

TEST_F(ctqm_req, descriptor_keeps_the_normal_form_for_in_system_volumes)
{
    e().xalf = 1, e().l.fctbl = 2;
    op.muno = 2; // would select the in-system form of the pair requests
    ASSERT_EQ(lcmd_getctqmdata(g, 0), 0);
    cmd_desc d = s.last_desc();
    EXPECT_EQ(d.subcmd, SC_GETCTQMDATA);
    EXPECT_EQ(d.mode, 0x21);
    EXPECT_EQ(d.p1, 3);
    EXPECT_EQ(d.objno, 0x0123);
    EXPECT_EQ(d.fctbl, 2);
    EXPECT_EQ(d.slpr, 0x02);
    EXPECT_EQ(d.dkctype, 7);
    expect_parm(sent(), {});
}

TEST_F(ctqm_req, build_only_sends_no_order_but_reads_the_data)
{
    op.flags = PO_BUILDONLY;
    // The script would fail any request it gets, so the zero results prove that the orders were
    // held back. Reading the data changes nothing on the array, so it is still sent and returns
    // the -19.
    s.result = -19;
    EXPECT_EQ(lcmd_setctqmorder(g, 0), 0);
    EXPECT_EQ(rcmd_setctqmorder_des(g, 0, 5), 0);
    EXPECT_EQ(lcmd_setctqmorder_promo(g, 0), 0);
    EXPECT_EQ(s.calls, 0);
    EXPECT_EQ(lcmd_getctqmdata(g, 0), -19);
    EXPECT_EQ(s.calls, 1);
}

TEST_F(ctqm_req, data_record_is_copied_only_on_success)
{
    // Neighbouring bytes of the pattern differ, so a copy shifted by one would not compare equal.
    for (int k = 0; k < CTQM_DATASZ; ++k) s.rparm[k] = uint8_t(k * 7);
    s.rparm[406] = 0xEE; // beyond the record
    ASSERT_EQ(rcmd_getctqmdata(g, 0), 0);
    EXPECT_EQ(memcmp(e().r.ctqmdata, s.rparm, CTQM_DATASZ), 0);
    EXPECT_EQ(e().l.ctqmdata[0], 0);

    uint8_t before[CTQM_DATASZ];
    memcpy(before, e().r.ctqmdata, sizeof before);
    // The reply changes before the failing call, so a copy made in spite of the error would show
    // as 0x11 bytes.
    memset(s.rparm, 0x11, CTQM_DATASZ);
    s.result = -35;
    EXPECT_EQ(rcmd_getctqmdata(g, 0), -35);
    EXPECT_EQ(memcmp(e().r.ctqmdata, before, CTQM_DATASZ), 0);
    EXPECT_NE(log.lines().find("[sitegrab] R_CMD(GETCTQMDATA) ERROR :rc = -35\n"), std::string::npos);
}

// A 1 in byte 405 refuses the commit with -34, while 0 and 2 both allow it. A refusal is a normal
// answer and stays out of the log; a failed request returns its own code and is logged.
TEST_F(ctqm_req, commit_query)
{
    struct {
        uint8_t b405;
        int rc;
    } cases[] = {{0, 0}, {2, 0}, {1, -34}};
    for (const auto &c : cases) {
        s.rparm[405] = c.b405;
        EXPECT_EQ(lcmd_getctqmdata_lk(g, 0), c.rc) << int(c.b405);
        EXPECT_EQ(rcmd_getctqmdata_lk(g, 0), c.rc) << int(c.b405);
    }
    EXPECT_EQ(s.last_desc().subcmd, SC_GETCTQMDATA_LK);
    EXPECT_EQ(log.lines(), ""); // a refusal is no error line
    s.result = -1;
    EXPECT_EQ(lcmd_getctqmdata_lk(g, 0), -1);
    EXPECT_NE(log.lines().find("[sitegrab] L_CMD(GETCTQMDATA/LK) ERROR :rc = -1\n"), std::string::npos);
    EXPECT_EQ(lcmd_setctqmorder(g, 0), -1);
    EXPECT_NE(log.lines().find("[sitegrab] L_CMD(SETCTQMORDER) ERROR :rc = -1\n"), std::string::npos);
}

} // namespace
