// Journal-group, pool and LDEV map requests: the descriptors of the explicit and the entry
// forms, the serial selector, what each keeps from its reply, and failures.
#include <gtest/gtest.h>

#include "tests/pairop/reqfix.h"

namespace {

using jnl_req = req_world;

// With sel_serial at -1 no selector is sent: the descriptor keeps mode 0 and serial -1, and the
// record still holds -1 afterwards.
TEST_F(jnl_req, explicit_descriptors)
{
    struct {
        const char *name;
        int (*run)(pairvol *);
        uint8_t subcmd;
        int p4, objno, fctbl;
        uint8_t parm1;
    } cases[] = {
        {"GETJNLGINFO", [](pairvol *r) { return lcmd_getjnlginfo(r, 0x21, 0, 3, "cmd"); }, SC_GETJNLGINFO, 0,
         0x21, -1, 0},
        {"GETPOOLINFO", [](pairvol *r) { return lcmd_getpoolinfo(r, 0x1234, 3, "cmd"); }, SC_GETPOOLINFO, 0,
         0x1234, -1, 2},
        {"LDEV_MAP", [](pairvol *r) { return lcmd_ldev_map_dev(r, 0x0321, 3, "cmd"); }, SC_LDEV_MAP, 0,
         0x0321, 100, 0},
    };
    for (const auto &c : cases) {
        // A fresh record per case keeps one reply from feeding the next request.
        pairvol rec{};
        rec.sel_serial = -1;
        ASSERT_EQ(c.run(&rec), 0) << c.name;
        cmd_desc d = s.last_desc();
        EXPECT_EQ(d.subcmd, c.subcmd) << c.name;
        EXPECT_EQ(d.devname[0], 0) << c.name;
        EXPECT_EQ(d.serial, -1) << c.name;
        // The OR is 0 exactly when p1, p2 and p3 are each 0.
        EXPECT_EQ(d.p1 | d.p2 | d.p3, 0) << c.name;
        EXPECT_EQ(d.p4, c.p4) << c.name;
        EXPECT_EQ(d.objno, c.objno) << c.name;
        EXPECT_EQ(d.mode, 0) << c.name;
        EXPECT_EQ(d.fctbl, c.fctbl) << c.name;
        EXPECT_EQ(d.unit, 3) << c.name;
        EXPECT_EQ(d.dkctype, 0xFF) << c.name;
        // GETPOOLINFO expects the value 2 in parameter byte 1; the other two cases pass an empty
        // list of expected fields.
        if (c.parm1) {
            expect_parm(sent(), {{"info kind", 1, 1, c.parm1}});
        } else {
            expect_parm(sent(), {});
        }
        EXPECT_EQ(rec.sel_serial, -1) << c.name;
    }
}

// A selector other than -1 goes out as a 32-bit word at parameter offset 508, and CMD_M_SELECT in
// the descriptor mode announces it.
TEST_F(jnl_req, serial_selector)
{
    pairvol rec{}; // a cleared record selects with 0
    ASSERT_EQ(lcmd_getjnlginfo(&rec, 1, 0, 0, "cmd"), 0);
    EXPECT_EQ(s.last_desc().mode, CMD_M_SELECT);
    EXPECT_EQ(get_be32(sent() + 508), 0u);

    // -2 sends the serial that the record's last reply gave.
    rec.rsp_serial = 64016;
    rec.sel_serial = SEL_SERIAL;
    ASSERT_EQ(lcmd_ldev_map_dev(&rec, 5, 0, "cmd"), 0);
    EXPECT_EQ(s.last_desc().serial, 64016);
    // SEL_SERIAL is -2, which reads back as 0xFFFFFFFE. The request resets sel_serial to 0, so the
    // selector serves one request and must be set again before the next.
    EXPECT_EQ(get_be32(sent() + 508), 0xFFFFFFFEu);
    EXPECT_EQ(rec.sel_serial, 0);

    // GETPOOLINFO keeps serial -1 with the same selector.
    rec.sel_serial = SEL_SERIAL;
    ASSERT_EQ(lcmd_getpoolinfo(&rec, 5, 0, "cmd"), 0);
    EXPECT_EQ(s.last_desc().serial, -1);
}

TEST_F(jnl_req, explicit_replies)
{
    // The ramp wraps at 256 and makes neighbouring bytes differ, so a copy taken from a shifted
    // offset would fail the memcmp checks. The two patched words then supply the ids: offset 504
    // for the journal and pool, offset 456 for the LDEV map.
    for (int k = 0; k < 512; ++k) s.rparm[k] = uint8_t(k);
    put_be16(s.rparm + 504, 5);
    put_be16(s.rparm + 456, 0x0102);
    s.rdesc.dkctype = 0x17, s.rdesc.mu_qarn = 4, s.rdesc.mu_xalf = 3;
    pairvol rec{};
    rec.sel_serial = -1;
    ASSERT_EQ(lcmd_getjnlginfo(&rec, 1, 0, 1, "cmd"), 0);
    EXPECT_EQ(memcmp(rec.l.jnlinfo, s.rparm, INFO_SZ), 0);
    EXPECT_EQ(rec.jnlgid, 5);
    EXPECT_EQ(rec.l.dkctype, 0x17);
    EXPECT_EQ(rec.l.mumax_r, 4);
    EXPECT_EQ(rec.l.mumax_x, 3);
    EXPECT_EQ(rec.rsp_unit, 1);
    ASSERT_EQ(lcmd_getpoolinfo(&rec, 1, 1, "cmd"), 0);
    EXPECT_EQ(rec.l.poolid, 5);
    EXPECT_EQ(memcmp(rec.l.poolinfo, s.rparm, INFO_SZ), 0);
    ASSERT_EQ(lcmd_ldev_map_dev(&rec, 1, 1, "cmd"), 0);
    EXPECT_EQ(rec.l.rsgid, 0x0102);
    EXPECT_EQ(rec.map_rsgid, 0x0102);

    // LDEV -1 asks nothing and clears both groups.
    s.calls = 0;
    // Both groups still hold 0x0102 from the previous reply, so reading 0 afterwards proves that
    // they were cleared and not just left alone.
    ASSERT_EQ(lcmd_ldev_map_dev(&rec, -1, 1, "cmd"), 0);
    EXPECT_EQ(s.calls, 0);
    EXPECT_EQ(rec.l.rsgid, 0);
    EXPECT_EQ(rec.map_rsgid, 0);
}

// Entry forms take device name, serial and object number from the chosen half of the pair. The two
// halves get different numbers so that a mix-up shows, for example 0x21 locally against 0x22
// remotely.
TEST_F(jnl_req, entry_forms)
{
    e().l.jnlgno = 0x21, e().r.jnlgno = 0x22, e().l.poolref = 0x31, e().r.poolref = 0x32;
    e().l.muno = 1, e().r.muno = 2;
    put_be16(s.rparm + 504, 7);
    s.rparm[0] = 0xAB;

    ASSERT_EQ(lcmd_getjnlginfo_ent(g, 0), 0);
    cmd_desc d = s.last_desc();
    EXPECT_STREQ(d.devname, "d0");
    EXPECT_EQ(d.serial, 64015);
    EXPECT_EQ(d.p4, 1);
    EXPECT_EQ(d.objno, 0x21);
    EXPECT_EQ(d.mode, 0);
    // The entry form sends fctbl 100 where the explicit GETJNLGINFO sends -1.
    EXPECT_EQ(d.fctbl, 100);
    EXPECT_EQ(d.dkctype, 0xFF);
    EXPECT_EQ(e().l.jnlinfo[0], 0xAB);

    ASSERT_EQ(rcmd_getjnlginfo(g, 0), 0);
    d = s.last_desc();
    EXPECT_EQ(s.last_type, R_CMD);
    EXPECT_EQ(d.serial, 64016);
    EXPECT_EQ(d.p4, 2);
    EXPECT_EQ(d.objno, 0x22);
    EXPECT_EQ(d.unit, 1);
    EXPECT_EQ(e().r.jnlinfo[0], 0xAB);
    // The remote journal query stores the answering serial in rsp_serial, while the remote pool
    // query below stores it in r_rsp_serial.
    EXPECT_EQ(e().rsp_serial, 64016);

    ASSERT_EQ(lcmd_getpoolinfo_ent(g, 0), 0);
    d = s.last_desc();
    EXPECT_EQ(d.objno, 0x31);
    // The pool request leaves p4 at 0 although muno is 1; the journal request passes muno there.
    EXPECT_EQ(d.p4, 0);
    EXPECT_EQ(sent()[1], 2);
    EXPECT_EQ(e().l.poolid, 7);

    ASSERT_EQ(rcmd_getpoolinfo(g, 0), 0);
    EXPECT_EQ(s.last_desc().objno, 0x32);
    EXPECT_EQ(e().r.poolid, 7);
    EXPECT_EQ(e().r_rsp_serial, 64016);
    EXPECT_EQ(e().r_rsp_unit, 1);
}

// A failed request keeps the old reply data (poolid stays 99) but still uses up the selector,
// which goes from 7 to 0.
TEST_F(jnl_req, failures_leave_the_record)
{
    s.result = -51;
    pairvol rec{};
    rec.sel_serial = 7;
    rec.l.poolid = 99;
    EXPECT_EQ(lcmd_getpoolinfo(&rec, 1, 0, "duofresh"), -51);
    EXPECT_EQ(rec.l.poolid, 99);
    EXPECT_EQ(rec.sel_serial, 0);
    EXPECT_EQ(lcmd_getjnlginfo(&rec, 1, 0, 0, "duofresh"), -51);
    EXPECT_EQ(lcmd_ldev_map_dev(&rec, 1, 0, "duofresh"), -51);
    // The remote forms take no name argument, so their log lines carry "sitegrab", while the
    // explicit forms log the "duofresh" passed to them.
    EXPECT_EQ(rcmd_getpoolinfo(g, 0), -51);
    EXPECT_EQ(rcmd_getjnlginfo(g, 0), -51);
    const std::string &l = log.lines();
    for (const char *line :
         {"[duofresh] L_CMD(GETPOOLINFO) ERROR :rc = -51\n",
          "[duofresh] L_CMD(GETJNLGINFO) ERROR :rc = -51\n", "[duofresh] L_CMD(LDEV_MAP) ERROR :rc = -51\n",
          "[sitegrab] R_CMD(GETPOOLINFO) ERROR :rc = -51\n",
          "[sitegrab] R_CMD(GETJNLGINFO) ERROR :rc = -51\n"})
        EXPECT_NE(l.find(line), std::string::npos) << line;
}

} // namespace
