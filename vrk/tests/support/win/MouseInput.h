// Clicks as the mouse makes them: button down and up posted to the window's own
// queue, so the control's own handling (and the loop that runs it) takes part.
#pragma once

#include <commctrl.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace vrk::testsupport {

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

// The mouse at a point of the window's client area, as an input for SendInput.
inline INPUT MouseInputAt(HWND window, POINT at, DWORD flags) {
    ClientToScreen(window, &at);
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = MulDiv(at.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
    input.mi.dy = MulDiv(at.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
    input.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | flags;
    return input;
}

// A click of the mouse itself at a point of the window's client area: through the
// input queue, so the window that holds the capture (a dropped list) gets it as
// it would get the user's click.
inline void ClickScreenAt(HWND window, POINT at) {
    INPUT inputs[] = {MouseInputAt(window, at, MOUSEEVENTF_MOVE),
                      MouseInputAt(window, at, MOUSEEVENTF_LEFTDOWN),
                      MouseInputAt(window, at, MOUSEEVENTF_LEFTUP)};
    ASSERT_EQ(SendInput(3, inputs, sizeof(INPUT)), 3u);
}

inline void ClickScreenAt(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    ClickScreenAt(window, POINT{client.right / 2, client.bottom / 2});
}

// The two halves of a click in the middle of the window, through the input queue,
// for a test that lets go of the mouse only once the program has acted on the
// press: the mouse moved there and pressed, or let go there.
inline void PressScreenAt(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    const POINT at{client.right / 2, client.bottom / 2};
    INPUT inputs[] = {MouseInputAt(window, at, MOUSEEVENTF_MOVE),
                      MouseInputAt(window, at, MOUSEEVENTF_LEFTDOWN)};
    ASSERT_EQ(SendInput(2, inputs, sizeof(INPUT)), 2u);
}

inline void ReleaseScreenAt(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    INPUT input =
        MouseInputAt(window, POINT{client.right / 2, client.bottom / 2}, MOUSEEVENTF_LEFTUP);
    ASSERT_EQ(SendInput(1, &input, sizeof(INPUT)), 1u);
}

// The mouse pressed at one point of the window's client area, moved to another and
// let go there, through the input queue.
inline void DragScreen(HWND window, POINT from, POINT to) {
    const POINT middle{(from.x + to.x) / 2, (from.y + to.y) / 2};
    const DWORD move = MOUSEEVENTF_MOVE;
    INPUT inputs[] = {MouseInputAt(window, from, move),
                      MouseInputAt(window, from, move | MOUSEEVENTF_LEFTDOWN),
                      MouseInputAt(window, middle, move), MouseInputAt(window, to, move),
                      MouseInputAt(window, to, move | MOUSEEVENTF_LEFTUP)};
    ASSERT_EQ(SendInput(5, inputs, sizeof(INPUT)), 5u);
}

// The middle of the tab that shows this caption, in the tab control's client area.
inline bool TabCentre(HWND tabs, const std::wstring& caption, POINT& centre) {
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
        centre = POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
        return true;
    }
    return false;
}

// A click on the tab of a tab control that shows this caption.
inline void ClickTab(HWND tabs, const std::wstring& caption) {
    POINT centre{};
    if (!TabCentre(tabs, caption, centre)) {
        ADD_FAILURE() << "no tab with the caption asked for";
        return;
    }
    PostClickAt(tabs, MAKELPARAM(centre.x, centre.y));
}

}  // namespace vrk::testsupport
