#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/render/ColorAdjust.h"

using namespace qxrender;

namespace {

OemDevMode settingsWith(AdjustmentIndex which, int16_t value) {
    OemDevMode part{};
    DefaultOemDevMode(part);
    part.adjustments[which] = value;
    return part;
}

std::vector<uint8_t> allValues() {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 256; ++i) bytes.insert(bytes.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
    return bytes;
}

}  // namespace

TEST(ColorAdjustTest, NeutralSettingsLeaveEveryPixelUnchanged) {
    OemDevMode part{};
    DefaultOemDevMode(part);
    std::vector<uint8_t> bytes = allValues();
    bytes.insert(bytes.end(), {255, 0, 0, 12, 200, 99});
    const auto before = bytes;
    AdjustColors(part, bytes.data(), bytes.size());
    EXPECT_EQ(bytes, before);
}

TEST(ColorAdjustTest, SaturationMinus25BlendsAQuarterTowardLuminance) {
    uint8_t pixel[3] = {255, 0, 0};
    AdjustColors(settingsWith(kSaturation, -25), pixel, 3);
    EXPECT_EQ(pixel[0], 210);
    EXPECT_EQ(pixel[1], 19);
    EXPECT_EQ(pixel[2], 19);
}

TEST(ColorAdjustTest, CurvesForSingleAdjustments) {
    struct Case {
        AdjustmentIndex which;
        int16_t value;
        uint8_t input, expected;
    };
    const Case cases[] = {
        {kBrightness, 25, 0, 25},   {kBrightness, 25, 229, 254}, {kBrightness, 25, 230, 255},
        {kContrast, -25, 255, 191}, {kContrast, 25, 128, 160},   {kGamma, 25, 64, 128},
        {kGamma, -25, 128, 64},     {kGamma, 0, 77, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.which << " " << c.value << " " << int(c.input));
        uint8_t pixel[3] = {c.input, c.input, c.input};
        AdjustColors(settingsWith(c.which, c.value), pixel, 3);
        EXPECT_EQ(pixel[0], c.expected);
        EXPECT_EQ(pixel[1], c.expected);
        EXPECT_EQ(pixel[2], c.expected);
    }
}

TEST(ColorAdjustTest, ChannelCurvesFollowTheByteOrder) {
    const OemDevMode part = settingsWith(kRed, 25);
    uint8_t rgb[3] = {100, 50, 20};
    uint8_t bgr[3] = {20, 50, 100};
    AdjustColors(part, rgb, 3, kOrderRGB);
    AdjustColors(part, bgr, 3, kOrderBGR);
    EXPECT_NE(rgb[0], 100);  // the red curve moved red only
    EXPECT_EQ(rgb[1], 50);
    EXPECT_EQ(rgb[2], 20);
    EXPECT_EQ(bgr[2], rgb[0]);
    EXPECT_EQ(bgr[1], rgb[1]);
    EXPECT_EQ(bgr[0], rgb[2]);
}

TEST(ColorAdjustTest, TrailingBytesThatFormNoPixelStayUntouched) {
    uint8_t bytes[7] = {10, 10, 10, 20, 20, 20, 30};
    AdjustColors(settingsWith(kBrightness, 10), bytes, 7);
    EXPECT_EQ(bytes[0], 20);
    EXPECT_EQ(bytes[5], 30);
    EXPECT_EQ(bytes[6], 30);
}
