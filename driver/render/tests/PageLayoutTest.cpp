#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/render/PageLayout.h"
#include "driver/render/tests/support/BuiltInPackages.h"
#include "driver/render/tests/support/PackagePlacements.h"

using namespace qxrender;

TEST(PageLayoutTest, WhatEachPaperDecides) {
    struct Case {
        uint32_t paper, glossy, matte, width;
        bool twoUp, small;
    };
    const Case cases[] = {
        {kPaperLetter, 1, 2, 2, false, false}, {kPaper8x10, 1, 2, 2, false, false},
        {kPaper8x12, 3, 4, 2, false, false},   {kPaper7x10, 1, 2, 1, false, false},
        {kPaper7x12, 3, 4, 1, false, false},   {kPaperA4QX, 1, 2, 4, false, false},
        {kPaper5x7, 1, 2, 1, true, true},      {kPaper6x8S, 1, 2, 2, false, true},
        {kPaper6x8L, 3, 4, 2, true, true},     {kPaperCustomSize, 1, 2, 4, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paper);
        EXPECT_EQ(MediaCodeOf(c.paper, false), c.glossy);
        EXPECT_EQ(MediaCodeOf(c.paper, true), c.matte);
        EXPECT_EQ(PaperWidthCodeOf(c.paper), c.width);
        EXPECT_EQ(InGroup(MakeTwoUpGroup, c.paper), c.twoUp);
        EXPECT_EQ(InGroup(MakeSmallPaperGroup, c.paper), c.small);
    }
}

TEST(PageLayoutTest, PackageTableHoldsEveryHole) {
    const int expectedTotals[kPaperCount] = {65, 65, 89, 54, 68, 0, 0, 0, 0, 0};
    for (uint32_t paper = 0; paper < kPaperCount; ++paper) {
        int total = 0;
        for (uint32_t package = 0; package < kBuiltInPackages; ++package) {
            total += PackageLayoutTable(paper, package).count;
        }
        EXPECT_EQ(total, expectedTotals[paper]) << "paper " << paper;
    }
    const PackageLayout& sixByEight = PackageLayoutTable(kPaper8x12, 9);
    ASSERT_EQ(sixByEight.count, 2);
    EXPECT_EQ(sixByEight.holes[1].y, 1812);
    EXPECT_EQ(sixByEight.holes[1].width, 2400);
    EXPECT_EQ(sixByEight.holes[1].height, 1800);
    EXPECT_EQ(PackageLayoutTable(kPaperLetter, 9).count, 0);
    EXPECT_EQ(PackageLayoutTable(kPaper8x10, 16).count, 0);
}

TEST(PageLayoutTest, Turning) {
    EXPECT_TRUE(IsTurnedPageFor(kPaper6x8L, false));
    EXPECT_FALSE(IsTurnedPageFor(kPaper6x8L, true));
    EXPECT_TRUE(IsTurnedPageFor(kPaper8x10, true));
    EXPECT_FALSE(IsTurnedPageFor(kPaper8x10, false));
}

