// The IEEE 1284 device id and the hardware id of a USB printer, as texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vrk {

struct DeviceIdFields {
    std::string manufacturer;  // MFG:
    std::string model;         // MDL:
    std::string serialNumber;  // SN:
};

// Longest value kept per key, as the device's identity fields hold them.
constexpr size_t kDeviceIdValueLength = 63;

// The MFG, MDL and SN values of the count bytes the device returned: each up to
// the next ';' or the end of the data, cut to kDeviceIdValueLength. A key that is
// missing leaves its value empty. The data need not be terminated.
DeviceIdFields parseDeviceId(const char* data, size_t count);

// The hexadecimal numbers of the four characters after "VID_" and after "PID_",
// keys found in any case. False when either key is missing.
bool parseVidPid(const std::string& hardwareId, uint32_t& vendorId, uint32_t& productId);

}  // namespace vrk
