// The command exchange on the simulated arrays: a SHOWPAIR that first learns its port's loop
// id, each failure of the exchange, the move to the unit's next command device and back,
// a refusal on the read, the write-only exchange, and the GETLDEV completions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cfg/qarnmcfg.h"
#include "mgr/cmddev/cmddev.h"
#include "mgr/cmddev/cmdentry.h"
#include "mgr/cmddev/cmdrot.h"
#include "mgr/cmddev/exchange.h"
#include "osd/byteorder.h"
#include "tests/mgr/cmddev/cmdreq.h"
#include "tests/mgr/cmddev/unitworld.h"
#include "tests/support/textcat.h"

namespace {

// Unit 0: drives 1 and 2 of array 64015. Unit 1: array 64017, whose raid type has ports 0 to
// 31 only. Unit 2: array 64018, which allows partition 1 only. Unit 3: drive 3 of array
// 64016, whose ports are not on a fibre loop. LDEVs 0x20 and 0x21 of array 64015 are a pair of consistency group 1.
const char *const EXCH_WORLD = "disk drive=2 family=S3 serial=64015 ldev=0 cmddev=1\n"
                               "ldev serial=64015 ldev=0x20 port=CL1-A lun=3\n"
                               "ldev serial=64015 ldev=0x21 port=CL1-A lun=4\n"
                               "pair pserial=64015 pldev=0x20 sserial=64015 sldev=0x21 mu=0 ctgid=1\n"
                               "array serial=64016\n"
                               "ldev serial=64016 ldev=0x10 port=CL1-A lun=1\n"
                               "disk drive=3 family=S3 serial=64016 ldev=0 cmddev=1\n"
                               "array serial=64017 raidtype=1\n"
                               "disk drive=4 family=S3 serial=64017 ldev=0 cmddev=1\n"
                               "array serial=64018 slprflag=1 slprmap=40\n"
                               "disk drive=5 family=S3 serial=64018 ldev=0 cmddev=1\n";

class exchange : public unit_world {
  protected:
    void SetUp() override
    {
        unit_world::SetUp();
        world(text_cat({ARRAY_WORLD, EXCH_WORLD}));
        units({{1, 2}, {4}, {5}, {3}});
    }
    static cmd_req showpair(int uid, int lun, uint16_t ldev)
    {
        cmd_req r = test_req(CC_SHOWPAIR, 0, 0, lun, 0, ldev);
        r.flags = 0x01;
        r.unit = uid;
        return r;
    }
    // SETCTQMORDER "run" on the consistency group of LDEV 0x20: a code that answers no data.
    static cmd_req ctqm_run(int uid)
    {
        cmd_req r = test_req(CC_SETCTQMORDER, 0, 0, 3, 0, 0x20);
        r.parm[1] = 6;
        r.flags = 0x01;
        r.unit = uid;
        return r;
    }
    // Every unit open on its first device, as the configuration reader leaves them.
    void open_all()
    {
        for (int u = 0; u < unit_count(); ++u) ASSERT_NE(qarnccmdsel(u), nullptr) << u;
    }
};

TEST_F(exchange, showpair_learns_the_port_first_then_answers)
{
    cmd_req r = showpair(0, 1, 0x10);
    ASSERT_EQ(qarnwrrd_chk(r, 512), 0) << sqw_log();
    EXPECT_EQ(r.parm[0], 2) << "PAIR";
    EXPECT_EQ(r.parm[1] & 0x80, 0) << "P-VOL";
    EXPECT_EQ(r.unit, 0);
    EXPECT_EQ(r.serial, 64015);
    EXPECT_EQ(unit_rec(0)->loop_ports[0], 0xE0) << "learnt from the GETLDEV probe";
    EXPECT_EQ(disk(1).commands, 2u);
    EXPECT_EQ(dev[0]->current, 1);
    EXPECT_NE(unit_fd(0), -1);

    r = showpair(0, 2, 0x11);
    r.code = CC_SHOWPAIRP;
    r.parm[12] = 0x77;
    ASSERT_EQ(qarnwrrd_chk(r, 512), 0);
    EXPECT_EQ(r.code, CC_SHOWPAIR) << "SHOWPAIRP goes as SHOWPAIR";
    EXPECT_EQ(r.parm[1] & 0x80, 0x80) << "S-VOL";
    EXPECT_EQ(disk(1).commands, 3u) << "the loop id is known now";
    EXPECT_EQ(disk(2).commands, 0u);
}

TEST_F(exchange, failures)
{
    open_all();
    cmd_req warm = showpair(0, 1, 0x10);
    ASSERT_EQ(qarnwrrd_chk(warm, 512), 0);
    struct row {
        const char *what;
        std::function<int(cmd_req &)> run;
        int rc;
        const char *log;
    };
    const row rows[] = {
        {"a port above 31 where the raid type has none",
         [](cmd_req &r) {
             r = showpair(1, 1, 0x10);
             r.p1 = 40;
             return qarnwrrd_chk(r, 512);
         },
         -3, "qarnwrrd: Invalid port No. is used.(CL3-J1) TARGID:0 LUN:1\n"},
        {"another array's request",
         [](cmd_req &r) {
             r = showpair(0, 1, 0x10);
             r.serial = 64099;
             return qarnwrrd(r, 512, 0);
         },
         -38, "This message is not for the DKC.: request seqnum:64099 current seqnum:64015 id=0\n"},
        {"a host-group port on an array without them",
         [](cmd_req &r) {
             r = showpair(0, 1, 0x10);
             r.p1 = 10000;
             return qarnwrrd_chk(r, 512);
         },
         -46, "Not Support MXPORT in this RAID/ZM:id=0 seqnum=64015\n"},
        {"a partition the unit does not allow",
         [](cmd_req &r) {
             r = showpair(2, 1, 0x10);
             r.slpr = 2;
             return qarnwrrd_chk(r, 512);
         },
         -49, "SLPR Permission Denied from RAID.(SLPR#:2,unit#:2)\n"},
        {"a reply that does not echo the command, on every device",
         [this](cmd_req &r) {
             disk(1).inject = disk(2).inject = {DSK_INJ_ECHO, 0, 0, -1};
             r = showpair(0, 1, 0x10);
             return qarnwrrd_chk(r, 512);
         },
         -8, "OUT:(0 0 1 0 41) IN:(0 0 1 0 41) FC:(0 0 1) COD:254 LBA:8000\n"},
        {"a code whose reply carries no data",
         [](cmd_req &r) {
             r = ctqm_run(0);
             return qarnwrrd_chk(r, 512);
         },
         -8, "qarnwrrd():Received data conflicts with parameters.:14\n"},
        {"no device of the unit answers",
         [this](cmd_req &r) {
             model.arrays[64015].dead = true;
             r = showpair(0, 1, 0x10);
             return qarnwrrd_chk(r, 512);
         },
         -19, "qarnwrrd():This device is not for sending a command.:\\\\.\\PhysicalDrive2\n"},
        // The array stops answering with the read that its Q-Marker script has no answer for:
        // that read goes unanswered as every later one does, not refused.
        {"an array whose Q-Marker script runs out with this read",
         [this](cmd_req &r) {
             sim_ctqm &q = model.arrays[64015].ext.ctqms[1];
             q.seq.on = q.seq.stopped = true;
             q.seq.answers = 0;
             r = test_req(CC_GETCTQM, 0, 0, 3, 0, 0x20);
             r.flags = 0x01;
             r.unit = 0;
             return qarnwrrd_chk(r, 512);
         },
         -19, "qarnwrrd():This device is not for sending a command.:\\\\.\\PhysicalDrive2\n"},
    };
    for (const row &w : rows) {
        SCOPED_TRACE(w.what);
        cmd_req r{};
        std::string before = sqw_log();
        EXPECT_EQ(w.run(r), w.rc);
        std::string log = sqw_log().substr(before.size());
        EXPECT_NE(log.find(w.log), std::string::npos) << log;
        disk(1).inject = disk(2).inject = {};
        model.arrays[64015].dead = false;
        model.arrays[64015].ext.ctqms.clear();
        ASSERT_NE(qarnccmdsel(0), nullptr);
    }
}

// On a port without a loop id an LU goes with no target, and an 8-byte header carries its
// LUN in one byte: LUN 256 would reach LUN 0. A target id has one byte too: target 300 would
// reach target 44. Such a request is refused before anything is written, by either
// exchange, naming the device and its address.
TEST_F(exchange, an_address_the_header_cannot_carry_is_not_sent)
{
    open_all();
    cmd_req warm = showpair(3, 1, 0x10);
    ASSERT_EQ(qarnwrrd_chk(warm, 512), 0) << sqw_log();
    const uint64_t sent = disk(3).commands;
    const struct {
        int tid, lun;
        const char *text;
    } cases[] = {
        {-1, 256, "The 8-byte header cannot carry LUN#256 of this device; not sent.:x (Port#:CL1-A3,TARGID:-1,LUN:256)"},
        {300, 1, "The 8-byte header cannot carry TARGID#300 of this device; not sent.:x (Port#:CL1-A3,TARGID:300,LUN:1)"},
    };
    for (const auto &c : cases)
        for (auto [name, wt] : {std::pair{"qarnwrrd", false}, {"qarnwrt", true}}) {
            SCOPED_TRACE(::testing::Message() << name << " " << c.text);
            cmd_req r = showpair(3, c.lun, 0x10);
            r.p2 = c.tid;
            std::snprintf(r.devname, sizeof r.devname, "x");
            const std::string before = sqw_log();
            EXPECT_EQ(wt ? qarnwrt_chk(r, 512) : qarnwrrd_chk(r, 512), -46);
            const std::string log = sqw_log().substr(before.size());
            EXPECT_NE(log.find(std::string(name) + "():" + c.text + " id=3 seqnum=64016\n"), std::string::npos) << log;
            EXPECT_EQ(disk(3).commands, sent);
        }
    // LUN 255 with no target and target 254 are carried whole.
    cmd_req r = showpair(3, 255, 0x10);
    r.p2 = -1;
    qarnwrrd_chk(r, 512);
    EXPECT_EQ(disk(3).commands, sent + 1);
    r = showpair(3, 1, 0x10);
    r.p2 = 254;
    qarnwrrd_chk(r, 512);
    EXPECT_EQ(disk(3).commands, sent + 2);
}

TEST_F(exchange, a_refused_command_gives_the_error_area_and_stays_on_its_device)
{
    open_all();
    struct row {
        const char *what;
        dsk_inject inject;
    };
    const row rows[] = {
        {"the write is refused", {DSK_INJ_SENSE, 5, 0x24, 1, /* writes */ 2}},
        {"the read is refused", {DSK_INJ_SENSE, 5, 0x24, 1, /* reads */ 1}},
    };
    for (const row &w : rows) {
        SCOPED_TRACE(w.what);
        cmd_req warm = showpair(0, 1, 0x10);
        ASSERT_EQ(qarnwrrd_chk(warm, 512), 0);
        disk(1).inject = w.inject;
        cmd_req r = showpair(0, 1, 0x10);
        EXPECT_EQ(qarnwrrd_chk(r, 512), -35);
        EXPECT_EQ(get_be32(r.parm + EA_SERIAL), 64015u);
        EXPECT_EQ(get_be16(r.parm + EA_OBJNO), 0x10);
        EXPECT_EQ(r.parm[EA_SENSE] & 0x7F, 0x70);
        EXPECT_EQ(r.parm[EA_SENSE + 2], 5);
        EXPECT_EQ(disk(2).commands, 0u) << "no other device is tried";
        EXPECT_EQ(dev[0]->current, 1);
    }
}

TEST_F(exchange, moves_to_the_next_device_and_back)
{
    open_all();
    cmd_req warm = showpair(0, 1, 0x10);
    ASSERT_EQ(qarnwrrd_chk(warm, 512), 0);
    disk(1).inject = {DSK_INJ_SELTMO, 0, 0, -1};
    cmd_req r = showpair(0, 1, 0x10);
    ASSERT_EQ(qarnwrrd_chk(r, 512), 0) << sqw_log();
    EXPECT_EQ(r.parm[0], 2);
    EXPECT_EQ(dev[0]->current, 0);
    EXPECT_EQ(dev[1]->current, 1);
    EXPECT_EQ(unit_curdev(0), dev[1]->name);
    std::string log = sqw_log();
    size_t failed = log.find("qarnwrrd():cannot write to command blk\n");
    size_t moved = log.find("[QARNREAD] execute-test read is done.:\\\\.\\PhysicalDrive2\n", failed);
    EXPECT_NE(failed, std::string::npos);
    EXPECT_NE(moved, std::string::npos);

    disk(1).inject = {};
    disk(2).inject = {DSK_INJ_SELTMO, 0, 0, -1};
    r = showpair(0, 1, 0x10);
    ASSERT_EQ(qarnwrrd_chk(r, 512), 0);
    EXPECT_EQ(dev[0]->current, 1) << "back on the first device";
    EXPECT_EQ(unit_curdev(0), dev[0]->name);
    EXPECT_EQ(unit_rec(0)->cycle, 0);
    disk(2).inject = {};
}

TEST_F(exchange, a_device_of_another_array_is_not_taken)
{
    units({{1, 3}});
    ASSERT_NE(qarnccmdsel(0), nullptr);
    disk(1).inject = {DSK_INJ_SELTMO, 0, 0, -1};
    cmd_req r = showpair(0, 1, 0x10);
    EXPECT_EQ(qarnwrrd_chk(r, 512), -8);
    EXPECT_EQ(disk(3).commands, 0u);
    EXPECT_EQ(unit_serialx(0), 64015);
    EXPECT_EQ(unit_fd(0), -1);
    disk(1).inject = {};
}

TEST_F(exchange, write_only)
{
    open_all();
    cmd_req warm = showpair(0, 1, 0x10);
    ASSERT_EQ(qarnwrrd_chk(warm, 512), 0);
    uint64_t frames = disk(1).io_frames, commands = disk(1).commands;
    cmd_req r = ctqm_run(0);
    EXPECT_EQ(qarnwrt_chk(r, 512), 0) << sqw_log();
    EXPECT_EQ(disk(1).io_frames, frames + 1) << "a write and no read";
    EXPECT_EQ(disk(1).commands, commands + 1);
    EXPECT_EQ(get_be32(r.parm + 468), 0xFFFFFFFFu);

    // A write the array refuses; a unit whose devices all fail.
    r = test_req(0x10, 0, 0, 7, 0, 0x99);
    r.unit = 0;
    EXPECT_EQ(qarnwrt_chk(r, 512), -35);
    model.arrays[64015].dead = true;
    r = ctqm_run(0);
    EXPECT_EQ(qarnwrt_chk(r, 512), -19);
    EXPECT_NE(sqw_log().find("qarnwrt():This device is not for sending a command.:\\\\.\\PhysicalDrive2\n"),
              std::string::npos);
    model.arrays[64015].dead = false;
}

TEST_F(exchange, getldev_completes_the_world_wide_names_and_the_target_range)
{
    open_all();
    cmd_req r = test_req(CC_GETLDEV, 0, 0, 1, 0, 0x10);
    r.unit = 0;
    ASSERT_EQ(qarnwrrd_chk(r, 512), 0) << sqw_log();
    ASSERT_EQ(get_be16(r.parm), 1) << "one LDEV";
    const uint8_t *W = unit_rec(0)->wwn;
    // The port's name from the array's (port 0 at byte 415), the volume's from the array's
    // name, its serial and the LDEV.
    const std::vector<uint8_t> port_wwn(W, W + 7),
        vol = {0x60, W[1], W[2], W[3], W[4], W[5], W[6], 0, 0, 0, W[5], W[6], 0, 0, 0, 0x10};
    EXPECT_EQ(std::vector<uint8_t>(r.parm + 408, r.parm + 415), port_wwn);
    EXPECT_EQ(r.parm[415], 0);
    EXPECT_EQ(std::vector<uint8_t>(r.parm + 416, r.parm + 432), vol);

    // A target id that is not the one the loop addresses (table 0 gives loop id 0xE0 target
    // 5): no LDEVs, and no volume name. (A target the header cannot carry is never sent.)
    r = test_req(CC_GETLDEV, 0, 6, 1, 0, 0x10);
    r.fctbl = 0;
    r.unit = 0;
    ASSERT_EQ(qarnwrrd_chk(r, 512), 0);
    EXPECT_EQ(get_be16(r.parm), 0);
    EXPECT_EQ(r.parm[416], 0xFF);

    // A port on no loop takes no names.
    r = test_req(CC_GETLDEV, 0, 0, 1, 0, 0x10);
    r.unit = 3;
    ASSERT_EQ(qarnwrrd_chk(r, 512), 0);
    EXPECT_EQ(get_be16(r.parm), 1);
    EXPECT_EQ(r.parm[408], 0xFF);
    EXPECT_EQ(r.parm[416], 0xFF);
}

TEST_F(exchange, port_index_by_raid_type)
{
    struct row {
        int raidtype;
        int32_t port;
        int index;
    };
    // Port 0x13 is letter 3 of cluster 1.
    const row rows[] = {{0, 0x13, 5}, {2, 0x13, 5}, {5, 10000 + 0x13, 5}, {3, 0x13, 7}, {6, 0x13, 7},
                        {4, 0x13, 1}, {4, 0x03, 0}, {1, 0x13, 0},         {7, 0x13, 0}};
    for (const row &w : rows) {
        SCOPED_TRACE(w.raidtype);
        unit_rec(1)->raidtype = w.raidtype;
        EXPECT_EQ(port_index_of(w.port, 1), w.index);
    }
}

} // namespace
