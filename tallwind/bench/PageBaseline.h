// The page the page benchmarks work on, and memcpy as their yardstick: copying
// the same bytes is the least any writer, reader or converter of them costs. The
// case and the yardstick alternate, one right after the other, so a busy machine
// slows both alike; each round gives the ratio memcpy time over case time (1.0 is
// memory speed). VRK_BENCH_ROUNDS sets the number of rounds (1 is the short mode
// CI runs). Only the standard library: the Windows tree, which has no Google
// Benchmark, measures with it under Wine too.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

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

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t m = values.size() / 2;
    return values.size() % 2 ? values[m] : (values[m - 1] + values[m]) / 2;
}

struct RoundResults {
    std::vector<double> ratios, caseSeconds, memcpySeconds;
};

// One untimed round first (buffers touched, tables built, pages faulted in), then
// rounds() rounds of the case against memcpy of `bytes` bytes. The case function
// does one whole case and is timed as a whole, or returns the seconds of the part
// of it that counts; setUp runs before each case untimed (to refill what a case
// consumes, say).
template <typename Case, typename SetUp>
RoundResults runAgainstMemcpy(size_t bytes, Case&& runCase, SetUp&& setUp) {
    using Clock = std::chrono::steady_clock;
    const std::vector<uint8_t> source = variedPage(bytes, 7);
    std::vector<uint8_t> target(bytes);
    auto timeMemcpy = [&] {
        const auto start = Clock::now();
        std::memcpy(target.data(), source.data(), bytes);
        // Keeps the copy from being dropped as unused.
        asm volatile("" : : "r"(target.data()) : "memory");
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
            asm volatile("" : : : "memory");
            return std::chrono::duration<double>(Clock::now() - start).count();
        }
    };
    timeMemcpy();
    timeCase();

    RoundResults results;
    const int n = rounds();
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
        results.ratios.push_back(yardstick / measured);
        results.caseSeconds.push_back(measured);
        results.memcpySeconds.push_back(yardstick);
    }
    return results;
}

}  // namespace vrk::benchbaseline
