// sitegrab swap takeover of a group of 64 and of 1024 pairs against the stand-in manager on
// a thread: the local S-VOLs are swap-suspended and swap-resynchronised through the
// executor, with every status poll and check the takeover makes.
//
// The clock of the process is a counting seam: a sleep costs nothing and moves the clock
// on, so the measured time is the time outside the waits that the takeover prescribes, and
// the counter wait_s reports those waits beside it (the model settles a pair at its first
// status read, so the executors' status polls rarely sleep). per_pair is the measured time
// per pair; ratio_to_64 is a run's time over that of 64 pairs, close to 16 for 1024 pairs
// when the cost is linear.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "bench/world.h"
#include "cmd/ctlmain.h"
#include "cmd/duoctl.h"
#include "osd/clockseam.h"

namespace {

std::string scenario(int n)
{
    std::string s = "array serial=64016 type=0x21 mver=1 hver=9\n"
                    "array serial=64015 type=0x21 mver=1 hver=9\n"
                    "instance units=64016,64015\n"
                    "instance inst=1 units=64015,64016\n"
                    "group name=G1 addr=127.0.0.2 service=31001\n"
                    "group name=G1 inst=1 addr=127.0.0.1 service=31000\n";
    char b[512];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b,
                      "ldev serial=64016 ldev=%d port=%d tid=%d lun=%d\n"
                      "ldev serial=64015 ldev=%d port=%d tid=%d lun=%d\n"
                      "dev group=G1 name=d%04d serial=64016 ldev=%d mu=h0\n"
                      "dev group=G1 inst=1 name=d%04d serial=64015 ldev=%d mu=h0\n"
                      "pair pserial=64015 pldev=%d sserial=64016 sldev=%d mu=h0 status=pair "
                      "fence=data\n",
                      i, i % 16, i / 256, i % 256, i, i % 16, i / 256, i % 256, i, i, i, i, i, i);
        s += b;
    }
    return s;
}

// Host time plus the time the command slept: its sleeps return at once. The manager's
// thread sleeps for real (it waits for room in a full client queue), and its sleeps are
// not the takeover's.
struct counting_clock {
    std::atomic<int64_t> slept{0};
    std::thread::id command = std::this_thread::get_id();
    clock_seam seam{};

    static int64_t host_us(clockid_t id)
    {
        timespec t;
        ::clock_gettime(id, &t);
        return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
    }
    static int64_t s_mono(void *c)
    {
        return host_us(CLOCK_MONOTONIC) + static_cast<counting_clock *>(c)->slept.load();
    }
    static int64_t s_real(void *c)
    {
        return host_us(CLOCK_REALTIME) + static_cast<counting_clock *>(c)->slept.load();
    }
    static void s_sleep(void *c, int64_t us)
    {
        auto *k = static_cast<counting_clock *>(c);
        if (std::this_thread::get_id() != k->command) {
            std::this_thread::sleep_for(std::chrono::microseconds(us > 0 ? us : 0));
            return;
        }
        k->slept.fetch_add(us > 0 ? us : 0);
    }
    static int s_poll(void *, struct pollfd *fds, unsigned n, int timeout_ms)
    {
        return ::poll(fds, n, timeout_ms);
    }
    counting_clock()
    {
        seam = clock_seam{s_mono, s_real, s_sleep, s_poll, this};
        clock_install(&seam);
    }
    ~counting_clock() { clock_install(nullptr); }
};

void BM_sitegrab_swap(benchmark::State &state)
{
    const int n = int(state.range(0));
    const bench_root root;
    const std::string text = scenario(n);
    counting_clock clock;
    int64_t slept = 0;
    double timed_s = 0;
    // The command record of a takeover of the group.
    auto command = [] {
        evt_reset();
        evt_cmdrec &r = evt_cmd[0];
        r.command = EVT_SITEGRAB;
        r.flags = EVT_F_GROUP;
        r.tkind = EVT_TK_GROUP;
        r.mun = r.unitid = -1;
        r.timeout = r.interval = -1;
        std::strcpy(r.group, "G1");
        ctl_msgon = 0;
        return &r;
    };
    {
        // Untimed: see bench_ratio_to_64.
        bench_manager warm(text);
        if (warm.ok) sitegrab_run("sitegrab", command());
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<bench_manager>(text);
        evt_cmdrec *r = command();
        const int64_t before = clock.slept.load();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = w->ok ? sitegrab_run("sitegrab", r) : -1;
        timed_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        slept += clock.slept.load() - before;
        w.reset();
        state.ResumeTiming();
        if (rc != 1) {
            state.SkipWithError(("swap takeover gave " + std::to_string(rc)).c_str());
            break;
        }
    }
    state.SetComplexityN(n);
    state.counters["per_pair"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    const double iters = double(state.iterations() ? state.iterations() : 1);
    state.counters["wait_s"] = benchmark::Counter(double(slept) / 1e6 / iters);
    bench_ratio_to_64(state, n, timed_s);
}

BENCHMARK(BM_sitegrab_swap)
    ->Arg(64)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
