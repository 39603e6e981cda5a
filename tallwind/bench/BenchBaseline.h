// memcpy as the yardstick of the job benchmarks: copying the same bytes is the
// least any writer or reader of them costs. Header-only, since each benchmark
// is its own executable.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vrk::benchbaseline {

inline constexpr const char* kRateCounter = "GB/s";

// Rate of bytesPerIteration bytes handled each iteration, in GB/s.
inline void reportRate(benchmark::State& state, size_t bytesPerIteration) {
    const double bytes = static_cast<double>(state.iterations()) * bytesPerIteration;
    state.counters[kRateCounter] =
        benchmark::Counter(bytes, benchmark::Counter::kIsRate, benchmark::Counter::OneK::kIs1000);
}

// Copies size bytes from source in pieces of pieceSize into memory reserved up front.
inline void measureMemcpy(benchmark::State& state, const void* source, size_t size,
                          size_t pieceSize) {
    std::vector<char> buffer(size);
    const auto* from = static_cast<const char*>(source);
    for (auto _ : state) {
        for (size_t start = 0; start < size; start += pieceSize) {
            std::memcpy(buffer.data() + start, from + start, std::min(pieceSize, size - start));
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    reportRate(state, size);
}

// Prints the usual table, then each benchmark's rate as a multiple of the baseline's.
class BaselineRatioReporter : public benchmark::ConsoleReporter {
  public:
    explicit BaselineRatioReporter(std::string baseline) : m_baseline(std::move(baseline)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find(kRateCounter);
            if (rate != run.counters.end() && run.run_type == Run::RT_Iteration) {
                m_rates[run.benchmark_name()] = rate->second.value;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto baseline = m_rates.find(m_baseline);
        if (baseline == m_rates.end() || baseline->second <= 0) return;
        for (const auto& [name, rate] : m_rates) {
            if (name == m_baseline) continue;
            std::printf("%-24s %6.2f GB/s = %.3f x memcpy (%.2f GB/s)\n", name.c_str(), rate / 1e9,
                        rate / baseline->second, baseline->second / 1e9);
        }
    }

  private:
    std::string m_baseline;
    std::map<std::string, double> m_rates;
};

// The body of a benchmark's main: runs what the command line selects and reports
// each against the benchmark named baseline.
inline int runAgainstBaseline(int argc, char** argv, const char* baseline) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BaselineRatioReporter reporter(baseline);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace vrk::benchbaseline
