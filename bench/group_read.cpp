// Group reads against the stand-in manager on a thread: one local read of a group of N
// devices (two passes over a stream of N replies), at 64 and 1024 devices in paired turns
// (bench_growth); ratio_to_64, about 16 when linear, shows whether the read stays linear.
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
    const std::string text[2] = {scenario(BENCH_SMALL), scenario(BENCH_LARGE)};
    bench_growth(state, [&](int n, std::string *err) {
        bench_world w(text[n == BENCH_SMALL ? 0 : 1]);
        if (!w.ok) return *err = "no stand-in manager", bench_span::failed();
        pairop_rec op{};
        op.target = PO_TGT_GROUP;
        op.muno = -1;
        strcpy(op.group, "G1");
        grpctx *g = nullptr;
        int rc = -1;
        const bench_span s = bench_span::of([&] { rc = rdcfg_local(&g, &op, "bench"); });
        const bool good = rc == 0 && g->count == n;
        pairlist_free(g);
        if (!good) return *err = "group read failed", bench_span::failed();
        return s;
    });
}

BENCH_GROWTH(BM_group_read);

} // namespace

BENCHMARK_MAIN();
