// The rendering plug-in on full 8 x 12 pages (2464 x 3624 dots, 26.8 MB), against
// memcpy of the page's bytes:
//  - a page from its bands to the spooled job, portrait and landscape (turned),
//    each plain and with all seven colour adjustments, and package pages (one of
//    seven holes, the passport photos of 8 x 12 and of LETTER); the bands are
//    refilled between calls, as GDI would draw them, and that refill is not
//    timed: what is timed is every call into the pipeline. One pipeline prints
//    page after page, as in a long document;
//  - a print as the spooler makes it: a new pipeline for a document of one page
//    (its page memory and threads new too), at bands of 64 and of 256 rows, the
//    band height Unidrv chooses; timed from the pipeline's making to its end;
//  - colour adjustment of a page, with all seven values set and with the curves
//    alone (saturation 0);
//  - the page turn, and a turn at half scale, as the in-memory printer does them.
// Each case's output is checked once before it is timed. With VRK_BENCH_IMAGES
// set to a folder, the page and its two turns are written there as PPM files, so
// a script can hold other programs' turns against them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/render/ColorAdjust.h"
#include "driver/render/QXImage.h"
#include "driver/render/RenderPipeline.h"
#include "driver/render/tests/support/FakeRenderDevice.h"
#include "printer-sim/JobReader.h"
#include "tallwind/bench/BenchBaseline.h"

