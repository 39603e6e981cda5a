/*
 * Turns the two buttons into the dialog's results and makes Enter press whichever of them has the
 * focus.
 */
#include "dialogs/ExitDlg.h"

CExitDlg::CExitDlg(CWnd* pParent) : CDialog(IDD_EXIT, pParent) {
    OnCommandId(IDC_EXIT_YES, [this] { EndDialog(IDYES); });
    OnCommandId(IDC_EXIT_NO, [this] { EndDialog(IDNO); });
}

BOOL CExitDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    ::SendDlgItemMessageW(m_hWnd, IDC_EXIT_ICON, STM_SETICON,
                          reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_QUESTION)), 0);
    SetWindowText(AfxGetAppName());
    return TRUE;
}

BOOL CExitDlg::PreTranslateMessage(MSG* pMsg) {
    // Enter answers with the focused button, not the default one.
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_RETURN && IsWindowVisible()) {
        HWND focus = ::GetFocus();
        // An id counts only for a direct child of this dialog; no focus or a foreign window gives
        // 0, which matches neither button, and Enter goes on to the base class.
        const int id = focus && ::GetParent(focus) == m_hWnd ? ::GetDlgCtrlID(focus) : 0;
        if (id == IDC_EXIT_YES || id == IDC_EXIT_NO) {
            ::SendMessageW(focus, BM_CLICK, 0, 0);
            return TRUE;
        }
    }
    return CDialog::PreTranslateMessage(pMsg);
}
