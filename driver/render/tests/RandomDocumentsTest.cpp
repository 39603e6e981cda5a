#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "driver/render/tests/support/PageKinds.h"
#include "driver/render/tests/support/PrintDocument.h"

using namespace qxrender;
using namespace qxrender::testsupport;

namespace {

// The same documents from a seed on every compiler and library: a generator of
// our own, not the standard distributions, whose results the standard leaves open.
class Draw {
  public:
    // Seeds next to each other start far apart.
    explicit Draw(uint64_t seed) : m_state(seed) { m_state = next(); }

    uint64_t next() {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // From low to high, both included.
    int64_t between(int64_t low, int64_t high) {
        return low + int64_t(next() % uint64_t(high - low + 1));
    }
    bool chance(int percent) { return between(1, 100) <= percent; }
    template <typename T>
    T oneOf(std::initializer_list<T> values) {
        return values.begin()[between(0, int64_t(values.size()) - 1)];
    }

  private:
    uint64_t m_state;
};

struct DrawnDocument {
    Document doc;
    BandPlan plan;

    std::string describe() const {
        char text[160];
        std::snprintf(text, sizeof text, "; %s, bands of %d rows, stride +%u%s%s",
                      plan.wholePage ? "one page surface" : "banded", plan.rows, plan.extraStride,
                      plan.bottomUp ? ", bottom-up" : "",
                      plan.sendPageAfterBands ? ", DrvSendPage after the bands" : "");
        return doc.describe() + text;
    }
};

// A hole of the custom package: mostly one that lies on the laid-out page
// (short x long), at times any rectangle, also one of no size or off the page.
Hole DrawHole(Draw& draw, int shortSide, int longSide) {
    if (draw.chance(80) && shortSide > 0 && longSide > 0) {
        const auto x = int(draw.between(0, shortSide - 1)), y = int(draw.between(0, longSide - 1));
        return {x, y, int(draw.between(1, shortSide - x)), int(draw.between(1, longSide - y))};
    }
    return {int(draw.between(-8, shortSide + 8)), int(draw.between(-8, longSide + 8)),
            int(draw.between(0, shortSide + 4)), int(draw.between(0, longSide + 4))};
}

// One document from the whole space: paper and its geometry (mostly small, so
// that hundreds print quickly; now and then a paper at full size, and past the
// edges the rules refuse), orientation, format, package and holes, copies,
// pages, depth and colour setting, colour adjustments, device resets, and the
// bands as Unidrv may hand them over.
DrawnDocument DrawDocument(uint64_t seed) {
    Draw draw(seed);
    DrawnDocument drawn;
    Document& doc = drawn.doc;
    const std::vector<PaperFacts>& papers = Papers();
    doc.paper = draw.chance(30)
                    ? "CUSTOMSIZE"
                    : papers[size_t(draw.between(0, int64_t(papers.size()) - 1))].keyword;
    doc.landscape = draw.chance(50);

    const int64_t size = draw.between(1, 100);
    if (size <= 3) {
        // The paper at its full size, as the table of kinds has it.
        PageKind kind{papers[0].keyword, doc.landscape, PageFormat::kPlain, false, 1, 1};
        for (const PaperFacts& paper : papers) {
            if (doc.paper == paper.keyword) kind.paper = paper.keyword;
        }
        SetDeviceGeometry(doc, GeometryOf(kind));
    } else {
        doc.paperWidth = int32_t(draw.between(1, 48));
        doc.paperHeight = int32_t(draw.between(1, 48));
        // A named paper is a portrait form, which the device reports turned for
        // a landscape page; a CUSTOMSIZE form is whatever the user named.
        const bool wide = doc.paperWidth > doc.paperHeight, tall = doc.paperWidth < doc.paperHeight;
        if (doc.paper != "CUSTOMSIZE" && (doc.landscape ? tall : wide)) {
            std::swap(doc.paperWidth, doc.paperHeight);
        }
        if (draw.chance(40)) {
            doc.horzRes = uint32_t(doc.paperWidth);
            doc.vertRes = uint32_t(doc.paperHeight);
        } else {
            doc.offsetX = int32_t(draw.between(0, std::min(6, doc.paperWidth - 1)));
            doc.offsetY = int32_t(draw.between(0, std::min(6, doc.paperHeight - 1)));
            doc.horzRes = uint32_t(draw.between(1, doc.paperWidth - doc.offsetX));
            doc.vertRes = uint32_t(draw.between(1, doc.paperHeight - doc.offsetY));
        }
        if (size <= 8) {
            // Past the edges: a page no dot wide or no row high, a paper of no
            // size, a negative one, one longer than any sheet, or absurdly large.
            switch (draw.between(0, 5)) {
                case 0:
                    doc.horzRes = 0;
                    break;
                case 1:
                    doc.vertRes = 0;
                    break;
                case 2:
                    doc.paperWidth = int32_t(draw.between(-3000, 0));
                    break;
                case 3:
                    doc.paperHeight = int32_t(draw.between(-3000, 0));
                    break;
                case 4:
                    doc.paperHeight = int32_t(draw.between(2090, 4300));
                    break;
                default:
                    doc.paperWidth = int32_t(draw.oneOf<int64_t>({2561, 40000, 0x7FFFFFFF}));
                    break;
            }
        }
    }

    const int64_t depth = draw.between(1, 100);
    doc.bits = depth <= 40 ? 24 : depth <= 80 ? 8 : draw.oneOf<uint32_t>({0, 1, 4, 16, 32});
    doc.monochrome = draw.chance(50);

    if (draw.chance(45)) {
        doc.package = true;
        if (draw.chance(75)) {
            doc.packageIndex = kCustomPackageIndex;
            doc.customPackage = true;
            const int shortSide = std::clamp(std::min(doc.paperWidth, doc.paperHeight), 1, 5000);
            const int longSide = std::clamp(std::max(doc.paperWidth, doc.paperHeight), 1, 5000);
            const int64_t holes =
                draw.chance(4) ? draw.between(20, kMaxCustomHoles) : draw.between(0, 5);
            for (int64_t i = 0; i < holes; ++i)
                doc.holes.push_back(DrawHole(draw, shortSide, longSide));
        } else {
            doc.packageIndex =
                int16_t(draw.oneOf<int>({kPortraitPackageIndex, kLandscapePackageIndex}));
        }
    }

    const int64_t copies = draw.between(1, 100);
    doc.copies = copies <= 50   ? 1
                 : copies <= 92 ? int16_t(draw.between(2, 5))
                                : draw.oneOf<int16_t>({0, -1, 999, 1000, 1998, 2000});
    doc.pages = int(draw.between(1, size <= 3 ? 2 : 4));
    if (draw.chance(40)) {
        for (int16_t& value : doc.adjustments) {
            value =
                draw.chance(50) ? int16_t(draw.between(-kAdjustmentLimit, kAdjustmentLimit)) : 0;
        }
    }
    for (int page = 1; page <= doc.pages; ++page) {
        if (draw.chance(20)) doc.resetsAfter.push_back(page);
    }
    doc.ink = uint32_t(draw.between(0, 255));

    BandPlan& plan = drawn.plan;
    plan.rows = draw.chance(25) ? 64 : int32_t(draw.between(1, int64_t(doc.vertRes) + 3));
    plan.extraStride = draw.chance(70) ? 0 : uint32_t(draw.between(1, 9));
    plan.bottomUp = draw.chance(30);
    plan.wholePage = draw.chance(15);
    plan.sendPageAfterBands = !plan.wholePage && draw.chance(10);
    // A page surface that ends before the page does.
    if (plan.wholePage && doc.vertRes > 1 && draw.chance(30)) {
        doc.rowsDrawn = uint32_t(draw.between(1, int64_t(doc.vertRes) - 1));
    }
    return drawn;
}

}  // namespace

// Documents drawn from seeds over the whole space the Unidrv core can hand the
// pipeline, each printed and read back as the printer prints it, and held pixel
// for pixel against the sheets the printing rules give it, or expected refused
// where the rules give it none. The seeds are a fixed list; where the build is
// slow (sanitizers, Wine) every RANDOM_DOCUMENTS_SAMPLE-th of them stands for it.
TEST(RandomDocumentsTest, EveryDrawnDocumentPrintsItsSheetsOrIsRefused) {
#ifndef RANDOM_DOCUMENTS_SAMPLE
#define RANDOM_DOCUMENTS_SAMPLE 1
#endif
    constexpr uint64_t kSeeds = 400;
    std::vector<uint64_t> seeds;
    for (uint64_t seed = 1; seed <= kSeeds; seed += RANDOM_DOCUMENTS_SAMPLE) seeds.push_back(seed);

    std::vector<std::string> differences(seeds.size());
    std::vector<char> refused(seeds.size());
    std::atomic<size_t> next{0};
    auto printDocuments = [&] {
        for (size_t i = next++; i < seeds.size(); i = next++) {
            const DrawnDocument drawn = DrawDocument(seeds[i]);
            const Expectation expected = ExpectedOf(drawn.doc);
            refused[i] = expected.outcome != Expectation::kPrints;
            differences[i] = DifferenceOf(expected, PrintThroughThePipeline(drawn.doc, drawn.plan));
        }
    };
    std::vector<std::thread> threads;
    const unsigned width = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    for (unsigned t = 1; t < width; ++t) threads.emplace_back(printDocuments);
    printDocuments();
    for (std::thread& thread : threads) thread.join();

    size_t asExpected = 0, refusals = 0;
    for (size_t i = 0; i < seeds.size(); ++i) {
        EXPECT_EQ(differences[i], "")
            << "seed " << seeds[i] << ": " << DrawDocument(seeds[i]).describe();
        if (differences[i].empty()) ++asExpected;
        refusals += refused[i];
    }
    std::printf("%zu of %zu drawn documents as the rules give them (%zu of them refused)\n",
                asExpected, seeds.size(), refusals);
}
