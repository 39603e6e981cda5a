// The job builder writing one full page into memory in each encoding, from
// planar and from interleaved input (into memory that lends the writer room, and
// into memory that does not), against memcpy of the page's image bytes.
// Each case's output is read back once, every image byte into planes, and
// compared with what it must hold before any round is timed.
#include <benchmark/benchmark.h>

#include <ostream>
#include <vector>

#include "tallwind/bench/BenchBaseline.h"
#include "tallwind/bench/BenchJobs.h"

namespace {

using namespace vrk::benchbaseline;
using namespace vrk::benchjobs;

void writeCase(benchmark::State& state, const vrk::LexantoTag& encoding, uint32_t pixelFormat,
               bool sinkLends = true) {
    const bool hex = encoding == vrk::LexantoEncoding::kAEHMotrl;
    const bool interleaved = pixelFormat == vrk::kPixelFormatRGBInterleaved;
    const std::vector<uint8_t> image = variedPage(kPageBytes);
    const std::vector<uint8_t> expected = interleaved ? planesOfInterleaved(image) : image;

    MemorySink sink((hex ? 2 : 1) * kPageBytes + 64 * 1024, sinkLends);
    std::ostream out(&sink);
    // The builder lives across pages as the SDK's and the plug-in's do.
    vrk::TallwindLexantoJobBuilder builder(out, encoding);
    auto writeOnce = [&] {
        sink.rewind();
        writePageJob(builder, pixelFormat, image);
        benchmark::DoNotOptimize(sink.data());
    };

    writeOnce();
    std::vector<uint8_t> planes(kPageBytes);
    vrk::TallwindLexaParser parser(16);
    if (!readImagePlanes(sink.data(), sink.used(), planes, hex, parser) || planes != expected) {
        state.SkipWithError("the written job does not hold the page");
        return;
    }
    againstMemcpy(state, kPageBytes, writeOnce);
    state.counters["stream_MB"] = static_cast<double>(sink.used()) / 1e6;
}

void BM_WriteBinMotrlFromPlanes(benchmark::State& state) {
    writeCase(state, vrk::LexantoEncoding::kBinMotrl, vrk::kPixelFormatBGRPlanar);
}
void BM_WriteBinMotrlFromInterleaved(benchmark::State& state) {
    writeCase(state, vrk::LexantoEncoding::kBinMotrl, vrk::kPixelFormatRGBInterleaved);
}
// Into a stream that lends no room, as the SDK's and the spooler's.
void BM_WriteBinMotrlInterleavedNoLend(benchmark::State& state) {
    writeCase(state, vrk::LexantoEncoding::kBinMotrl, vrk::kPixelFormatRGBInterleaved, false);
}
void BM_WriteAEHMotrlFromPlanes(benchmark::State& state) {
    writeCase(state, vrk::LexantoEncoding::kAEHMotrl, vrk::kPixelFormatBGRPlanar);
}
void BM_WriteAEHMotrlFromInterleaved(benchmark::State& state) {
    writeCase(state, vrk::LexantoEncoding::kAEHMotrl, vrk::kPixelFormatRGBInterleaved);
}

VRK_PAGE_BENCHMARK(BM_WriteBinMotrlFromPlanes);
VRK_PAGE_BENCHMARK(BM_WriteBinMotrlFromInterleaved);
VRK_PAGE_BENCHMARK(BM_WriteBinMotrlInterleavedNoLend);
VRK_PAGE_BENCHMARK(BM_WriteAEHMotrlFromPlanes);
VRK_PAGE_BENCHMARK(BM_WriteAEHMotrlFromInterleaved);

}  // namespace

int main(int argc, char** argv) {
    return vrk::benchbaseline::runBenchmarks(argc, argv);
}
