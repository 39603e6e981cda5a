// Every way a user begins and ends a visit to a drop-down list, as the platform's
// lists take them, in one table that every window test of a drop-down list walks: the
// list dropped (a click, F4, Alt+Down or Alt+Up) and browsed, then closed by a key or a
// click; or the closed list moved by a key or the wheel. Escape and a click elsewhere
// choose nothing (the list shows what it showed before); everything else chooses the
// entry the list ends on.
#pragma once

#include <windows.h>

#include "vrk/tests/support/win/KeyboardInput.h"
#include "vrk/tests/support/win/MouseInput.h"

namespace vrk::testsupport {

// How a closed list is dropped: a click on it, or a key while it has the focus.
enum class ListDrop { kClick, kF4, kAltDown, kAltUp };

inline constexpr ListDrop kAllListDrops[] = {ListDrop::kClick, ListDrop::kF4, ListDrop::kAltDown,
                                             ListDrop::kAltUp};

inline const char* Describe(ListDrop drop) {
    switch (drop) {
        case ListDrop::kClick:
            return "the list clicked";
        case ListDrop::kF4:
            return "F4 on the list";
        case ListDrop::kAltDown:
            return "Alt+Down on the list";
        case ListDrop::kAltUp:
            return "Alt+Up on the list";
    }
    return "";
}

// The keys of a drop (F4, Alt+Down, Alt+Up), through the input queue: each drops a
// closed list and closes a dropped one.
inline void PressDropKeys(ListDrop drop) {
    if (drop == ListDrop::kF4)
        PressKey(VK_F4);
    else if (drop == ListDrop::kAltDown)
        PressKeys({VK_MENU, VK_DOWN});
    else if (drop == ListDrop::kAltUp)
        PressKeys({VK_MENU, VK_UP});
}

// The input that drops `combo`, as the user sends it: a click on it, or the keys
// once it has the focus (given here, as Tab or a click would).
inline void SendListDrop(ListDrop drop, HWND combo) {
    if (drop == ListDrop::kClick) {
        ClickScreenAt(combo);
        return;
    }
    SetFocus(combo);
    PressDropKeys(drop);
}

// For a step that waits for `combo` dropped by a click: whether it is dropped and no
// wait of the program runs (`waitRuns`). A click that a wait or another window holding
// the mouse took is given again, as the user would, once nothing holds the list back
// and half a second has passed since `lastClick`, the time of the click before.
inline bool ClickedUntilDropped(HWND combo, ULONGLONG& lastClick, bool waitRuns) {
    if (SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) != 0) return !waitRuns;
    if (waitRuns || GetCapture() != nullptr || !IsWindowEnabled(combo) ||
        GetTickCount64() - lastClick < 500)
        return false;
    ClickScreenAt(combo);
    lastClick = GetTickCount64();
    return false;
}

enum class ListEnding {
    // The list dropped, browsed by arrows, then:
    kEscape,
    kClickElsewhere,
    kEnter,
    kClickOnEntry,
    kF4,
    kAltUp,
    kAltDown,
    // The list closed, with the keyboard focus, then:
    kClosedUp,
    kClosedDown,
    kClosedHome,
    kClosedEnd,
    kClosedPageUp,
    kClosedPageDown,
    kClosedLetter,
    kClosedWheelUp,
    kClosedWheelDown,
};

inline constexpr ListEnding kAllListEndings[] = {
    ListEnding::kEscape,
    ListEnding::kClickElsewhere,
    ListEnding::kEnter,
    ListEnding::kClickOnEntry,
    ListEnding::kF4,
    ListEnding::kAltUp,
    ListEnding::kAltDown,
    ListEnding::kClosedUp,
    ListEnding::kClosedDown,
    ListEnding::kClosedHome,
    ListEnding::kClosedEnd,
    ListEnding::kClosedPageUp,
    ListEnding::kClosedPageDown,
    ListEnding::kClosedLetter,
    ListEnding::kClosedWheelUp,
    ListEnding::kClosedWheelDown,
};

inline const char* Describe(ListEnding ending) {
    switch (ending) {
        case ListEnding::kEscape:
            return "dropped, browsed, closed with Escape";
        case ListEnding::kClickElsewhere:
            return "dropped, browsed, closed by a click elsewhere";
        case ListEnding::kEnter:
            return "dropped, browsed, closed with Enter";
        case ListEnding::kClickOnEntry:
            return "dropped, an entry clicked";
        case ListEnding::kF4:
            return "dropped, browsed, closed with F4";
        case ListEnding::kAltUp:
            return "dropped, browsed, closed with Alt+Up";
        case ListEnding::kAltDown:
            return "dropped, browsed, closed with Alt+Down";
        case ListEnding::kClosedUp:
            return "Up on the closed list";
        case ListEnding::kClosedDown:
            return "Down on the closed list";
        case ListEnding::kClosedHome:
            return "Home on the closed list";
        case ListEnding::kClosedEnd:
            return "End on the closed list";
        case ListEnding::kClosedPageUp:
            return "Page Up on the closed list";
        case ListEnding::kClosedPageDown:
            return "Page Down on the closed list";
        case ListEnding::kClosedLetter:
            return "a letter on the closed list";
        case ListEnding::kClosedWheelUp:
            return "the wheel up over the closed list";
        case ListEnding::kClosedWheelDown:
            return "the wheel down over the closed list";
    }
    return "";
}

// Whether the visit begins by dropping the list (and browsing it with arrows).
inline bool DropsFirst(ListEnding ending) {
    return ending <= ListEnding::kAltDown;
}

