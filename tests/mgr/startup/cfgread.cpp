// The manager's start-up read of its configuration against the simulated arrays: the file
// found and read, every command device probed through the rotation, the units checked,
// virtual storage machines, groups and devices completed from the arrays, and every failure
// of the verification with its message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "cfg/qarnmcfg.h"
#include "lib/qarndg_dbg.h"
#include "mgr/cmddev/cmddev.h"
#include "mgr/cmddev/ipcmd.h"
#include "mgr/cmddev/scsiio.h"
#include "mgr/startup/cfgread.h"
#include "osd/byteorder.h"
#include "tests/mgr/cmddev/arrayworld.h"
#include "tests/support/textcat.h"
#include "tests/support/udppeer.h"

namespace {

// Two arrays, each with one command device (drives 1 and 2), a third array's device
// (drive 3), a silent array (drive 4) and one whose devices are not ready (drive 5).
const char *const WORLD = "array serial=64015 alpa=0xE8 level=30 maxldev=0x400\n"
                          "array serial=64016 alpa=0xE8 level=30 maxldev=0x400\n"
                          "array serial=64017\n"
                          "array serial=64018 dead=1\n"
                          "array serial=64019 notready=1\n"
                          "ldev serial=64015 ldev=0 port=CL1-A cmddev=1\n"
                          "ldev serial=64015 ldev=0x10 port=CL1-B lun=3\n"
                          "ldev serial=64016 ldev=0 port=CL1-A cmddev=1\n"
                          "ldev serial=64016 ldev=0x20 port=CL1-C lun=4\n"
                          "disk drive=1 family=S3 serial=64015 ldev=0 cmddev=1\n"
                          "disk drive=2 family=S3 serial=64016 ldev=0 cmddev=1\n"
                          "disk drive=3 family=S3 serial=64017 ldev=0 cmddev=1\n"
                          "disk drive=4 family=S3 serial=64018 ldev=0 cmddev=1\n"
                          "disk drive=5 family=S3 serial=64019 ldev=0 cmddev=1\n";

std::string cmd_lines(std::initializer_list<const char *> units)
{
    std::string s = "QARNM_CMD\n";
    for (const char *u : units) s += std::string(u) + "\n";
    return s;
}

const char *const MON = "QARNM_MON\nNONE 31001 1000 3000\n";
const char *const DEVS = "QARNM_LDEV\nG1 d1 64015 0x10\nG1 d2 64016 0x20\nQARNM_INST\nG1 127.0.0.2 31002\n";

class cfgread : public array_world {
  protected:
    void SetUp() override
    {
        array_world::SetUp();
        cfg_reset();
        dbg_fctbl = -1;
        setenv("windir", "C:\\WINDOWS", 1);
        unsetenv("QARNM_CONF");
    }
    void TearDown() override
    {
        cmddev_reset();
        cfg_setxchg(nullptr);
        cfg_reset();
        ipsc_reset();
        unsetenv("QARNM_CONF");
        unsetenv("QARNM_IPSCPORT");
        array_world::TearDown();
    }
    // Writes the configuration where windir puts it and reads it as the manager does.
    int read(const std::string &text)
    {
        root.write_file("drives/c/WINDOWS/qarnm.conf", text);
        return qarnmcfgopen();
    }
    bool logged(const std::string &s) const { return sqw_log().find(s) != std::string::npos; }
};

TEST_F(cfgread, a_good_read_fills_units_and_devices)
{
    world(WORLD);
    ASSERT_EQ(read(MON + cmd_lines({"\\\\.\\PhysicalDrive1", "\\\\.\\PhysicalDrive2"}) + DEVS), 0)
        << sqw_log();
    EXPECT_EQ(unit_count(), 2);
    EXPECT_EQ(unit_serialx(0), 64015);
    EXPECT_EQ(unit_serialx(1), 64016);
    EXPECT_EQ(cfg_probing, 0);
    const cfg_dev *d1 = cfg_finddev("d1"), *d2 = cfg_finddev("d2");
    ASSERT_TRUE(d1 && d2);
    EXPECT_EQ(d1->unit, 0);
    EXPECT_EQ(d1->port, 1);
    EXPECT_EQ(d1->tid, 1); // table 1, loop 0xE8
    EXPECT_EQ(d1->lun, 3);
    EXPECT_EQ(d2->unit, 1);
    EXPECT_EQ(d2->port, 2);
    EXPECT_EQ(get_be16(d1->info + 2), 0x10);
}

TEST_F(cfgread, each_device_of_a_unit_is_read_twice_and_the_first_becomes_current)
{
    world(std::string(WORLD) + "disk drive=6 family=S3 serial=64015 ldev=0 cmddev=1\n");
    ASSERT_EQ(read(MON + std::string("QARNM_CMD\n\\\\.\\PhysicalDrive1 \\\\.\\PhysicalDrive6\n") +
                   "QARNM_LDEV\nG1 d1 64015 0x10\nQARNM_INST\nG1 127.0.0.2 31002\n"),
              0)
        << sqw_log();
    const cfg_cmddev *c1 = qarnm_conf.cmd_head.next, *c2 = c1->next;
    EXPECT_EQ(c1->current, 1);
    EXPECT_EQ(c2->current, 0);
    EXPECT_EQ(unit_curdev(0), c1->name);
    EXPECT_GE(disk(6).io_frames, 2u);
}

TEST_F(cfgread, each_read_of_a_device_without_partitions_after_one_with_them_warns)
{
    // Drive 6 carries 64015's serial but answers the rest of its system data block, with the
    // partition flag, from 64023; drive 1 reports no partitions.
    world(std::string(WORLD) + "array serial=64023 level=30 slprflag=1 slprmap=40\n" +
          "disk drive=6 family=S3 serial=64015 ldev=0 cmddev=1\n");
    {
        std::lock_guard<std::mutex> lk(model.mu);
        disk(6).array = 64023;
    }
    read(MON + std::string("QARNM_CMD\n\\\\.\\PhysicalDrive6 \\\\.\\PhysicalDrive1\n") + DEVS);
    // Each device is read twice: 6, 1, 6, 1.
    const std::string warn = "[Warning] Blend SLPR supported RAID and SLPR non-supported RAID.\n";
    EXPECT_EQ(text_count(sqw_log(), warn), 2) << sqw_log();
    EXPECT_TRUE(logged("[QARNMCFGRDF] SLPR bitmap is checked.\n"));
}

TEST_F(cfgread, a_command_device_of_another_array_fails_the_read)
{
    world(WORLD);
    EXPECT_EQ(read(MON + std::string("QARNM_CMD\n\\\\.\\PhysicalDrive1 \\\\.\\PhysicalDrive3\n") + DEVS), -1);
    EXPECT_TRUE(
        logged("Seqnum(64017) of the command device(\\\\.\\PhysicalDrive3) differs from others(64015).\n"))
        << sqw_log();
}

TEST_F(cfgread, a_unit_that_does_not_answer)
{
    world(WORLD);
    // Unit 1 silent or not ready: it is marked not ready and the read goes on.
    for (const char *drive : {"\\\\.\\PhysicalDrive4", "\\\\.\\PhysicalDrive5"}) {
        cfg_reset();
        sqw_log().clear();
        ASSERT_EQ(read(MON + cmd_lines({"\\\\.\\PhysicalDrive1", drive}) +
                       "QARNM_LDEV\nG1 d1 64015 0x10\nQARNM_INST\nG1 127.0.0.2 31002\n"),
                  0)
            << drive << sqw_log();
        EXPECT_EQ(unit_serialx(1), 999999) << drive;
        EXPECT_EQ(unit_level(1), 255) << drive;
        EXPECT_TRUE(logged("No device is ready for receiving a command in 2 line from QARN_CMD.\n"));
    }
    // Unit 0 silent: the read fails and the event is reported.
    cfg_reset();
    sqw_log().clear();
    EXPECT_EQ(read(MON + cmd_lines({"\\\\.\\PhysicalDrive4", "\\\\.\\PhysicalDrive1"}) + DEVS), -1);
    EXPECT_TRUE(logged("CMDDEV for UnitID:0 has not been ready.\n"));
    EXPECT_NE(
        root.read_file("eventlog/QARNM.log").find("[QARNM_009] Could not connect to QARN through raw-IO."),
        std::string::npos);
}

TEST_F(cfgread, virtual_serials_of_the_command_devices)
{
    world(std::string(WORLD) +
          "array serial=64020 vserial=412345 level=30\n"
          "disk drive=7 family=S3 serial=64020 ldev=0 cmddev=1\n");
    // One unit's device reports a virtual serial, the other's none.
    EXPECT_EQ(read(MON + cmd_lines({"\\\\.\\PhysicalDrive7", "\\\\.\\PhysicalDrive1"}) + DEVS), -1);
    EXPECT_TRUE(
        logged(" This command device(\\\\.\\PhysicalDrive1) defines no vseqnum, but other command device "
               "defines vseqnum(412345).\n"))
        << sqw_log();
    // A QARNM_VCMD section and a device that reports a virtual serial.
    cfg_reset();
    sqw_log().clear();
    EXPECT_EQ(read(MON + cmd_lines({"\\\\.\\PhysicalDrive7"}) + "QARNM_VCMD\n412345\n" + DEVS), -1);
    EXPECT_TRUE(logged("conflicts with vseqnum definition on QARNM_VCMD."));
}

TEST_F(cfgread, virtual_storage_machines_become_units)
{
    world(std::string(WORLD) +
          "array serial=64021 level=30 grpreq=1 alpa=0xE8 maxldev=0x400\n"
          "rsgroup serial=64021 id=2 vserial=412345 maxldev=0x80\n"
          "ldev serial=64021 ldev=0 port=CL1-A cmddev=1\n"
          "ldev serial=64021 ldev=0x30 port=CL1-D lun=5 vserial=412345 vldev=0x31\n"
          "disk drive=8 family=S3 serial=64021 ldev=0 cmddev=1\n");
    ASSERT_EQ(read(MON + cmd_lines({"\\\\.\\PhysicalDrive8"}) + "QARNM_VCMD\n64021\n412345\n" +
                   "QARNM_LDEV\nG1 v1 64021 0x30\nQARNM_INST\nG1 127.0.0.2 31002\n"),
              0)
        << sqw_log();
    EXPECT_EQ(unit_count(), 2);
    EXPECT_EQ(unit_serialx(1), 412345);
    EXPECT_EQ(unit_index(1), 1);
    EXPECT_EQ(unit_maxldev_u(1), 0x80);
    EXPECT_EQ(unit_vphys(1), 0);
    EXPECT_EQ(cfg_finddev("v1")->port, 3);
}

// A machine on 64015 carries the serial of the configured array 64016: 64016's own devices
// are completed by 64016, which alone has them, and its devices' GETLDEV reads come from it.
TEST_F(cfgread, a_physical_array_completes_its_own_devices_beside_a_machine_of_its_serial)
{
    world("array serial=64015 alpa=0xE8 level=30 grpreq=1 maxldev=0x400\n"
          "array serial=64016 alpa=0xE8 level=30 maxldev=0x400\n"
          "rsgroup serial=64015 id=4 vserial=64016\n"
          "ldev serial=64015 ldev=0 port=CL1-A cmddev=1\n"
          "ldev serial=64015 ldev=0x10 port=CL1-B lun=3\n"
          "ldev serial=64015 ldev=0x21 port=CL1-C lun=4\n" // at the address of 64016's 0x20
          "ldev serial=64016 ldev=0 port=CL1-A cmddev=1\n"
          "ldev serial=64016 ldev=0x20 port=CL1-C lun=4\n"
          "disk drive=1 family=S3 serial=64015 ldev=0 cmddev=1\n"
          "disk drive=2 family=S3 serial=64016 ldev=0 cmddev=1\n");
    ASSERT_EQ(read(MON + cmd_lines({"\\\\.\\PhysicalDrive1", "\\\\.\\PhysicalDrive2"}) +
                   "QARNM_VCMD\n64015\n64016\n" + DEVS),
              0)
        << sqw_log();
    ASSERT_EQ(unit_rec(1)->vdkc_vlist.vnext->vserial, 64016) << "the machine's record joins unit 1";
    const cfg_dev *d2 = cfg_finddev("d2");
    EXPECT_EQ(d2->unit, 1);
    EXPECT_EQ(d2->port, 2);
    EXPECT_EQ(d2->lun, 4);
    EXPECT_EQ(get_be16(d2->info + 2), 0x20) << "64016's LDEV at that address, not 64015's";
}

TEST_F(cfgread, copy_groups_fill_a_file_without_devices)
{
    world(std::string(WORLD) +
          "array serial=64022 level=30 grpreq=1 cap=0x40 mixport=1 alpa=0xE8\n"
          "ldev serial=64022 ldev=0 port=CL1-A cmddev=1\n"
          "ldev serial=64022 ldev=0x40 port=CL1-A lun=1\n"
          "copygroup serial=64022 name=CG1 ldevg=LG1\n"
          "ldevgroup serial=64022 name=LG1 devs=c1:0x40\n"
          "disk drive=9 family=S3 serial=64022 ldev=0 cmddev=1\n");
    ASSERT_EQ(read(MON + cmd_lines({"\\\\.\\PhysicalDrive9"}) + "QARNM_INST\nCG1 127.0.0.2 31002\n"), 0)
        << sqw_log();
    const cfg_dev *c1 = cfg_finddev("c1");
    ASSERT_NE(c1, nullptr);
    EXPECT_EQ(c1->port, 10000);
    EXPECT_EQ(c1->lun, 1);
}

// The monitor time-out of QARNM_MON paces every command-device transfer from the start-up
// read on: a BUSY pause is T / 30 ticks, and an IP command device that never answers is
// given up after T / 2 ticks of each read. A time-out of 0 or less keeps 3000 ticks.
TEST_F(cfgread, the_monitor_time_out_paces_the_command_devices)
{
    world(WORLD);
    const std::string devs = "QARNM_LDEV\nG1 d1 64015 0x10\nQARNM_INST\nG1 127.0.0.2 31002\n";
    const std::string rest = cmd_lines({"\\\\.\\PhysicalDrive1"}) + devs;
    const struct {
        const char *column;
        int ticks;
    } rows[] = {{"600", 600}, {"6000", 6000}, {"", 3000}, {"0", 3000}, {"-5", 3000}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.column);
        cmddev_reset();
        cfg_reset();
        sctl_reset();
        ASSERT_EQ(read(std::string("QARNM_MON\nNONE 31001 1000 ") + r.column + "\n" + rest), 0) << sqw_log();
        EXPECT_EQ(sctl_montimeout(), r.ticks);
    }

