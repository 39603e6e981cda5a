/*
 * Checks both parsers on literal texts, with no device involved. The device id tests cover
 * delimiters, missing keys, the length limit and the byte count; the hardware id test runs a table
 * of cases through one loop.
 */
#include <gtest/gtest.h>

#include <string>

#include "sdk/usb/UsbDeviceId.h"

namespace vrk {
namespace {

// The CMD key between the wanted ones shows that unknown keys are passed over.
TEST(DeviceIdTest, TakesEachValueUpToItsSemicolon) {
    const std::string id = "MFG:Ostrel;MDL:Ostrel Photo Printer M380;CMD:QWP;SN:A1234;";
    const DeviceIdFields fields = parseDeviceId(id.data(), id.size());
    EXPECT_EQ(fields.manufacturer, "Ostrel");
    EXPECT_EQ(fields.model, "Ostrel Photo Printer M380");
    EXPECT_EQ(fields.serialNumber, "A1234");
}

TEST(DeviceIdTest, MissingKeyLeavesItsValueEmpty) {
    const std::string id = "MFG:Ostrel;MDL:X;";
    EXPECT_EQ(parseDeviceId(id.data(), id.size()).serialNumber, "");
}

TEST(DeviceIdTest, LongValueIsCutTo63Characters) {
    // 70 characters exceed the limit by seven, so exactly 63 must remain.
    const std::string id = "SN:" + std::string(70, 'Q') + ";";
    EXPECT_EQ(parseDeviceId(id.data(), id.size()).serialNumber, std::string(63, 'Q'));
}

TEST(DeviceIdTest, ReadsOnlyTheBytesTheDeviceReturned) {
    // The buffer goes on past the returned count with bytes that must not be read
    // as part of the id (no terminator inside the count).
    const std::string buffer = "MDL:M380SN:STALE;";
    // Eight bytes are just "MDL:M380". Reading further would make the model "M380SN:STALE" and
    // fill the serial number.
    const DeviceIdFields fields = parseDeviceId(buffer.data(), 8);
    EXPECT_EQ(fields.model, "M380");
    EXPECT_EQ(fields.serialNumber, "");
}

TEST(VidPidTest, ParsesHexNumbersAfterEitherCaseOfKeys) {
    struct Case {
        const char* hardwareId;
        bool found;
        uint32_t vendor;
        uint32_t product;
    };
    const Case cases[] = {
        {"USB\\VID_0ABC&PID_1234&REV_0100", true, 0x0ABC, 0x1234},
        {"usb\\vid_0d16&pid_0410", true, 0x0D16, 0x0410},
        {"USB\\VID_0ABC", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t vendor = 0, product = 0;
        EXPECT_EQ(parseVidPid(c.hardwareId, vendor, product), c.found) << c.hardwareId;
        // The numbers are compared only on success, as a failed parse promises nothing about them.
        if (c.found) {
            EXPECT_EQ(vendor, c.vendor) << c.hardwareId;
            EXPECT_EQ(product, c.product) << c.hardwareId;
        }
    }
}

}  // namespace
}  // namespace vrk
