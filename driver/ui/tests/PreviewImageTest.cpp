#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/render/ColorAdjust.h"
#include "driver/ui/PreviewImage.h"

namespace qxui {
namespace {

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A BMP file with a 40-byte header, the given colour table and pixel bytes.
std::vector<uint8_t> Bmp(int32_t width, int32_t height, uint16_t bits,
                         const std::vector<uint8_t>& table, const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> file(54 + table.size());
    file[0] = 'B';
    file[1] = 'M';
    Put32(file, 10, static_cast<uint32_t>(file.size()));
    Put32(file, 14, 40);
    Put32(file, 18, static_cast<uint32_t>(width));
    Put32(file, 22, static_cast<uint32_t>(height));
    file[26] = 1;
    file[28] = static_cast<uint8_t>(bits);
    std::copy(table.begin(), table.end(), file.begin() + 54);
    file.insert(file.end(), pixels.begin(), pixels.end());
    Put32(file, 2, static_cast<uint32_t>(file.size()));
    return file;
}

TEST(PreviewImageTest, TwentyFourBitRowsArePadded) {
    std::vector<uint8_t> pixels(2 * 12);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i + 1);
    const auto file = Bmp(3, 2, 24, {}, pixels);
    const auto dib = LoadPreviewBitmap(file.data(), file.size());
    ASSERT_EQ(dib.size(), 40u + 2 * 12);
    EXPECT_EQ(dib[0], 40);
    EXPECT_EQ(dib[14], 24);
    EXPECT_EQ(0, std::memcmp(dib.data() + 40, pixels.data(), 9));
    EXPECT_EQ(0, std::memcmp(dib.data() + 52, pixels.data() + 12, 9));
}

TEST(PreviewImageTest, IndexedPixelsLookUpTheColourTable) {
    // Entries as blue, green, red, reserved.
    const std::vector<uint8_t> table = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
    auto file = Bmp(2, 1, 4, table, {0x12, 0, 0, 0});
    auto dib = LoadPreviewBitmap(file.data(), file.size());
    ASSERT_EQ(dib.size(), 40u + 8);
    EXPECT_EQ(std::vector<uint8_t>(dib.begin() + 40, dib.begin() + 46),
              (std::vector<uint8_t>{4, 5, 6, 7, 8, 9}));

    file = Bmp(3, 1, 1, table, {0xA0, 0, 0, 0});
    dib = LoadPreviewBitmap(file.data(), file.size());
    ASSERT_FALSE(dib.empty());
    EXPECT_EQ(std::vector<uint8_t>(dib.begin() + 40, dib.begin() + 49),
              (std::vector<uint8_t>{4, 5, 6, 1, 2, 3, 4, 5, 6}));

    // An index past the table stays black instead of reading past the file.
    file = Bmp(1, 1, 8, table, {200, 0, 0, 0});
    dib = LoadPreviewBitmap(file.data(), file.size());
    ASSERT_FALSE(dib.empty());
    EXPECT_EQ(dib[40] | dib[41] | dib[42], 0);
}

TEST(PreviewImageTest, RefusesBrokenFiles) {
    const auto good = Bmp(2, 2, 24, {}, std::vector<uint8_t>(16, 7));
    ASSERT_FALSE(LoadPreviewBitmap(good.data(), good.size()).empty());

    auto notBm = good;
    notBm[0] = 'X';
    auto zeroWidth = good;
    Put32(zeroWidth, 18, 0);
    auto compressed = good;
    Put32(compressed, 30, 1);
    auto tall = good;
    Put32(tall, 22, 5000);
    auto farPixels = good;
    Put32(farPixels, 10, 0xFFFFFFF0u);
    // No bits per pixel: the pixels are a JPEG or PNG stream, not rows; a tiny file
    // must not claim a picture of hundreds of megabytes.
    auto noBits = good;
    noBits[28] = 0;
    Put32(noBits, 18, 8000);
    Put32(noBits, 22, 8000);
    for (const auto* file : {&notBm, &zeroWidth, &compressed, &tall, &farPixels, &noBits}) {
        EXPECT_TRUE(LoadPreviewBitmap(file->data(), file->size()).empty());
    }
    EXPECT_TRUE(LoadPreviewBitmap(good.data(), 30).empty());
}

TEST(PreviewImageTest, RefusesHeadersThatClaimAPictureTheFileDoesNotHold) {
    // 54 bytes claiming 0x7FFF x 2500 pixels of no bits each: a 245 MB picture
    // made of nothing, copied on every redraw.
    auto noBits = Bmp(1, 1, 0, {}, {});
    Put32(noBits, 18, 0x7FFF);
    Put32(noBits, 22, 2500);
    EXPECT_EQ(noBits.size(), 54u);
    EXPECT_TRUE(LoadPreviewBitmap(noBits.data(), noBits.size()).empty());

    // Odd bit counts still load, their rows black, as long as the file holds them.
    const auto sixteen = Bmp(2, 2, 16, {}, std::vector<uint8_t>(8, 0x33));
    const auto black = LoadPreviewBitmap(sixteen.data(), sixteen.size());
    ASSERT_EQ(black.size(), 40u + 2 * 8);
    EXPECT_EQ(black[40] | black[41] | black[42], 0);

    // Sides beyond what the preview can show, whatever the file holds.
    for (const auto& [width, height] :
         {std::pair{4097, 1}, std::pair{1, 4097}, std::pair{1, -4097}}) {
        auto huge = Bmp(1, 1, 1, {}, {0, 0, 0, 0});
        Put32(huge, 18, static_cast<uint32_t>(width));
        Put32(huge, 22, static_cast<uint32_t>(height));
        huge.resize(huge.size() + 4 * 4097 + 600, 0);
        EXPECT_TRUE(LoadPreviewBitmap(huge.data(), huge.size()).empty()) << width << "x" << height;
    }
    auto largest = Bmp(1, 1, 1, {}, {0, 0, 0, 0});
    Put32(largest, 18, 4096);
    Put32(largest, 22, 1);
    largest.resize(largest.size() + 600, 0);
    EXPECT_EQ(LoadPreviewBitmap(largest.data(), largest.size()).size(), 40u + 4096 * 3);
}

TEST(PreviewImageTest, FitKeepsProportionsCentred) {
    const PreviewRect wide = FitPreview(110, 110, 200, 100);
    EXPECT_EQ(wide.width, 100);
    EXPECT_EQ(wide.height, 50);
    EXPECT_EQ(wide.x, 5);
    EXPECT_EQ(wide.y, 30);
    const PreviewRect tall = FitPreview(110, 110, 100, 200);
    EXPECT_EQ(tall.width, 50);
    EXPECT_EQ(tall.height, 100);
    EXPECT_EQ(tall.x, 30);
    EXPECT_EQ(FitPreview(8, 8, 10, 10).width, 0);
}

}  // namespace
}  // namespace qxui