namespace {

using namespace qxrender;
using namespace vrk::benchbaseline;
using Clock = std::chrono::steady_clock;

constexpr int32_t kPageBandRows = 256;

const std::vector<uint8_t>& sourcePage() {
    static const std::vector<uint8_t> page = variedPage(kPageBytes, 5);
    return page;
}

// The spooler takes the job into memory reserved up front, or keeps it whole when
// asked to (to check it).
using BenchDevice = qxrender::testsupport::FakeRenderDevice;

struct PageCase {
    bool landscape = false;
    // A built-in package of the paper, or none (-1).
    int package = -1;
    bool adjusted = false;
    const char* paper = "8x12";
};

DeviceInfo infoFor(const PageCase& c) {
    DeviceInfo info;
    info.horzRes = c.landscape ? kPageHeight : kPageWidth;
    info.vertRes = c.landscape ? kPageWidth : kPageHeight;
    info.physWidth = int32_t(info.horzRes);
    info.physHeight = int32_t(info.vertRes);
    return info;
}

void setUpDevice(BenchDevice& device, const PageCase& c) {
    if (c.landscape) device.settings.orientation = kDmOrientLandscape;
    if (c.package >= 0) {
        device.oem.printFormat = kPrintFormatPackage;
        device.oem.packageIndex = int16_t(c.package);
    }
    if (c.adjusted) {
        const int16_t values[kAdjustmentCount] = {9, -14, 17, -6, 11, -3, 22};
        std::copy(std::begin(values), std::end(values), device.oem.adjustments);
    }
}

// Adds the seconds a step takes to a sum.
class StepTimer {
  public:
    template <typename Step>
    void operator()(Step&& step) {
        const auto start = Clock::now();
        step();
        m_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    double seconds() const { return m_seconds; }

  private:
    double m_seconds = 0;
};

// Renders one page in bands of bits.size() / row bytes rows; the time spent in
// the pipeline goes to `timed`.
void renderPage(RenderPipeline& pipeline, BenchDevice& device, const DeviceInfo& info,
                std::vector<uint8_t>& bits, StepTimer& timed) {
    const std::vector<uint8_t>& source = sourcePage();
    const size_t rowBytes = size_t{3} * info.horzRes;
    const auto bandRows = int32_t(bits.size() / rowBytes);
    BandSurface band{bits.data(), uint32_t(bits.size()), int32_t(rowBytes), int32_t(info.horzRes),
                     bandRows};
    timed([&] { pipeline.startPage(device, band); });
    int32_t x = 0, y = 0;
    RenderPipeline::startBanding(x, y);
    while (x != -1) {
        const size_t rows = std::min<size_t>(size_t(bandRows), info.vertRes - size_t(y));
        std::memcpy(bits.data(), source.data() + size_t(y) * rowBytes, rows * rowBytes);
        timed([&] { pipeline.nextBand(device, band, x, y); });
    }
}

double renderPage(RenderPipeline& pipeline, BenchDevice& device, const DeviceInfo& info,
                  std::vector<uint8_t>& bits) {
    StepTimer timed;
    renderPage(pipeline, device, info, bits, timed);
    return timed.seconds();
}

// One document of one page from a pipeline of its own, as the spooler prints it:
// the pipeline is made and ends within the time taken.
double renderDocument(BenchDevice& device, const DeviceInfo& info, std::vector<uint8_t>& bits) {
    StepTimer timed;
    std::unique_ptr<RenderPipeline> pipeline;
    timed([&] {
        pipeline = std::make_unique<RenderPipeline>(info);
        pipeline->startDoc(device);
    });
    renderPage(*pipeline, device, info, bits, timed);
    timed([&] {
        pipeline->endDoc(device);
        pipeline.reset();
    });
    return timed.seconds();
}

// Whether the spooled job is the case's one page, printed as it should be: of
// the right size, and without adjustments the source's pixels, turned if it is
// turned. Says why not into `fault`.
bool checkJob(const PageCase& c, const std::vector<uint8_t>& spooled, const char*& fault) {
    const auto job = printersim::readJob(spooled);
    if (job.errorCode != 0 || job.pages.size() != 1 || job.pages[0].width != kPageWidth ||
        job.pages[0].height != kPageHeight) {
        fault = "the spooled job is not the page";
        return false;
    }
    if (c.package < 0 && !c.adjusted) {
        const std::vector<uint8_t>& source = sourcePage();
        const std::vector<uint8_t>& printed = job.pages[0].rgb;
        bool same = true;
        for (uint32_t r = 0; r < kPageHeight && same; r += 7) {
            for (uint32_t col = 0; col < kPageWidth && same; col += 5) {
                // Turned clockwise: printed (col, r) is source (r, w - 1 - col).
                const size_t from = c.landscape
                                        ? (size_t(kPageWidth - 1 - col) * kPageHeight + r) * 3
                                        : (size_t(r) * kPageWidth + col) * 3;
                same = std::memcmp(&printed[(size_t(r) * kPageWidth + col) * 3], &source[from],
                                   3) == 0;
            }
        }
        if (!same) {
            fault = "the printed page is not the source page";
            return false;
        }
    }
    return true;
}

void pageCase(benchmark::State& state, const PageCase& c) {
    const DeviceInfo info = infoFor(c);
    std::vector<uint8_t> bits(size_t{3} * info.horzRes * kPageBandRows);
    {
        // Once, to check.
        BenchDevice device(c.paper);
        setUpDevice(device, c);
        RenderPipeline pipeline(info);
        pipeline.startDoc(device);
        renderPage(pipeline, device, info, bits);
        pipeline.endDoc(device);
        const char* fault = nullptr;
        if (!checkJob(c, device.spooled, fault)) {
            state.SkipWithError(fault);
            return;
        }
    }
    BenchDevice device(c.paper);
    device.passThrough(kPageBytes + (1 << 20));
    setUpDevice(device, c);
    RenderPipeline pipeline(info);
    pipeline.startDoc(device);
    againstMemcpy(state, kPageBytes, [&] { return renderPage(pipeline, device, info, bits); });
    pipeline.endDoc(device);
}

void documentCase(benchmark::State& state, const PageCase& c, int32_t bandRows) {
    const DeviceInfo info = infoFor(c);
    std::vector<uint8_t> bits(size_t{3} * info.horzRes * size_t(bandRows));
    {
        // Once, to check: the document at these bands is the page, and the same
        // job, byte for byte, as at bands of the per-page rows.
        BenchDevice device(c.paper), pageDevice(c.paper);
        setUpDevice(device, c);
        setUpDevice(pageDevice, c);
        renderDocument(device, info, bits);
        std::vector<uint8_t> pageBits(size_t{3} * info.horzRes * kPageBandRows);
        renderDocument(pageDevice, info, pageBits);
        const char* fault = nullptr;
        if (!checkJob(c, device.spooled, fault)) {
            state.SkipWithError(fault);
            return;
        }
        if (device.spooled != pageDevice.spooled) {
            state.SkipWithError("the job differs with the band height");
            return;
        }
    }
    // The device stands for Unidrv and the spooler, which outlive the print.
    BenchDevice device(c.paper);
    device.passThrough(kPageBytes + (1 << 20));
    setUpDevice(device, c);
    againstMemcpy(state, kPageBytes, [&] { return renderDocument(device, info, bits); });
}

void BM_RenderPortraitPage(benchmark::State& state) {
    pageCase(state, {});
}
void BM_RenderPortraitPageAdjusted(benchmark::State& state) {
    pageCase(state, {.adjusted = true});
}
void BM_RenderLandscapePage(benchmark::State& state) {
    pageCase(state, {.landscape = true});
}
void BM_RenderLandscapePageAdjusted(benchmark::State& state) {
    pageCase(state, {.landscape = true, .adjusted = true});
}
void BM_RenderPackagePage(benchmark::State& state) {
    pageCase(state, {.package = 1});
}
// The passport photos: fifteen holes on 8 x 12, twelve on LETTER.
void BM_RenderPassportPackage8x12(benchmark::State& state) {
    pageCase(state, {.package = 15});
}
void BM_RenderPassportPackageLetter(benchmark::State& state) {
    pageCase(state, {.package = 15, .paper = "LETTER"});
}

// A document of one page each, at bands of 64 and of 256 rows.
constexpr PageCase kAdjustedPortrait{.adjusted = true};
constexpr PageCase kAdjustedLandscape{.landscape = true, .adjusted = true};
constexpr PageCase kPassport8x12{.package = 15};
void BM_DocumentPortraitAdjusted64(benchmark::State& state) {
    documentCase(state, kAdjustedPortrait, 64);
}
void BM_DocumentPortraitAdjusted256(benchmark::State& state) {
    documentCase(state, kAdjustedPortrait, 256);
}
void BM_DocumentLandscapeAdjusted64(benchmark::State& state) {
    documentCase(state, kAdjustedLandscape, 64);
}
void BM_DocumentLandscapeAdjusted256(benchmark::State& state) {
    documentCase(state, kAdjustedLandscape, 256);
}
void BM_DocumentPassport8x12_64(benchmark::State& state) {
    documentCase(state, kPassport8x12, 64);
}
void BM_DocumentPassport8x12_256(benchmark::State& state) {
    documentCase(state, kPassport8x12, 256);
}

void colourCase(benchmark::State& state, const int16_t (&values)[kAdjustmentCount]) {
    OemDevMode settings{};
    DefaultOemDevMode(settings);
    std::copy(std::begin(values), std::end(values), settings.adjustments);
    std::vector<uint8_t> page = sourcePage();
    {
        // Once, to check against the two stages one after the other.
        std::vector<uint8_t> expected(page.begin(), page.begin() + 3 * 1000 * 1000);
        ColorTables tables;
        BuildSaturationMatrix(tables, settings);
        ApplySaturationMatrix(tables, expected.data(), expected.size(), kOrderRGB);
        InitColorLut(tables);
        BuildColorCurves(tables, settings);
        ApplyColorLut(tables, expected.data(), expected.size(), kOrderRGB);
        std::vector<uint8_t> actual(page.begin(), page.begin() + expected.size());
        AdjustColors(settings, actual.data(), actual.size(), kOrderRGB);
        if (actual != expected) {
            state.SkipWithError("the adjusted pixels differ from the two stages'");
            return;
        }
    }
    ColorAdjustment adjustment;  // prepared once, as a device does
    adjustment.prepare(settings);
    againstMemcpy(
        state, kPageBytes,
        [&] {
            adjustment.apply(page.data(), page.size(), kOrderRGB);
            benchmark::DoNotOptimize(page.data());
        },
        [&] { std::memcpy(page.data(), sourcePage().data(), page.size()); });
}

void BM_AdjustColorsAllSeven(benchmark::State& state) {
    colourCase(state, {9, -14, 17, -6, 11, -3, 22});
}
void BM_AdjustColorsCurvesOnly(benchmark::State& state) {
    colourCase(state, {9, -14, 0, -6, 11, -3, 22});
}

std::unique_ptr<QXImage> pageImage() {
    auto image =
        std::make_unique<QXImage>(ImageFormat{kImageInterleavedA, 24, kPageWidth, kPageHeight});
    image->canvas().assign(sourcePage().begin(), sourcePage().end());
    return image;
}

void writePpm(const char* folder, const char* name, const QXImage& image) {
    const std::string path = std::string(folder) + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return;
    std::fprintf(file, "P6\n%u %u\n255\n", image.width(), image.height());
    std::fwrite(image.canvas().data(), 1, image.canvas().size(), file);
    std::fclose(file);
}

void turnCase(benchmark::State& state, uint32_t divisor, const char* ppmName) {
    auto page = pageImage();
    const uint32_t w = kPageHeight / divisor, h = kPageWidth / divisor;
    QXImage turned({kImageInterleavedA, 24, w, h});
    const TransformRequest request{kTransform | kNoCrop, {{0, 0, uint16_t(w), uint16_t(h)}}};
    if (TransformImage(request, *page, turned) != kTransformDone) {
        state.SkipWithError("the turn was refused");
        return;
    }
    // Clockwise, every divisor-th dot: turned (c, r) is the page's dot in column
    // r x divisor, row (w - 1 - c) x divisor; checked on a grid of dots.
    bool same = true;
    for (uint32_t r = 0; r < h && same; r += 13) {
        for (uint32_t c = 0; c < w && same; c += 11) {
            const size_t from =
                (size_t(w - 1 - c) * divisor * kPageWidth + size_t(r) * divisor) * 3;
            same = std::memcmp(&turned.canvas()[(size_t(r) * w + c) * 3], &page->canvas()[from],
                               3) == 0;
        }
    }
    if (!same) {
        state.SkipWithError("the turned page is not the page turned");
        return;
    }
    if (const char* folder = std::getenv("VRK_BENCH_IMAGES")) {
        if (divisor == 1) writePpm(folder, "page.ppm", *page);
        writePpm(folder, ppmName, turned);
    }
    // Each round draws into a destination made ready as the pipeline makes a page
    // image ready (a used one keeps its layout's rectangles).
    againstMemcpy(
        state, kPageBytes,
        [&] {
            TransformImage(request, *page, turned);
            benchmark::DoNotOptimize(turned.canvas().data());
        },
        [&] { turned.reuse(); });
}

void BM_TurnPage(benchmark::State& state) {
    turnCase(state, 1, "turned.ppm");
}
void BM_TurnPageAtHalfScale(benchmark::State& state) {
    turnCase(state, 2, "turned-half.ppm");
}

VRK_PAGE_BENCHMARK(BM_RenderPortraitPage);
VRK_PAGE_BENCHMARK(BM_RenderPortraitPageAdjusted);
VRK_PAGE_BENCHMARK(BM_RenderLandscapePage);
VRK_PAGE_BENCHMARK(BM_RenderLandscapePageAdjusted);
VRK_PAGE_BENCHMARK(BM_RenderPackagePage);
VRK_PAGE_BENCHMARK(BM_RenderPassportPackage8x12);
VRK_PAGE_BENCHMARK(BM_RenderPassportPackageLetter);
VRK_PAGE_BENCHMARK(BM_DocumentPortraitAdjusted64);
VRK_PAGE_BENCHMARK(BM_DocumentPortraitAdjusted256);
VRK_PAGE_BENCHMARK(BM_DocumentLandscapeAdjusted64);
VRK_PAGE_BENCHMARK(BM_DocumentLandscapeAdjusted256);
VRK_PAGE_BENCHMARK(BM_DocumentPassport8x12_64);
VRK_PAGE_BENCHMARK(BM_DocumentPassport8x12_256);
VRK_PAGE_BENCHMARK(BM_AdjustColorsAllSeven);
VRK_PAGE_BENCHMARK(BM_AdjustColorsCurvesOnly);
VRK_PAGE_BENCHMARK(BM_TurnPage);
VRK_PAGE_BENCHMARK(BM_TurnPageAtHalfScale);

}  // namespace

int main(int argc, char** argv) {
    return vrk::benchbaseline::runBenchmarks(argc, argv);
}
