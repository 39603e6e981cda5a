#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/render/tests/support/PageKinds.h"
#include "driver/render/tests/support/PrintDocument.h"

using namespace qxrender;
using namespace qxrender::testsupport;

namespace {

struct PackagePrint {
    const char* what;
    const char* paper;
    bool landscape;
    int16_t package;          // the package index; 16 the custom package
    std::vector<Hole> holes;  // of the custom package
    int formWidth = 0, formHeight = 0;
};

Document DocumentOf(const PackagePrint& p) {
    PageKind kind{p.paper, p.landscape, PageFormat::kBuiltInPackage, false, 1, 1};
    kind.formWidth = p.formWidth;
    kind.formHeight = p.formHeight;
    Document doc = testsupport::DocumentOf(kind);
    doc.packageIndex = p.package;
    doc.customPackage = p.package == kCustomPackageIndex;
    doc.holes = p.holes;
    return doc;
}

// Whether a printed page has a dot that is not white.
bool Inked(const printersim::ReadJob& job) {
    for (const auto& page : job.pages) {
        for (uint8_t byte : page.rgb) {
            if (byte != 255) return true;
        }
    }
    return false;
}

}  // namespace

// Each package prints what the Packages page shows for it, through the whole
// pipeline: the photos on the page and no others, or, where no photo of the
// package lies on the paper, the page as Normal (what the page's fall-back
// sets), never a white sheet.
TEST(PackagePrintsTest, APackagePrintsWhatThePageShows) {
    const std::vector<Hole> onPage = {{100, 100, 500, 700}};
    const PackagePrint prints[] = {
        // No photo on the paper: printed as Normal, whether the application
        // changed the paper or the package never had holes there.
        {"5 x 7s on A4QX", "A4QX", false, 0, {}},
        {"6 x 8s on LETTER", "LETTER", false, 9, {}},
        {"Panoramic 4 x 11.5s on 8x10, landscape", "8x10", true, 12, {}},
        {"6 x 8s on 7x12", "7x12", false, 9, {}},
        {"5 x 7 and Wallets on a custom size", "CUSTOMSIZE", false, 1, {}, 2464, 1812},
        {"a custom package all off the page", "8x10", false, 16, {{3000, 0, 100, 100}}},
        // A wide custom paper: the holes lie on it as its form gives it.
        {"a hole wider than the wide paper is tall",
         "CUSTOMSIZE",
         false,
         16,
         {{100, 100, 2100, 500}},
         2400,
         1999},
        {"two holes on the wide paper, landscape",
         "CUSTOMSIZE",
         true,
         16,
         {{100, 100, 2100, 500}, {100, 700, 600, 400}},
         2400,
         1999},
        // Holes the page calls off do not print.
        {"a 5-dot hole in the last 10 dots", "8x10", false, 16, {onPage[0], {2459, 100, 5, 5}}},
        {"a hole 65636 dots wide", "8x10", false, 16, {onPage[0], {100, 100, 65636, 700}}},
        {"a hole at x 65636", "8x10", false, 16, {onPage[0], {65636, 900, 500, 700}}},
        {"only a hole 65636 dots wide", "8x10", false, 16, {{100, 100, 65636, 700}}},
    };
    for (const PackagePrint& p : prints) {
        SCOPED_TRACE(p.what);
        const Document doc = DocumentOf(p);
        const Expectation expected = ExpectedOf(doc);
        const PrintOutcome printed = PrintThroughThePipeline(doc);
        EXPECT_EQ(DifferenceOf(expected, printed), "") << doc.describe();
        const auto job = printersim::readJob(printed.spooled);
        ASSERT_EQ(job.pages.size(), 1u);
        EXPECT_TRUE(Inked(job)) << "a white sheet";
    }
}
