// Names derived from a printer's name, which comes from the device and may hold
// anything. File and mutex names and mail headers each get a form that cannot
// escape their place; lists and the registry keep the raw name.
#pragma once

#include <string>
#include <string_view>

namespace vrk::sdk {

// Control characters and \ / : * ? " < > | become '_', so the name stays one file
// name in the logging folder and one kernel-object name.
std::string fileSafeName(std::string_view name);
std::wstring fileSafeName(std::wstring_view name);

// CR, LF and every other control character removed, so a header stays one line.
std::string headerSafeText(std::string_view text);
std::wstring headerSafeText(std::wstring_view text);

// "\M380-" + name + ".log" under the logging folder, and the name a mail shows it by.
std::wstring logFilePath(std::wstring_view folder, std::wstring_view printerName);
std::wstring logFileShownName(std::wstring_view printerName);

}  // namespace vrk::sdk
