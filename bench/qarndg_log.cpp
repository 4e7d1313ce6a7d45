// Benchmarks of a log line: the prefixed and plain forms through a writer hook (the
// command-log path), and the command-log line of a long command.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lib/qarndg.h"

namespace {

int64_t taken = 0;
int32_t sink(const char *text)
{
    taken += static_cast<int64_t>(text[0]);
    return 1;
}

void BM_logf_prefixed(benchmark::State &st)
{
    qarndg_log_reset();
    qarndg_setlogout(sink, nullptr);
    for (auto _ : st) qarndg_logf("[%s] L_CMD(SUSPPAIR) ERROR :rc = %d\n", "sitegrab", -17);
    qarndg_log_reset();
}
BENCHMARK(BM_logf_prefixed);

void BM_lognf_plain(benchmark::State &st)
{
    qarndg_log_reset();
    qarndg_setlogout(sink, nullptr);
    for (auto _ : st) qarndg_lognf("SrcLine: %d\n\n", 42);
    qarndg_log_reset();
}
BENCHMARK(BM_lognf_plain);

void BM_cmdline_long(benchmark::State &st)
{
    std::vector<std::string> words(200, "-option");
    std::vector<const char *> argv;
    for (const auto &w : words) argv.push_back(w.c_str());
    for (auto _ : st) qarndg_cmdline("QARN", static_cast<int>(argv.size()), argv.data());
    qarndg_log_reset();
}
BENCHMARK(BM_cmdline_long);

} // namespace

BENCHMARK_MAIN();
