// A stand-in for the main dialog as the service pages see it: a top-level window
// with the tab control (1000) and a Refresh button (1001), the main dialog's
// accelerators, and a message pane that records what it is asked to show.
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

#include "diagtool/TabDialog.h"
#include "diagtool/TallwindDiagToolTabCtrl.h"
#include "diagtool/TaskRecords.h"
#include "diagtool/resource.h"
#include "platform/afx/afx.h"

struct PaneEntry {
    CString text;
    int kind;
};

class TabPageTestHost : public CWnd, public TabPageHost {
  public:
    static constexpr UINT WM_TEST_STEP = WM_APP + 200;

    TabPageTestHost() {
        OnCommandId(IDC_REFRESH, [this] {
            ++refreshClicks;
            tab.RefreshPages(false);
        });
        OnCommandId(ID_NEXT_TAB, [this] { tab.SelectNextPage(); });
        OnCommandId(ID_PREVIOUS_TAB, [this] { tab.SelectPreviousPage(); });
        OnMessage(WM_SHOW_MESSAGE, [this](WPARAM, LPARAM lParam) {
            const auto* result = reinterpret_cast<const OperationResult*>(lParam);
            if (result) ShowMessage(result->text, static_cast<MessageKind>(result->MessageKind));
            return LRESULT{0};
        });
        OnMessage(WM_TEST_STEP, [this](WPARAM, LPARAM) {
            if (!m_steps.empty()) {
                auto step = std::move(m_steps.front());
                m_steps.erase(m_steps.begin());
                step();
            }
            return LRESULT{0};
        });
        OnMessage(WM_TIMER, [this](WPARAM id, LPARAM) {
            if (id != kWhenTimer || !m_whenCondition || !m_whenCondition()) return LRESULT{0};
            KillTimer(kWhenTimer);
            m_whenCondition = nullptr;
            auto step = std::move(m_whenStep);
            step();
            return LRESULT{0};
        });
    }

    bool Create() {
        if (!CreateEx(0, AfxRegisterWndClass(0), L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                      CRect(0, 0, 760, 560), nullptr, 0))
            return false;
        HWND tabWindow = CreateWindowExW(
            0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP, 10, 10,
            720, 460, m_hWnd, reinterpret_cast<HMENU>(IDC_TAB_PAGES), nullptr, nullptr);
        HWND refresh =
            CreateWindowExW(0, L"Button", L"&Refresh", WS_CHILD | WS_VISIBLE, 10, 480, 80, 24,
                            m_hWnd, reinterpret_cast<HMENU>(IDC_REFRESH), nullptr, nullptr);
        m_accelerators =
            LoadAcceleratorsW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_ACCELERATORS));
        return tabWindow && refresh && m_accelerators && tab.SubclassWindow(tabWindow);
    }

    BOOL PreTranslateMessage(MSG* pMsg) override {
        return m_accelerators && TranslateAcceleratorW(m_hWnd, m_accelerators, pMsg);
    }

    void ShowMessage(const CString& text, MessageKind kind) override {
        pane.push_back({text, kind});
    }
    void ShowMessageId(UINT stringId, MessageKind kind) override {
        CString text;
        text.LoadString(stringId);
        pane.push_back({text, kind});
    }
    DWORD GetTaskThreadId() const override { return taskThreadId; }
    bool IsPrinterSelected() const override { return !selectedPrinter.IsEmpty(); }
    void OpenSelectedPrinter(const CString& printerName) override {
        openedPrinters.push_back(printerName);
        selectedPrinter = printerName;
        if (onOpen) onOpen(printerName);
    }

    // Runs the step when the loop that is running reaches it.
    void Then(std::function<void()> step) {
        m_steps.push_back(std::move(step));
        PostMessage(WM_TEST_STEP);
    }
    // Runs the step once the condition holds, looked at on a timer so the running
    // loop goes idle in between.
    void When(std::function<bool()> condition, std::function<void()> step) {
        m_whenCondition = std::move(condition);
        m_whenStep = std::move(step);
        SetTimer(kWhenTimer, 10);
    }

    CTallwindDiagToolTabCtrl tab;
    std::vector<PaneEntry> pane;
    std::vector<CString> openedPrinters;
    std::function<void(const CString&)> onOpen;
    CString selectedPrinter;
    DWORD taskThreadId = 0;
    int refreshClicks = 0;

  private:
    static constexpr UINT_PTR kWhenTimer = 78;
    HACCEL m_accelerators = nullptr;
    std::function<bool()> m_whenCondition;
    std::function<void()> m_whenStep;
    std::vector<std::function<void()>> m_steps;
};

// Delivers what is queued for this thread the way the program's loops do.
inline void PumpFrameworkMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (AfxPreTranslateMessage(&msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Pumps until the condition holds; false only when it never does within the
// guard, which only keeps a broken run from hanging.
inline bool PumpUntil(const std::function<bool()>& condition, DWORD guardMs = 120000) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        PumpFrameworkMessages();
        if (condition()) return true;
        if (GetTickCount64() - start > guardMs) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// A visible top-level dialog of this thread with that caption.
inline HWND FindThreadDialog(const wchar_t* caption) {
    struct Search {
        const wchar_t* caption;
        HWND found;
    } search{caption, nullptr};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            wchar_t text[128] = {};
            GetWindowTextW(window, text, 128);
            if (IsWindowVisible(window) && lstrcmpW(text, s->caption) == 0) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

inline CString ControlText(HWND dialog, int id) {
    wchar_t text[256] = {};
    GetDlgItemTextW(dialog, id, text, 256);
    return CString(text);
}
