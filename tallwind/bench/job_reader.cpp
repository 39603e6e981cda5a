// Reading a full-page 8x12 in job (2400 x 3600 dots, "BinMotrl") as the spooler
// hands it over, in 64 KiB pieces, against copying the same bytes in the same
// pieces: the language monitor buffers every byte it reads, so memcpy is the
// yardstick the reader has to stay well ahead of.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tallwind/TallwindLexaJobBldr.h"
#include "tallwind/TallwindLexaParser.h"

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
        uint64_t dataToSkip = 0;
        size_t commands = 0;
        for (size_t start = 0; start < job.size(); start += kPiece) {
            const uint8_t* piece = bytes + start;
            uint64_t length = std::min(kPiece, job.size() - start);
            const uint64_t skipped = std::min(dataToSkip, length);
            piece += skipped;
            length -= skipped;
            dataToSkip -= skipped;
            while (length > 0) {
                const uint8_t* cursor = nullptr;
                uint64_t dataLength = 0, command = 0, subCommand = 0;
                const uint8_t result =
                    parser.parseNext(piece, length, cursor, dataLength, command, subCommand, error);
                if (result == vrk::LexaParser::kParseError) {
                    state.SkipWithError("the job did not parse");
                    return;
                }
                if (result == vrk::LexaParser::kPieceUsedUp) break;
                ++commands;
                if (cursor == nullptr) {
                    dataToSkip = dataLength;
                    break;
                }
                length -= static_cast<uint64_t>(cursor - piece);
                piece = cursor;
                const uint64_t inPiece = std::min(dataLength, length);
                piece += inPiece;
                length -= inPiece;
                dataToSkip = dataLength - inPiece;
            }
        }
        benchmark::DoNotOptimize(commands);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * job.size()));
}
BENCHMARK(BM_ReadJobIn64KiBPieces)->Unit(benchmark::kMillisecond);

void BM_MemcpyIn64KiBPieces(benchmark::State& state) {
    const std::string& job = fullPageJob();
    std::vector<char> buffer(job.size());
    for (auto _ : state) {
        for (size_t start = 0; start < job.size(); start += kPiece) {
            std::memcpy(buffer.data() + start, job.data() + start,
                        std::min(kPiece, job.size() - start));
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * job.size()));
}
BENCHMARK(BM_MemcpyIn64KiBPieces)->Unit(benchmark::kMillisecond);

// Prints each run as usual and, at the end, the reader's speed as a multiple of memcpy's.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto found = run.counters.find("bytes_per_second");
            if (found != run.counters.end()) m_speeds[run.benchmark_name()] = found->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double reader = m_speeds["BM_ReadJobIn64KiBPieces"];
        const double copy = m_speeds["BM_MemcpyIn64KiBPieces"];
        if (reader > 0 && copy > 0) {
            std::printf(
                "job of %zu bytes: reader %.2f GB/s, memcpy %.2f GB/s, reader/memcpy %.2f\n",
                fullPageJob().size(), reader / 1e9, copy / 1e9, reader / copy);
        }
    }

  private:
    std::map<std::string, double> m_speeds;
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
