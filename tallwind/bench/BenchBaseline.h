// Google Benchmark around the page yardstick of PageBaseline.h: each benchmark
// reports the ratio of its rounds to memcpy as the minimum and the median over
// the rounds. Header-only, since each benchmark is its own executable.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "tallwind/bench/PageBaseline.h"

// Registers a benchmark that runs all its rounds in one go.
#define VRK_PAGE_BENCHMARK(function) \
    BENCHMARK(function)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)

namespace vrk::benchbaseline {

// Runs the case against memcpy of `bytes` bytes over the rounds (see
// runAgainstMemcpy) and reports both.
template <typename Case, typename SetUp>
void againstMemcpy(benchmark::State& state, size_t bytes, Case&& runCase, SetUp&& setUp) {
    RoundResults results;
    for (auto _ : state) {
        results = runAgainstMemcpy(bytes, runCase, setUp);
        state.SetIterationTime(results.caseSeconds.back());
    }
    state.counters["x_memcpy_min"] =
        *std::min_element(results.ratios.begin(), results.ratios.end());
    state.counters["x_memcpy_median"] = median(results.ratios);
    state.counters["case_ms_median"] = 1e3 * median(results.caseSeconds);
    state.counters["memcpy_ms_median"] = 1e3 * median(results.memcpySeconds);
    state.counters["rounds"] = static_cast<double>(results.ratios.size());
}

template <typename Case>
void againstMemcpy(benchmark::State& state, size_t bytes, Case&& runCase) {
    againstMemcpy(state, bytes, std::forward<Case>(runCase), [] {});
}

// A case run for its own time only (no memory-speed yardstick applies), as the
// median of the rounds.
template <typename Case>
void timeRounds(benchmark::State& state, Case&& runCase) {
    using Clock = std::chrono::steady_clock;
    runCase();
    std::vector<double> times;
    const int n = rounds();
    for (auto _ : state) {
        for (int round = 0; round < n; ++round) {
            const auto start = Clock::now();
            runCase();
            times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
        state.SetIterationTime(times.back());
    }
    std::sort(times.begin(), times.end());
    state.counters["case_ms_min"] = 1e3 * times.front();
    state.counters["case_ms_median"] = 1e3 * times[times.size() / 2];
    state.counters["rounds"] = n;
}

// Reports failures (a case whose output did not check out) in the exit status,
// so the short run in CI fails on them.
class FailureCountingReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) m_failed = m_failed || run.error_occurred;
    }
    bool failed() const { return m_failed; }

  private:
    bool m_failed = false;
};

inline int runBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FailureCountingReporter console;
    benchmark::RunSpecifiedBenchmarks(&console);
    benchmark::Shutdown();
    return console.failed() ? 1 : 0;
}

}  // namespace vrk::benchbaseline
