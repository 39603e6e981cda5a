#include "dialogs/AppModalWaitCursor.h"

#include <algorithm>
#include <vector>

namespace {

// The waits whose modal loops run now, innermost last (UI thread only).
std::vector<const CAppModalWaitCursor*>& RunningWaits() {
    static std::vector<const CAppModalWaitCursor*> waits;
    return waits;
}

HWND MainWindow() {
    CWnd* main = AfxGetMainWnd();
    return main ? main->GetSafeHwnd() : nullptr;
}

// A box of the program (About, a question, a message box, a file dialog) runs above
// the wait: its modal loop keeps the main window disabled until it closes, whether or
// not it is the active window at this moment, and also for a wait that began while it
// was open. The wait itself leaves the main window enabled, and so does the only
// window the program shows beside it that is no box, the splash of the start's waits:
// this is the one sign of a box.
bool BoxOpen() {
    const HWND main = MainWindow();
    return main && !::IsWindowEnabled(main);
}

}  // namespace

bool CanTakeFocus(HWND window) {
    if (!window || !::IsWindow(window) || !::IsWindowVisible(window)) return false;
    for (HWND up = window; up;
         up = (::GetWindowLongW(up, GWL_STYLE) & WS_CHILD) ? ::GetParent(up) : nullptr)
        if (!::IsWindowEnabled(up)) return false;
    return true;
}

CAppModalWaitCursor::CAppModalWaitCursor(CWnd*)
    : CDialog(IDD_APP_MODAL_WAIT, CWnd::GetDesktopWindow()) {
    OnMessage(WM_CLOSE_WAIT_DIALOG, [this](WPARAM, LPARAM) {
        OnCloseWaitDialog();
        return LRESULT{0};
    });
    // Shown only so that its loop runs, the window is hidden at once: the focus its
    // showing gave it goes back where it was, never resting on a hidden window.
    OnMessage(WM_SETFOCUS, [this](WPARAM, LPARAM) {
        if (m_waiting) RestoreFocus();
        return LRESULT{0};
    });
}

INT_PTR CAppModalWaitCursor::DoModal() {
    m_savedFocus = ::GetFocus();
    INT_PTR result = -1;
    if (!m_hWnd) {
        AfxGetApp()->EnableWaitCursor(true);
        m_waiting = true;
        m_firstShow = true;
        m_closedByReply = false;
        RunningWaits().push_back(this);
        result = CDialog::DoModal();
        auto& running = RunningWaits();
        running.erase(std::remove(running.begin(), running.end(), this), running.end());
        m_waiting = false;
        AfxGetApp()->EnableWaitCursor(false);
    }
    RestoreFocus();
    return result;
}

void CAppModalWaitCursor::RestoreFocus() const {
    if (CanTakeFocus(m_savedFocus)) {
        ::SetFocus(m_savedFocus);
        return;
    }
    // The main window puts it on a control of its own that is shown; while a box
    // runs, the box takes it, so the main window never comes up above its box.
    const HWND main = MainWindow();
    if (!main) return;
    if (!BoxOpen()) {
        ::SetFocus(main);
        return;
    }
    const HWND box = ::GetLastActivePopup(main);
    if (box != main && CanTakeFocus(box)) ::SetFocus(box);
}

bool CAppModalWaitCursor::IsInBoxAboveWait(HWND window) {
    const auto& running = RunningWaits();
    if (running.empty() || !window || !BoxOpen()) return false;
    const HWND root = ::GetAncestor(window, GA_ROOT);
    return root && root != running.back()->m_hWnd && root != MainWindow() &&
           ::IsWindowVisible(root) &&
           ::GetWindowThreadProcessId(root, nullptr) == ::GetCurrentThreadId();
}

INT_PTR CAppModalWaitCursor::DoModalFor(UINT reply) {
    // A second wait returns at once; the running one keeps its reply.
    if (m_waiting) return DoModal();
    m_waitingFor = reply;
    const INT_PTR result = DoModal();
    m_waitingFor = 0;
    return result;
}

