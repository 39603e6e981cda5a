// Keys pressed as the keyboard presses them: SendInput puts them into the input
// queue of the foreground window's thread, in this process or another, so its
// message loop, the PreTranslateMessage chain and the dialog manager all see them.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace vrk::testsupport {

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
            case VK_HOME:
            case VK_END:
            case VK_PRIOR:
            case VK_NEXT:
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

// Characters typed on the keyboard (US layout), each as its key with Shift where
// the character needs it, through the input queue.
inline void TypeChars(const std::wstring& text) {
    for (wchar_t c : text) {
        const SHORT scan = VkKeyScanW(c);
        ASSERT_NE(scan, -1) << "no key types character " << static_cast<int>(c);
        const auto key = static_cast<WORD>(LOBYTE(scan));
        if (HIBYTE(scan) & 1)
            PressKeys({VK_SHIFT, key});
        else
            PressKey(key);
    }
}

// Whether the input sent so far has reached the thread that reads it: a key no
// window answers is pressed after it, and the key state the thread keeps turns
// over once the thread has taken that key out of its queue (input arrives in the
// order it was sent). What the input caused may still be queued then.
class InputMark {
  public:
    void Send() {
        m_toggled = (GetKeyState(kKey) & 1) != 0;
        PressKey(kKey);
    }
    bool Reached() const {
        const SHORT state = GetKeyState(kKey);
        return ((state & 1) != 0) != m_toggled && (state & 0x8000) == 0;
    }

  private:
    static constexpr WORD kKey = VK_F24;
    bool m_toggled = false;
};

// A key as the keyboard gives it to the focused window, posted into its thread's
// queue: the loop that takes it translates it (BackSpace becomes its character)
// and the dialog manager sees it first.
inline void PostKey(HWND focus, WORD key) {
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
    PostMessageW(focus, WM_KEYDOWN, key, scan | 1);
    PostMessageW(focus, WM_KEYUP, key, scan | 0xC0000001);
}

// Characters typed into the focused window, as the translated keys bring them.
inline void PostChars(HWND focus, const std::wstring& text) {
    for (wchar_t c : text) PostMessageW(focus, WM_CHAR, c, 1);
}

// Posts the arrow keys that move a dropped-down list from its selection to the entry
// with this text, straight into the list's queue (the keys reach it whichever window
// of the display holds the activation).
inline void KeysToEntry(HWND combo, const std::wstring& text) {
    const auto target =
        static_cast<int>(SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                      reinterpret_cast<LPARAM>(text.c_str())));
    ASSERT_NE(target, CB_ERR);
    const auto current = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
    const WPARAM key = target > current ? VK_DOWN : VK_UP;
    for (int step = current; step != target; step += target > current ? 1 : -1)
        PostMessageW(combo, WM_KEYDOWN, key, 1);
}

}  // namespace vrk::testsupport
