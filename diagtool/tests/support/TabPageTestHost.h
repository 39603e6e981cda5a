// A stand-in for the main dialog as the service pages see it: a top-level window
// with the tab control (1000) and a Refresh button (1001), the main dialog's
// accelerators, a message pane that records what it is asked to show, and the
// test's own settings and program folder (this test program's).
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

#include "main/TallwindDiagToolTabCtrl.h"
#include "pages/TabDialog.h"
#include "platform/afx/afx.h"
#include "platform/afx/tests/support/TestSteps.h"
#include "resource.h"
#include "task/TaskRecords.h"
#include "vrk/tests/support/win/WindowQueries.h"

struct PaneEntry {
    CString text;
    int kind;
};

class TabPageTestHost : public CWnd, public TabPageHost {
  public:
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
    UserPreferences& GetSettings() override { return settings; }
    CString GetProgramFolder() const override { return programFolder; }

    // Runs the step when the loop that is running reaches it.
    void Then(std::function<void()> step) { m_steps.Post(std::move(step)); }
    // Runs the step once the condition holds, after the steps asked for before it.
    void When(std::function<bool()> condition, std::function<void()> step) {
        m_steps.When(std::move(condition), std::move(step));
    }

    CTallwindDiagToolTabCtrl tab;
    std::vector<PaneEntry> pane;
    std::vector<CString> openedPrinters;
    std::function<void(const CString&)> onOpen;
    CString selectedPrinter;
    UserPreferences settings;
    CString programFolder{vrk::testsupport::ProgramFolder()};
    DWORD taskThreadId = 0;
    int refreshClicks = 0;

  private:
    HACCEL m_accelerators = nullptr;
    TestSteps m_steps;
};

inline CString ControlText(HWND dialog, int id) {
    return CString(vrk::testsupport::WindowText(GetDlgItem(dialog, id)));
}
