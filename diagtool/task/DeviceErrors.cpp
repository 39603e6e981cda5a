/*
 * Sorts printer errors by the category byte of the HRESULT. One test names the categories that
 * count as fatal; the other decides, from the error together with the call that failed, whether a
 * read failure is tolerated. The two answers are independent: an error 0x8004xxxx of category 0x40
 * is fatal, yet tolerated when the call is one of the listed reads.
 */
#include "task/DeviceErrors.h"

#include "task/SdkCodes.h"

namespace {

uint8_t Category(HRESULT hr) {
    // 0x80044001 gives 0x40.
    return static_cast<uint8_t>((static_cast<uint32_t>(hr) >> 8) & 0xFF);
}

// The reads whose failures may be tolerated at all.
bool IsTolerableCall(uint8_t command, uint8_t subCommand) {
    switch (command) {
        case 0x06:
            return subCommand == 0x00 || subCommand == 0x40 || subCommand == 0x80;
        case 0x0C:
            return subCommand >= 0x01 && subCommand <= 0x03;
        case 0x13:
            return subCommand == 0x00 || subCommand == 0x80;
        case 0x81:
            return subCommand == 0x01 || subCommand == 0x04 || subCommand == 0x17 ||
                   subCommand == 0x21 || subCommand == 0x24;
        default:
            return false;
    }
}

}  // namespace

// The high word is not tested, so E_UNEXPECTED (0x8000FFFF) is fatal through category 0xFF.
bool IsFatalDeviceError(HRESULT hr) {
    switch (Category(hr)) {
        case 0x01:
        case 0x02:
        case 0x40:
        case 0x41:
        case 0x42:
        case 0x43:
        case 0xFF:
            return true;
        default:
            return false;
    }
}

bool IsToleratedDeviceError(HRESULT hr, uint8_t command, uint8_t subCommand) {
    const auto value = static_cast<uint32_t>(hr);
    // S_OK stops here, as its high word is 0.
    if ((value >> 16) != 0x8004 || !IsTolerableCall(command, subCommand)) return false;
    switch (Category(hr)) {
        case 0x03:
            return (hr == SdkError(TWPM380ErrInvalidLxoParam) ||
                    hr == SdkError(TWPM380ErrInvalidCmdSeq)) &&
                   command == 0x06;
        case 0x04:
            return hr == SdkError(TWPM380ErrInvalidJobParam) && command == 0x06;
        case 0x05:
            if (hr == SdkError(TWPM380ErrDevBusy)) return command == 0x06 || command == 0x13;
            if (hr == SdkError(TWPM380ErrDevOffLine)) return command == 0x06;
            return true;
        case 0x20:
        case 0x40:
        case 0x41:
            return true;
        case 0x42:
            if (hr == SdkError(TWPM380ErrCtrlrEEPROMAccess))
                return command == 0x06 || command == 0x13 ||
                       (command == 0x81 && subCommand == 0x24);
            return true;
        case 0x43:
            // Leaves 0x0C and 0x81 with their listed sub-commands, and 0x13 with 0x00 only.
            return command != 0x06 && subCommand != 0x80;
        default:
            return false;
    }
}
