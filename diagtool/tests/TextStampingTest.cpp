// Text drawn by GDI into pixel buffers and the printer-information strip on a page.
// Glyph shapes are the font renderer's business: these tests look at where ink
// lands, never at what it looks like.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/afx/afx.h"
#include "print/TextStamping.h"
#include "resource.h"

namespace {

constexpr int kPageWidth = 2464;

// The smallest rectangle holding every pixel of a planar page that is not white.
struct InkBox {
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;  // right, bottom inclusive
    bool empty() const { return right < 0; }
};

InkBox FindInk(const std::vector<uint8_t>& planes, int width, int height) {
    InkBox box;
    const size_t plane = size_t(width) * height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * width + x;
            if (planes[i] == 0xFF && planes[plane + i] == 0xFF && planes[2 * plane + i] == 0xFF)
                continue;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    return box;
}

const std::wstring kStripText =
    L"Dec 04, 2026 09:05 Printer SN: 0123456789 FEE: 1.07 Prints Started: 0000001234";

TEST(TextStamping, TheStripTextOfTheStringTablePadsTheCountToTenDigits) {
    CString templateText;
    ASSERT_TRUE(templateText.LoadString(IDS_PQ_ANNOTATION));
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 0;
    when.tm_mday = 9;
    when.tm_hour = 17;
    when.tm_min = 3;
    EXPECT_EQ(
        FormatStampText(templateText.str(), {FormatStampDate(when), L"SN0042", L"1.07", L"1234"}),
        L"Jan 09, 2026 17:03 Printer SN: SN0042 FEE: 1.07 Prints Started: 0000001234");
}

TEST(TextStamping, TextIsMeasuredAndRenderedBlackOnWhiteAtItsOwnSize) {
    const int shortWidth = MeasureTextWidth(L"Printer");
    const int longWidth = MeasureTextWidth(L"Printer Printer");
    EXPECT_GT(shortWidth, 0);
    EXPECT_GT(longWidth, 2 * shortWidth);

    RECT rect{0, 0, 2200, 75};
    const std::vector<uint8_t> pixels = RenderTextToRgb(L"Printer", rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    ASSERT_EQ(width, shortWidth);
    ASSERT_GT(height, 30);  // a 42-pixel character height
    ASSERT_EQ(pixels.size(), size_t(width) * height * 3);
    int black = 0, white = 0;
    for (size_t i = 0; i < pixels.size(); i += 3) {
        // Grey shades only: anti-aliasing never tints black text.
        EXPECT_EQ(pixels[i], pixels[i + 1]);
        EXPECT_EQ(pixels[i], pixels[i + 2]);
        black += pixels[i] < 64;
        white += pixels[i] == 255;
    }
    EXPECT_GT(black, 0);
    EXPECT_GT(white, black);
}

TEST(TextStamping, TextLongerThanTheWidthWrapsIntoMoreLines) {
    RECT oneLine{0, 0, 4000, 500};
    ASSERT_FALSE(RenderTextToRgb(L"Printer Printer Printer", oneLine).empty());
    const int lineHeight = oneLine.bottom - oneLine.top;
    const int narrow = (oneLine.right - oneLine.left) * 2 / 3;
    RECT wrapped{0, 0, narrow, 500};
    ASSERT_FALSE(RenderTextToRgb(L"Printer Printer Printer", wrapped).empty());
    EXPECT_LE(wrapped.right - wrapped.left, narrow);
    EXPECT_EQ(wrapped.bottom - wrapped.top, 2 * lineHeight);
}

TEST(TextStamping, TheStripIsCentredInItsBandOnAWhitePage) {
    const int height = 3024;
    std::vector<uint8_t> page(size_t(kPageWidth) * height * 3, 0xFF);
    StampInfoStrip(page.data(), kPageWidth, height, kStripText);
    const InkBox ink = FindInk(page, kPageWidth, height);
    ASSERT_FALSE(ink.empty());
    // Ink only in the strip's text rows 65 to 124, columns 140 to 2339.
    EXPECT_GE(ink.top, kInfoStripPageY + kInfoStripTextRow);
    EXPECT_LE(ink.bottom, kInfoStripPageY + kInfoStripHeight - 1);
    EXPECT_GE(ink.left, kInfoStripPageX);
    EXPECT_LE(ink.right, kInfoStripPageX + kInfoStripWidth - 1);
    // Centred: as much room on the left as on the right, give or take the glyphs'
    // side bearings.
    const int leftRoom = ink.left - kInfoStripPageX;
    const int rightRoom = kInfoStripPageX + kInfoStripWidth - 1 - ink.right;
    EXPECT_NEAR(leftRoom, rightRoom, 12);
    EXPECT_GT(leftRoom, 100);
}

TEST(TextStamping, AStripWiderThanTheBandStartsAtItsLeftAndIsCutAtItsBottom) {
    std::wstring wide = kStripText + L" " + kStripText;
    ASSERT_GT(MeasureTextWidth(wide), kInfoStripWidth);
    const int height = 1500;
    std::vector<uint8_t> page(size_t(kPageWidth) * height * 3, 0xFF);
    StampInfoStrip(page.data(), kPageWidth, height, wide);
    const InkBox ink = FindInk(page, kPageWidth, height);
    ASSERT_FALSE(ink.empty());
    EXPECT_LT(ink.left, kInfoStripPageX + 12);
    EXPECT_GE(ink.left, kInfoStripPageX);
    EXPECT_LE(ink.right, kInfoStripPageX + kInfoStripWidth - 1);
    // The second line begins inside the band and is cut at its last row.
    EXPECT_EQ(ink.bottom, kInfoStripPageY + kInfoStripHeight - 1);
}

TEST(TextStamping, TheStripReplacesThePagePixelsUnderItWhiteIncluded) {
    // A black page: the strip's white background shows where it lies, and a page of
    // 100 rows keeps only the strip rows that fit.
    const int height = 100;
    std::vector<uint8_t> page(size_t(kPageWidth) * height * 3, 0x00);
    StampInfoStrip(page.data(), kPageWidth, height, kStripText);
    for (int p = 0; p < 3; ++p) {
        const uint8_t* plane = page.data() + size_t(p) * kPageWidth * height;
        EXPECT_EQ(plane[49 * kPageWidth + 500], 0x00);
        EXPECT_EQ(plane[50 * kPageWidth + 139], 0x00);
        EXPECT_EQ(plane[50 * kPageWidth + 140], 0xFF);
        EXPECT_EQ(plane[99 * kPageWidth + 2339], 0xFF);
        EXPECT_EQ(plane[99 * kPageWidth + 2340], 0x00);
    }
    StampInfoStrip(nullptr, kPageWidth, height, kStripText);  // no page: nothing to do
}

}  // namespace
