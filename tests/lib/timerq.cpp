// Timer queue: order of expiry, one timer per dispatch, disarming, caller-owned entries,
// the base time, and timers armed from a timer's callback. All on the fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "lib/qarndg_trc.h"
#include "lib/timerq.h"
#include "tests/support/fakeclock.h"
#include "tests/support/logcapture.h"

namespace {

std::vector<int> *fired = nullptr;

void record(void *arg) { fired->push_back(static_cast<int>(reinterpret_cast<intptr_t>(arg))); }

void *key(int n) { return reinterpret_cast<void *>(static_cast<intptr_t>(n)); }

class timerq_test : public ::testing::Test {
  protected:
    void SetUp() override
    {
        fired = &runs;
        tm_init();
    }
    void TearDown() override
    {
        // Run what a test left queued, so that no allocated entry outlives it.
        for (int i = 0; i < 100 && tm_dispatch() != TM_IDLE_TICKS; i++) clock.advance_ms(100000);
        fired = nullptr;
    }
    void ticks(int n) { clock.advance_ms(n * 10); }

    fake_clock clock;
    log_capture log;
    std::vector<int> runs;
};

TEST_F(timerq_test, runs_by_expiry_and_equal_expiries_in_arming_order)
{
    tm_timeout(key(1), record, 5, nullptr);
    tm_timeout(key(2), record, 5, nullptr);
    tm_timeout(key(3), record, 3, nullptr);
    EXPECT_EQ(tm_dispatch(), 3); // nothing due yet: the ticks until the first
    EXPECT_TRUE(runs.empty());
    ticks(5);
    EXPECT_EQ(tm_dispatch(), TM_DUE_TICKS); // one run per dispatch, more are due
    EXPECT_EQ(tm_dispatch(), TM_DUE_TICKS);
    EXPECT_EQ(tm_dispatch(), TM_IDLE_TICKS);
    EXPECT_EQ(runs, (std::vector<int>{3, 1, 2}));
}

TEST_F(timerq_test, dispatch_of_an_empty_queue_waits_the_idle_ticks)
{
    EXPECT_EQ(tm_dispatch(), TM_IDLE_TICKS);
    tm_timeout(key(1), record, 10, nullptr);
    ticks(4);
    EXPECT_EQ(tm_dispatch(), 6);
    ticks(6);
    EXPECT_EQ(tm_dispatch(), TM_IDLE_TICKS);
    EXPECT_EQ(runs, (std::vector<int>{1}));
}

TEST_F(timerq_test, untimeout_returns_the_ticks_left)
{
    struct row {
        const char *name;
        int delay, waited, expect;
        const char *logged;
    } rows[] = {
        {"left", 40, 3, 37, ""},
        {"exactly_due", 10, 10, 1, ""},
        {"overdue", 10, 14, -4, "tm_untimeout():over time = 40ms \n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        log.clear();
        tm_timeout(key(7), record, r.delay, nullptr);
        ticks(r.waited);
        EXPECT_EQ(tm_untimeout(key(7)), r.expect);
        EXPECT_EQ(tm_dispatch(), TM_IDLE_TICKS); // it is gone
        if (*r.logged) {
            EXPECT_NE(log.text().find(r.logged), std::string::npos) << log.text();
        } else {
            EXPECT_EQ(log.text(), "");
        }
    }
    EXPECT_TRUE(runs.empty());
}

TEST_F(timerq_test, untimeout_of_an_unknown_argument_logs_and_returns_0)
{
    tm_timeout(key(1), record, 5, nullptr);
    EXPECT_EQ(tm_untimeout(key(2)), 0);
    EXPECT_NE(log.text().find("tm_untimeout():Can't find on the timer_queue \n"), std::string::npos);
    EXPECT_EQ(tm_untimeout(key(1)), 5);
}

TEST_F(timerq_test, untimeout_removes_only_the_first_timer_of_the_argument)
{
    tm_timeout(key(1), record, 5, nullptr);
    tm_timeout(key(1), record, 8, nullptr);
    EXPECT_EQ(tm_untimeout(key(1)), 5);
    ticks(8);
    tm_dispatch();
    EXPECT_EQ(runs, (std::vector<int>{1}));
}

TEST_F(timerq_test, untimeout_takes_the_argument_first_in_queue_order_among_equal_expiries)
{
    tm_entry e[5];
    tm_timeout(key(2), record, 5, &e[0]);
    tm_timeout(key(1), record, 5, &e[1]);
    tm_timeout(key(1), record, 5, &e[2]);
    tm_timeout(key(2), record, 5, &e[3]);
    tm_timeout(key(1), record, 7, &e[4]);
    auto queued = [&] {
        std::string q;
        for (const tm_entry &x : e) q += x.next == &x ? '-' : 'q';
        return q;
    };
    EXPECT_EQ(tm_untimeout(key(1)), 5);
    EXPECT_EQ(queued(), "q-qqq");
    EXPECT_EQ(tm_untimeout(key(2)), 5);
    EXPECT_EQ(queued(), "--qqq");
    EXPECT_EQ(tm_untimeout(key(1)), 5);
    EXPECT_EQ(queued(), "---qq");
    ticks(7);
    tm_dispatch();
    tm_dispatch();
    EXPECT_EQ(runs, (std::vector<int>{2, 1}));
    EXPECT_EQ(queued(), "-----");
}

// Arming, disarming and dispatching at random, against a plain sorted list of what should
// be queued, with few arguments and few expiries so that both repeat: the same timers run
// in the same order, and disarming finds the same ones with the same ticks left.
TEST_F(timerq_test, random_work_matches_a_sorted_list)
{
    struct ref {
        int32_t expiry;
        int arg;
    };
    std::vector<ref> model; // in queue order
    std::vector<int> want;
    uint32_t seed = 12345;
    auto rnd = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % n);
    };
    int32_t now = 0; // ticks since the base
    for (int step = 0; step < 4000; step++) {
        SCOPED_TRACE(step);
        const int op = rnd(10);
        if (op < 5) {
            const int arg = rnd(6) + 1, delay = rnd(8);
            if (model.empty()) now = 0;
            ASSERT_NE(tm_timeout(key(arg), record, delay, nullptr), nullptr);
            auto at = model.begin();
            while (at != model.end() && at->expiry <= now + delay) ++at;
            model.insert(at, ref{now + delay, arg});
        } else if (op < 7) {
            const int arg = rnd(6) + 1;
            auto at = model.begin();
            while (at != model.end() && at->arg != arg) ++at;
            int32_t expect = 0;
            if (at != model.end()) {
                expect = at->expiry - now == 0 ? 1 : at->expiry - now;
                model.erase(at);
            }
            ASSERT_EQ(tm_untimeout(key(arg)), expect);
        } else if (op < 8) {
            const int t = rnd(3);
            ticks(t);
            now += t;
        } else {
            if (!model.empty() && now >= model.front().expiry) {
                want.push_back(model.front().arg);
                model.erase(model.begin());
            }
            const int32_t expect = model.empty()       ? TM_IDLE_TICKS
                : now >= model.front().expiry ? TM_DUE_TICKS
                                              : model.front().expiry - now;
            ASSERT_EQ(tm_dispatch(), expect);
        }
    }
    ticks(100);
    while (tm_dispatch() != TM_IDLE_TICKS) {
    }
    for (const ref &r : model) want.push_back(r.arg);
    EXPECT_EQ(runs, want);
}

