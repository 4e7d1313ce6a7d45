// The array model's answers at block level, as the manager reads them: system data blocks
// per instance, command blocks executed and their replies accepted by the manager's rules,
// refusals as CHECK CONDITION with sense key 5, release blocks, and a wrong echo.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "lib/general.h"
#include "tests/mgr/cmddev/arrayworld.h"
#include "tests/mgr/cmddev/cmdreq.h"

namespace {

class host : public array_world {
  protected:
    uint16_t loops[256] = {};
    cmdblk_sent sent;
    alignas(512) uint8_t io[1024] = {};

    // Writes the request's block at the command LBA and reads the reply back; the write's
    // result when it fails, else the read's.
    int exchange(cmd_req &r, const cmdblk_unit &u, uint32_t lba = CMD_LBA0, int wlen = 512)
    {
        cmdreq_prepare(r);
        std::memset(io, 0, sizeof io);
        if (cmdblk_build(r, u, 64015, io, &sent) != 0) return -3;
        int rc = xfer(1, lba, io, wlen);
        if (rc < 0) return rc;
        return xfer(0, lba, io);
    }
    cmdblk_unit unit(int type = 0, int mixport = 0) { return cmdblk_unit{type, mixport, loops}; }
};

TEST_F(host, system_data_block_per_instance)
{
    world();
    open();
    for (uint32_t lba : {SYSDATA_LBA0 - 1, SYSDATA_LBA0, SYSDATA_LBA0 + 7}) {
        ASSERT_EQ(xfer(0, lba, io), 512);
        sysdata_info d;
        ASSERT_EQ(sysdata_decode(io, 255, &d), 0) << "at " << lba;
        EXPECT_EQ(ebcdic2int(d.serial), 64015);
        EXPECT_EQ(d.raidtype, 4);
        EXPECT_EQ(d.loop_id, 0xE0);
        EXPECT_EQ(d.vserial, 412345);
        EXPECT_EQ(d.cmd_lba, CMD_LBA0);
        EXPECT_EQ(d.maxxalf, 3);
    }
    // The device sub-commands read the same block through the device layer.
    EXPECT_EQ(rdcmdsig("\\\\.\\PhysicalDrive1"), 64015);
}

TEST_F(host, showpair_reply_is_accepted_and_tells_the_status)
{
    world();
    open();
    cmd_req r = test_req(CC_SHOWPAIRP, 0, 0, 1, 0, 0x10);
    r.flags = 0x01; // in-system copy
    ASSERT_EQ(exchange(r, unit()), 512) << sqw_log();
    EXPECT_EQ(sent.code, CC_SHOWPAIR);
    ASSERT_EQ(cmdblk_echo(sent, 0, io), 0);
    ASSERT_EQ(cmdblk_accept(sent, 0, io), 0);
    cmdblk_take(sent, io, r);
    EXPECT_EQ(r.parm[0], 2) << "PAIR";
    EXPECT_EQ(r.parm[1] & 0x80, 0) << "the primary volume";
    EXPECT_EQ(r.parm[92] << 8 | r.parm[93], 0x10) << "the P-VOL";
    EXPECT_EQ(r.parm[94] << 8 | r.parm[95], 0x11) << "its S-VOL";
    EXPECT_EQ(r.parm[100 + 2], 2) << "the S-VOL's LUN";
    EXPECT_EQ(disk(1).commands, 1u);
}

// Two hosts that use the same instance's command LBA (a tool beside a running manager): each
// reads the reply of its own command block, never the other's, whatever order they go in.
TEST_F(host, each_host_reads_the_reply_of_its_own_command_block)
{
    world();
    open();
    wdev *first = h;
    h = nullptr;
    open();
    wdev *second = h;
    cmd_req a = test_req(CC_SHOWPAIRP, 0, 0, 1, 0, 0x10), b = test_req(CC_SHOWPAIRP, 0, 0, 2, 0, 0x11);
    a.flags = b.flags = 0x01; // in-system copy
    cmdblk_sent sa, sb;
    alignas(512) uint8_t ia[512] = {}, ib[512] = {};
    cmdreq_prepare(a);
    cmdreq_prepare(b);
    ASSERT_EQ(cmdblk_build(a, unit(), 64015, ia, &sa), 0);
    ASSERT_EQ(cmdblk_build(b, unit(), 64015, ib, &sb), 0);
    h = first;
    ASSERT_EQ(xfer(1, CMD_LBA0, ia), 512);
    h = second;
    ASSERT_EQ(xfer(1, CMD_LBA0, ib), 512);
    h = first;
    ASSERT_EQ(xfer(0, CMD_LBA0, ia), 512);
    h = second;
    ASSERT_EQ(xfer(0, CMD_LBA0, ib), 512);
    CloseDev(first);
    EXPECT_EQ(cmdblk_echo(sa, 0, ia), 0) << "the first host's reply";
    EXPECT_EQ(cmdblk_echo(sb, 0, ib), 0) << "the second host's reply";
    cmdblk_take(sa, ia, a);
    cmdblk_take(sb, ib, b);
    EXPECT_EQ(a.parm[1] & 0x80, 0) << "0x10 is the P-VOL";
    EXPECT_EQ(b.parm[1] & 0x80, 0x80) << "0x11 is the S-VOL";
}

// Target 0xFFFF is the manager's address of an LU behind a port without a loop id: the port
// and the LUN name it; a LUN with nothing mapped (a port probe) answers a count of 0. Both
// carry the port's loop id.
TEST_F(host, getldev_at_no_target_names_the_lu_by_port_and_lun)
{
    world();
    open();
    const struct {
        int lun, count, ldev;
    } cases[] = {{1, 1, 0x10}, {2, 1, 0x11}, {7, 0, 0}};
    for (const auto &c : cases) {
        cmd_req r = test_req(CC_GETLDEV, 0, 0xFFFF, c.lun);
        ASSERT_EQ(exchange(r, unit()), 512) << sqw_log();
        ASSERT_EQ(cmdblk_echo(sent, 0, io), 0);
        ASSERT_EQ(cmdblk_accept(sent, 0, io), 0);
        const uint8_t *p = io + 8;
        EXPECT_EQ(p[0] << 8 | p[1], c.count) << c.lun;
        EXPECT_EQ(p[2] << 8 | p[3], c.ldev) << c.lun;
        EXPECT_EQ(p[258], 0xE0) << c.lun;
    }
}

// A loop id of 0 carries no target numbers: the manager sends no target (0xFF) and the LUN
// alone names the LU; a LUN where none is mapped answers a count of 0 with the loop id.
TEST_F(host, a_port_without_target_numbers_takes_its_lus_by_the_lun)
{
    world(std::string(ARRAY_WORLD) +
          "array serial=64016\n"
          "ldev serial=64016 ldev=0x20 port=CL1-B lun=2\n"
          "ldev serial=64016 ldev=0x21 port=CL1-B lun=3\n"
          "disk drive=2 family=S3 serial=64016 ldev=0 cmddev=1\n");
    open(2);
    cmd_req r = test_req(CC_GETLDEV, 1, 0xFFFF, 3);
    ASSERT_EQ(exchange(r, unit()), 512) << sqw_log();
    const uint8_t *p = io + 8;
    EXPECT_EQ(p[0] << 8 | p[1], 1);
    EXPECT_EQ(p[2] << 8 | p[3], 0x21);
    r = test_req(CC_GETLDEV, 1, 0xFFFF, 9);
    ASSERT_EQ(exchange(r, unit()), 512) << sqw_log();
    EXPECT_EQ(p[0] << 8 | p[1], 0);
}

// On a fibre loop whose ports convert (a loop address set), the target of an LU rides in its
// LUN: the LU at target 1, LUN 1 is LUN 9 of its port. Its LU path reports LUN 9, and a
// command block reaches it in each table's form (the table's own target with the whole LUN,
// or target and LUN mod 8 made into LUN + 8 x target) without taking the LU at LUN 1.
TEST_F(host, a_converting_loop_numbers_its_lus_with_the_target_in_the_lun)
{
    world("array serial=64015 cmddev=\\\\.\\CMD-64015-0 alpa=0xE8 raidtype=4\n"
          "ldev serial=64015 ldev=0 port=CL1-A cmddev=1\n"
          "ldev serial=64015 ldev=0x10 port=CL1-B tid=1 lun=1\n"
          "ldev serial=64015 ldev=0x11 port=CL1-B lun=1\n"
          "ldev serial=64015 ldev=0x12 port=CL1-B lun=17\n"
          "instance units=64015\n"
          "disk drive=1 family=S3 serial=64015 ldev=0 cmddev=1\n");
    open();
    loops[1] = 0xE8;
    const uint8_t *p = io + 8;
    // The LU paths of the LDEVs: port, loop address, host group, the LUN's low byte, and the
    // whole LUN at 20-21.
    for (auto [ldev, lun] : {std::pair{0x10, 9}, {0x11, 1}, {0x12, 17}}) {
        cmd_req r = test_req(0xD5, 0, 0, 0, 0, uint16_t(ldev));
        ASSERT_EQ(exchange(r, unit()), 512) << sqw_log();
        EXPECT_EQ(p[6] << 8 | p[7], 1) << ldev;
        EXPECT_EQ(p[8 + 1], 0xE8) << ldev;
        EXPECT_EQ(p[8 + 3], lun) << ldev;
        EXPECT_EQ(p[8 + 20] << 8 | p[8 + 21], lun) << ldev;
    }
    // The address of each LU as the manager's tables make it from the reported LUN.
    struct {
        int table, tid, lun, ldev;
    } const cases[] = {
        {2, 0, 1, 0x11}, {2, 0, 9, 0x10}, {2, 0, 17, 0x12}, // table 2: target 0 for 0xE8
        {1, 1, 9, 0x10}, {1, 1, 1, 0x11},                   // table 1: target 1
        {4, 0, 1, 0x11}, {4, 1, 1, 0x10}, {4, 2, 1, 0x12},  // table 4: the LUN carries it
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "table " << c.table << " target " << c.tid << " LUN " << c.lun);
        cmd_req r = test_req(CC_GETLDEV, 1, c.tid, c.lun);
        r.fctbl = c.table;
        ASSERT_EQ(exchange(r, unit()), 512) << sqw_log();
        EXPECT_EQ(p[0] << 8 | p[1], 1);
        EXPECT_EQ(p[2] << 8 | p[3], c.ldev);
    }
}

