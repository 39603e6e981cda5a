// Wide and narrow texts: the one conversion between them. The system's ANSI code
// page unless the caller names another, as the SDK and the diagnostic program hand
// texts between COM and the in-house library.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace vrk {

inline std::string narrow(std::wstring_view text, UINT codePage = CP_ACP) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size, nullptr, nullptr);
    }
    return out;
}

inline std::wstring widen(std::string_view text, UINT codePage = CP_ACP) {
    if (text.empty()) return {};
    const int size =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size);
    }
    return out;
}

// A null BSTR is the empty text.
inline std::string narrowBstr(BSTR text) {
    return text ? narrow(std::wstring_view(text, SysStringLen(text))) : std::string();
}

}  // namespace vrk