TEST_F(timerq_test, caller_entry_is_used_in_place_and_unlinked_after)
{
    tm_entry e;
    EXPECT_EQ(tm_timeout(key(4), record, 2, &e), &e);
    EXPECT_EQ(e.kind, TM_USER);
    EXPECT_NE(e.next, &e);
    ticks(2);
    tm_dispatch();
    EXPECT_EQ(runs, (std::vector<int>{4}));
    EXPECT_EQ(e.next, &e);
    EXPECT_EQ(e.prev, &e);

    // Armed again in the same storage and removed: unlinked again, never freed.
    tm_timeout(key(4), record, 9, &e);
    EXPECT_EQ(tm_untimeout(key(4)), 9);
    EXPECT_EQ(e.next, &e);
    EXPECT_EQ(e.prev, &e);
}

TEST_F(timerq_test, a_caller_entry_armed_again_while_queued_moves_to_its_new_expiry)
{
    tm_entry e{};
    tm_timeout(key(1), record, 2, &e);
    tm_timeout(key(2), record, 5, nullptr);
    tm_timeout(key(1), record, 9, &e);
    ticks(9);
    EXPECT_EQ(tm_dispatch(), TM_DUE_TICKS);
    EXPECT_EQ(tm_dispatch(), TM_IDLE_TICKS);
    EXPECT_EQ(runs, (std::vector<int>{2, 1}));
    EXPECT_EQ(e.next, &e);
}

