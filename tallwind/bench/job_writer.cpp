// The job builder writing one full page in each encoding, from planar and from
// interleaved input, against memcpy of the page's image bytes. Interleaved
// BinMotrl goes into the SDK printer object's job stream, emptied after each call
// that sends as the object empties it (the stream lends the writer room, so the
// planes are taken apart in place), and into memory that lends no room, as a job
// file's stream (the SDK's LexantoBuilder) does not. The other cases write into
// memory reserved up front.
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

// Checks the job written once, then times the rounds and reports the job's size.
template <typename WriteOnce>
void checkAndTime(benchmark::State& state, const std::vector<uint8_t>& job, bool hex,
                  const std::vector<uint8_t>& expected, WriteOnce&& writeOnce) {
    std::vector<uint8_t> planes(kPageBytes);
    vrk::TallwindLexaParser parser(16);
    if (!readImagePlanes(job.data(), job.size(), planes, hex, parser) || planes != expected) {
        state.SkipWithError("the written job does not hold the page");
        return;
    }
    againstMemcpy(state, kPageBytes, writeOnce);
    state.counters["stream_MB"] = static_cast<double>(job.size()) / 1e6;
}

void writeCase(benchmark::State& state, const vrk::LexantoTag& encoding, uint32_t pixelFormat) {
    const bool hex = encoding == vrk::LexantoEncoding::kAEHMotrl;
    const bool interleaved = pixelFormat == vrk::kPixelFormatRGBInterleaved;
    const std::vector<uint8_t> image = variedPage(kPageBytes);
    const std::vector<uint8_t> expected = interleaved ? planesOfInterleaved(image) : image;

    MemorySink sink((hex ? 2 : 1) * kPageBytes + 64 * 1024);
    std::ostream out(&sink);
    // The builder lives across pages as the SDK's and the plug-in's do.
    vrk::TallwindLexantoJobBuilder builder(out, encoding);
    auto writeOnce = [&] {
        sink.rewind();
        writePageJob(builder, pixelFormat, image);
        benchmark::DoNotOptimize(sink.data());
    };
    writeOnce();
    checkAndTime(state, std::vector<uint8_t>(sink.data(), sink.data() + sink.used()), hex, expected,
                 writeOnce);
}

void BM_WriteBinMotrlFromPlanes(benchmark::State& state) {
    writeCase(state, vrk::LexantoEncoding::kBinMotrl, vrk::kPixelFormatBGRPlanar);
}
// SendImageBuffer and SendImageFile of an interleaved page through the SDK's
// printer object, up to the bytes it sends.
void BM_WriteBinMotrlInterleavedSdk(benchmark::State& state) {
    const std::vector<uint8_t> image = variedPage(kPageBytes);
    SdkJobStream stream;
    vrk::TallwindLexantoJobBuilder builder(stream.out());
    std::vector<uint8_t> sent;
    stream.writePage(builder, vrk::kPixelFormatRGBInterleaved, image, &sent);
    checkAndTime(state, sent, false, planesOfInterleaved(image),
                 [&] { stream.writePage(builder, vrk::kPixelFormatRGBInterleaved, image); });
}
void BM_WriteBinMotrlInterleavedNoLend(benchmark::State& state) {
    writeCase(state, vrk::LexantoEncoding::kBinMotrl, vrk::kPixelFormatRGBInterleaved);
}
void BM_WriteAEHMotrlFromPlanes(benchmark::State& state) {
    writeCase(state, vrk::LexantoEncoding::kAEHMotrl, vrk::kPixelFormatBGRPlanar);
}
void BM_WriteAEHMotrlFromInterleaved(benchmark::State& state) {
    writeCase(state, vrk::LexantoEncoding::kAEHMotrl, vrk::kPixelFormatRGBInterleaved);
}

VRK_PAGE_BENCHMARK(BM_WriteBinMotrlFromPlanes);
VRK_PAGE_BENCHMARK(BM_WriteBinMotrlInterleavedSdk);
VRK_PAGE_BENCHMARK(BM_WriteBinMotrlInterleavedNoLend);
VRK_PAGE_BENCHMARK(BM_WriteAEHMotrlFromPlanes);
VRK_PAGE_BENCHMARK(BM_WriteAEHMotrlFromInterleaved);

}  // namespace

int main(int argc, char** argv) {
    return vrk::benchbaseline::runBenchmarks(argc, argv);
}
