#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "driver/render/RenderPipeline.h"
#include "driver/render/tests/support/DeviceResets.h"
#include "driver/render/tests/support/FakeRenderDevice.h"
#include "driver/render/tests/support/PageKinds.h"
#include "driver/render/tests/support/PrintDocument.h"
#include "vrk/Error.h"

using namespace qxrender;
using namespace qxrender::testsupport;

namespace {

struct ResetOutcome {
    bool refused = false;
    int refusedPage = -1;
    std::string error;
    std::vector<uint8_t> spooled;
};

// The case printed as the Unidrv core drives a document whose DEVMODE changes
// between pages: each device with its own paper keyword, DEVMODE parts and
// geometry, a new device block taking the document over at the reset, pages in
// 64-row bands. The job goes into the spooler the document started with.
ResetOutcome PrintResetCase(const ResetCase& c) {
    std::vector<std::unique_ptr<FakeRenderDevice>> devices;
    ResetOutcome outcome;
    std::unique_ptr<RenderPipeline> pipeline;
    try {
        for (const ResetSegment& segment : SegmentsOf(c)) {
            const Document& doc = *segment.device;
            auto device = std::make_unique<FakeRenderDevice>(doc.paper.c_str());
            ApplyDocumentSettings(doc, *device);
            auto next = std::make_unique<RenderPipeline>(DeviceInfoOf(doc));
            if (pipeline) {
                next->takeDocumentFrom(*pipeline);
            } else {
                next->startDoc(*device);
            }
            pipeline = std::move(next);
            // The job kept whole without growing: three pages of the largest sheet.
            if (devices.empty()) device->spooled.reserve(size_t{3} * 4200 * 2560 * 3);
            devices.push_back(std::move(device));
            FakeRenderDevice& current = *devices.back();

            constexpr int32_t kRows = 64;
            const uint32_t stride = (doc.horzRes * 3 + 3) & ~3u;
            std::vector<uint8_t> bits(size_t{stride} * kRows);
            const BandSurface band{bits.data(),     uint32_t(bits.size()),
                                   int32_t(stride), int32_t(doc.horzRes),
                                   kRows,           24};
            for (int page = segment.first; page < segment.first + segment.count; ++page) {
                outcome.refusedPage = page;
                pipeline->startPage(current, band);
                int32_t x = 0, y = 0;
                RenderPipeline::startBanding(x, y);
                while (x != -1) {
                    for (int32_t r = 0; r < kRows; ++r) {
                        uint8_t* row = bits.data() + size_t{stride} * size_t(r);
                        for (uint32_t column = 0; column < doc.horzRes; ++column) {
                            const auto dot = uint32_t(y + r) < doc.vertRes
                                                 ? PaintOf(doc, page, column, uint32_t(y + r))
                                                 : std::array<uint8_t, 3>{7, 130, 250};
                            std::memcpy(row + size_t{column} * 3, dot.data(), 3);
                        }
                    }
                    pipeline->nextBand(current, band, x, y);
                }
            }
        }
        outcome.refusedPage = c.pages;
        pipeline->endDoc(*devices.back());
    } catch (const vrk::Error& e) {
        outcome.refused = true;
        outcome.error = e.description() != nullptr ? e.description() : e.what();
        if (pipeline) pipeline->abandonDoc();
    } catch (const std::exception& e) {
        outcome.refused = true;
        outcome.error = e.what();
        if (pipeline) pipeline->abandonDoc();
    }
    if (!devices.empty()) outcome.spooled = std::move(devices.front()->spooled);
    return outcome;
}

// The cases printed side by side, each held against its pages printed alone.
void ExpectEachPrintsAsAlone(const std::vector<ResetCase>& cases) {
#if defined(__GLIBC__)
    // Page-sized buffers come and go by the hundred: kept in the heap, each is
    // not mapped, faulted in and unmapped again.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1024 << 20);
#endif
    ResetExpectations expectations;
    std::vector<std::string> differences(cases.size());
    std::atomic<size_t> next{0};
    auto printCases = [&] {
        for (size_t i = next++; i < cases.size(); i = next++) {
            const ResetOutcome printed = PrintResetCase(cases[i]);
            differences[i] = DifferenceOf(cases[i], expectations.of(cases[i]), printed.refused,
                                          printed.refusedPage, printed.error, printed.spooled);
        }
    };
    std::vector<std::thread> threads;
    const unsigned width = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    for (unsigned t = 1; t < width; ++t) threads.emplace_back(printCases);
    printCases();
    for (std::thread& thread : threads) thread.join();
    size_t exact = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(differences[i], "") << cases[i].name;
        if (differences[i].empty()) ++exact;
    }
    std::printf("%zu of %zu documents printed each page as it prints alone on its device\n", exact,
                cases.size());
}

}  // namespace

// The paper or the package changed between pages: every page prints as the same
// page in a one-page document on its device, in one job.
TEST(DeviceResetTest, APaperOrPackageChangedBetweenPagesPrintsEachPageAsAlone) {
    ExpectEachPrintsAsAlone(NamedResetCases());
}

// Every sheet to every other, both orientations, every way the private part goes
// across the reset, a reset after page 1 and after page 2 of 3. Where the build
// is slow (sanitizers, Wine) every DEVICE_RESETS_SAMPLE-th case stands for the
// table, which the plain native build runs whole.
TEST(DeviceResetTest, EveryResetOfTheTablePrintsEachPageAsAlone) {
#ifndef DEVICE_RESETS_SAMPLE
#define DEVICE_RESETS_SAMPLE 1
#endif
    // ctest runs the table in shards ("i/n": every n-th case of the sample from the
    // i-th), so its pages spread over the machine's cores.
    size_t shard = 0, shards = 1;
    if (const char* text = std::getenv("DEVICE_RESETS_SHARD")) {
        ASSERT_EQ(std::sscanf(text, "%zu/%zu", &shard, &shards), 2) << text;
        ASSERT_LT(shard, shards) << text;
    }
    std::vector<ResetCase> cases;
    const auto all = AllResetCases();
    const size_t step = size_t{DEVICE_RESETS_SAMPLE} * shards;
    for (size_t i = shard * DEVICE_RESETS_SAMPLE; i < all.size(); i += step)
        cases.push_back(all[i]);
    ExpectEachPrintsAsAlone(cases);
}
