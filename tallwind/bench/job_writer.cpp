// Throughput of the job builder writing one full 8 x 12 inch page at 300 dpi into
// memory, against a plain memcpy of the same image bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "tallwind/TallwindLexaJobBldr.h"
#include "tallwind/bench/BenchBaseline.h"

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

void BM_Memcpy(benchmark::State& state) {
    const std::vector<uint8_t>& pixels = image();
    vrk::benchbaseline::measureMemcpy(state, pixels.data(), pixels.size(), pixels.size());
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
    vrk::benchbaseline::reportRate(state, kImageBytes);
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

}  // namespace

int main(int argc, char** argv) {
    return vrk::benchbaseline::runAgainstBaseline(argc, argv, "BM_Memcpy");
}
