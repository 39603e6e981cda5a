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

TEST(PixelPlanesTest, SetAsideSplitMatchesThePlainOneWhereverThePlanesStart) {
    // Where the two planes set aside start on a 64-byte line, a few bytes past
    // one, and on different offsets (which no streamed store can serve).
    struct Offsets {
        size_t first, second;
    };
    constexpr Offsets kOffsets[] = {{0, 0}, {5, 5}, {63, 63}, {16, 16}, {0, 16}, {3, 40}};
    constexpr size_t kGuard = 64;
    for (const size_t count : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65},
                               size_t{130}, size_t{200}, size_t{1000}}) {
        const std::vector<uint8_t> pixels = pixelsOf(count);
        for (const Offsets offsets : kOffsets) {
            for (int soon = 0; soon < 3; ++soon) {
                SCOPED_TRACE(testing::Message() << count << " pixels, aside at " << offsets.first
                                                << "/" << offsets.second << ", soon " << soon);
                // Each plane in memory of its own with guards around it, the planes
                // set aside placed at their offsets from a 64-byte line.
                std::vector<uint8_t> memory[3];
                uint8_t* planes[3];
                size_t asideSeen = 0;
                for (int c = 0; c < 3; ++c) {
                    memory[c].assign(count + 4 * kGuard, 0xA5);
                    const auto base = reinterpret_cast<uintptr_t>(memory[c].data()) + kGuard;
                    size_t offset = 1;
                    if (c != soon) offset = asideSeen++ == 0 ? offsets.first : offsets.second;
                    planes[c] = memory[c].data() + kGuard + (64 - base % 64) % 64 + offset;
                }
                vrk::SplitPixelsSetAside(pixels.data(), count, planes, soon);
                for (int c = 0; c < 3; ++c) {
                    std::vector<uint8_t> expected(memory[c].size(), 0xA5);
                    const size_t at = size_t(planes[c] - memory[c].data());
                    for (size_t i = 0; i < count; ++i) expected[at + i] = pixels[3 * i + c];
                    EXPECT_EQ(memory[c], expected) << "byte " << c;
                }
            }
        }
    }
}
