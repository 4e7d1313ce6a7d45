// Create of a whole group through pairop_exec against the array model behind the stand-in
// manager on a thread: N SMPL pairs, one group read, the preparation and cross checks of
// every volume and one CREATEPAIR each. The model is reloaded (untimed) before each run, so
// every run creates all N pairs; ratio_to_64, the 1024-pair run's time over the 64-pair one's,
// should be about 16.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "bench/world.h"
#include "pairop/pairop.h"

namespace {

std::string scenario(int n)
{
    std::string s = "array serial=64015 type=7\narray serial=64016 type=7\n"
                    "instance units=64015\ninstance inst=1 units=64016\n"
                    "group name=G1\ngroup name=G1 inst=1\n";
    char b[512];
    for (int i = 0; i < n; ++i) {
        snprintf(b, sizeof b,
                 "ldev serial=64015 ldev=%d port=1 tid=%d lun=%d\n"
                 "ldev serial=64016 ldev=%d port=2 tid=%d lun=%d\n"
                 "dev group=G1 name=d%04d serial=64015 ldev=%d\n"
                 "dev group=G1 inst=1 name=d%04d serial=64016 ldev=%d\n",
                 256 + i, i / 256, i % 256, 2048 + i, i / 256, i % 256, i, 256 + i, i, 2048 + i);
        s += b;
    }
    return s;
}

void BM_create_group(benchmark::State &state)
{
    const int n = int(state.range(0));
    const std::string text = scenario(n);
    bench_world w(text);
    if (!w.ok) {
        state.SkipWithError("no stand-in manager");
        return;
    }
    pairop_rec op{};
    // The model reloaded, so that the create makes every pair again.
    auto reset = [&] {
        {
            std::lock_guard<std::mutex> lk(w.model.mu);
            std::string err;
            sim_load_text(w.model, text, &err);
        }
        memset(&op, 0, sizeof op);
        op.type = 2;
        op.target = PO_TGT_GROUP;
        op.muno = -1;
        op.pside = 1;
        op.fence = FENCE_DATA;
        op.reqarg1 = 1;
        strcpy(op.group, "G1");
    };
    reset();
    pairop_exec("bench", &op); // untimed: see bench_ratio_to_64
    double timed_s = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reset();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = pairop_exec("bench", &op);
        timed_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (rc != 0) {
            state.SkipWithError(("create failed: " + std::to_string(rc)).c_str());
            break;
        }
    }
    state.SetComplexityN(n);
    state.counters["per_pair"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    bench_ratio_to_64(state, n, timed_s);
}

BENCHMARK(BM_create_group)
    ->Arg(64)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
