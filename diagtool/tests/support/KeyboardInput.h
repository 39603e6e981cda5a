// Keys pressed as the keyboard presses them: SendInput puts them into the input
// queue of the foreground window's thread, in this process or another, so its
// message loop, the PreTranslateMessage chain and the dialog manager all see them.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <initializer_list>
#include <vector>

namespace diagtest {

// Each key goes down in the order given and comes up in the reverse order:
// PressKeys({VK_MENU, 'P'}) is Alt+P.
inline void PressKeys(std::initializer_list<WORD> chord) {
    std::vector<INPUT> inputs;
    auto add = [&inputs](WORD key, bool down) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
        input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
        switch (key) {
            case VK_UP:
            case VK_DOWN:
            case VK_LEFT:
            case VK_RIGHT:
                input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
                break;
            default:
                break;
        }
        inputs.push_back(input);
    };
    for (WORD key : chord) add(key, true);
    for (auto key = std::rbegin(chord); key != std::rend(chord); ++key) add(*key, false);
    ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)),
              inputs.size());
}

inline void PressKey(WORD key) {
    PressKeys({key});
}

}  // namespace diagtest