    // T = 600: four BUSY answers take four pauses of 20 ticks.
    cmddev_reset();
    cfg_reset();
    ASSERT_EQ(read("QARNM_MON\nNONE 31001 1000 600\n" + rest), 0) << sqw_log();
    open();
    disk(1).inject.kind = DSK_INJ_BUSY;
    disk(1).inject.count = 4;
    alignas(512) uint8_t buf[512];
    const int64_t slept = clk.slept_us();
    ASSERT_EQ(xfer(0, SYSDATA_LBA0 - 1, buf), 512) << sqw_log();
    EXPECT_EQ(clk.slept_us() - slept, 4 * 200000);

    // T = 200: the second unit's only device is another manager's IP command device that
    // never answers; each of its reads waits 100 ticks, not the 1500 of the default.
    udp_peer silent;
    setenv("QARNM_IPSCPORT", std::to_string(free_port()).c_str(), 1);
    cmddev_reset();
    cfg_reset();
    sqw_log().clear();
    const int64_t t0 = clk.mono_us();
    const std::string ipcmd = "IPCMD-127.0.0.1-" + std::to_string(silent.port());
    ASSERT_EQ(
        read("QARNM_MON\nNONE 31001 1000 200\n" + cmd_lines({"\\\\.\\PhysicalDrive1", ipcmd.c_str()}) + devs),
        0)
        << sqw_log();
    const int64_t waited = clk.mono_us() - t0;
    EXPECT_TRUE(logged("[Timeout for initiating IO]")) << sqw_log();
    EXPECT_GE(waited, 1000000);
    EXPECT_LT(waited, 15000000) << "the wait of a 3000-tick time-out";
    EXPECT_FALSE(silent.take().empty()) << "the read reached the device";
}

