// The monitor's world: one or two simulated arrays behind their command devices, a
// qarnm.conf of groups read into the configuration, each unit filled from its array's system
// data block, the devices given the LDEV#s that the array loading would give them, and the
// monitor's tables built.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cfg/qarnmcfg.h"
#include "lib/qarndg_dbg.h"
#include "mgr/cmddev/cmddev.h"
#include "mgr/cmddev/cmdrot.h"
#include "mgr/monitor/monstat.h"
#include "mgr/monitor/montbl.h"
#include "tests/mgr/cmddev/arrayworld.h"
#include "tests/support/conftext.h"

// Two arrays (in-system copy offered: mver), each with its command device on CL1-A LUN 0 and
// LDEVs 0x10 to 0x1F on LUNs 1 to 16; `extra` goes into the first array's line, `more` after
// the LDEVs (pairs, faults).
inline std::string mon_world_text(const std::string &more = "", const std::string &extra = "")
{
    std::string t;
    for (int serial : {64015, 64016}) {
        t += "array serial=" + std::to_string(serial) + " cmddev=\\\\.\\CMD-" + std::to_string(serial) +
            "-0 mver=3 rmu=4 imu=8 maxldev=4096" + (serial == 64015 ? " " + extra : std::string()) + "\n";
        t += "ldev serial=" + std::to_string(serial) + " ldev=0 port=CL1-A cmddev=1\n";
        for (int l = 0x10; l < 0x20; l++)
            t += "ldev serial=" + std::to_string(serial) + " ldev=" + std::to_string(l) +
                " port=CL1-A lun=" + std::to_string(l - 0x0F) + "\n";
    }
    t += "instance units=64015,64016\n";
    t += "disk drive=1 family=S3 serial=64015 ldev=0 cmddev=1\n";
    t += "disk drive=2 family=S3 serial=64016 ldev=0 cmddev=1\n";
    return t + more;
}

class mon_world : public array_world {
  protected:
    void TearDown() override
    {
        mon_reset();
        qarnrelallba();
        cmddev_reset();
        cfg_reset();
        qarndg_dbg.promod = 0;
        array_world::TearDown();
    }
    // Reads the configuration's devices (QARNM_DEV lines) over the two command devices, and
    // fills the units from the arrays. `monline` is the QARNM_MON line.
    void conf(const std::string &devs, const std::string &more = "", const std::string &extra = "",
              const std::string &monline = "127.0.0.1 31000 1000 3000")
    {
        world(mon_world_text(more, extra));
        cfg_reset();
        cfg_clear();
        const std::string text = "QARNM_MON\n" + monline +
            "\nQARNM_CMD\n\\\\.\\PhysicalDrive1\n\\\\.\\PhysicalDrive2\nQARNM_DEV\n" + devs;
        ASSERT_EQ(conf_read_text(text), CFG_ST_OK) << sqw_log();
        qarnm_conf.phys_units = cfg_nunits();
        for (const cfg_cmddev *c = qarnm_conf.cmd_head.next; c != &qarnm_conf.cmd_head; c = c->next)
            ASSERT_EQ(qarnread(c->name), 0) << sqw_log();
    }
    // What the array loading tells of a device: its unit and its LDEV# (-1: none).
    void ldev(const char *dev, int ldev_no, int unit = 0)
    {
        cfg_dev *d = cfg_finddev_a(dev);
        ASSERT_NE(d, nullptr) << dev;
        d->unit = unit;
        d->info[0] = 0;
        d->info[1] = ldev_no < 0 ? 0 : 1;
        d->info[2] = uint8_t(ldev_no >> 8);
        d->info[3] = uint8_t(ldev_no);
    }
    // Builds the tables; the count of the last table.
    int start()
    {
        const int n = mon_init();
        EXPECT_GE(n, 0) << sqw_log();
        return n;
    }
    mon_entry *entry(int ldev_no, int slot = MON_RSLOT0, int unit = 0)
    {
        return mon_entryat(&mon_tbl[slot < MON_RSLOT0 ? 1 : 0], unit, ldev_no, slot);
    }
    bool logged(const std::string &s) const { return sqw_log().find(s) != std::string::npos; }
};
