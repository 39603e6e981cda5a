#include <gtest/gtest.h>

#include "driver/render/PageLayout.h"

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

TEST(PageLayoutTest, PackageModeAndTurning) {
    OemDevMode settings{};
    DefaultOemDevMode(settings);
    settings.printFormat = kPrintFormatPackage;
    EXPECT_FALSE(IsPackageModeFor(settings, kPaper5x7));
    EXPECT_TRUE(IsPackageModeFor(settings, kPaper8x10));
    settings.customPackage = 1;
    EXPECT_TRUE(IsPackageModeFor(settings, kPaper5x7));

    EXPECT_TRUE(IsTurnedPageFor(kPaper6x8L, false));
    EXPECT_FALSE(IsTurnedPageFor(kPaper6x8L, true));
    EXPECT_TRUE(IsTurnedPageFor(kPaper8x10, true));
    EXPECT_FALSE(IsTurnedPageFor(kPaper8x10, false));
}

TEST(PageLayoutTest, CustomHolesAreReadNoFurtherThanThePartHoldsThem) {
    OemDevMode settings{};
    DefaultOemDevMode(settings);
    settings.customPackage = 1;
    settings.holeCount = 300;
    settings.holes[127] = {1, 2, 3, 4};
    const auto rects = PackageRects(settings, kPaper8x10);
    ASSERT_EQ(rects.size(), 128u);
    EXPECT_EQ(rects[127].height, 4);
    settings.holeCount = -1;
    EXPECT_TRUE(PackageRects(settings, kPaper8x10).empty());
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
