// Throughput of the job builder writing one full 8 x 12 inch page at 300 dpi into
// memory, against a plain memcpy of the same image bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "tallwind/TallwindLexaJobBldr.h"

namespace {

constexpr uint32_t kWidth = 2464;
constexpr uint32_t kHeight = 3624;
constexpr size_t kImageBytes = size_t{3} * kWidth * kHeight;

// Collects a stream into memory reserved up front, so the run measures the writer
// and not the growth of a string.
class MemorySink : public std::streambuf {
  public:
    explicit MemorySink(size_t capacity) : m_memory(capacity) {}
    void rewind() { m_used = 0; }
    size_t used() const { return m_used; }
    char* data() { return m_memory.data(); }

  protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        const size_t n = static_cast<size_t>(count);
        if (m_used + n > m_memory.size()) return 0;
        std::memcpy(m_memory.data() + m_used, data, n);
        m_used += n;
        return count;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

  private:
    std::vector<char> m_memory;
    size_t m_used = 0;
};

const std::vector<uint8_t>& image() {
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> data(kImageBytes);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + i / 977);
        return data;
    }();
    return pixels;
}

void reportRate(benchmark::State& state) {
    const double bytes = static_cast<double>(state.iterations()) * kImageBytes;
    state.counters["GB/s"] =
        benchmark::Counter(bytes, benchmark::Counter::kIsRate, benchmark::Counter::OneK::kIs1000);
}

void BM_Memcpy(benchmark::State& state) {
    MemorySink sink(kImageBytes);
    const std::vector<uint8_t>& pixels = image();
    for (auto _ : state) {
        std::memcpy(sink.data(), pixels.data(), pixels.size());
        benchmark::DoNotOptimize(sink.data());
        benchmark::ClobberMemory();
    }
    reportRate(state);
}

void writeJob(benchmark::State& state, const vrk::LexantoTag& encoding, size_t factor) {
    MemorySink sink(factor * kImageBytes + 4096);
    std::ostream out(&sink);
    const std::vector<uint8_t>& pixels = image();
    for (auto _ : state) {
        sink.rewind();
        vrk::TallwindLexantoJobBuilder builder(out, encoding);
        builder.setMarkingMedia(vrk::kMarkingMedia8x12Glossy);
        builder.setPaperType(vrk::kPaperType8Inch);
        builder.setImageSizePixels(kWidth, kHeight);
        builder.beginJob(vrk::TallwindLexantoJobBuilder::kJobPrint);
        builder.beginPage(kWidth, kHeight);
        builder.sendImageBuffer(pixels.data(), pixels.size());
        builder.endPage();
        builder.endJob();
        benchmark::DoNotOptimize(sink.data());
        benchmark::ClobberMemory();
    }
    state.counters["stream MB"] = static_cast<double>(sink.used()) / 1e6;
    reportRate(state);
}

void BM_JobBinMotrl(benchmark::State& state) {
    writeJob(state, vrk::LexantoEncoding::kBinMotrl, 1);
}

void BM_JobAEHMotrl(benchmark::State& state) {
    writeJob(state, vrk::LexantoEncoding::kAEHMotrl, 2);
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JobBinMotrl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JobAEHMotrl)->Unit(benchmark::kMillisecond);

// Prints the usual table, then each job's rate as a share of memcpy's.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("GB/s");
            if (rate != run.counters.end() && run.run_type == Run::RT_Iteration) {
                m_rates[run.benchmark_name()] = rate->second.value;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto memcpyRate = m_rates.find("BM_Memcpy");
        if (memcpyRate == m_rates.end() || memcpyRate->second <= 0) return;
        for (const auto& [name, rate] : m_rates) {
            if (name == "BM_Memcpy") continue;
            std::printf("%-16s %6.2f GB/s = %.3f x memcpy (%.2f GB/s)\n", name.c_str(), rate / 1e9,
                        rate / memcpyRate->second, memcpyRate->second / 1e9);
        }
    }

  private:
    std::map<std::string, double> m_rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
