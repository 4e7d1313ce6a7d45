// Pair-status and LDEV requests: the descriptor each sends, the decoding of every reply
// byte that carries a rule, failures, and a round trip through the array model.
#include "pairop/pairstat.h"

#include <gtest/gtest.h>

#include <cstring>

#include "lib/general.h"
#include "osd/byteorder.h"
#include "pairop/cmdmsg.h"
#include "pairop/volchk.h"
#include "tests/support/cmdscript.h"
#include "tests/support/logcapture.h"
#include "tests/support/mgrfix.h"

namespace {

// Decoding depends on the volume type as well as the raw code: 13 gives FAM_PSUS for voltype 0 and
// FAM_SSUS for voltype 1. Codes without a row of their own, here 15, 255 and -1, must come back as
// FAM_PDUB and not index past the table.
TEST(pairstat_family, table_rows_and_bounds)
{
    struct {
        int voltype, raw, fam;
    } cases[] = {
        {0, 0, FAM_SMPL},  {0, 1, FAM_COPY},  {0, 2, FAM_PAIR},   {0, 4, FAM_PSUS},
        {0, 5, FAM_SSUS},  {0, 6, FAM_PSUE},  {0, 9, FAM_PSUE},   {0, 10, FAM_PDUB},
        {0, 11, FAM_COPY}, {0, 12, FAM_PAIR}, {0, 13, FAM_PSUS},  {1, 13, FAM_SSUS},
        {1, 14, FAM_SSWS}, {0, 15, FAM_PDUB}, {1, 255, FAM_PDUB}, {0, -1, FAM_PDUB},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pairstat_family(c.voltype, c.raw), c.fam) << c.voltype << "/" << c.raw;
}

// The fence names are padded to six characters so that columns line up, and fence 9, which has no
// name of its own, reads as DATA. Volume types 20 and 21 are display values next to the real types
// 0 and 1.
TEST(pairstat_names, fence_and_volume_type_tables)
{
    EXPECT_STREQ(fence_name(0), "NEVER ");
    EXPECT_STREQ(fence_name(3), "ERROR ");
    EXPECT_STREQ(fence_name(4), "ASYNC ");
    EXPECT_STREQ(fence_name(9), "DATA  ");
    EXPECT_STREQ(voltype_name(1), "S-VOL");
    EXPECT_STREQ(voltype_name(20), "   -");
    EXPECT_STREQ(voltype_name(21), "SMPL");
}

// A context of one entry that the scripted array answers.
class pairstat_script : public ::testing::Test {
  protected:
    // Built before SetUp runs, so the manager thread is already up and linked when the script is
    // installed. A constructor cannot return a failure, which is why SetUp asks mgr.ok() first.
    mgr_fixture mgr{pair_scenario(1)};
    cmd_script &s = cmd_script::get();
    pairop_rec op{};
    grpctx *g = nullptr;

