// sitegrab swap takeover of a group of 64 and of 1024 pairs against the stand-in manager on
// a thread, in paired turns (bench_growth): the local S-VOLs are swap-suspended and
// swap-resynchronised through the executor, with every status poll and check the takeover
// makes.
//
// The clock of the process is a counting seam: a sleep costs nothing and moves the clock
// on, so the measured time is the time outside the waits that the takeover prescribes, and
// the counter wait_s reports those waits of a 1024-pair run beside it (the model settles a
// pair at its first status read, so the executors' status polls rarely sleep). ratio_to_64,
// close to 16 when the cost is linear, is the 1024-pair run's time over the 64-pair one's.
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
    const bench_root root;
    const std::string text[2] = {scenario(BENCH_SMALL), scenario(BENCH_LARGE)};
    counting_clock clock;
    int64_t slept = 0;
    int large_runs = 0;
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
    bench_growth(state, [&](int n, std::string *err) {
        auto w = std::make_unique<bench_manager>(text[n == BENCH_SMALL ? 0 : 1]);
        evt_cmdrec *r = command();
        const int64_t before = clock.slept.load();
        int rc = -1;
        const bench_span s = bench_span::of([&] { rc = w->ok ? sitegrab_run("sitegrab", r) : -1; });
        if (n == BENCH_LARGE) {
            slept += clock.slept.load() - before;
            large_runs++;
        }
        w.reset();
        if (rc != 1) return *err = "swap takeover gave " + std::to_string(rc), bench_span::failed();
        return s;
    });
    state.counters["wait_s"] = double(slept) / 1e6 / (large_runs ? large_runs : 1);
}

BENCH_GROWTH(BM_sitegrab_swap);

} // namespace

BENCHMARK_MAIN();
