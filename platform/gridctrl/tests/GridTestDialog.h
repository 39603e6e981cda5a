// A dialog for grid tests: a button, the grid and another button in tab order,
// built in memory, with a message pump that runs the framework's
// PreTranslateMessage chain and the dialog manager as a modal loop would, and a
// record of the grid's selection notifications.
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

#include "platform/afx/afx.h"
#include "platform/gridctrl/GridCtrl.h"

namespace gridtest {

struct Notification {
    int code;
    int row;
    int col;
    bool operator==(const Notification&) const = default;
};

constexpr int kBeforeId = 101;
constexpr int kGridId = 102;
constexpr int kAfterId = 103;

class GridTestDialog : public CWnd {
  public:
    // The grid must not have a window yet; it is created as control kGridId.
    explicit GridTestDialog(CGridCtrl& grid, int width = 300, int height = 200) : m_grid(grid) {
        // A dialog template with no items: DefDlgProc handles tab order and
        // WM_NEXTDLGCTL among the children made below.
        alignas(4) static WORD dialogTemplate[32] = {};
        auto* header = reinterpret_cast<DLGTEMPLATE*>(dialogTemplate);
        header->style = WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_SETFONT;
        header->cx = 10;
        header->cy = 10;
        WORD* tail = dialogTemplate + sizeof(DLGTEMPLATE) / sizeof(WORD);
        tail[0] = 0;  // no menu
        tail[1] = 0;  // standard class
        tail[2] = 0;  // no title
        tail[3] = 8;  // point size
        const wchar_t face[] = L"MS Shell Dlg";
        for (size_t i = 0; i < std::size(face); ++i) tail[4 + i] = face[i];
        HWND dialog =
            CreateDialogIndirectParamW(GetModuleHandleW(nullptr), header, nullptr, &DialogProc, 0);
        SubclassWindow(dialog);
        SetWindowPos(dialog, HWND_TOP, 50, 50, width + 40, height + 120, SWP_SHOWWINDOW);
        m_before = CreateWindowExW(
            0, L"Button", L"before", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10, 80, 24, dialog,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBeforeId)), nullptr, nullptr);
        m_grid.Create(CRect(10, 40, 10 + width, 40 + height), this, kGridId);
        m_after = CreateWindowExW(
            0, L"Button", L"after", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 50 + height, 80, 24,
            dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kAfterId)), nullptr, nullptr);
        SetForegroundWindow();
        OnNotifyCode(kGridId, static_cast<UINT>(GVN_SELCHANGING), [this](NMHDR* header) {
            const auto* grid = reinterpret_cast<NM_GRIDVIEW*>(header);
            notifications.push_back({GVN_SELCHANGING, grid->iRow, grid->iColumn});
            return LRESULT{0};
        });
        OnNotifyCode(kGridId, static_cast<UINT>(GVN_SELCHANGED), [this](NMHDR* header) {
            const auto* grid = reinterpret_cast<NM_GRIDVIEW*>(header);
            notifications.push_back({GVN_SELCHANGED, grid->iRow, grid->iColumn});
            return LRESULT{0};
        });
    }
    ~GridTestDialog() override {
        if (m_grid.m_hWnd) m_grid.DestroyWindow();
    }

    // Runs messages until the queue is empty, as a framework loop would.
    void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (AfxPreTranslateMessage(&msg)) continue;
            if (IsDialogMessageW(m_hWnd, &msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // Pumps until the condition holds; false when it never does.
    bool PumpUntil(const std::function<bool()>& condition) {
        for (int i = 0; i < 3000; ++i) {
            Pump();
            if (condition()) return true;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
        return false;
    }
    // A key pressed on the window that has the focus, with Shift held or not. Test
    // programs share one display and run side by side: when another one takes the
    // activation, this thread has no focus for a while, and the key goes to the
    // window that had it last (at first, the grid).
    void PressKey(UINT key, bool shift = false) {
        BYTE state[256] = {};
        GetKeyboardState(state);
        state[VK_SHIFT] = shift ? 0x80 : 0;
        SetKeyboardState(state);
        HWND focus = ::GetFocus();
        if (focus == nullptr) focus = m_lastFocus ? m_lastFocus : m_grid.m_hWnd;
        ::PostMessageW(focus, WM_KEYDOWN, key, 1);
        Pump();
        if (HWND now = ::GetFocus()) m_lastFocus = now;
        state[VK_SHIFT] = 0;
        SetKeyboardState(state);
    }

    HWND Before() const { return m_before; }
    HWND After() const { return m_after; }
    std::vector<Notification> notifications;

  private:
    static INT_PTR CALLBACK DialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

    CGridCtrl& m_grid;
    HWND m_before = nullptr;
    HWND m_after = nullptr;
    HWND m_lastFocus = nullptr;
};

}  // namespace gridtest
