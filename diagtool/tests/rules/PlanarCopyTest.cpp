// Copies into a printed page's planes and the strip text: clipping at every edge,
// which byte lands in which plane, and the zero-padded count.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <vector>

#include "rules/PlanarCopy.h"

namespace {

// This marks page bytes no copy has written. The largest source byte in the clipping cases is 2 *
// 80 + 8 * 9 + 3 = 235, below 0xEE (238), so a copied byte cannot be mistaken for an untouched
// one.
constexpr uint8_t kUntouched = 0xEE;

// Source byte of plane p at (column, row): differs per plane, row and column.
uint8_t SourceByte(int p, int column, int row) {
    // Within the cases each position gets its own value: a column stays below the row step of 9,
    // and plane 0 ends at 8 * 9 + 3 = 75, below plane 1's start at 80. Larger test images could
    // break this.
    return uint8_t(p * 80 + row * 9 + column);
}

struct PlanarCase {
    const char* name;
    int x, y, destinationWidth, destinationHeight;
    int sourceX, sourceY, sourceWidth, sourceHeight;
    // The destination rectangle expected to change.
    int left, top, right, bottom;
};

TEST(PlanarCopy, PlanarRegionsAreClippedToBothImages) {
    // Right and bottom are exclusive. The strip at column 6 is 5 wide on a page of 8, so columns 6
    // and 7 change and right is 8. Starting at source (2, 1) in a 5 x 4 image leaves 3 columns and
    // 3 rows to copy. An empty rectangle means the whole page must stay untouched.
    const PlanarCase cases[] = {
        {"inside", 1, 2, 8, 6, 0, 0, 3, 2, 1, 2, 4, 4},
        {"narrower source is placed, the rest kept", 0, 0, 8, 3, 0, 0, 5, 3, 0, 0, 5, 3},
        {"wider source is cut at the page's width", 0, 0, 4, 3, 0, 0, 7, 3, 0, 0, 4, 3},
        {"taller source is cut at the page's bottom", 0, 0, 4, 3, 0, 0, 4, 9, 0, 0, 4, 3},
        {"strip past the right edge", 6, 1, 8, 4, 0, 0, 5, 2, 6, 1, 8, 3},
        {"source column and row offsets", 0, 0, 8, 6, 2, 1, 5, 4, 0, 0, 3, 3},
        {"placed below the last row", 0, 7, 8, 6, 0, 0, 3, 2, 0, 0, 0, 0},
    };
    for (const PlanarCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Planes lie one after the other, each width * height bytes. The leading size_t(3) makes
        // the whole product run in size_t rather than int.
        std::vector<uint8_t> source(size_t(3) * c.sourceWidth * c.sourceHeight);
        for (int p = 0; p < 3; ++p)
            for (int r = 0; r < c.sourceHeight; ++r)
                for (int col = 0; col < c.sourceWidth; ++col)
                    source[size_t(p) * c.sourceWidth * c.sourceHeight + r * c.sourceWidth + col] =
                        SourceByte(p, col, r);
        std::vector<uint8_t> page(size_t(3) * c.destinationWidth * c.destinationHeight, kUntouched);
        CopyPlanarRegion(page.data(), c.x, c.y, c.destinationWidth, c.destinationHeight,
                         source.data(), c.sourceX, c.sourceY, c.sourceWidth, c.sourceHeight);
        for (int p = 0; p < 3; ++p)
            for (int r = 0; r < c.destinationHeight; ++r)
                for (int col = 0; col < c.destinationWidth; ++col) {
                    const bool inside =
                        col >= c.left && col < c.right && r >= c.top && r < c.bottom;
                    // The page position is mapped back to its source position. With source offset
                    // (2, 1) and placement at (0, 0), page byte (0, 0) of plane 0 must be 1 * 9 +
                    // 2 = 11.
                    const uint8_t want =
                        inside ? SourceByte(p, col - c.x + c.sourceX, r - c.y + c.sourceY)
                               : kUntouched;
                    ASSERT_EQ(page[size_t(p) * c.destinationWidth * c.destinationHeight +
                                   r * c.destinationWidth + col],
                              want)
                        << "plane " << p << " row " << r << " column " << col;
                }
    }
}

// The printer-information strip (2200 x 75) at (140, 50) of a page only 100 rows
// high: strip rows 0 to 49 land in page rows 50 to 99, nothing else moves.
TEST(PlanarCopy, AStripOnALowPageKeepsOnlyTheRowsThatFit) {
    std::vector<uint8_t> strip(size_t(3) * 2200 * 75);
    // Each strip row is filled with its own row number, so a byte on the page tells which strip
    // row it came from.
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 75; ++r)
            std::fill_n(strip.begin() + size_t(p) * 2200 * 75 + r * 2200, 2200, uint8_t(r));
    std::vector<uint8_t> page(size_t(3) * 2464 * 100, kUntouched);
    CopyPlanarRegion(page.data(), 140, 50, 2464, 100, strip.data(), 0, 0, 2200, 75);
    for (int p = 0; p < 3; ++p) {
        const uint8_t* plane = page.data() + size_t(p) * 2464 * 100;
        // These points surround the copied area. It starts at row 50 and column 140 and ends at
        // column 140 + 2200 - 1 = 2339. The page's last row, 99, holds strip row 99 - 50 = 49.
        EXPECT_EQ(plane[49 * 2464 + 500], kUntouched);
        EXPECT_EQ(plane[50 * 2464 + 139], kUntouched);
        EXPECT_EQ(plane[50 * 2464 + 140], 0);
        EXPECT_EQ(plane[99 * 2464 + 2339], 49);
        EXPECT_EQ(plane[99 * 2464 + 2340], kUntouched);
    }
}

