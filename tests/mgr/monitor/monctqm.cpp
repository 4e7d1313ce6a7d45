// The consistency Q-Marker engine over three simulated arrays on the fake clock: the members
// it finds, the orders it writes (their bytes as the arrays received them), a commit cycle, a
// consistency group that suspends, an array that is lost and comes back, a lock held by
// another host, an INC change, and the groups the start ignores or refuses.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "cfg/qarnmcfg.h"
#include "lib/qarndg_trc.h"
#include "mgr/cmddev/cmddev.h"
#include "mgr/monitor/monctqm.h"
#include "mgr/monitor/montbl.h"
#include "tests/mgr/cmddev/arrayworld.h"
#include "tests/support/conftext.h"
#include "tests/support/textcat.h"

namespace {

constexpr int CTG = 3;
const uint32_t SERIALS[3] = {64015, 64016, 64017};

// Three arrays, each with a command device (drives 1 to 3) and the P-VOL LDEV 0x10 of an
// asynchronous pair in CTG 3, whose S-VOLs lie on a fourth array. `ctqm[i]` goes into the
// CTQM record of array i; `level` is the arrays' level byte.
std::string world_text(const std::array<std::string, 3> &ctqm, int level)
{
    std::string s = "array serial=64020\n";
    for (int i = 0; i < 3; i++) {
        const std::string ser = std::to_string(SERIALS[i]), n = std::to_string(i + 1);
        s += "array serial=" + ser + " cmddev=\\\\.\\CMD-" + ser + "-0 level=" + std::to_string(level) + "\n";
        s += "ldev serial=" + ser + " ldev=0 port=CL1-A cmddev=1\n";
        s += "ldev serial=" + ser + " ldev=0x10 port=CL1-A lun=1\n";
        s += "ldev serial=64020 ldev=0x1" + n + " port=CL1-A lun=" + n + "\n";
        s += "pair pserial=" + ser + " pldev=0x10 sserial=64020 sldev=0x1" + n +
            " mu=h0 fence=async ctgid=3\n";
        s += "ctqm serial=" + ser + " ctg=3 pstat=1 " + ctqm[i] + "\n";
        s += "disk drive=" + n + " family=S3 serial=" + ser + " ldev=0 cmddev=1\n";
    }
    return s + "instance units=64015,64016,64017\n";
}

// An order block as the array received it: sub-operation, argument and value.
std::array<uint8_t, 9> order(uint8_t sub, uint8_t arg, uint32_t value)
{
    return {
        0, sub, 0, 0, arg, uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

class monctqm : public array_world {
  protected:
    int interval = 100;

    void TearDown() override
    {
        mon_reset();
        tm_init();
        cmddev_reset();
        cfg_reset();
        ::unsetenv("QARNM_CTQM_DISABLE");
        qarndg_trc_reset();
        array_world::TearDown();
    }
    // The arrays, and a configuration whose group G1 has one device on each array named in
    // `units` (unit ids 0..2); `ctqm` is its QARNM_CTQM line after the group name.
    void conf(const std::array<std::string, 3> &arrays, const std::string &ctqm = "100 run",
              std::vector<int> units = {0, 1, 2}, int level = 0x10)
    {
        world(world_text(arrays, level));
        cfg_reset();
        cfg_clear();
        std::string text = "QARNM_MON\n127.0.0.1 31000 1000000 3000\nQARNM_CMD\n\\\\.\\PhysicalDrive1\n"
                           "\\\\.\\PhysicalDrive2\n\\\\.\\PhysicalDrive3\nQARNM_DEV\n";
        for (size_t i = 0; i < units.size(); i++) text += "G1 d" + std::to_string(i + 1) + " CL1-A 0 1 h0\n";
        text += "QARNM_CTQM\nG1 " + ctqm + "\n";
        ASSERT_EQ(conf_read_text(text), CFG_ST_OK) << sqw_log();
        for (cfg_cmddev *c = qarnm_conf.cmd_head.next; c != &qarnm_conf.cmd_head; c = c->next)
            ASSERT_EQ(qarnread(c->name), 0) << sqw_log();
        qarnm_conf.phys_units = cfg_nunits(); // as the verification at start leaves it
        for (size_t i = 0; i < units.size(); i++) {
            cfg_dev *d = cfg_finddev_a(text_cat({"d", std::to_string(i + 1)}).c_str());
            ASSERT_NE(d, nullptr);
            d->unit = units[i];
            d->info[0] = 0;
            d->info[1] = 1;
            d->info[2] = 0;
            d->info[3] = 0x10;
        }
        ASSERT_EQ(setuidchain(CFG_LIST_A), 0) << sqw_log();
        tm_init();
        qarndg_trc.ctl.flags |= TRC_ON;
        qarndg_trc.ctl.level = 15;
        std::memset(qarndg_trc.ctl.mask, 0xFF, sizeof qarndg_trc.ctl.mask);
    }
    mon_grprec *group()
    {
        mon_link *l = mon_tbl[0].groups.next;
        return l == &mon_tbl[0].groups ? nullptr : reinterpret_cast<mon_grprec *>(l);
    }
    // One cycle: the clock moves on by the interval and the due timer runs.
    void cycle()
    {
        clk.advance_ms(int64_t(interval) * 10);
        tm_dispatch();
    }
    // The CTQM state of CTG 3 on array i, read under the model's lock.
    template <class Fn> void on(int i, Fn fn)
    {
        std::lock_guard<std::mutex> lk(model.mu);
        fn(model.arrays[SERIALS[i]].ext.ctqms[CTG]);
    }
    std::vector<std::array<uint8_t, 9>> orders(int i)
    {
        std::vector<std::array<uint8_t, 9>> v;
        on(i, [&](sim_ctqm &q) { v = q.run.orders; });
        return v;
    }
    int pair_status(int i)
    {
        std::lock_guard<std::mutex> lk(model.mu);
        return sim_pair_get(model, SERIALS[i], 0x10, 64)->status;
    }
};

using blocks = std::vector<std::array<uint8_t, 9>>;

TEST_F(monctqm, start_finds_one_member_per_array_and_arms_the_cycle)
{
    conf({"", "", ""}, "250 run");
    ASSERT_GE(mon_init(), 0) << sqw_log();
    mon_grprec *g = group();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->ctqm_mode, 1);
    EXPECT_EQ(g->ctqm_interval, 250);
    int n = 0;
    for (mon_link *l = g->members.next; l != &g->members; l = l->next, n++) {
        const ctqm_member *m = mon_ctqment(l);
        EXPECT_EQ(m->req.serial, int32_t(SERIALS[n]));
        EXPECT_EQ(m->req.objno, 0x10);
        EXPECT_EQ(m->req.flags, 0) << "remote copy";
        EXPECT_EQ(m->req.unit, n);
    }
    EXPECT_EQ(n, 3);
    EXPECT_EQ(g->sent, CTQM_UNKNOWN);
    EXPECT_EQ(g->inc, CTQM_INC_UNKNOWN);
    EXPECT_TRUE(
        logged("[MON_CTQMINI(QARN)] : Started 'G1' group with 'RUN' as thread for CTQM at 2500(ms).\n"))
        << sqw_log();
    interval = 249;
    cycle();
    EXPECT_TRUE(orders(0).empty()) << "not due before its interval";
    interval = 1;
    cycle();
    EXPECT_EQ(orders(0).size(), 1u) << sqw_log();
}

struct modecase {
    const char *name;
    const char *mode;
    blocks first;  // the orders of the first cycle on every array
    blocks second; // of the second
};

class monctqm_mode : public monctqm, public ::testing::WithParamInterface<modecase> {};

// The arrays start with received 0x20 and committed 0x1F: the first cycle commits 0x20 and
// sends 0x21; the second commits 0x21 (received by then) and sends 0x22.
TEST_P(monctqm_mode, commits_what_all_received_and_sends_the_next_q_marker)
{
    const modecase &c = GetParam();
    const std::string st = "latest=0x20 committed=0x1F rcv=0x20";
    conf({st, st, st}, std::string("100 ") + c.mode);
    ASSERT_GE(mon_init(), 0) << sqw_log();
    cycle();
    for (int i = 0; i < 3; i++) EXPECT_EQ(orders(i), c.first) << "array " << i;
    EXPECT_TRUE(
        logged("[MON_CTQMEXE] : Committed 'Q-Marker = 0x00000020' to 'G1' group, CTG status = 0x01\n"))
        << sqw_log();
    cycle();
    blocks both = c.first;
    both.insert(both.end(), c.second.begin(), c.second.end());
    for (int i = 0; i < 3; i++) EXPECT_EQ(orders(i), both) << "array " << i;
    on(1, [](sim_ctqm &q) {
        EXPECT_EQ(q.committed, 0x21u);
        EXPECT_EQ(q.latest, 0x22u);
    });
}

const modecase MODECASES[] = {
    {"run", "run", {order(5, 0, 0x20), order(2, 0, 0x21)}, {order(5, 0, 0x21), order(2, 0, 0x22)}},
    {"freeze_run",
     "freeze/run",
     {order(5, 0, 0x20), order(1, 0, 0), order(4, 0, 0x21)},
     {order(5, 0, 0x21), order(1, 0, 0), order(4, 0, 0x22)}},
};
INSTANTIATE_TEST_SUITE_P(cases, monctqm_mode, ::testing::ValuesIn(MODECASES),
                         [](const auto &i) { return std::string(i.param.name); });

// The group commits the smallest Q-Marker its members received, and its own count of sent
// Q-Markers goes on from the largest any member reported.
TEST_F(monctqm, commits_the_smallest_received_of_a_lagging_member)
{
    conf({"latest=0x30 committed=0x10 rcv=0x30", "latest=0x28 committed=0x10 rcv=0x28 lag=1",
          "latest=0x30 committed=0x12 rcv=0x30"});
    ASSERT_GE(mon_init(), 0) << sqw_log();
    cycle();
    EXPECT_EQ(orders(0), (blocks{order(5, 0, 0x28), order(2, 0, 0x31)}));
    cycle(); // array 1 has not received 0x31 yet
    EXPECT_EQ(orders(2).size(), 3u) << "only a send";
    EXPECT_EQ(orders(2).back(), order(2, 0, 0x32));
    cycle();
    EXPECT_EQ(orders(2).at(3), order(5, 0, 0x31));
}

struct suspcase {
    const char *name;
    int suspend;                  // the first member's suspend byte
    std::array<blocks, 3> orders; // per array, of the cycle that finds the suspension
};

class monctqm_susp : public monctqm, public ::testing::WithParamInterface<suspcase> {};

// Array 2's consistency group suspends at its second read (status 5): the members are
// ordered to suspend together, once, however long the status stays.
TEST_P(monctqm_susp, orders_the_members_to_suspend_together_once)
{
    const suspcase &c = GetParam();
    const std::string first = "suspend=" + std::to_string(c.suspend);
    conf({first, "", "suspendafter=2"});
    ASSERT_GE(mon_init(), 0) << sqw_log();
    cycle();
    std::array<size_t, 3> before;
    for (int i = 0; i < 3; i++) before[i] = orders(i).size();
    cycle();
    for (int i = 0; i < 3; i++) {
        const blocks all = orders(i);
        EXPECT_EQ(blocks(all.begin() + long(before[i]), all.end()), c.orders[i]) << "array " << i;
    }
    EXPECT_TRUE(logged("[MON_CTQMEXE] : Invoked to suspend on 'G1' group because of CTG status = 0x05, QM "
                       "info[Sent_QM = 0x00000065, Recv_QM = 0x00000064, CMMT_QM = 0x00000064]\n"))
        << sqw_log();
    EXPECT_EQ(pair_status(0), SIM_PSUE);
    EXPECT_EQ(pair_status(2), SIM_PSUE);
    for (int k = 0; k < 2; k++) cycle();
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(orders(i).size(), before[i] + c.orders[i].size()) << "nothing more, array " << i;
    EXPECT_EQ(group()->suspended, 1);
}

const suspcase SUSPCASES[] = {
    {"to_the_normal_members", 0, {blocks{order(6, 8, 0)}, blocks{order(6, 8, 0)}, blocks{}}},
    {"stop_first_then_every_member",
     1,
     {blocks{order(8, 0, 0), order(6, 8, 0)}, blocks{order(8, 0, 0), order(6, 8, 0)},
      blocks{order(6, 8, 0)}}},
};
INSTANTIATE_TEST_SUITE_P(cases, monctqm_susp, ::testing::ValuesIn(SUSPCASES),
                         [](const auto &i) { return std::string(i.param.name); });

// An array that can no longer be reached (its command device answers every transfer NOT
// READY) marks its member failed: nothing is written while it is lost, and once it answers
// again the group learns its Q-Markers anew from the members.
TEST_F(monctqm, a_lost_array_stops_the_orders_until_it_answers_again)
{
    conf({"", "", ""});
    ASSERT_GE(mon_init(), 0) << sqw_log();
    cycle();
    ASSERT_EQ(orders(0).size(), 1u) << sqw_log();
    {
        std::lock_guard<std::mutex> lk(model.mu);
        model.arrays[64016].notready = true;
    }
    cycle();
    EXPECT_TRUE(logged("MON(QARN): CTQM Read failed :G1, d2, Serial#64016,ldev#16,mu#0,opcode(0x26)\n"))
        << sqw_log();
    EXPECT_EQ(orders(0).size(), 1u);
    EXPECT_EQ(orders(2).size(), 1u);
    EXPECT_EQ(group()->ctgstat, 0x81);
    EXPECT_EQ(group()->sent, CTQM_UNKNOWN);
    {
        std::lock_guard<std::mutex> lk(model.mu);
        model.arrays[64016].notready = false;
        model.arrays[64016].ext.ctqms[CTG].latest = 0x70; // sent further before it was lost
    }
    cycle();
    EXPECT_EQ(orders(2).back(), order(2, 0, 0x71));
}

// A lock held by another host's instance (the first member's lock byte, which only the lock
// form of the read reports) skips the cycle; the timer runs on.
TEST_F(monctqm, a_lock_of_another_host_skips_the_cycle)
{
    conf({"lock=1", "", ""});
    ASSERT_GE(mon_init(), 0) << sqw_log();
    cycle();
    cycle();
    for (int i = 0; i < 3; i++) EXPECT_TRUE(orders(i).empty()) << "array " << i;
    EXPECT_TRUE(logged("[MON_CTQMEXE] : 'G1' group is being LOCKed from an instance of another HOST\n"));
    on(0, [](sim_ctqm &q) { q.lock = false; });
    cycle();
    EXPECT_EQ(orders(0).size(), 1u);
}

TEST_F(monctqm, a_lock_byte_of_a_later_member_is_not_read)
{
    conf({"", "lock=1", ""});
    ASSERT_GE(mon_init(), 0) << sqw_log();
    cycle();
    EXPECT_EQ(orders(1).size(), 1u);
}

TEST_F(monctqm, an_inc_change_forgets_the_q_markers)
{
    conf({"", "", ""});
    ASSERT_GE(mon_init(), 0) << sqw_log();
    cycle();
    on(2, [](sim_ctqm &q) {
        q.run.inc = 1;
        q.latest = 0x90;
    });
    cycle();
    EXPECT_TRUE(
        logged("[MON_CTQMEXE] : Detected unmatched INC number on 'G1' group, OLD_INC = 0 <-> NEW_INC = 1.\n"))
        << sqw_log();
    EXPECT_EQ(orders(0).size(), 1u);
    cycle();
    EXPECT_EQ(orders(0).back(), order(2, 0, 0x91));
}

struct startcase {
    const char *name;
    const char *ctqm;
    std::vector<int> units;
    int level;
    bool disable;
    int rc;           // of mon_init
    const char *line; // logged, or empty
};

class monctqm_start : public monctqm, public ::testing::WithParamInterface<startcase> {};

TEST_P(monctqm_start, ignores_or_refuses_groups_it_cannot_run)
{
    const startcase &c = GetParam();
    if (c.disable) ::setenv("QARNM_CTQM_DISABLE", "0", 1);
    conf({"", "", ""}, c.ctqm, c.units, c.level);
    const int rc = mon_init();
    EXPECT_EQ(rc < 0 ? -1 : 0, c.rc);
    if (*c.line) {
        EXPECT_TRUE(logged(c.line)) << sqw_log();
    }
    if (c.rc == 0) {
        EXPECT_EQ(group()->ctqm_mode, 0);
        cycle();
        for (int i = 0; i < 3; i++) EXPECT_TRUE(orders(i).empty());
    }
}

const startcase STARTCASES[] = {
    {"one_member",
     "100 run",
     {0, 0},
     0x10,
     false,
     0,
     "MON(QARN):WARNING : This group(G1) is ignored for QARNM_CTQM because of 'unit = 1 OR interval = "
     "100'.\n"},
    {"interval_zero",
     "0 run",
     {0, 1, 2},
     0x10,
     false,
     0,
     "MON(QARN):WARNING : This group(G1) is ignored for QARNM_CTQM because of 'unit = 3 OR interval = 0'.\n"},
    {"disabled", "100 run", {0, 1, 2}, 0x10, true, 0, ""},
    {"old_arrays",
     "100 run",
     {0, 1, 2},
     0x0E,
     false,
     -1,
     "MON(QARN): This group(G1) for QARNM_CTQM should not be used on this RAID(type = 0,mver = 14).\n"},
};
INSTANTIATE_TEST_SUITE_P(cases, monctqm_start, ::testing::ValuesIn(STARTCASES),
                         [](const auto &i) { return std::string(i.param.name); });

} // namespace