TEST_F(timerq_test, arming_on_an_empty_queue_restarts_the_base)
{
    ticks(500);
    tm_entry *a = tm_timeout(key(1), record, 7, nullptr);
    EXPECT_EQ(a->expiry, 7);
    ticks(3);
    tm_entry *b = tm_timeout(key(2), record, 7, nullptr); // queue not empty: same base
    EXPECT_EQ(b->expiry, 10);
}

namespace rearm {
int count = 0;
void again(void *arg)
{
    fired->push_back(static_cast<int>(reinterpret_cast<intptr_t>(arg)));
    // The entry that runs is no longer queued: disarming its argument finds nothing.
    EXPECT_EQ(tm_untimeout(arg), 0);
    if (++count < 3) tm_timeout(arg, again, 4, nullptr);
    tm_timeout(key(9), record, 1, nullptr);
}
} // namespace rearm

TEST_F(timerq_test, a_callback_may_arm_timers_with_its_own_argument)
{
    rearm::count = 0;
    tm_timeout(key(5), rearm::again, 4, nullptr);
    for (int i = 0; i < 20; i++) {
        ticks(1);
        tm_dispatch();
    }
    EXPECT_EQ(runs, (std::vector<int>{5, 9, 5, 9, 5, 9}));
}

TEST_F(timerq_test, a_negative_delay_runs_at_once_and_blocks_no_other_timer)
{
    tm_timeout(key(1), record, 3, nullptr);
    tm_timeout(key(2), record, -5, nullptr);
    EXPECT_EQ(tm_dispatch(), 3);
    ticks(3);
    tm_dispatch();
    EXPECT_EQ(runs, (std::vector<int>{2, 1}));
}

// The longest delay a wait can ask for (the manager caps a forwarded wait at INT32_MAX
// ticks) sorts behind every timer that comes due earlier and keeps none of them from running.
TEST_F(timerq_test, the_longest_delay_sorts_last_and_blocks_no_other_timer)
{
    tm_timeout(key(1), record, 10, nullptr);
    ticks(1);
    tm_timeout(key(2), record, INT32_MAX, nullptr);
    tm_timeout(key(3), record, 20, nullptr);
    EXPECT_EQ(tm_dispatch(), 9);
    ticks(9);
    EXPECT_EQ(tm_dispatch(), 11);
    ticks(11);
    EXPECT_EQ(tm_dispatch(), INT32_MAX - 20);
    EXPECT_EQ(runs, (std::vector<int>{1, 3}));
    EXPECT_EQ(tm_untimeout(key(2)), INT32_MAX - 20);
}