// With table 4 a QARNM_DEV line may give a target id up to 511, which the header's one target
// byte cannot carry: the device at target 300 is left without LDEV rather than completed as
// the volume at target 44, and the rest loads.
TEST_F(cfgread, a_target_the_command_block_cannot_carry_loads_without_ldev)
{
    world(std::string(WORLD) + "ldev serial=64017 ldev=0x30 port=CL1-B tid=44 lun=1\n");
    dbg_fctbl = 4;
    ASSERT_EQ(read(MON + cmd_lines({"\\\\.\\PhysicalDrive3"}) +
                   "QARNM_DEV\nG1 d1 CL1-B 300 1 0\nG1 d2 CL1-B 44 1 0\nQARNM_INST\nG1 127.0.0.2 31002\n"),
              0)
        << sqw_log();
    const cfg_dev *d1 = cfg_finddev("d1"), *d2 = cfg_finddev("d2");
    ASSERT_TRUE(d1 && d2);
    EXPECT_EQ(d1->tid, 300);
    EXPECT_EQ(get_be16(d1->info), 0) << "no LDEV: nothing reads or polls it";
    EXPECT_EQ(get_be16(d2->info), 1);
    EXPECT_EQ(get_be16(d2->info + 2), 0x30);
    EXPECT_TRUE(logged("qarnwrrd():The 8-byte header cannot carry TARGID#300 of this device; not sent.:d1 "
                       "(Port#:CL1-B ,TARGID:300,LUN:1)"))
        << sqw_log();
    EXPECT_TRUE(logged("setldevdata: [devname:d1] (Port#:CL1-B ,TARGID:300,LUN:1) cannot be addressed by a "
                       "command block; the device is left without LDEV.\n"))
        << sqw_log();
}

