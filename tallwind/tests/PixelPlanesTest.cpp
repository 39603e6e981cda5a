#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tallwind/PixelPlanes.h"

namespace {

// Counts around the sixteen and the sixty-four pixels the shuffled paths take at a
// time, so that the rounds of each and the pixels left after them are all met.
constexpr size_t kCounts[] = {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 127, 128, 145, 200};

std::vector<uint8_t> pixelsOf(size_t count) {
    std::vector<uint8_t> pixels(3 * count);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 37 + i / 3);
    return pixels;
}

}  // namespace

TEST(PixelPlanesTest, EachChannelAndAllThreeComeOutByteForByte) {
    for (const size_t count : kCounts) {
        SCOPED_TRACE(count);
        const std::vector<uint8_t> pixels = pixelsOf(count);
        // One guard byte past each plane: nothing may be written beyond count.
        std::vector<uint8_t> planes[3], gathered[3];
        for (int c = 0; c < 3; ++c) {
            planes[c].assign(count + 1, 0xA5);
            gathered[c].assign(count + 1, 0xA5);
            vrk::GatherChannel(pixels.data(), count, c, gathered[c].data());
        }
        vrk::SplitPixels(pixels.data(), count, planes[0].data(), planes[1].data(),
                         planes[2].data());
        for (int c = 0; c < 3; ++c) {
            std::vector<uint8_t> expected(count + 1, 0xA5);
            for (size_t i = 0; i < count; ++i) expected[i] = pixels[3 * i + c];
            EXPECT_EQ(planes[c], expected) << "split, byte " << c;
            EXPECT_EQ(gathered[c], expected) << "gathered, byte " << c;
        }
    }
}
