// Benchmarks of the buffered file: log lines through the whole-records buffer into an output
// callback (the trace ring's path) and into a real file of a temporary emulation root.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "lib/qarnfl.h"
#include "osd/hostroot.h"
#include "osd/sqarnfl.h"

namespace {

// A temporary emulation root with drive C:, removed at the end.
struct bench_root {
    std::string dir;
    bench_root()
    {
        char tmpl[] = "/tmp/duo.bench.XXXXXX";
        dir = ::mkdtemp(tmpl);
        std::filesystem::create_directories(dir + "/drives/c");
        ::setenv("DUO_SYSROOT", dir.c_str(), 1);
        hostroot_reset();
        sqarnfl_reset();
    }
    ~bench_root() { std::filesystem::remove_all(dir); }
};

int count_cb(void *arg, bfile *, const void *, int count)
{
    *static_cast<int64_t *>(arg) += count;
    return count;
}

void run_lines(benchmark::State &state, bfile *f, size_t len)
{
    std::string line(len, 'x');
    line.back() = '\n';
    for (auto _ : state)
        benchmark::DoNotOptimize(qarnfl_write(f, line.data(), static_cast<int>(line.size())));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}

void BM_LinesToCallback(benchmark::State &state)
{
    bench_root root;
    int64_t out = 0;
    qarnfl_cbpair cb = {count_cb, &out};
    bfile *f = nullptr;
    if (qarnfl_open("C:\\ring.trc", OSD_O_WRONLY | OSD_O_CREAT, 0600,
                    QFL_BUFFERED | QFL_RECORDS | QFL_CALLBACK, &f, 0, &cb) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    run_lines(state, f, static_cast<size_t>(state.range(0)));
    qarnfl_close(f);
    benchmark::DoNotOptimize(out);
}
BENCHMARK(BM_LinesToCallback)->Arg(80)->Arg(400)->Arg(5000);

void BM_LinesToFile(benchmark::State &state)
{
    bench_root root;
    bfile *f = nullptr;
    if (qarnfl_open("C:\\bench.log", OSD_O_WRONLY | OSD_O_CREAT | OSD_O_TRUNC, 0600,
                    QFL_BUFFERED | QFL_RECORDS, &f, 0, nullptr) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    run_lines(state, f, 100);
    qarnfl_close(f);
}
BENCHMARK(BM_LinesToFile);

} // namespace

BENCHMARK_MAIN();