TEST_F(cfgread, failures_of_the_verification)
{
    world(WORLD);
    const std::string good = MON + cmd_lines({"\\\\.\\PhysicalDrive1"});
    struct row {
        const char *name;
        std::string text; // empty: no file
        const char *msg;
    } rows[] = {
        {"no file", "", "There is not a configuration file: C:\\WINDOWS\\qarnm.conf.\n"},
        {"a bad line", MON + std::string("QARNM_LDEV\nG1 d1 x 0x10\n"), "QARNM_LDEV"},
        {"no command device", MON + std::string("QARNM_INST\nG1 127.0.0.2 31002\n"),
         "ERROR: can't find any command ctrl device in C:\\WINDOWS\\qarnm.conf\n"},
        {"a group without an address", good + "QARNM_LDEV\nG1 d1 64015 0x10\n",
         "ERROR: exists a group with no ipaddr entry in C:\\WINDOWS\\qarnm.conf\n"},
        {"a group without devices",
         good +
             "QARNM_LDEV\nG1 d1 64015 0x10\nQARNM_INST\nG1 127.0.0.2 31002\n"
             "G2 127.0.0.2 31002\n",
         "setldevgrpdata: ERROR : GRPNAME(G2) has no valid devices.\n"},
        // No device in the file, and no copy group on an array that could fill it.
        {"a group that the arrays do not fill", good + "QARNM_INST\nG2 127.0.0.2 31002\n",
         "ERROR: exists a group without device and devgrp entry in C:\\WINDOWS\\qarnm.conf\n"},
        {"an LDEV without a path", good + "QARNM_LDEV\nG1 d1 64015 0x11\nQARNM_INST\nG1 127.0.0.2 31002\n",
         "setldevdata: This command device(0) is not ready or doesn't support LDEV_MAP_ALL command.\n"},
    };
    for (const row &r : rows) {
        cfg_reset();
        sqw_log().clear();
        root.write_file("drives/c/WINDOWS/placeholder", "");
        std::remove(root.path("drives/c/WINDOWS/qarnm.conf").c_str());
        int rc = r.text.empty() ? qarnmcfgopen() : read(r.text);
        EXPECT_EQ(rc, -1) << r.name;
        EXPECT_TRUE(logged(r.msg)) << r.name << ": " << sqw_log();
    }
    // windir must be set even when QARNM_CONF names the file.
    unsetenv("windir");
    setenv("QARNM_CONF", "C:\\WINDOWS\\qarnm.conf", 1);
    root.write_file("drives/c/WINDOWS/qarnm.conf", good + DEVS);
    EXPECT_EQ(qarnmcfgopen(), -1);
}

} // namespace
