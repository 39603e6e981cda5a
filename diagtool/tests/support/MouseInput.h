// Clicks as the mouse makes them: button down and up posted to the window's own
// queue, so the control's own handling (and the loop that runs it) takes part.
#pragma once

#include <commctrl.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace diagtest {

// A click at a point of the window's client area.
inline void PostClickAt(HWND window, LPARAM at) {
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(window, WM_LBUTTONUP, 0, at);
}

// A click in the middle of a button (or any window).
inline void PostClick(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    PostClickAt(window, MAKELPARAM(client.right / 2, client.bottom / 2));
}

// A click on the tab of a tab control that shows this caption.
inline void ClickTab(HWND tabs, const std::wstring& caption) {
    const int count = static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        wchar_t text[64] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = 64;
        SendMessageW(tabs, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
        if (caption != text) continue;
        RECT rect{};
        SendMessageW(tabs, TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&rect));
        PostClickAt(tabs, MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2));
        return;
    }
    ADD_FAILURE() << "no tab with the caption asked for";
}

}  // namespace diagtest
