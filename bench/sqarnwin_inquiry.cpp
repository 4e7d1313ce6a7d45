// The device layer's inquiry and DOS-name walk: sdev_inq83 of a simulated disk over the
// frame protocol (open, connect, standard INQUIRY, parse, close), the same on a disk that
// needs the page 83h pass, and a walk over 2000 physical-drive DOS names, cached and with the
// list read anew.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/qarndg.h"
#include "osd/hostroot.h"
#include "osd/sqarnwin.h"
#include "standin/disksim/disksim.h"

namespace {

int32_t quiet(const char *) { return 1; }

// The new directory becomes DUO_SYSROOT before the two resets, so that a root looked up after them
// is this one.
struct bench_root {
    std::string dir;
    bench_root()
    {
        char tmpl[] = "/tmp/duob.XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::setenv("DUO_SYSROOT", dir.c_str(), 1);
        hostroot_reset();
        sqarnwin_reset();
        qarndg_setlogout(quiet, quiet);
    }
    ~bench_root()
    {
        sqarnwin_reset();
        std::filesystem::remove_all(dir);
    }
};

// The caller owns sim and must keep it alive until dsk_serve_stop, because the serving goes on
// after this returns. It starts last, once the disk is loaded and published.
void serve(disksim &sim, const char *text)
{
    scenario s;
    scn_parse(text, s, nullptr);
    dsk_load(s, sim, nullptr);
    dsk_publish(sim);
    dsk_serve_start(sim);
}

void BM_inquiry_standard(benchmark::State &state)
{
    bench_root r;
    disksim sim;
    serve(sim, "disk drive=1 family=S3 serial=64015 ldev=0x10 port=CL1-A\n");
    for (auto _ : state) {
        // Failure shows in two ways, as null or as SDEV_NODEV, so both are tested.
        sdev_info *in = sdev_inq83(0, 0, 1, nullptr);
        if (!in || in == SDEV_NODEV) state.SkipWithError("inquiry failed");
        benchmark::DoNotOptimize(in);
    }
    // Stopped while sim and the root still exist; both go out of scope right after.
    dsk_serve_stop(sim);
}
BENCHMARK(BM_inquiry_standard);

void BM_inquiry_page83(benchmark::State &state)
{
    bench_root r;
    disksim sim;
    serve(sim, "disk drive=1 family=V2 code=1 serial=0x1f2e ldev=0x3a0 port=CL2-C\n");
    for (auto _ : state) {
        sdev_info *in = sdev_inq83(0, 0, 1, nullptr);
        if (!in || in == SDEV_NODEV) state.SkipWithError("inquiry failed");
        benchmark::DoNotOptimize(in);
    }
    dsk_serve_stop(sim);
}
BENCHMARK(BM_inquiry_page83);

void dos_names(const std::string &dir, int n)
{
    // Drive 7 becomes the file PhysicalDrive7 holding \Device\Harddisk7\DR7: the file's name is
    // the DOS name and its line the device path.
    std::filesystem::create_directories(dir + "/dosdevices");
    for (int i = 0; i < n; ++i) {
        std::ofstream f(dir + "/dosdevices/PhysicalDrive" + std::to_string(i));
        f << "\\Device\\Harddisk" << i << "\\DR" << i << "\n";
    }
}

void walk(benchmark::State &state, bool reload)
{
    bench_root r;
    dos_names(r.dir, 2000);
    char name[256];
    for (auto _ : state) {
        // The drop lies inside the timed loop, so the reload variant pays for reading the 2000
        // names in each pass.
        if (reload) dosdev_drop();
        // The cursor of the walk: null starts it from the beginning, so it is set anew for each
        // pass.
        const char *st = nullptr;
        int k = 0;
        while (finddosdev(&st, "PhysicalDrive", name, sizeof name)) ++k;
        if (k != 2000) state.SkipWithError("walk lost names");
    }
    // Counted in names, so the reported rate is per name and not per walk.
    state.SetItemsProcessed(state.iterations() * 2000);
}
void BM_dosname_walk_cached(benchmark::State &state) { walk(state, false); }
void BM_dosname_walk_reload(benchmark::State &state) { walk(state, true); }
BENCHMARK(BM_dosname_walk_cached);
BENCHMARK(BM_dosname_walk_reload);

} // namespace

BENCHMARK_MAIN();
