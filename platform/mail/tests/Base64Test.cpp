/*
 * Checks CBase64 in both directions: known pairs for each padding length, line breaks over all
 * byte values, and input that must be refused.
 */
#include <gtest/gtest.h>

#include "platform/mail/Base64.h"

namespace {

TEST(Base64, EncodesTheStandardVectors) {
    // Lengths 0 to 6 meet each remainder of three twice or more, so two, one and no '=' all occur.
    const struct {
        const char* raw;
        const char* encoded;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        EXPECT_EQ(CBase64::Encode(c.raw), c.encoded) << c.raw;
        const auto decoded = CBase64::Decode(c.encoded);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.raw);
    }
}

TEST(Base64, BreaksLinesAt76AndRoundTripsEveryByte) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    const std::string encoded = CBase64::Encode(all);
    size_t start = 0;
    // 256 bytes become 344 characters: four full lines and a last one of 40, which has no break
    // after it and is checked after the loop.
    for (size_t end; (end = encoded.find("\r\n", start)) != std::string::npos; start = end + 2) {
        EXPECT_EQ(end - start, 76u);
    }
    EXPECT_LE(encoded.size() - start, 76u);
    const auto decoded = CBase64::Decode(encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), all);
}

TEST(Base64, RefusesWhatIsNotBase64) {
    // In turn: an incomplete group, a character outside the alphabet, and data after padding.
    EXPECT_FALSE(CBase64::Decode("Zm9").has_value());
    EXPECT_FALSE(CBase64::Decode("Zm9v!A==").has_value());
    EXPECT_FALSE(CBase64::Decode("Zg==Zg==").has_value());
}

}  // namespace
