// The median of a benchmark's samples (the mean of the middle two for an even count; 0 for
// none): what the benchmarks report of paired runs on a noisy machine; and how many turns
// they take.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <vector>

// The turns (iterations) of a benchmark that runs a set number of them: $DUO_BENCH_TURNS,
// else its own number (the test suite's smoke run takes 1).
inline int bench_turns(int dflt = 7)
{
    const char *v = std::getenv("DUO_BENCH_TURNS");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : dflt;
}

inline double bench_median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
