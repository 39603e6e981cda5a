/*
 * Checks the checksums against known values and a plain reference loop, then passes generated
 * pixels through encodePng and decodeStoredPng and expects them back unchanged. Sizes that don't
 * fit the pixels must throw.
 */
#include <gtest/gtest.h>

#include <string>

#include "printer-sim/PngWriter.h"
#include "printer-sim/tests/support/SimTestSupport.h"

namespace printersim {
namespace {

// The span only borrows the string; a literal argument makes a temporary that dies with the full
// expression, so don't store the result.
std::span<const uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(PngWriter, ChecksumsMatchTheirPublishedCheckValues) {
    EXPECT_EQ(crc32(bytesOf("123456789")), 0xCBF43926u);
    EXPECT_EQ(crc32(bytesOf("")), 0u);
    EXPECT_EQ(adler32(bytesOf("Wikipedia")), 0x11E60398u);
    EXPECT_EQ(adler32(bytesOf("")), 1u);
    // Long enough to pass the point where the sums must be reduced.
    const std::vector<uint8_t> ones(100000, 0xFF);
    // Reducing after every byte keeps both sums below 65521, so this reference can't overflow.
    uint32_t a = 1, b = 0;
    for (uint8_t v : ones) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(adler32(ones), (b << 16) | a);
}

TEST(PngWriter, RoundTripsImagesOfOneAndOfSeveralStoredBlocks) {
    struct Case {
        uint32_t width, height;
    };
    // 1x1; a row count that needs exactly one block; a picture past 65535 bytes.
    for (const Case c : {Case{1, 1}, Case{7, 3}, Case{300, 100}}) {
        std::vector<uint8_t> rgb(static_cast<size_t>(c.width) * c.height * 3);
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 31 + 7);
        const auto decoded = decodeStoredPng(encodePng(c.width, c.height, rgb));
        ASSERT_TRUE(decoded) << c.width << "x" << c.height;
        EXPECT_EQ(decoded->width, c.width);
        EXPECT_EQ(decoded->height, c.height);
        EXPECT_EQ(decoded->rgb, rgb);
    }
}

TEST(PngWriter, RefusesPixelsThatDoNotMatchTheSize) {
    // One byte short of 2 * 2 * 3 = 12.
    const std::vector<uint8_t> rgb(11);
    EXPECT_THROW(encodePng(2, 2, rgb), std::invalid_argument);
    // Zero bytes do match 0x0, so here the empty size itself is refused.
    EXPECT_THROW(encodePng(0, 0, {}), std::invalid_argument);
}

}  // namespace
}  // namespace printersim
