// A stand-in manager on a thread for the pair-operation tests: a fresh emulation root, an
// array model loaded from scenario text, the manager mailslot of the unnumbered instance,
// and the command's link to it.
//
// The host clock stays: the manager waits out a full client queue for a bounded time, and
// a fake clock would end that wait at once while the client is still reading, cutting a
// long stream short. Nothing here waits for a time-out.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "lib/names.h"
#include "lib/qarnmdc.h"
#include "standin/mgrsim/h_pairop.h"
#include "standin/mgrsim/mgrsim.h"
#include "tests/support/temproot.h"

class mgr_fixture {
public:
    explicit mgr_fixture(const std::string &scenario)
    {
        unsetenv("QARNMINST");
        unsetenv("QARNMDOM");
        names_reset();
        cm_reset();
        std::string err;
        ok_ = sim_load_text(model_, scenario, &err) == 0;
        EXPECT_TRUE(ok_) << err;
        ok_ = ok_ && mgrsim_open(srv_, &model_, -1, 0) == 0;
        EXPECT_TRUE(ok_);
        if (!ok_)
            return;
        thr_ = std::thread([this] { mgrsim_run(srv_); });
        ok_ = cm_opennosig() == 0;
        EXPECT_TRUE(ok_);
    }
    ~mgr_fixture()
    {
        mgrsim_rdcfg_set_shaper({});
        cm_close();
        srv_.stop = true;
        if (thr_.joinable())
            thr_.join();
        mgrsim_close(srv_);
        mgrsim_setup();   // undo handlers a test replaced
        cm_reset();
    }
    bool ok() const { return ok_; }
    sim_model &model() { return model_; }

private:
    temp_root root_;
    sim_model model_;
    mgrsim_server srv_;
    std::thread thr_;
    bool ok_ = false;
};

// Scenario of n devices d0..d(n-1) of group G1 on array 64015 (LDEVs 256...), paired with
// LDEVs 512... of array 64016, where the paired instance 1 defines the same group.
inline std::string pair_scenario(int n, const char *extra = "")
{
    std::string s = "array serial=64015 type=7 rmu=4 imu=3 alpa=0xE8\n"
                    "array serial=64016 type=7 rmu=4 imu=3\n"
                    "instance units=64015\ninstance inst=1 units=64016\n"
                    "group name=G1\ngroup name=G1 inst=1\n";
    for (int i = 0; i < n; ++i) {
        char b[512];
        snprintf(b, sizeof b,
                 "ldev serial=64015 ldev=%d port=%d tid=%d lun=%d rsgid=%d size=0x%x\n"
                 "ldev serial=64016 ldev=%d port=%d tid=0 lun=%d size=0x%x\n"
                 "pair pserial=64015 pldev=%d sserial=64016 sldev=%d mu=h0 status=pair fence=data ctgid=%d\n"
                 "dev group=G1 name=d%d serial=64015 ldev=%d\n"
                 "dev group=G1 inst=1 name=d%d serial=64016 ldev=%d\n",
                 256 + i, 1, i / 256, i % 256, i % 3, 0x200000, 512 + i, 2, i % 256, 0x200000,
                 256 + i, 512 + i, 4, i, 256 + i, i, 512 + i);
        s += b;
    }
    return s + extra;
}
