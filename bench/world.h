// The world a benchmark runs in: a temporary emulation root with the log writers silenced,
// and the array model served by the stand-in manager on a thread of this process, with the
// link to it open.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "lib/names.h"
#include "lib/qarndg.h"
#include "lib/qarnmdc.h"
#include "osd/hostroot.h"
#include "standin/arraysim/arraysim.h"
#include "standin/mgrsim/mgrsim.h"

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
    mgrsim_server srv;
    std::thread thr;
    bool ok = false;

    explicit bench_manager(const std::string &text)
    {
        std::string err;
        if (sim_load_text(model, text, &err) != 0 || mgrsim_open(srv, &model, -1, 0) != 0) return;
        thr = std::thread([this] { mgrsim_run(srv); });
        ok = cm_opennosig() == 0;
    }
    ~bench_manager()
    {
        cm_close();
        mgrsim_stop(srv);
        if (thr.joinable()) thr.join();
        mgrsim_close(srv);
        cm_reset();
    }
    bench_manager(const bench_manager &) = delete;
    bench_manager &operator=(const bench_manager &) = delete;
};

// Both, the root made first and removed last.
struct bench_world : bench_root, bench_manager {
    explicit bench_world(const std::string &text) : bench_manager(text) {}
};

// Sets the counter ratio_to_64 of a run of n pairs: its mean timed seconds over those of the
// run of 64 pairs, which the table runs first. Close to 16 for 1024 pairs when the cost grows
// linearly with the group. Each benchmark makes one untimed run before it times any: the
// small size is timed over many runs and the large one over a single run, and without it
// the ratio would weigh the first run's cold start (fresh memory, the manager's first
// replies) against warm ones instead of the growth of the work.
inline void bench_ratio_to_64(benchmark::State &state, int n, double timed_s)
{
    static double small_s = 0;
    const double run_s = timed_s / double(state.iterations() ? state.iterations() : 1);
    if (n == 64) small_s = run_s;
    if (small_s > 0) state.counters["ratio_to_64"] = benchmark::Counter(run_s / small_s);
}
