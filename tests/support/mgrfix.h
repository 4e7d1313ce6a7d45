// A stand-in manager on a thread for in-process tests: a fresh emulation root, an array
// model loaded from scenario text and the server answering on the manager mailslot.
//
// mgr_fixture is the world itself, a member of any test: built on a scenario, it resets the
// names and the manager link, serves as the unnumbered instance and opens the command's link
// to it. It keeps the host clock and leaves the log writers to the test: the manager waits
// out a full client queue for a bounded time, and a fake clock would end that wait at once
// while the client is still reading, cutting a long stream short.
//
// mgr_test is the GoogleTest fixture over the same world for the tests of the manager link:
// it adds a fake clock and a log capture, and start() resets the whole link (debug package,
// trace, authentication) before the server runs as the current instance.
#pragma once
// Header-only: the test programs link the stand-in and base libraries after their own
// objects, so the fixture is compiled into each test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "lib/auth.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarndg_dbg.h"
#include "lib/qarndg_trc.h"
#include "lib/qarnmdc.h"
#include "osd/sqarnmc.h"
#include "tests/support/fakemgr/h_pairop.h"
#include "tests/support/fakemgr/fakemgr.h"
#include "tests/support/fakeclock.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include "tests/support/textcat.h"

inline bool log_has(const log_capture &l, const std::string &s)
{
    return l.text().find(s) != std::string::npos;
}

inline int log_count(const log_capture &l, const std::string &s)
{
    return text_count(l.text(), s);
}

// Resets the manager link, the debug package and the names for a fresh in-process run.
inline void mgrlink_reset()
{
    cm_reset();
    qarndg_dbg_reset();
    qarndg_trc_reset();
    qarndg_errclear(true);
    auth_reset();
    unsetenv("QARNMINST");
    unsetenv("QARNMDOM");
    inst_set(-1);
}

class mgr_fixture {
  public:
    mgr_fixture() = default;
    explicit mgr_fixture(const std::string &scenario)
    {
        unsetenv("QARNMINST");
        unsetenv("QARNMDOM");
        names_reset();
        cm_reset();
        ok_ = serve(scenario);
        linked_ = ok_ && cm_opennosig() == 0;
        ok_ = linked_;
        EXPECT_TRUE(ok_);
    }
    ~mgr_fixture()
    {
        fakemgr_rdcfg_set_shaper({});
        if (linked_) cm_close();
        stop_server();
        fakemgr_setup(); // undo handlers a test replaced
        cm_reset();
    }
    mgr_fixture(const mgr_fixture &) = delete;
    mgr_fixture &operator=(const mgr_fixture &) = delete;

    // Loads the scenario and runs the server of the current instance on a thread.
    bool serve(const std::string &scenario)
    {
        std::string err;
        const bool loaded = sim_load_text(model, scenario, &err) == 0;
        EXPECT_TRUE(loaded) << err;
        if (!loaded) return false;
        const bool opened = fakemgr_open(srv, &model, inst_get(), dom_get()) == 0;
        EXPECT_TRUE(opened);
        if (!opened) return false;
        th = clock_serve_thread([this] { fakemgr_run(srv); });
        return true;
    }
    // Stops the thread and closes the mailslot.
    void stop_server()
    {
        fakemgr_stop(srv);
        if (th.joinable()) th.join();
        fakemgr_close(srv);
    }
    bool ok() const { return ok_; }

    temp_root root;
    sim_model model;
    fakemgr_server srv;
    std::thread th;

  private:
    bool ok_ = false;
    bool linked_ = false;
};

class mgr_test : public ::testing::Test, public mgr_fixture {
  protected:
    // Call from the test (or SetUp of a derived fixture) with the scenario text.
    void start(const std::string &scenario)
    {
        mgrlink_reset();
        ASSERT_TRUE(serve(scenario));
    }
    void TearDown() override
    {
        stop_server();
        cm_reset();
    }

    std::unique_ptr<fake_clock> clk = std::make_unique<fake_clock>();
    log_capture logs;
};

// A minimal scenario: two arrays (64015 with group requests, 64016), an unnumbered
// instance serving both, group G1 of three devices (d1..d3) on 64015.
inline const char *const MGRFIX_SCENARIO = R"(
array serial=64015 type=0x21 mver=0x12 hver=0x34 rmu=4 imu=3 unitkind=2 grpreq=1 cap=0x40 level1=3 level2=7 cmddev=\\.\CMD-64015-0
array serial=64016 type=0x21 level1=2 level2=9
ldev serial=64015 ldev=256 port=CL1-A lun=1 rsgid=0
ldev serial=64015 ldev=257 port=CL1-A lun=2 rsgid=5
ldev serial=64015 ldev=258 port=CL1-B lun=3 rsgid=9
ldev serial=64016 ldev=256 port=CL2-A lun=1
pair pserial=64015 pldev=256 sserial=64016 sldev=256 mu=h0 status=copy copyreads=2 fence=data
instance units=64015,64016 logdir=C:\QARNM\log\curlog\qarnmlog_sim
group name=G1 addr=127.0.0.2 service=31001 next=127.0.0.3:31002
dev group=G1 name=d1 serial=64015 ldev=256 mu=h0
dev group=G1 name=d2 serial=64015 ldev=257 mu=h0
dev group=G1 name=d3 serial=64015 ldev=258 mu=h0
)";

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
                 256 + i, 1, i / 256, i % 256, i % 3, 0x200000, 512 + i, 2, i % 256, 0x200000, 256 + i,
                 512 + i, 4, i, 256 + i, i, 512 + i);
        s += b;
    }
    return s + extra;
}
