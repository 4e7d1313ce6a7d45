// Timer queue: arming into a queue that already holds n timers, and dispatching them all,
// one per call, as the manager's main loop does. per_timer_16_vs_4096 arms and drains 16
// and then 4 096 timers in turn in each iteration and gives the cost of one timer at each
// size and their ratio: with arming and disarming logarithmic it stays within 3.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>

#include "lib/timerq.h"
#include "osd/clockseam.h"

namespace {

void noop(void *) {}

// A clock that moves only when told, so that every armed timer can be made due.
int64_t now_us = 1000000;
int64_t b_now(void *) { return now_us; }
void b_sleep(void *, int64_t us) { now_us += us; }
int b_poll(void *, struct pollfd *fds, unsigned n, int) { return ::poll(fds, n, 0); }
const clock_seam bench_clock = {b_now, b_now, b_sleep, b_poll, nullptr};

struct clock_guard {
    clock_guard() { clock_install(&bench_clock); }
    ~clock_guard() { clock_install(nullptr); }
    void advance_ms(int64_t ms) { now_us += ms * 1000; }
};

void arm_and_drain(benchmark::State &state)
{
    clock_guard clock;
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        tm_init();
        for (int i = 0; i < n; i++)
            tm_timeout(reinterpret_cast<void *>(static_cast<intptr_t>(i)), noop, (i * 7919) % 1000, nullptr);
        clock.advance_ms(10000);
        int runs = 0;
        while (tm_dispatch() != TM_IDLE_TICKS) runs++;
        benchmark::DoNotOptimize(runs);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(arm_and_drain)->Arg(16)->Arg(256)->Arg(4096);

double thread_ns()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// Arms n timers with spread expiries, disarms every eighth by its argument, and dispatches
// the rest.
void arm_disarm_drain(clock_guard &clock, int n)
{
    tm_init();
    for (int i = 0; i < n; i++)
        tm_timeout(reinterpret_cast<void *>(static_cast<intptr_t>(i)), noop, (i * 7919) % 1000, nullptr);
    for (int i = 0; i < n; i += 8) tm_untimeout(reinterpret_cast<void *>(static_cast<intptr_t>(i)));
    clock.advance_ms(10000);
    int runs = 0;
    while (tm_dispatch() != TM_IDLE_TICKS) runs++;
    benchmark::DoNotOptimize(runs);
}

void per_timer_16_vs_4096(benchmark::State &state)
{
    clock_guard clock;
    double small = 0, big = 0;
    for (auto _ : state) {
        // 256 queues of 16 beside one of 4 096: the same number of timers at each size.
        const double t0 = thread_ns();
        for (int k = 0; k < 256; k++) arm_disarm_drain(clock, 16);
        const double t1 = thread_ns();
        arm_disarm_drain(clock, 4096);
        small += t1 - t0;
        big += thread_ns() - t1;
    }
    const double n = static_cast<double>(state.iterations()) * 4096;
    state.counters["ns_per_timer_16"] = small / n;
    state.counters["ns_per_timer_4096"] = big / n;
    state.counters["ratio_4096_16"] = big / small;
}
BENCHMARK(per_timer_16_vs_4096)->Unit(benchmark::kMillisecond);

void disarm_last(benchmark::State &state)
{
    clock_guard clock;
    tm_init();
    const int n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; i++)
        tm_timeout(reinterpret_cast<void *>(static_cast<intptr_t>(i + 1)), noop, 100 + i, nullptr);
    for (auto _ : state) {
        // Disarm and re-arm the timer at the far end of the queue.
        void *last = reinterpret_cast<void *>(static_cast<intptr_t>(n));
        benchmark::DoNotOptimize(tm_untimeout(last));
        tm_timeout(last, noop, 100 + n, nullptr);
    }
    for (int i = 0; i < n; i++) tm_untimeout(reinterpret_cast<void *>(static_cast<intptr_t>(i + 1)));
}
BENCHMARK(disarm_last)->Arg(16)->Arg(256);

} // namespace

BENCHMARK_MAIN();
