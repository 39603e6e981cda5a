/*
 * Finds the module's file path and reads its string table, both through the handle held by the one
 * Module instance.
 */
#include "platform/atl/Module.h"

namespace vrk::atl {

Module& Module::instance() {
    static Module module;
    return module;
}

std::wstring Module::path() const {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(handle(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        // A truncated path returns the full buffer size, so 260 characters grow to 520 and the
        // call repeats.
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::wstring loadModuleString(UINT id) {
    const wchar_t* text = nullptr;
    // With a zero buffer size LoadStringW hands back a pointer into the resource.
    const int length =
        LoadStringW(Module::instance().handle(), id, reinterpret_cast<LPWSTR>(&text), 0);
    // Strings in the resource are not null-terminated, so the length bounds the copy.
    return length > 0 && text ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
}

}  // namespace vrk::atl