// A stored part is merged before it prints. Whatever custom-package byte it comes
// with, the sheet gets the photos of the package its index names, which is the
// package the Packages page shows for it.
TEST(PageLayoutTest, AMergedPartPrintsThePackageItsIndexNames) {
    const auto photosOf = [](int package) {
        std::vector<LayoutRect> photos;
        for (const testsupport::PackageHole& h :
             testsupport::BuiltInPackageHoles("8x10", package)) {
            photos.push_back({uint32_t(h.x), uint32_t(h.y), uint32_t(h.width), uint32_t(h.height)});
        }
        return photos;
    };
    const std::vector<LayoutRect> fiveBySevens = photosOf(0);
    const std::vector<LayoutRect> wallets = photosOf(8);
    const std::vector<LayoutRect> custom = {{100, 100, 500, 700}};
    struct Case {
        const char* what;
        uint32_t paper;
        int32_t format;
        int16_t index;
        uint8_t byte;
        int16_t holes;  // of the custom package, each the one custom hole
        bool byteAfter;
        bool package;
        std::vector<LayoutRect> photos;  // outside package mode: the whole page
    };
    const std::vector<LayoutRect> page8x10 = {{0, 0, 2464, 3024}};
    const std::vector<LayoutRect> page5x7 = {{0, 0, 1512, 2164}};
    const Case cases[] = {
        {"Wallets with the byte of an emptied custom package", kPaper8x10, kPrintFormatPackage, 8,
         1, 0, false, true, wallets},
        {"5 x 7s with the byte and the holes of a custom package", kPaper8x10, kPrintFormatPackage,
         0, 1, 1, false, true, fiveBySevens},
        {"Normal left behind a custom package", kPaper8x10, kPrintFormatNormal, 16, 1, 1, false,
         false, page8x10},
        {"the custom package without its byte", kPaper8x10, kPrintFormatPackage, 16, 0, 1, true,
         true, custom},
        {"the custom package with its byte", kPaper8x10, kPrintFormatPackage, 16, 1, 1, true, true,
         custom},
        {"a built-in on 5x7 with the byte of a custom package", kPaper5x7, kPrintFormatPackage, 0,
         1, 0, false, false, page5x7},
    };
    const uint32_t sizes[kPaperCount][2] = {{2464, 3024}, {2464, 3024}, {},          {},
                                            {},           {},           {1512, 2164}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OemDevMode stored{};
        stored.dwSize = kOemDevModeSize;
        stored.dwSignature = kOemSignature;
        stored.dwVersion = kOemVersion;
        DefaultOemDevMode(stored);
        stored.printFormat = c.format;
        stored.packageIndex = c.index;
        stored.customPackage = c.byte;
        const char16_t path[] = u"C:\\packages\\one.qpg";
        std::copy(std::begin(path), std::end(path), stored.customPackagePath);
        stored.holeCount = c.holes;
        stored.holes[0] = {100, 100, 500, 700};
        OemDevMode current = stored;
        DefaultOemDevMode(current);
        OemDmParams params;
        params.oemIn = &stored;
        params.oemOut = &current;
        ASSERT_TRUE(OemDevModeDispatch(kOemDmMerge, &params));
        EXPECT_EQ(current.customPackage != 0, c.byteAfter);
        EXPECT_EQ(current.customPackage != 0, current.packageIndex == kCustomPackageIndex);
        const testsupport::Placements placed =
            testsupport::RenderedPlacements(current, c.paper, sizes[c.paper][0], sizes[c.paper][1]);
        EXPECT_EQ(placed.package, c.package);
        if (placed.photos.size() != c.photos.size()) {
            ADD_FAILURE() << placed.photos.size() << " photos placed, " << c.photos.size()
                          << " expected";
            continue;
        }
        for (size_t i = 0; i < c.photos.size(); ++i) {
            SCOPED_TRACE("photo " + std::to_string(i));
            EXPECT_EQ(placed.photos[i].x, c.photos[i].x);
            EXPECT_EQ(placed.photos[i].y, c.photos[i].y);
            EXPECT_EQ(placed.photos[i].width, c.photos[i].width);
            EXPECT_EQ(placed.photos[i].height, c.photos[i].height);
        }
    }
}

TEST(PageLayoutTest, CustomHolesAreReadNoFurtherThanThePartHoldsThem) {
    OemDevMode settings{};
    DefaultOemDevMode(settings);
    settings.printFormat = kPrintFormatPackage;
    SetPackageIndex(settings, kCustomPackageIndex);
    settings.holeCount = 300;
    for (OemHole& hole : settings.holes) hole = {1, 2, 30, 40};
    const PackagePlan plan = PlanPackage(settings, kPaper8x10, {2464, 3024});
    EXPECT_EQ(plan.holes.size(), 128u);
    ASSERT_EQ(plan.placements.size(), 128u);
    EXPECT_EQ(plan.placements[127].height, 40);
    settings.holeCount = -1;
    EXPECT_TRUE(PlanPackage(settings, kPaper8x10, {2464, 3024}).holes.empty());
}

TEST(PageLayoutTest, SecondHalfOfATwoUpSheet) {
    const PageGeometry atTop{0, 0, 1500, 2100, 1500, 2100};
    EXPECT_EQ(TwoUpPlacements(atTop)[1].y, 2100);
    const PageGeometry inset{20, 30, 1460, 2040, 1500, 2100};
    const auto placements = TwoUpPlacements(inset);
    EXPECT_EQ(placements[0].y, 30);
    EXPECT_EQ(placements[1].y, 2100 + 18);
    EXPECT_EQ(placements[1].x, 20);
    const PageGeometry sheet = TwoUpSheetGeometry(inset);
    EXPECT_EQ(sheet.height, 4200u);
    EXPECT_EQ(sheet.pageHeight, 4200u);
}

TEST(PageLayoutTest, CutListsByMode) {
    EXPECT_EQ(CutList(3024, 2), (std::vector<uint16_t>{12, 1493, 1531, 3012}));
    EXPECT_EQ(CutList(3024, 1), (std::vector<uint16_t>{12, 1512, 3012}));
    EXPECT_EQ(CutList(3024, 0), (std::vector<uint16_t>{12, 3012}));
}

