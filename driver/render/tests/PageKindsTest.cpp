#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "driver/render/RenderPipeline.h"
#include "driver/render/tests/support/FakeRenderDevice.h"
#include "driver/render/tests/support/PageKinds.h"
#include "printer-sim/JobReader.h"

using namespace qxrender;
using namespace qxrender::testsupport;

namespace {

// Prints the kind's document through one pipeline, in 64-row bands as Unidrv
// hands them over, and reads the spooled job back as the printer prints it.
printersim::ReadJob PrintThroughThePipeline(const PageKind& kind) {
    FakeRenderDevice device(kind.paper);
    ApplyFormat(kind, device.oem);
    device.settings.copies = int16_t(kind.copies);
    device.settings.orientation = kind.landscape ? kDmOrientLandscape : 1;
    device.settings.color = kind.monochrome ? 1 : kDmColorColor;
    const KindGeometry g = GeometryOf(kind);
    DeviceInfo info;
    info.horzRes = g.horzRes;
    info.vertRes = g.vertRes;
    info.bitsPerPixel = g.bitsPerPixel;
    info.physOffsetX = g.offsetX;
    info.physOffsetY = g.offsetY;
    info.physWidth = g.paperWidth;
    info.physHeight = g.paperHeight;

    constexpr int32_t kBandRows = 64;
    const uint32_t dotBytes = kind.monochrome ? 1 : 3;
    std::vector<uint8_t> bits(size_t{info.horzRes} * dotBytes * kBandRows);
    const BandSurface band{bits.data(), uint32_t(bits.size()), int32_t(info.horzRes * dotBytes),
                           int32_t(info.horzRes), kBandRows};
    RenderPipeline pipeline(info);
    pipeline.startDoc(device);
    for (int page = 0; page < kind.pages; ++page) {
        pipeline.startPage(device, band);
        int32_t x = 0, y = 0;
        RenderPipeline::startBanding(x, y);
        while (x != -1) {
            for (int32_t r = 0; r < kBandRows && uint32_t(y + r) < info.vertRes; ++r) {
                uint8_t* row = &bits[size_t(r) * info.horzRes * dotBytes];
                for (uint32_t c = 0; c < info.horzRes; ++c) {
                    const auto dot = PaintOf(kind, info.horzRes, info.vertRes, page, c, y + r);
                    std::memcpy(row + c * dotBytes, dot.data(), dotBytes);
                }
            }
            pipeline.nextBand(device, band, x, y);
        }
    }
    pipeline.endDoc(device);
    return printersim::readJob(device.spooled);
}

}  // namespace

// Every page kind prints exactly the picture the printing rules give it. The
// kinds are independent documents, printed side by side; where the build is
// slow (sanitizers, Wine) every PAGE_KINDS_SAMPLE-th kind stands for the table,
// which the plain native build runs whole.
TEST(PageKindsTest, EveryKindOfPagePrintsThePictureItWasGiven) {
#ifndef PAGE_KINDS_SAMPLE
#define PAGE_KINDS_SAMPLE 1
#endif
#if defined(__GLIBC__)
    // Page-sized buffers come and go by the hundred: kept in the heap, each is
    // not mapped, faulted in and unmapped again.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1024 << 20);
#endif
    std::vector<PageKind> kinds;
    const auto all = AllPageKinds();
    for (size_t i = 0; i < all.size(); i += PAGE_KINDS_SAMPLE) kinds.push_back(all[i]);

    std::vector<std::string> differences(kinds.size());
    std::atomic<size_t> next{0};
    auto printKinds = [&] {
        for (size_t i = next++; i < kinds.size(); i = next++) {
            differences[i] =
                DifferenceOf(ExpectedPagesOf(kinds[i]), PrintThroughThePipeline(kinds[i]));
        }
    };
    std::vector<std::thread> threads;
    const unsigned width = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    for (unsigned t = 1; t < width; ++t) threads.emplace_back(printKinds);
    printKinds();
    for (std::thread& thread : threads) thread.join();

    size_t exact = 0;
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(differences[i], "") << kinds[i].name();
        if (differences[i].empty()) ++exact;
    }
    std::printf("%zu of %zu page kinds printed exactly\n", exact, kinds.size());
}
