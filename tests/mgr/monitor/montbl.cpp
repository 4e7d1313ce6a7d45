// The monitor's tables over a simulated array: a qarnm.conf read into the configuration,
// the unit filled from the array's system data block through its command device, the
// devices given the LDEV#s that the array loading would give them, then the monitor's start.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cfg/qarnmcfg.h"
#include "lib/qarndg_dbg.h"
#include "mgr/cmddev/cmddev.h"
#include "mgr/monitor/montbl.h"
#include "tests/mgr/cmddev/arrayworld.h"
#include "tests/support/conftext.h"

namespace {

// One array (in-system copy offered: mver) whose command device is LDEV 0 on CL1-A, LUN 0;
// `extra` goes into its array line.
std::string world_text(const std::string &extra = "")
{
    return "array serial=64015 cmddev=\\\\.\\CMD-64015-0 mver=3 rmu=8 imu=8 maxldev=4096 " + extra +
        "\n"
        "ldev serial=64015 ldev=0 port=CL1-A cmddev=1\n"
        "ldev serial=64015 ldev=0x10 port=CL1-A lun=1\n"
        "ldev serial=64015 ldev=0x11 port=CL1-A lun=2\n"
        "instance units=64015\n"
        "disk drive=1 family=S3 serial=64015 ldev=0 cmddev=1\n";
}

class montbl : public array_world {
  protected:
    void TearDown() override
    {
        mon_reset();
        cmddev_reset();
        cfg_reset();
        qarndg_dbg.promod = 0;
        array_world::TearDown();
    }
    // Reads the configuration's devices (QARNM_DEV lines) over the one command device, and
    // fills the unit from the array.
    void conf(const std::string &devs, const std::string &extra = "")
    {
        world(world_text(extra));
        cfg_reset();
        cfg_clear();
        const std::string text = "QARNM_MON\n127.0.0.1 31000 1000 3000\nQARNM_CMD\n\\\\.\\PhysicalDrive1\n"
                                 "QARNM_DEV\n" +
            devs;
        ASSERT_EQ(conf_read_text(text), CFG_ST_OK) << sqw_log();
        ASSERT_EQ(qarnread(qarnm_conf.cmd_head.next->name), 0) << sqw_log();
    }
    // What the array loading tells of a device: its unit and its LDEV#.
    void ldev(const char *dev, int ldev_no)
    {
        cfg_dev *d = cfg_finddev_a(dev);
        ASSERT_NE(d, nullptr) << dev;
        d->unit = 0;
        d->info[0] = 0;
        d->info[1] = 1;
        d->info[2] = uint8_t(ldev_no >> 8);
        d->info[3] = uint8_t(ldev_no);
    }
    static cmd_req volume(int ldev, int mun, bool xalf)
    {
        cmd_req r{};
        r.serial = 64015;
        r.objno = uint16_t(ldev);
        r.p4 = mun;
        r.flags = xalf ? 1 : 0;
        r.unit = 0;
        return r;
    }
    int search(cmd_req &r, int mode = 0, const char *devfile = nullptr, int *reg = nullptr)
    {
        char group[MON_NAMESZ], file[MON_DEVFILESZ] = {};
        if (devfile) std::snprintf(file, sizeof file, "%s", devfile);
        int registered = 0;
        const int rc = mon_tblsearch(mode, group, &r, file, &registered, nullptr);
        if (reg) *reg = registered;
        return rc;
    }
    bool logged(const std::string &s) const { return sqw_log().find(s) != std::string::npos; }
};

// No MU# puts a volume in both tables at MU# 0; a plain MU# only in the in-system table,
// the "h" form only in the remote-copy one.
TEST_F(montbl, mu_kind_chooses_the_tables)
{
    conf("G1 d1 CL1-A 0 1\nG1 d2 CL1-A 0 2 1\nG1 d3 CL1-A 0 2 h1\n");
    ldev("d1", 0x10);
    ldev("d2", 0x11);
    ldev("d3", 0x11);
    ASSERT_EQ(mon_init(), 2) << sqw_log();
    EXPECT_TRUE(mon_xalf);
    EXPECT_TRUE(logged("MON(QARN):number of Mus = 2\n")) << sqw_log();
    EXPECT_TRUE(logged("MON(NEXALF):number of Mus = 2\n"));
    EXPECT_TRUE(logged("MON:QARNM_CMD=\\\\.\\PhysicalDrive1[SCSI], port=CL1-A , targ=0, lun=0\n"))
        << sqw_log();
    EXPECT_NE(mon_entryat(&mon_tbl[0], 0, 0x10, MON_RSLOT0), nullptr);
    EXPECT_NE(mon_entryat(&mon_tbl[0], 0, 0x11, MON_RSLOT0 + 1), nullptr);
    EXPECT_EQ(mon_entryat(&mon_tbl[0], 0, 0x11, MON_RSLOT0 + 0), nullptr);
    EXPECT_NE(mon_entryat(&mon_tbl[1], 0, 0x10, 0), nullptr);
    EXPECT_NE(mon_entryat(&mon_tbl[1], 0, 0x11, 1), nullptr);
    const mon_ldevrec *r = mon_ldevat(&mon_tbl[0], 0, 0x11);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->devfile, "Unknown");
    EXPECT_EQ(r->mubitmap[0], 0x02); // slot 1
    EXPECT_EQ(r->mubitmap[8], 0x02); // slot 65
    EXPECT_EQ(mon_unregcount(), 2);  // d2 and d3 share LDEV 0x11