// The Packages page and the print lay a package on one page, each from what it
// knows of the sheet: the page from the paper, its form or the DEVMODE's paper
// size, the print from the device it prints on. The forms' sizes are the
// test's own: 8 x 10 inches is 203.2 x 254 mm, 2400 x 3000 dots.
TEST(PageLayoutTest, ThePackagesPageAndThePrintLayThePackageOnOnePage) {
    struct Row {
        const char* what;
        SheetOfPage page;   // as the Packages page knows the sheet
        SheetOfPage print;  // as the device of the print reports it
        PageSize expected;
    };
    auto pageOf = [](uint32_t paper, int32_t formWidth, int32_t formHeight, int32_t dmWidth,
                     int32_t dmHeight) {
        SheetOfPage sheet;
        sheet.paper = paper;
        sheet.formWidth = formWidth;
        sheet.formHeight = formHeight;
        sheet.devModeWidth = dmWidth;
        sheet.devModeHeight = dmHeight;
        return sheet;
    };
    auto printOf = [](uint32_t paper, int32_t physWidth, int32_t physHeight, bool landscape) {
        SheetOfPage sheet;
        sheet.paper = paper;
        sheet.physWidth = physWidth;
        sheet.physHeight = physHeight;
        sheet.landscape = landscape;
        return sheet;
    };
    const Row rows[] = {
        {"8x10",
         pageOf(kPaper8x10, 0, 0, 0, 0),
         printOf(kPaper8x10, 2464, 3024, false),
         {2464, 3024}},
        {"8x10 landscape",
         pageOf(kPaper8x10, 0, 0, 0, 0),
         printOf(kPaper8x10, 3024, 2464, true),
         {2464, 3024}},
        // A form whose printer area is 6.35 mm in on each side: the holes are
        // measured on its paper, which the device prints on, not on that area.
        {"a form with printer-area margins",
         pageOf(kPaperCustomSize, 203200, 254000, 0, 0),
         printOf(kPaperCustomSize, 2400, 3000, false),
         {2400, 3000}},
        {"a form with printer-area margins, landscape",
         pageOf(kPaperCustomSize, 203200, 254000, 0, 0),
         printOf(kPaperCustomSize, 3000, 2400, true),
         {2400, 3000}},
        {"a wide form",
         pageOf(kPaperCustomSize, 254000, 203200, 2540, 2032),
         printOf(kPaperCustomSize, 3000, 2400, false),
         {3000, 2400}},
        // The spooler cannot read the form: the DEVMODE's own paper size (5 x 7
        // inches, in tenths of a millimetre) is the paper handed to the device.
        {"an unreadable form",
         pageOf(kPaperCustomSize, 0, 0, 1270, 1778),
         printOf(kPaperCustomSize, 1500, 2100, false),
         {1500, 2100}},
    };
    OemDevMode part{};
    DefaultOemDevMode(part);
    part.printFormat = kPrintFormatPackage;
    part.packageIndex = kCustomPackageIndex;
    part.customPackage = 1;
    // On every page above, and one that crosses the margin form's printer area
    // (2325 x 2925 dots) but not its paper; the last leaves the 5 x 7 page.
    const OemHole holes[] = {
        {30, 40, 600, 800}, {100, 100, 2250, 2850}, {700, 900, 700, 500}, {1000, 1500, 800, 800}};
    part.holeCount = 4;
    std::copy(std::begin(holes), std::end(holes), part.holes);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const PageSize page = PackagePageOf(row.page), print = PackagePageOf(row.print);
        EXPECT_EQ(page.width, row.expected.width);
        EXPECT_EQ(page.height, row.expected.height);
        EXPECT_EQ(print.width, row.expected.width);
        EXPECT_EQ(print.height, row.expected.height);
        const PackagePlan shown = PlanPackage(part, row.page.paper, page);
        const PackagePlan printed = PlanPackage(part, row.print.paper, print);
        EXPECT_EQ(shown.status, printed.status);
        ASSERT_EQ(shown.placements.size(), printed.placements.size());
        for (size_t i = 0; i < shown.placements.size(); ++i) {
            EXPECT_EQ(shown.placements[i].x, printed.placements[i].x);
            EXPECT_EQ(shown.placements[i].y, printed.placements[i].y);
        }
    }
    // The margin form places the hole that crosses its printer area.
    EXPECT_EQ(PlanPackage(part, kPaperCustomSize, PackagePageOf(rows[2].page)).placements.size(),
              4u);
    // 5 x 7 inches holds the first and third holes only.
    EXPECT_EQ(PlanPackage(part, kPaperCustomSize, PackagePageOf(rows[5].page)).placements.size(),
              2u);
}
