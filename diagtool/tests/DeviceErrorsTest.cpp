/*
 * Runs two error predicates over tables of literal codes. The first judges an HRESULT alone; the
 * second also takes a command and subcommand byte, since the same error can be tolerated for one
 * call and not for another.
 */
#include <gtest/gtest.h>

#include "task/DeviceErrors.h"

TEST(DeviceErrorsTest, FatalByCategory) {
    struct Case {
        // Unsigned because 0x80040503 does not fit a signed 32-bit HRESULT and braces reject the
        // narrowing; the call casts it back.
        uint32_t hr;
        bool fatal;
    };
    for (const Case c :
         {Case{0x80040503, false}, Case{0x80044001, true}, Case{0x8004FF02, true},
          Case{0x80040101, true}, Case{0x80042001, false}, Case{0x80048002, false}}) {
        SCOPED_TRACE(c.hr);
        EXPECT_EQ(IsFatalDeviceError(static_cast<HRESULT>(c.hr)), c.fatal);
    }
}

TEST(DeviceErrorsTest, ToleratedByErrorAndCall) {
    struct Case {
        uint32_t hr;
        uint8_t command;
        uint8_t subCommand;
        bool tolerated;
    };
    // Some rows differ only in the call: 0x80044201 is tolerated with 0x81/0x24 but not with
    // 0x81/0x17. The last row has the low word 0x2001 but facility 7 instead of 4.
    const Case cases[] = {
        {0x80040501, 0x81, 0x24, false},  // busy: only status and product-id reads
        {0x80040501, 0x06, 0x00, true},  {0x80040501, 0x13, 0x00, true},
        {0x80044205, 0x81, 0x24, true},  {0x80044201, 0x81, 0x24, true},
        {0x80044201, 0x81, 0x17, false}, {0x80040309, 0x06, 0x40, true},
        {0x80040309, 0x81, 0x04, false}, {0x80040401, 0x06, 0x80, true},
        {0x80040503, 0x13, 0x00, false}, {0x80040505, 0x0C, 0x02, true},
        {0x80042001, 0x81, 0x01, true},  {0x80044301, 0x06, 0x00, false},
        {0x80044301, 0x13, 0x80, false}, {0x80044301, 0x81, 0x21, true},
        {0x80040101, 0x06, 0x00, false},                                   // fatal categories never
        {0x8004FF01, 0x06, 0x00, false}, {0x80042001, 0x81, 0x02, false},  // not a tolerable call
        {0x80042001, 0x0C, 0x04, false}, {0x80072001, 0x06, 0x00, false},  // not an SDK error
    };
    for (const Case& c : cases) {
        // Without the casts to int, the uint8_t values would stream as characters.
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.hr << " " << int(c.command) << " " << int(c.subCommand));
        EXPECT_EQ(IsToleratedDeviceError(static_cast<HRESULT>(c.hr), c.command, c.subCommand),
                  c.tolerated);
    }
}