// GETLDEV with no target id at LUN 0 reads the port (the manager's probe of a port, its read
// of a host group, a command's unit data): a plain port answers the LU at its LUN 0 where it
// has no loop id (the command device's own LU here: the same bytes address it), else no
// LDEV, a host group its LDEVs in LUN order; all with the loop id. Any other LUN of a host
// group is the LU there, placed by an LDEV's port or by an LU path of the host group, with no
// target where the port has no loop id and at the table's target where it has one.
TEST_F(host, getldev_reads_the_port_at_lun_0_with_no_target_and_each_lu_elsewhere)
{
    // The same LUs on an array without a loop id (64015, drive 1) and on one with loop id 1.
    std::string text = "instance units=64015,64016\n";
    for (const int alpa : {0, 1}) {
        const std::string ser = std::to_string(64015 + alpa);
        text += "array serial=" + ser + " mixport=1 alpa=" + std::to_string(alpa) + "\nldev serial=" + ser +
            " ldev=0 port=CL1-A cmddev=1\nldev serial=" + ser + " ldev=0x100 port=CL1-C-0 lun=0\nldev serial=" + ser +
            " ldev=0x101\nldev serial=" + ser + " ldev=0x102\ncfglun serial=" + ser +
            " port=CL1-C hg=0 lun=511 ldev=0x101\ncfglun serial=" + ser + " port=CL1-C hg=0 lun=65535 ldev=0x102\n" +
            "disk drive=" + std::to_string(alpa + 1) + " family=S3 serial=" + ser + " ldev=0 cmddev=1\n";
    }
    world(text);
    for (const int alpa : {0, 1}) {
        SCOPED_TRACE(alpa);
        if (h) CloseDev(h);
        h = nullptr;
        open(alpa + 1);
        loops[2] = uint16_t(alpa);
        // The probe goes with target byte 0xFF and LUN 0 as it is (no table); an LU at table
        // 2's target where the port has a loop id (1 for loop id 1), else with no target.
        const int tid = alpa ? 1 : -1;
        const struct {
            const char *name;
            int port, tid, lun, fctbl;
            int count, ldev;
        } cases[] = {
            {"plain_port_probe", 0, 0xFFFF, 0, 100, alpa ? 0 : 1, 0},
            {"host_group_probe", 10002, 0xFFFF, 0, 100, 3, 0x100},
            {"lu_0", 10002, tid, 0, 2, alpa ? 1 : 3, 0x100},
            {"lu_511", 10002, tid, 511, 2, 1, 0x101},
            {"lu_65535", 10002, tid, 65535, 2, 1, 0x102},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            cmd_req r = test_req(CC_GETLDEV, c.port, c.tid, c.lun);
            r.fctbl = c.fctbl;
            ASSERT_EQ(exchange(r, unit(0, 1)), 512) << sqw_log();
            ASSERT_EQ(cmdblk_echo(sent, 1, io), 0);
            ASSERT_EQ(cmdblk_accept(sent, 1, io), 0);
            const uint8_t *p = io + 12;
            EXPECT_EQ(p[0] << 8 | p[1], c.count);
            EXPECT_EQ(p[2] << 8 | p[3], c.ldev);
            EXPECT_EQ(p[258], alpa);
        }
    }
}

