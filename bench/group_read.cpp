// Group reads against the stand-in manager on a thread: one local read of a group of N
// devices (two passes over a stream of N replies) per iteration. The per-device cost and
// ratio_to_64, the 1024-device read's time over the 64-device one's (about 16 when linear),
// show whether the read stays linear.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/world.h"
#include "pairop/grpctx.h"

namespace {

std::string scenario(int n)
{
    std::string s = "array serial=64015\ninstance units=64015\ngroup name=G1\n";
    char b[256];
    for (int i = 0; i < n; ++i) {
        snprintf(b, sizeof b,
                 "ldev serial=64015 ldev=%d port=%d tid=%d lun=%d\n"
                 "dev group=G1 name=dev%04d serial=64015 ldev=%d\n",
                 i, i % 16, i / 256, i % 256, i, i);
        s += b;
    }
    return s;
}

void BM_group_read(benchmark::State &state)
{
    const int n = int(state.range(0));
    bench_world w(scenario(n));
    if (!w.ok) {
        state.SkipWithError("no stand-in manager");
        return;
    }
    pairop_rec op{};
    op.target = PO_TGT_GROUP;
    op.muno = -1;
    strcpy(op.group, "G1");
    grpctx *g = nullptr;
    // Untimed (see bench_ratio_to_64): the first two reads of a large group still take fresh
    // memory for its table.
    for (int k = 0; k < 2; k++)
        if (rdcfg_local(&g, &op, "bench") == 0) pairlist_free(g);
    double timed_s = 0;
    for (auto _ : state) {
        g = nullptr;
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = rdcfg_local(&g, &op, "bench");
        timed_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (rc != 0 || g->count != n) {
            state.SkipWithError("group read failed");
            pairlist_free(g);
            break;
        }
        pairlist_free(g);
    }
    state.SetComplexityN(n);
    state.counters["per_device"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    bench_ratio_to_64(state, n, timed_s);
}

BENCHMARK(BM_group_read)
    ->Arg(64)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
