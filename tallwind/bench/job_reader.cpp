// Reading a full-page 8x12 in job (2400 x 3600 dots, "BinMotrl") as the spooler
// hands it over, in 64 KiB pieces, against copying the same bytes in the same
// pieces: the language monitor buffers every byte it reads, so memcpy is the
// yardstick the reader has to stay well ahead of.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "lexanto/tests/support/LexantoStreamFixture.h"
#include "tallwind/TallwindLexaJobBldr.h"
#include "tallwind/TallwindLexaParser.h"
#include "tallwind/bench/BenchBaseline.h"

namespace {

constexpr size_t kPiece = 64 * 1024;

const std::string& fullPageJob() {
    static const std::string job = [] {
        constexpr uint32_t kWidth = 2400, kHeight = 3600;
        std::ostringstream out;
        vrk::TallwindLexantoJobBuilder builder(out);
        builder.setMarkingMedia(4);
        builder.setPaperType(2);
        builder.setImageSizePixels(kWidth, kHeight);
        builder.setCutList({1800, 3600});
        builder.beginJob(vrk::TallwindLexantoJobBuilder::kJobPrint);
        builder.beginPage(kWidth, kHeight);
        const std::vector<uint8_t> planes(3ull * kWidth * kHeight, 0x80);
        builder.sendImageBuffer(planes.data(), planes.size());
        builder.endPage();
        builder.endJob();
        return out.str();
    }();
    return job;
}

void BM_ReadJobIn64KiBPieces(benchmark::State& state) {
    const std::string& job = fullPageJob();
    const auto* bytes = reinterpret_cast<const uint8_t*>(job.data());
    vrk::TallwindLexaParser parser(16);
    vrk::Error error;
    for (auto _ : state) {
        parser.reset();
        size_t commands = 0;
        const bool parsed = vrk::lexantotest::readInPieces(
            parser, bytes, job.size(), [] { return kPiece; },
            [&commands](const vrk::lexantotest::Reported&) { ++commands; }, error);
        if (!parsed) {
            state.SkipWithError("the job did not parse");
            return;
        }
        benchmark::DoNotOptimize(commands);
    }
    state.counters["job MB"] = static_cast<double>(job.size()) / 1e6;
    vrk::benchbaseline::reportRate(state, job.size());
}
BENCHMARK(BM_ReadJobIn64KiBPieces)->Unit(benchmark::kMillisecond);

void BM_MemcpyIn64KiBPieces(benchmark::State& state) {
    const std::string& job = fullPageJob();
    vrk::benchbaseline::measureMemcpy(state, job.data(), job.size(), kPiece);
}
BENCHMARK(BM_MemcpyIn64KiBPieces)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return vrk::benchbaseline::runAgainstBaseline(argc, argv, "BM_MemcpyIn64KiBPieces");
}
