#include "dialogs/ResetPrinterDlg.h"

#include "task/TaskRequests.h"

CResetPrinterDlg::CResetPrinterDlg(DWORD taskThreadId, CWnd* pParent)
    : CDialog(IDD_RESET_PRINTER, pParent), m_taskThreadId(taskThreadId) {
    OnMessage(WM_RESET_PRINTER_TASK_DONE, [this](WPARAM code, LPARAM) {
        OnReply(code);
        return LRESULT{0};
    });
    OnMessage(WM_WAIT_FOR_INIT_TASK_DONE, [this](WPARAM code, LPARAM) {
        OnReply(code);
        return LRESULT{0};
    });
    OnMessage(WM_HELP, [](WPARAM, LPARAM) { return LRESULT{TRUE}; });
}

CResetPrinterDlg::~CResetPrinterDlg() {
    if (m_cursorBegun) AfxGetApp()->EndWaitCursor();
}

INT_PTR CResetPrinterDlg::DoModal(bool waitOnly) {
    m_waitOnly = waitOnly;
    return CDialog::DoModal();
}

BOOL CResetPrinterDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CString caption;
    caption.LoadString(IDS_RESET_PRINTER_CAPTION);
    SetWindowText(caption);
    bool posted = false;
    if (m_waitOnly) {
        // A plain wait: the sensors are read meanwhile as after a reset.
        posted = PostTaskRequest<WM_WAIT_FOR_INIT_TASK>(m_taskThreadId, m_hWnd, BYTE{0});
    } else {
        posted = PostTaskRequest(m_taskThreadId, WM_RESET_PRINTER_TASK, m_hWnd);
    }
    if (!posted) {
        // Without a task thread no reply will come.
        PostMessage(WM_COMMAND, IDCANCEL);
        return TRUE;
    }
    SetTimer(kTimeoutTimer, m_timeoutMs);
    SetCapture();
    AfxGetApp()->BeginWaitCursor();
    m_cursorBegun = true;
    return TRUE;
}

void CResetPrinterDlg::StopWaiting() {
    KillTimer(kTimeoutTimer);
    if (m_cursorBegun) AfxGetApp()->EndWaitCursor();
    m_cursorBegun = false;
    ReleaseCapture();
}

void CResetPrinterDlg::OnTimer(UINT_PTR nIDEvent) {
    SetCapture();
    if (nIDEvent != kTimeoutTimer) return;
    StopWaiting();
    EndDialog(IDCANCEL);
}

void CResetPrinterDlg::OnReply(WPARAM code) {
    StopWaiting();
    PostMessage(WM_COMMAND, code == 0 ? IDOK : IDCANCEL);
}

BOOL CResetPrinterDlg::PreTranslateMessage(MSG* pMsg) {
    if (m_cursorBegun) AfxGetApp()->RestoreWaitCursor();
    if (pMsg->message >= WM_KEYDOWN && pMsg->message <= WM_SYSDEADCHAR &&
        (pMsg->wParam == VK_ESCAPE || pMsg->wParam == VK_RETURN))
        return TRUE;
    return CDialog::PreTranslateMessage(pMsg);
}