void CAppModalWaitCursor::Close(UINT reply) {
    if (!m_waiting || !GetSafeHwnd()) return;
    if (reply != 0 && m_waitingFor != 0 && reply != m_waitingFor) return;
    PostMessage(WM_CLOSE_WAIT_DIALOG);
}

BOOL CAppModalWaitCursor::OnInitDialog() {
    CDialog::OnInitDialog();
    ModifyStyleEx(0, WS_EX_TOOLWINDOW);  // no taskbar button
    return TRUE;
}

void CAppModalWaitCursor::OnShowWindow(BOOL bShow, UINT nStatus) {
    CDialog::OnShowWindow(bShow, nStatus);
    if (!bShow || !m_firstShow) return;
    if (m_showWaitCursor) {
        SetCapture();
        AfxGetApp()->BeginWaitCursor();
        m_cursorBegun = true;
    }
    m_firstShow = false;
    // The modal loop runs, but nothing of the window is ever seen.
    WINDOWPLACEMENT placement = {};
    placement.length = sizeof placement;
    placement.showCmd = SW_HIDE;
    SetWindowPlacement(m_hWnd, &placement);

    bool timersMade = true;
    if (m_timeout != kNoTimeout) timersMade = SetTimer(kTimeoutTimer, m_timeout) != 0;
    if (timersMade && m_showWaitCursor) timersMade = SetTimer(kCursorTimer, 100) != 0;
    if (!timersMade) {
        ReleaseCapture();
        EndDialog(IDCANCEL);
    }
}

void CAppModalWaitCursor::StopCursor() {
    KillTimer(kCursorTimer);
    if (!m_cursorBegun) return;
    m_cursorBegun = false;
    AfxGetApp()->EndWaitCursor();
    ReleaseCapture();
}

void CAppModalWaitCursor::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent == kTimeoutTimer) {
        KillTimer(kTimeoutTimer);
        StopCursor();
        ReleaseCapture();
        EndDialog(IDCANCEL);
    } else if (nIDEvent == kCursorTimer) {
        if (BoxOpen()) {
            // A box opened above the wait has the mouse until it closes.
            if (::GetCapture() == m_hWnd) ReleaseCapture();
            return;
        }
        // Another window may have taken the capture or the cursor meanwhile.
        SetCapture();
        AfxGetApp()->RestoreWaitCursor();
    } else {
        CDialog::OnTimer(nIDEvent);
    }
}

void CAppModalWaitCursor::OnCloseWaitDialog() {
    m_closedByReply = true;
    KillTimer(kTimeoutTimer);
    StopCursor();
    OnOK();
}

void CAppModalWaitCursor::OnClose() {
    // The program ends a wait by its reply or its time-out, never by a close: one
    // comes from another program (taskkill closes every window of the program) and
    // is the main window's to answer, once the wait is over.
    if (const HWND main = MainWindow()) ::PostMessageW(main, WM_CLOSE, 0, 0);
}

BOOL CAppModalWaitCursor::PreTranslateMessage(MSG* pMsg) {
    if (m_showWaitCursor && !m_closedByReply && !BoxOpen()) {
        AfxGetApp()->RestoreWaitCursor();
        CWnd* main = AfxGetMainWnd();
        if (main && main->GetSafeHwnd() && ::GetActiveWindow() != main->GetSafeHwnd()) {
            main->SetActiveWindow();
            SetCapture();
        }
    }
    // Enter and Escape must not end the wait. Only key messages are meant: a timer
    // or command whose wParam happens to be 13 or 27 still arrives.
    if (pMsg->message >= WM_KEYFIRST && pMsg->message <= WM_KEYLAST &&
        (pMsg->wParam == VK_RETURN || pMsg->wParam == VK_ESCAPE))
        return TRUE;
    return CDialog::PreTranslateMessage(pMsg);
}
