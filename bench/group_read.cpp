// Group reads against the stand-in manager on a thread: one local read of a group of N
// devices (two passes over a stream of N replies) per iteration. The per-device cost and
// the fitted complexity show whether the read stays linear from 256 to 4096 devices.
#include <benchmark/benchmark.h>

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
    for (auto _ : state) {
        grpctx *g = nullptr;
        if (rdcfg_local(&g, &op, "bench") != 0 || g->count != n) {
            state.SkipWithError("group read failed");
            pairlist_free(g);
            break;
        }
        pairlist_free(g);
    }
    state.SetComplexityN(n);
    state.counters["per_device"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_group_read)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
