#include "dialogs/AppModalWaitCursor.h"

#include "dialogs/WaitGate.h"

namespace {

HWND MainWindow() {
    CWnd* main = AfxGetMainWnd();
    return main ? main->GetSafeHwnd() : nullptr;
}

using wait_gate::BoxOpen;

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
    // Shown only so that its loop runs, and hidden at once: it takes the activation
    // from no window, so the keyboard stays with the window the technician sees (a box
    // above the wait among them), and the display's focus with it.
    m_nModalShowCommand = SW_SHOWNOACTIVATE;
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
        {
            const wait_gate::WaitScope gate(this);
            result = CDialog::DoModal();
        }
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
    // is the main window's to answer, once the wait is over. A posted close is turned
    // there by the wait gate already; this is the one sent.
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
    return CDialog::PreTranslateMessage(pMsg);
}
