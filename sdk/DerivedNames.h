// Texts derived from a printer's name, which comes from the device and may hold
// anything. File and kernel-object names come from the SDK core's safeObjectName
// (sdk/core/PrinterNames.h); what mail headers carry is made here. Lists and the
// registry keep the raw name.
#pragma once

#include <string>
#include <string_view>

namespace vrk::sdk {

// CR, LF and every other control character removed, so a header stays one line.
std::string headerSafeText(std::string_view text);
std::wstring headerSafeText(std::wstring_view text);

// The name a mailed log file is shown by: "M380-" + the safe name + ".log".
std::string logFileShownName(std::string_view printerName);

}  // namespace vrk::sdk
