#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

// The best of `passes` timed runs in seconds, for ratios reported as counters beside a baseline.
template <typename F> double bestSeconds(F&& run, int passes = 5)
{
    double best = 1e9;
    for (int pass = 0; pass < passes; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(run());
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}