TEST_F(host, the_partitions_of_the_array_configuration_are_in_the_system_data_block)
{
    world(std::string(ARRAY_WORLD) + "cfgarray serial=64015 slpr=2,9\n");
    open();
    ASSERT_EQ(xfer(0, SYSDATA_LBA0, io), 512);
    sysdata_info d;
    ASSERT_EQ(sysdata_decode(io, 255, &d), 0);
    EXPECT_EQ(d.slprflag, 1);
    EXPECT_EQ(d.slpr_map[0], 0x20) << "partition 2";
    EXPECT_EQ(d.slpr_map[1], 0x40) << "partition 9";
}

TEST_F(host, the_micro_levels_and_a_login_array_are_in_the_system_data_block)
{
    struct level_case {
        const char *attrs;
        int level, version, cap6, capgrp;
    };
    // The remote-copy level is hver unless the block's own level is given (0 reads as 8); an
    // array that asks for a login has copy-group requests and bit 6, which is how the
    // manager tells that it asks.
    const level_case cases[] = {{"", 8, 0, 0, 0},
                                {"hver=3 mver=1 login=1", 3, 1, 1, 1},
                                {"hver=3 level=24 grpreq=1", 24, 0, 0, 1}};
    std::string text = "instance units=64015,64016,64017\n";
    for (int i = 0; i < 3; i++) {
        const std::string serial = std::to_string(64015 + i);
        text += "array serial=" + serial + " " + cases[i].attrs + "\nldev serial=" + serial +
            " ldev=0 port=CL1-A cmddev=1\ndisk drive=" + std::to_string(i + 1) + " family=S3 serial=" + serial +
            " ldev=0 cmddev=1\n";
    }
    world(text);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(cases[i].attrs);
        open(i + 1);
        ASSERT_EQ(xfer(0, SYSDATA_LBA0, io), 512);
        sysdata_info d;
        ASSERT_EQ(sysdata_decode(io, 255, &d), 0);
        EXPECT_EQ(d.level, cases[i].level);
        EXPECT_EQ(d.version, cases[i].version);
        EXPECT_EQ(d.cap_6, cases[i].cap6);
        EXPECT_EQ(d.cap_grp, cases[i].capgrp);
        CloseDev(h);
        h = nullptr;
    }
}

