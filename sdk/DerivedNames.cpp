#include "sdk/DerivedNames.h"

#include <type_traits>

namespace vrk::sdk {

namespace {

template <class Char>
bool isControl(Char c) {
    const auto unit = static_cast<std::make_unsigned_t<Char>>(c);
    return unit < 0x20 || unit == 0x7F;
}

template <class Char>
std::basic_string<Char> fileSafe(std::basic_string_view<Char> name) {
    std::basic_string<Char> out(name);
    for (auto& c : out) {
        switch (c) {
            case '\\':
            case '/':
            case ':':
            case '*':
            case '?':
            case '"':
            case '<':
            case '>':
            case '|':
                c = '_';
                break;
            default:
                if (isControl(c)) c = '_';
        }
    }
    return out;
}

template <class Char>
std::basic_string<Char> headerSafe(std::basic_string_view<Char> text) {
    std::basic_string<Char> out;
    out.reserve(text.size());
    for (Char c : text) {
        if (!isControl(c)) out.push_back(c);
    }
    return out;
}

}  // namespace

std::string fileSafeName(std::string_view name) {
    return fileSafe(name);
}
std::wstring fileSafeName(std::wstring_view name) {
    return fileSafe(name);
}
std::string headerSafeText(std::string_view text) {
    return headerSafe(text);
}
std::wstring headerSafeText(std::wstring_view text) {
    return headerSafe(text);
}

std::wstring logFilePath(std::wstring_view folder, std::wstring_view printerName) {
    return std::wstring(folder) + L"\\M380-" + fileSafeName(printerName) + L".log";
}

std::wstring logFileShownName(std::wstring_view printerName) {
    return L"M380-" + fileSafeName(printerName) + L".log";
}

}  // namespace vrk::sdk