// A picture 5 dots wide has rows padded to 16 bytes: red +25 moves red alone on
// every row of the preview, and the padding keeps its bytes.
TEST(PreviewImageTest, ColourAdjustmentKeepsChannelsOnPaddedRows) {
    constexpr int32_t kWidth = 5, kHeight = 4;
    const size_t rowSize = qxui::DibRowSize(kWidth);
    ASSERT_EQ(rowSize, 16u);
    std::vector<uint8_t> pixels(rowSize * kHeight, 0xEE);
    for (size_t r = 0; r < kHeight; ++r) {
        for (size_t c = 0; c < kWidth; ++c) {
            uint8_t* p = &pixels[r * rowSize + 3 * c];
            p[0] = 20;   // blue
            p[1] = 50;   // green
            p[2] = 100;  // red
        }
    }
    qxrender::OemDevMode settings{};
    qxrender::DefaultOemDevMode(settings);
    settings.adjustments[qxrender::kRed] = 25;
    uint8_t redAlone[3] = {100, 50, 20};
    qxrender::AdjustColors(settings, redAlone, 3, qxrender::kOrderRGB);
    ASSERT_NE(redAlone[0], 100);

    qxui::AdjustPreviewColors(settings, kWidth, -kHeight, pixels.data(), pixels.size());
    for (size_t r = 0; r < kHeight; ++r) {
        for (size_t c = 0; c < kWidth; ++c) {
            SCOPED_TRACE(testing::Message() << "row " << r << " dot " << c);
            const uint8_t* p = &pixels[r * rowSize + 3 * c];
            EXPECT_EQ(p[0], 20);
            EXPECT_EQ(p[1], 50);
            EXPECT_EQ(p[2], redAlone[0]);
        }
        EXPECT_EQ(pixels[r * rowSize + 15], 0xEE);
    }
}
