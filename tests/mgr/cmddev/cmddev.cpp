// Opening and identifying command devices of the simulated arrays through the unit records:
// the read of the system data block, a device of another array, a device without a system
// data block, a silent one, the floating-LBA release and the test read; then one SHOWPAIR
// carried to the array on the unit's open device, as the exchange will carry it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cfg/qarnmcfg.h"
#include "lib/general.h"
#include "mgr/cmddev/cmddev.h"
#include "tests/mgr/cmddev/unitworld.h"
#include "tests/support/freeport.h"
#include "tests/support/textcat.h"

namespace {

class cmddev : public unit_world {
  protected:
    // SHOWPAIR of an LDEV on the unit's open device: the accepted reply's status, or the
    // transfer's failure (-1 with errno).
    int showpair(int u, int lun, uint16_t ldev, cmd_req *out = nullptr)
    {
        cfg_unit &U = *unit_rec(u);
        cmd_req r{};
        r.code = CC_SHOWPAIR;
        r.serial = -1;
        r.p3 = lun;
        r.objno = ldev;
        r.flags = 0x01;
        r.fctbl = 100;
        cmdreq_prepare(r);
        cmdblk_unit cu{U.type, U.mixport, U.loop_ports};
        cmdblk_sent s;
        uint8_t *io = qarn_iobuf();
        if (cmdblk_build(r, cu, unit_serialx(u), io, &s) != 0) return -3;
        int fd = unit_fd(u);
        if (qarnpprc_seek(fd, int64_t(U.cmd_lba) * 512, u) != 0 || qarnpprc_write(fd, io, 512, u, 0) != 512)
            return -1;
        if (qarnpprc_seek(fd, int64_t(U.cmd_lba) * 512, u) != 0 || qarnpprc_read(fd, io, 512, u, 0) != 512)
            return -1;
        if (cmdblk_echo(s, U.mixport, io) != 0 || cmdblk_accept(s, U.mixport, io) != 0) return -8;
        cmdblk_take(s, io, r);
        if (out) *out = r;
        return r.parm[0];
    }
};

TEST_F(cmddev, qarnread_identifies_the_array_and_fills_the_records)
{
    world();
    units({{1}});
    ASSERT_EQ(qarnread(dev[0]->name), 0) << sqw_log();
    EXPECT_EQ(unit_serialx(0), 64015);
    EXPECT_EQ(unit_type(0), 0);
    EXPECT_EQ(unit_raidtype(0), 4);
    EXPECT_EQ(unit_cmdlba(0), int(CMD_LBA0));
    EXPECT_EQ(unit_vserial(0), 412345);
    EXPECT_EQ(dev[0]->ready, 0xFF);
    EXPECT_EQ(dev[0]->current, 1);
    EXPECT_EQ(dev[0]->loop_id, 0xE0);
    EXPECT_NE(unit_fd(0), -1);
    EXPECT_EQ(unit_curdev(0), dev[0]->name);
    EXPECT_EQ(unit_rec(0)->wwn[5] << 8 | unit_rec(0)->wwn[6], 64015);
    EXPECT_NE(sqw_log().find("[QARNREAD] defined VDKC seqnum:412345 on UID:0\n"), std::string::npos);
    EXPECT_NE(sqw_log().find("[QARNREAD] execute-test read is done.:\\\\.\\PhysicalDrive1\n"),
              std::string::npos);
}

TEST_F(cmddev, devices_of_another_array_without_a_block_or_silent)
{
    world(text_cat({ARRAY_WORLD,
                    "array serial=64016 dead=1\n"
                    "array serial=64018\n"
                    "array serial=64019\n"
                    "disk drive=2 family=S3 serial=64016 ldev=0 cmddev=1\n"
                    "disk drive=3 family=S3 serial=64018 ldev=0 cmddev=1\n"
                    "disk drive=4 family=S3 serial=64019 ldev=0 cmddev=1 sysdata=bad\n"}));
    units({{3}, {4}, {2}});
    EXPECT_EQ(qarnread(dev[0]->name), 0);
    EXPECT_EQ(unit_serialx(0), 64018) << "the device tells its own array";
    EXPECT_EQ(qarnread(dev[1]->name), -8);
    EXPECT_NE(sqw_log().find("this device is not a command device."), std::string::npos);
    EXPECT_EQ(unit_fd(1), -1);
    EXPECT_EQ(qarnread(dev[2]->name), -19);
    EXPECT_EQ(unit_fd(2), -1);
    EXPECT_EQ(dev[2]->ready, 0);
    std::snprintf(dev[2]->name, sizeof dev[2]->name, "\\\\.\\PhysicalDrive9");
    EXPECT_EQ(qarnread(dev[2]->name), -19);
    EXPECT_NE(sqw_log().find("qarnread():cannot open command device:\\\\.\\PhysicalDrive9\n"),
              std::string::npos);
    // An IP command device that nobody serves: its read times out.
    setenv("QARNM_IPSCPORT", std::to_string(free_port()).c_str(), 1);
    std::snprintf(dev[2]->name, sizeof dev[2]->name, "IPCMD-127.0.0.1-%u", unsigned(free_port()));
    EXPECT_EQ(qarnread(dev[2]->name), -19);
    EXPECT_NE(sqw_log().find("[Timeout for initiating IO]"), std::string::npos);
    unsetenv("QARNM_IPSCPORT");
}

TEST_F(cmddev, floating_lba_is_released_before_the_device_closes)
{
    world(text_cat({ARRAY_WORLD,
                    "array serial=64020 cmdlba=0x8123\n"
                    "disk drive=5 family=S3 serial=64020 ldev=0 cmddev=1\n"}));
    units({{5}});
    ASSERT_EQ(qarnread(dev[0]->name), 0);
    EXPECT_EQ(unit_cmdlba(0), 0x8123);
    // The test read of an open unit reads at its command LBA and leaves the LBA as it is.
    ASSERT_EQ(qarntestread(dev[0]->name), 0);
    EXPECT_EQ(unit_cmdlba(0), 0x8123);
    ASSERT_EQ(qarnread(dev[0]->name), 0) << "reopening releases first";
    EXPECT_EQ(disk(5).releases, 1u);
    EXPECT_EQ(disk(5).released_lba, 0x8123);
    EXPECT_EQ(qarnrelallba(), 1);
    EXPECT_EQ(disk(5).releases, 2u);
    EXPECT_NE(unit_fd(0), -1) << "a release keeps the device open";
}

TEST_F(cmddev, default_lba_is_not_released)
{
    world();
    units({{1}});
    ASSERT_EQ(qarnread(dev[0]->name), 0);
    EXPECT_EQ(qarnrelownlba(0, "x"), 0);
    EXPECT_EQ(disk(1).releases, 0u);
}

TEST_F(cmddev, showpair_through_the_opened_unit)
{
    world();
    units({{1}});
    ASSERT_EQ(qarnread(dev[0]->name), 0);
    cmd_req r;
    EXPECT_EQ(showpair(0, 1, 0x10, &r), 2) << "PAIR";
    EXPECT_EQ(r.parm[1] & 0x80, 0) << "P-VOL";
    EXPECT_EQ(showpair(0, 2, 0x11, &r), 2);
    EXPECT_EQ(r.parm[1] & 0x80, 0x80) << "S-VOL";
    // Unit attention twice: the transfer still succeeds.
    disk(1).inject = {DSK_INJ_SENSE, 6, 0x29, 2};
    EXPECT_EQ(showpair(0, 1, 0x10), 2);
    // Refused: EINVAL with the sense at buffer offset 480.
    disk(1).inject = {DSK_INJ_SENSE, 5, 0x24, 1};
    EXPECT_EQ(showpair(0, 1, 0x10), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qarn_iobuf()[480 + 2], 5);
    // The array down: the device fails.
    model.arrays[64015].dead = true;
    EXPECT_EQ(showpair(0, 1, 0x10), -1);
    EXPECT_EQ(errno, EIO);
}

} // namespace
