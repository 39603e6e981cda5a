// The job builder writing one full page as BinMotrl, from planar input into
// memory reserved up front and from interleaved input into the SDK printer
// object's job stream, built for Windows and run under Wine: the same cases, check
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

// Checks the job written once, then times the rounds and prints the case's line.
template <typename WriteOnce>
bool checkAndTime(const char* name, const std::vector<uint8_t>& job,
                  const std::vector<uint8_t>& expected, WriteOnce&& writeOnce) {
    std::vector<uint8_t> planes(kPageBytes);
    vrk::TallwindLexaParser parser(16);
    if (!readImagePlanes(job.data(), job.size(), planes, false, parser) || planes != expected) {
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

bool writeFromPlanes(const char* name) {
    const std::vector<uint8_t> image = variedPage(kPageBytes);
    MemorySink sink(kPageBytes + 64 * 1024);
    std::ostream out(&sink);
    // The builder lives across pages as the SDK's does.
    vrk::TallwindLexantoJobBuilder builder(out, vrk::LexantoEncoding::kBinMotrl);
    auto writeOnce = [&] {
        sink.rewind();
        writePageJob(builder, vrk::kPixelFormatBGRPlanar, image);
    };
    writeOnce();
    return checkAndTime(name, std::vector<uint8_t>(sink.data(), sink.data() + sink.used()), image,
                        writeOnce);
}

bool writeInterleavedIntoSdkStream(const char* name) {
    const std::vector<uint8_t> image = variedPage(kPageBytes);
    SdkJobStream stream;
    vrk::TallwindLexantoJobBuilder builder(stream.out());
    std::vector<uint8_t> sent;
    stream.writePage(builder, vrk::kPixelFormatRGBInterleaved, image, &sent);
    return checkAndTime(name, sent, planesOfInterleaved(image),
                        [&] { stream.writePage(builder, vrk::kPixelFormatRGBInterleaved, image); });
}

}  // namespace

int main() {
    std::printf("%-34s %12s %9s %9s %9s\n", "case (under Wine)", "min x memcpy", "median x",
                "case ms", "memcpy ms");
    bool good = writeFromPlanes("BM_WriteBinMotrlFromPlanes");
    good = writeInterleavedIntoSdkStream("BM_WriteBinMotrlInterleavedSdk") && good;
    return good ? 0 : 1;
}
