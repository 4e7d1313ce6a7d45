// The qarnm.conf reader on a file of 10 000 devices in 1 000 groups beside one of 1 000
// devices in 100 groups (ten devices and one paired-instance address per group), parsed in
// turn in one run. The reader keeps names in indexes, so the time per device must not grow
// with the file: the ratio of the two totals stays near 10 (between 10 and 11).
#include <benchmark/benchmark.h>
#include <netdb.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "cfg/qarnmcfg.h"
#include "lib/names.h"
#include "lib/qarndg.h"
#include "osd/sqarndl.h"

namespace {

int32_t quiet(const char *) { return 1; }

std::FILE *conf_file(int groups, int per_group)
{
    std::string t = "QARNM_MON\n127.0.0.1 31000 1000 3000\nQARNM_CMD\n\\\\.\\PhysicalDrive1\n"
                    "\\\\.\\PhysicalDrive2\nQARNM_LDEV\n";
    char line[128];
    for (int g = 0; g < groups; g++)
        for (int d = 0; d < per_group; d++) {
            std::snprintf(line, sizeof line, "group%04d dev%04d_%02d %d %d h%d\n", g, g, d, 64015 + d % 2,
                          g * per_group + d, d % 4);
            t += line;
        }
    t += "QARNM_INST\n";
    for (int g = 0; g < groups; g++) {
        std::snprintf(line, sizeof line, "group%04d 127.0.0.%d %d\n", g, 2 + g % 200, 31001 + g % 7);
        t += line;
    }
    std::FILE *f = std::tmpfile();
    std::fputs(t.c_str(), f);
    return f;
}

// One read of the file; the nanoseconds it took.
double read_ns(std::FILE *f)
{
    std::rewind(f);
    cfg_reset();
    names_reset();
    int st = 0;
    // The thread's processor time: the machine is shared, and waits for other work are no
    // cost of the reader.
    timespec t0, t1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    qarnmcfgetent(f, &st);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    if (st != 0) std::abort();
    return double(t1.tv_sec - t0.tv_sec) * 1e9 + double(t1.tv_nsec - t0.tv_nsec);
}

void BM_qarnm_conf_10k_vs_1k(benchmark::State &state)
{
    std::FILE *small = conf_file(100, 10);
    std::FILE *big = conf_file(1000, 10);
    double ts = 0, tb = 0;
    for (auto _ : state) {
        ts += read_ns(small);
        tb += read_ns(big);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ns_per_dev_1k"] = ts / n / 1000;
    state.counters["ns_per_dev_10k"] = tb / n / 10000;
    state.counters["ratio_10k_1k"] = tb / ts;
    std::fclose(small);
    std::fclose(big);
    cfg_reset();
}
BENCHMARK(BM_qarnm_conf_10k_vs_1k)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    setenv("IPV6_GET_ADDR", "4", 1);
    sdl_set_gethostbyname([](const char *) -> struct hostent * { return nullptr; });
    qarndg_setlogout(quiet, quiet);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
