/*
 * Checks the colour adjustment of three-byte pixels, first against worked values through
 * AdjustColors, then against a slower reference. The reference, adjustStageByStage, runs the
 * saturation matrix and then the curve tables as two passes over the bytes. ColorAdjustment must
 * give the same bytes in one pass, on each selectable path, both in place and split into planes.
 * It is prepared from the settings before it is applied, and prepared again when they change. The
 * last tests cover that second preparation and rows with padding.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/render/ColorAdjust.h"

using namespace qxrender;

namespace {

// The other adjustments stay at their defaults, which change nothing, so a test sees the effect of
// one value alone.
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
    // Greys alone would not show a fault in the saturation step, since blending a grey toward its
    // own luminance leaves it as it is; these two pixels are coloured.
    bytes.insert(bytes.end(), {255, 0, 0, 12, 200, 99});
    const auto before = bytes;
    AdjustColors(part, bytes.data(), bytes.size());
    EXPECT_EQ(bytes, before);
}

TEST(ColorAdjustTest, SaturationMinus25BlendsAQuarterTowardLuminance) {
    uint8_t pixel[3] = {255, 0, 0};
    // Red keeps three quarters of 255, which is 191.25, and gains a quarter of the pixel's
    // luminance, about 19, making 210. Green and blue start at 0 and get just that 19.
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
    // Brightness adds: 229 + 25 = 254, and 230 is the first input to reach 255. Contrast scales
    // from zero, not from mid-grey: 255 x 0.75 = 191 and 128 x 1.25 = 160. Gamma 25 matches a
    // square root, 255 x sqrt(64 / 255) = 128, and gamma -25 a square, 128 x 128 / 255 = 64.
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
    // The same colour with its bytes reversed, so the results must mirror each other too.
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
    // Two pixels and one byte over: the sixth byte goes from 20 to 30, while the seventh stays at
    // 30 instead of becoming 40.
    uint8_t bytes[7] = {10, 10, 10, 20, 20, 20, 30};
    AdjustColors(settingsWith(kBrightness, 10), bytes, 7);
    EXPECT_EQ(bytes[0], 20);
    EXPECT_EQ(bytes[5], 30);
    EXPECT_EQ(bytes[6], 30);
}

namespace {

// The two stages one after the other, as the matrix and table functions define them.
void adjustStageByStage(const OemDevMode& settings, uint8_t* bytes, size_t count, int order) {
    ColorTables tables;
    BuildSaturationMatrix(tables, settings);
    ApplySaturationMatrix(tables, bytes, count, order);
    InitColorLut(tables);
    BuildColorCurves(tables, settings);
    ApplyColorLut(tables, bytes, count, order);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// 251 is odd, so the samples vary in all three channels; a step of 256 would leave the lowest byte
// at 0 throughout. It gives 66842 colours instead of 16777216.
constexpr uint32_t kColourStep = 251;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in an #if of its own because a compiler without __has_feature could not
// parse it on the #elif line.
constexpr uint32_t kColourStep = 251;
#else
constexpr uint32_t kColourStep = 1;
#endif
#else
constexpr uint32_t kColourStep = 1;
#endif

// The one-pass adjustment against the two stages over every colour there is, on
// each of its paths, in place and split into planes. The sanitized build, many
// times slower, walks a spread sample of them instead: the plain builds cover
// them all.
TEST(ColorAdjustTest, OnePassGivesEveryColourTheTwoStagesGive) {
    std::vector<uint8_t> everyColour;
    everyColour.reserve(3u * ((1u << 24) / kColourStep + 1));
    for (uint32_t i = 0; i < (1u << 24); i += kColourStep) {
        everyColour.push_back(uint8_t(i >> 16));
        everyColour.push_back(uint8_t(i >> 8));
        everyColour.push_back(uint8_t(i));
    }
    // The rows go from no change, through saturation alone (third value) up and down and curves
    // alone with saturation 0, to both together. The last two push the curves to 25 and -25, where
    // sums run past 0 and 255 and must be held there.
    const int16_t cases[][kAdjustmentCount] = {
        {0, 0, 0, 0, 0, 0, 0},
        {0, 0, 25, 0, 0, 0, 0},
        {0, 0, -25, 0, 0, 0, 0},
        {-7, 0, 0, 12, 0, 0, 5},
        {9, -14, 17, -6, 11, -3, 22},
        {25, 25, -13, 25, 25, 25, 25},
        {-25, -25, 1, -25, -25, -25, -25},
    };
    // The byte order flips after each case, so neighbouring cases use different orders without
    // doubling the run time. A case added or moved changes the order of those after it.
    int order = kOrderRGB;
    for (const auto& values : cases) {
        OemDevMode settings{};
        DefaultOemDevMode(settings);
        std::copy(std::begin(values), std::end(values), settings.adjustments);
        SCOPED_TRACE(testing::Message()
                     << values[0] << " " << values[1] << " " << values[2] << " " << values[3] << " "
                     << values[4] << " " << values[5] << " " << values[6]);
        std::vector<uint8_t> expected = everyColour;
        adjustStageByStage(settings, expected.data(), expected.size(), order);
        using Path = ColorAdjustment::Path;
        for (const Path path : {Path::kFastest, Path::kWideDoubles, Path::kNarrow}) {
            SCOPED_TRACE(path == Path::kFastest       ? "the fastest the processor has"
                         : path == Path::kWideDoubles ? "doubles in 512-bit registers"
                                                      : "16-byte registers");
            // A fresh copy for each path, since apply overwrites its input and a second pass would
            // adjust the colours twice.
            std::vector<uint8_t> actual = everyColour;
            ColorAdjustment adjustment;
            adjustment.usePath(path);
            adjustment.prepare(settings);
            adjustment.apply(actual.data(), actual.size(), order);
            EXPECT_TRUE(actual == expected);
            // Adjusted on the way into planes, as a page goes into the job: from
            // the second pixel on, so that the run ends in pixels no register fills.
            const size_t first = 1, count = everyColour.size() / 3 - 38;
            // With all colours, count is 16777178, which is 10 more than a multiple of 16. Planes
            // follow the byte's place in the pixel, not its colour: under kOrderBGR the first
            // plane holds blue. Expected bytes are therefore read at the same place, shifted by
            // the one skipped pixel.
            std::vector<uint8_t> planes(3 * count);
            adjustment.applySplit(everyColour.data() + 3 * first, count, planes.data(),
                                  planes.data() + count, planes.data() + 2 * count, order);
            // Mismatches are summed so that a broken path reports one failure, not millions.
            size_t wrong = 0;
            for (size_t i = 0; i < count; ++i) {
                for (size_t place = 0; place < 3; ++place) {
                    wrong += planes[place * count + i] != expected[3 * (first + i) + place];
                }
            }
            EXPECT_EQ(wrong, 0u) << "bytes split wrongly";
        }
        order = order == kOrderRGB ? kOrderBGR : kOrderRGB;
    }
}

TEST(ColorAdjustTest, APreparedAdjustmentFollowsChangedSettings) {
    OemDevMode settings{};
    DefaultOemDevMode(settings);
    ColorAdjustment adjustment;
    adjustment.prepare(settings);
    EXPECT_TRUE(adjustment.changesNothing());
    settings.adjustments[kBrightness] = 25;
    // Preparing again must replace what the first call worked out; if the neutral result were
    // kept, the pixel below would stay at 10, 20, 30 instead of gaining 25 in each channel.
    adjustment.prepare(settings);
    EXPECT_FALSE(adjustment.changesNothing());
    uint8_t pixel[3] = {10, 20, 30};
    adjustment.apply(pixel, 3, kOrderRGB);
    EXPECT_EQ(pixel[0], 35);
    EXPECT_EQ(pixel[2], 55);
}

// Rows padded to a stride of four: the padding is no pixel, so every row's
// pixels keep their channels.
TEST(ColorAdjustTest, RowsAreAdjustedWithoutTheirPadding) {
    OemDevMode settings = settingsWith(kRed, 25);
    // Five pixels take 15 bytes, leaving one byte of padding. Treated as one unbroken run, the
    // second row would start one byte late within a pixel, and the red curve would fall on the
    // wrong channels.
    constexpr size_t kWidth = 5, kStride = 16, kRows = 3;
    std::vector<uint8_t> rows(kStride * kRows, 0xEE);
    for (size_t r = 0; r < kRows; ++r) {
        for (size_t c = 0; c < kWidth; ++c) {
            uint8_t* p = &rows[r * kStride + 3 * c];
            p[0] = 100;
            p[1] = 50;
            p[2] = 20;
        }
    }
    uint8_t red[3] = {100, 50, 20};
    AdjustColors(settings, red, 3);
    // If the curve left red at 100, the loop below would pass even with no row adjusted.
    ASSERT_NE(red[0], 100);
    ColorAdjustment adjustment;
    adjustment.prepare(settings);
    adjustment.applyRows(rows.data(), 3 * kWidth, kStride, kRows, kOrderRGB);
    for (size_t r = 0; r < kRows; ++r) {
        for (size_t c = 0; c < kWidth; ++c) {
            SCOPED_TRACE(testing::Message() << "row " << r << " pixel " << c);
            const uint8_t* p = &rows[r * kStride + 3 * c];
            EXPECT_EQ(p[0], red[0]);
            EXPECT_EQ(p[1], 50);
            EXPECT_EQ(p[2], 20);
        }
        // The padding byte must keep its fill value, as it belongs to the caller's buffer and not
        // to the picture.
        EXPECT_EQ(rows[r * kStride + 15], 0xEE);
    }
}
