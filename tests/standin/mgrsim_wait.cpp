// The stand-in manager's kept waits with time-outs at the ends of their range: the time
// left is spent without wrapping, so a wait for the largest time-out stays kept and one for
// the smallest ends as timed out.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "cmd/duoevt.h"
#include "tests/support/fakemgr/h_wait.h"
#include "tests/support/fakemgr/fakemgr.h"
#include "tests/support/fakeclock.h"
#include "tests/support/logcapture.h"

namespace {

const char *const SCENARIO = R"(
array serial=64015
ldev serial=64015 ldev=256 port=CL1-A
ldev serial=64015 ldev=257 port=CL1-B
pair pserial=64015 pldev=256 sserial=64015 sldev=257 mu=h0 status=copy copyreads=1000
instance units=64015
instance inst=1 units=64015
group name=G1 addr=127.0.0.2
dev group=G1 name=d1 serial=64015 ldev=256 mu=h0
group name=G1 inst=1 addr=127.0.0.1
dev group=G1 inst=1 name=d1 serial=64015 ldev=257 mu=h0
)";

class mgrsim_wait : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::string err;
        ASSERT_EQ(sim_load_text(model, SCENARIO, &err), 0) << err;
        fakemgr_setup();
        srv.model = &model;
    }
    // Sends a wait for the wanted status and turns the kept waits `turns` times, each
    // after `step_ms` of the clock; true while a wait is still kept.
    bool kept_after(int32_t subfn, int32_t timeout, int32_t interval, int turns, int step_ms)
    {
        wtevt_msg m{};
        m.hdr.type = L_WTEVT;
        m.hdr.length = L_WTEVT_SZ - LCM_HDRSZ;
        m.body.subfn = subfn;
        std::memcpy(m.body.group, "G1", 3);
        m.body.wanted = 1 << 2; // PAIR
        m.body.timeout = timeout;
        m.body.interval = interval;
        uint8_t buf[LCM_MSGMAX] = {};
        std::memcpy(buf, &m, sizeof m);
        lcm_addr from{};
        from.family = LCM_FAMILY;
        std::memcpy(from.name, "\\\\.\\mailslot\\lcmcl_1_1", 23);
        fakemgr_dispatch(srv, from, buf, L_WTEVT_SZ);
        for (int t = 0; t < turns && !srv.deferred.empty(); t++) {
            clk.advance_ms(step_ms);
            fakemgr_ctx ctx{&srv, &model, sim_inst_get(model, -1, 0), srv.deferred[0].first};
            if (srv.deferred[0].second(ctx)) srv.deferred.clear();
        }
        const bool kept = !srv.deferred.empty();
        srv.deferred.clear();
        return kept;
    }

    fake_clock clk;
    log_capture logs;
    sim_model model;
    fakemgr_server srv;
};

} // namespace

TEST_F(mgrsim_wait, the_largest_time_out_keeps_the_wait_through_the_paired_site)
{
    EXPECT_TRUE(kept_after(WTEVT_WAIT, INT32_MAX, -1, 3, 10));
    EXPECT_EQ(logs.text().find("Timeout"), std::string::npos) << logs.text();
}

TEST_F(mgrsim_wait, a_local_wait_spends_its_time_out_without_wrapping)
{
    // A polled wait whose time-out is below the interval ends as timed out at its first
    // poll, however far below.
    EXPECT_FALSE(kept_after(WTEVT_LWAIT, INT32_MIN + 1, 5, 3, 100));
    EXPECT_NE(logs.text().find("Timeout of status changed"), std::string::npos) << logs.text();
    logs.clear();
    EXPECT_TRUE(kept_after(WTEVT_LWAIT, INT32_MAX, 1, 3, 10));
}

TEST(fakemgr_spend, holds_at_the_ends_of_the_range)
{
    EXPECT_EQ(fakemgr_spend(100, 30), 70);
    EXPECT_EQ(fakemgr_spend(INT32_MIN + 5, 10), INT32_MIN);
    EXPECT_EQ(fakemgr_spend(INT32_MAX, -1), INT32_MAX);
}