TEST_F(host, twelve_byte_headers_on_a_mixport_array)
{
    world(std::string(ARRAY_WORLD) +
          "array serial=64016 mixport=1\n"
          "ldev serial=64016 ldev=5 port=CL1-B-2 lun=0x103\n"
          "pair pserial=64016 pldev=5 sserial=64015 sldev=0x10 mu=h1 status=psus\n"
          "disk drive=2 family=S3 serial=64016 ldev=0 cmddev=1\n");
    open(2);
    cmd_req r = test_req(CC_SHOWPAIR, 30001, 0, 0x103, 1, 5);
    ASSERT_EQ(exchange(r, unit(0, 1)), 512) << sqw_log();
    EXPECT_EQ(sent.hdrlen, 12);
    ASSERT_EQ(cmdblk_echo(sent, 1, io), 0);
    ASSERT_EQ(cmdblk_accept(sent, 1, io), 0);
    EXPECT_EQ(io[12], 3) << "PSUS";
}

TEST_F(host, a_refused_command_is_check_condition_with_key_5_and_its_code)
{
    world();
    open();
    cmd_req r = test_req(CC_SHOWPAIR, 0, 0, 9, 0, 0x99); // no such volume
    EXPECT_EQ(exchange(r, unit()), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(io[480 + 2], 5);
    EXPECT_EQ(io[480 + 23], 29) << "the model's code, in the sense data";
    cmdblk_errarea(r, 64015, io);
    EXPECT_EQ(r.parm[480 + 2], 5);
}

TEST_F(host, type1_arrays_take_1024_byte_writes_and_their_extended_codes)
{
    world(std::string(ARRAY_WORLD) +
          "array serial=64017\n"
          "ldev serial=64017 ldev=7 port=CL1-A rsgid=9\n"
          "disk drive=3 family=S3 serial=64017 ldev=0 cmddev=1 sysdata=ZM\n");
    open(3);
    cmd_req r = test_req(CC_LDEVMAP, 0, 0, 0, 0, 7);
    ASSERT_EQ(exchange(r, unit(1), CMD_LBA0, 1024), 512) << sqw_log();
    EXPECT_TRUE(sent.ext);
    ASSERT_EQ(cmdblk_echo(sent, 0, io), 0);
    ASSERT_EQ(cmdblk_accept(sent, 0, io), 0);
    EXPECT_EQ(io[8 + 457], 9) << "the LDEV's resource group";
}

TEST_F(host, release_block_and_wrong_echo)
{
    world();
    open();
    cmdblk_release(io, 0x8123);
    ASSERT_EQ(xfer(1, SYSDATA_LBA0 - 1, io), 512);
    EXPECT_EQ(disk(1).releases, 1u);
    EXPECT_EQ(disk(1).released_lba, 0x8123);
    ASSERT_EQ(xfer(0, SYSDATA_LBA0 - 1, io), 512);
    EXPECT_EQ(sysdata_sigtype(io), 0) << "the system data block stays";

    disk(1).inject = {DSK_INJ_ECHO, 0, 0, 1};
    cmd_req r = test_req(CC_SHOWPAIR, 0, 0, 1, 0, 0x10);
    ASSERT_EQ(exchange(r, unit()), 512);
    EXPECT_NE(cmdblk_echo(sent, 0, io), 0);
    EXPECT_EQ(disk(1).injected, 1u);
}

TEST_F(host, a_dead_array_answers_nothing)
{
    world();
    open();
    model.arrays[64015].dead = true;
    EXPECT_EQ(xfer(0, SYSDATA_LBA0, io), -1);
    EXPECT_EQ(disk(1).commands, 0u);
}

} // namespace
