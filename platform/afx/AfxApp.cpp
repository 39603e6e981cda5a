/*
 * Holds the application object and runs its start-up, message loop and wait cursor. AfxWinMain
 * needs a CWinApp to exist already: AfxWinInit fills it in, then InitInstance decides whether Run
 * starts or the program ends at once. The wait cursor is counted on the thread that built the
 * object; EnableWaitCursor calls from other threads are posted to a message-only window, whose
 * procedure applies them on that thread.
 */
#include <windows.h>
// After windows.h, whose types it needs.
#include <commctrl.h>

#include "platform/afx/AfxDialog.h"
#include "platform/afx/AfxWin.h"

namespace {

// Set by the constructor and cleared by the destructor of the same object; an object built later
// takes the place of an earlier one.
CWinApp* theApp = nullptr;

// Posted to the application's service window: a change of the counted wait
// cursor asked for on another thread (wParam: on).
constexpr UINT kMsgEnableWaitCursor = WM_APP + 0x3F00;
constexpr wchar_t kServiceWindowClass[] = L"AfxApplicationService";

// The dialog a message belongs to, when the framework handles that dialog.
HWND FrameworkDialogOf(HWND hWnd) {
    // GA_ROOT climbs from a control to its top-level window, so a key sent to an edit field finds
    // the dialog around it. Thread messages have no window and give null.
    HWND root = hWnd ? ::GetAncestor(hWnd, GA_ROOT) : nullptr;
    return dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(root)) ? root : nullptr;
}

}  // namespace

CWinApp* AfxGetApp() {
    return theApp;
}

HINSTANCE AfxGetInstanceHandle() {
    return theApp && theApp->m_hInstance ? theApp->m_hInstance : GetModuleHandleW(nullptr);
}

LPCWSTR AfxGetAppName() {
    // The pointer belongs to the application's name string, so it must not be kept across a change
    // of that name.
    return theApp ? static_cast<LPCWSTR>(theApp->m_strAppName) : L"";
}

void AfxEnableWaitCursor(bool bOn) {
    if (theApp) theApp->EnableWaitCursor(bOn);
}

