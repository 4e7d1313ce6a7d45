// A stand-in manager on a thread for in-process tests of the manager link: a fresh
// emulation root, a fake clock, an array model loaded from scenario text, the server
// answering on the manager mailslot, and the log lines of the process collected.
#pragma once
// Header-only: the test programs link the stand-in and base libraries after their own
// objects, so the fixture is compiled into each test.
#include <gtest/gtest.h>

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
#include "standin/mgrsim/mgrsim.h"
#include "tests/support/fakeclock.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"

inline bool log_has(const log_capture& l, const std::string& s) {
    return l.text().find(s) != std::string::npos;
}

class mgr_fixture : public ::testing::Test {
protected:
    // Call from the test (or SetUp of a derived fixture) with the scenario text.
    void start(const std::string& scenario);
    void stop_server();       // stops the thread and closes the mailslot
    void TearDown() override;

    temp_root root;
    std::unique_ptr<fake_clock> clk = std::make_unique<fake_clock>();
    log_capture logs;
    sim_model model;
    mgrsim_server srv;
    std::thread th;
};



inline int log_count(const log_capture& l, const std::string& s) {
    const std::string& t = l.text();
    int n = 0;
    for (size_t p = t.find(s); p != std::string::npos; p = t.find(s, p + s.size())) n++;
    return n;
}

// Resets the manager link, the debug package and the names for a fresh in-process run.
inline void mgrlink_reset() {
    cm_reset();
    qarndg_dbg_reset();
    qarndg_trc_reset();
    qarndg_errclear(true);
    auth_reset();
    unsetenv("QARNMINST");
    unsetenv("QARNMDOM");
    inst_set(-1);
}

inline void mgr_fixture::start(const std::string& scenario) {
    mgrlink_reset();
    std::string err;
    ASSERT_EQ(sim_load_text(model, scenario, &err), 0) << err;
    ASSERT_EQ(mgrsim_open(srv, &model, inst_get(), dom_get()), 0);
    th = std::thread([this] { mgrsim_run(srv); });
}

inline void mgr_fixture::stop_server() {
    srv.stop = true;
    if (th.joinable()) th.join();
    mgrsim_close(srv);
}

inline void mgr_fixture::TearDown() {
    stop_server();
    cm_reset();
}

// A minimal scenario: two arrays (64015 with group requests, 64016), an unnumbered
// instance serving both, group G1 of three devices (d1..d3) on 64015.
inline const char* const MGRFIX_SCENARIO = R"(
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
