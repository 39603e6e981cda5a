// The user of the running main dialog: steps that each wait for what the dialog
// shows and then act. Acts post what they do, so the dialog's handlers (and the
// modal loops they run) run after the act returns, and the next steps follow
// inside those loops; a step is therefore never started inside another's act.
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/UserSettings.h"
#include "main/TallwindDiagToolDlg.h"
#include "main/TallwindDiagToolTabCtrl.h"
#include "platform/afx/afx.h"
#include "platform/afx/tests/support/TestSteps.h"
#include "resource.h"
#include "vrk/tests/support/win/WindowQueries.h"

class MainDialogScript : public TestSteps {
  public:
    explicit MainDialogScript(CDialog& dialog) : TestSteps(WhileAStepActs::HoldTheNext) {
        OnGiveUp(
            [&dialog] {
                using vrk::testsupport::Narrow;
                using vrk::testsupport::WindowText;
                return "; the pane reads \"" +
                       Narrow(WindowText(::GetDlgItem(dialog, IDC_MESSAGE_PANE))) +
                       "\", the state \"" +
                       Narrow(WindowText(::GetDlgItem(dialog, IDC_PRINTER_STATE))) +
                       "\", the printer list \"" +
                       Narrow(WindowText(::GetDlgItem(dialog, IDC_COMBO_PRTR_SN))) + "\"" +
                       MouseHolder();
            },
            [&dialog] { EndEveryLoop(dialog, IDABORT); });
    }

    // Ends the program's loops as the process's end would, not as a user does: every
    // dialog above the main one first, so its loop returns, then the main one. A failed
    // script and a session's end agreed to end this way; no input is meant.
    static void EndEveryLoop(CDialog& dialog, INT_PTR result) {
        while (HWND above = AnyDialogAbove(dialog)) ::SendMessageW(above, WM_COMMAND, IDCANCEL, 0);
        dialog.EndDialog(result);
    }

    // Runs the dialog as the program's main window until the script ends it.
    INT_PTR Run(CDialog& dialog) {
        AfxGetApp()->m_pMainWnd = &dialog;
        AfxSetMainWnd(&dialog);
        const INT_PTR result = dialog.DoModal();
        AfxSetMainWnd(nullptr);
        AfxGetApp()->m_pMainWnd = nullptr;
        EXPECT_TRUE(Done()) << "left waiting for: " << Pending();
        return result;
    }

    // The user closes the main dialog and answers yes to the exit question.
    void Exit(CDialog& dialog) {
        Then("close", [&dialog] { dialog.PostMessage(WM_CLOSE); });
        When(
            "the exit question", [] { return ExitYes() != nullptr; },
            [] { ::PostMessageW(ExitYes(), BM_CLICK, 0, 0); });
    }

    static HWND ExitYes() {
        return ::GetDlgItem(vrk::testsupport::FindDialogWith(IDC_EXIT_YES), IDC_EXIT_YES);
    }

    // Which window holds the mouse, if one does.
    static std::string MouseHolder() {
        const HWND holder = ::GetCapture();
        if (!holder) return "";
        wchar_t className[64] = {};
        ::GetClassNameW(holder, className, 64);
        return ", the mouse held by a " + std::string(::IsWindowVisible(holder) ? "" : "hidden ") +
               vrk::testsupport::Narrow(className) + " window";
    }

    // Whether the program waits for the printer now: its wait window (a dialog of this
    // thread that holds no control) exists while it waits, shown or not.
    static bool AWaitRuns() {
        bool found = false;
        EnumThreadWindows(
            GetCurrentThreadId(),
            [](HWND window, LPARAM found) {
                wchar_t className[16] = {};
                GetClassNameW(window, className, 16);
                if (std::wstring(className) == L"#32770" && !GetWindow(window, GW_CHILD))
                    *reinterpret_cast<bool*>(found) = true;
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
        return found;
    }

    // A visible dialog of this thread other than the main one.
    static HWND AnyDialogAbove(HWND main) {
        return vrk::testsupport::FindThreadWindow([main](HWND window) {
            wchar_t className[16] = {};
            GetClassNameW(window, className, 16);
            return window != main && std::wstring(className) == L"#32770";
        });
    }
};

// What the tests of the running main dialog read of it and of the program around it.
namespace diagtest {

inline CTallwindDiagToolTabCtrl* Tabs(CTallwindDiagToolDlg& dialog) {
    return static_cast<CTallwindDiagToolTabCtrl*>(
        CWnd::FromHandlePermanent(::GetDlgItem(dialog, IDC_TAB_PAGES)));
}
inline void Select(CTallwindDiagToolDlg& dialog, int pageId) {
    CTallwindDiagToolTabCtrl* tabs = Tabs(dialog);
    for (int i = 0; i < tabs->GetPageCount() && tabs->GetCurrentPageId() != pageId; ++i)
        tabs->SelectNextPage();
}
inline HWND PageItem(CTallwindDiagToolDlg& dialog, int pageId, int id) {
    CTabDialog* page = Tabs(dialog)->GetPage(pageId);
    return page ? ::GetDlgItem(page->GetSafeHwnd(), id) : nullptr;
}
inline std::wstring Pane(CTallwindDiagToolDlg& dialog) {
    return vrk::testsupport::WindowText(::GetDlgItem(dialog, IDC_MESSAGE_PANE));
}

// Every top-level window of this process, hidden ones too, but the test's own steps
// window, which goes on acting.
inline std::vector<HWND> WindowsOfTheProgram() {
    std::vector<HWND> windows;
    EnumWindows(
        [](HWND window, LPARAM found) -> BOOL {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process == GetCurrentProcessId() &&
                vrk::testsupport::WindowText(window) != L"test steps")
                reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

// Another program's close of every top-level window of this one, hidden ones too, as
// taskkill sends it; the test's own steps window goes on acting.
inline void CloseEveryWindowOfTheProgram() {
    for (HWND window : WindowsOfTheProgram()) PostMessageW(window, WM_CLOSE, 0, 0);
}

// The printer the program last chose, as its settings hold it in the registry.
inline std::wstring StoredLastPrinter() {
    wchar_t value[256] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, CUserSettings::kSettingsKey, L"LastSelectedPrinter",
                     RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return {};
    return value;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace diagtest
