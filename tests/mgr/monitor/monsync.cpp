// The sync wait over the simulated arrays, whose consistency-group tables move one refresh
// per read of their first part: answers at once, waits completed by the shared 10-tick timer
// (reached, across the wrap of the Q-Marker, changed, broken, timed out, an array that stops
// answering), and the table read in its parts.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>

#include "lib/exitcode.h"
#include "mgr/monitor/monsync.h"
#include "tests/mgr/monitor/waitworld.h"

namespace {

class monsync : public wait_world {
  protected:
    // d1: the P-VOL of a pair in CTG 3 on the first array; `qm` the attributes of that CTG's
    // entry in the array's table; `extra` goes into the first array's line.
    void start(const std::string &qm, const std::string &extra = "", const std::string &more = "")
    {
        setup("G1 d1 CL1-A 0 1\n",
              "pair pserial=64015 pldev=0x10 sserial=64016 sldev=0x10 mu=h0 status=pair fence=async ctgid=3\n"
              "qmarker serial=64015 ctgid=3 " +
                  qm + "\n" + more,
              extra);
        ldev("d1", 0x10, 0);
        ASSERT_GE(mon_init(), 0) << sqw_log();
    }
    wtsyn_msg wait(int32_t timeout, bool given = false, uint32_t seq = 0, uint8_t inc = 0,
                   const char *group = "G1")
    {
        wtsyn_msg m = request<wtsyn_msg>(L_WTSYN, L_WTSYN_SZ);
        m.given = given ? 1 : 0;
        std::snprintf(m.group, sizeof m.group, "%s", group);
        m.qm_seq = seq;
        m.qm_inc = inc;
        m.timeout = timeout;
        return m;
    }
    bool now(wtsyn_msg &m) { return handle(m, ymon_l_wtsyn); }
    // Runs the timer until the wait is answered, at most `limit` ticks; the tick it came at.
    int until_answer(wtsyn_msg &m, int limit = 200)
    {
        for (int t = 1; t <= limit; t++) {
            run(1);
            if (late(m)) return t;
        }
        return -1;
    }
};

TEST_F(monsync, without_time_out_the_current_table_answers_at_once)
{
    start("qm=100 pseq=105");
    wtsyn_msg m = wait(-1);
    ASSERT_TRUE(now(m));
    EXPECT_EQ(m.hdr.result, 0) << sqw_log();
    EXPECT_EQ(m.hdr.value, 7);
    EXPECT_EQ(m.ctgid, 3);
    EXPECT_EQ(m.outcome, WTSYN_DONE);
    EXPECT_EQ(m.seq, 105u) << "the P-VOL's sequence";
    EXPECT_EQ(m.refseq, 100u) << "the CTG's Q-Marker";
    EXPECT_EQ(m.qnum, 0);
    EXPECT_EQ(m.unitid, 0);
    EXPECT_EQ(mon_synccount(), 0);
}

TEST_F(monsync, set_up_failures_answer_at_once)
{
    start("qm=100 state=0");
    wtsyn_msg m = wait(3000);
    ASSERT_TRUE(now(m));
    EXPECT_EQ(m.hdr.result, EX_INVVOL);
    EXPECT_TRUE(logged("MON(QARN):Get_pvol_seqn failed on WTSYN_AUTO:G1, d1, ldev#16,mu#0,opcode(0x22) -> "
                       "CTGID#3,STATUS(0x00)\n"))
        << sqw_log();
    wtsyn_msg none = wait(3000, false, 0, 0, "G9");
    ASSERT_TRUE(now(none));
    EXPECT_EQ(none.hdr.result, EX_ENOENT);
    // A given Q-Marker on a broken CTG is answered, not refused.
    wtsyn_msg given = wait(-1, true, 5);
    ASSERT_TRUE(now(given));
    EXPECT_EQ(given.hdr.result, 0);
    EXPECT_EQ(given.outcome, WTSYN_BROKEN);
    EXPECT_EQ(mon_synccount(), 0);
}

// Each read of the table moves the CTG's Q-Marker one step on: the set-up reads 100, the
// passes 101, 102, ...; two waits share the timer and the later one still counts the first.
TEST_F(monsync, waits_complete_when_the_ctg_reaches_their_q_marker)
{
    start("qm=100 pseq=105");
    wtsyn_msg first = wait(3000, true, 103);
    wtsyn_msg second = wait(3000);
    EXPECT_FALSE(now(first));
    EXPECT_FALSE(now(second));
    EXPECT_EQ(mon_synccount(), 2);
    EXPECT_EQ(until_answer(first), 20);
    EXPECT_EQ(first.outcome, WTSYN_DONE);
    EXPECT_EQ(first.qnum, 1) << "the other wait on the CTG";
    EXPECT_EQ(first.refseq, 103u);
    EXPECT_EQ(until_answer(second), 20);
    EXPECT_EQ(second.outcome, WTSYN_DONE);
    EXPECT_EQ(second.seq, 105u);
    EXPECT_EQ(second.qnum, 0);
    EXPECT_EQ(mon_synccount(), 0);
    run(100);
    EXPECT_FALSE(late(second));
}

TEST_F(monsync, a_q_marker_already_reached_completes_at_once)
{
    start("qm=100 pseq=100");
    wtsyn_msg m = wait(3000, true, 100);
    EXPECT_FALSE(now(m));
    ASSERT_TRUE(late(m));
    EXPECT_EQ(m.outcome, WTSYN_DONE);
    EXPECT_EQ(mon_synccount(), 0);
}

struct end_case {
    const char *what, *qm;
    uint32_t seq;
    int32_t timeout;
    int at;
    uint8_t outcome;
};

class monsync_end : public monsync, public ::testing::WithParamInterface<end_case> {};

TEST_P(monsync_end, on_a_timer_pass)
{
    const end_case &c = GetParam();
    start(c.qm);
    wtsyn_msg m = wait(c.timeout, true, c.seq);
    EXPECT_FALSE(now(m));
    EXPECT_EQ(until_answer(m), c.at) << sqw_log();
    EXPECT_EQ(m.outcome, c.outcome);
    EXPECT_EQ(mon_synccount(), 0);
}

INSTANTIATE_TEST_SUITE_P(ends, monsync_end,
                         ::testing::Values(
                             // Behind by the signed difference across the wrap: 0xFFFFFFFF, 0, 1, then 2.
                             end_case{"wrapped", "qm=0xFFFFFFFE pseq=3", 2, 3000, 40, WTSYN_DONE},
                             end_case{"timed_out", "qm=100 pseq=200 step=0", 150, 25, 30, WTSYN_TIMEOUT},
                             end_case{"changed", "qm=100 pseq=200 incafter=2", 150, 3000, 20, WTSYN_CHANGED},
                             end_case{"broken", "qm=100 pseq=200 breakafter=1", 150, 3000, 10, WTSYN_BROKEN}),
                         [](const ::testing::TestParamInfo<end_case> &i) {
                             return std::string(i.param.what);
                         });

// A table that cannot be read keeps its last values: the wait runs on to its time-out.
TEST_F(monsync, an_array_that_stops_answering_leaves_the_wait_to_its_time_out)
{
    start("qm=100 pseq=200 step=0");
    wtsyn_msg m = wait(45, true, 150);
    EXPECT_FALSE(now(m));
    {
        std::lock_guard<std::mutex> g(model.mu);
        sim_fault f;
        f.op = "GETSEQDATA";
        f.rc = EX_CMDIOE;
        model.faults.push_back(f);
    }
    EXPECT_EQ(until_answer(m), 50);
    EXPECT_EQ(m.outcome, WTSYN_TIMEOUT);
    EXPECT_TRUE(logged("MON(QARN):RAID access failed :G1, d1, ldev#16,mu#0,opcode(0x22)\n")) << sqw_log();
}

// On a slow array (each command block 5 ticks) every pass of the timer takes its reads'
// time as well as its period: the wait still times out once its time-out has passed, at the
// first pass after it, where a count of periods would end it half as late again.
TEST_F(monsync, a_wait_on_a_slow_array_times_out_by_the_clock)
{
    constexpr int32_t T = 300, LATENCY = 5, READS = 4; // a pass reads the table's parts
    start("qm=100 pseq=200 step=0", "latency=" + std::to_string(LATENCY));
    wtsyn_msg m = wait(T, true, 150);
    const int64_t t0 = clk.mono_us();
    EXPECT_FALSE(now(m));
    ASSERT_GT(until_answer(m, 2 * T), 0) << sqw_log();
    const int64_t ticks = (clk.mono_us() - t0) / 10000;
    EXPECT_EQ(m.outcome, WTSYN_TIMEOUT);
    EXPECT_GE(ticks, T);
    EXPECT_LE(ticks, T + MON_SYNCTICKS + 2 * READS * LATENCY) << "the set-up's reads and the last pass's";
}

// The table comes in parts of 64 CTGs, each read only below the unit's limit; the whole
// table (1536 bytes) is filled either way.
class monsync_parts : public monsync, public ::testing::WithParamInterface<int> {};

TEST_P(monsync_parts, the_table_is_read_in_parts_below_the_units_limit)
{
    const int maxctg = GetParam();
    start("qm=100", "maxctg=" + std::to_string(maxctg),
          "qmarker serial=64015 ctgid=200 inc=7 qm=0x01020304\nqmarker serial=64015 ctgid=64 qm=9\n");
    cmd_req rq{};
    cfg_group *g = nullptr;
    int err = 0;
    const char *d = mon_gettarg(cfg_nextdev, &rq, "G1", "", nullptr, &g, 0, &err, CFG_LIST_A);
    ASSERT_STREQ(d, "d1");
    uint8_t tbl[MON_CTGTBLSZ];
    std::memset(tbl, 0xEE, sizeof tbl);
    ASSERT_EQ(mon_getctgtbl(rq, MON_SEQLEN, tbl), 0) << sqw_log();
    EXPECT_EQ(rq.parm[0], 3) << "the first reply stays in the request";
    EXPECT_EQ(tbl[3 * 6], 1);
    const uint8_t at200[6] = {1, 7, 1, 2, 3, 4};
    const uint8_t zero[6] = {};
    EXPECT_EQ(std::memcmp(tbl + 200 * 6, maxctg > 200 ? at200 : zero, 6), 0);
    EXPECT_EQ(tbl[64 * 6 + 5], maxctg > 64 ? 9 : 0);
    EXPECT_EQ(tbl[MON_CTGTBLSZ - 1], 0);
}

INSTANTIATE_TEST_SUITE_P(limits, monsync_parts, ::testing::Values(64, 256));

} // namespace
