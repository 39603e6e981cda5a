// Reading a full-page job (2464 x 3624 dots, "BinMotrl") as the spooler hands it
// over, in 64 KiB pieces, against memcpy of the job's bytes.
//  - BM_ReadJobIntoPlanes delivers every image byte into the planes of the page.
//  - BM_MediaCheckHeaderWalk is the language monitor's media check: it parses the
//    commands and steps over the image data without touching it, so it is no
//    measure of reading a job; it is here to show what the check costs.
#include <benchmark/benchmark.h>

#include <ostream>
#include <vector>

#include "tallwind/bench/BenchBaseline.h"
#include "tallwind/bench/BenchJobs.h"

namespace {

using namespace vrk::benchbaseline;
using namespace vrk::benchjobs;

const std::vector<uint8_t>& image() {
    static const std::vector<uint8_t> planes = variedPage(kPageBytes, 3);
    return planes;
}

const std::vector<uint8_t>& fullPageJob() {
    static const std::vector<uint8_t> job = [] {
        MemorySink sink(kPageBytes + 64 * 1024);
        std::ostream out(&sink);
        vrk::TallwindLexantoJobBuilder builder(out);
        writePageJob(builder, vrk::kPixelFormatBGRPlanar, image());
        return std::vector<uint8_t>(sink.data(), sink.data() + sink.used());
    }();
    return job;
}

void BM_ReadJobIntoPlanes(benchmark::State& state) {
    const std::vector<uint8_t>& job = fullPageJob();
    std::vector<uint8_t> planes(kPageBytes);
    vrk::TallwindLexaParser parser(16);
    if (!readImagePlanes(job.data(), job.size(), planes, false, parser) || planes != image()) {
        state.SkipWithError("the job read back is not the page");
        return;
    }
    againstMemcpy(state, job.size(), [&] {
        readImagePlanes(job.data(), job.size(), planes, false, parser);
        benchmark::DoNotOptimize(planes.data());
    });
}

void BM_MediaCheckHeaderWalk(benchmark::State& state) {
    const std::vector<uint8_t>& job = fullPageJob();
    vrk::TallwindLexaParser parser(16);
    size_t commands = 0;
    auto walk = [&] {
        parser.reset();
        commands = 0;
        vrk::Error error;
        vrk::lexantotest::readInPieces(
            parser, job.data(), job.size(), [] { return kSpoolPiece; },
            [&](const vrk::lexantotest::Reported&) { ++commands; }, error);
        benchmark::DoNotOptimize(commands);
    };
    walk();
    if (commands == 0) {
        state.SkipWithError("the job did not parse");
        return;
    }
    againstMemcpy(state, job.size(), walk);
}

VRK_PAGE_BENCHMARK(BM_ReadJobIntoPlanes);
VRK_PAGE_BENCHMARK(BM_MediaCheckHeaderWalk);

}  // namespace

int main(int argc, char** argv) {
    return vrk::benchbaseline::runBenchmarks(argc, argv);
}
