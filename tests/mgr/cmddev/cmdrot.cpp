// The rotation over a unit's command devices: the order of qarnccmdnext with its one wrap
// per cycle, the other device of qarnccmdalt, the previously answering device of
// qarncmddev, and the devices that qarnccmdswitch and qarnccmdsel find working on the
// simulated arrays, with silent devices and one of another array among them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfg/qarnmcfg.h"
#include "lib/general.h"
#include "mgr/cmddev/cmdblk.h"
#include "mgr/cmddev/cmddev.h"
#include "mgr/cmddev/cmdrot.h"
#include "tests/mgr/cmddev/unitworld.h"
#include "tests/support/textcat.h"

namespace {

class cmdrot : public unit_world {
  protected:
    // The names of the rotation from none until it ends (at most 16 steps), as indexes into
    // dev; -1 would be a name that is no device.
    std::vector<int> walk(int u)
    {
        std::vector<int> seq;
        const char *d = qarnccmdnext(nullptr, u);
        for (int i = 0; d && i < 16; ++i, d = qarnccmdnext(d, u)) seq.push_back(index(d));
        return seq;
    }
    int index(const char *d)
    {
        for (size_t i = 0; i < dev.size(); ++i)
            if (dev[i]->name == d) return int(i);
        return -1;
    }
    const char *name(int i) { return dev[size_t(i)]->name; }
};

TEST_F(cmdrot, next_walks_the_unit_once_round_then_wraps_once)
{
    struct row {
        const char *what;
        std::vector<std::pair<int, int>> devs; // (drive, unit) in list order
        int current;                           // index of the device marked current, -1 none
        int unit;
        std::vector<int> seq;
    };
    const row rows[] = {
        {"one device", {{1, 0}}, -1, 0, {0, 0}},
        {"two devices, none marked", {{1, 0}, {2, 0}}, -1, 0, {0, 1, 0, 1}},
        {"three devices, the second current", {{1, 0}, {2, 0}, {3, 0}}, 1, 0, {1, 2, 0, 1, 2}},
        {"devices of two units interleaved", {{1, 0}, {2, 1}, {3, 0}, {4, 1}}, 3, 1, {3, 1, 3}},
        {"a unit without devices", {{1, 0}}, -1, 1, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        devices(r.devs);
        if (r.current >= 0) dev[size_t(r.current)]->current = 1;
        EXPECT_EQ(walk(r.unit), r.seq);
        EXPECT_EQ(unit_rec(r.unit)->cycle, 0) << "a cycle that ends leaves no wrap state";
        if (r.current >= 0) {
            EXPECT_EQ(dev[size_t(r.current)]->current, 0) << "left devices lose the mark";
        }
    }
}

TEST_F(cmdrot, a_current_device_met_on_the_way_ends_the_wrap_state)
{
    devices({{1, 0}, {2, 0}});
    EXPECT_EQ(qarnccmdnext(name(1), 0), name(0)); // the wrap
    EXPECT_EQ(unit_rec(0)->cycle, 1);
    dev[1]->current = 1;
    EXPECT_EQ(qarnccmdnext(name(0), 0), name(1));
    EXPECT_EQ(unit_rec(0)->cycle, 0);
}

TEST_F(cmdrot, alt_and_cmddev_stay_on_physical_units)
{
    devices({{1, 0}, {2, 0}, {3, 0}, {4, 1}});
    qarnm_conf.phys_units = 1; // unit 1 stands for a virtual machine
    EXPECT_EQ(qarnccmdalt(name(0), 0), name(1));
    EXPECT_EQ(qarnccmdalt(name(2), 0), name(0)) << "with wrap";
    EXPECT_EQ(qarnccmdalt(nullptr, 0), name(0));
    dev[2]->current = 1;
    EXPECT_EQ(qarnccmdalt(nullptr, 0), name(2));
    for (int uid : {1, -1, 7}) {
        SCOPED_TRACE(uid);
        EXPECT_EQ(qarnccmdalt(nullptr, uid), nullptr);
        EXPECT_EQ(qarncmddev(nullptr, uid), nullptr);
        EXPECT_EQ(qarnccmdswitch(uid), nullptr);
        EXPECT_EQ(unit_openfd(uid), -1);
    }
    devices({{1, 0}});
    EXPECT_EQ(qarnccmdalt(name(0), 0), nullptr) << "one device has no other";

    // qarncmddev: the open device, else the next one that has answered before.
    devices({{1, 0}, {2, 0}, {3, 0}});
    EXPECT_EQ(qarncmddev(nullptr, 0), nullptr) << "curdev, even when none";
    unit_rec(0)->curdev = name(0);
    dev[2]->ready = 0xFF;
    EXPECT_EQ(qarncmddev(nullptr, 0), name(0));
    EXPECT_EQ(qarncmddev(name(0), 0), name(2)) << "the second never answered";
    EXPECT_EQ(qarncmddev(name(2), 0), nullptr) << "back at the open device";
    dev[2]->ready = 0;
    unit_rec(0)->curdev = nullptr;
    EXPECT_EQ(qarncmddev(name(0), 0), nullptr);
    EXPECT_NE(sqw_log().find("qarncmddev: not found a previous open cmddev(ID:0,).\n"), std::string::npos);
}

// Unit 0: drives 1 and 2 of array 64015, drive 3 of array 64016; drive 9 has no disk.
const char *const ROT_WORLD = "array serial=64016\n"
                              "disk drive=2 family=S3 serial=64015 ldev=0 cmddev=1\n"
                              "disk drive=3 family=S3 serial=64016 ldev=0 cmddev=1\n";

TEST_F(cmdrot, switch_reads_each_other_device_twice_and_leaves_the_answer_closed)
{
    world(text_cat({ARRAY_WORLD, ROT_WORLD}));
    units({{1, 2}});
    ASSERT_EQ(qarnread(name(0)), 0);
    disk(2).inject = {DSK_INJ_UNKNOWN, 0, 0, -1};
    const char *d = qarnccmdswitch(0);
    EXPECT_EQ(d, name(0)) << "d2 silent: the rotation wraps to d1, which answers";
    EXPECT_EQ(text_count(sqw_log(), "qarnread():cannot read from command blk:\\\\.\\PhysicalDrive2\n"), 2);
    EXPECT_EQ(unit_fd(0), -1);
    EXPECT_EQ(dev[0]->current, 1);

    disk(2).inject = {};
    EXPECT_EQ(qarnccmdswitch(0), name(1)) << "the other device once it answers";
    EXPECT_EQ(unit_fd(0), -1);

    model.arrays[64015].dead = true;
    EXPECT_EQ(qarnccmdswitch(0), nullptr);
    EXPECT_NE(sqw_log().find("No device is ready for receiving command.\n"), std::string::npos);
}

TEST_F(cmdrot, sel_opens_the_first_working_device_of_the_same_array)
{
    struct row {
        const char *what;
        std::initializer_list<int> drives;
        int silent;  // drive made silent, 0 none
        int answers; // index of the device that is open and current after, -1 none
    };
    const row rows[] = {
        {"one device", {1}, 0, 0},
        {"one device, silent", {1}, 1, -1},
        {"the first of two silent", {1, 2}, 1, 1},
        {"three, the first missing", {9, 1, 2}, 0, 1},
        {"three, the second of another array", {1, 3, 2}, 1, 2},
    };
    world(text_cat({ARRAY_WORLD, ROT_WORLD}));
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        units({r.drives});
        // The unit has shown its array once, as the configuration reader leaves it.
        ASSERT_EQ(qarnread(name(int(r.drives.size()) - 1)), 0);
        qarnccmdclose(0);
        dev.back()->current = 0;
        for (int d : {1, 2, 3}) disk(d).inject = {};
        if (r.silent) disk(r.silent).inject = {DSK_INJ_UNKNOWN, 0, 0, -1};
        const char *d = qarnccmdsel(0);
        if (r.answers < 0) {
            EXPECT_EQ(d, nullptr);
            EXPECT_EQ(unit_fd(0), -1);
            continue;
        }
        ASSERT_EQ(d, name(r.answers));
        EXPECT_NE(unit_fd(0), -1);
        EXPECT_EQ(dev[size_t(r.answers)]->current, 1);
        EXPECT_EQ(unit_serialx(0), 64015) << "the unit keeps its array";
        EXPECT_EQ(unit_openfd(0), unit_fd(0));
    }
    EXPECT_NE(
        sqw_log().find("qarnread():this device belongs to another array.:\\\\.\\PhysicalDrive3 (Ser#64016, "
                       "unit 0 is Ser#64015)\n"),
        std::string::npos);
    for (int d : {1, 2, 3}) disk(d).inject = {};
}

// The unit's test read: the block that the first device of the rotation that reads gave (the
// system data block of a closed unit), each failing device logged on the way.
TEST_F(cmdrot, readdata_keeps_the_block_of_the_first_device_that_reads)
{
    world(text_cat({ARRAY_WORLD, ROT_WORLD}));
    units({{9, 1, 2}});
    const uint8_t *b = qarnreaddata(0);
    ASSERT_NE(b, nullptr) << sqw_log();
    sysdata_info d;
    ASSERT_EQ(sysdata_decode(b, 255, &d), 0);
    EXPECT_EQ(ebcdic2int(d.serial), 64015);
    EXPECT_EQ(dev[1]->current, 1);
    EXPECT_NE(unit_fd(0), -1);
    EXPECT_EQ(text_count(sqw_log(), "qarnreaddata():This device is not for sending a command.:"), 1)
        << sqw_log();
    EXPECT_NE(sqw_log().find(std::string("not for sending a command.:") + name(0) + "\n"), std::string::npos);
    for (int uid : {-1, 1}) EXPECT_EQ(qarnreaddata(uid), nullptr) << uid;
    // Every device silent: none, once the rotation has gone round.
    qarnccmdclose(0);
    for (int drv : {1, 2}) disk(drv).inject = {DSK_INJ_UNKNOWN, 0, 0, -1};
    EXPECT_EQ(qarnreaddata(0), nullptr);
    for (int i : {1, 2})
        EXPECT_NE(sqw_log().find(std::string("not for sending a command.:") + name(i) + "\n"),
                  std::string::npos);
    for (int drv : {1, 2}) disk(drv).inject = {};
}

TEST_F(cmdrot, openfd_opens_a_working_device_and_close_closes_it)
{
    world();
    units({{9, 1}});
    int fd = unit_openfd(0);
    EXPECT_NE(fd, -1);
    EXPECT_EQ(unit_curdev(0), name(1));
    EXPECT_EQ(unit_openfd(0), fd) << "an open unit keeps its device";
    qarnccmdclose(0);
    EXPECT_EQ(unit_fd(0), -1);
}

} // namespace
