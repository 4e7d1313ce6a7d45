// VXSRA's line tokenizer over a large pair display, as the discovery reads it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "sra/sra.h"

static void BM_read_tokens_display(benchmark::State &state)
{
    std::string text;
    for (int i = 0; i < 10000; ++i)
        text += "ORA dev" + std::to_string(i) + " L 5AC0FFEE12345600 " + std::to_string(i % 256) + " 64034 " +
            std::to_string(i) + " P-VOL PAIR NEVER 64035 " + std::to_string(i) +
            " - 5 - - - - - 6AC0FFEE0000000000000000000000AA\n";
    for (auto _ : state) {
        // A stream read to its end has nothing left, so each iteration opens a new one. It reads
        // straight out of text, which must stay unchanged until the fclose.
        FILE *fp = fmemopen(text.data(), text.size(), "r");
        token_reader rd;
        rd.fp = fp;
        token_line tl;
        int lines = 0;
        while (read_tokens(rd, "duoshow", tl)) lines += tl.count > 20;
        std::fclose(fp);
        benchmark::DoNotOptimize(lines);
    }
    // Each iteration counts the full text, so the rate includes the separators and line ends.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_read_tokens_display);

BENCHMARK_MAIN();
