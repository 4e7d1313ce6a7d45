// The monitor's client requests (the sub-requests of L_RDEVT) against the simulated arrays:
// the walks over a group's devices with and without status, the group of a volume, the
// device-file registration, units and group versions, the status behind a port's address,
// and cursors or unit indexes that the monitor never handed out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/exitcode.h"
#include "mgr/monitor/monevt.h"
#include "tests/mgr/monitor/monworld.h"

namespace {

class monreq : public mon_world {
  protected:
    rdevt_msg m{};

    // A fresh request of the opcode.
    rdevt_msg &req(int32_t opcode, const char *group = "")
    {
        m = rdevt_msg{};
        m.hdr.type = L_RDEVT;
        m.hdr.length = L_RDEVT_SZ - LCM_HDRSZ;
        m.opcode = opcode;
        std::snprintf(m.group, sizeof m.group, "%s", group);
        return m;
    }
    // Sends the message as it is now; the result word of the answer.
    int32_t ask()
    {
        uint8_t *r = ymon_l_rdevt(reinterpret_cast<uint8_t *>(&m), 3);
        EXPECT_EQ(r, reinterpret_cast<uint8_t *>(&m));
        EXPECT_EQ(m.hdr.value, 3);
        EXPECT_EQ(m.hdr.length, L_RDEVT_SZ - LCM_HDRSZ);
        return m.hdr.result;
    }
    void world3()
    {
        conf("G1 a1 CL1-A 0 1 h0\nG1 a2 CL1-A 0 2 h0\nG2 b1 CL1-A 0 3 h0\nG3 c1 CL1-A 0 4 h0\n",
             "pair pserial=64015 pldev=16 sserial=64016 sldev=16 mu=h0 status=pair\n"
             "pair pserial=64015 pldev=17 sserial=64016 sldev=17 mu=h0 status=psus fence=status\n");
        ldev("a1", 0x10);
        ldev("a2", 0x11);
        ldev("b1", 0x12);
        ldev("c1", 0x10, 1);
        start();
    }
};

TEST_F(monreq, status_walks_a_group_by_its_cursors)
{
    world3();
    req(EVT_STATUS, "G1");
    ASSERT_EQ(ask(), 0) << sqw_log();
    EXPECT_EQ(m.opcode, 0x20);
    EXPECT_STREQ(m.pvol, "a1");
    EXPECT_EQ(m.status, 2);
    EXPECT_EQ(m.attr, VATTR_PVOL);
    EXPECT_EQ(m.ldev, 0x10);
    EXPECT_NE(m.devcur, 0);
    m.opcode = EVT_STATUS;
    m.pvol[0] = '\0';
    ASSERT_EQ(ask(), 0);
    EXPECT_STREQ(m.pvol, "a2");
    EXPECT_EQ(m.status, 3);
    EXPECT_EQ(m.fence, 1);
    m.opcode = EVT_STATUS;
    m.pvol[0] = '\0';
    ASSERT_EQ(ask(), 0);
    EXPECT_EQ(m.devcur, 0); // the end of the walk

    // A group that does not exist (or has no devices) is no entry at the first call.
    req(EVT_STATUS, "NONE");
    EXPECT_EQ(ask(), EX_ENOENT);

    // The targets alone, the code word left as sent; one named device.
    req(EVT_TARGET, "G1");
    std::snprintf(m.pvol, sizeof m.pvol, "a2");
    ASSERT_EQ(ask(), 0);
    EXPECT_EQ(m.opcode, EVT_TARGET);
    EXPECT_EQ(m.ldev, 0x11);
    EXPECT_EQ(m.lun, 2);
    EXPECT_EQ(m.serial, 64015);
}

// Cursors name devices again only as the monitor handed them out, for the group it walked.
TEST_F(monreq, cursors_the_monitor_did_not_hand_out_are_refused)
{
    world3();
    req(EVT_TARGET, "G1");
    ASSERT_EQ(ask(), 0);
    const int32_t dev = m.devcur, grp = m.grpcur;
    struct row {
        const char *group;
        int32_t devcur, grpcur;
    };
    for (const row &r :
         {row{"G1", 0x7fffffff, grp}, row{"G1", -1, grp}, row{"G2", dev, grp}, row{"G1", dev, 99}}) {
        req(EVT_TARGET, r.group);
        m.devcur = r.devcur;
        m.grpcur = r.grpcur;
        EXPECT_EQ(ask(), EX_INVARG) << r.group << " " << r.devcur << " " << r.grpcur;
    }
    req(EVT_TARGET, "G1");
    m.devcur = dev;
    m.grpcur = grp;
    ASSERT_EQ(ask(), 0);
    EXPECT_EQ(m.ldev, 0x11); // the device after the cursor
}

TEST_F(monreq, group_of_a_volume_and_device_file_registration)
{
    world3();
    req(EVT_GETGRP);
    m.serial = 64015;
    m.ldev = 0x11;
    m.mumap[8] = 0x01; // slot 64: remote copy MU# 0
    ASSERT_EQ(ask(), 0);
    EXPECT_STREQ(m.group, "G1");
    EXPECT_STREQ(m.pvol, "a2");
    m.opcode = EVT_GETGRP;
    m.ldev = 0x13;
    EXPECT_EQ(ask(), EX_ENOGRP);

    // Registrations: an unknown volume, then every volume; the last one answers 1.
    auto set = [&](int serial, int ldev, const char *file) {
        req(EVT_SETGETGRP);
        m.serial = serial;
        m.ldev = uint16_t(ldev);
        m.unitid = serial == 64016 ? 1 : 0;
        m.mubyte = 64;
        std::snprintf(m.devfile, sizeof m.devfile, "%s", file);
        return ask();
    };
    EXPECT_EQ(set(64015, 0x1F, "\\\\.\\Harddisk9"), EX_ENOGRP);
    EXPECT_EQ(set(64015, 0x10, "\\\\.\\Harddisk1"), 0);
    EXPECT_EQ(m.mubyte, 0);
    // The answer carries the record the search found, the code word as sent.
    EXPECT_EQ(m.opcode, EVT_SETGETGRP);
    EXPECT_STREQ(m.pvol, "a1");
    EXPECT_EQ(m.unitid, 0);
    EXPECT_EQ(m.port, 0);
    EXPECT_EQ(m.lun, 1);
    EXPECT_EQ(m.serial, 64015);
    EXPECT_EQ(m.ldev, 0x10);
    EXPECT_EQ(set(64015, 0x11, "\\\\.\\Harddisk2"), 0);
    EXPECT_EQ(set(64015, 0x12, "\\\\.\\Harddisk3"), 0);
    EXPECT_EQ(set(64016, 0x10, "\\\\.\\Harddisk4"), 1);
    EXPECT_EQ(set(64015, 0x11, ""), 0); // a read of the registered file
    EXPECT_STREQ(m.devfile, "\\\\.\\Harddisk2");
    EXPECT_STREQ(m.group, "G1");
    EXPECT_STREQ(m.pvol, "a2");
    EXPECT_EQ(m.lun, 2);
    // A volume asked for on any unit: the unit and SSID of the device that holds it.
    req(EVT_SETGETGRP);
    m.serial = 64016;
    m.ldev = 0x10;
    m.unitid = -1;
    m.mubyte = 64;
    ASSERT_EQ(ask(), 0);
    EXPECT_STREQ(m.pvol, "c1");
    EXPECT_EQ(m.unitid, 1);
    int32_t ssid;
    std::memcpy(&ssid, m.r228, sizeof ssid);
    EXPECT_EQ(ssid, entry(0x10, MON_RSLOT0, 1)->req.ssid);
}

TEST_F(monreq, units_and_group_versions)
{
    world3();
    struct row {
        int serial, ldev;
        int32_t rc, unit;
    };
    for (const row &r : {row{64016, 0xFFFF, 0, 1}, row{64015, 0x12, 0, 0}, row{64016, 0x10, 0, 1},
                         row{64015, 0x1E, EX_ENOUNT, -1}, row{12345, 0xFFFF, EX_ENOUNT, -1},
                         row{64015, 0xFF80, EX_ENOUNT, -1}}) {
        req(EVT_GETUID);
        m.serial = r.serial;
        m.ldev = uint16_t(r.ldev);
        m.unitid = -1;
        EXPECT_EQ(ask(), r.rc) << r.serial << " " << r.ldev;
        EXPECT_EQ(m.unitid, r.unit);
    }
    req(EVT_GETUID);
    m.serial = 64015;
    m.ldev = 0xFFFF;
    ASSERT_EQ(ask(), 0);
    EXPECT_EQ(m.rmu, 4);
    EXPECT_EQ(m.imu, 8);
    EXPECT_EQ(m.maxldev, 4096);

    req(EVT_GETGRPVER, "G2");
    ASSERT_EQ(ask(), 0);
    EXPECT_EQ(m.rmu, 4);
    EXPECT_EQ(m.imu, 8);
    EXPECT_EQ(m.micro & 0xFF, 3); // mver
    req(EVT_GETGRPVER, "NONE");
    EXPECT_EQ(ask(), EX_ENOGRP);

    // Every group, then one more answer with cursor 0.
    std::string names;
    req(EVT_GETGRPVERALL);
    for (int i = 0; i < 4; i++) {
        m.opcode = EVT_GETGRPVERALL;
        m.group[0] = '\0';
        ASSERT_EQ(ask(), 0);
        names += m.group + std::string(m.grpcur ? "," : "|");
    }
    EXPECT_EQ(names, "G1,G2,G3,|");
    req(EVT_GETGRPVERALL);
    m.grpcur = 77;
    EXPECT_EQ(ask(), EX_INVARG);
}

// The status of the volume behind a port's address: the unit data alone for port -1, the
// LDEV found by GETLDEV, and the refusals of a unit or address that has none.
TEST_F(monreq, status_behind_a_port_address)
{
    world3();
    auto statdv = [&](int unit, int port, int tid, int lun, int ldev = 0xFFFF) {
        req(EVT_STATDV);
        m.unitid = unit;
        m.port = port;
        m.tid = tid;
        m.lun = lun;
        m.ldev = uint16_t(ldev);
        m.mu = 0;
        return ask();
    };
    // Port -1: the unit data without a word to the array.
    const uint64_t sent = disk(1).commands + disk(2).commands;
    ASSERT_EQ(statdv(1, -1, 0, 0), 0);
    EXPECT_EQ(m.serial, 64016);
    EXPECT_EQ(m.maxldev, 4096);
    EXPECT_EQ(m.mubyte, 0);
    EXPECT_EQ(disk(1).commands + disk(2).commands, sent);

    ASSERT_EQ(statdv(0, 0, 0, 2), 0) << sqw_log();
    EXPECT_EQ(m.ldev, 0x11);
    EXPECT_EQ(m.status, 3);
    EXPECT_EQ(m.attr, VATTR_PVOL);
    EXPECT_EQ(m.opcode, 0x20);

    // The unit data of a port (no target, LUN 0), which an array answers as the port with no
    // LDEV where no LU is at LUN 0 of it (CL1-B); at CL1-A, whose LUN 0 is the command
    // device's own LU and whose port has no loop id, the array reports that LU there, and the
    // read refuses it.
    const uint64_t before = disk(1).commands;
    ASSERT_EQ(statdv(0, 1, 0xFFFF, 0), 0) << sqw_log();
    EXPECT_EQ(m.serial, 64015);
    EXPECT_EQ(m.opcode, EVT_STATDV);
    EXPECT_GT(disk(1).commands, before) << "a port's unit data is read from the array";
    EXPECT_FALSE(logged("L_RDEVT:ERROR(EXIST LDEV)")) << sqw_log();
    EXPECT_EQ(statdv(0, 0, 0xFFFF, 0), EX_INVCMD) << sqw_log();
    EXPECT_TRUE(logged("L_RDEVT:ERROR(EXIST LDEV) : port=CL1-A ,targ#65535,lun#0 \n")) << sqw_log();
    EXPECT_EQ(statdv(2, 0, 0, 2), EX_ENOUNT);
    EXPECT_EQ(statdv(-1, 0, 0, 2), EX_ENOUNT);
    EXPECT_LT(statdv(0, 0, 0, 40), 0); // no LDEV at that LUN
}

TEST_F(monreq, a_short_message_is_answered_with_minus_one)
{
    world3();
    req(EVT_GETUID);
    m.hdr.length = 100;
    EXPECT_EQ(ymon_l_rdevt(reinterpret_cast<uint8_t *>(&m), 3), reinterpret_cast<uint8_t *>(&m));
    EXPECT_EQ(m.hdr.result, -1);
}

} // namespace