    // The two halves of the entry get different serials, ports, units and DKC types, so a request
    // built from the wrong half fails its field checks.
    void SetUp() override
    {
        ASSERT_TRUE(mgr.ok());
        s.install();
        op.muno = -1;
        // The context works on the fixture's own op, so a test can change op.muno after this point
        // and the next request follows the change.
        g = grpctx_new(&op, "sitegrab", "G1");
        ASSERT_EQ(grpctx_alloc_table(g, 1), 0);
        pairvol &e = g->pv[0];
        strcpy(e.devname, "d0");
        e.l.serial = 64015, e.l.port = 3, e.l.tid = 4, e.l.lun = 5, e.l.muno = 1;
        // The two bytes of slpr differ on purpose: a descriptor carries just the low one, 0x03 of
        // 0x1203.
        e.l.fctbl = 2, e.l.unit = 1, e.l.dkctype = 7, e.l.slpr = 0x1203;
        // -1 means that no defined MU# is recorded yet. The first in-system reply that carries an
        // MU# fills it in.
        e.l.muno_cfg = e.r.muno_cfg = -1;
        // The LDEV number sits big-endian in bytes 2 and 3 of the field, so 0x0123 is stored as 01
        // 23 and comes out as objno 0x0123.
        put_be16(e.l.ldev + 2, 0x0123);
        e.r.serial = 64016, e.r.port = 6, e.r.unit = 0, e.r.dkctype = 8;
    }
    void TearDown() override { pairlist_free(g); }
    pairvol &e() { return g->pv[0]; }
    // The reply area of the script. Bytes written here before a call are what the decoder finds
    // when that call returns.
    uint8_t *p() { return s.rparm; }
};

TEST_F(pairstat_script, local_request_descriptor)
{
    e().xalf = 1;
    ASSERT_EQ(lcmd_showpairp(g, 0), 0);
    cmd_desc d = s.last_desc();
    EXPECT_EQ(s.last_type, L_CMD);
    EXPECT_EQ(d.subcmd, SC_SHOWPAIR); // in-system copy without a MU# given
    EXPECT_STREQ(d.devname, "d0");
    EXPECT_EQ(d.serial, 64015);
    EXPECT_EQ(d.p1, 3);
    EXPECT_EQ(d.p4, 1);
    EXPECT_EQ(d.objno, 0x0123);
    EXPECT_EQ(d.mode, 0x21);
    EXPECT_EQ(d.slpr, 0x03);
    EXPECT_EQ(d.fctbl, 2);
    EXPECT_EQ(d.unit, 1);
    EXPECT_EQ(d.dkctype, 7);

    // The LDEV request leaves out what the entry already knows: objno and slpr go out as 0 and the
    // DKC type as 0xFF, although the entry holds 0x0123, 0x1203 and 7.
    ASSERT_EQ(lcmd_getldev(g, 0), 0);
    d = s.last_desc();
    EXPECT_EQ(d.subcmd, SC_GETLDEV);
    EXPECT_EQ(d.objno, 0);
    EXPECT_EQ(d.slpr, 0);
    EXPECT_EQ(d.dkctype, 0xFF);
}

// The descriptor must come from the remote half (64016, port 6, type 8), while the group name in
// the area from byte 128 tells the manager where to route it.
TEST_F(pairstat_script, remote_request_is_routed_by_the_group)
{
    ASSERT_EQ(rcmd_showpair(g, 0), 0);
    EXPECT_EQ(s.last_type, R_CMD);
    EXPECT_STREQ(reinterpret_cast<const char *>(s.last + 128), "G1");
    EXPECT_EQ(s.last[128 + 88], 0);
    cmd_desc d = s.last_desc();
    EXPECT_EQ(d.serial, 64016);
    EXPECT_EQ(d.p1, 6);
    EXPECT_EQ(d.dkctype, 8);
}

TEST_F(pairstat_script, reply_decoding)
{
    int32_t ser = 0;
    int2ebcdic_buf(p() + 6, 64016);
    int2ebcdic_buf(p() + 20, 64015);
    p()[0] = 13;    // PSUS/SSUS
    // Together with raw status 13 this bit decides the family: voltype becomes 1, and 13 on an
    // S-VOL is FAM_SSUS instead of FAM_PSUS.
    p()[1] = 0x80;  // S-VOL
    p()[46] = 0x04; // STATUS
    p()[43] = 9;
    // Sixteen characters are offered, but the product field keeps the first twelve, ending at L.
    memcpy(p() + 60, "ABCDEFGHIJKLMNOP", 16);
    // The P-VOL LDEV is big-endian while the two LUNs below are little-endian. Both come out as
    // 0x1234 from opposite byte orders, so swapping the readers would show.
    put_be16(p() + 92, 0x1234);
    p()[98] = 0x34, p()[99] = 0x12; // little-endian
    p()[102] = 0x78, p()[103] = 0x56;
    // A plain copy that starts at byte 216 would put 0x11 into vldev[0]. The decoder has to give 0
    // there and 0x11 in vldev[1].
    memset(p() + 216, 0x11, 4); // bytes 220-223 zero: vldev starts with 0
    // The group name must be cut to 31 characters and stay terminated, or strlen would run into
    // the next field.
    memset(p() + 297, 'g', 40); // longer than its field
    // The permission mark travels in the reply descriptor, not in the reply bytes.
    s.rdesc.noperm = 1;
    ASSERT_EQ(lcmd_showpairp(g, 0), 0);
    const pairvol &x = e();
    EXPECT_EQ(x.l.ownserial, 64016);
    EXPECT_EQ(x.l.pairserial, 64015);
    EXPECT_EQ(x.l.raw, 13);
    EXPECT_EQ(x.l.voltype, 1);
    EXPECT_EQ(x.l.stat, FAM_SSUS);
    EXPECT_EQ(x.l.fence, FENCE_STATUS);
    EXPECT_EQ(x.l.ctgid, 9);
    EXPECT_STREQ(x.l.product, "ABCDEFGHIJKL");
    EXPECT_EQ(x.l.pvol_ldev, 0x1234);
    EXPECT_EQ(x.l.pvol_lun, 0x1234);
    EXPECT_EQ(x.l.svol_lun, 0x5678);
    EXPECT_EQ(x.l.vldev[0], 0);
    EXPECT_EQ(x.l.vldev[1], 0x11);
    EXPECT_EQ(strlen(x.l.cfggrp), 31u);
    EXPECT_EQ(x.l.noperm, 1);
    (void)ser;
}

TEST_F(pairstat_script, pdub_marks_and_async_fence)
{
    p()[0] = 2;
    // This bit overrides the raw status: 2 alone would decode to FAM_PAIR, but with 0x40 in byte
    // 104 the entry gets raw 10, which the family table maps to FAM_PDUB.
    p()[104] = 0x40;
    p()[42] = 0x80;
    p()[46] = 0x40;
    ASSERT_EQ(lcmd_showpairp(g, 0), 0);
    EXPECT_EQ(e().l.raw, 10);
    EXPECT_EQ(e().l.stat, FAM_PDUB);
    EXPECT_EQ(e().l.fence, FENCE_ASYNC); // remote copy with an async consistency group

    // The reply bytes stay as they were. Marking the entry as in-system is what stops byte 42 from
    // turning the fence into ASYNC.
    e().xalf = 1;
    ASSERT_EQ(rcmd_showpairp(g, 0), 0);
    EXPECT_EQ(e().r.fence, FENCE_DATA); // in-system copy keeps byte 46
}

TEST_F(pairstat_script, in_system_mu_is_taken_from_the_reply_once)
{
    e().xalf = 1;
    // A given MU# selects the SHOWPAIRP form for an in-system volume. With -1, as SetUp leaves it,
    // the same call sends SHOWPAIR.
    op.muno = 2;
    s.rdesc.p4 = 2;
    ASSERT_EQ(lcmd_showpairp(g, 0), 0);
    EXPECT_EQ(s.last_desc().subcmd, SC_SHOWPAIRP);
    EXPECT_EQ(e().l.muno, 2);
    EXPECT_EQ(e().l.muno_cfg, 1);
    // A second, different reply separates the two fields: muno follows it from 2 to 5, while
    // muno_cfg stays at the 1 the entry had before the first reply. Recording again would leave 2
    // there.
    s.rdesc.p4 = 5;
    ASSERT_EQ(lcmd_showpairp(g, 0), 0);
    EXPECT_EQ(e().l.muno, 5);
    EXPECT_EQ(e().l.muno_cfg, 1); // the defined MU# is kept from the first time

    ASSERT_EQ(lcmd_showpair(g, 0), 0); // the reduced form never replaces the MU#
    EXPECT_EQ(s.last_desc().subcmd, SC_SHOWPAIR);
    EXPECT_EQ(e().l.muno, 5);
}

// The twins differ here. The local reduced form skips the P-VOL port (byte 96) and the own LDEV id
// (bytes 18 and 19), the remote one decodes both from the same reply.
TEST_F(pairstat_script, local_showpair_leaves_the_extra_bytes)
{
    p()[96] = 1;
    put_be16(p() + 18, 7);
    ASSERT_EQ(lcmd_showpair(g, 0), 0);
    EXPECT_EQ(e().l.pvol_port, 0);
    EXPECT_EQ(e().l.own_ldevid, 0);
    ASSERT_EQ(rcmd_showpair(g, 0), 0);
    EXPECT_EQ(e().r.pvol_port, 1);
    EXPECT_EQ(e().r.own_ldevid, 7);
}

TEST_F(pairstat_script, ldev_reply_decoding)
{
    put_be16(p(), 1);
    put_be16(p() + 2, 0x0456);
    p()[258] = 0xE8;
    put_be16(p() + 274, 1);
    put_be32(p() + 276, 0x200000);
    // The capacity is joined from two places, 16 bits at byte 406 as the high part and 32 bits at
    // 356 as the low part: 2 and 3 give 2 x 2^32 + 3. The 0x200000 at byte 276 must not show in
    // it.
    put_be16(p() + 406, 2);
    put_be32(p() + 356, 3);
    put_be16(p() + 382, 0x0105);
    put_be16(p() + 438, 17);
    // The MU# limits and the DKC type are taken from the reply descriptor, so the 7 set in SetUp
    // is replaced by 9.
    s.rdesc.mu_qarn = 4, s.rdesc.mu_xalf = 3, s.rdesc.dkctype = 9;
    e().l.vldev[0] = 0x77; // byte 452 zero: kept
    ASSERT_EQ(lcmd_getldev(g, 0), 0);
    EXPECT_EQ(pv_lluse(g, 0), 1);
    EXPECT_EQ(get_be16(e().l.ldev + 2), 0x0456);
    EXPECT_EQ(e().l.loopid, 0xE8);
    EXPECT_EQ(e().cap, (uint64_t(2) << 32) | 3);
    EXPECT_EQ(e().l.slpr, 0x0105);
    EXPECT_EQ(e().l.rsgid, 17);
    EXPECT_EQ(e().l.mumax_r, 4);
    EXPECT_EQ(e().l.mumax_x, 3);
    EXPECT_EQ(e().l.dkctype, 9);
    EXPECT_EQ(e().l.vldev[0], 0x77);
    // A non-zero first byte marks a virtual LDEV as present, and then the field is overwritten.
    p()[452] = 0x42;
    ASSERT_EQ(rcmd_getldev(g, 0), 0);
    EXPECT_EQ(e().r.vldev[0], 0x42);
}

TEST_F(pairstat_script, failure_is_logged_once_and_leaves_the_entry)
{
    log_capture log;
    s.result = -35;
    // A valid-looking status is left in the reply, so a decoder that ignored the negative result
    // would set raw to 2 and be caught below.
    p()[0] = 2;
    EXPECT_EQ(lcmd_showpairp(g, 0), -35);
    EXPECT_EQ(rcmd_getldev(g, 0), -35);
    EXPECT_EQ(e().l.raw, 0);
    EXPECT_EQ(e().r.ldev[0], 0);
    EXPECT_EQ(log.lines(),
              "ERROR:cm_sndrcv[rc < 0 from QARNM]\n"
              "[sitegrab] L_CMD(SHOWPAIRP) ERROR :rc = -35\n"
              "ERROR:cm_sndrcv[rc < 0 from QARNM]\n"
              "[sitegrab] R_CMD(GETLDEV) ERROR :rc = -35\n");
}

TEST_F(pairstat_script, loop_forms_ask_for_every_entry_and_stop_at_the_first_failure)
{
    ASSERT_EQ(grpctx_alloc_table(g, 3), 0);
    for (int i = 0; i < 3; ++i) {
        // The names tell the entries apart: d2 in the last descriptor proves that a loop reached
        // the end of the table.
        snprintf(g->pv[i].devname, sizeof g->pv[i].devname, "d%d", i);
        g->pv[i].l.muno_cfg = g->pv[i].r.muno_cfg = -1;
    }
    const struct {
        const char *name;
        int (*run)(grpctx *);
        int type, subcmd;
    } forms[] = {
        {"lcmd_showpair_all", lcmd_showpair_all, L_CMD, SC_SHOWPAIR},
        {"rcmd_showpair_all", rcmd_showpair_all, R_CMD, SC_SHOWPAIR},
        {"lcmd_getldev_all", lcmd_getldev_all, L_CMD, SC_GETLDEV},
        {"rcmd_getldev_all", rcmd_getldev_all, R_CMD, SC_GETLDEV},
    };
    for (const auto &f : forms) {
        // Clears the call count and also the -35 left by the previous form, which would otherwise
        // fail this run.
        s.reset();
        EXPECT_EQ(f.run(g), 0) << f.name;
        EXPECT_EQ(s.calls, 3) << f.name;
        EXPECT_EQ(s.last_type, f.type) << f.name;
        const cmd_desc d = s.last_desc();
        EXPECT_EQ(d.subcmd, f.subcmd) << f.name;
        EXPECT_STREQ(d.devname, "d2") << f.name;

        // Made anew for each form, because the single-line check below would fail on a line left
        // by an earlier one.
        log_capture log;
        s.reset();
        s.result = -35;
        EXPECT_EQ(f.run(g), -35) << f.name;
        EXPECT_EQ(s.calls, 1) << f.name;
        const std::string lines = log.lines();
        EXPECT_NE(lines.find("ERROR :rc = -35"), std::string::npos) << f.name;
        // Equal first and last positions mean exactly one such line, so the loop does not repeat
        // what the single request has logged.
        EXPECT_EQ(lines.find("ERROR :rc = -35"), lines.rfind("ERROR :rc = -35")) << lines;
    }
}

// A non-zero sel_serial names the array for one request. Sending it sets it back to 0, so that the
// next request on the same record does not go to that array by accident.
TEST_F(pairstat_script, single_volume_forms_carry_the_selector_once)
{
    pairvol rec{};
    rec.sel_serial = 64015;
    rec.l.slpr = 0x0207;
    ASSERT_EQ(lcmd_showpair_rec(&rec, 1, 2, 3, 0, 0x01, 0x0456, 2, "sitegrab"), 0);
    cmd_desc d = s.last_desc();
    EXPECT_EQ(d.subcmd, SC_SHOWPAIR);
    EXPECT_EQ(d.serial, -1);
    EXPECT_EQ(d.fctbl, -1);
    // 0x61 is the base 0x20, the 0x01 passed by the caller, and 0x40 to say that a selector is
    // present.
    EXPECT_EQ(d.mode, 0x61);
    EXPECT_EQ(d.objno, 0x0456);
    EXPECT_EQ(d.slpr, 0x07);
    EXPECT_EQ(d.dkctype, 0xFF);
    EXPECT_EQ(get_be32(s.last_parm() + 508), 64015u);
    EXPECT_EQ(rec.sel_serial, 0);
    EXPECT_EQ(rec.l.unit, 2);

    // A selector of -1 counts as none: the 0x40 bit stays off and the word at 508 is 0.
    rec.sel_serial = -1;
    ASSERT_EQ(lcmd_getldev_at(&rec, 1, 2, 3, 0, 0, 4, "sitegrab"), 0);
    EXPECT_EQ(s.last_desc().mode, 0x20);
    EXPECT_EQ(get_be32(s.last_parm() + 508), 0u);

    rec.sel_serial = 5;
    ASSERT_EQ(lcmd_getldev_at2(&rec, 1, 2, 3, 0, 0, 4, "sitegrab"), 0);
    EXPECT_EQ(s.last_desc().mode, 0x20); // the second form sends no selector
    EXPECT_EQ(s.last_desc().fctbl, 100);
    EXPECT_EQ(rec.sel_serial, 5);
}

// ---- round trip through the array model ----------------------------------------------------

TEST(pairstat_model, group_read_status_and_ldev_of_both_sides)
{
    // Two devices, so that the checks below can look at entry 1, whose numbers differ from those
    // of entry 0.
    mgr_fixture mgr(pair_scenario(2));
    ASSERT_TRUE(mgr.ok());
    pairop_rec op{};
    op.target = PO_TGT_GROUP;
    op.muno = -1;
    op.fence = FENCE_DATA;
    op.pside = 1;
    strcpy(op.group, "G1");
    grpctx *g = nullptr;
    // The order matters: the local read creates the context and its entries, the remote read
    // completes their other half, and the status and LDEV requests need both.
    ASSERT_EQ(rdcfg_local(&g, &op, "sitegrab"), 0);
    ASSERT_EQ(rdcfg_remote_all(g), 0);
    for (int i = 0; i < g->count; ++i) {
        ASSERT_EQ(lcmd_showpairp(g, i), 0);
        ASSERT_EQ(rcmd_showpairp(g, i), 0);
    }
    ASSERT_EQ(lcmd_getldev_all(g), 0);
    ASSERT_EQ(rcmd_getldev_all(g), 0);
    const pairvol &e = g->pv[1];
    EXPECT_EQ(e.l.stat, FAM_PAIR);
    EXPECT_EQ(e.l.voltype, 0);
    EXPECT_EQ(e.r.voltype, 1);
    EXPECT_EQ(e.l.fence, FENCE_DATA);
    EXPECT_EQ(e.l.ownserial, 64015);
    EXPECT_EQ(e.l.pairserial, 64016);
    EXPECT_EQ(e.r.ownserial, 64016);
    EXPECT_EQ(e.l.ctgid, 4);
    EXPECT_EQ(e.l.mode, 0x01);
    EXPECT_STREQ(e.l.cfgdev, "d1");
    EXPECT_STREQ(e.r.cfggrp, "G1");
    // For index 1 the scenario gives LDEV 256 + 1 = 257 paired with 512 + 1 = 513, and resource
    // group 1 % 3 = 1.
    EXPECT_EQ(get_be16(e.l.ldev + 2), 257);
    EXPECT_EQ(get_be16(e.r.ldev + 2), 513);
    EXPECT_EQ(e.l.rsgid, 1);
    EXPECT_EQ(e.l.mumax_r, 4);
    EXPECT_EQ(e.l.dkctype, 0); // the unit type of type byte 7
    EXPECT_EQ(e.l.loopid, 0xE8);
    // The checks run on what was read from both arrays, so a wrongly decoded field on either side
    // can surface here as a mismatch.
    for (int i = 0; i < g->count; ++i) {
        EXPECT_EQ(chk_fence(g, i), 0);
        EXPECT_EQ(chk_voltype(g, i), 0);
        EXPECT_EQ(chk_volsize(g, i), 0);
        EXPECT_EQ(chk_muno(g, i), 0);
        EXPECT_EQ(chk_lctg(g, i), 0);
        EXPECT_EQ(chk_rctg(g, i), 0);
    }
    pairlist_free(g);
}

TEST(pairstat_model, array_that_stops_answering_fails_the_request)
{
    mgr_fixture mgr(pair_scenario(1));
    ASSERT_TRUE(mgr.ok());
    {
        std::lock_guard<std::mutex> lk(mgr.model.mu);
        sim_array_get(mgr.model, 64015)->dead = true;
    }
    log_capture log;
    pairop_rec op{};
    op.target = PO_TGT_GROUP;
    op.muno = -1;
    strcpy(op.group, "G1");
    grpctx *g = nullptr;
    // Reading the group still succeeds with the array dead, because the definition comes from the
    // manager. The first request that needs the array itself fails with -19.
    ASSERT_EQ(rdcfg_local(&g, &op, "sitegrab"), 0);
    EXPECT_EQ(lcmd_showpairp(g, 0), -19);
    EXPECT_NE(log.lines().find("[sitegrab] L_CMD(SHOWPAIRP) ERROR :rc = -19\n"), std::string::npos);
    pairlist_free(g);
}

} // namespace
