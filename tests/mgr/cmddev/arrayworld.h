// The smallest world of the command-device tests: a fresh emulation root, a fake clock, the
// array model of a scenario and the simulated disks that serve its command devices on a
// thread, and a handle opened on a command device.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "lib/names.h"
#include "mgr/cmddev/cmdblk.h"
#include "mgr/cmddev/scsiio.h"
#include "osd/sqarnwin.h"
#include "standin/arraysim/arraysim.h"
#include "standin/disksim/disksim.h"
#include "tests/osd/sqw_world.h"
#include "tests/support/fakeclock.h"

// One array with a command device (drive 1) and a pair of two LDEVs on port CL1-A.
inline const char *const ARRAY_WORLD =
    "array serial=64015 cmddev=\\\\.\\CMD-64015-0 alpa=0xE0 raidtype=4 vserial=412345\n"
    "ldev serial=64015 ldev=0 port=CL1-A cmddev=1\n"
    "ldev serial=64015 ldev=0x10 port=CL1-A lun=1\n"
    "ldev serial=64015 ldev=0x11 port=CL1-A lun=2\n"
    "pair pserial=64015 pldev=0x10 sserial=64015 sldev=0x11 mu=0 status=pair\n"
    "instance units=64015\n"
    "disk drive=1 family=S3 serial=64015 ldev=0 cmddev=1\n";

class array_world : public sqw_world {
  protected:
    // The simulated disks answer from a thread that waits through the clock, so a device's
    // silence is taken only once that thread idles with nothing to read.
    fake_clock clk;
    sim_model model;
    disksim sim;
    bool serving = false;
    wdev *h = nullptr;

    void TearDown() override
    {
        if (h) CloseDev(h);
        if (serving) dsk_serve_stop(sim);
        sctl_reset();
        names_reset();
        sqw_world::TearDown();
    }
    void world(const std::string &text = ARRAY_WORLD)
    {
        scenario s;
        std::string err;
        ASSERT_EQ(scn_parse(text, s, &err), 0) << err;
        ASSERT_EQ(dsk_load(s, sim, &err), 0) << err;
        ASSERT_EQ(sim_load_text(model, text, &err), 0) << err;
        ASSERT_GT(dsk_attach_model(sim, &model), 0);
        ASSERT_EQ(dsk_publish(sim), 0);
        ASSERT_EQ(dsk_serve_start(sim), 0);
        serving = true;
    }
    dsk_disk &disk(int drive)
    {
        for (auto &d : sim.disks)
            if (d.drive == drive) return d;
        return sim.disks.front();
    }
    void open(int drive = 1)
    {
        std::string name = "\\\\.\\PhysicalDrive" + std::to_string(drive);
        h = CreateFileDev(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          FILE_FLAG_NO_BUFFERING);
        ASSERT_NE(h, nullptr);
    }
    // One block transfer at an LBA: sctl_wtrd's result.
    int xfer(int write, uint32_t lba, uint8_t *buf, int len = 512)
    {
        if (!SetDevPointer(h, int64_t(lba) * 512)) return -2;
        return sctl_wtrd(write, h, buf, len);
    }
};
