/*
 * Checks how the driver's private DEVMODE part is sized, defaulted, merged and converted, and how
 * option keywords turn into settings. Most tests start from a valid default part, spoil a field or
 * two, pass it through OemDevModeDispatch or ConvertOemDevMode, and read the resulting part.
 * Out-of-range values are expected to fall back to defaults rather than fail the call; a false
 * result is expected for an unknown mode, null parameters or a null input part. The tests share no
 * state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "driver/render/OemDevMode.h"

using namespace qxrender;

namespace {

// The 0xAB fill goes in first, so a field that neither the header lines nor DefaultOemDevMode
// writes holds a conspicuous value instead of a harmless zero.
OemDevMode validPart() {
    OemDevMode part;
    std::memset(&part, 0xAB, sizeof part);
    part.dwSize = kOemDevModeSize;
    part.dwSignature = kOemSignature;
    part.dwVersion = kOemVersion;
    DefaultOemDevMode(part);
    return part;
}

// The output starts as a default part, so a non-default value in the result must have come from
// the input. EXPECT_TRUE does not stop the test: after a refused merge the caller's checks still
// run, on whatever the output then holds.
OemDevMode merged(const OemDevMode& in) {
    OemDevMode out = validPart();
    OemDmParams params;
    params.oemIn = &in;
    params.oemOut = &out;
    EXPECT_TRUE(OemDevModeDispatch(kOemDmMerge, &params));
    return out;
}

}  // namespace

TEST(OemDevModeTest, SignatureIsTheFourCharacterCodeMostSignificantFirst) {
    EXPECT_EQ(kOemSignature, 0x5F51585Fu);
}

// The size is compared with the literal 2628, not with kOemDevModeSize, so a change to the
// structure's layout fails here even if the constant moves along with it.
TEST(OemDevModeTest, SizeAndDefaultWriteHeaderMarkersAndNeutralSettings) {
    uint32_t size = 0;
    OemDmParams params;
    params.bufSize = &size;
    ASSERT_TRUE(OemDevModeDispatch(kOemDmSize, &params));
    EXPECT_EQ(size, 2628u);

    OemDevMode out;
    // With 0x5A in each byte, the zeros expected below must have been written by the default call;
    // an untouched 16-bit field would read 23130.
    std::memset(&out, 0x5A, sizeof out);
    uint32_t icm = 0;
    params.oemOut = &out;
    params.publicIcmMethod = &icm;
    ASSERT_TRUE(OemDevModeDispatch(kOemDmDefault, &params));
    EXPECT_EQ(out.dwSize, 2628u);
    EXPECT_EQ(out.dwSignature, kOemSignature);
    EXPECT_EQ(out.dwVersion, 1u);
    EXPECT_EQ(std::memcmp(out.startMarker, "*QX*", 4), 0);
    EXPECT_EQ(std::memcmp(out.endMarker, "*QX*", 4), 0);
    EXPECT_EQ(out.scale, 100);
    for (int16_t adjustment : out.adjustments) EXPECT_EQ(adjustment, 0);
    EXPECT_EQ(out.printFormat, kPrintFormatNormal);
    EXPECT_EQ(out.holeCount, 0);
    EXPECT_EQ(out.customPackage, 0);  // stale bytes never make a custom package
    EXPECT_EQ(icm, 2u);
}

// The part is zeroed and publicIcmMethod is not set, so a scale of 100 shows that the defaults
// were written without it.
TEST(OemDevModeTest, DefaultWithoutPublicDevModeTouchesNoIcmMethod) {
    OemDevMode out{};
    OemDmParams params;
    params.oemOut = &out;
    EXPECT_TRUE(OemDevModeDispatch(kOemDmDefault, &params));
    EXPECT_EQ(out.scale, 100);
}

// The first two calls carry a usable output part, leaving the mode as the reason for refusal; the
// third has a valid mode and no parameters.
TEST(OemDevModeTest, UnknownModeOrMissingParametersAreRefused) {
    OemDevMode out = validPart();
    OemDmParams params;
    params.oemOut = &out;
    EXPECT_FALSE(OemDevModeDispatch(0, &params));
    EXPECT_FALSE(OemDevModeDispatch(5, &params));
    EXPECT_FALSE(OemDevModeDispatch(kOemDmDefault, nullptr));
}

// A bad value returns to its default and is not clamped to the nearest limit: scale 400 stays, but
// 401 becomes 100; adjustment -25 stays, but -26 becomes 0. The value -32768 is tried because its
// magnitude does not fit in 16 bits.
TEST(OemDevModeTest, MergeRepairsOutOfRangeValues) {
    struct Case {
        const char* what;
        void (*change)(OemDevMode&);
        void (*check)(const OemDevMode&);
    };
    const Case cases[] = {
        {"scale 5", [](OemDevMode& p) { p.scale = 5; },
         [](const OemDevMode& p) { EXPECT_EQ(p.scale, 100); }},
        {"scale 400", [](OemDevMode& p) { p.scale = 400; },
         [](const OemDevMode& p) { EXPECT_EQ(p.scale, 400); }},
        {"scale 401", [](OemDevMode& p) { p.scale = 401; },
         [](const OemDevMode& p) { EXPECT_EQ(p.scale, 100); }},
        {"adjustment -26", [](OemDevMode& p) { p.adjustments[kGamma] = -26; },
         [](const OemDevMode& p) { EXPECT_EQ(p.adjustments[kGamma], 0); }},
        {"adjustment -25", [](OemDevMode& p) { p.adjustments[kBlue] = -25; },
         [](const OemDevMode& p) { EXPECT_EQ(p.adjustments[kBlue], -25); }},
        {"adjustment -32768", [](OemDevMode& p) { p.adjustments[kRed] = -32768; },
         [](const OemDevMode& p) { EXPECT_EQ(p.adjustments[kRed], 0); }},
        {"package 16 keeps the custom package",
         [](OemDevMode& p) {
             p.printFormat = kPrintFormatPackage;
             p.packageIndex = 16;
             p.customPackagePath[0] = u'C';
             p.holeCount = 3;
         },
         [](const OemDevMode& p) {
             EXPECT_EQ(p.printFormat, kPrintFormatPackage);
             EXPECT_EQ(p.customPackagePath[0], u'C');
             EXPECT_EQ(p.holeCount, 3);
         }},
        {"package 3 clears the custom package",
         [](OemDevMode& p) {
             // Index 3 is a valid package but not the custom one (16), so the path and hole count
             // left from a custom package must go while format and index stay.
             p.printFormat = kPrintFormatPackage;
             p.packageIndex = 3;
             p.customPackagePath[0] = u'C';
             p.holeCount = 3;
         },
         [](const OemDevMode& p) {
             EXPECT_EQ(p.printFormat, kPrintFormatPackage);
             EXPECT_EQ(p.packageIndex, 3);
             EXPECT_EQ(p.customPackagePath[0], 0);
             EXPECT_EQ(p.holeCount, 0);
         }},
        {"package 17",
         [](OemDevMode& p) {
             p.printFormat = kPrintFormatPackage;
             p.packageIndex = 17;
         },
         [](const OemDevMode& p) {
             EXPECT_EQ(p.printFormat, kPrintFormatNormal);
             EXPECT_EQ(p.packageIndex, 0);
         }},
        {"package -1",
         [](OemDevMode& p) {
             p.printFormat = kPrintFormatPackage;
             p.packageIndex = -1;
         },
         [](const OemDevMode& p) {
             EXPECT_EQ(p.printFormat, kPrintFormatNormal);
             EXPECT_EQ(p.packageIndex, 0);
         }},
        {"format 2",
         [](OemDevMode& p) {
             // Index 5 is within range by itself; its reset to 0 shows that an unknown format
             // takes the index with it.
             p.printFormat = 2;
             p.packageIndex = 5;
         },
         [](const OemDevMode& p) {
             EXPECT_EQ(p.printFormat, kPrintFormatNormal);
             EXPECT_EQ(p.packageIndex, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh part for each case keeps one case's change out of the next.
        OemDevMode in = validPart();
        c.change(in);
        c.check(merged(in));
    }
}

// Scale ends as 100, neither the input's 250 nor the output's earlier 300, while contrast keeps
// the output's 7. The output also keeps its full size instead of taking over 24.
TEST(OemDevModeTest, ConvertOfAShortInputCopiesOnlyWhatItHas) {
    OemDevMode in = validPart();
    in.dwSize = 24;
    in.scale = 250;
    OemDevMode out = validPart();
    out.scale = 300;
    out.adjustments[kContrast] = 7;
    ASSERT_TRUE(ConvertOemDevMode(&in, &out));
    EXPECT_EQ(out.scale, 100);
    EXPECT_EQ(out.adjustments[kContrast], 7);
    EXPECT_EQ(out.dwSize, 2628u);
}

TEST(OemDevModeTest, ConvertNeverCopiesBeyondThePartWhatEverTheHeadersClaim) {
    OemDevMode in = validPart();
    in.dwSize = 0xFFFFFFFF;
    in.adjustments[kRed] = 9;
    struct {
        OemDevMode out;
        // Lies directly behind the part, so a write running past its end changes these bytes.
        uint8_t guard[64];
    } target;
    target.out = validPart();
    target.out.dwSize = 0xFFFFFFFF;
    std::memset(target.guard, 0x11, sizeof target.guard);
    ASSERT_TRUE(ConvertOemDevMode(&in, &target.out));
    EXPECT_EQ(target.out.adjustments[kRed], 9);
    for (uint8_t byte : target.guard) ASSERT_EQ(byte, 0x11);
}

// Only the signature is wrong; size and version still match. The call succeeds, yet the output's
// own earlier settings are replaced by defaults too.
TEST(OemDevModeTest, ConvertOfAForeignPartGivesDefaults) {
    OemDevMode in = validPart();
    in.dwSignature = 0x12345678;
    OemDevMode out = validPart();
    out.scale = 50;
    out.printFormat = kPrintFormatPackage;
    ASSERT_TRUE(ConvertOemDevMode(&in, &out));
    EXPECT_EQ(out.dwSignature, kOemSignature);
    EXPECT_EQ(out.scale, 100);
    EXPECT_EQ(out.printFormat, kPrintFormatNormal);
    EXPECT_FALSE(ConvertOemDevMode(nullptr, &out));
}

// Each keyword goes through all five lookups, so a row also checks that the lookups it does not
// belong to give their fallbacks: paper 1, sharpen 18, bisect 0, no matte, lamination on. Matching
// is exact in case and length: "letter" and "LETTER " both give paper 1, not LETTER's 0.
TEST(OemDevModeTest, OptionKeywordsMapExactly) {
    struct Case {
        const char* keyword;
        uint32_t paper, sharpen, bisect;
        bool matte, lamination;
    };
    const Case cases[] = {
        {"LETTER", 0, 18, 0, false, true},  {"letter", 1, 18, 0, false, true},
        {"LETTER ", 1, 18, 0, false, true}, {"6x8L", 8, 18, 0, false, true},
        {"7x12", 4, 18, 0, false, true},    {"CUSTOMSIZE", 9, 18, 0, false, true},
        {"HIGH", 1, 25, 0, false, true},    {"high", 1, 18, 0, false, true},
        {"NONE", 1, 0, 0, false, true},     {"ON1CUT", 1, 18, 1, false, true},
        {"ON2CUT", 1, 18, 2, false, true},  {"ON3CUT", 1, 18, 0, false, true},
        {"Matte", 1, 18, 0, true, true},    {"matte", 1, 18, 0, false, true},
        {"OFF", 1, 18, 0, false, false},    {"", 1, 18, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword);
        EXPECT_EQ(GetPaperIndex(c.keyword), c.paper);
        EXPECT_EQ(SharpenLevelOfKeyword(c.keyword), c.sharpen);
        EXPECT_EQ(BisectModeOfKeyword(c.keyword), c.bisect);
        EXPECT_EQ(MatteRibbonOfKeyword(c.keyword), c.matte);
        EXPECT_EQ(LaminationOfKeyword(c.keyword), c.lamination);
    }
    EXPECT_EQ(GetPaperIndex(nullptr), 1u);
}