TEST(PlanarCopy, InterleavedPixelsSpreadOverThePlanesInByteOrder) {
    // Text rendered blue on white: red 0, green 0, blue 255 in red-green-blue order.
    const uint8_t text[2 * 2 * 3] = {0, 0, 255, 255, 255, 255, 255, 255, 255, 0, 0, 255};
    std::vector<uint8_t> page(size_t(3) * 5 * 4, kUntouched);
    // The return value is not a pixel count: the full 2 x 2 copy gives 2, the single pixel that
    // fits in the corner below gives 1, and a copy with nothing to place gives 0.
    EXPECT_EQ(CopyInterleavedToPlanar(page.data(), 1, 1, 5, 4, text, 0, 0, 2, 2), 2);
    // A plane is 5 * 4 = 20 bytes, so the blue byte of page pixel (1, 1) is at 2 * 20 + 1 * 5 + 1
    // = 46.
    const auto at = [&](int p, int col, int row) { return page[size_t(p) * 20 + row * 5 + col]; };
    EXPECT_EQ(at(0, 1, 1), 0);
    EXPECT_EQ(at(1, 1, 1), 0);
    EXPECT_EQ(at(2, 1, 1), 255);
    EXPECT_EQ(at(0, 2, 1), 255);
    EXPECT_EQ(at(2, 2, 2), 255);
    EXPECT_EQ(at(0, 0, 1), kUntouched);
    EXPECT_EQ(at(0, 3, 1), kUntouched);

    // Clipped at the right and bottom edges: one column, one row.
    std::vector<uint8_t> corner(size_t(3) * 5 * 4, kUntouched);
    EXPECT_EQ(CopyInterleavedToPlanar(corner.data(), 4, 3, 5, 4, text, 0, 0, 2, 2), 1);
    EXPECT_EQ(corner[2 * 20 + 3 * 5 + 4], 255);
    // One pixel touches one byte in each plane, so 57 of the 60 bytes keep their filler. None of
    // the copied bytes equals the filler, which would spoil the count.
    EXPECT_EQ(std::count(corner.begin(), corner.end(), kUntouched), 3 * 20 - 3);
    // Nothing lands off the page.
    EXPECT_EQ(CopyInterleavedToPlanar(corner.data(), 5, 0, 5, 4, text, 0, 0, 2, 2), 0);
    EXPECT_EQ(CopyInterleavedToPlanar(nullptr, 0, 0, 5, 4, text, 0, 0, 2, 2), 0);
}

TEST(PlanarCopy, SwappingRedAndBlueExchangesTheOuterBytesOfEveryPixel) {
    uint8_t pixels[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_TRUE(SwapRedBlue(2, 2, pixels));
    const uint8_t want[] = {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10};
    EXPECT_TRUE(std::equal(std::begin(pixels), std::end(pixels), std::begin(want)));
    EXPECT_FALSE(SwapRedBlue(2, 2, nullptr));
}

TEST(PlanarCopy, StripTextPadsThePrintsStartedCountWithZerosToTen) {
    // Standard printf leaves the 0 flag undefined for %s, so this template depends on
    // FormatStampText doing the zero padding itself and must not be handed to a printf function.
    const std::wstring templateText = L"%s Printer SN: %s FEE: %s Prints Started: %010s";
    struct Case {
        const wchar_t* count;
        const wchar_t* want;
    } cases[] = {
        {L"1234", L"Dec 04, 2026 09:05 Printer SN: A1B2 FEE: 1.07 Prints Started: 0000001234"},
        {L"", L"Dec 04, 2026 09:05 Printer SN: A1B2 FEE: 1.07 Prints Started: 0000000000"},
        {L"123456789012",
         L"Dec 04, 2026 09:05 Printer SN: A1B2 FEE: 1.07 Prints Started: 123456789012"},
    };
    std::tm when{};
    // A tm counts years from 1900 and months from 0, so month 11 is December.
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 4;
    when.tm_hour = 9;
    when.tm_min = 5;
    for (const Case& c : cases)
        EXPECT_EQ(FormatStampText(templateText, {FormatStampDate(when), L"A1B2", L"1.07", c.count}),
                  c.want);
    // A doubled percent sign gives one, a width without 0 pads with spaces on the left, and an
    // unknown conversion such as %q is left in the text as it stands.
    EXPECT_EQ(FormatStampText(L"100%% %5s|%q", {L"ab"}), L"100%    ab|%q");
}

}  // namespace
