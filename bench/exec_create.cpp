// Create of a whole group through pairop_exec against the array model behind the stand-in
// manager on a thread: N SMPL pairs, one group read, the preparation and cross checks of
// every volume and one CREATEPAIR each, at 64 and 1024 pairs in paired turns (bench_growth);
// every run starts from a freshly loaded model, so it creates all N pairs. ratio_to_64
// should be about 16.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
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
    const std::string text[2] = {scenario(BENCH_SMALL), scenario(BENCH_LARGE)};
    bench_growth(state, [&](int n, std::string *err) {
        bench_world w(text[n == BENCH_SMALL ? 0 : 1]);
        if (!w.ok) return *err = "no stand-in manager", bench_span::failed();
        pairop_rec op{};
        op.type = 2;
        op.target = PO_TGT_GROUP;
        op.muno = -1;
        op.pside = 1;
        op.fence = FENCE_DATA;
        op.reqarg1 = 1;
        strcpy(op.group, "G1");
        int rc = -1;
        const bench_span s = bench_span::of([&] { rc = pairop_exec("bench", &op); });
        if (rc != 0) return *err = "create failed: " + std::to_string(rc), bench_span::failed();
        return s;
    });
}

BENCH_GROWTH(BM_create_group);

} // namespace

BENCHMARK_MAIN();
