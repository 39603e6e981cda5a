// memcpy as the yardstick of the page benchmarks: copying the same bytes is the
// least any writer, reader or converter of them costs. Each benchmark runs rounds
// in which the yardstick and the case alternate, one right after the other, so a
// busy machine slows both alike; it reports the ratio of each round (memcpy time
// over case time: 1.0 is memory speed) as the minimum and the median over the
// rounds. VRK_BENCH_ROUNDS sets the number of rounds (1 is the short mode CI runs).
// Header-only, since each benchmark is its own executable.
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

// Registers a benchmark that runs all its rounds in one go.
#define VRK_PAGE_BENCHMARK(function) \
    BENCHMARK(function)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)

namespace vrk::benchbaseline {

// A full 8 x 12 inch page at 300 dpi with the printer's margins, as the
// rendering plug-in makes it: 2464 x 3624 dots of three bytes.
inline constexpr uint32_t kPageWidth = 2464;
inline constexpr uint32_t kPageHeight = 3624;
inline constexpr size_t kPageBytes = size_t{3} * kPageWidth * kPageHeight;

inline int rounds() {
    const char* text = std::getenv("VRK_BENCH_ROUNDS");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : 15;
}

// Bytes that vary from dot to dot and row to row as a photograph's do, never
// constant runs: a case cannot get faster by meeting the same byte again.
inline std::vector<uint8_t> variedPage(size_t bytes, uint32_t seed = 1) {
    std::vector<uint8_t> data(bytes);
    uint32_t state = 0x9E3779B9u * seed + 1;
    for (size_t i = 0; i < bytes; ++i) {
        state = state * 1664525u + 1013904223u;
        // A smooth ramp plus noise of a few levels.
        data[i] = static_cast<uint8_t>((i / 3) % 2464 / 12 + (i / 7392) / 20 + (state >> 29));
    }
    return data;
}

// Runs the case against memcpy of `bytes` bytes over the rounds and reports both.
// The case function does one whole case (one page) and is timed as a whole, or
// returns the seconds of the part of it that counts; setUp, if any, runs before
// each case untimed (to refill what a case consumes, say).
template <typename Case, typename SetUp>
void againstMemcpy(benchmark::State& state, size_t bytes, Case&& runCase, SetUp&& setUp) {
    using Clock = std::chrono::steady_clock;
    const std::vector<uint8_t> source = variedPage(bytes, 7);
    std::vector<uint8_t> target(bytes);
    auto timeMemcpy = [&] {
        const auto start = Clock::now();
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    auto timeCase = [&]() -> double {
        setUp();
        if constexpr (std::is_same_v<std::invoke_result_t<Case&>, double>) {
            // The case times its own parts (leaving out what stands in for others).
            return runCase();
        } else {
            const auto start = Clock::now();
            runCase();
            benchmark::ClobberMemory();
            return std::chrono::duration<double>(Clock::now() - start).count();
        }
    };
    // One untimed round first: buffers touched, tables built, pages faulted in.
    timeMemcpy();
    timeCase();

    const int n = rounds();
    std::vector<double> ratios, caseTimes, memcpyTimes;
    for (auto _ : state) {
        for (int round = 0; round < n; ++round) {
            double yardstick = 0, measured = 0;
            // Which goes first alternates too.
            if (round % 2 == 0) {
                yardstick = timeMemcpy();
                measured = timeCase();
            } else {
                measured = timeCase();
                yardstick = timeMemcpy();
            }
            ratios.push_back(yardstick / measured);
            caseTimes.push_back(measured);
            memcpyTimes.push_back(yardstick);
        }
        state.SetIterationTime(caseTimes.back());
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const size_t m = values.size() / 2;
        return values.size() % 2 ? values[m] : (values[m - 1] + values[m]) / 2;
    };
    state.counters["x_memcpy_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["x_memcpy_median"] = median(ratios);
    state.counters["case_ms_median"] = 1e3 * median(caseTimes);
    state.counters["memcpy_ms_median"] = 1e3 * median(memcpyTimes);
    state.counters["rounds"] = n;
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
