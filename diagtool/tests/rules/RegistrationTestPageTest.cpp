// The registration test page: its size, and marks where a technician reads them.
#include <gtest/gtest.h>

#include "rules/RegistrationTestPage.h"

using namespace registration;

namespace {
// Renders the registration test page into an RGB buffer and probes single pixels to prove that the
// magenta marks sit where their values say. At finds a pixel by column and row, and Pixel
// classifies its colour, magenta by thresholds and white exactly.
struct Pixel {
    uint8_t r, g, b;
    bool magenta() const { return r > 200 && g < 30 && b > 100; }
    bool white() const { return r == 255 && g == 255 && b == 255; }
};
Pixel At(const std::vector<uint8_t>& rgb, uint32_t x, uint32_t y) {
    // Rows are stored one after another at three bytes a pixel. Nothing checks x and y, so callers
    // must stay inside the page.
    const uint8_t* p = &rgb[(size_t{y} * kPageWidth + x) * 3];
    return {p[0], p[1], p[2]};
}
}  // namespace

TEST(RegistrationTestPage, CutterMarksLieAsFarFromTheCutAsTheirValues) {
    const std::vector<uint8_t> rgb = RenderTestPage();
    ASSERT_EQ(rgb.size(), size_t{kPageWidth} * kPageHeight * 3);
    // The first column of each line: 0 and -16 above, +16 and 0 below.
    struct Mark {
        uint32_t x;
        int value;
    };
    for (const Mark mark : {Mark{260, 0}, Mark{260 + 4 * 190, -16}, Mark{260 + 5 * 190, 16},
                            Mark{260 + 9 * 190, 0}}) {
        // The sum is done in signed integers because a mark's value can be negative, which puts
        // its row above the cut.
        const uint32_t row = static_cast<uint32_t>(static_cast<int>(kNominalCutRow) +
                                                   mark.value * static_cast<int>(kDotsPerUnit));
        EXPECT_TRUE(At(rgb, mark.x, row).magenta()) << mark.value;
        EXPECT_TRUE(At(rgb, mark.x, row - 4).white()) << mark.value;
        EXPECT_TRUE(At(rgb, mark.x, row + 4).white()) << mark.value;
    }
    EXPECT_FALSE(At(rgb, 10, kNominalCutRow).white()) << "the photograph around the field";
}

TEST(RegistrationTestPage, PageBarsEndAsFarFromTheEdgeAsTheirValues) {
    const std::vector<uint8_t> rgb = RenderTestPage();
    const int edge = static_cast<int>(kPageWidth) - 100;
    // Nine bars lie 80 rows apart; the last, for 20, is probed at row 340 + 640 + 16 = 996.
    for (int value = -20, i = 0; value <= 20; value += 5, ++i) {
        const uint32_t y = 340 + static_cast<uint32_t>(i) * 80 + 16;
        const int end = edge + value * static_cast<int>(kDotsPerUnit);
        // The last magenta and first white column are neighbours, so a bar one dot off fails.
        EXPECT_TRUE(At(rgb, static_cast<uint32_t>(end - 1), y).magenta()) << value;
        EXPECT_TRUE(At(rgb, static_cast<uint32_t>(end), y).white()) << value;
    }
    EXPECT_EQ(RenderTestPage(), rgb) << "the same picture every time";
}