// Must run on the UI thread: its ID is remembered here as the one allowed to change the cursor,
// and the service window receives its messages there.
CWinApp::CWinApp(LPCWSTR lpszAppName)
    : m_hInstance(GetModuleHandleW(nullptr)),
      m_strAppName(lpszAppName),
      m_nThreadID(GetCurrentThreadId()) {
    theApp = this;
    // A message-only window of the UI thread: other threads post their requests
    // to it, and every message loop on this thread delivers them.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &CWinApp::ServiceWndProc;
    wc.hInstance = m_hInstance;
    wc.lpszClassName = kServiceWindowClass;
    RegisterClassExW(&wc);
    m_hServiceWnd = CreateWindowExW(0, kServiceWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, m_hInstance, nullptr);
    if (m_hServiceWnd)
        SetWindowLongPtrW(m_hServiceWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

CWinApp::~CWinApp() {
    // Windows lets only the creating thread destroy a window, so the object has to end on the
    // thread that built it.
    if (m_hServiceWnd) ::DestroyWindow(m_hServiceWnd);
    if (theApp == this) theApp = nullptr;
    if (AfxGetMainWnd() == m_pMainWnd) AfxSetMainWnd(nullptr);
}

LRESULT CALLBACK CWinApp::ServiceWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kMsgEnableWaitCursor) {
        auto* app = reinterpret_cast<CWinApp*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
        if (app) app->ApplyEnableWaitCursor(wParam != 0);
        return 0;
    }
    return DefWindowProcW(hWnd, message, wParam, lParam);
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::ExitInstance() {
    return m_nExitCode;
}

int CWinApp::Run() {
    MSG msg{};
    for (;;) {
        // Runs just before GetMessageW would block; while messages keep waiting, the cleanup is
        // put off.
        if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) AfxDeleteTempMap();
        // Despite its type the result has three values: 0 for WM_QUIT, -1 for an error, which
        // leaves the exit code as it was, and anything else for a message.
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            m_nExitCode = static_cast<int>(msg.wParam);
            break;
        }
        if (got == -1) break;
        // Comes before the dialog handling so that a key can be swallowed before IsDialogMessageW
        // uses it for navigation. That call also dispatches what it handles, so such a message
        // must not be dispatched again.
        if (AfxPreTranslateMessage(&msg)) continue;
        HWND dialog = FrameworkDialogOf(msg.hwnd);
        if (dialog && ::IsDialogMessageW(dialog, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return ExitInstance();
}

// Holds back only keyboard messages during a wait; mouse and paint messages pass.
BOOL CWinApp::PreTranslateMessage(MSG* pMsg) {
    // A box a wait began beneath keeps its keys: the wait holds those of its own windows.
    if (IsWaitCursorOn() && pMsg->message >= WM_KEYFIRST && pMsg->message <= WM_KEYLAST &&
        !AfxBoxBeneathInnermostLoop(*pMsg)) {
        RestoreWaitCursor();
        return TRUE;
    }
    return FALSE;
}

// A positive nCode begins a wait, a negative one ends it, and 0 shows the cursor that fits the
// count again. Calls from other threads do nothing.
void CWinApp::DoWaitCursor(int nCode) {
    if (GetCurrentThreadId() != m_nThreadID) return;
    m_nWaitCursorCount += nCode;
    if (m_nWaitCursorCount > 0) {
        HCURSOR previous = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
        // Only the first begin saves the cursor; a nested one would save the wait cursor itself.
        if (nCode > 0 && m_nWaitCursorCount == 1) m_hcurWaitCursorRestore = previous;
    } else {
        // Keeps a surplus end from leaving a negative count that would swallow the next begin.
        m_nWaitCursorCount = 0;
        ::SetCursor(m_hcurWaitCursorRestore ? m_hcurWaitCursorRestore
                                            : ::LoadCursorW(nullptr, IDC_ARROW));
    }
}

// From another thread the change is only posted, so it may not have happened yet on return.
void CWinApp::EnableWaitCursor(bool bOn) {
    if (GetCurrentThreadId() != m_nThreadID) {
        ::PostMessageW(m_hServiceWnd, kMsgEnableWaitCursor, bOn ? 1 : 0, 0);
        return;
    }
    ApplyEnableWaitCursor(bOn);
}

// With one enable and two other begins open the count is 3; the disable lowers it to 2, then the
// reset to 1 and a last decrement bring it to 0. A disable without an enable returns early and
// does not reach the hook.
void CWinApp::ApplyEnableWaitCursor(bool bOn) {
    if (bOn) {
        DoWaitCursor(1);
        ++m_nEnableCount;
    } else {
        if (m_nEnableCount == 0) return;
        --m_nEnableCount;
        DoWaitCursor(-1);
        if (m_nEnableCount == 0) {
            // However many begins other code left open, the last disable brings
            // the normal cursor back.
            m_nWaitCursorCount = 1;
            DoWaitCursor(-1);
        }
    }
    OnWaitCursorCountChanged(bOn, m_nEnableCount);
}

void CWinApp::OnWaitCursorCountChanged(bool, UINT) {}

BOOL AfxWinInit(HINSTANCE hInstance, LPWSTR lpCmdLine, int nCmdShow) {
    CWinApp* app = AfxGetApp();
    if (!app) return FALSE;
    app->m_hInstance = hInstance;
    app->m_lpCmdLine = lpCmdLine ? lpCmdLine : L"";
    app->m_nCmdShow = nCmdShow;
    if (app->m_strAppName.IsEmpty() && !app->m_strAppName.LoadString(AFX_IDS_APP_TITLE)) {
        // Without a title string, the program file's name without its extension.
        wchar_t path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(hInstance, path, MAX_PATH);
        // A length equal to MAX_PATH means the path was cut, and the name is then left empty.
        std::wstring name(path, length < MAX_PATH ? length : 0);
        // Without a separator, npos + 1 wraps to 0 and keeps the whole text. C:\Tools\Viewer.exe
        // becomes Viewer.exe here and Viewer below.
        name = name.substr(name.find_last_of(L"\\/") + 1);
        app->m_strAppName = CString(name.substr(0, name.find_last_of(L'.')));
    }
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    return TRUE;
}

int AfxWinMain(HINSTANCE hInstance, LPWSTR lpCmdLine, int nCmdShow) {
    CWinApp* app = AfxGetApp();
    if (!app || !AfxWinInit(hInstance, lpCmdLine, nCmdShow)) return -1;
    // A FALSE here skips the message loop; the exit code still comes from ExitInstance.
    if (!app->InitInstance()) {
        if (app->m_pMainWnd && app->m_pMainWnd->m_hWnd) app->m_pMainWnd->DestroyWindow();
        return app->ExitInstance();
    }
    return app->Run();
}
