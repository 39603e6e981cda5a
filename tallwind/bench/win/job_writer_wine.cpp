// The job builder writing one full page as BinMotrl, from planar and from
// interleaved input, built for Windows and run under Wine: the same cases, check
// and yardstick as the native job-writer benchmark, printed as one line a case
// (the Windows tree has no Google Benchmark). Exits non-zero when a written job
// does not hold its page.
#include <algorithm>
#include <cstdio>
#include <ostream>
#include <vector>

#include "tallwind/bench/BenchJobs.h"
#include "tallwind/bench/PageBaseline.h"

namespace {

using namespace vrk::benchbaseline;
using namespace vrk::benchjobs;

bool writeCase(const char* name, uint32_t pixelFormat) {
    const bool interleaved = pixelFormat == vrk::kPixelFormatRGBInterleaved;
    const std::vector<uint8_t> image = variedPage(kPageBytes);
    const std::vector<uint8_t> expected = interleaved ? planesOfInterleaved(image) : image;
    MemorySink sink(kPageBytes + 64 * 1024);
    std::ostream out(&sink);
    // The builder lives across pages as the SDK's does.
    vrk::TallwindLexantoJobBuilder builder(out, vrk::LexantoEncoding::kBinMotrl);
    auto writeOnce = [&] {
        sink.rewind();
        writePageJob(builder, pixelFormat, image);
    };

    writeOnce();
    std::vector<uint8_t> planes(kPageBytes);
    vrk::TallwindLexaParser parser(16);
    if (!readImagePlanes(sink.data(), sink.used(), planes, false, parser) || planes != expected) {
        std::printf("%-34s FAILED: the written job does not hold the page\n", name);
        return false;
    }
    const RoundResults results = runAgainstMemcpy(kPageBytes, writeOnce, [] {});
    std::printf("%-34s %12.3f %9.3f %9.1f %9.2f\n", name,
                *std::min_element(results.ratios.begin(), results.ratios.end()),
                median(results.ratios), 1e3 * median(results.caseSeconds),
                1e3 * median(results.memcpySeconds));
    return true;
}

}  // namespace

int main() {
    std::printf("%-34s %12s %9s %9s %9s\n", "case (under Wine)", "min x memcpy", "median x",
                "case ms", "memcpy ms");
    bool good = writeCase("BM_WriteBinMotrlFromPlanes", vrk::kPixelFormatBGRPlanar);
    good = writeCase("BM_WriteBinMotrlFromInterleaved", vrk::kPixelFormatRGBInterleaved) && good;
    return good ? 0 : 1;
}
