#include "dialogs/ResetPrinterDlg.h"

#include "dialogs/WaitGate.h"
#include "task/TaskRequests.h"

CResetPrinterDlg::CResetPrinterDlg(DWORD taskThreadId, CWnd* pParent)
    : CDialog(IDD_RESET_PRINTER, pParent), m_taskThreadId(taskThreadId) {
    OnMessage(WM_RESET_PRINTER_TASK_DONE, [this](WPARAM code, LPARAM) {
        m_wait.OnReply(code == 0);
        return LRESULT{0};
    });
    OnMessage(WM_WAIT_FOR_INIT_TASK_DONE, [this](WPARAM code, LPARAM) {
        m_wait.OnReply(code == 0);
        return LRESULT{0};
    });
    OnMessage(WM_HELP, [](WPARAM, LPARAM) { return LRESULT{TRUE}; });
}

CResetPrinterDlg::~CResetPrinterDlg() {
    if (m_cursorBegun) AfxGetApp()->EndWaitCursor();
}

INT_PTR CResetPrinterDlg::DoModal(bool waitOnly) {
    m_waitOnly = waitOnly;
    // The box shows the wait's progress: it is part of the wait, for the wait gate too.
    const wait_gate::WaitScope gate(this);
    return CDialog::DoModal();
}

void CResetPrinterDlg::OnClose() {
    // Only the reply or the time-out ends the wait. A close from outside (another
    // program's, or the system menu's) is the main window's to answer once the wait
    // is over; a posted one the wait gate has turned there already.
    CWnd* main = AfxGetMainWnd();
    if (main && main->GetSafeHwnd() && main != this) main->PostMessage(WM_CLOSE);
}

BOOL CResetPrinterDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CString caption;
    caption.LoadString(IDS_RESET_PRINTER_CAPTION);
    SetWindowText(caption);
    m_wait.Start();
    return TRUE;
}

bool CResetPrinterDlg::PostRequest() {
    // A plain wait: the sensors are read meanwhile as after a reset.
    if (m_waitOnly) return PostTaskRequest<WM_WAIT_FOR_INIT_TASK>(m_taskThreadId, m_hWnd, BYTE{0});
    return PostTaskRequest(m_taskThreadId, WM_RESET_PRINTER_TASK, m_hWnd);
}

void CResetPrinterDlg::StartTimer(uint32_t millis) {
    SetTimer(kTimeoutTimer, millis);
}

void CResetPrinterDlg::StopTimer() {
    KillTimer(kTimeoutTimer);
}

void CResetPrinterDlg::BeginWaiting() {
    SetCapture();
    AfxGetApp()->BeginWaitCursor();
    m_cursorBegun = true;
}

void CResetPrinterDlg::EndWaiting() {
    if (m_cursorBegun) AfxGetApp()->EndWaitCursor();
    m_cursorBegun = false;
    ReleaseCapture();
}

void CResetPrinterDlg::End(reset_printer::Ending ending) {
    PostMessage(WM_COMMAND, ending == reset_printer::Ending::kOk ? IDOK : IDCANCEL);
}

void CResetPrinterDlg::OnTimer(UINT_PTR nIDEvent) {
    SetCapture();
    if (nIDEvent == kTimeoutTimer) m_wait.OnTimer();
}

BOOL CResetPrinterDlg::PreTranslateMessage(MSG* pMsg) {
    if (m_cursorBegun) AfxGetApp()->RestoreWaitCursor();
    if (reset_printer::SwallowsMessage(pMsg->message, pMsg->wParam)) return TRUE;
    return CDialog::PreTranslateMessage(pMsg);
}
