// What the tests read off real windows: texts, windows of this thread found by
// what they hold, and the colours a control paints.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vrk::testsupport {

// For failure messages: the text with every non-ASCII character as '?'.
inline std::string Narrow(std::wstring_view text) {
    std::string narrow;
    for (wchar_t c : text) narrow += c < 128 ? static_cast<char>(c) : '?';
    return narrow;
}
inline std::string Narrow(const wchar_t* text) {
    return Narrow(std::wstring_view(text ? text : L""));
}

inline std::wstring WindowText(HWND window) {
    wchar_t text[2048] = {};
    if (window) GetWindowTextW(window, text, 2048);
    return text;
}

// The folder of this test program, where the program's files are put beside it.
inline std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring file = path;
    return file.substr(0, file.find_last_of(L"\\/"));
}

// The first visible top-level window of this thread that matches.
inline HWND FindThreadWindow(const std::function<bool(HWND)>& match) {
    struct Search {
        const std::function<bool(HWND)>& match;
        HWND found = nullptr;
    } search{match};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM param) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(param);
            if (!IsWindowVisible(window) || !s.match(window)) return TRUE;
            s.found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A visible top-level dialog of this thread with that caption.
inline HWND FindThreadDialog(const wchar_t* caption) {
    return FindThreadWindow([caption](HWND window) { return WindowText(window) == caption; });
}

// A visible top-level window of this thread that holds a control with the id.
inline HWND FindDialogWith(int id) {
    return FindThreadWindow([id](HWND window) { return GetDlgItem(window, id) != nullptr; });
}

// A window anywhere below root with this control id.
inline HWND FindDescendant(HWND root, int id) {
    struct Search {
        int id;
        HWND found = nullptr;
    } search{id};
    EnumChildWindows(
        root,
        [](HWND window, LPARAM param) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(param);
            if (GetDlgCtrlID(window) != s.id) return TRUE;
            s.found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Whether the keyboard focus may rest on the window: shown (it and every window it
// lies in) and enabled (it and every window up to its top-level one).
inline bool IsShownAndEnabled(HWND window) {
    if (!window || !IsWindow(window) || !IsWindowVisible(window)) return false;
    for (HWND up = window; up;
         up = (GetWindowLongW(up, GWL_STYLE) & WS_CHILD) ? GetParent(up) : nullptr)
        if (!IsWindowEnabled(up)) return false;
    return true;
}

// A description of a window for failure messages: its class, id and text, and
// whether it is shown.
inline std::string DescribeWindow(HWND window) {
    if (!window) return "no window";
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    const HWND root = GetAncestor(window, GA_ROOT);
    return Narrow(className) + " " + std::to_string(GetDlgCtrlID(window)) + " \"" +
           Narrow(WindowText(window)) + "\"" + (IsWindowVisible(window) ? "" : " (hidden)") +
           (IsWindowEnabled(window) ? "" : " (disabled)") +
           (root == window ? " (top-level)" : " in \"" + Narrow(WindowText(root)) + "\"");
}

// The pixels a window's client area shows now, as the user sees them: nothing is
// repainted for the look.
inline std::vector<COLORREF> PixelsShown(HWND window, int* width = nullptr, int* height = nullptr) {
    RECT client{};
    GetClientRect(window, &client);
    const int w = client.right;
    const int h = client.bottom;
    std::vector<COLORREF> pixels;
    HDC source = GetDC(window);
    HDC memory = CreateCompatibleDC(source);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && bits) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, w, h, source, 0, 0, SRCCOPY);
        SelectObject(memory, old);
        const auto* raw = static_cast<const uint32_t*>(bits);
        for (int i = 0; i < w * h; ++i)
            pixels.push_back(RGB((raw[i] >> 16) & 0xFF, (raw[i] >> 8) & 0xFF, raw[i] & 0xFF));
    }
    if (bitmap) DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, source);
    if (width) *width = w;
    if (height) *height = h;
    return pixels;
}

// The pixels of a window's client area as it paints itself now.
inline std::vector<COLORREF> Pixels(HWND window, int* width = nullptr, int* height = nullptr) {
    RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    return PixelsShown(window, width, height);
}

// Whether the control paints any pixel in that colour now.
inline bool DrawsIn(HWND window, COLORREF colour) {
    const std::vector<COLORREF> pixels = Pixels(window);
    return std::find(pixels.begin(), pixels.end(), colour) != pixels.end();
}

}  // namespace vrk::testsupport
