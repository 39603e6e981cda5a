// A print as it really reaches the rendering plug-in: a document of one full
// 8 x 10 page (2464 x 3024 dots) in bands of 64 rows, with the time GDI spends
// drawing each band between the calls, on the same thread, as the Unidrv core
// hands bands over. What a page costs is then both its wall time and the
// processor time of the whole process (the drawing included, the same in every
// tree), since threads that wait busily cost the machine even while the page is
// no later for it. Cases:
//  - 1 ms and 300 us of drawing between bands, upright and turned (landscape);
//  - 1 ms between bands in which the thread sleeps (drawing that waits, say on
//    a font) while six other processes keep every core busy.
// Each reports the median and minimum over the rounds of CPU and wall a page.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "driver/render/RenderPipeline.h"
#include "driver/render/tests/support/FakeRenderDevice.h"
#include "printer-sim/JobReader.h"
#include "tallwind/bench/BenchBaseline.h"

namespace {

using namespace qxrender;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 2464, kHeight = 3024;
constexpr int32_t kBandRows = 64;

enum class Between { kDrawing, kSleeping };

struct DrawnCase {
    bool landscape;
    std::chrono::microseconds gap;
    Between between;
    int busyNeighbours;
};

double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

const std::vector<uint8_t>& sourcePage() {
    static const std::vector<uint8_t> page =
        vrk::benchbaseline::variedPage(size_t{3} * kWidth * kHeight, 11);
    return page;
}

// The band's next rows, drawn: copied in, then the thread busy (or asleep) until
// the gap since it got the band back has passed.
void drawBand(const DrawnCase& c, std::vector<uint8_t>& bits, uint32_t width, int32_t y,
              uint32_t rows) {
    const auto start = Clock::now();
    const size_t rowBytes = size_t{3} * width;
    std::memcpy(bits.data(), sourcePage().data() + size_t(y) * rowBytes, rows * rowBytes);
    if (c.between == Between::kSleeping) {
        std::this_thread::sleep_until(start + c.gap);
        return;
    }
    while (Clock::now() - start < c.gap) {
    }
}

// One document of one page from a pipeline of its own, as the spooler prints it.
void printDocument(const DrawnCase& c, qxrender::testsupport::FakeRenderDevice& device) {
    DeviceInfo info;
    info.horzRes = c.landscape ? kHeight : kWidth;
    info.vertRes = c.landscape ? kWidth : kHeight;
    info.physWidth = int32_t(info.horzRes);
    info.physHeight = int32_t(info.vertRes);
    std::vector<uint8_t> bits(size_t{3} * info.horzRes * kBandRows);
    BandSurface band{bits.data(), uint32_t(bits.size()), int32_t(3 * info.horzRes),
                     int32_t(info.horzRes), kBandRows};
    RenderPipeline pipeline(info);
    pipeline.startDoc(device);
    pipeline.startPage(device, band);
    int32_t x = 0, y = 0;
    RenderPipeline::startBanding(x, y);
    while (x != -1) {
        drawBand(c, bits, info.horzRes, y,
                 std::min<uint32_t>(uint32_t(kBandRows), info.vertRes - uint32_t(y)));
        pipeline.nextBand(device, band, x, y);
    }
    pipeline.endDoc(device);
}

// Processes that keep a core busy each until the case ends.
class BusyNeighbours {
  public:
    explicit BusyNeighbours(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                for (uint64_t n = 0;; ++n) benchmark::DoNotOptimize(n);
            }
            if (child > 0) m_children.push_back(child);
        }
    }
    ~BusyNeighbours() {
        for (pid_t child : m_children) kill(child, SIGKILL);
        for (pid_t child : m_children) waitpid(child, nullptr, 0);
    }

  private:
    std::vector<pid_t> m_children;
};

void drawnCase(benchmark::State& state, const DrawnCase& c) {
    {
        // Once, to check: the document is the one page, turned when landscape.
        qxrender::testsupport::FakeRenderDevice device("8x10");
        if (c.landscape) device.settings.orientation = kDmOrientLandscape;
        printDocument(c, device);
        const auto job = printersim::readJob(device.spooled);
        if (job.errorCode != 0 || job.pages.size() != 1 || job.pages[0].width != kWidth ||
            job.pages[0].height != kHeight) {
            state.SkipWithError("the spooled job is not the page");
            return;
        }
    }
    qxrender::testsupport::FakeRenderDevice device("8x10");
    if (c.landscape) device.settings.orientation = kDmOrientLandscape;
    device.passThrough(size_t{3} * kWidth * kHeight + (1 << 20));
    BusyNeighbours neighbours(c.busyNeighbours);
    std::vector<double> cpu, wall;
    const int n = vrk::benchbaseline::rounds();
    for (auto _ : state) {
        for (int round = 0; round < n; ++round) {
            const double cpuStart = processSeconds();
            const auto start = Clock::now();
            printDocument(c, device);
            wall.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            cpu.push_back(processSeconds() - cpuStart);
        }
        state.SetIterationTime(wall.back());
    }
    std::sort(cpu.begin(), cpu.end());
    std::sort(wall.begin(), wall.end());
    state.counters["cpu_ms_min"] = 1e3 * cpu.front();
    state.counters["cpu_ms_median"] = 1e3 * cpu[cpu.size() / 2];
    state.counters["wall_ms_min"] = 1e3 * wall.front();
    state.counters["wall_ms_median"] = 1e3 * wall[wall.size() / 2];
    state.counters["rounds"] = n;
}

using std::chrono::microseconds;

void BM_DrawnBands1ms(benchmark::State& state) {
    drawnCase(state, {false, microseconds(1000), Between::kDrawing, 0});
}
void BM_DrawnBands300us(benchmark::State& state) {
    drawnCase(state, {false, microseconds(300), Between::kDrawing, 0});
}
void BM_DrawnBandsTurned1ms(benchmark::State& state) {
    drawnCase(state, {true, microseconds(1000), Between::kDrawing, 0});
}
void BM_DrawnBandsTurned300us(benchmark::State& state) {
    drawnCase(state, {true, microseconds(300), Between::kDrawing, 0});
}
void BM_IdleGap1msSixBusyNeighbours(benchmark::State& state) {
    drawnCase(state, {false, microseconds(1000), Between::kSleeping, 6});
}

VRK_PAGE_BENCHMARK(BM_DrawnBands1ms);
VRK_PAGE_BENCHMARK(BM_DrawnBands300us);
VRK_PAGE_BENCHMARK(BM_DrawnBandsTurned1ms);
VRK_PAGE_BENCHMARK(BM_DrawnBandsTurned300us);
VRK_PAGE_BENCHMARK(BM_IdleGap1msSixBusyNeighbours);

}  // namespace

int main(int argc, char** argv) {
    return vrk::benchbaseline::runBenchmarks(argc, argv);
}
