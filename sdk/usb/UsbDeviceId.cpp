/*
 * Extracts fields from a printer's identity texts by searching for fixed keys. Device id values
 * are cut at their delimiter and to a maximum length, and the USB ids are read as hexadecimal from
 * an upper-cased copy. The functions share no state and hand back copies.
 */
#include "sdk/usb/UsbDeviceId.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace vrk {

namespace {

std::string valueOf(std::string_view id, std::string_view key) {
    const size_t at = id.find(key);
    if (at == std::string_view::npos) return {};
    std::string_view value = id.substr(at + key.size());
    // Without a semicolon find() gives npos, and substr then keeps everything to the end.
    value = value.substr(0, value.find(';'));
    return std::string(value.substr(0, kDeviceIdValueLength));
}

// Stops at the first character that is no digit or capital A to F, so callers upper-case first:
// "0D16" gives 0x0D16, "12&P" gives 0x12.
uint32_t hexNumber(std::string_view digits) {
    uint32_t value = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
}

}  // namespace

DeviceIdFields parseDeviceId(const char* data, size_t count) {
    const std::string_view id(data, count);
    DeviceIdFields fields;
    fields.model = valueOf(id, "MDL:");
    fields.manufacturer = valueOf(id, "MFG:");
    fields.serialNumber = valueOf(id, "SN:");
    return fields;
}

bool parseVidPid(const std::string& hardwareId, uint32_t& vendorId, uint32_t& productId) {
    std::string upper = hardwareId;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const size_t vid = upper.find("VID_");
    const size_t pid = upper.find("PID_");
    // Returns before either output is written, so the caller's values stay as they were.
    if (vid == std::string::npos || pid == std::string::npos) return false;
    vendorId = hexNumber(std::string_view(upper).substr(vid + 4, 4));
    productId = hexNumber(std::string_view(upper).substr(pid + 4, 4));
    return true;
}

}  // namespace vrk
