/*
 * Strips control characters through one template shared by narrow and wide text, and builds a
 * log's shown name around safeObjectName's result.
 */
#include "sdk/DerivedNames.h"

#include <type_traits>

#include "sdk/core/PrinterNames.h"

namespace vrk::sdk {

namespace {

template <class Char>
std::basic_string<Char> headerSafe(std::basic_string_view<Char> text) {
    std::basic_string<Char> out;
    out.reserve(text.size());
    for (Char c : text) {
        // Compared unsigned: where char is signed, byte 0xC3 is negative and would be dropped as
        // below 0x20.
        const auto unit = static_cast<std::make_unsigned_t<Char>>(c);
        if (unit >= 0x20 && unit != 0x7F) out.push_back(c);
    }
    return out;
}

}  // namespace

std::string headerSafeText(std::string_view text) {
    return headerSafe(text);
}
std::wstring headerSafeText(std::wstring_view text) {
    return headerSafe(text);
}

std::string logFileShownName(std::string_view printerName) {
    return "M380-" + vrk::safeObjectName(printerName) + ".log";
}

}  // namespace vrk::sdk
