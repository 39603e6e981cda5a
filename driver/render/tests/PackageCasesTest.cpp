#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/render/PageLayout.h"
#include "driver/render/tests/support/BuiltInPackages.h"
#include "driver/render/tests/support/PackageCases.h"
#include "driver/render/tests/support/PackagePlacements.h"
#include "driver/render/tests/support/PageKinds.h"
#include "driver/render/tests/support/PrintDocument.h"

using namespace qxrender;
using namespace qxrender::testsupport;

namespace {

// The private part as the sheet stores it for a case: the package chosen (a
// custom file loaded by Browse), then OK with every box answered OK.
OemDevMode StoredPart(const PackageCase& c, const CaseOutcome& outcome) {
    OemDevMode part{};
    part.dwSize = kOemDevModeSize;
    part.dwSignature = kOemSignature;
    part.dwVersion = kOemVersion;
    DefaultOemDevMode(part);
    if (!c.format.package) return part;
    part.printFormat = kPrintFormatPackage;
    if (c.format.file >= 0) {
        const CustomFile& file = CustomFiles()[size_t(c.format.file)];
        const std::u16string path =
            u"C:\\packages\\" +
            std::u16string(file.name, file.name + std::char_traits<char>::length(file.name));
        std::copy(path.begin(), path.end(), part.customPackagePath);
        part.holeCount = int16_t(file.holes.size());
        for (size_t i = 0; i < file.holes.size(); ++i) {
            const PackageHole& h = file.holes[i];
            part.holes[i] = {h.x, h.y, h.width, h.height};
        }
        SetPackageIndex(part, kCustomPackageIndex);
    } else {
        SetPackageIndex(part, int16_t(c.format.builtIn));
    }
    if (c.opened) part.printFormat = outcome.storedFormat;
    return part;
}

// The core's merge of the stored part into a fresh one, as before every print.
OemDevMode Merged(const OemDevMode& stored) {
    OemDevMode current = stored;
    DefaultOemDevMode(current);
    OemDmParams params;
    params.oemIn = &stored;
    params.oemOut = &current;
    EXPECT_TRUE(OemDevModeDispatch(kOemDmMerge, &params));
    return current;
}

std::string HolesText(const std::vector<PackageHole>& holes) {
    std::string text;
    char part[64];
    for (const PackageHole& h : holes) {
        std::snprintf(part, sizeof part, " %dx%d@%d,%d", h.width, h.height, h.x, h.y);
        text += part;
    }
    return text.empty() ? " none" : text;
}

std::string HolesText(const std::vector<OemHole>& part) {
    std::vector<PackageHole> holes;
    for (const OemHole& h : part) holes.push_back({h.x, h.y, h.width, h.height});
    return HolesText(holes);
}

std::string HolesText(const std::vector<PlacementRect>& rects) {
    std::vector<PackageHole> holes;
    for (const PlacementRect& r : rects) holes.push_back({r.x, r.y, r.width, r.height});
    return HolesText(holes);
}

std::string HolesText(const std::vector<LayoutRect>& rects) {
    std::vector<PackageHole> holes;
    for (const LayoutRect& r : rects) {
        holes.push_back({int(r.x), int(r.y), int(r.width), int(r.height)});
    }
    return HolesText(holes);
}

}  // namespace

// The built-in packages the plug-ins print by are the package list's, hole for
// hole, on every paper (none on A4QX, the small papers and a custom size).
TEST(PackageCasesTest, TheBuiltInTableIsThePackageList) {
    const char* const keywords[kPaperCount] = {"LETTER", "8x10", "8x12", "7x10", "7x12",
                                               "A4QX",   "5x7",  "6x8S", "6x8L", "CUSTOMSIZE"};
    const int totals[kPaperCount] = {65, 65, 89, 54, 68, 0, 0, 0, 0, 0};
    for (uint32_t paper = 0; paper < kPaperCount; ++paper) {
        int total = 0;
        for (uint32_t package = 0; package < kBuiltInPackages; ++package) {
            SCOPED_TRACE(std::string(keywords[paper]) + " package " + std::to_string(package));
            const PackageLayout& layout = PackageLayoutTable(paper, package);
            std::vector<PackageHole> held;
            for (int i = 0; i < layout.count; ++i) {
                held.push_back({layout.holes[i].x, layout.holes[i].y, layout.holes[i].width,
                                layout.holes[i].height});
            }
            EXPECT_EQ(HolesText(held),
                      HolesText(BuiltInPackageHoles(keywords[paper], int(package))));
            total += int(held.size());
        }
        EXPECT_EQ(total, totals[paper]) << keywords[paper];
    }
}

// The table of cases: the shared rule gives the page the holes and classes it
// draws and the error text, and the print, after the core's merge of what the
// sheet stored (opened or not), exactly the photos the rules give: the holes on
// the page where they say, or the page as Normal.
TEST(PackageCasesTest, EveryCaseShowsAndPrintsWhatTheRulesGive) {
    const std::vector<PackageCase> cases = AllPackageCases();
    for (const PackageCase& c : cases) {
        SCOPED_TRACE(c.name());
        const CaseOutcome outcome = OutcomeOf(c);
        const uint32_t paper = GetPaperIndex(c.paper->keyword);
        const PageSize page{outcome.page.width, outcome.page.height};
        const OemDevMode stored = StoredPart(c, outcome);
        EXPECT_EQ(stored.printFormat, outcome.storedFormat);

        // The page's side: what it draws and says for the part it edits.
        if (!c.opened) {
            const PackagePlan shown = PlanPackage(stored, paper, page);
            EXPECT_EQ(HolesText(shown.holes), HolesText(outcome.holes));
            ASSERT_EQ(shown.classes.size(), outcome.classes.size());
            for (size_t i = 0; i < outcome.classes.size(); ++i) {
                EXPECT_EQ(int(shown.classes[i]), int(outcome.classes[i])) << "hole " << i;
            }
            std::string text;
            if (stored.printFormat == kPrintFormatPackage) {
                if (shown.custom && shown.status == kLayoutSomeOff) {
                    text = "Some images in the custom\npackage file are off the page.";
                } else if (shown.custom && shown.status == kLayoutAllOff) {
                    text = "All images in the custom\npackage file are off the page.";
                } else if (!shown.custom && shown.status != kLayoutFits) {
                    text = "The package requires a larger page size.";
                }
            }
            EXPECT_EQ(text, outcome.errorText);
        }

        // The print's side: the device reports a landscape page turned.
        const OemDevMode merged = Merged(stored);
        const int32_t physWidth = c.landscape ? page.height : page.width;
        const int32_t physHeight = c.landscape ? page.width : page.height;
        const PackagePlan printed =
            PlanPackage(merged, paper, UprightPageOf(physWidth, physHeight, c.landscape));
        EXPECT_EQ(printed.package, !outcome.prints.empty());
        EXPECT_EQ(HolesText(printed.placements), HolesText(outcome.prints));
        const Placements placed =
            RenderedPlacements(merged, paper, uint32_t(page.width), uint32_t(page.height));
        EXPECT_EQ(placed.package, !outcome.prints.empty());
        const std::vector<PackageHole> photos =
            outcome.prints.empty() ? std::vector<PackageHole>{{0, 0, page.width, page.height}}
                                   : outcome.prints;
        EXPECT_EQ(HolesText(placed.photos), HolesText(photos));
    }
    std::printf("%zu package cases\n", cases.size());
}
