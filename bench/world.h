// The world a benchmark runs in: a temporary emulation root with the log writers silenced,
// and the array model served by the stand-in manager on a thread of this process, with the
// link to it open.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/median.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarnmdc.h"
#include "osd/hostroot.h"
#include "standin/arraysim/arraysim.h"
#include "tests/support/fakemgr/fakemgr.h"

inline int32_t bench_quiet(const char *) { return 1; }

// A fresh emulation root below /tmp as DUO_SYSROOT, the unnumbered instance, the names and
// the manager link reset, and the log lines dropped; removed again at the end.
struct bench_root {
    std::string dir;

    bench_root()
    {
        char tmpl[] = "/tmp/duo.bench.XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::setenv("DUO_SYSROOT", dir.c_str(), 1);
        ::unsetenv("QARNMINST");
        hostroot_reset();
        names_reset();
        cm_reset();
        qarndg_setlogout(bench_quiet, bench_quiet);
    }
    ~bench_root()
    {
        qarndg_setlogout(nullptr, nullptr);
        std::filesystem::remove_all(dir);
    }
    bench_root(const bench_root &) = delete;
    bench_root &operator=(const bench_root &) = delete;
};

// The model loaded from a scenario text and the manager serving it on a thread; ok once the
// link to it is open.
struct bench_manager {
    sim_model model;
    fakemgr_server srv;
    std::thread thr;
    bool ok = false;

    explicit bench_manager(const std::string &text)
    {
        std::string err;
        if (sim_load_text(model, text, &err) != 0 || fakemgr_open(srv, &model, -1, 0) != 0) return;
        thr = std::thread([this] { fakemgr_run(srv); });
        ok = cm_opennosig() == 0;
    }
    ~bench_manager()
    {
        cm_close();
        fakemgr_stop(srv);
        if (thr.joinable()) thr.join();
        fakemgr_close(srv);
        cm_reset();
    }
    bench_manager(const bench_manager &) = delete;
    bench_manager &operator=(const bench_manager &) = delete;
};

// Both, the root made first and removed last.
struct bench_world : bench_root, bench_manager {
    explicit bench_world(const std::string &text) : bench_manager(text) {}
};

// How a group benchmark measures the growth of its cost from 64 to 1024 pairs on a shared,
// loaded machine. Each iteration is one turn: the 64-pair operation runs SMALL_PER_TURN
// times and the 1024-pair one once, the larger first in every other turn, so that both see
// the same load. A turn's ratio is the large run's time over the median of its small runs;
// ratio_to_64 is the median over the turns (close to 16 when the cost grows linearly), and
// ratio_lo and ratio_hi the lowest and highest turn, which show how far to trust it. One
// untimed turn goes first: a first run pays for fresh memory and the manager's first
// replies, which is not the growth of the work.
//
// cpu_ratio is the same for the CPU time of the whole process (the command and the manager
// thread), which waits on the other do not count in: it tells work that grows faster than
// the group from waits that do.
//
// run(n, err) sets up whatever it needs untimed and returns the span of one operation on n
// pairs (bench_span::of), or one of negative wall time with err set when it failed.
struct bench_span {
    double wall = 0, cpu = 0; // seconds

    static double cpu_now()
    {
        timespec t;
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    }
    // The span of f().
    template <class F> static bench_span of(F &&f)
    {
        const double c0 = cpu_now();
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return {w, cpu_now() - c0};
    }
    static bench_span failed() { return {-1, 0}; }
};
using bench_case = std::function<bench_span(int n, std::string *err)>;

constexpr int BENCH_SMALL = 64, BENCH_LARGE = 1024, SMALL_PER_TURN = 5;

// The load average of the last minute, as /proc/loadavg gives it (0 when unreadable).
inline double bench_load()
{
    double l = 0;
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &l) != 1) l = 0;
        std::fclose(f);
    }
    return l;
}

inline void bench_growth(benchmark::State &state, const bench_case &run)
{
    std::string err;
    // The median of the small runs of a turn, wall and CPU apart.
    auto small = [&] {
        std::vector<double> w, c;
        for (int k = 0; k < SMALL_PER_TURN; k++) {
            const bench_span s = run(BENCH_SMALL, &err);
            if (s.wall < 0) return bench_span::failed();
            w.push_back(s.wall);
            c.push_back(s.cpu);
        }
        return bench_span{bench_median(w), bench_median(c)};
    };
    if (run(BENCH_SMALL, &err).wall < 0 || run(BENCH_LARGE, &err).wall < 0) {
        state.SkipWithError(err.c_str());
        return;
    }
    std::vector<double> ts, tl, ratio, cratio;
    const double load0 = bench_load();
    for (auto _ : state) {
        const bool large_first = ts.size() % 2 == 1;
        bench_span l = large_first ? run(BENCH_LARGE, &err) : bench_span{};
        const bench_span s = l.wall >= 0 ? small() : bench_span::failed();
        if (!large_first && s.wall >= 0) l = run(BENCH_LARGE, &err);
        if (s.wall <= 0 || l.wall < 0) {
            state.SkipWithError(err.empty() ? "a run took no time" : err.c_str());
            return;
        }
        state.SetIterationTime(l.wall);
        ts.push_back(s.wall);
        tl.push_back(l.wall);
        ratio.push_back(l.wall / s.wall);
        if (s.cpu > 0) cratio.push_back(l.cpu / s.cpu);
    }
    state.counters["t64_ms"] = bench_median(ts) * 1e3;
    state.counters["t1024_ms"] = bench_median(tl) * 1e3;
    state.counters["ratio_to_64"] = bench_median(ratio);
    state.counters["ratio_lo"] = *std::min_element(ratio.begin(), ratio.end());
    state.counters["ratio_hi"] = *std::max_element(ratio.begin(), ratio.end());
    state.counters["cpu_ratio"] = bench_median(cratio);
    state.counters["load"] = (load0 + bench_load()) / 2;
}

// Registers a group benchmark: one turn per iteration, the 1024-pair run's time as the
// iteration's.
#define BENCH_GROWTH(fn)                                                                                     \
    BENCHMARK(fn)->Iterations(bench_turns())->UseManualTime()->Unit(benchmark::kMillisecond)
