// Command messages: the descriptor of a pair request in its two forms, the result rule and
// error line of the send, the marking pass, and the partner address of the pair blocks.
#include "lib/qarnmdc.h"
#include "pairop/cmdmsg.h"

#include <gtest/gtest.h>

#include <cstring>

#include "lib/names.h"
#include "osd/byteorder.h"
#include "tests/support/cmdscript.h"
#include "tests/support/logcapture.h"
#include "tests/support/mgrfix.h"

namespace {

struct one_entry {
    pairop_rec op{};
    grpctx *g = nullptr;
    one_entry()
    {
        op.muno = -1;
        g = grpctx_new(&op, "siteyield", "G1");
        grpctx_alloc_table(g, 2);
        pairvol &x = g->pv[0];
        strcpy(x.devname, "d0");
        x.l.serial = 64015, x.l.port = 1, x.l.tid = 2, x.l.lun = 3, x.l.muno = 0;
        x.l.pvol_port = 11, x.l.pvol_tid = 12, x.l.pvol_lun = 13, x.l.pvol_ldev = 0x0777;
        x.l.fctbl = 2, x.l.unit = 1, x.l.slpr = 0x0105, x.l.dkctype = 7;
        put_be16(x.l.ldev + 2, 0x0100);
        x.r.serial = 64016, x.r.port = 4, x.r.pvol_port = 21, x.r.pvol_ldev = 0x0888;
        x.r.fctbl = 3, x.r.unit = 0, x.r.slpr = 0x0209, x.r.dkctype = 8;
        put_be16(x.r.ldev + 2, 0x0200);
    }
    ~one_entry() { pairlist_free(g); }
    pairvol &e() { return g->pv[0]; }
};

TEST(cmd_desc_pair, remote_copy_entry_uses_the_definition)
{
    one_entry t;
    cmd_desc d{};
    cmd_desc_pair(&d, t.g, 0, SIDE_LOCAL, SC_SUSPPAIR);
    EXPECT_EQ(d.subcmd, SC_SUSPPAIR);
    EXPECT_STREQ(d.devname, "d0");
    EXPECT_EQ(d.mode, 0x20);
    EXPECT_EQ(d.p1, 1);
    EXPECT_EQ(d.objno, 0x0100);
    EXPECT_EQ(d.fctbl, 2);
    EXPECT_EQ(d.slpr, 0x05);
    EXPECT_EQ(d.dkctype, 7);
}

TEST(cmd_desc_pair, in_system_entry_with_a_mu_uses_the_pair_status_address)
{
    one_entry t;
    t.e().xalf = 1;
    t.op.muno = 2;
    cmd_desc d{};
    cmd_desc_pair(&d, t.g, 0, SIDE_LOCAL, SC_CREATEPAIR);
    EXPECT_EQ(d.mode, 0x21);
    EXPECT_EQ(d.p1, 11);
    EXPECT_EQ(d.p3, 13);
    EXPECT_EQ(d.objno, 0x0777);
    EXPECT_EQ(d.fctbl, 100);
    EXPECT_EQ(d.slpr, 0);
    cmd_desc r{};
    cmd_desc_pair(&r, t.g, 0, SIDE_REMOTE, SC_CREATEPAIR);
    EXPECT_EQ(r.serial, 64016);
    EXPECT_EQ(r.p1, 21);
    EXPECT_EQ(r.objno, 0x0888);
    EXPECT_EQ(r.slpr, 0x09);
    EXPECT_EQ(r.dkctype, 0xFF);
    // In-system copy without a MU# and without the local-only bit: the normal form.
    t.op.muno = -1;
    cmd_desc n{};
    cmd_desc_pair(&n, t.g, 0, SIDE_LOCAL, SC_CREATEPAIR);
    EXPECT_EQ(n.p1, 1);
    t.op.flags = PO_LOCAL;
    cmd_desc_pair(&n, t.g, 0, SIDE_LOCAL, SC_CREATEPAIR);
    EXPECT_EQ(n.p1, 11);
}

TEST(cmd_exchange, non_negative_result_is_success_and_negative_is_logged)
{
    mgr_fixture mgr(pair_scenario(1));
    ASSERT_TRUE(mgr.ok());
    cmd_script &s = cmd_script::get();
    s.install();
    log_capture log;
    one_entry t;
    lcmd_msg m{};
    cmd_desc_pair(&m.desc, t.g, 0, SIDE_LOCAL, SC_ERASEPAIR);
    m.parm[0] = OPC_ERASEPAIR;
    s.result = 1;
    EXPECT_EQ(lcmd_exchange("siteyield", &m, "ERASEPAIR"), 1);
    EXPECT_EQ(log.lines(), "");
    EXPECT_EQ(s.last[offsetof(lcmd_msg, parm)], OPC_ERASEPAIR);
    EXPECT_EQ(lcm_gethdr(s.last).length, 628);

    s.result = -1;
    rcmd_msg r;
    rcmd_init(&r, t.g);
    cmd_desc_pair(&r.desc, t.g, 0, SIDE_REMOTE, SC_SUSPPAIR);
    EXPECT_EQ(rcmd_exchange("siteyield", &r, "SUSPPAIR"), -1);
    EXPECT_NE(log.lines().find("[siteyield] R_CMD(SUSPPAIR) ERROR :rc = -1\n"), std::string::npos);
    EXPECT_EQ(lcm_gethdr(s.last).length, 720);
    EXPECT_STREQ(reinterpret_cast<const char *>(s.last + 128), "G1");
}

TEST(cmd_mark, planning_marks_the_first_entry_or_the_journal_node)
{
    log_capture log;
    one_entry t;
    t.g->planning = 1;
    // Without CTQM bits the first entry marked is remembered once. In a group of 256 or
    // more, entry 255 is a real entry and must not read as "none".
    ASSERT_EQ(grpctx_alloc_table(t.g, 300), 0);
    t.e().l.serial = 64015, t.e().r.serial = 64016;
    strcpy(t.e().devname, "d0");
    EXPECT_EQ(t.g->first_marked, GRP_NOMARK);
    ASSERT_EQ(cmd_mark(t.g, 255, SIDE_LOCAL, false), 0);
    ASSERT_EQ(cmd_mark(t.g, 0, SIDE_LOCAL, false), 0);
    EXPECT_EQ(t.g->first_marked, 255);
    EXPECT_EQ(t.g->marked, 1);

    // With CTQM bits a create only sets the create mark of its half.
    t.e().l.ctqm = 1;
    ASSERT_EQ(cmd_mark(t.g, 0, SIDE_LOCAL, true), 0);
    EXPECT_EQ(t.e().l.crmark, 1);

    // Otherwise the journal node of the half is marked once, with this entry first.
    bool added;
    ASSERT_EQ(jnl_add(&t.g->l_jnl, 64015, 1, 0, 0, &added), 0);
    ASSERT_EQ(cmd_mark(t.g, 0, SIDE_LOCAL, false), 0);
    jnlnode *n = ctqm_find_lreq(t.g, 64015, 0, 0);
    EXPECT_EQ(n->marked, 1);
    EXPECT_EQ(n->first, 0);
    EXPECT_EQ(t.g->first_marked, 0);

    // A half whose node was never read is an error, not a dereference of nothing.
    t.e().r.ctqm = 1;
    EXPECT_EQ(cmd_mark(t.g, 0, SIDE_REMOTE, false), -9);
    EXPECT_NE(log.lines().find("remote journal node not found: devname:d0, serial:64016"), std::string::npos);
}

TEST(cmd_partner, port_target_and_lun_rules)
{
    pairvol e{};
    e.l.port = 10021, e.l.tid = 5, e.l.lun = 6, e.l.ldev_lun = 0x0123, e.l.fctbl = 100;
    cmd_partner a = cmd_partner_addr(e, SIDE_LOCAL);
    EXPECT_EQ(a.port, 21); // host group dropped
    EXPECT_EQ(a.tid, 5);
    EXPECT_EQ(a.lun, 0x0123); // host group given: the LDEV reply's LUN

    e.l.port = 21, e.l.fctbl = 4, e.l.loopid = 0xE8; // table 4 gives 256: no conversion
    a = cmd_partner_addr(e, SIDE_LOCAL);
    EXPECT_EQ(a.tid, 5);
    EXPECT_EQ(a.lun, 6 + 8 * 5);

    e.l.fctbl = 1; // table 1: AL_PA E8h is loop id 1
    a = cmd_partner_addr(e, SIDE_LOCAL);
    EXPECT_EQ(a.tid, fctbl_target(1, 0xE8));
    EXPECT_EQ(a.lun, 6);

    e.l.loopid = 255; // no loop id
    EXPECT_EQ(cmd_partner_addr(e, SIDE_LOCAL).tid, 5);
    e.l.loopid = 0x7F; // not a valid AL_PA: the table has no target
    EXPECT_EQ(cmd_partner_addr(e, SIDE_LOCAL).tid, 5);

    e.r.port = 7, e.r.tid = 1, e.r.lun = 2, e.r.fctbl = 100;
    a = cmd_partner_addr(e, SIDE_REMOTE);
    EXPECT_EQ(a.port, 7);
    EXPECT_EQ(a.lun, 2);
}

TEST(cmd_serial, ebcdic_serial_and_selector)
{
    uint8_t p[CMD_PARMSZ] = {};
    cmd_put_serial(p + 6, 64015);
    EXPECT_EQ(p[6], 0xF0);
    EXPECT_EQ(p[17], 0xF5);
    cmd_desc d{};
    cmd_put_selector(&d, p, SEL_SERIAL);
    EXPECT_EQ(d.mode, CMD_M_SELECT);
    EXPECT_EQ(get_be32(p + 508), 0xFFFFFFFEu);
}

} // namespace
