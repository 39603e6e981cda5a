/*
 * Pins how translateError turns an error's component name and ID into a 16-bit code, a display
 * text and a protocol flag. The table test covers the mapping by component; the others cover the
 * operation prefix, a caller's lookup that supplies the text, and the raw table and code
 * formatting.
 */
#include <gtest/gtest.h>

#include "sdk/ErrorTranslation.h"

namespace vrk::sdk {
namespace {

struct Case {
    const char* component;
    uint32_t errorID;
    uint16_t code;
    const char* text;
    bool protocol;
};

TEST(ErrorTranslation, ComponentDecidesCodeAndText) {
    // QWP keeps its ID as the code. The other mapped components add the ID to a base of their own:
    // TallwindPrinter with ID 2 gives 0x9300 + 2 = 0x9302. Unmapped names and a null component
    // give 0x00FF.
    const Case cases[] = {
        {"QWP", 0x2001, 0x2001, "OpenJob Failed! - Check Ribbon (Ribbon is out or jammed).\r\n",
         true},
        // A printer status without a message keeps its code.
        {"QWP", 0x7777, 0x7777, "OpenJob Failed! - No assigned message string.", true},
        // The interface ranges have no texts; the error's own description is not shown.
        {"IQWP", 1, 0x9101, "OpenJob Failed! - No assigned message string.", false},
        {"TallwindLexantoJobBuilder", 3, 0x9403, "OpenJob Failed! - Open has not been call.\r\n",
         false},
        {"TallwindPrinter", 2, 0x9302, "OpenJob Failed! - Printer is not open.\r\n", false},
        {"LCBBuildErrorGrp", 7, 0x9507, "OpenJob Failed! - Bad Lexanto parameters.\r\n", false},
        {"LCBDeviceErrorGrp", 1, 0x9601,
         "OpenJob Failed! - Lexanto builder could not allocate memory.\r\n", false},
        {"LPRParseErrorGrp", 5, 0x00FF, "OpenJob Failed! - No Component Error mapping.", false},
        // Exact, case-sensitive comparison.
        {"qwp", 0x2001, 0x00FF, "OpenJob Failed! - No Component Error mapping.", false},
        {nullptr, 9, 0x00FF, "OpenJob Failed! - Unknown Component Error.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.component ? c.component : "(none)");
        vrk::Error error(c.component, c.errorID, vrk::Error::kSevFatal, "own text never shown");
        const Translation t = translateError(error, "OpenJob", nullptr);
        EXPECT_EQ(t.code, c.code);
        EXPECT_EQ(t.text, c.text);
        EXPECT_EQ(t.protocolError, c.protocol);
        EXPECT_EQ(hresultOfCode(t.code), 0x80040000u + c.code);
    }
}

TEST(ErrorTranslation, NoOperationNameMeansNoPrefixAndCodeIsKeptTo16Bits) {
    // 0x10002 exceeds 16 bits; its low half, 2, gives 0x9302 again.
    vrk::Error error("TallwindPrinter", 0x10002, vrk::Error::kSevFatal, nullptr);
    const Translation t = translateError(error, "", nullptr);
    EXPECT_EQ(t.code, 0x9302);
    EXPECT_EQ(t.text, "Printer is not open.\r\n");
}

TEST(ErrorTranslation, LookupDecidesTheText) {
    vrk::Error error("QWP", 0x0105, vrk::Error::kSevFatal, nullptr);
    // The lookup answers for 0x0105 alone, so the expected text also proves which code it was
    // asked for.
    const Translation t =
        translateError(error, "Open", [](uint16_t code) { return code == 0x0105 ? "x\r\n" : ""; });
    EXPECT_EQ(t.text, "Open Failed! - x\r\n");
}

TEST(ErrorTranslation, TableKeepsThePublishedSpellings) {
    EXPECT_STREQ(errorTableText(0x9407), "BeginPage has already been called");
    EXPECT_STREQ(errorTableText(0x9501), "Unknown Lexxanto command.");
    EXPECT_STREQ(errorTableText(0x8008), "Invalid serial number.");
    // A code without an entry yields null, not an empty string.
    EXPECT_EQ(errorTableText(0x9000), nullptr);
    EXPECT_EQ(formatCode(0x2001), "0x2001");
    EXPECT_EQ(formatCode(0xff), "0x00FF");
}

}  // namespace
}  // namespace vrk::sdk
