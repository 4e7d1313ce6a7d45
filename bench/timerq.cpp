// Timer queue: arming into a queue that already holds n timers (a walk of the sorted
// list), and dispatching them all, one per call, as the manager's main loop does.
#include <benchmark/benchmark.h>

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