// The ticks since the base pass 2^31 (and 2^32) while the queue never empties, after about
// 248 days: the order, the one run per dispatch, the results of the dispatch and of disarming
// hold there as at the start.
TEST_F(timerq_test, the_contracts_hold_while_the_ticks_since_the_base_pass_2_to_the_31)
{
    const struct row {
        const char *name;
        int64_t since_base;
    } rows[] = {
        {"at_the_start", 0},
        {"just_below_2_31", (int64_t{1} << 31) - 3},
        {"at_2_31", int64_t{1} << 31},
        {"past_2_31", (int64_t{1} << 31) + 7},
        {"past_2_32", (int64_t{1} << 32) + 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        tm_init();
        runs.clear();
        log.clear();
        // Timers of a far delay keep the queue from emptying, and so the base from moving,
        // while the clock runs to the row's count.
        tm_entry keep[8];
        int kept = 0;
        for (int64_t at = 0;; at += int64_t{1} << 30) {
            tm_timeout(key(99), record, INT32_MAX, &keep[kept++]);
            const int64_t step = std::min<int64_t>(r.since_base - at, int64_t{1} << 30);
            if (step <= 0) break;
            clock.advance_ms(step * 10);
        }
        tm_timeout(key(1), record, 5, nullptr);
        tm_timeout(key(2), record, 3, nullptr);
        tm_timeout(key(3), record, 5, nullptr);
        tm_timeout(key(4), record, INT32_MAX, nullptr);
        tm_timeout(key(5), record, 9, nullptr);
        tm_timeout(key(6), record, 4, nullptr);
        for (int i = 0; i < kept; i++) tm_untimeout(key(99));
        log.clear();

        EXPECT_EQ(tm_dispatch(), 3);
        ticks(3);
        EXPECT_EQ(tm_dispatch(), 1);
        ticks(1);
        EXPECT_EQ(tm_untimeout(key(6)), 1); // exactly due
        EXPECT_EQ(tm_dispatch(), 1);
        ticks(1);
        EXPECT_EQ(tm_dispatch(), TM_DUE_TICKS);
        EXPECT_EQ(tm_dispatch(), 4);
        ticks(8);
        EXPECT_EQ(tm_untimeout(key(5)), -4);
        EXPECT_NE(log.text().find("tm_untimeout():over time = 40ms \n"), std::string::npos) << log.text();
        EXPECT_EQ(tm_dispatch(), INT32_MAX - 13);
        EXPECT_EQ(runs, (std::vector<int>{2, 1, 3}));
        EXPECT_EQ(tm_untimeout(key(4)), INT32_MAX - 13);
        EXPECT_EQ(tm_dispatch(), TM_IDLE_TICKS);
    }
}

TEST_F(timerq_test, init_forgets_queued_timers)
{
    tm_entry e;
    tm_timeout(key(1), record, 1, &e);
    tm_init();
    ticks(5);
    EXPECT_EQ(tm_dispatch(), TM_IDLE_TICKS);
    EXPECT_TRUE(runs.empty());
}

} // namespace

namespace {

class timerq_trace_test : public timerq_test {
  protected:
    void SetUp() override
    {
        timerq_test::SetUp();
        qarndg_trc_reset();
        qarndg_trc.ctl.flags = TRC_ON | TRC_HOOK;
        std::memset(qarndg_trc.ctl.mask, 0, sizeof qarndg_trc.ctl.mask);
        qarndg_trc.ctl.mask[24 / 8] = 1 << (24 % 8); // the timer's own selection bit
    }
    void TearDown() override
    {
        timerq_test::TearDown();
        qarndg_trc_reset();
    }
};

TEST_F(timerq_trace_test, traces_the_new_base_and_the_rest_time_at_level_7)
{
    qarndg_trc.ctl.level = 7;
    tm_timeout(key(1), record, 5, nullptr);
    EXPECT_EQ(tm_dispatch(), 5);
    EXPECT_NE(log.text().find("[TIMER] :Set to 0(10ms) base timer for queue null.\n"), std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("[TIMER] :Set to 5(10ms) restime for event waitting.\n"), std::string::npos);

    log.clear();
    qarndg_trc.ctl.level = 6;
    tm_dispatch();
    EXPECT_EQ(log.text(), "");
}

} // namespace
