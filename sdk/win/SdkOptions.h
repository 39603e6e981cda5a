// The SDK's settings in the registry of the machine's default user: the USB
// time-outs (read only) and the logging and e-mail options of ReportingOptions.
// Every operation opens the key itself and closes it before it returns; a missing
// key or value gives its default, and a write that cannot be made is lost
// silently, so none of them can fail its caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/win/ReportingOptions.h"

namespace vrk::sdk {

// Below HKEY_USERS.
constexpr const char* kOptionsKey = ".DEFAULT\\Software\\Ostrel\\Ostrel Photo Printer M380";

// Texts pass through fixed buffers of this many bytes, terminating zero included.
constexpr uint32_t kOptionTextBytes = 260;
// The to-address list is read from at most this many bytes.
constexpr uint32_t kToAddressesReadBytes = 65535;

struct UsbTimeouts {
    uint32_t readMs = 25000;
    uint32_t writeMs = 5000;
};

UsbTimeouts loadTimeouts();
// The logging and e-mail options as stored (defaults for what is missing).
ReportingOptions loadReportingOptions();
void saveLoggingOptions(bool logging, const std::wstring& folder, uint32_t maxKB);
void saveEMailOptions(const ReportingOptions& options);

// The to-address list of a REG_MULTI_SZ value's data: each text up to its zero; a
// list that does not end in two zero bytes counts as missing (the empty list).
std::vector<std::string> parseMultiString(const std::string& data);
// Each text followed by a zero byte, then one more zero byte.
std::string formatMultiString(const std::vector<std::string>& texts);

}  // namespace vrk::sdk
