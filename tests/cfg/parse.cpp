// qarnm.conf read into the tables: one small file per behaviour, checked against the records.
#include <arpa/inet.h>

#include "lib/qarndg_trc.h"
#include "tests/cfg/cfgfix.h"

namespace {

// Gives the dotted text of a record's IPv4 address, so that a failed check prints something
// readable. The family is not looked at, so the caller must know that the address is IPv4. The
// longest dotted form takes 16 bytes with its terminator, so t has room to spare.
std::string v4text(const mgr_sockaddr &a)
{
    char t[32];
    inet_ntop(AF_INET, mgraddr_v4(&a), t, sizeof t);
    return t;
}

// Gives null for a name that no accepted line registered; the tests use that to show that a line
// was left out.
cfg_dev *dev_named(const char *name) { return cfg_finddev_a(name); }

TEST_F(cfg_test, whole_file_fills_every_table)
{
    // A failed parse must stop the test here, because the checks below follow list pointers that
    // it would leave unset.
    ASSERT_EQ(parse("# a manager of two arrays\n"
                    "QARNM_MON\n"
                    "  127.0.0.2   31002   500  2000  # own address\n"
                    "QARNM_CMD\n"
                    "\\\\.\\PhysicalDrive3 \\\\.\\PhysicalDrive4\n"
                    "\\\\.\\PhysicalDrive5\n"
                    "QARNM_LDEV\n"
                    "G1 d1 64015:5 0A:10 h1\n"
                    "G1 d2 64016 300 2\n"
                    "QARNM_DEV\n"
                    "G2 p1 CL1-A3-2 5 17\n"
                    "QARNM_INST\n"
                    "G1 127.0.0.3 31003\n"
                    "G1 ::1 31004\n"
                    "G2 127.0.0.3 31003\n"
                    "QARNM_LDEVG\n"
                    "G1 LG1 64015:7\n"
                    "G1 LG2 64016 3\n"
                    "QARNM_CTQM\n"
                    "G1 300 run\n"
                    "QARNM_ALLOW_INST\n"
                    "127.0.0.9 31009\n"
                    "QARNM_VCMD\n"
                    "64016\n"
                    "64015\n"),
              CFG_ST_OK)
        << logtext();
    const cfg_conf &c = qarnm_conf;
    EXPECT_EQ(mgraddr_family(&c.own_addr), MGRADDR_AF_INET);
    EXPECT_EQ(mgraddr_port(&c.own_addr), 31002);
    EXPECT_EQ(v4text(c.own_addr), "127.0.0.2");
    // Compares the whole record, so port, family and any unused bytes must agree as well as the
    // address.
    EXPECT_EQ(std::memcmp(mgr_addr(), &c.own_addr, sizeof c.own_addr), 0);
    EXPECT_EQ(c.poll, 500);
    EXPECT_EQ(c.timeout, 2000);
    EXPECT_STREQ(cfg_monaddr(), "127.0.0.2");
    EXPECT_STREQ(cfg_monservice(), "31002");

    // Command devices: one unit per line, in file order.
    EXPECT_EQ(unit_count(), 2);
    EXPECT_EQ(c.cmd_count, 3);
    // cmd_head is only the anchor of the list; the first device is the one after it.
    const cfg_cmddev *cd = c.cmd_head.next;
    EXPECT_STREQ(cd->name, "\\\\.\\PhysicalDrive3");
    EXPECT_EQ(cd->unit, 0);
    // Parsing alone reads nothing from a device, so its port stays 255, just as the unit's
    // descriptor stays -1 and its type 255.
    EXPECT_EQ(cd->dev_port, 255);
    EXPECT_EQ(cd->next->unit, 0);
    EXPECT_EQ(cd->next->next->unit, 1);
    EXPECT_STREQ(cd->next->next->name_as_written, "\\\\.\\PhysicalDrive5");
    EXPECT_EQ(unit_fd(0), -1);
    EXPECT_EQ(unit_type(1), 255);

    // Groups in file order, devices in ring order.
    cfg_group *g1 = grp_at(0);
    cfg_group *g2 = grp_at(1);
    ASSERT_TRUE(g1 && g2);
    EXPECT_STREQ(g1->name, "G1");
    EXPECT_STREQ(g2->name, "G2");
    const cfg_dev *d1 = dev_named("d1");
    ASSERT_NE(d1, nullptr);
    // 64015:5 splits at the colon into serial 64015 and jnl 5, and jnl_flag records that the
    // second part was given. d2 is written without a colon and keeps flag 0.
    EXPECT_EQ(d1->serial, 64015);
    EXPECT_EQ(d1->jnl_flag, 1);
    EXPECT_EQ(d1->jnl, 5);
    // Both halves around the colon are hexadecimal: 0x0A * 256 + 0x10 = 2560 + 16 = 2576. The 300
    // of d2 has no colon and is decimal.
    EXPECT_EQ(d1->ldev, 2576); // 0A:10
    // In h1 the letter selects mu_kind 2 and the digit gives mun 1. The bare 2 of d2 gives mu_kind
    // 1, and the missing column of p1 gives 0.
    EXPECT_EQ(d1->mun, 1);
    EXPECT_EQ(d1->mu_kind, 2);
    EXPECT_EQ(d1->unit, -1);
    const cfg_dev *d2 = dev_named("d2");
    EXPECT_EQ(d2->ldev, 300);
    EXPECT_EQ(d2->mu_kind, 1);
    EXPECT_EQ(d2->jnl_flag, 0);
    const cfg_dev *p1 = dev_named("p1");
    // The factor is the host group plus one, and the port number is added to it: group 2 gives 3 *
    // 10000, and CL1-A adds 0.
    EXPECT_EQ(p1->port, 3 * 10000 + 0); // CL1-A, host group 2
    EXPECT_EQ(p1->unit, 3);             // CL1-A3
    EXPECT_EQ(p1->tid, 5);
    EXPECT_EQ(p1->lun, 17);
    // A QARNM_DEV line has no serial column, so the serial stays at -1 after parsing.
    EXPECT_EQ(p1->serial, -1);
    EXPECT_EQ(p1->mu_kind, 0);
    EXPECT_EQ(ring_size(g1), 2);

    // Remote instances: the IPv4 and the IPv6 address of G1, in file order, usable.
    const cfg_inst *i1 = g1->inst_head.next;
    EXPECT_EQ(v4text(i1->addr), "127.0.0.3");
    EXPECT_EQ(mgraddr_port(&i1->addr), 31003);
    EXPECT_EQ(i1->state, INST_USABLE);
    const cfg_inst *i2 = i1->next;
    EXPECT_EQ(mgraddr_family(&i2->addr), MGRADDR_AF_INET6);
    // ::1 is fifteen zero bytes followed by a 1, so only the last byte differs from zero.
    EXPECT_EQ(mgraddr_v6(&i2->addr)[15], 1);
    EXPECT_STREQ(i2->ip, "::1");
    EXPECT_STREQ(i2->service, "31004");
    // The list is a ring: the last entry points back to the head inside the group, so a walk must
    // end at the head's address and not at null.
    EXPECT_EQ(i2->next, &g1->inst_head);
    EXPECT_NE(logtext().find("grpname:[G1] ipaddr:[127.0.0.3] port:[31003] are registered.\n"),
              std::string::npos);

    // LDEV groups, Q-Marker settings, the allow list and the user unit ids.
    EXPECT_STREQ(g1->ldevg_name, "LG1");
    // Both QARNM_LDEVG lines of G1 add to this one list, although they give different names;
    // ldevg_name holds the first of them, LG1.
    EXPECT_EQ(g1->ldevg_head.next->jnl, 7);
    EXPECT_EQ(g1->ldevg_head.next->next->mun, 3);
    EXPECT_EQ(g1->ctqm_mode, 1);
    EXPECT_EQ(g1->ctqm_interval, 300);
    EXPECT_EQ(g2->ctqm_mode, 0);
    EXPECT_EQ(v4text(c.allow_head.next->addr), "127.0.0.9");
    EXPECT_NE(logtext().find("ipaddr:[127.0.0.9],port:[31009] is allowed.\n"), std::string::npos);
    // Stops the test on a wrong count, since the checks below index the table directly.
    ASSERT_EQ(c.vcmd_count, 2);
    EXPECT_EQ(c.vcmd[0].serial, 64016);
    EXPECT_EQ(c.vcmd[1].serial, 64015);
    // unit_count() is one past the last index, so this value cannot be mistaken for a real unit.
    EXPECT_EQ(c.vcmd[0].unit, unit_count()); // until the arrays tell
    EXPECT_NE(logtext().find("Set Serial# of Unit#(1) [64015].\n"), std::string::npos);
}

TEST_F(cfg_test, numbers_are_decimal_unless_hexadecimal)
{
    // A leading zero does not mean octal: 012 is 12, not 10. A plus sign is accepted, and the
    // hexadecimal prefix may be in either case: 0x1f is 31.
    ASSERT_EQ(parse("QARNM_DEV\nG d1 CL1-A 012 0x1f\nG d2 CL1-A +012 0X1F 07\n"), CFG_ST_OK) << logtext();
    EXPECT_EQ(dev_named("d1")->tid, 12);
    EXPECT_EQ(dev_named("d1")->lun, 31);
    EXPECT_EQ(dev_named("d2")->tid, 12);
    EXPECT_EQ(dev_named("d2")->mun, 7);
}

// A column cut at its width leaves the rest of its text as the next column.
TEST_F(cfg_test, a_long_name_spills_into_the_next_column)
{
    // 40 characters: the first 31 fill the group column, and the nine X are left over to become
    // the LDEV group name. The line thus has its three columns although only two words are
    // written.
    const std::string g40 = "G234567890123456789012345678901XXXXXXXXX";
    ASSERT_EQ(parse("QARNM_LDEVG\n" + g40 + " 64015\n"), CFG_ST_OK) << logtext();
    cfg_group *g = grp_at(0);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(std::string(g->name), g40.substr(0, 31));
    EXPECT_STREQ(g->ldevg_name, "XXXXXXXXX");
    EXPECT_EQ(g->ldevg_head.next->serial, 64015);
}

// A line longer than the read buffer is read in pieces, each a line of its own.
TEST_F(cfg_test, an_overlong_line_is_read_in_pieces)
{
    const std::string line = "G1 d1 64015 10" + std::string(4095 - 14, ' ') + "d9\n";
    EXPECT_EQ(parse("QARNM_LDEV\n" + line), CFG_ST_BADLINE);
    EXPECT_NE(dev_named("d1"), nullptr);
    EXPECT_NE(logtext().find("ERROR: No devicename line exists in QARNM_LDEV: line 3\n"), std::string::npos);
}

TEST_F(cfg_test, fibre_table_sets_the_target_limit)
{
    // Under this table the highest target is 30, so 31 is the first value refused. Table 4 below
    // accepts target 511 but stops LUNs at 7.
    dbg_fctbl = 2;
    EXPECT_EQ(parse("QARNM_DEV\nG1 d1 CL1-A 0 0\nG1 d2 CL1-A 31 0\n"), CFG_ST_BADLINE);
    EXPECT_NE(dev_named("d1"), nullptr);
    EXPECT_NE(logtext().find("exists in QARNM_DEV:31,MAX30: line 3\n"), std::string::npos);
    // Drops the records of the first file, so that the second parse starts with empty tables.
    cfg_reset();
    dbg_fctbl = 4;
    EXPECT_EQ(parse("QARNM_DEV\nG1 d1 CL1-A 511 8\n"), CFG_ST_BADLINE);
    EXPECT_NE(logtext().find("LUN exists in QARNM_DEV:8,MAX7: line 2\n"), std::string::npos);
}

TEST_F(cfg_test, without_mon_the_manager_listens_on_the_instance_port)
{
    // The default port is 31000 without an instance number, else 31000 plus the number plus one: 3
    // gives 31004. A number in QARNM_INSTID wins over the environment, so 5 gives 31006 although
    // the variable says 3.
    struct {
        const char *text;
        const char *env;
        int port;
    } cases[] = {
        {"QARNM_LDEV\nG1 d1 64015 10\n", nullptr, 31000},
        {"QARNM_LDEV\nG1 d1 64015 10\n", "3", 31004},
        {"QARNM_INSTID\n5\nQARNM_LDEV\nG1 d1 64015 10\n", "3", 31006},
    };
    for (const auto &c : cases) {
        cfg_reset();
        names_reset();
        if (c.env)
            setenv("QARNMINST", c.env, 1);
        else
            unsetenv("QARNMINST");
        // Without this, the default-values message of an earlier case would satisfy the search at
        // the end of the loop.
        log.clear();
        EXPECT_EQ(parse(c.text), CFG_ST_OK) << logtext();
        EXPECT_EQ(mgraddr_port(&qarnm_conf.own_addr), c.port) << c.text;
        EXPECT_EQ(std::string(qarnm_conf.mon_service), std::to_string(c.port));
        EXPECT_STREQ(qarnm_conf.mon_ip, "NONE");
        EXPECT_EQ(qarnm_conf.poll, 1000);
        EXPECT_EQ(qarnm_conf.timeout, 3000);
        EXPECT_NE(logtext().find("Cannot find QARNM_MON config data, so that QARNM set default values.\n"),
                  std::string::npos);
    }
    // The environment belongs to the whole process; a number left here would move the default port
    // of later tests.
    unsetenv("QARNMINST");
}

TEST_F(cfg_test, mon_any_addresses_and_defaults)
{
    // The timeout column is missing, so only that value falls back to its default of 3000.
    ASSERT_EQ(parse("QARNM_MON\nNONE6 31005 200\n"), CFG_ST_OK) << logtext();
    EXPECT_EQ(mgraddr_family(&qarnm_conf.own_addr), MGRADDR_AF_INET6);
    EXPECT_EQ(mgraddr_port(&qarnm_conf.own_addr), 31005);
    EXPECT_EQ(qarnm_conf.poll, 200);
    EXPECT_EQ(qarnm_conf.timeout, 3000);
    cfg_reset();
    // Negative values are stored as written and are not replaced by the defaults.
    ASSERT_EQ(parse("QARNM_MON\nNONE 31005 -1 -5\n"), CFG_ST_OK) << logtext();
    EXPECT_EQ(mgraddr_family(&qarnm_conf.own_addr), MGRADDR_AF_INET);
    EXPECT_EQ(qarnm_conf.poll, -1);
    EXPECT_EQ(qarnm_conf.timeout, -5);
}

TEST_F(cfg_test, a_failing_cmddev_name_ends_its_line_but_the_unit_counts)
{
    // The keyword in the second column is refused as a device name, which also drops
    // PhysicalDrive2 behind it. Parsing goes on with the next line, so two devices remain, and
    // PhysicalDrive3 belongs to unit 1.
    EXPECT_EQ(parse("QARNM_CMD\n\\\\.\\PhysicalDrive1 QARNM_DEV \\\\.\\PhysicalDrive2\n"
                    "\\\\.\\PhysicalDrive3\n"),
              CFG_ST_BADLINE);
    EXPECT_EQ(unit_count(), 2);
    EXPECT_EQ(qarnm_conf.cmd_count, 2);
    EXPECT_STREQ(qarnm_conf.cmd_head.next->name, "\\\\.\\PhysicalDrive1");
    EXPECT_EQ(qarnm_conf.cmd_head.next->next->unit, 1);
}

// A command-device name that the device layer cannot convert is used as written; a name up to
// 127 characters is kept as written, its working name cut at 63.
TEST_F(cfg_test, cmddev_names_as_written_and_working)
{
    // 127 characters, the longest name kept whole. It stands in the second column, so its leading
    // # does not start a comment.
    const std::string longname = "#" + std::string(126, 'c');
    ASSERT_EQ(parse("QARNM_CMD\n\\\\.\\CMD-64015 " + longname + "\n"), CFG_ST_OK) << logtext();
    const cfg_cmddev *a = qarnm_conf.cmd_head.next;
    EXPECT_STREQ(a->name, "\\\\.\\CMD-64015");
    EXPECT_EQ(std::string(a->next->name_as_written), longname);
    EXPECT_EQ(std::string(a->next->name), longname.substr(0, 63));
}

TEST_F(cfg_test, inst_path_ids_follow_the_last_line)
{
    // The path id belongs to the group and not to the single address, so each further line of a
    // group overwrites it. G3 goes from 0 to 9, while G1 goes from 7 back to 0.
    ASSERT_EQ(parse("QARNM_INSTP\nG1 127.0.0.3 31003 7\nG2 127.0.0.3 31003 # no path\n"
                    "QARNM_INST\nG3 127.0.0.4 31003\nQARNM_INSTP\nG3 127.0.0.5 31003 9\n"
                    "QARNM_INST\nG1 127.0.0.6 31003\n"),
              CFG_ST_OK)
        << logtext();
    EXPECT_EQ(cfg_findgrp("G1", CFG_LIST_A)->path_id, 0); // QARNM_INST after QARNM_INSTP resets it
    EXPECT_EQ(cfg_findgrp("G2", CFG_LIST_A)->path_id, 0);
    EXPECT_EQ(cfg_findgrp("G3", CFG_LIST_A)->path_id, 9);
}

// A group with a bad address keeps the group that its path id created, and nothing else.
TEST_F(cfg_test, a_failed_instance_line_leaves_only_its_group)
{
    EXPECT_EQ(parse("QARNM_INST\nG1 10.0.0.1 0\n"), CFG_ST_BADLINE);
    cfg_group *g = cfg_findgrp("G1", CFG_LIST_A);
    ASSERT_NE(g, nullptr);
    // A head that points to itself is an empty ring: no instance was linked.
    EXPECT_EQ(g->inst_head.next, &g->inst_head);
}

TEST_F(cfg_test, ctqm_modes_and_an_otherwise_empty_group)
{
    // A missing interval is stored as -1 and a missing mode as 2, the same mode that freeze/run
    // gives.
    ASSERT_EQ(parse("QARNM_CTQM\nG1\nG2 500\nG3 -1 freeze/run\n"), CFG_ST_OK) << logtext();
    EXPECT_EQ(cfg_findgrp("G1", CFG_LIST_A)->ctqm_mode, 2);
    EXPECT_EQ(cfg_findgrp("G1", CFG_LIST_A)->ctqm_interval, -1);
    EXPECT_EQ(cfg_findgrp("G2", CFG_LIST_A)->ctqm_interval, 500);
    cfg_group *g3 = cfg_findgrp("G3", CFG_LIST_A);
    EXPECT_EQ(g3->ctqm_mode, 2);
    // Only a QARNM_CTQM line names G3, yet its rings must be linked to themselves, or a walk over
    // them would not end.
    EXPECT_EQ(g3->dev_head.next, &g3->dev_head);
    EXPECT_EQ(g3->inst_head.next, &g3->inst_head);
}

TEST_F(cfg_test, keyword_lines_and_comments)
{
    // A keyword line ends at the line end (a CR before it too); lines before the first keyword
    // belong to no section; '#' only starts a comment at the start of a line.
    ASSERT_EQ(parse("G0 d0 64015 1\n"
                    "QARNM_LDEV\r\n"
                    "   # comment\n"
                    "\n"
                    "G1 d#1 64015 10 h0 # text after the last column\n"),
              CFG_ST_OK)
        << logtext();
    EXPECT_EQ(dev_named("d0"), nullptr);
    EXPECT_NE(dev_named("d#1"), nullptr);
}

TEST_F(cfg_test, instance_number_is_taken_and_traced)
{
    // Switches tracing on with every mask bit set, so that the parse below runs with the trace
    // active.
    qarndg_trc.ctl.flags |= TRC_ON;
    qarndg_trc.ctl.level = 15;
    std::memset(qarndg_trc.ctl.mask, 0xff, sizeof qarndg_trc.ctl.mask);
    qarndg_trc.ctl.flags |= TRC_HOOK;
    ASSERT_EQ(parse("QARNM_INSTID\n0x10\n"), CFG_ST_OK);
    EXPECT_EQ(inst_cfg(), 16);
    // The trace settings are global and would otherwise stay on for the tests that follow.
    qarndg_trc_reset();
}

} // namespace