// Whether the ending chooses the entry the list ends on.
inline bool Chooses(ListEnding ending) {
    return ending != ListEnding::kEscape && ending != ListEnding::kClickElsewhere;
}

// The entry a closed-list ending moves to, from `current` in a list of `count`
// entries whose page holds `page` entries (the dropped list's height in entries);
// `letterTarget` is the entry the letter of kClosedLetter finds. Dropped endings
// are not moves of the closed list: they answer `current`.
inline int ClosedListTarget(ListEnding ending, int current, int count, int page, int letterTarget) {
    const int last = count - 1;
    auto clamp = [last](int index) { return index < 0 ? 0 : (index > last ? last : index); };
    switch (ending) {
        case ListEnding::kClosedUp:
        case ListEnding::kClosedWheelUp:
            return clamp(current - 1);
        case ListEnding::kClosedDown:
        case ListEnding::kClosedWheelDown:
            return clamp(current + 1);
        case ListEnding::kClosedHome:
            return 0;
        case ListEnding::kClosedEnd:
            return last;
        case ListEnding::kClosedPageUp:
            return clamp(current - (page > 1 ? page - 1 : 1));
        case ListEnding::kClosedPageDown:
            return clamp(current + (page > 1 ? page - 1 : 1));
        case ListEnding::kClosedLetter:
            return letterTarget;
        default:
            return current;
    }
}

// The same, with Page Up and Page Down as the list moves them from where its page
// stands: the list's top entry `top` (LB_GETTOPINDEX of its list box). Page Down
// goes first to the last entry of the page, then a page on; Page Up first to the
// top entry, then a page back.
inline int ClosedListTarget(ListEnding ending, int current, int count, int page, int letterTarget,
                            int top) {
    const int last = count - 1;
    const int step = page > 1 ? page - 1 : 1;
    auto clamp = [last](int index) { return index < 0 ? 0 : (index > last ? last : index); };
    if (ending == ListEnding::kClosedPageDown) {
        return clamp(current < top + step ? top + step : current + step);
    }
    if (ending == ListEnding::kClosedPageUp) {
        return clamp(current > top ? top : current - step);
    }
    return ClosedListTarget(ending, current, count, page, letterTarget);
}

// One notch of the wheel, through the input queue, with the pointer over `window`.
inline void TurnWheel(HWND window, bool up) {
    RECT client{};
    GetClientRect(window, &client);
    INPUT inputs[2] = {
        MouseInputAt(window, POINT{client.right / 2, client.bottom / 2}, MOUSEEVENTF_MOVE)};
    inputs[1].type = INPUT_MOUSE;
    inputs[1].mi.dwFlags = MOUSEEVENTF_WHEEL;
    inputs[1].mi.mouseData = static_cast<DWORD>(up ? WHEEL_DELTA : -WHEEL_DELTA);
    ASSERT_EQ(SendInput(2, inputs, sizeof(INPUT)), 2u);
}

// The input that ends the visit, sent as the user sends it: keys through the input
// queue to the list with the focus (dropped or closed), a click on the dropped
// list's `entry` (kClickOnEntry) or on `elsewhere` (kClickElsewhere), the wheel
// over the closed list. `letter` is the key kClosedLetter presses. The list must
// already be dropped for the dropped endings, and closed with the focus for the
// others.
inline void SendListEnding(ListEnding ending, HWND combo, int entry, HWND elsewhere,
                           WORD letter = 'A') {
    switch (ending) {
        case ListEnding::kEscape:
            PressKey(VK_ESCAPE);
            break;
        case ListEnding::kClickElsewhere: {
            RECT client{};
            GetClientRect(elsewhere, &client);
            ClickScreenAt(elsewhere, POINT{client.right - 4, client.bottom - 4});
            break;
        }
        case ListEnding::kEnter:
            PressKey(VK_RETURN);
            break;
        case ListEnding::kClickOnEntry: {
            COMBOBOXINFO info{};
            info.cbSize = sizeof info;
            ASSERT_TRUE(GetComboBoxInfo(combo, &info));
            const int top = static_cast<int>(SendMessageW(info.hwndList, LB_GETTOPINDEX, 0, 0));
            const int height =
                static_cast<int>(SendMessageW(info.hwndList, LB_GETITEMHEIGHT, 0, 0));
            RECT client{};
            GetClientRect(info.hwndList, &client);
            ClickScreenAt(info.hwndList,
                          POINT{client.right / 2, (entry - top) * height + height / 2});
            break;
        }
        case ListEnding::kF4:
            PressDropKeys(ListDrop::kF4);
            break;
        case ListEnding::kAltUp:
            PressDropKeys(ListDrop::kAltUp);
            break;
        case ListEnding::kAltDown:
            PressDropKeys(ListDrop::kAltDown);
            break;
        case ListEnding::kClosedUp:
            PressKey(VK_UP);
            break;
        case ListEnding::kClosedDown:
            PressKey(VK_DOWN);
            break;
        case ListEnding::kClosedHome:
            PressKey(VK_HOME);
            break;
        case ListEnding::kClosedEnd:
            PressKey(VK_END);
            break;
        case ListEnding::kClosedPageUp:
            PressKey(VK_PRIOR);
            break;
        case ListEnding::kClosedPageDown:
            PressKey(VK_NEXT);
            break;
        case ListEnding::kClosedLetter:
            PressKey(letter);
            break;
        case ListEnding::kClosedWheelUp:
            TurnWheel(combo, true);
            break;
        case ListEnding::kClosedWheelDown:
            TurnWheel(combo, false);
            break;
    }
}

}  // namespace vrk::testsupport
