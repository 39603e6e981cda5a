#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lexanto/LexantoTypes.h"

namespace {

// One digit at a time, the way the format reads.
std::string plainHex(const uint8_t* data, size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    return text;
}

// The wide paths take whole blocks and leave the rest to narrower ones, so the
// lengths straddle every block size and the start moves across a cache line.
TEST(LexantoHexTest, MatchesPlainEncodingAtEveryLengthAndOffset) {
    std::vector<uint8_t> source(2048);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 37 + i / 256);
    const size_t lengths[] = {0,  1,  2,   15,  16,  17,  31,  32,  33,   63,  64,
                              65, 79, 127, 128, 129, 191, 256, 257, 1000, 1023};
    constexpr char kGuard = '#';
    for (size_t offset = 0; offset < 65; ++offset) {
        for (size_t length : lengths) {
            SCOPED_TRACE("offset " + std::to_string(offset) + " length " + std::to_string(length));
            std::string out(2 * length + 2 * offset + 8, kGuard);
            char* at = out.data() + offset;
            vrk::lexantoHexEncode(source.data() + offset, length, at);
            EXPECT_EQ(std::string(at, 2 * length), plainHex(source.data() + offset, length));
            EXPECT_EQ(out.substr(0, offset), std::string(offset, kGuard));
            EXPECT_EQ(out.substr(offset + 2 * length),
                      std::string(out.size() - offset - 2 * length, kGuard));
        }
    }
}

TEST(LexantoHexTest, EveryByteValueInEveryBlockPosition) {
    // 256 values shifted by one each round, so every value meets every position of
    // the widest block.
    for (size_t shift = 0; shift < 64; ++shift) {
        std::vector<uint8_t> source(256);
        for (size_t i = 0; i < 256; ++i) source[i] = static_cast<uint8_t>(i + shift);
        std::string out(512, '#');
        vrk::lexantoHexEncode(source.data(), source.size(), out.data());
        ASSERT_EQ(out, plainHex(source.data(), source.size())) << "shift " << shift;
    }
}

}  // namespace