    cmd_req v = volume(0x11, 1, false);
    EXPECT_EQ(search(v), 0);
    EXPECT_STREQ(v.devname, "d3");
    EXPECT_EQ(v.p3, 2);
    EXPECT_EQ(v.noperm, 0);
    cmd_req none = volume(0x11, 0, false);
    EXPECT_EQ(search(none), -10);
}

TEST_F(montbl, one_volume_of_two_groups_is_linked)
{
    conf("G1 d1 CL1-A 0 1\nG2 e1 CL1-A 0 1\n");
    ldev("d1", 0x10);
    ldev("e1", 0x10);
    ASSERT_EQ(mon_init(), 1);
    EXPECT_TRUE(logged("MON(QARN):WARNING(LDEV linked) :G1, d1, unit#0,ldev#16,mu#0 and G2, e1, "
                       "unit#0,ldev#16,mu#0\n"))
        << sqw_log();
    const mon_entry *e = mon_entryat(&mon_tbl[0], 0, 0x10, MON_RSLOT0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->state, MON_ST_DEF | MON_ST_LINKED);
    cmd_req v = volume(0x10, 0, false);
    EXPECT_EQ(search(v), 0);
    EXPECT_EQ(v.noperm, 1);
}

// Every error of the configuration is logged in one start, and the start fails.
TEST_F(montbl, errors_are_all_reported_and_fail_the_start)
{
    conf("G1 d1 CL1-A 0 1 h4\nG1 d2 CL1-A 0 2\nG3 c1 CL1-A 0 0\n");
    ldev("d1", 0x10);
    ldev("d2", 4096); // beyond the array's LDEVs
    ldev("c1", 0);
    EXPECT_EQ(mon_init(), -1);
    EXPECT_TRUE(logged("MON(QARN):ERROR(TBL OVER MU#) :G1, d1, mu#4 \n")) << sqw_log();
    EXPECT_TRUE(logged("MON(QARN):ERROR(LDEV#) :G1, d2, ldev#4096 \n"));
    EXPECT_TRUE(logged("MON:ERROR:This command device(\\\\.\\PhysicalDrive1) exists on the device list of "
                       "QARNM_DEV.\n"));
    EXPECT_TRUE(logged(
        "Confirm 'port(CL1-A ),targ(0),lun(0)' number of devices(\\\\.\\PhysicalDrive1 and G3,c1).\n"));
}

// Protect mode: only volumes whose device file was registered may be operated on.
TEST_F(montbl, protect_mode_permits_registered_volumes_only)
{
    conf("G1 d1 CL1-A 0 1 h0\n");
    ldev("d1", 0x10);
    qarndg_dbg.promod = 1;
    ASSERT_EQ(mon_init(), 0); // the count of the last table, the in-system one
    EXPECT_EQ(mon_tbl[0].count, 1);
    EXPECT_TRUE(logged("QARNM has been set to the PROTECT MODE on 'ENV'.\n"));
    cmd_req v = volume(0x10, 0, false);
    EXPECT_EQ(mon_permchk(&v), -43);
    EXPECT_TRUE(logged("MON(QARN):ERROR(ENPERM) :mon_permchk: unit#0 seq#64015 ldev#16 mun#0\n"))
        << sqw_log();
    EXPECT_EQ(mon_grptoppst(&v), 0);
    EXPECT_EQ(v.noperm, 0xD5);
    EXPECT_STREQ(reinterpret_cast<const char *>(v.parm + 297), "G1");
    EXPECT_STREQ(reinterpret_cast<const char *>(v.parm + 329), "d1");
    EXPECT_STREQ(reinterpret_cast<const char *>(v.parm + 361), "Unknown");

    cmd_req reg = volume(0x10, 0, false);
    int registered = 0;
    EXPECT_EQ(search(reg, 1, "\\\\.\\Harddisk3", &registered), 0);
    EXPECT_EQ(mon_unregcount(), 0);
    cmd_req again = volume(0x10, 0, false);
    EXPECT_EQ(mon_permchk(&again), 0);
    EXPECT_EQ(mon_grptoppst(&again), 0);
    EXPECT_EQ(again.noperm, 0);
    EXPECT_STREQ(reinterpret_cast<const char *>(again.parm + 361), "\\\\.\\Harddisk3");
}

TEST_F(montbl, protect_bit_of_the_command_device_and_unknown_units)
{
    conf("G1 d1 CL1-A 0 1 h0\n", "cap=0x80");
    ldev("d1", 0x10);
    ASSERT_EQ(mon_init(), 0);
    EXPECT_TRUE(logged("QARNM has been set to the PROTECT MODE on 'CMDDEV-unit#0'.\n")) << sqw_log();
    cmd_req v = volume(0x10, 0, false);
    EXPECT_EQ(mon_permchk(&v), -43);
    cmd_req stranger = volume(0x10, 0, false);
    stranger.unit = 5;
    EXPECT_EQ(mon_permchk(&stranger), -37);
    EXPECT_EQ(mon_grptoppst(&stranger), 0); // an invalid unit searches them all
    EXPECT_EQ(stranger.noperm, 0xDB);
}

} // namespace
